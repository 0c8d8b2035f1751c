#pragma once
// AAC-LC frame decoder with spectral band replication and parametric stereo
// (ISO/IEC 14496-3). Interface only: the decoder's state record and implementation come with
// the AAC decoder itself. No caller depends on more than what is declared here.
#include "decoder/OrvaneMusicFlowDecoder.h"

namespace Orvane {

class aacDecoder final : public musicFlowDecoder {
public:
    // Set by a probe (decodeFrame with pcmOut null) when the frame carries an SBR extension
    // payload; false at construction; never cleared by the decoder. First data member.
    bool sbrSeen = false;
    // MPEG-4 sampling frequency index (0-11) the decoder assumes. A reader that feeds raw data
    // blocks sets it before decoding; a sync search sets it from each ADTS header; kept by reset.
    int sampleRateIndex = 0;

    // A ready decoder; with probeOnly the output and channel work buffers are not allocated and
    // decodeFrame may only be called with pcmOut null.
    explicit aacDecoder(bool probeOnly);
    ~aacDecoder() override;
    aacDecoder(const aacDecoder&) = delete;
    aacDecoder& operator=(const aacDecoder&) = delete;

    // Fewer than 4 bytes: 2. syncOffset set: the first ADTS header within the bytes (up to 7
    // before their end) is used (none: 1), its distance goes to *syncOffset, its frequency index
    // to the decoder, *cursor moves past the whole ADTS frame, a frame longer than the bytes
    // gives 2. syncOffset null: one raw data block at *cursor; *cursor moves past it.
    // pcmOut set: 1024 interleaved stereo 16-bit frames (2048 with SBR); 0 once any channel was
    // output, else 1. pcmOut null (probe): 0 as soon as an SBR extension is found (sbrSeen set).
    [[nodiscard]] int decodeFrame(int* syncOffset, unsigned char** cursor, int bytes, short* pcmOut) override;
    // When a frame was decoded since the last reset: SBR re-initialisation and cleared channel
    // histories; the sample-rate index is kept.
    void reset() override;
};

}  // namespace Orvane
