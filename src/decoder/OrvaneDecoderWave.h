#pragma once
// Container readers for uncompressed PCM: RIFF/WAVE (waveFile) and AIFF/AIFF-C or a raw PCM
// stream described by the hint block (aiffFile). Both accept 1 or 2 channels of 16, 24 or 32-bit
// integer samples (WAV also 32-bit float) at 8000..384000 Hz and leave anything else to the next
// reader. Output: interleaved stereo 16-bit, mono written to both channels.
#include "decoder/OrvaneDecoderInterfaces.h"

namespace Orvane {

// Largest request a converter call makes of its source, so that every source can serve it in one
// piece (the local reader's read buffer serves 229376 bytes forwards).
inline constexpr int pcmReadBytesMaximum = 229376;
// Frames per converter call at most.
inline constexpr unsigned int pcmFramesPerCallMaximum = 32768;

// Converts up to min(*frames, 32768, 229376 / bytes per frame) frames at *readOffset of the
// source into `output`; writes the clamp and then the frames converted back into *frames and
// moves *readOffset. Results: -9 ok, -10 ok and the end was reached, -7 not yet (no frames),
// -8 error or a type above 3. The source bytes are staged in conversionBuffer
// (pcmReadBytesMaximum bytes at least) when it is not null.
int pcmDecodeLittleEndian(short* output, unsigned int* frames, audioDataProvider* provider, int* readOffset,
                          int type, bool mono, void* conversionBuffer);
int pcmDecodeBigEndian(short* output, unsigned int* frames, audioDataProvider* provider, int* readOffset, int type,
                       bool mono, void* conversionBuffer);

// One sample of each type to 16 bits (the exact single-precision steps of the readers).
short pcmConvert24(int32_t topAligned);  // the 24-bit value in the top three bytes
short pcmConvert32(int32_t value);
short pcmConvertFloat(float value);      // clamped to -32767..32767, NaN gives 0

class waveFile final : public musicCodec {
public:
    // Body offset of the last "data" chunk met; 0 after a "fmt " chunk with tag 0x55 (MPEG Layer
    // III); -1 none. After a failed open a value of at least 1 is where compressed readers start.
    int dataChunkOffset = -1;

    waveFile() = default;
    ~waveFile() override;
    waveFile(const waveFile&) = delete;
    waveFile& operator=(const waveFile&) = delete;

    [[nodiscard]] bool open(audioDataProvider* provider, unsigned int startOffset, audioFormatHelp* hint,
                            int* durationFrames, unsigned int* samplerate, unsigned int* framesPerChunk,
                            unsigned int* audioEndOffset, bool metaOnly, bool* readError) override;
    [[nodiscard]] int seek(int frame, bool precise, int* newPosition) override;
    [[nodiscard]] int decode(short* output, unsigned int* frames) override;

    void* conversionBuffer = nullptr;
    audioDataProvider* provider = nullptr;
    int* durationFrames = nullptr;
    int sampleType = pcmDecodeNotSet;
    int dataStartOffset = 0;
    int bytesPerFrame = 0;
    int readOffset = 0;
    bool mono = false;
    bool lengthChecked = false;
};

class aiffFile final : public musicCodec {
public:
    aiffFile() = default;
    ~aiffFile() override;
    aiffFile(const aiffFile&) = delete;
    aiffFile& operator=(const aiffFile&) = delete;

    [[nodiscard]] bool open(audioDataProvider* provider, unsigned int startOffset, audioFormatHelp* hint,
                            int* durationFrames, unsigned int* samplerate, unsigned int* framesPerChunk,
                            unsigned int* audioEndOffset, bool metaOnly, bool* readError) override;
    [[nodiscard]] int seek(int frame, bool precise, int* newPosition) override;
    [[nodiscard]] int decode(short* output, unsigned int* frames) override;

    // The 80-bit IEEE extended sample rate of a COMM chunk, rounded to an integer (halves up);
    // 0 for values it cannot represent (below 1 or of 2^32 and above).
    static unsigned int convertExtended(const unsigned char* bytes10);

    void* conversionBuffer = nullptr;
    audioDataProvider* provider = nullptr;
    int* durationFrames = nullptr;
    int sampleType = pcmDecodeNotSet;
    int dataStartOffset = 0;
    int bytesPerFrame = 0;
    int readOffset = 0;
    bool mono = false;
    bool littleEndian = false;
    bool lengthChecked = false;
};

}  // namespace Orvane
