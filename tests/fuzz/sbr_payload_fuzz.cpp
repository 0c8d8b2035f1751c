// libFuzzer entry for the SBR payload reader and the SBR frame: the first byte picks the element
// kind (single channel or channel pair), the SBR output rate and whether a reset comes between
// payloads; the rest is a run of payloads, each behind its length byte, read by one decoder so
// that headers, table rebuilds and the previous-frame references see arbitrary sequences. With
// bit 6 of the first byte clear every payload is followed by a frame decode of a core signal
// (analysis, HF generation and adjustment, synthesis).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "AACdecoder/OrvaneSBRInternal.h"

namespace {

// A tone with a little noise, 1024 core samples per frame.
void coreSignal(int16_t* x, int frame) {
    uint32_t state = 0x1234567u + uint32_t(frame);
    for (int n = 0; n < 1024; ++n) {
        state = state * 1664525u + 1013904223u;
        const double t = double(frame * 1024 + n);
        x[n] = int16_t(8000.0 * std::sin(0.07 * t) + double(int32_t(state >> 20) - 2048));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t mode = data[0];
    const uint8_t kind = (mode & 1) ? 1 : 0;
    constexpr uint32_t kRates[9] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000};
    Orvane::sbr::sbrDecoder* decoder = Orvane::sbr::createSBRDecoder(kind, kRates[(mode >> 1) % 9]);
    Orvane::sbr::sbrContext& sbr = decoder->state;
    const bool decode = (mode & 0x40) == 0;
    static int16_t left[2048], right[2048];
    size_t pos = 1;
    for (int n = 0; n < 32 && pos < size; ++n) {
        const size_t length = data[pos++];
        const size_t bytes = length < size - pos ? length : size - pos;
        std::vector<uint8_t> payload(data + pos, data + pos + bytes);  // the reader may not read past the copy
        pos += bytes;
        Orvane::sbr::sbrBitReader bs;
        bs.init(payload.data(), uint32_t(payload.size()));
        Orvane::sbr::readExtensionData(bs, sbr, uint32_t(payload.size()));
        if (sbr.tablesValid && (sbr.tables.kx > 32 || sbr.tables.kx + sbr.tables.M > 64 || sbr.tables.nQ > 5))
            __builtin_trap();
        if (decode) {
            coreSignal(left, n);
            coreSignal(right, n + 1000);
            if (kind == 1) {
                (void)Orvane::sbr::sbrDecodeStereoFrame(decoder, left, right);
            } else {
                bool stereo = true;
                (void)Orvane::sbr::sbrDecodeMonoFrame(decoder, left, right, &stereo);
                if (stereo) __builtin_trap();  // no parametric stereo yet
            }
        }
        if ((mode & 0x80) && (n & 3) == 3) Orvane::sbr::resetSBRDecoder(decoder);
    }
    Orvane::sbr::destroySBRDecoder(decoder);
    return 0;
}
