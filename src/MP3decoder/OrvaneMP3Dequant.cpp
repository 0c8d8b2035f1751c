// Dequantisation (ISO/IEC 11172-3, 2.4.3.4.7), short-block reordering and joint stereo
// (2.4.3.4.9): the spectrum leaves here as two's-complement Q25 with an extra factor sqrt(2).
#include <cstring>

#include "MP3decoder/OrvaneMP3Internal.h"

namespace Orvane::mp3 {

namespace {

inline int32_t saturatingShiftLeft(int32_t v, int s) {  // v >= 0
    if (s <= 0) return v;
    if (s >= 31 || v > (0x7FFFFFFF >> s)) return 0x7FFFFFFF;
    return v << s;
}

inline int32_t shiftSigned(int32_t v, int s) {  // right by s, left (saturating) when s < 0; v >= 0
    if (s >= 0) return s > 31 ? 0 : v >> s;
    return saturatingShiftLeft(v, -s);
}

// |m|^(4/3) x 2^(-g/4) in Q25 for m >= 64: a polynomial in the mantissa of m.
int32_t largeValue(int m, int g) {
    int64_t x = static_cast<int64_t>(m) << 17;
    int k = 0;
    if (x < (int64_t{1} << 27)) {
        x = static_cast<int64_t>(m) << 21;
        k = 4;
    }
    if (x < (int64_t{1} << 29)) {
        x <<= 2;
        k += 2;
    }
    if (x < (int64_t{1} << 30)) {
        x <<= 1;
        k += 1;
    }
    static constexpr int32_t kLower[5] = {698400169, -1339144152, 1498917403, 594299277, -11003815};
    static constexpr int32_t kUpper[5] = {277160291, -751569244, 1189691531, 667078384, -17467468};
    const int32_t* coef = x < 1518500250 ? kLower : kUpper;
    int64_t y = coef[0];
    for (int i = 1; i < 5; ++i) y = ((y * x) >> 32) + coef[i];
    y <<= 3;
    y = ((y * pow2frac[k]) >> 32) & ~int64_t{7};
    y = (y * pow14[g & 3]) >> 32;
    const int c = g >> 2;
    return shiftSigned(static_cast<int32_t>(y > 0x7FFFFFFF ? 0x7FFFFFFF : y), c - pow2exp[k]);
}

// |m|^(4/3) x 2^(-row/4) for m = 0..63 and row = 0..3 as the three table paths give it before
// their last shift, all brought to Q28 (m up to 3 is Q28 already, 4..15 Q25, 16..63 Q22 after the
// 2^(-row/4) product): one right shift by c + 3 then gives each path's value.
struct SmallPowers {
    int64_t q28[4][64];
};

SmallPowers buildSmallPowers() {
    SmallPowers t{};
    for (int row = 0; row < 4; ++row)
        for (int m = 0; m < 64; ++m)
            t.q28[row][m] = m < 4    ? int64_t{pow43_14[row][m]}
                            : m < 16 ? int64_t{pow43_14[row][m]} << 3
                                     : int64_t{static_cast<int32_t>((static_cast<int64_t>(pow43[m - 16]) * pow14[row]) >> 32)}
                                           << 6;
    return t;
}

const SmallPowers& smallPowers() {
    static const SmallPowers t = buildSmallPowers();
    return t;
}

}  // namespace

void prepareDequantTables() { (void)smallPowers(); }

// Dequantises count sign-magnitude values with one gain (quarter steps of attenuation) into Q25.
// source == destination is allowed. Returns the OR of the result magnitudes.
int fastDequantBlock(const int32_t* source, int32_t* destination, int count, int gain) {
    int c = gain >> 2;
    if (c > 31) c = 31;
    const int row = gain & 3;
    // Magnitudes below 64 from one table and one shift: right by c + 3, or, for a gain below -12
    // (global_gain above 220), left, saturating like the larger magnitudes rather than losing the
    // gain (a left shift of 28 saturates every non-zero entry, so larger ones need not be made).
    const int64_t* q28 = smallPowers().q28[row];
    const int shift = c + 3;
    const int up = shift < 0 ? (-shift > 28 ? 28 : -shift) : 0;
    const int down = shift > 0 ? shift : 0;
    uint32_t mask = 0;
    for (int i = 0; i < count; ++i) {
        const uint32_t v = static_cast<uint32_t>(source[i]);
        const int m = static_cast<int>(v & 0x7FFFFFFF);
        int32_t r;
        if (m < 64) {
            const int64_t x = (q28[m] << up) >> down;
            r = static_cast<int32_t>(x > 0x7FFFFFFF ? 0x7FFFFFFF : x);
        } else {
            r = largeValue(m, gain);
        }
        mask |= static_cast<uint32_t>(r);
        destination[i] = (v & 0x80000000u) ? -r : r;
    }
    return static_cast<int>(mask);
}

namespace {

int lastNonZeroBand(const int32_t* x, const int32_t* bounds, int first, int last, int stride, int offset) {
    for (int b = last; b >= first; --b)
        for (int i = bounds[b]; i < bounds[b + 1]; ++i)
            if (x[i * stride + offset]) return b;
    return first - 1;
}

}  // namespace

// Dequantises one channel in place; returns its headroom count.
static int MP3DequantChannel(int32_t* x, int32_t* nonZeroBound, mp3DecodeContext& c, int granule, int channel) {
    const mp3SideInfo& si = c.sideInfo[granule][channel];
    const mp3ScaleFactors& sf = c.scaleFactors[granule][channel];
    const int32_t* longB = c.sfBandTable;
    const int32_t* shortB = c.sfBandTable + 24;
    const int base = 208 - si.globalGain + ((c.modeExtension & 2) ? 2 : 0);
    const int mult = 2 * (1 + si.scalefacScale);
    uint32_t mask = 0;
    const int longBands = si.blockType != 2 ? 22 : (si.mixedBlockFlag ? 8 : 0);
    const int bound = *nonZeroBound;
    int reached = 0;
    for (int b = 0; b < longBands && reached < bound; ++b) {
        const int gain = base + mult * (sf.l[b] + (si.preflag ? preTab[b] : 0));
        const int n = longB[b + 1] - longB[b];
        mask |= static_cast<uint32_t>(fastDequantBlock(x + longB[b], x + longB[b], n, gain));
        reached = longB[b + 1];
    }
    if (si.blockType == 2) {
        // The channel's hybrid output is free until MP3IMDCT of this granule: it holds the three
        // windows of one band before they are interleaved.
        int32_t* work = c.imdctOutput + channel * kImdctWords;
        for (int b = si.mixedBlockFlag ? 3 : 0; b < 13 && reached < bound; ++b) {
            const int n = shortB[b + 1] - shortB[b];
            const int start = 3 * shortB[b];
            for (int w = 0; w < 3; ++w) {
                const int gain = base + si.subblockGain[w] + mult * sf.s[b][w];
                mask |= static_cast<uint32_t>(fastDequantBlock(x + start + w * n, work + w * n, n, gain));
            }
            for (int i = 0; i < n; ++i)
                for (int w = 0; w < 3; ++w) x[start + 3 * i + w] = work[w * n + i];
            reached = 3 * shortB[b + 1];
        }
    }
    // Values past the dequantised bands are zero (Huffman zeroes the rest of the granule).
    for (int i = reached; i < 576; ++i) x[i] = 0;
    *nonZeroBound = reached;

    mp3CriticalBands& cb = c.criticalBands[channel];
    cb.kind = si.blockType != 2 ? 0 : (si.mixedBlockFlag ? 2 : 1);
    cb.lastLong = longBands ? lastNonZeroBand(x, longB, 0, longBands - 1, 1, 0) : -1;
    cb.maxShort = -1;
    for (int w = 0; w < 3; ++w) {
        if (si.blockType == 2) {
            const int first = si.mixedBlockFlag ? 3 : 0;
            int last = first - 1;
            for (int b = 12; b >= first && last < first; --b)
                for (int i = shortB[b]; i < shortB[b + 1]; ++i)
                    if (x[3 * i + w]) {
                        last = b;
                        break;
                    }
            cb.lastShort[w] = last;
        } else {
            cb.lastShort[w] = -1;
        }
        if (cb.lastShort[w] > cb.maxShort) cb.maxShort = cb.lastShort[w];
    }
    return headroom(mask & 0x7FFFFFFF);
}

namespace {

inline int32_t clip32(int64_t v) {
    return v > 0x7FFFFFFF ? 0x7FFFFFFF : (v < -0x7FFFFFFF ? -0x7FFFFFFF : static_cast<int32_t>(v));
}

// Intensity kernel: right = rightFactor x left, left = leftFactor x left (Q30 factors).
void iproc1(int32_t* left, int32_t* right, int32_t rightFactor, int32_t leftFactor, int count, int stride) {
    for (int i = 0; i < count; ++i) {
        const int64_t x = left[i * stride];
        right[i * stride] = clip32((rightFactor * x) >> 30);
        left[i * stride] = clip32((leftFactor * x) >> 30);
    }
}

void intensityFactors(const mp3DecodeContext& c, int isPos, int32_t& leftFactor, int32_t& rightFactor) {
    const int r = (c.modeExtension & 2) ? 1 : 0;
    if (isPos >= 7) {
        leftFactor = IntensityScaleFactorMidSide[r][0];
        rightFactor = IntensityScaleFactorMidSide[r][1];
    } else {
        leftFactor = IntensityScaleFactorMPEG1[r][isPos];
        rightFactor = IntensityScaleFactorMPEG1[r][6] - leftFactor;
    }
}

}  // namespace

// Dequantises every channel of the granule and applies mid/side and intensity stereo.
void MP3Dequantize(mp3DecodeContext& c, int granule) {
    for (int ch = 0; ch < c.channels; ++ch)
        c.guardBits[ch] = MP3DequantChannel(c.sampleBuffer + ch * kSampleWords, &c.nonZeroBound[ch], c, granule, ch);
    if (c.channels < 2 || c.modeExtension == 0) return;
    int32_t* left = c.sampleBuffer;
    int32_t* right = c.sampleBuffer + kSampleWords;
    const int end = c.nonZeroBound[0] > c.nonZeroBound[1] ? c.nonZeroBound[0] : c.nonZeroBound[1];
    uint32_t maskL = 0, maskR = 0;
    if (c.modeExtension & 2) {
        // Mid/side over the whole coded range: above the right channel's data S is zero, so this
        // leaves M in both channels there, which intensity then rescales.
        for (int i = 0; i < end; ++i) {
            const int32_t l = clip32(int64_t{left[i]} + right[i]);
            const int32_t r = clip32(int64_t{left[i]} - right[i]);
            left[i] = l;
            right[i] = r;
        }
    }
    if (c.modeExtension & 1) {
        const mp3SideInfo& si = c.sideInfo[granule][1];
        const mp3ScaleFactors& sf = c.scaleFactors[granule][1];
        const mp3CriticalBands& cb = c.criticalBands[1];
        const int32_t* longB = c.sfBandTable;
        const int32_t* shortB = c.sfBandTable + 24;
        int32_t lf, rf;
        if (si.blockType != 2) {
            for (int b = cb.lastLong + 1; b < 22; ++b) {
                // Band 21 carries no scale factor: it takes band 20's position.
                intensityFactors(c, b == 21 ? sf.l[20] : sf.l[b], lf, rf);
                const int from = longB[b];
                int to = longB[b + 1];
                if (to > end) to = end;
                if (from >= to) break;
                iproc1(left + from, right + from, rf, lf, to - from, 1);
            }
        } else {
            // Mixed blocks: the long part (bands 0..7) is intensity coded above the right channel's
            // data only when none of its short windows carries data.
            if (si.mixedBlockFlag && cb.maxShort < 3) {
                for (int b = cb.lastLong + 1; b < 8; ++b) {
                    intensityFactors(c, sf.l[b], lf, rf);
                    const int from = longB[b];
                    int to = longB[b + 1];
                    if (to > end) to = end;
                    if (from >= to) break;
                    iproc1(left + from, right + from, rf, lf, to - from, 1);
                }
            }
            for (int w = 0; w < 3; ++w) {
                const int first = cb.lastShort[w] + 1 < (si.mixedBlockFlag ? 3 : 0) ? (si.mixedBlockFlag ? 3 : 0)
                                                                                     : cb.lastShort[w] + 1;
                for (int b = first; b < 13; ++b) {
                    intensityFactors(c, b == 12 ? sf.s[11][w] : sf.s[b][w], lf, rf);
                    const int from = 3 * shortB[b] + w;
                    const int n = shortB[b + 1] - shortB[b];
                    if (3 * shortB[b] >= end) break;
                    iproc1(left + from, right + from, rf, lf, n, 3);
                }
            }
        }
    }
    for (int i = 0; i < end; ++i) {
        maskL |= static_cast<uint32_t>(left[i] < 0 ? -left[i] : left[i]);
        maskR |= static_cast<uint32_t>(right[i] < 0 ? -right[i] : right[i]);
    }
    c.guardBits[0] = headroom(maskL);
    c.guardBits[1] = headroom(maskR);
    c.nonZeroBound[0] = end;
    c.nonZeroBound[1] = end;
}

}  // namespace Orvane::mp3
