// SBR high-frequency generation: chirp factors and the patched, inverse-filtered copy of the low
// band (ISO/IEC 14496-3 4.6.18.6.2).
#include <cmath>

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

// Prediction coefficients of source band j from its covariance over positions 0 .. 39.
void predictionCoefficients(const sbrQmfSlots& x, int j, complexf& alpha0, complexf& alpha1) {
    // phi[i][k] = sum over n = 0 .. 37 of X(n + 2 - i) conj X(n + 2 - k), for i <= k (and 0 <= i, k <= 2)
    double rr[3][3] = {}, ri[3][3] = {};
    for (int n = 0; n < 38; ++n)
        for (int i = 0; i < 3; ++i)
            for (int k = i; k < 3; ++k) {
                const float ar = x.re[n + 2 - i][j], ai = x.im[n + 2 - i][j];
                const float br = x.re[n + 2 - k][j], bi = x.im[n + 2 - k][j];
                rr[i][k] += ar * br + ai * bi;
                ri[i][k] += ai * br - ar * bi;
            }
    const complexf p01{float(rr[0][1]), float(ri[0][1])}, p02{float(rr[0][2]), float(ri[0][2])};
    const complexf p12{float(rr[1][2]), float(ri[1][2])};
    const float p11 = float(rr[1][1]), p22 = float(rr[2][2]);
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

}  // namespace

void generateHighBand(const sbrFrequencyTables& t, const sbrChannelData& c, sbrQmfSlots& x) {
    const int first = c.tE[0] + 2, last = c.tE[c.numEnvelopes] + 1;
    if (t.numPatches < 1 || last < first) return;
    int g = t.kx;
    for (int p = 0; p < t.numPatches; ++p)
        for (int offset = 0; offset < t.patchNumSubbands[p]; ++offset, ++g) {
            const int j = t.patchStartSubband[p] + offset;
            const float bw = c.bwArray[t.noiseBandMap[g]];
            if (bw == 0.0f) {
                for (int l = first; l <= last; ++l) {
                    x.re[l][g] = x.re[l][j];
                    x.im[l][g] = x.im[l][j];
                }
                continue;
            }
            complexf alpha0, alpha1;
            predictionCoefficients(x, j, alpha0, alpha1);
            const complexf a0{bw * alpha0.re, bw * alpha0.im};
            const complexf a1{bw * bw * alpha1.re, bw * bw * alpha1.im};
            for (int l = first; l <= last; ++l) {
                const complexf x0{x.re[l][j], x.im[l][j]}, x1{x.re[l - 1][j], x.im[l - 1][j]};
                const complexf x2{x.re[l - 2][j], x.im[l - 2][j]};
                const complexf f1 = mul(a0, x1), f2 = mul(a1, x2);
                x.re[l][g] = x0.re + f1.re + f2.re;
                x.im[l][g] = x0.im + f1.im + f2.im;
            }
        }
}

}  // namespace sbr
}  // namespace Orvane
