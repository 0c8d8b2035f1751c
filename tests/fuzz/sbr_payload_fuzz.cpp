// libFuzzer entry for the SBR payload reader: the first byte picks the element kind (single
// channel or channel pair), the SBR output rate and whether a reset comes between payloads; the
// rest is a run of payloads, each behind its length byte, read on one context so that headers,
// table rebuilds and the previous-frame references see arbitrary sequences. Mode bit 0x40 gives the
// context a parametric-stereo state whose codebooks are all one small stand-in tree (the measured
// ones otherwise), so PS payloads parse deep; each frame's PS parameters are then decoded.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "AACdecoder/OrvanePSInternal.h"
#include "AACdecoder/OrvaneSBRInternal.h"

namespace {

// 0 -> 0, 10 -> +1, 110 -> -1, 1110 -> +2, 11110 -> +7, 11111 -> -7 (leaves: delta - 31).
const uint8_t kPsPairs[5][2] = {{225, 1}, {226, 2}, {224, 3}, {227, 4}, {232, 218}};
const Orvane::sbr::sbrHuffmanTree kPsTree{kPsPairs, 5};
const Orvane::sbr::sbrHuffmanTree kPsBooks[Orvane::ps::codebookCount] = {kPsTree, kPsTree, kPsTree, kPsTree, kPsTree,
                                                                         kPsTree, kPsTree, kPsTree, kPsTree, kPsTree};
Orvane::ps::psTables standInTables() {
    Orvane::ps::psTables t = Orvane::ps::defaultTables;
    t.codebooks = kPsBooks;
    return t;
}
const Orvane::ps::psTables kPsTables = standInTables();

void checkParameters(const Orvane::ps::psContext& ps) {
    if (ps.numEnv < 1 || ps.numEnv > Orvane::ps::maxEnvelopes) __builtin_trap();
    if (ps.borderPosition[0] != 0 || ps.borderPosition[ps.numEnv] != 32) __builtin_trap();
    for (int e = 0; e < ps.numEnv; ++e) {
        if (ps.borderPosition[e + 1] <= ps.borderPosition[e]) __builtin_trap();
        for (int b = 0; b < 34; ++b)
            if (ps.iidIndex[e][b] < -15 || ps.iidIndex[e][b] > 15 || ps.iccIndex[e][b] < 0 || ps.iccIndex[e][b] > 7)
                __builtin_trap();
        for (int b = 0; b < 17; ++b)
            if (ps.ipdIndex[e][b] < 0 || ps.ipdIndex[e][b] > 7 || ps.opdIndex[e][b] < 0 || ps.opdIndex[e][b] > 7)
                __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Orvane::sbr::sbrContext sbr;
    if (size < 1) return 0;
    const uint8_t mode = data[0];
    Orvane::sbr::initContext(sbr, (mode & 1) ? 1 : 0, (mode >> 1) % 9);
    if (mode & 0x40) sbr.ps = Orvane::ps::psInit(&kPsTables);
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
        if (sbr.ps && sbr.psPresent) {
            Orvane::ps::psParseData(sbr.ps);
            checkParameters(*sbr.ps);
        }
        if ((mode & 0x80) && (n & 3) == 3) Orvane::sbr::resetContext(sbr);
    }
    return 0;
}
