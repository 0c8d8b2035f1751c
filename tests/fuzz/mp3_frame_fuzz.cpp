// libFuzzer entry for the MP3 frame decoder: the input is split into a run of frames fed both
// through the container path (header at the cursor) and the scanning path (sync search), so that
// the reservoir, the synthesis histories and reset see arbitrary sequences.
//
// At most kFrames frames per input: the reservoir reaches back 511 bytes (main_data_begin), and
// the smallest MPEG-1 frames (32 kbit/s at 48 kHz, mono) carry 75 bytes of main data, so 7 frames
// fill it and the 8th reads back across all of them; 12 leaves a margin. Longer runs only repeat
// the same states at the cost of time.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "decoder/OrvaneMP3Decoder.h"

constexpr int kFrames = 12;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Orvane::mp3Decoder decoder;
    static short pcm[2304 + 16];
    std::vector<unsigned char> bytes(data, data + size);  // the decoder may not read past the copy
    decoder.reset();
    unsigned char* cursor = bytes.data();
    unsigned char* const end = bytes.data() + bytes.size();
    bool scan = size > 0 && (data[0] & 1);
    int frames = 0;
    for (int guard = 0; guard < 48 && frames < kFrames && end - cursor > 0; ++guard) {
        unsigned char* before = cursor;
        int offset = 0;
        const int rc = decoder.decodeFrame(scan ? &offset : nullptr, &cursor, int(end - cursor), pcm);
        if (rc < 0 || rc > 2 || cursor < before || cursor > end) __builtin_trap();
        if (scan && rc != 1 && (offset < 0 || offset > int(end - before))) __builtin_trap();
        if (cursor != before) ++frames;
        if (cursor == before) {
            if (rc == 2) break;
            ++cursor;  // resynchronise one byte on
        }
        if (*before == 0x00) decoder.reset();
        scan = !scan;
    }
    return 0;
}
