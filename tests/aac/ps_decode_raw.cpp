// Decodes a file through the decoder front into interleaved 16-bit PCM (raw, native order):
//     ps_decode_raw in.aac out.raw
// Prints the output rate on stdout. Used by tools/aac-tables/ps_groups_decoder_check.py, which
// compares this decoder's parametric stereo on crafted frames with libfaad's.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "decoder/OrvaneDecoder.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: ps_decode_raw in out\n");
        return 2;
    }
    Orvane::Decoder d;
    if (d.open(argv[1]) != 0) {
        std::fprintf(stderr, "%s: open failed\n", argv[1]);
        return 1;
    }
    std::FILE* out = std::fopen(argv[2], "wb");
    if (!out) return 1;
    std::vector<int16_t> buf((4096 + 8192) * 2);
    int r;
    while ((r = d.decodeAudio(buf.data(), 4096)) > 0) std::fwrite(buf.data(), 2, size_t(r) * 2, out);
    std::fclose(out);
    std::printf("%u\n", d.getSamplerate());
    return r < 0 ? 1 : 0;
}
