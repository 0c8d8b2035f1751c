// libFuzzer entry for the AAC container reader's open (M4A atom walk and sample tables, ADTS
// scan) and its decode and seek: the first byte picks the path (all bytes at hand, metadata only,
// a growing source that receives more bytes as it is read) and the stems index; the second the
// start offset and the growth step. Frames go to the stand-in frame decoder until the AAC decoder
// is built. Seed with ffmpeg M4A and ADTS files and the shared HE-AAC files
// (tests/fuzz/make_aac_seeds.sh).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "decoder/OrvaneDecoderAAC.h"
#include "tests/fuzz/FuzzSource.h"


extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const int mode = data[0] % 3;
    const int stems = (data[0] >> 2) % 5;
    const unsigned start = (data[0] & 0x80) ? unsigned(data[1]) : 0;
    const size_t step = 256 + (size_t(data[1]) << 6);
    data += 2;
    size -= 2;
    FuzzSource source(data, size, mode == 2, true, step);
    Orvane::audioFormatHelp hint{};
    hint.formatHint = 100;
    static short pcm[2048 * 2 * 4 + 16];
    Orvane::aacFile reader(stems);
    int duration = 0;
    unsigned rate = 0, perChunk = 0, end = 0;
    bool readError = false;
    const bool ok = reader.open(&source, start, &hint, &duration, &rate, &perChunk, &end, mode == 1, &readError);
    if (ok && mode != 1) {
        if (perChunk != 1024 && perChunk != 2048) __builtin_trap();
        int position = 0;
        (void)reader.seek(0, false, &position);
        for (int i = 0; i < 16; ++i) {
            unsigned frames = perChunk * (1 + unsigned(i % 2));
            const int r = reader.decode(pcm, &frames);
            if (frames > perChunk * 4) __builtin_trap();
            if (r == Orvane::Decoder_EndOfFile) break;
            if (i % 5 == 4 && size) (void)reader.seek(int(data[i % size]) * 997, (i & 1) != 0, &position);
        }
    }
    return 0;
}
