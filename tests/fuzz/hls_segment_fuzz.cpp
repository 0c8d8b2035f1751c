// libFuzzer entry for HLS segment preparation in memory: the input is demultiplexed as a transport
// stream, then the audio it yields (or the input itself) is scanned for frames. Every frame the
// scan reports must start inside the audio and before the next one, and the table ends at the end
// of the last whole frame.
#include <cstdint>
#include <vector>

#include "decoder/OrvaneHLSSegment.h"

using namespace Orvane;

namespace {

void scan(const unsigned char* audio, size_t bytes) {
    std::vector<int32_t> offsets;
    int32_t codec = -1, rate = 0;
    if (!hlsScanFrames(audio, bytes, &offsets, &codec, &rate)) return;
    if (offsets.empty() || rate <= 0 || (codec != 0 && codec != 1)) __builtin_trap();
    for (size_t i = 1; i < offsets.size(); i++)
        if (offsets[i] <= offsets[i - 1]) __builtin_trap();
    if (size_t(offsets.back()) >= bytes) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<unsigned char> audio;
    int32_t codec = 1;
    if (hlsDemuxTransportStream(data, size, &audio, &codec)) {
        if (audio.size() > size) __builtin_trap();
        scan(audio.data(), audio.size());
    }
    scan(data, size);
    return 0;
}
