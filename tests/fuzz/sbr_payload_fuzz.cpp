// libFuzzer entry for the SBR payload reader: the first byte picks the element kind (single
// channel or channel pair), the SBR output rate and whether a reset comes between payloads; the
// rest is a run of payloads, each behind its length byte, read on one context so that headers,
// table rebuilds and the previous-frame references see arbitrary sequences. Mode bit 0x40 gives the
// context a parametric-stereo state whose codebooks are all one small stand-in tree (the measured
// ones otherwise), so PS payloads parse deep; each frame with PS then runs the stereo synthesis
// on a fixed signal, over a group layout of the entry's own when the measured one is missing.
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
const uint8_t kBorder20[23] = {0, 1, 2, 3, 6, 7, 8, 9, 10, 11, 3, 4, 5, 6, 8, 10, 13, 17, 22, 30, 40, 52, 64};
const uint16_t kMap20[22] = {0, 1, 2, 3, 0x1004, 0x1005, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 19, 19};
uint8_t border34[51];
uint16_t map34[50];

Orvane::ps::psTables standInTables() {
    Orvane::ps::psTables t = Orvane::ps::defaultTables;
    t.codebooks = kPsBooks;
    if (t.border20[22] != 64) {
        const uint8_t qmf[19] = {5, 6, 7, 8, 9, 10, 11, 12, 14, 16, 18, 21, 24, 28, 33, 40, 48, 56, 64};
        for (int k = 0; k < 32; ++k) {
            border34[k] = uint8_t(k);
            map34[k] = uint16_t(k / 2 | (k % 5 == 3 ? 0x1000 : 0));
        }
        for (int k = 0; k < 19; ++k) border34[32 + k] = qmf[k];
        for (int k = 32; k < 50; ++k) map34[k] = uint16_t(k - 16);
        t.border20 = kBorder20;
        t.map20 = kMap20;
        t.border34 = border34;
        t.map34 = map34;
    }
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
            static float qmf[4][38][64];
            for (int n = 0; n < 38; ++n)
                for (int b = 0; b < 64; ++b) {
                    qmf[0][n][b] = float((n * 37 + b * 11) % 23) * 100.0f - 1100.0f;
                    qmf[1][n][b] = float((n * 13 + b * 7) % 19) * 100.0f - 900.0f;
                }
            Orvane::ps::psDecode(sbr.ps, qmf[0], qmf[1], qmf[2], qmf[3]);
            checkParameters(*sbr.ps);
            for (int n = 0; n < 32; ++n)
                for (int b = 0; b < 64; ++b)
                    if (!(qmf[2][n][b] == qmf[2][n][b]) || !(qmf[0][n][b] == qmf[0][n][b])) __builtin_trap();
        }
        if ((mode & 0x80) && (n & 3) == 3) Orvane::sbr::resetContext(sbr);
    }
    return 0;
}
