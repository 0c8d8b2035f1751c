// libFuzzer entry for the AAC frame decoder: the input is fed as a run of frames, alternately
// through the ADTS scan (sync search) and as raw data blocks (the container path), with probe
// calls and resets in between, so that the overlap rows, window shapes, noise state and the SBR
// decoders (whole frames with their SBR payloads, seeded from HE-AAC streams) see arbitrary
// sequences.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "decoder/OrvaneAACDecoder.h"

constexpr int kFrames = 12;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Orvane::aacDecoder decoder(false);
    static Orvane::aacDecoder probe(true);
    static short pcm[2 * 2048 + 16];  // 2048 stereo frames with SBR
    if (size < 1) return 0;
    std::vector<unsigned char> bytes(data + 1, data + size);  // the decoder may not read past the copy
    const uint8_t mode = data[0];
    decoder.reset();
    decoder.sampleRateIndex = mode % 12;
    unsigned char* cursor = bytes.data();
    unsigned char* const end = bytes.data() + bytes.size();
    bool scan = (mode & 0x80) == 0;
    int frames = 0;
    for (int guard = 0; guard < 48 && frames < kFrames && end - cursor > 0; ++guard) {
        unsigned char* before = cursor;
        int offset = 0;
        const bool probing = (mode & 0x40) && (guard & 3) == 3;
        Orvane::aacDecoder& d = probing ? probe : decoder;
        // Raw blocks get at most what one ADTS frame may hold.
        const int bytesGiven = scan ? int(end - cursor) : int(end - cursor < 768 ? end - cursor : 768);
        const int rc = d.decodeFrame(scan ? &offset : nullptr, &cursor, bytesGiven, probing ? nullptr : pcm);
        if (rc < 0 || rc > 2 || cursor < before || cursor > end) __builtin_trap();
        if (scan && rc != 1 && (offset < 0 || offset > int(end - before))) __builtin_trap();
        if (cursor != before) ++frames;
        if (cursor == before) {
            if (rc == 2) break;
            ++cursor;  // resynchronise one byte on
        }
        if (*before == 0x00) decoder.reset();
        if (mode & 0x20) scan = !scan;
    }
    return 0;
}
