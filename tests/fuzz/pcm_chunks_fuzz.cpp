// The WAV and AIFF chunk walks and their seek and decode over arbitrary bytes. The first byte
// picks how the source presents itself: its length known or not (a growing download), all bytes
// at hand or not, and whether the hint block describes raw PCM.
#include "decoder/OrvaneDecoderWave.h"

#include <cstring>
#include <vector>

namespace {

// Serves the fuzz input from its own copy in memory, so a read past the end lands outside the
// vector's storage. The flags set in the constructor decide whether it looks like a complete file
// or a growing download.
class fuzzSource final : public Orvane::audioDataProvider {
public:
    fuzzSource(const uint8_t* d, size_t n, bool knownLength, bool all) : bytes(d, d + n) {
        // A length of 0 stands for unknown, and the read below tests it to choose its result code.
        length = knownLength ? int32_t(n) : 0;
        fullyAvailable = all;
        stillGrowing = !knownLength;
        lengthUnknown = !knownLength;
    }
    int open(const char*, bool, Orvane::audioFormatHelp*, int, int, Orvane::httpRequest*) override { return 0; }
    void close() override {}
    int readAudioBytesUnaligned(unsigned char** data, int offset, int* n, int* status) override {
        int64_t size = int64_t(bytes.size());
        if (offset < 0 || *n < 0) {
            *status = 1014;
            return -1;
        }
        lastReadOffset = offset;
        if (offset >= size) {
            *n = 0;
            return length > 0 ? 2 : 0;
        }
        int r = 1;
        // A request that reaches the end is cut to what is left: with 100 bytes, offset 90 and a
        // count of 20 give 10 bytes, with result 2 if the length is known and 1 if not. The sum is
        // 64-bit, so a huge count cannot overflow it.
        if (int64_t(offset) + *n >= size) {
            *n = int(size - offset);
            r = length > 0 ? 2 : 1;
        }
        *data = bytes.data() + offset;
        return r;
    }
    std::vector<unsigned char> bytes;
};

void drive(Orvane::musicCodec& codec, Orvane::audioDataProvider& src, Orvane::audioFormatHelp& hint) {
    int duration = 0;
    unsigned rate = 0, fpc = 0, end = 0;
    bool readError = false;
    if (!codec.open(&src, 0, &hint, &duration, &rate, &fpc, &end, false, &readError)) return;
    static std::vector<short> out(70000 * 2);
    int pos = 0;
    (void)codec.seek(0, true, &pos);
    for (int i = 0; i < 4; i++) {
        // The third request is far larger than the others, so one call has to cross many blocks or
        // run into the end.
        unsigned frames = i == 2 ? 40000 : 1024;
        if (codec.decode(out.data(), &frames) != Orvane::Decoder_OK) break;
    }
    (void)codec.seek(duration > 0 ? duration / 2 : 0, false, &pos);
    unsigned frames = 1024;
    (void)codec.decode(out.data(), &frames);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // Bits 0 and 1 shape the source and bit 2 turns on the raw PCM hint, which bits 3 to 6 fill
    // in. For example 0x64 gives a complete source and type 0, stereo, little-endian.
    uint8_t mode = data[0];
    fuzzSource src(data + 1, size - 1, !(mode & 1), !(mode & 2));
    Orvane::audioFormatHelp hint{};
    hint.formatHint = 100;
    hint.pcmDecodeType = 4;
    hint.littleEndian = 1;
    if (mode & 4) {
        hint.formatHint = 3;
        hint.pcmDecodeType = (mode >> 3) & 3;
        hint.channels = 1 + ((mode >> 5) & 1);
        hint.samplerate = 44100;
        hint.littleEndian = (mode >> 6) & 1;
    }
    {
        Orvane::waveFile w;
        drive(w, src, hint);
    }
    {
        Orvane::aiffFile a;
        drive(a, src, hint);
    }
    return 0;
}
