#pragma once
// AAC-LC frame decoder with spectral band replication. The state record (aacDecoderContext) is
// private to src/AACdecoder/; the decoder holds it through one pointer. A block that carries an
// SBR payload plays at twice the core rate, 2048 frames; a probe reports the payload in sbrSeen.
#include "decoder/OrvaneMusicFlowDecoder.h"

namespace Orvane {

struct aacDecoderContext;

class aacDecoder final : public musicFlowDecoder {
public:
    // Set by a probe that finds an SBR extension payload; false at construction, never cleared
    // by the decoder. First data member.
    bool sbrSeen = false;
    // PCM frames per block as the owner announced the stream after its probe: 0 (at
    // construction) as each block says, 1024 or 2048 with pcmOut having room for 2048; 1024
    // plays the core of every block at its own rate (SBR payloads are not decoded), 2048 every
    // block at twice the core rate.
    int framesPerBlock = 0;
    // MPEG-4 sampling frequency index (0-11) the decoder assumes. A reader that feeds raw data
    // blocks sets it before decoding; a sync search sets it from each ADTS header; kept by reset.
    int sampleRateIndex = 0;

    // A ready decoder; with probeOnly the output and channel work buffers are not allocated and
    // decodeFrame may only be called with pcmOut null.
    explicit aacDecoder(bool probeOnly);
    ~aacDecoder() override;
    aacDecoder(const aacDecoder&) = delete;
    aacDecoder& operator=(const aacDecoder&) = delete;

    // One thread at a time (the reader that owns the stream); nothing is allocated after
    // construction but the SBR decoder of an element, at its first SBR payload. Fewer than 4 bytes: 2. syncOffset set: the first ADTS header within the bytes
    // (its 7 bytes inside them) is used (none: 1) and its distance goes to *syncOffset; a frame
    // longer than the bytes gives 2 with *cursor unmoved; else its frequency index goes to the
    // decoder and *cursor moves past the whole ADTS frame. syncOffset null: one raw data block at
    // *cursor; *cursor moves to the byte holding the first bit not read.
    // pcmOut set: 1024 interleaved stereo 16-bit frames, 2048 when the block carries SBR, or as
    // framesPerBlock says (mono on both sides); 0 once any channel was output or when the block ended without channels
    // (silence is written), else 1.
    // pcmOut null (probe): parses only; 0 with sbrSeen set when the block carries SBR, else 0
    // when the block parsed, 1 when it did not.
    [[nodiscard]] int decodeFrame(int* syncOffset, unsigned char** cursor, int bytes, short* pcmOut) override;
    // When a frame was decoded since the last reset: clears the overlap rows, window shapes and
    // the noise generator and makes the SBR decoders rebuild their tables at the next header;
    // the sample-rate index is kept.
    void reset() override;

private:
    aacDecoderContext* context_ = nullptr;
    bool probeOnly_;
    bool decodedSinceReset_ = true;
};

}  // namespace Orvane
