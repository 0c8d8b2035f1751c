// libFuzzer entry for the SBR payload reader: the first byte picks the element kind (single
// channel or channel pair), the SBR output rate and whether a reset comes between payloads; the
// rest is a run of payloads, each behind its length byte, read on one context so that headers,
// table rebuilds and the previous-frame references see arbitrary sequences.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "AACdecoder/OrvaneSBRInternal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Orvane::sbr::sbrContext sbr;
    if (size < 1) return 0;
    const uint8_t mode = data[0];
    Orvane::sbr::initContext(sbr, (mode & 1) ? 1 : 0, (mode >> 1) % 9);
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
        if ((mode & 0x80) && (n & 3) == 3) Orvane::sbr::resetContext(sbr);
    }
    return 0;
}
