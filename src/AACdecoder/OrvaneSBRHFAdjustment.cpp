// SBR high-frequency adjustment (ISO/IEC 14496-3 4.6.18.7): energy estimation of the generated
// slots, gains with limiter and boost, and the rewrite of each slot as gain x signal plus noise
// floor plus sinusoid.
#include <cmath>
#include <cstring>

#include "OrvaneSBRInternal.h"

namespace Orvane {
namespace sbr {

float approximateSqrt(float v) {
    int32_t bits;
    std::memcpy(&bits, &v, 4);
    bits = (bits >> 1) + 0x1FBB4F2E;
    float r;
    std::memcpy(&r, &bits, 4);
    return r;
}

int transientEnvelope(const sbrChannelData& c) {
    const int p = c.pointer, n = c.numEnvelopes;
    switch (c.frameClass) {
    case varFix: return p < 2 ? -1 : p - 1;
    case fixVar:
    case varVar: return p == 0 ? -1 : n + 1 - p;
    default: return -1;
    }
}

namespace {

constexpr float kLimiterGain[4] = {0.5f, 1.0f, 2.0f, 1e10f};  // squared limiter gains
constexpr float kMaxBoost = 2.5118864f;

bool unusable(float v) { return std::isinf(v) || std::isnan(v); }

// One slot of M bands: gain times the band, plus the noise where no sinusoid is and `delta` holds,
// plus the sinusoid in the slot's phase (0: +re, 1: +im, 2: -re, 3: -im, the imaginary ones with
// the band's parity sign, in `signedSine`).
template <int kPhase>
void applyPhase(int M, bool delta, const float* __restrict gain, const float* __restrict noiseLevel,
                const float* __restrict sine, const float* __restrict signedSine, const float* __restrict nre,
                const float* __restrict nim, float* __restrict xr, float* __restrict xi) {
    for (int m = 0; m < M; ++m) {
        const bool addNoise = sine[m] == 0.0f && delta;
        float re = gain[m] * xr[m] + (addNoise ? noiseLevel[m] * nre[m] : 0.0f);
        float im = gain[m] * xi[m] + (addNoise ? noiseLevel[m] * nim[m] : 0.0f);
        if constexpr (kPhase == 0) re += sine[m];
        else if constexpr (kPhase == 1) im += signedSine[m];
        else if constexpr (kPhase == 2) re -= sine[m];
        else im -= signedSine[m];
        xr[m] = re;
        xi[m] = im;
    }
}

void applySlot(int phase, int M, bool delta, const float* gain, const float* noiseLevel, const float* sine,
               const float* signedSine, const float* nre, const float* nim, float* xr, float* xi) {
    switch (phase) {
    case 0: applyPhase<0>(M, delta, gain, noiseLevel, sine, signedSine, nre, nim, xr, xi); break;
    case 1: applyPhase<1>(M, delta, gain, noiseLevel, sine, signedSine, nre, nim, xr, xi); break;
    case 2: applyPhase<2>(M, delta, gain, noiseLevel, sine, signedSine, nre, nim, xr, xi); break;
    default: applyPhase<3>(M, delta, gain, noiseLevel, sine, signedSine, nre, nim, xr, xi); break;
    }
}

}  // namespace

void adjustHighBand(const sbrContext& sbr, sbrChannelData& c, sbrQmfSlots& x, const float* noiseTable) {
    const sbrFrequencyTables& t = sbr.tables;
    const int kx = t.kx, M = t.M, numEnvelopes = c.numEnvelopes;
    if (M <= 0 || numEnvelopes < 1) return;
    const int lA = transientEnvelope(c);
    const int limiterTable = sbr.limiterBands < 4 ? sbr.limiterBands : 0;
    const int nLim = t.nLim[limiterTable];
    const uint8_t* fLim = t.fLim[limiterTable];

    if (sbr.headerChanged) c.noisePosition = 0;
    // The noise table split into real and imaginary parts, its start repeated after its end, so
    // that the M values from any position are one run.
    float noiseRe[512 + 64], noiseIm[512 + 64];
    for (int i = 0; i < 512 + 64; ++i) {
        noiseRe[i] = noiseTable[2 * (i & 511)];
        noiseIm[i] = noiseTable[2 * (i & 511) + 1];
    }
    int q = 0;
    for (int l = 0; l < numEnvelopes; ++l) {
        const int w = c.tE[l + 1] - c.tE[l];
        const int first = c.tE[l] + 2;
        const bool high = c.freqRes[l] != 0;
        const uint8_t* fTable = high ? t.fHigh : t.fLow;
        const int nBands = high ? t.nHigh : t.nLow;

        // Energy estimate.
        float eCurr[64] = {};
        if (sbr.interpolFreq) {
            if (w > 0) {
                // Each band's sum in slot order, the bands side by side.
                float sum[64] = {};
                for (int s = first; s < first + w; ++s)
                    for (int m = 0; m < M; ++m) {
                        const float re = x.re[s][kx + m], im = x.im[s][kx + m];
                        sum[m] += re * re + im * im;
                    }
                for (int m = 0; m < M; ++m) eCurr[m] = sum[m] / float(w);
            }
        } else {
            // Each band's sum over its slots and, within a slot, its bands in order; the bands'
            // sums advance together slot by slot.
            float sum[64] = {};
            for (int s = first; s < first + w; ++s)
                for (int i = 0; i < nBands; ++i)
                    for (int k = fTable[i]; k < fTable[i + 1]; ++k) sum[i] += x.re[s][k] * x.re[s][k] + x.im[s][k] * x.im[s][k];
            for (int i = 0; i < nBands; ++i) {
                const int a = fTable[i], b = fTable[i + 1];
                int div = w * (b - a);
                if (div == 0) div = 1;
                for (int k = a; k < b; ++k) eCurr[k - kx] = sum[i] / float(div);
            }
        }

        if (c.numNoise > 1 && c.tE[l + 1] > c.tQ[1]) q = 1;
        const bool delta = !(l == lA || l == c.transientCarry);

        // Sinusoid flags: live per high-resolution band, mapped per QMF band.
        uint8_t live[64] = {}, sMapped[64] = {}, sinusoid[64] = {};
        for (int i = 0; i < t.nHigh; ++i)
            live[i] = c.addHarmonic[i] && (l >= lA || (c.prevAddHarmonic[i] && c.prevAddHarmonicFlag));
        for (int i = 0; i < t.nHigh; ++i)
            if (live[i]) sinusoid[(t.fHigh[i] + t.fHigh[i + 1]) / 2 - kx] = 1;
        float eOrig[64], q0[64], q1[64];
        for (int i = 0; i < nBands; ++i) {
            uint8_t flag;
            if (high) {
                flag = live[i];
            } else {
                const int h = 2 * i - (t.nHigh % 2);
                flag = (h >= 0 && h < t.nHigh && live[h]) || (h + 1 >= 0 && h + 1 < t.nHigh && live[h + 1]);
            }
            for (int k = fTable[i]; k < fTable[i + 1]; ++k) {
                sMapped[k - kx] = flag;
                eOrig[k - kx] = c.envelopeEnergy[l][i];
            }
        }
        for (int m = 0; m < M; ++m) {
            const int nb = t.noiseBandMap[kx + m];
            q0[m] = c.noiseQuotient[q][nb][0];
            q1[m] = c.noiseQuotient[q][nb][1];
        }

        float gain[64] = {}, noiseLevel[64] = {}, sine[64] = {};
        for (int j = 0; j < nLim; ++j) {
            const int lo = fLim[j], hi = fLim[j + 1];
            float sumE = 0.0f, sumC = 0.0f;
            for (int m = lo; m < hi; ++m) {
                sumE += eOrig[m];
                sumC += eCurr[m];
            }
            const float r = sumE * (1.0f / sumC);
            const float gMax = kLimiterGain[sbr.limiterGains & 3] * (unusable(r) ? 0.0f : std::fmin(1e10f, r));
            float den = 0.0f;
            for (int m = lo; m < hi; ++m) {
                const float num = sMapped[m] ? eOrig[m] * q1[m] : delta ? eOrig[m] * q0[m] : eOrig[m];
                float g2 = num / (1.0f + eCurr[m]);
                float qm2 = eOrig[m] * q1[m];
                if (g2 > gMax) {
                    qm2 = qm2 * gMax / g2;
                    g2 = gMax;
                }
                const float sm2 = sinusoid[m] ? eOrig[m] * q0[m] : 0.0f;
                gain[m] = g2;
                noiseLevel[m] = qm2;
                sine[m] = sm2;
                den += eCurr[m] * g2 + (sinusoid[m] ? sm2 : (l != lA ? qm2 : 0.0f));
            }
            float boost = sumE / den;
            boost = unusable(boost) ? 0.0f : std::fmin(boost, kMaxBoost);
            for (int m = lo; m < hi; ++m) {
                gain[m] = approximateSqrt(gain[m] * boost);
                noiseLevel[m] = approximateSqrt(noiseLevel[m] * boost);
                const float s = sine[m] * boost;
                sine[m] = s == 0.0f ? 0.0f : approximateSqrt(s);
            }
        }
        // Bands outside the limiter borders carry no gain or noise (with no limiter band, no sinusoid).
        const int lowEdge = nLim > 0 ? fLim[0] : M, highEdge = nLim > 0 ? fLim[nLim] : 0;
        for (int m = 0; m < M; ++m)
            if (m < lowEdge || m >= highEdge) gain[m] = noiseLevel[m] = 0.0f;

        const int step = (M + 7) & ~7;
        // The sinusoid with the sign of its band's parity, for the odd phases.
        float signedSine[64];
        for (int m = 0; m < M; ++m) signedSine[m] = sine[m] * (((kx + m) & 1) ? -1.0f : 1.0f);
        for (int s = first; s < first + w; ++s) {
            const int phase = c.sinePhase;
            applySlot(phase, M, delta, gain, noiseLevel, sine, signedSine, noiseRe + c.noisePosition,
                      noiseIm + c.noisePosition, x.re[s] + kx, x.im[s] + kx);
            c.noisePosition = (c.noisePosition + step) & 511;
            c.sinePhase = (phase + 1) & 3;
        }
    }
}

}  // namespace sbr
}  // namespace Orvane
