#pragma once
// The container reader for MPEG-1 Layer III streams (mp3File): finds the frames, keeps a table of
// their byte offsets, counts or estimates the duration and decodes whole frames through the MP3
// frame decoder into interleaved stereo 16-bit PCM, 1152 frames per MPEG frame. Serves sources
// whose bytes are all at hand, growing downloads (the table grows as bytes arrive) and sources
// that bring a frame table in the hint block. MPEG-2, MPEG-2.5, other layers and free-format
// streams are left to the next reader. One thread at a time.
#include "decoder/OrvaneDecoderInterfaces.h"

#include <cstdint>

namespace Orvane {

class mp3Decoder;

// PCM frames of one MPEG-1 Layer III frame.
inline constexpr int mp3FramesPerMPEGFrame = 1152;
// MPEG frames decoded before a new position to rebuild the decoder's reservoir and histories.
inline constexpr int mp3PrerollMPEGFrames = 10;
// Undecodable frames one decode call drops before it gives up with Decoder_Error.
inline constexpr int mp3FailuresPerCallMaximum = 8;

// Byte length of the frame whose header is at `header` (at least `available` bytes there), or 0
// when those bytes are not an MPEG-1 Layer III header: FF FA/FB, rate index not 3, bitrate index
// neither 0 nor 15. Needs 6 bytes; fewer give 0.
int mp3FrameBytes(const unsigned char* header, int available);
// Sample rate of a valid header (44100, 48000 or 32000).
unsigned int mp3HeaderRate(const unsigned char* header);
// Duration in PCM frames announced by a Xing/Info tag in the frame at `frame` (of which
// `available` bytes are at hand), 0 when there is none, its frame count is absent or the tag lies
// beyond the bytes given.
int mp3XingFrames(const unsigned char* frame, int available);
// Rate by majority of the votes for 44100, 48000 and 32000 Hz; ties give 44100.
unsigned int mp3MajorityRate(const unsigned int votes[3]);

class mp3File final : public musicCodec {
public:
    mp3File();
    ~mp3File() override;
    mp3File(const mp3File&) = delete;
    mp3File& operator=(const mp3File&) = delete;

    // Always writes 1152 to *framesPerChunk. A hint with formatHint 0, a rate of 32000, 44100 or
    // 48000 and an offset table is taken over (the hint's pointer is cleared).
    [[nodiscard]] bool open(audioDataProvider* provider, unsigned int startOffset, audioFormatHelp* hint,
                            int* durationFrames, unsigned int* samplerate, unsigned int* framesPerChunk,
                            unsigned int* audioEndOffset, bool metaOnly, bool* readError) override;
    // Frame-exact: decoding restarts ten MPEG frames before the target's frame and, when precise,
    // drops the PCM frames before `frame` inside it. -9, -7 not yet, -8 source error, -10 beyond
    // the end.
    [[nodiscard]] int seek(int frame, bool precise, int* newPosition) override;
    // Decodes *frames / 1152 whole MPEG frames (at least one): output holds at least 1152 stereo
    // frames and the request rounded down to whole MPEG frames. Up to seven undecodable frames
    // per call are dropped; the eighth rewinds the call and gives -8.
    [[nodiscard]] int decode(short* output, unsigned int* frames) override;
    // Extends the frame table of a growing source and raises the duration to it; returns `result`.
    int checkDuration(int result);

    // Read by tests and diagnostics.
    unsigned int indexedFrames() const { return frameCount; }
    const uint32_t* frameOffsets() const { return frameTable; }
    bool indexComplete() const { return tableComplete; }

private:
    bool openFromHint(audioFormatHelp* hint, unsigned int* samplerate, unsigned int* audioEndOffset);
    bool openMetaOnly(unsigned int startOffset, unsigned int* samplerate, unsigned int* audioEndOffset,
                      bool* readError);
    bool openAtHand(unsigned int startOffset, unsigned int* samplerate, unsigned int* audioEndOffset);
    bool openGrowing(unsigned int startOffset, unsigned int* samplerate, unsigned int* audioEndOffset,
                     bool* readError);
    bool append(uint32_t offset);
    int trailingTagOffset(bool* notYet);
    bool decodeFrame(short* output, int index, bool* endOfStream, bool* notYet);

    audioDataProvider* provider = nullptr;
    mp3Decoder* decoder = nullptr;
    int* durationFrames = nullptr;
    uint32_t* frameTable = nullptr;  // C allocator: a hint's table is taken over as it is
    int currentFrame = -1;
    unsigned int frameCount = 0;
    int skipFrames = 0;
    int scanOffset = 0;
    int tableCapacity = 0;
    bool needsPreroll = false;
    bool tableComplete = false;
    unsigned int votes[3] = {0, 0, 0};  // 44100, 48000, 32000
};

}  // namespace Orvane
