// Huffman decoding of the big-values and count1 regions (ISO/IEC 11172-3, 2.4.2.7, Annex B).
#include <cstring>

#include "MP3decoder/OrvaneMP3Internal.h"

namespace Orvane::mp3 {

namespace {

// Lookup tables built once from the standard's (hcod, hlen) pairs: per table a first level of
// kRootBits bits; an entry is a leaf (bit 31 set, code length << 16 | x << 4 | y) or a link to a
// second level (offset << 8 | width).
constexpr int kRootBits = 8;
constexpr int kPoolWords = 12288;

struct HuffmanLookup {
    uint32_t pool[kPoolWords];
    int32_t root[18];
    bool ok;
};

HuffmanLookup buildLookup() {
    HuffmanLookup lk{};
    int used = 0;
    lk.ok = true;
    for (int t = 0; t < 18; ++t) {
        const HuffmanCodeTable& h = mp3HuffmanCodes[t];
        lk.root[t] = -1;
        if (!h.codes) continue;
        const int n = h.xlen * h.xlen;
        const int root = used;
        lk.root[t] = root;
        used += 1 << kRootBits;
        // Width of each second level: the longest code below that prefix.
        int subWidth[1 << kRootBits] = {};
        for (int i = 0; i < n; ++i) {
            const int len = h.lengths[i];
            if (len > kRootBits) {
                const int prefix = h.codes[i] >> (len - kRootBits);
                if (len - kRootBits > subWidth[prefix]) subWidth[prefix] = len - kRootBits;
            }
        }
        for (int p = 0; p < (1 << kRootBits); ++p) {
            if (!subWidth[p]) continue;
            lk.pool[root + p] = static_cast<uint32_t>(used << 8 | subWidth[p]);
            used += 1 << subWidth[p];
        }
        if (used > kPoolWords) {
            lk.ok = false;
            return lk;
        }
        for (int i = 0; i < n; ++i) {
            const int len = h.lengths[i];
            const uint32_t leaf = 0x80000000u | static_cast<uint32_t>(len) << 16 |
                                  static_cast<uint32_t>(i / h.xlen) << 4 | static_cast<uint32_t>(i % h.xlen);
            if (len <= kRootBits) {
                const int first = h.codes[i] << (kRootBits - len);
                for (int k = 0; k < (1 << (kRootBits - len)); ++k) lk.pool[root + first + k] = leaf;
            } else {
                const int prefix = h.codes[i] >> (len - kRootBits);
                const uint32_t link = lk.pool[root + prefix];
                const int width = static_cast<int>(link & 0xFF);
                const int base = static_cast<int>(link >> 8);
                const int rest = len - kRootBits;
                const int low = h.codes[i] & ((1 << rest) - 1);
                const int first = low << (width - rest);
                for (int k = 0; k < (1 << (width - rest)); ++k) lk.pool[base + first + k] = leaf;
            }
        }
    }
    return lk;
}

const HuffmanLookup& lookup() {
    static const HuffmanLookup lk = buildLookup();
    return lk;
}

// One (x, y) pair; returns false when the code is not in the table.
inline bool decodePair(const HuffmanLookup& lk, int table, BitReader& br, int& x, int& y) {
    uint32_t e = lk.pool[lk.root[table] + static_cast<int>(br.peek(kRootBits))];
    if (!(e & 0x80000000u)) {
        if (e == 0) return false;
        br.skip(kRootBits);
        const int width = static_cast<int>(e & 0xFF);
        e = lk.pool[(e >> 8) + br.peek(width)];
        if (!(e & 0x80000000u)) return false;
        br.skip(static_cast<int>((e >> 16) & 0xFF) - kRootBits);
    } else {
        br.skip(static_cast<int>((e >> 16) & 0xFF));
    }
    x = static_cast<int>((e >> 4) & 15);
    y = static_cast<int>(e & 15);
    return true;
}

inline int32_t signMagnitude(int magnitude, BitReader& br) {
    if (!magnitude) return 0;
    return static_cast<int32_t>(br.read(1) << 31 | static_cast<uint32_t>(magnitude));
}

// A value of a table with linbits: 15 takes the linbits and the sign bit in one read.
inline int32_t escapedValue(int magnitude, int linbits, BitReader& br) {
    if (magnitude != 15) return signMagnitude(magnitude, br);
    const uint32_t bits = br.read(linbits + 1);
    return static_cast<int32_t>(bits << 31 | static_cast<uint32_t>(15 + static_cast<int>(bits >> 1)));
}

}  // namespace

void prepareHuffmanTables() { (void)lookup(); }

// Decodes one granule's and channel's spectral values into sampleBuffer as sign-magnitude words.
// Consumes exactly bitsAvailable bits: returns the whole bytes consumed (the bit position within the
// next byte goes to *bitOffset), or -1 for a negative budget, table 4 or 14, a bad code or a
// big-values region cut short by the budget.
int MP3DecodeHuffman(mp3DecodeContext& c, const uint8_t* data, int* bitOffset, int bitsAvailable, int granule,
                     int channel) {
    if (bitsAvailable < 0) return -1;
    const HuffmanLookup& lk = lookup();
    if (!lk.ok) return -1;
    const mp3SideInfo& si = c.sideInfo[granule][channel];
    int32_t* out = c.sampleBuffer + channel * kSampleWords;
    const int32_t* bands = c.sfBandTable;
    BitReader br(data, *bitOffset, bitsAvailable);
    const int end = *bitOffset + bitsAvailable;

    int bigEnd = si.bigValues * 2;
    if (bigEnd > 576) bigEnd = 576;
    int r1, r2;
    if (si.windowSwitchingFlag && si.blockType == 2) {
        r1 = si.mixedBlockFlag ? bands[8] : 3 * bands[24 + 3];
        r2 = 576;
    } else {
        const int a = si.region0Count + 1;
        const int b = si.region0Count + si.region1Count + 2;
        r1 = bands[a > 22 ? 22 : a];
        r2 = bands[b > 22 ? 22 : b];
    }
    if (r1 > bigEnd) r1 = bigEnd;
    if (r2 > bigEnd) r2 = bigEnd;
    if (r2 < r1) r2 = r1;
    const int regionEnd[3] = {r1, r2, bigEnd};

    int i = 0;
    for (int r = 0; r < 3; ++r) {
        const int sel = si.tableSelect[r];
        const int linbits = mp3HuffmanTableInformation[sel][0];
        const int kind = mp3HuffmanTableInformation[sel][1];
        if (i >= regionEnd[r]) continue;
        if (kind == 0) {
            for (; i < regionEnd[r]; ++i) out[i] = 0;
            continue;
        }
        if (kind == 4) return -1;
        const int slot = sel < 16 ? sel : (sel < 24 ? 16 : 17);  // 16..23 share 16, 24..31 share 24
        for (; i < regionEnd[r]; i += 2) {
            int x, y;
            if (!decodePair(lk, slot, br, x, y)) return -1;
            int32_t vx, vy;
            if (!linbits || (x != 15 && y != 15)) {
                // The sign bits of both values at once.
                const int signs = (x != 0) + (y != 0);
                const uint32_t bits = br.read(signs);
                vx = x ? static_cast<int32_t>((bits >> (signs - 1)) << 31 | static_cast<uint32_t>(x)) : 0;
                vy = y ? static_cast<int32_t>(bits << 31 | static_cast<uint32_t>(y)) : 0;
            } else {
                vx = escapedValue(x, linbits, br);
                vy = escapedValue(y, linbits, br);
            }
            if (br.position() > end) return -1;
            out[i] = vx;
            out[i + 1] = vy;
        }
    }
    c.nonZeroBound[channel] = bigEnd;

    // count1 region: quadruples of magnitude 0 or 1.
    const uint8_t* quad = si.count1TableSelect ? quadTable + 64 : quadTable;
    const int quadBits = si.count1TableSelect ? 4 : 6;
    while (i <= 572 && br.position() < end) {
        // Bits set per flag nibble (the SSE2 baseline has no popcount instruction).
        static constexpr int8_t kOnes[16] = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4};
        const int e = quad[br.peek(quadBits)];
        const int ones = kOnes[e & 15];
        if (br.position() + (e >> 4) + ones > end) break;  // a quadruple cut by the budget is dropped whole
        br.skip(e >> 4);
        // The sign bits of the quadruple at once, the first value's first.
        const uint32_t signs = br.read(ones);
        int left = ones;
        for (int k = 0; k < 4; ++k) {
            if ((e >> (3 - k)) & 1) {
                --left;
                out[i + k] = static_cast<int32_t>(((signs >> left) & 1u) << 31 | 1u);
            } else {
                out[i + k] = 0;
            }
        }
        i += 4;
    }
    c.nonZeroBound[channel] = i;
    for (; i < 576; ++i) out[i] = 0;

    *bitOffset = end & 7;
    return end >> 3;
}

}  // namespace Orvane::mp3
