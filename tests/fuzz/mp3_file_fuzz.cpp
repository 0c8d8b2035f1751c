// libFuzzer entry for the MP3 container reader's open paths and its decode and seek: the first
// byte picks the path (all bytes at hand, metadata only, a growing source that receives more bytes
// as it is read, a frame table in the hint block) and the start offset; the rest is the stream.
// Seed with lame streams (tests/fuzz/make_mp3_seeds.sh).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "decoder/OrvaneDecoderMP3.h"
#include "tests/fuzz/FuzzSource.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const int mode = data[0] & 3;
    const unsigned start = (data[0] >> 2) & 1 ? unsigned(data[1]) * 8 : 0;
    data += 2;
    size -= 2;
    FuzzSource source(data, size, mode == 2, mode != 2 || (data[-2] & 0x80), 512 + (size_t(data[-1]) << 4));

    Orvane::audioFormatHelp hint{};
    hint.formatHint = 100;
    if (mode == 3 && size >= 8) {
        // A table of offsets read from the stream's own bytes, bounded or not.
        hint.formatHint = 0;
        hint.samplerate = 44100;
        hint.offsetCount = int(std::min<size_t>(size / 64, 64)) + 1;
        hint.offsetTable = static_cast<uint32_t*>(std::malloc(size_t(hint.offsetCount + 1) * 4));
        for (int i = 0; i <= hint.offsetCount; ++i) hint.offsetTable[i] = uint32_t(i) * 417u + data[i % size];
    }
    static short pcm[1152 * 2 * 4 + 16];
    {
        Orvane::mp3File reader;
        int duration = 0;
        unsigned rate = 0, perChunk = 0, end = 0;
        bool readError = false;
        const bool ok = reader.open(&source, start, &hint, &duration, &rate, &perChunk, &end, mode == 1, &readError);
        if (perChunk != 1152) __builtin_trap();
        if (ok) {
            int position = 0;
            (void)reader.seek(0, false, &position);
            for (int i = 0; i < 16; ++i) {
                unsigned frames = 1152u * (1 + unsigned(i % 2));
                const int r = reader.decode(pcm, &frames);
                if (frames > 1152u * 4) __builtin_trap();
                if (r == Orvane::Decoder_EndOfFile) break;
                if (i % 5 == 4) (void)reader.seek(int(data[i % size]) * 997, (i & 1) != 0, &position);
            }
        }
    }
    std::free(hint.offsetTable);
    return 0;
}
