#pragma once
// MPEG-1 Layer III frame decoder (ISO/IEC 11172-3), 32-bit integer arithmetic throughout. The state
// record (mp3DecodeContext) is private to the .cpp files of src/MP3decoder/; it is embedded here as
// opaque storage so that a decoder is one allocation plus its five working buffers.
#include "decoder/OrvaneMusicFlowDecoder.h"

namespace Orvane {

struct mp3DecodeContext;

class mp3Decoder final : public musicFlowDecoder {
public:
    // A ready decoder with its working buffers and a 32 KiB main-data reservoir (16-byte aligned).
    mp3Decoder();
    ~mp3Decoder() override;
    mp3Decoder(const mp3Decoder&) = delete;
    mp3Decoder& operator=(const mp3Decoder&) = delete;

    // One thread at a time (the reader thread that owns the stream); nothing is allocated after
    // construction.
    // Decodes one frame into 1152 interleaved stereo 16-bit frames (a single-channel stream is
    // written to both channels). Only headers FF FA / FF FB with a sample-rate index other than 3
    // and a bitrate index other than 0 and 15 are frames. syncOffset null: the header must be at
    // *cursor; otherwise the first header within the bytes (up to 4 before their end) is used and
    // its distance goes to *syncOffset; a header found after skipped bytes counts only when the
    // frame it implies ends beyond the bytes or at another frame start of the same sample rate.
    // *cursor moves past the frame as soon as it is found to fit.
    // Results: 2 fewer than 6 bytes or the frame does not fit; 1 no/bad header, bad side
    // information, main data before what the reservoir holds, undecodable scale factors or
    // Huffman data; 0 decoded (a frame without main data yields 1152 silent frames).
    [[nodiscard]] int decodeFrame(int* syncOffset, unsigned char** cursor, int bytes, short* pcmOut) override;
    // When a frame was decoded since the last reset: clears state, histories and reservoir.
    void reset() override;

    struct ContextStorage {
        alignas(8) unsigned char bytes[1024];
    };

private:
    mp3DecodeContext& context();
    ContextStorage storage_;
    bool decodedSinceReset_ = true;
};

}  // namespace Orvane
