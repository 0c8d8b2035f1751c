#pragma once
// The frame-decoder interface through which the container readers and the HLS reader turn
// compressed audio into PCM one frame at a time. Frame decoders never do I/O: the caller hands
// them the bytes of one frame (or a range in which to find one).
namespace Orvane {

// Results of decodeFrame.
enum musicFlowDecoderResult : int {
    musicFlowFrameDecoded = 0,   // a frame was decoded into pcmOut
    musicFlowBadData = 1,        // no header / bad or unsynchronised data
    musicFlowNeedMoreBytes = 2,  // the frame does not fit into the bytes given
};

// Abstract frame decoder; owners hold implementations through this base and delete them
// through it. One thread at a time.
class musicFlowDecoder {
public:
    virtual ~musicFlowDecoder() = default;
    // Decodes one frame from the `bytes` bytes at *cursor into pcmOut (interleaved stereo 16-bit)
    // and moves *cursor past what it consumed. With `syncOffset` set, the decoder looks for the
    // first frame header in the bytes and stores its distance from *cursor there.
    [[nodiscard]] virtual int decodeFrame(int* syncOffset, unsigned char** cursor, int bytes, short* pcmOut) = 0;
    // Forgets the decoding history (call after a position change).
    virtual void reset() = 0;
};

}  // namespace Orvane
