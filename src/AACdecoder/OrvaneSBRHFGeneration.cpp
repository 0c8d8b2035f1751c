// SBR high-frequency generation: chirp factors and the patched, inverse-filtered copy of the low
// band (ISO/IEC 14496-3 4.6.18.6.2).
#include <algorithm>
#include <cmath>
#include <cstring>

#include "OrvaneSBRInternal.h"

namespace Orvane {
namespace sbr {

void chirpFactors(const sbrFrequencyTables& t, sbrChannelData& c) {
    for (int i = 0; i < t.nQ; ++i) {
        const int mode = c.invfMode[i], prev = c.prevInvfMode[i];
        float newBw;
        switch (mode) {
        case 3: newBw = 0.98f; break;
        case 2: newBw = 0.9f; break;
        case 1: newBw = prev == 0 ? 0.6f : 0.75f; break;
        default: newBw = prev == 1 ? 0.6f : 0.0f; break;
        }
        const float oldBw = c.bwArray[i];
        float bw = newBw < oldBw ? 0.75f * newBw + 0.25f * oldBw : 0.90625f * newBw + 0.09375f * oldBw;
        if (bw < 0.015625f) bw = 0.0f;
        if (bw >= 0.99609375f) bw = 0.99609375f;
        c.bwArray[i] = bw;
        c.prevInvfMode[i] = static_cast<uint8_t>(mode);
    }
    for (int i = t.nQ; i < 8; ++i) {
        c.bwArray[i] = 0.0f;
        c.prevInvfMode[i] = 0;
    }
}

namespace {

struct complexf {
    float re, im;
};

complexf mul(complexf a, complexf b) { return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re}; }
complexf conj(complexf a) { return {a.re, -a.im}; }

// The covariances phi[i][k] = sum over n = 0 .. 37 of X(n + 2 - i) conj X(n + 2 - k) of four
// adjacent source bands j0 .. j0 + 3 (lanes), for (i, k) = (0, 1), (0, 2), (1, 1), (1, 2), (2, 2):
// float products summed in double, in the order of n.
struct covariances {
    double re[5][4], im[5][4];
};

// X(a) conj X(b) of four lanes, as the float products the sums take.
struct products4 {
    float re[4], im[4];
};
inline products4 crossProducts(const sbrQmfSlots& x, int a, int b, int j0) {
    products4 p;
    for (int l = 0; l < 4; ++l) {
        const float ar = x.re[a][j0 + l], ai = x.im[a][j0 + l], br = x.re[b][j0 + l], bi = x.im[b][j0 + l];
        p.re[l] = ar * br + ai * bi;
        p.im[l] = ai * br - ar * bi;
    }
    return p;
}

// Each sum runs over n = 0 .. 37 in order. phi[1][1] and phi[2][2] are sums of the same powers
// |X(m)|^2 (m = 1 .. 38 and 0 .. 37), phi[0][1] and phi[1][2] of the same lag-one products, so
// each product is formed once and added to both.
void covariance4(const sbrQmfSlots& x, int j0, covariances& c) {
    double r01[4] = {}, i01[4] = {}, r12[4] = {}, i12[4] = {}, r02[4] = {}, i02[4] = {}, r11[4] = {}, r22[4] = {};
    products4 lag1 = crossProducts(x, 1, 0, j0);  // X(n + 1) conj X(n), n = 0
    for (int n = 0; n < 38; ++n) {
        const products4 next = crossProducts(x, n + 2, n + 1, j0);
        for (int l = 0; l < 4; ++l) {
            r12[l] += lag1.re[l];
            i12[l] += lag1.im[l];
            r01[l] += next.re[l];
            i01[l] += next.im[l];
        }
        lag1 = next;
    }
    for (int n = 0; n < 38; ++n) {
        const products4 lag2 = crossProducts(x, n + 2, n, j0);
        for (int l = 0; l < 4; ++l) {
            r02[l] += lag2.re[l];
            i02[l] += lag2.im[l];
        }
    }
    float power[39][4];
    for (int m = 0; m < 39; ++m)
        for (int l = 0; l < 4; ++l) {
            const float ar = x.re[m][j0 + l], ai = x.im[m][j0 + l];
            power[m][l] = ar * ar + ai * ai;
        }
    for (int n = 0; n < 38; ++n)
        for (int l = 0; l < 4; ++l) {
            r11[l] += power[n + 1][l];
            r22[l] += power[n][l];
        }
    for (int l = 0; l < 4; ++l) {
        c.re[0][l] = r01[l], c.im[0][l] = i01[l];
        c.re[1][l] = r02[l], c.im[1][l] = i02[l];
        c.re[2][l] = r11[l], c.im[2][l] = 0.0;
        c.re[3][l] = r12[l], c.im[3][l] = i12[l];
        c.re[4][l] = r22[l], c.im[4][l] = 0.0;
    }
}

// Prediction coefficients of one source band from its covariances (lane l of c).
void predictionCoefficients(const covariances& c, int l, complexf& alpha0, complexf& alpha1) {
    const complexf p01{float(c.re[0][l]), float(c.im[0][l])}, p02{float(c.re[1][l]), float(c.im[1][l])};
    const complexf p12{float(c.re[3][l]), float(c.im[3][l])};
    const float p11 = float(c.re[2][l]), p22 = float(c.re[4][l]);
    alpha0 = alpha1 = {0.0f, 0.0f};
    const float d = p22 * p11 - (p12.re * p12.re + p12.im * p12.im) / (1.0f + 1e-6f);
    if (d == 0.0f || p11 == 0.0f) return;
    const complexf a = mul(p01, p12);
    alpha1 = {(a.re - p02.re * p11) / d, (a.im - p02.im * p11) / d};
    const complexf b = mul(alpha1, conj(p12));
    alpha0 = {-(p01.re + b.re) / p11, -(p01.im + b.im) / p11};
    const float m0 = alpha0.re * alpha0.re + alpha0.im * alpha0.im;
    const float m1 = alpha1.re * alpha1.re + alpha1.im * alpha1.im;
    if (!(m0 < 16.0f) || !(m1 < 16.0f)) alpha0 = alpha1 = {0.0f, 0.0f};  // also infinite or NaN
}

// One slot of n generated bands y from their sources x0 (same slot), x1 and x2 (the two before):
// y = x0 + a0 x1 + a1 x2.
void filterSlot(int n, const float* __restrict a0r, const float* __restrict a0i, const float* __restrict a1r,
                const float* __restrict a1i, const float* __restrict x0r, const float* __restrict x0i,
                const float* __restrict x1r, const float* __restrict x1i, const float* __restrict x2r,
                const float* __restrict x2i, float* __restrict yr, float* __restrict yi) {
    for (int o = 0; o < n; ++o) {
        const float f1r = a0r[o] * x1r[o] - a0i[o] * x1i[o], f1i = a0r[o] * x1i[o] + a0i[o] * x1r[o];
        const float f2r = a1r[o] * x2r[o] - a1i[o] * x2i[o], f2i = a1r[o] * x2i[o] + a1i[o] * x2r[o];
        yr[o] = x0r[o] + f1r + f2r;
        yi[o] = x0i[o] + f1i + f2i;
    }
}

}  // namespace

void generateHighBand(const sbrFrequencyTables& t, const sbrChannelData& c, sbrQmfSlots& x) {
    const int first = c.tE[0] + 2, last = c.tE[c.numEnvelopes] + 1;
    if (t.numPatches < 1 || last < first) return;
    // The source bands (all below k0, so below every generated band) and their predictors,
    // computed once per band however many patches copy it.
    int lowest = 64, highest = -1;
    for (int p = 0; p < t.numPatches; ++p)
        if (t.patchNumSubbands[p] > 0) {
            lowest = std::min(lowest, int(t.patchStartSubband[p]));
            highest = std::max(highest, t.patchStartSubband[p] + t.patchNumSubbands[p] - 1);
        }
    complexf alpha0[64], alpha1[64];
    for (int j0 = lowest; j0 <= highest; j0 += 4) {
        const int base = std::min(j0, 60);
        covariances cov;
        covariance4(x, base, cov);
        for (int j = j0; j < std::min(j0 + 4, highest + 1); ++j) predictionCoefficients(cov, j - base, alpha0[j], alpha1[j]);
    }
    int g = t.kx;
    for (int p = 0; p < t.numPatches; ++p) {
        const int n = t.patchNumSubbands[p], start = t.patchStartSubband[p];
        float a0r[64], a0i[64], a1r[64], a1i[64];
        bool copy = false;
        for (int o = 0; o < n; ++o) {
            const float bw = c.bwArray[t.noiseBandMap[g + o]];
            const complexf al0 = alpha0[start + o], al1 = alpha1[start + o];
            a0r[o] = bw * al0.re, a0i[o] = bw * al0.im;
            a1r[o] = bw * bw * al1.re, a1i[o] = bw * bw * al1.im;
            copy |= bw == 0.0f;
        }
        for (int l = first; l <= last; ++l)
            filterSlot(n, a0r, a0i, a1r, a1i, x.re[l] + start, x.im[l] + start, x.re[l - 1] + start, x.im[l - 1] + start,
                       x.re[l - 2] + start, x.im[l - 2] + start, x.re[l] + g, x.im[l] + g);
        // Bands of chirp factor 0 are plain copies.
        if (copy)
            for (int o = 0; o < n; ++o)
                if (c.bwArray[t.noiseBandMap[g + o]] == 0.0f)
                    for (int l = first; l <= last; ++l) {
                        x.re[l][g + o] = x.re[l][start + o];
                        x.im[l][g + o] = x.im[l][start + o];
                    }
        g += n;
    }
}

}  // namespace sbr
}  // namespace Orvane
