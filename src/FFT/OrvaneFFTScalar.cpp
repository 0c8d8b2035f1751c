// Scalar reference kernels. Each operation here is mirrored, element by element and in the same
// order, by the vector kernels, which is what makes their results identical.
#include <cmath>

#include "FFT/OrvaneFFTKernels.h"
#include "FFT/OrvaneFFTTables.h"

namespace Orvane::fftdetail {
namespace {

// √½ as a float, the only irrational factor in the radix-8 pass.
constexpr float kSqrtHalf = 0.70710677f;

struct Cx {
    float r, i;
};

inline Cx add(Cx a, Cx b) { return {a.r + b.r, a.i + b.i}; }
inline Cx sub(Cx a, Cx b) { return {a.r - b.r, a.i - b.i}; }
inline Cx addI(Cx a, Cx b) { return {a.r - b.i, a.i + b.r}; }  // a + i·b
inline Cx subI(Cx a, Cx b) { return {a.r + b.i, a.i - b.r}; }  // a − i·b
// Multiplies x by c + i·s. With s = +sin this turns by a positive angle, matching the core's
// exponent sign.
inline Cx twiddle(Cx x, float c, float s) { return {x.r * c - x.i * s, x.r * s + x.i * c}; }

inline Cx ld(const float* re, const float* im, int n) { return {re[n], im[n]}; }
inline void st(float* re, float* im, int n, Cx v) {
    re[n] = v.r;
    im[n] = v.i;
}

// Radix-4 butterfly on already twiddled inputs; outputs in the order of the inputs' positions.
inline void butterfly4(Cx a, Cx b1, Cx c1, Cx d1, Cx out[4]) {
    // The results leave in the frequency order 0, 2, 1, 3, not 0, 1, 2, 3. An input that is 1 only
    // in b1 gives 1, −1, i, −i. The bit-reversed block weights of the later passes and
    // kQuarterOffsets both depend on this order.
    const Cx t0 = add(a, c1), t1 = sub(a, c1), t2 = add(b1, d1), t3 = sub(b1, d1);
    out[0] = add(t0, t2);
    out[1] = sub(t0, t2);
    out[2] = addI(t1, t3);
    out[3] = subI(t1, t3);
}

// First pass for odd logSize: three radix-2 stages at once, factors ±1, ±i, (±1 ± i)·√½.
void radix8Pass(float* re, float* im, int n) {
    const int span = n / 8;
    for (int j = 0; j < span; ++j) {
        Cx x[8];
        // All eight inputs are copied out before any store, because the outputs go back to the
        // same eight positions.
        for (int m = 0; m < 8; ++m) x[m] = ld(re, im, j + m * span);
        Cx y[8];
        for (int m = 0; m < 4; ++m) {
            y[m] = add(x[m], x[m + 4]);
            y[m + 4] = sub(x[m], x[m + 4]);
        }
        const Cx z0 = add(y[0], y[2]), z2 = sub(y[0], y[2]), z1 = add(y[1], y[3]), z3 = sub(y[1], y[3]);
        const Cx z4 = addI(y[4], y[6]), z6 = subI(y[4], y[6]), z5 = addI(y[5], y[7]), z7 = subI(y[5], y[7]);
        // e^(iπ/4)·z5 = √½·(x − y, x + y); e^(i3π/4)·z7 = (−√½·(x + y), √½·(x − y)).
        const float u5 = z5.r - z5.i, w5 = z5.r + z5.i, u7 = z7.r - z7.i, w7 = z7.r + z7.i;
        const Cx h5 = {kSqrtHalf * u5, kSqrtHalf * w5};
        const float h7r = kSqrtHalf * w7, h7i = kSqrtHalf * u7;  // h7 = (−h7r, h7i)
        // The outputs are stored in the frequency order 0, 4, 2, 6, 1, 5, 3, 7, which is three-bit
        // reversal. That is the order three separate radix-2 stages would leave, so the following
        // passes need not know which first pass ran.
        st(re, im, j, add(z0, z1));
        st(re, im, j + span, sub(z0, z1));
        st(re, im, j + 2 * span, addI(z2, z3));
        st(re, im, j + 3 * span, subI(z2, z3));
        st(re, im, j + 4 * span, add(z4, h5));
        st(re, im, j + 5 * span, sub(z4, h5));
        st(re, im, j + 6 * span, Cx{z6.r - h7r, z6.i + h7i});
        st(re, im, j + 7 * span, Cx{z6.r + h7r, z6.i - h7i});
    }
}

// Untwiddled radix-4 butterflies over one block of 4·span elements.
void OrvaneFFT_NoWeights4(float* re, float* im, int span) {
    for (int j = 0; j < span; ++j) {
        Cx out[4];
        butterfly4(ld(re, im, j), ld(re, im, j + span), ld(re, im, j + 2 * span), ld(re, im, j + 3 * span), out);
        for (int m = 0; m < 4; ++m) st(re, im, j + m * span, out[m]);
    }
}

void weightedPass(float* re, float* im, int n, int span) {
    // Block 0 has the angle 0, so all its weights are 1 and it skips the multiplications. The loop
    // below therefore starts at block 1.
    OrvaneFFT_NoWeights4(re, im, span);
    const int blocks = n / (4 * span);
    for (int b = 1; b < blocks; ++b) {
        // The weights depend on the block number alone, not on n or span, so one table serves
        // every size and pass. Each block has six floats: cosine and sine of θ, 2θ and 3θ. Block 1
        // has θ = π/4, block 2 π/8 and block 3 3π/8.
        const float* w = commonWeightsInt.data() + 6 * b;
        float* r = re + 4 * span * b;
        float* i = im + 4 * span * b;
        for (int j = 0; j < span; ++j) {
            Cx out[4];
            butterfly4(ld(r, i, j), twiddle(ld(r, i, j + span), w[0], w[1]),
                       twiddle(ld(r, i, j + 2 * span), w[2], w[3]),
                       twiddle(ld(r, i, j + 3 * span), w[4], w[5]), out);
            for (int m = 0; m < 4; ++m) st(r, i, j + m * span, out[m]);
        }
    }
}

// Last radix-4 pass: group g computes outputs k = 4g+t (t = 0..3) and their copies N/4, N/2,
// 3N/4 further on, from the four blocks at 4·reverse(g) + {0, N/2, N/4, 3N/4}.
constexpr int kQuarterOffsets[4] = {0, 2, 1, 3};  // in units of N/4

void lastPass(float* re, float* im, int logSize) {
    // q is both the distance between the four input blocks of a group and the distance between the
    // four copies of its outputs.
    const int n = 1 << logSize, q = n / 4;
    const float* w = finalIntTable(logSize);
    auto group = [&](unsigned g, const Cx in[16]) {
        for (int t = 0; t < 4; ++t) {
            const Cx* blk = in + 4 * t;
            Cx out[4];
            // Element m of each block is the butterfly's input m, and t picks the block. The 24
            // weights of a group are laid out as four cosines then four sines for each of the
            // three twiddled inputs, hence the steps of 4 and 8.
            butterfly4(blk[0], twiddle(blk[1], w[t], w[4 + t]), twiddle(blk[2], w[8 + t], w[12 + t]),
                       twiddle(blk[3], w[16 + t], w[20 + t]), out);
            for (int m = 0; m < 4; ++m) st(re, im, 4 * int(g) + t + kQuarterOffsets[m] * q, out[m]);
        }
        // The table is read strictly in sequence, so groups must be processed in exactly the order
        // in which makeFinal emitted them: g first, then its partner r.
        w += 24;
    };
    auto gather = [&](unsigned from, Cx in[16]) {
        for (int t = 0; t < 4; ++t)
            for (int m = 0; m < 4; ++m) in[4 * t + m] = ld(re, im, 4 * int(from) + kQuarterOffsets[t] * q + m);
    };
    forEachLastPassPair(logSize, [&](unsigned g, unsigned r) {
        Cx inG[16], inR[16];
        // Group g takes its inputs from the places where group r writes its outputs, and the other
        // way round, so both sets are gathered before either is stored. With 64 points, groups 1
        // and 2 exchange places, while 0 and 3 are their own partners and run once.
        gather(r, inG);
        if (r != g) gather(g, inR);
        group(g, inG);
        if (r != g) group(r, inR);
    });
}

void complexCore(float* re, float* im, int logSize) {
    const int n = 1 << logSize;
    int span;
    // Radix-4 passes use up two bits each, so an odd logSize spends three bits in the first pass
    // to leave an even number.
    if (logSize & 1) {
        radix8Pass(re, im, n);
        span = n / 32;
    } else {
        OrvaneFFT_NoWeights4(re, im, n / 4);
        span = n / 16;
    }
    // For 4096 points the spans are 1024 in the first pass, then 256, 64, 16 and 4 here. For 16
    // and 32 points span is already 1 and the loop does not run. The span-1 step belongs to
    // lastPass, which also restores natural order.
    for (; span >= 4; span /= 4) weightedPass(re, im, n, span);
    lastPass(re, im, logSize);
}

void realForwardSplit(float* re, float* im, int logSize) {
    const int half = 1 << (logSize - 1), quarter = half / 2;
    const float* cs = realToComplexesTable(logSize);
    for (int k = 1; k <= quarter; ++k) {
        const float c = cs[k - 1], s = cs[quarter + k - 1];
        // Bins k and half − k are computed from each other, so all four values are read first. sum
        // and diff carry the even samples' part, t1 and t2 the odd samples' part turned by −2πk/N;
        // the mirrored bin is the conjugate of their difference. At k = quarter both bins are the
        // same element, and the two writes agree because the table's cosine there is exactly 0.
        const float ar = re[k], ai = im[k], br = re[half - k], bi = im[half - k];
        const float sum = ar + br, diff = ai - bi;
        const float t1 = c * (bi + ai) + s * (br - ar);
        const float t2 = c * (br - ar) - s * (bi + ai);
        re[k] = sum + t1;
        im[k] = diff + t2;
        re[half - k] = sum - t1;
        im[half - k] = t2 - diff;
    }
}

void realInverseSplit(float* re, float* im, int logSize) {
    const int half = 1 << (logSize - 1), quarter = half / 2;
    const float* cs = realToComplexesTable(logSize);
    for (int k = 1; k <= quarter; ++k) {
        const float c = cs[k - 1], s = cs[quarter + k - 1];
        const float ar = re[k], ai = im[k], br = re[half - k], bi = im[half - k];
        const float sum = ar + br, diff = ai - bi;
        // Compared with the forward split, the difference of the real parts changes sign and t1 is
        // subtracted at k and added at half − k. This turns the odd part by +2πk/N. Nothing is
        // halved, which adds to the overall gain of 2N.
        const float t1 = c * (bi + ai) + s * (ar - br);
        const float t2 = c * (ar - br) - s * (bi + ai);
        re[half - k] = t1 + sum;
        im[half - k] = t2 - diff;
        re[k] = sum - t1;
        im[k] = diff + t2;
    }
}

// Fast arctangent of (y, x) on the bins' own float values.
inline float fastAtan2(float y, float x, const PolarConstants& pc) {
    // The tiny offset keeps the divisions below from being 0/0. A bin with x = y = 0 gets r = −1
    // and so a phase of a quarter turn, with magnitude 0.
    const float v = std::fabs(y) + 1e-10f;
    float r, base;
    if (x < 0.0f) {
        r = (x + v) / (v - x);
        base = pc.base2;
    } else {  // also NaN
        r = (x - v) / (x + v);
        base = pc.base1;
    }
    // r lies in −1 .. 1. In radians, x = 1, y = 0 gives r = 1 and an angle near 0; x = −1, y = 0
    // gives r = −1 and an angle near π. The sign of y is applied last, so a zero y on the negative
    // axis yields +π.
    float angle = (-0.9817f * r + 0.1963f * (r * r * r)) * pc.scale + base;
    if (y < 0.0f) angle = -angle;
    return angle;
}

inline void storePolar(float* mag, float* ph, int k, float x, float y, const PolarConstants& pc) {
    mag[k] = std::sqrt(x * x + y * y);
    ph[k] = fastAtan2(y, x, pc);
}

void polarForwardSplit(float* re, float* im, int logSize, const PolarConstants& pc) {
    const int half = 1 << (logSize - 1), quarter = half / 2;
    const float* cs = realToComplexesTable(logSize);
    for (int k = 1; k <= quarter; ++k) {
        const float c = cs[k - 1], s = cs[quarter + k - 1];
        const float ar = re[k], ai = im[k], br = re[half - k], bi = im[half - k];
        const float sum = ar + br, diff = ai - bi;
        const float t1 = c * (bi + ai) + s * (br - ar);
        const float t2 = c * (br - ar) - s * (bi + ai);
        // Same arithmetic as realForwardSplit, but each bin goes straight to polar form. The first
        // call overwrites element k, which is harmless as the inputs are already in locals.
        storePolar(re, im, k, sum + t1, diff + t2, pc);
        storePolar(re, im, half - k, sum - t1, t2 - diff, pc);
    }
}

// Fast sine of π·g: m = g − (nearest even integer), s = m − m·|m|, sine = s·(3.1 + 3.6·|s|).
inline float fastSinHalfTurns(float g) {
    // 1.5·2^24: floats there are 2 apart, so the rounded sum is g rounded to an even integer.
    // IEEE evaluation (no fast-math) keeps the two roundings.
    constexpr float kRounder = 25165824.0f;
    // The rounding trick holds while |g| stays below 2^23. It leaves m in −1 .. 1: g = 1.25 rounds
    // to 2, so m = −0.75, s = −0.1875 and the result is about −0.708, against a true sine of
    // −0.707.
    const float m = g - ((g + kRounder) - kRounder);
    const float s = m - m * std::fabs(m);
    return s * (3.1f + 3.6f * std::fabs(s));
}

inline Cx polarToRect(float mag, float phase, float e) {
    const float g = phase * e;
    // The cosine is the sine a quarter turn later, which is 0.5 in half-turns.
    const float sine = fastSinHalfTurns(g), cosine = fastSinHalfTurns(g + 0.5f);
    return {mag * cosine, mag * sine};
}

void polarInverseSplit(float* mag, float* ph, int logSize, float e) {
    const int half = 1 << (logSize - 1), quarter = half / 2;
    const float* cs = realToComplexesTable(logSize);
    for (int k = 1; k <= quarter; ++k) {
        const float c = cs[k - 1], s = cs[quarter + k - 1];
        // Both bins are converted before anything is stored, since the rectangular results replace
        // the magnitudes and phases in place. The rest matches realInverseSplit.
        const Cx a = polarToRect(mag[k], ph[k], e), b = polarToRect(mag[half - k], ph[half - k], e);
        const float sum = a.r + b.r, diff = a.i - b.i;
        const float t1 = c * (b.i + a.i) + s * (a.r - b.r);
        const float t2 = c * (a.r - b.r) - s * (b.i + a.i);
        mag[half - k] = t1 + sum;
        ph[half - k] = t2 - diff;
        mag[k] = sum - t1;
        ph[k] = diff + t2;
    }
}

}  // namespace

// The initialisers are matched by position. The two real splits share one signature, so exchanging
// them would still compile.
const Kernels kScalarKernels = {"scalar", complexCore, realForwardSplit, realInverseSplit,
                                polarForwardSplit, polarInverseSplit};

}  // namespace Orvane::fftdetail
