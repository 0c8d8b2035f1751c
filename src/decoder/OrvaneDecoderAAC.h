#pragma once
// The container reader for AAC (aacFile): MP4/M4A files (atom walk, sample tables of up to 64
// tracks, item-list metadata, the stems description atom) and raw ADTS streams (header scan).
// Builds a table of frame byte offsets, probes the first frame for SBR (1024 or 2048 PCM frames
// per AAC frame) and decodes whole frames through the AAC frame decoder into interleaved stereo
// 16-bit PCM. Apple Lossless and sample entries that are not AAC are handed to the platform
// decoder (hint formatHint 4). One thread at a time.
#include "decoder/OrvaneDecoderInterfaces.h"

#include <cstdint>

namespace Orvane {

class aacDecoder;

// ISO/IEC 14496-3 sampling frequency index 0-11, in Hz.
extern const unsigned int mpeg4SampleRates[12];

// Byte length of the ADTS frame whose header is at `h` (`available` bytes there), or 0 when those
// bytes are no header: sync 0xFFF, layer 0, one raw data block, frequency index at most 11, frame
// length at least the header (7 bytes, 9 with CRC). Needs 7 bytes; fewer give 0.
int adtsFrameBytes(const unsigned char* h, int available);
// Header length of a valid ADTS header: 7, or 9 with CRC.
inline int adtsHeaderBytes(const unsigned char* h) { return (h[1] & 1) ? 7 : 9; }

// PCM frames one AAC frame yields without SBR.
inline constexpr int aacFramesPerAACFrame = 1024;
// Undecodable frames one decode call drops before it gives up with Decoder_Error.
inline constexpr int aacFailuresPerCallMaximum = 8;

class aacFile final : public musicCodec {
public:
    // stemsIndex: the track to play (0 master, 1-4 stems).
    explicit aacFile(int stemsIndex);
    ~aacFile() override;
    aacFile(const aacFile&) = delete;
    aacFile& operator=(const aacFile&) = delete;

    // Writes 0 to *durationFrames and *framesPerChunk first. Fails with hint->formatHint set to 4
    // for Apple Lossless and for sample entries that are not AAC.
    [[nodiscard]] bool open(audioDataProvider* provider, unsigned int startOffset, audioFormatHelp* hint,
                            int* durationFrames, unsigned int* samplerate, unsigned int* framesPerChunk,
                            unsigned int* audioEndOffset, bool metaOnly, bool* readError) override;
    // The target's AAC frame is primed with up to two frames before it; precise drops the PCM
    // frames before `frame`. -9, -7 not yet, -8 source error, -10 beyond the end.
    [[nodiscard]] int seek(int frame, bool precise, int* newPosition) override;
    // *frames / framesPerFrame whole AAC frames (at least one); output holds at least one AAC
    // frame (2048 stereo frames suffice). Frames 0 and 1 and the first 64 frames of frame 2 are
    // silence (encoder delay).
    [[nodiscard]] int decode(short* output, unsigned int* frames) override;
    // A stems file (five tracks and a "stem" atom): its description.
    const char* stemsDescription() const override { return trackCount == 5 ? stemsJSON : nullptr; }
    // 0 no probe possible, 1 plain AAC, 2 SBR present.
    int openIsSBR();
    // Members (at most 4 counted) of the value under the key "stems" (case-insensitive), 0 when
    // the text does not parse or has no such key.
    static int parseStemJson(const char* text);

    // Read by the metadata calls, tests and diagnostics. Texts are null when absent.
    const char* artist() const { return artistText; }
    const char* title() const { return titleText; }
    const char* album() const { return albumText; }
    const char* comment() const { return commentText; }
    const char* genre() const { return genreText; }
    const char* stemsJSONText() const { return stemsJSON; }
    int tempo() const { return bpm; }
    int track() const { return trackNumber; }
    unsigned int coverByteOffset() const { return coverOffset; }
    int coverByteSize() const { return coverSize; }
    int tracks() const { return trackCount; }
    int chosenTrack() const { return stemsIndex; }
    int pcmFramesPerAACFrame() const { return framesPerFrame; }
    unsigned int indexedFrames() const { return frameCount; }
    const uint32_t* frameOffsets() const { return frameTable; }
    bool indexComplete() const { return tableComplete; }

private:
    struct walkState;
    bool openFromHint(audioFormatHelp* hint, unsigned int* samplerate, unsigned int* framesPerChunk,
                      unsigned int* audioEndOffset);
    bool openMP4(walkState& w, audioFormatHelp* hint, unsigned int* samplerate, unsigned int* framesPerChunk,
                 unsigned int* audioEndOffset, bool metaOnly);
    bool openADTS(unsigned int startOffset, unsigned int* samplerate, unsigned int* framesPerChunk,
                  unsigned int* audioEndOffset, bool metaOnly, bool* readError);
    bool walkAtoms(walkState& w, int64_t from, int64_t end, int depth);
    // The track a playback open plays: the stems index of a stems file, else track 0 unless it is
    // not "mp4a" and another track is.
    int playedTrack(const walkState& w) const;
    // Whether that track's first sample carries SBR, probed without a frame table.
    bool firstSampleIsSBR(const walkState& w, int track);
    // openIsSBR on the `size` bytes at `offset`.
    int probeSBR(int64_t offset, int64_t size);
    bool finish(unsigned int* samplerate, unsigned int* framesPerChunk, int64_t estimate);
    bool append(uint32_t offset);
    void extendADTS();
    void raiseDuration();
    bool decodeFrame(short* output, int index, bool* endOfStream, bool* notYet);

    char* artistText = nullptr;
    char* titleText = nullptr;
    char* albumText = nullptr;
    char* stemsJSON = nullptr;
    char* commentText = nullptr;
    char* genreText = nullptr;
    int bpm = 0;
    unsigned int coverOffset = 0;
    int coverSize = 0;
    int trackCount = 0;
    int trackNumber = 0;
    audioDataProvider* provider = nullptr;
    aacDecoder* decoder = nullptr;
    int* durationFrames = nullptr;
    uint32_t* frameTable = nullptr;  // C allocator: a hint's table is taken over as it is
    int framesPerFrame = 0;
    unsigned int frameCount = 0;
    int currentFrame = -1;
    int skipFrames = 0;
    int stemsIndex = 0;
    bool needsPreroll = false;
    bool tableComplete = false;
    // A growing ADTS source: where the header scan goes on, and the table's room in entries.
    int64_t scanOffset = -1;
    unsigned int tableCapacity = 0;
};

}  // namespace Orvane
