// AAC-LC signal stages: inverse quantisation to a Q5 fixed-point
// spectrum, noise substitution, mid/side and intensity stereo, TNS, and the inverse MDCT with
// windowing, overlap-add and the conversion to 16-bit PCM.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "AACdecoder/OrvaneAACInternal.h"
#include "AACdecoder/OrvaneAACKernels.h"
#include "AACdecoder/OrvaneSBRInternal.h"

namespace Orvane::aac {

namespace {

constexpr double kPi = 3.14159265358979323846;

// The range is symmetric, so -2^31 is never returned and a result can be negated without overflow.
int32_t saturate(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, -2147483647, 2147483647)); }

// Truncates toward zero, saturating; NaN (a zero value times an infinite gain) gives 0.
int32_t saturate(double v) {
    if (v != v) return 0;
    if (v >= 2147483647.0) return 2147483647;
    if (v <= -2147483647.0) return -2147483647;
    return static_cast<int32_t>(v);
}

// Power series of the modified Bessel function I0: each term is the previous one times (x / 2k)^2.
// The largest argument used here is 6 pi, about 18.8, for which the terms have shrunk to nothing
// long before k = 60.
double besselI0(double x) {
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 60; ++k) {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
    }
    return sum;
}

// Rising halves of the sine and Kaiser-Bessel-derived windows, and the DCT-IV twiddles.
struct aacSynthesisTables {
    float longWindow[2][1024];
    float shortWindow[2][128];
    float twiddleLong[2][512];   // cos, sin of pi (k + 1/8) / 1024
    float twiddleShort[2][64];   // cos, sin of pi (k + 1/8) / 128
    int32_t pow43_14[4][16];  // j^(4/3) x 2^(i/4): Q28 for j up to 3, Q25 from 4
    int32_t pow14[4];         // 2^(i/4), Q30
    int32_t pow43[48];        // j^(4/3) for j = 16 .. 63, Q23
    int32_t invQuant[2][16];  // TNS reflection coefficients, negated, Q31, for resolutions 3 and 4

    // Writes the rising half as the square root of the kernel's running sum over its total. The
    // kernel has half + 1 symmetric points, so out[n]^2 + out[half - 1 - n]^2 = 1, which
    // overlap-add needs to restore the level. half may be at most 1024, the size of the kernel
    // array.
    static void kbd(float* out, int half, double alpha) {
        double kernel[1025];
        double total = 0;
        for (int n = 0; n <= half; ++n) {
            const double r = (2.0 * n / half) - 1.0;
            kernel[n] = besselI0(kPi * alpha * std::sqrt(std::max(0.0, 1.0 - r * r)));
            total += kernel[n];
        }
        double running = 0;
        for (int n = 0; n < half; ++n) {
            running += kernel[n];
            out[n] = static_cast<float>(std::sqrt(running / total));
        }
    }

    aacSynthesisTables() {
        for (int n = 0; n < 1024; ++n) longWindow[0][n] = static_cast<float>(std::sin(kPi * (n + 0.5) / 2048.0));
        for (int n = 0; n < 128; ++n) shortWindow[0][n] = static_cast<float>(std::sin(kPi * (n + 0.5) / 256.0));
        kbd(longWindow[1], 1024, 4.0);
        kbd(shortWindow[1], 128, 6.0);
        for (int k = 0; k < 512; ++k) {
            twiddleLong[0][k] = static_cast<float>(std::cos(kPi * (k + 0.125) / 1024.0));
            twiddleLong[1][k] = static_cast<float>(std::sin(kPi * (k + 0.125) / 1024.0));
        }
        for (int k = 0; k < 64; ++k) {
            twiddleShort[0][k] = static_cast<float>(std::cos(kPi * (k + 0.125) / 128.0));
            twiddleShort[1][k] = static_cast<float>(std::sin(kPi * (k + 0.125) / 128.0));
        }
        for (int i = 0; i < 4; ++i) {
            pow14[i] = static_cast<int32_t>(std::lround(std::exp2(i / 4.0) * 1073741824.0));
            for (int j = 0; j < 16; ++j) {
                // Two formats are needed to stay inside 31 bits: 3^(4/3) x 2^(3/4) is about 7.28
                // and fits Q28, 4^(4/3) x 2^(3/4) is about 10.7 and does not. In Q25 the largest
                // entry, j = 15, is about 62.2, just under the limit of 64.
                const double v = std::pow(j, 4.0 / 3.0) * std::exp2(i / 4.0) * (j < 4 ? 268435456.0 : 33554432.0);
                pow43_14[i][j] = static_cast<int32_t>(std::lround(v));
            }
        }
        for (int r = 0; r < 2; ++r) {
            const double half = 1 << (r + 2);  // 2^(res - 1)
            // Negative t lands in entries 8 to 15 through t & 15, the same masking tnsFilter
            // applies to its signed coefficients. For t = 1 at resolution 3 the stored value is
            // -sin(pi / 7), about -0.434.
            for (int t = -8; t < 8; ++t) {
                const double k = std::sin(t / (t >= 0 ? half - 0.5 : half + 0.5) * (kPi / 2.0));
                invQuant[r][t & 15] = static_cast<int32_t>(std::lround(std::clamp(-k * 2147483648.0, -2147483647.0, 2147483647.0)));
            }
        }
        // The table ends at 63 because 64^(4/3) is 256, which in Q23 would be 2^31 and no longer
        // fit.
        for (int j = 16; j < 64; ++j) pow43[j - 16] = static_cast<int32_t>(std::lround(std::pow(j, 4.0 / 3.0) * 8388608.0));
    }
};

// Built during static initialisation, so no decoding function may run from another static object's
// constructor before this one has finished.
const aacSynthesisTables kTables;

// 2^(k x 4/3 fraction) corrections of the polynomial's normalisation (k = 0 .. 7) and their exponents.
constexpr int32_t kPow2Fraction[8] = {1704458900, 1352829926, 2147483647, 1704458900,
                                      1352829926, 2147483647, 1704458900, 1352829926};
// Each exponent is the rounded-up power less 5. For k = 0, x = mantissa x 2^14 and 14 x 4/3 = 18
// 2/3, which splits into 2^19 and the fraction 2^(-1/3); 19 is stored as 14.
constexpr int32_t kPow2Exponent[8] = {14, 13, 11, 10, 9, 7, 6, 5};

// Expects v to be zero or positive; only the left shift checks for overflow. For v = 3 and shift =
// -30 the limit is 2147483647 >> 30 = 1, so the result saturates. The cap of 63 keeps the right
// shift defined for very small gains.
int32_t shiftSaturating(int64_t v, int shift) {  // right by shift, or left (saturating) when negative
    if (shift >= 0) return static_cast<int32_t>(v >> std::min(shift, 63));
    if (shift <= -31) return v > 0 ? 2147483647 : 0;
    return v > (int64_t(2147483647) >> -shift) ? 2147483647 : static_cast<int32_t>(v << -shift);
}

// |x|^(4/3) x 2^((sf - 100)/4) in Q5 for one magnitude x, sf 0 or above.
int32_t dequantizeMagnitude(int x, int sf) {
    // The shift floors, so m is the whole power of two and i the remaining quarter steps, also
    // below 100. sf & 3 equals (sf - 100) & 3 because 100 is a multiple of 4: sf = 102 gives m =
    // 0, i = 2, and sf = 99 gives m = -1, i = 3.
    const int m = (sf - 100) >> 2;
    const int i = sf & 3;
    if (x == 0) return 0;
    if (x < 4) {
        // At 67 and below the right shift would be 32 or more, which clears any table value but is
        // undefined on a 32-bit integer.
        if (sf <= 67) return 0;
        if (sf < 192) return kTables.pow43_14[i][x] >> std::min(23 - m, 31);
        return shiftSaturating(kTables.pow43_14[i][x], 23 - std::min(m, 54));
    }
    // From Q25 to Q5 is a right shift of 20, less m. For x = 8, sf = 104: 16 x 2^25 >> 19 = 1024,
    // which is 32 in Q5.
    if (x < 16) return shiftSaturating(kTables.pow43_14[i][x], 20 - m);
    // Q30 times Q23, less 32 bits, is Q21, hence the 16. For x = 27, sf = 100: 81 x 2^21 >> 16 =
    // 2592, which is 81 in Q5.
    if (x < 64) return shiftSaturating((int64_t(kTables.pow14[i]) * kTables.pow43[x - 16]) >> 32, 16 - m);
    // Polynomial in the normalised mantissa (x in [0.5, 1) as Q31).
    int64_t mantissa = int64_t(x) << 17;
    // k counts the left shifts beyond 17, so x = mantissa x 2^(14 - k). For x = 1000 the first
    // test passes and k = 4, a mantissa of 1000 / 1024. x must stay below 16384 for the mantissa
    // to fit Q31; the smallest x here, 64, gives k = 7.
    int k = 0;
    if (mantissa < (int64_t(1) << 27)) {
        mantissa = int64_t(x) << 21;
        k = 4;
    }
    if (mantissa < (int64_t(1) << 29)) {
        mantissa <<= 2;
        k += 2;
    }
    if (mantissa < (int64_t(1) << 30)) {
        mantissa <<= 1;
        k += 1;
    }
    static constexpr int32_t kLower[5] = {698400169, -1339144152, 1498917403, 594299277, -11003815};
    static constexpr int32_t kUpper[5] = {277160291, -751569244, 1189691531, 667078384, -17467468};
    // The switch point is 2^31 / sqrt(2), so each polynomial covers half an octave.
    const int32_t* coef = mantissa < 1518500250 ? kLower : kUpper;
    int64_t y = coef[0];
    // Horner's scheme: a Q31 mantissa with a shift of 32 multiplies by half the mantissa at each
    // step, which the coefficients allow for. The shift by 3 afterwards brings the result to Q32.
    for (int n = 1; n < 5; ++n) y = ((y * mantissa) >> 32) + coef[n];
    y <<= 3;
    y = ((y * kPow2Fraction[k]) >> 32) & ~int64_t(7);
    y = (y * kTables.pow14[i]) >> 32;
    // y is in Q29 here. Going to Q5 takes 24 off, and the 5 already missing from the stored
    // exponent is given back, which leaves 19.
    return shiftSaturating(y, 19 - kPow2Exponent[k] - m);
}

// dequantizeMagnitude(x, sf) for x = 0 .. 15 (all 0 for a negative sf), with the per-band shifts
// worked out once.
void smallValues(int sf, int32_t* out) {
    out[0] = 0;
    if (sf < 0) {
        for (int x = 1; x < 16; ++x) out[x] = 0;
        return;
    }
    const int m = (sf - 100) >> 2;
    const int32_t* row = kTables.pow43_14[sf & 3];
    if (sf <= 67) {
        for (int x = 1; x < 4; ++x) out[x] = 0;
    } else if (sf < 192) {
        const int shift = std::min(23 - m, 31);
        for (int x = 1; x < 4; ++x) out[x] = row[x] >> shift;
    } else {
        for (int x = 1; x < 4; ++x) out[x] = shiftSaturating(row[x], 23 - std::min(m, 54));
    }
    if (20 - m >= 0) {  // the usual case: one right shift for all
        const int shift = std::min(20 - m, 31);  // row values are positive and below 2^31
        for (int x = 4; x < 16; ++x) out[x] = row[x] >> shift;
    } else {
        for (int x = 4; x < 16; ++x) out[x] = shiftSaturating(row[x], 20 - m);
    }
}

// Intensity factors, Q30: -2^(k/4) then +2^(k/4), k = 0 .. 3.
constexpr int32_t kIntensityFactors[8] = {-1073741824, -1276901417, -1518500250, -1805811301,
                                          1073741824,  1276901417,  1518500250,  1805811301};

// With a common window both channels use the first channel's window data, so c.icsInfo[1] is not
// read for channel 1.
const aacICSInfo& infoOf(const aacDecoderContext& c, int ch) { return c.icsInfo[c.commonWindow ? 0 : ch]; }

const uint16_t* bandTable(const aacDecoderContext& c, const aacICSInfo& info) {
    return info.windowSequence == 2 ? bandOffsetsShort[c.sampleRateIndex] : bandOffsetsLong[c.sampleRateIndex];
}

// band is the flat index group x maxSfb + band, as for the codebooks and scale factors. A mask
// value of 2 switches on every band without looking at msUsed.
bool msOn(const aacDecoderContext& c, int band) {
    return c.msMaskPresent == 2 || (c.msMaskPresent == 1 && c.msUsed[band]);
}

// DCT-IV of m = 1024 or 128 Q5 values into out, scaled by `scale`, through an m/2-point complex FFT.
void dct4(const int32_t* in, float* out, int m, float* work, float scale) {
    const float* cs = m == 1024 ? kTables.twiddleLong[0] : kTables.twiddleShort[0];
    const float* sn = m == 1024 ? kTables.twiddleLong[1] : kTables.twiddleShort[1];
    aacKernelTable.active().dct4(in, out, m, work, scale, cs, sn);
}

}  // namespace

int32_t dequantizeValue(int x, int sf) { return dequantizeMagnitude(x, sf); }

// Works in place: the channel's coefficients go in as quantised integers and come out in Q5, so it
// must run just once per frame. It also sets the noise and intensity flags that noiseSubstitution
// and stereoProcess test, and so has to precede them. A band table that does not rise returns
// false, with earlier bands already converted.
bool dequantize(aacDecoderContext& c, int ch) {
    const aacICSInfo& info = infoOf(c, ch);
    const uint16_t* swb = bandTable(c, info);
    c.pnsPresent[ch] = c.intensityPresent[ch] = 0;
    const aacKernels& set = aacKernelTable.active();
    int32_t table[16];  // the dequantised magnitudes below 16 for the scale factor tableSf
    // The table is filled for -1 at once, so a first band whose scale factor really is -1 finds
    // the zeros it needs.
    int tableSf = -1;
    smallValues(tableSf, table);
    int window = 0;
    for (int g = 0; g < info.numWindowGroups; ++g) {
        for (int b = 0; b < info.maxSfb; ++b) {
            if (swb[b + 1] <= swb[b]) return false;
            const int i = g * info.maxSfb + b;
            const int cb = c.bandCodebooks[ch][i];
            if (cb == 13) c.pnsPresent[ch] = 1;
            if (cb == 14 || cb == 15) c.intensityPresent[ch] = 1;
            // Empty, noise and intensity bands are left as they are; the last two are filled by
            // the later stages.
            if (cb == 0 || cb > 11) continue;
            const int sf = c.scaleFactorsOfBands[ch][i];
            if (sf != tableSf) {
                smallValues(sf, table);
                tableSf = sf;
            }
            for (int w = 0; w < info.groupLength[g]; ++w) {
                // window counts the windows of the groups already done. With group lengths 3 and
                // 5, the second window of the second group starts at (3 + 1) x 128 = 512.
                int32_t* v = c.coefficients[ch] + (info.windowSequence == 2 ? (window + w) * 128 : 0);
                // Groups of four small magnitudes by the table kernel; the group that stops it
                // (a magnitude of 16 or more, or the last values) one by one.
                for (int k = swb[b], end = swb[b + 1]; k < end;) {
                    k += set.dequantizeSmall(v + k, end - k, table);
                    // Handles at least one value whenever any remain, so the loop moves on even if
                    // the kernel converts none.
                    for (const int stop = std::min(k + 4, end); k < stop; ++k) {
                        const int x = v[k];
                        const int magnitude = x < 0 ? -x : x;
                        int32_t q;
                        // Larger magnitudes are capped at 8191, which keeps the mantissa shift in
                        // dequantizeMagnitude within its range.
                        if (magnitude < 16) q = table[magnitude];
                        // A negative scale factor is not a valid stream: the band is silent.
                        else q = sf < 0 ? 0 : dequantizeMagnitude(std::min(magnitude, 8191), sf);
                        v[k] = x < 0 ? -q : q;
                    }
                }
            }
        }
        window += info.groupLength[g];
    }
    return true;
}

// Fills each noise band with pseudo-random values and scales them, window by window, to the energy
// its scale factor asks for. Channel 0 must run before channel 1, because it leaves the shared
// noise of correlated bands in channel 1's spectrum. The generator state is common to both
// channels, so the order of calls also decides the values.
bool noiseSubstitution(aacDecoderContext& c, int ch) {
    if (!c.pnsPresent[ch]) return true;
    const aacICSInfo& info = infoOf(c, ch);
    const uint16_t* swb = bandTable(c, info);
    const bool pair = c.elementId == 1 && c.commonWindow;
    int window = 0;
    for (int g = 0; g < info.numWindowGroups; ++g) {
        for (int b = 0; b < info.maxSfb; ++b) {
            if (swb[b + 1] <= swb[b]) return false;
            const int i = g * info.maxSfb + b;
            if (c.bandCodebooks[ch][i] != 13) continue;
            // When both channels code the band as noise and its mid/side bit is on, the bit means
            // the same noise in both, not a matrix; stereoProcess skips such bands.
            const bool correlated = pair && c.bandCodebooks[0][i] == 13 && c.bandCodebooks[1][i] == 13 && msOn(c, i);
            // The target is the root of the band's summed squares in Q5, without the offset of 100
            // used for coded bands. A scale factor of 8 gives 4 x 32 = 128; raw values 300 and
            // -400 have root 500, so the factor is 0.256 and they become 76 and -102.
            const double target = std::exp2(c.scaleFactorsOfBands[ch][i] * 0.25) * 32.0;
            for (int w = 0; w < info.groupLength[g]; ++w) {
                const int offset = info.windowSequence == 2 ? (window + w) * 128 : 0;
                int32_t* v = c.coefficients[ch] + offset;
                if (!(ch == 1 && correlated)) {
                    for (int k = swb[b]; k < swb[b + 1]; ++k) {
                        // Unsigned arithmetic lets the product wrap without signed overflow. The
                        // upper 16 bits are used, giving values from -32768 to 32767.
                        c.noiseState = static_cast<int32_t>(static_cast<uint32_t>(c.noiseState) * 1664525u + 1013904223u);
                        v[k] = c.noiseState >> 16;
                    }
                    if (ch == 0 && correlated) {
                        // The copy is taken before scaling, so channel 1 can later scale the same
                        // raw noise with its own scale factor.
                        std::memcpy(c.coefficients[1] + offset + swb[b], v + swb[b], (swb[b + 1] - swb[b]) * 4);
                    }
                }
                double energy = 0;
                for (int k = swb[b]; k < swb[b + 1]; ++k) energy += static_cast<double>(v[k]) * v[k];
                // An all-zero band is left alone, which avoids dividing by zero.
                if (energy <= 0) continue;
                const double factor = target / std::sqrt(energy);
                for (int k = swb[b]; k < swb[b + 1]; ++k) v[k] = saturate(v[k] * factor);
            }
        }
        window += info.groupLength[g];
    }
    return true;
}

// Turns the pair into left and right in place. Intensity bands read the left spectrum, so the left
// channel must be dequantised and its noise filled in first. Without a common window nothing is
// done, intensity bands included.
bool stereoProcess(aacDecoderContext& c) {
    if (!c.commonWindow || (!c.msMaskPresent && !c.intensityPresent[1])) return true;
    const aacICSInfo& info = c.icsInfo[0];
    const uint16_t* swb = bandTable(c, info);
    int window = 0;
    for (int g = 0; g < info.numWindowGroups; ++g) {
        for (int b = 0; b < info.maxSfb; ++b) {
            if (swb[b + 1] <= swb[b]) return false;
            const int i = g * info.maxSfb + b;
            const int cb0 = c.bandCodebooks[0][i], cb1 = c.bandCodebooks[1][i];
            for (int w = 0; w < info.groupLength[g]; ++w) {
                const int offset = info.windowSequence == 2 ? (window + w) * 128 : 0;
                int32_t* l = c.coefficients[0] + offset;
                int32_t* r = c.coefficients[1] + offset;
                if (cb1 == 14 || cb1 == 15) {
                    // right = left x sign x 2^(-p/4): the Q30 fraction 2^(((-p) & 3)/4), then a shift.
                    const int p = c.scaleFactorsOfBands[1][i];
                    bool negative = cb1 == 14;
                    // Only a per-band mask can flip the sign; a mask value of 2 does not.
                    if (c.msMaskPresent == 1 && c.msUsed[i]) negative = !negative;
                    const int64_t factor = kIntensityFactors[(negative ? 0 : 4) + ((-p) & 3)];
                    // For p = 5 the fraction is 2^(3/4) and shift is 0: 32 bits off a Q30 product
                    // is a further 2^-2, together 2^(-5/4). For p = 0 shift is -2, so exactly the
                    // 30 fraction bits go. The caps keep the total shift between 2 and 63.
                    const int shift = p > 4 ? std::min(((p - 1) >> 2) - 1, 31) : -std::min(2 + (-p >> 2), 30);
                    // One shift of the 62-bit product: exact for position 0 (a copy).
                    for (int k = swb[b]; k < swb[b + 1]; ++k) r[k] = saturate((int64_t(l[k]) * factor) >> (32 + shift));
                } else if (cb0 != 13 && cb1 != 13 && msOn(c, i)) {
                    for (int k = swb[b]; k < swb[b + 1]; ++k) {
                        const int32_t m = l[k], s = r[k];
                        // When both values are within 2^30 - 1, sum and difference fit 32 bits and
                        // need no clamping. For m = 1600000000 and s = 1000000000 the halves add
                        // up to 1300000000, so left saturates at 2147483646, while right is
                        // 600000000.
                        if (m > 1073741823 || m < -1073741823 || s > 1073741823 || s < -1073741823) {
                            // Halves, saturated to [-2^30, 2^30 - 1], then doubled.
                            const int64_t hm = m >> 1, hs = s >> 1;
                            l[k] = static_cast<int32_t>(std::clamp<int64_t>(hm + hs, -1073741824, 1073741823) * 2);
                            r[k] = static_cast<int32_t>(std::clamp<int64_t>(hm - hs, -1073741824, 1073741823) * 2);
                        } else {
                            l[k] = m + s;
                            r[k] = m - s;
                        }
                    }
                }
            }
        }
        window += info.groupLength[g];
    }
    return true;
}

// Runs each coded filter as an all-pole recursion over its range of the spectrum, in place.
// Filters are laid out from the top band downwards, each starting where the one before it ended.
void tnsFilter(aacDecoderContext& c, int ch) {
    const aacChannelSide& s = c.side[ch];
    if (!s.tnsPresent) return;
    const aacICSInfo& info = infoOf(c, ch);
    const bool shortWindows = info.windowSequence == 2;
    const uint16_t* swb = bandTable(c, info);
    const int total = shortWindows ? bandTotalShort[c.sampleRateIndex] : bandTotalLong[c.sampleRateIndex];
    const int maxBands =
        std::min<int>(shortWindows ? tnsMaxBandsShort[c.sampleRateIndex] : tnsMaxBandsLong[c.sampleRateIndex], info.maxSfb);
    const int maxOrder = shortWindows ? 7 : 12;
    int stored = 0;
    for (int w = 0; w < (shortWindows ? 8 : 1); ++w) {
        int32_t* v = c.coefficients[ch] + w * 128;
        int top = total;
        for (int f = 0; f < s.tnsFilters[w]; ++f) {
            const int bottom = std::max(top - s.tnsLength[w][f], 0);
            const int codedOrder = s.tnsOrder[w][f];
            const int order = std::min(codedOrder, maxOrder);
            // Lengths count from the full band total, but only bands below maxBands are filtered.
            // With a total of 49, a limit of 40 and a length of 20, the filter covers bands 29 to
            // 39.
            const int start = swb[std::min(bottom, maxBands)], end = swb[std::min(top, maxBands)];
            const int8_t* coef = s.tnsCoef + stored;
            // Coefficients of all windows lie end to end, so the position advances by the coded
            // order even when fewer are used or the filter is skipped; otherwise later filters
            // would read the wrong ones.
            stored += codedOrder;
            top = bottom;
            if (!order || end <= start) continue;
            // Reflection coefficients to the direct form, with negated coefficients so
            // that the filter adds: y[n] = x[n] + sum lpc[k] y[n-1-k], lpc in Q20.
            const int32_t* table = kTables.invQuant[s.tnsCoefRes[w] - 3];
            int32_t lpc[12];
            int32_t previous[12];
            for (int m = 0; m < order; ++m) {
                const int64_t k = table[coef[m] & 15];
                // The update reads the old coefficients in mirrored order, so they are copied
                // before any is overwritten. With k = 0.5 and then -0.25, the direct form is 0.5 +
                // 0.125 = 0.625 and -0.25.
                for (int j = 0; j < m; ++j) previous[j] = lpc[j];
                for (int j = 0; j < m; ++j) lpc[j] = previous[j] - static_cast<int32_t>(((k * previous[m - 1 - j]) >> 31) & ~int64_t(1));
                lpc[m] = static_cast<int32_t>(k >> 11);
            }
            int32_t state[12] = {};
            const int count = end - start;
            // A set direction flag filters from the highest line down; the state then holds the
            // outputs just above the current line.
            const int step = s.tnsDirection[w][f] ? -1 : 1;
            int n = s.tnsDirection[w][f] ? end - 1 : start;
            for (int i = 0; i < count; ++i, n += step) {
                int64_t sum = int64_t(v[n]) * (1 << 20);
                for (int j = 0; j < order; ++j) sum += int64_t(lpc[j]) * state[j];
                // The saturated output is also what is fed back, so the state matches the spectrum
                // that was written.
                const int32_t y = saturate(sum >> 20);
                for (int j = order - 1; j > 0; --j) state[j] = state[j - 1];
                state[0] = y;
                v[n] = y;
            }
        }
    }
}

// Produces 1024 PCM samples from ch's spectrum and the saved overlap, then stores the new second
// half for the next frame. row selects the history (overlap and previous window shape) and pcmRow
// the output, so a channel must keep the same row from frame to frame. Sequences are 0 long, 1
// start, 2 eight short and 3 stop.
void inverseTransform(aacDecoderContext& c, int ch, int row, int pcmRow) {
    const aacICSInfo& info = infoOf(c, ch);
    float* overlap = c.overlapRows[row];
    int16_t* pcm = c.pcmRows[pcmRow];
    float* x = c.transformOut;
    const int shape = info.windowShape, prevShape = c.prevWindowShape[row];
    // The rising half takes the previous frame's shape, because it has to match the falling half
    // already applied to the saved overlap.
    const float* longRise = kTables.longWindow[prevShape];
    const float* longFall = kTables.longWindow[shape];
    const float* shortRise = kTables.shortWindow[prevShape];
    const float* shortFall = kTables.shortWindow[shape];
    const int32_t* coef = c.coefficients[ch];
    // The start of fftWork is scratch for the transform, so the output begins 2048 floats in.
    float* y = c.fftWork + 2048;  // the DCT-IV output, then (short blocks) one window's unfolding

    if (info.windowSequence == 2) {
        float* buffer = x;
        std::memset(buffer, 0, 2048 * sizeof(float));
        for (int w = 0; w < 8; ++w) {
            dct4(coef + w * 128, y, 128, c.fftWork, 1.0f / 274877906944.0f);  // 2^-38
            float* xs = y + 128;
            unfold(y, xs, 128);
            // Only the first short window meets the previous frame; the other seven overlap
            // windows of this frame and use its own shape.
            const float* rise = w == 0 ? shortRise : shortFall;
            // Window w covers 448 + 128w to 703 + 128w, and neighbours add up in their shared 128
            // samples. The last one ends at 1599, so the cleared rest of the buffer becomes the
            // zero tail of the overlap.
            float* out = buffer + 448 + w * 128;
            for (int n = 0; n < 128; ++n) {
                out[n] += xs[n] * rise[n];
                out[128 + n] += xs[128 + n] * shortFall[127 - n];
            }
        }
        for (int n = 0; n < 1024; ++n) pcm[n] = toPcm(overlap[n] + buffer[n]);
        std::memcpy(overlap, buffer + 1024, 1024 * sizeof(float));
    } else if (info.windowSequence == 0) {
        dct4(coef, y, 1024, c.fftWork, 1.0f / 2199023255552.0f);  // 2^-41
        aacKernelTable.active().windowLong(y, longRise, longFall, overlap, pcm, x);
    } else {
        dct4(coef, y, 1024, c.fftWork, 1.0f / 2199023255552.0f);
        unfold(y, x, 1024);
        if (info.windowSequence == 3) {
            // A stop window is zero for its first 448 samples, so the saved overlap goes out
            // alone; a short slope follows, and from 576 the window is 1.
            for (int n = 0; n < 448; ++n) pcm[n] = toPcm(overlap[n]);
            for (int n = 0; n < 128; ++n) pcm[448 + n] = toPcm(overlap[448 + n] + x[448 + n] * shortRise[n]);
            for (int n = 576; n < 1024; ++n) pcm[n] = toPcm(overlap[n] + x[n]);
        } else {
            for (int n = 0; n < 1024; ++n) pcm[n] = toPcm(overlap[n] + x[n] * longRise[n]);
        }
        if (info.windowSequence == 1) {
            // A start window stays at 1 for 448 samples, falls over 128 and is zero after that,
            // leaving the slope where the first short window of the next frame rises.
            for (int n = 0; n < 448; ++n) overlap[n] = x[1024 + n];
            for (int n = 0; n < 128; ++n) overlap[448 + n] = x[1472 + n] * shortFall[127 - n];
            for (int n = 576; n < 1024; ++n) overlap[n] = 0.0f;
        } else {
            for (int n = 0; n < 1024; ++n) overlap[n] = x[1024 + n] * longFall[1023 - n];
        }
    }
    // Stored last, since the rising slopes above still needed the old value.
    c.prevWindowShape[row] = shape;
}

// Clears what one frame hands to the next: overlap, window shapes, stereo and noise flags and SBR
// state. The sample rate index is kept. Overlap rows that are null are skipped.
void resetContext(aacDecoderContext& c) {
    for (float* row : c.overlapRows)
        if (row) std::memset(row, 0, 1024 * sizeof(float));
    std::memset(c.scaleFactorsOfBands, 0, sizeof(c.scaleFactorsOfBands));
    std::memset(c.bandCodebooks, 0, sizeof(c.bandCodebooks));
    const int rate = c.sampleRateIndex;
    c.fillBytes = c.fillType = 0;
    std::memset(c.prevWindowShape, 0, sizeof(c.prevWindowShape));
    c.pnsPresent[0] = c.pnsPresent[1] = c.intensityPresent[0] = c.intensityPresent[1] = 0;
    // A zero noise state makes the noise repeatable after a reset: the first value drawn is
    // 1013904223 >> 16 = 15470.
    c.commonWindow = c.msMaskPresent = c.noiseState = 0;
    // AAC element ids are three bits wide, 0 to 7, so 8 matches no parsed element.
    c.elementId = c.previousElementId = 8;
    c.profile = 1;
    c.sbrInFrame = false;
    c.sampleRateIndex = rate;
    for (int i = 0; i < 48; ++i) {
        sbr::resetSBRDecoder(c.sbrPair[i]);
        sbr::resetSBRDecoder(c.sbrSingle[i]);
    }
}

}  // namespace Orvane::aac
