// libFuzzer entry for the HLS playlist parser: the first byte picks the playlist's URL (remote or
// local) and where the text is split in two; both halves are parsed, checked and the second is
// merged into the first as a live reload would be. A remote playlist must never name anything but
// http(s), every segment has a URL and one time base, the chosen variant exists, and sequence numbers
// increase through a merge.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "decoder/OrvaneHLSPlaylist.h"

using namespace Orvane;

namespace {

const char* const kBases[] = {"http://h.test/a/b/list.m3u8", "https://h.test/list.m3u8?t=a/b", "file:///tmp/x/y.m3u8",
                              "http://h.test/"};

void check(const M3U8& p) {
    if (!p.variants.empty() && (p.chosenVariant < 0 || p.chosenVariant >= p.variantCount())) __builtin_trap();
    if (p.variants.empty() && p.chosenVariant != 0) __builtin_trap();
    for (const hlsVariant& v : p.variants) {
        if (v.url.empty()) __builtin_trap();
        if (p.remote() && !isHttpUrl(v.url)) __builtin_trap();
    }
    double end = 0;
    for (const hlsSegment& s : p.segments) {
        if (s.url.empty() || (p.remote() && !isHttpUrl(s.url))) __builtin_trap();
        if (s.keyMethod == hlsKeyMethod::aes128 && (s.keyUrl.empty() || (p.remote() && !isHttpUrl(s.keyUrl))))
            __builtin_trap();
        if (!(s.durationSeconds > 0) || s.startSeconds != end || s.endSeconds != s.startSeconds + s.durationSeconds)
            __builtin_trap();
        if (s.byteRangeLength < 0 || s.byteRangeOffset < 0 || !s.filePath.empty()) __builtin_trap();
        end = s.endSeconds;
    }
    if (p.totalSeconds != end) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const char* base = kBases[data[0] & 3];
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    size_t split = text.size() * (data[0] >> 2) / 63;
    M3U8 first(base, text.data(), split);
    M3U8 second(base, text.data() + split, text.size() - split);
    check(first);
    check(second);
    int32_t before = first.segmentCount();
    int32_t removed = first.mergeLOCK(second, int32_t(data[0] >> 4));
    if (removed < 0 || removed > before) __builtin_trap();
    for (size_t i = 1; i < first.segments.size(); i++)
        if (first.segments[i].sequenceNumber <= first.segments[i - 1].sequenceNumber) __builtin_trap();
    return 0;
}
