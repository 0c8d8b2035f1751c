// Parametric stereo synthesis of one frame in the QMF domain: hybrid analysis of the lowest QMF
// bands, energies and transient reduction per parameter bin, the decorrelator (all-pass with
// fractional-delay phases, plain delays above), the mixing of mono and decorrelated signals into
// left and right with interpolated coefficients, and hybrid synthesis.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "OrvaneDenormals.h"
#include "OrvanePSInternal.h"

namespace Orvane {
namespace ps {

namespace {

// Splits mono into left and right by mixing each QMF or hybrid value with a decorrelated copy of
// itself. psDecode parses the parameters, picks the 20- or 34-bin layout and runs the stages in a
// fixed order on arrays held in psContext. The gain array is shared: energies fills it with power,
// transientGains replaces that with factors, and decorrelate applies them. mix then turns the mono
// and decorrelated arrays into left and right in place, and hybridSynthesis folds the sub-subbands
// back into the lowest QMF bands. Filter histories, delay lines and last mixing coefficients carry
// over between frames, so frames must be decoded in order.
struct configuration {
    int groups, hybridGroups, bins, decayCutoff, hybridBands;
    const uint8_t* border;
    const uint16_t* map;
};

// For k below hybridGroups, border[k] is a single hybrid row; from there on, border[k] to border[k
// + 1] is a range of QMF bands. The low byte of map[k] is the parameter bin. The 20-bin layout has
// 10 hybrid groups for 12 rows, because two rows are merged away in hybridAnalysis.
configuration configurationOf(const psContext& ps) {
    const psTables& t = *ps.tables;
    if (ps.use34Bands) return {50, 32, 34, 5, 5, t.border34, t.map34};
    return {22, 10, 20, 3, 3, t.border20, t.map20};
}

// ---- hybrid analysis ----

// Input of one hybridised band: its 12 history samples, then rows 6 .. 37 of the QMF arrays.
struct bandInput {
    float re[44], im[44];
};

// Sample x[12 + n] is row n + 6, so the filter centre x[n + 6] is row n: reading six rows ahead
// cancels the filter delay and keeps hybrid slots level with the QMF slots. Call it once per band
// and frame, since it also moves the history on.
void gatherBand(psContext& ps, int band, const float re[38][64], const float im[38][64], bandInput& x) {
    std::memcpy(x.re, ps.hybridHistoryRe[band], sizeof ps.hybridHistoryRe[band]);
    std::memcpy(x.im, ps.hybridHistoryIm[band], sizeof ps.hybridHistoryIm[band]);
    for (int n = 0; n < 32; ++n) {
        x.re[12 + n] = re[n + 6][band];
        x.im[12 + n] = im[n + 6][band];
    }
    // The last 12 of the 44 samples, rows 26 to 37, come before the next frame's first new sample,
    // its row 6. This must follow the loop that fills them.
    std::memcpy(ps.hybridHistoryRe[band], x.re + 32, sizeof ps.hybridHistoryRe[band]);
    std::memcpy(ps.hybridHistoryIm[band], x.im + 32, sizeof ps.hybridHistoryIm[band]);
}

// The two-band split with the real 13-tap prototype: the centre tap 0.5, the odd-distance taps
// symmetric, the even-distance ones zero.
void hybridFilter2(const bandInput& x, float (*outRe)[32], float (*outIm)[32]) {
    constexpr float g1 = 0.30596632f, g3 = -0.072931394f, g5 = 0.018994875f;
    for (int n = 0; n < 32; ++n) {
        const float* r = x.re + n + 6;
        const float* i = x.im + n + 6;
        const float sumRe = g1 * (r[-1] + r[1]) + g3 * (r[-3] + r[3]) + g5 * (r[-5] + r[5]);
        const float sumIm = g1 * (i[-1] + i[1]) + g3 * (i[-3] + i[3]) + g5 * (i[-5] + i[5]);
        outRe[0][n] = 0.5f * r[0] + sumRe;
        outIm[0][n] = 0.5f * i[0] + sumIm;
        // The odd taps enter with opposite signs, so the two rows add up to exactly the centre
        // sample, apart from rounding. synthStep relies on this to rebuild the band by plain
        // addition.
        outRe[1][n] = 0.5f * r[0] - sumRe;
        outIm[1][n] = 0.5f * i[0] - sumIm;
    }
}

// A complex-modulated filter bank of Q sub-subbands: tap t weighs the input t slots before the
// newest one.
template <int Q>
void hybridFilter(const bandInput& x, const float (*coef)[13][2], float (*outRe)[32], float (*outIm)[32]) {
    for (int q = 0; q < Q; ++q)
        for (int n = 0; n < 32; ++n) {
            float accRe = 0.0f, accIm = 0.0f;
            for (int t = 0; t < 13; ++t) {
                // The index runs from n + 12 down to n, so the last slot, n = 31, ends at sample
                // 43, the final one in bandInput.
                const float xr = x.re[n + 12 - t], xi = x.im[n + 12 - t];
                accRe += coef[q][t][0] * xr - coef[q][t][1] * xi;
                accIm += coef[q][t][0] * xi + coef[q][t][1] * xr;
            }
            outRe[q][n] = accRe;
            outIm[q][n] = accIm;
        }
}

// The rows lie band after band: 12, 8, 4, 4, 4 for 34 bins and 8, 2, 2 for 20. hybridSynthesis
// walks the same counts, so a change in one needs the same change in the other.
void hybridAnalysis(psContext& ps, const float re[38][64], const float im[38][64]) {
    const psTables& t = *ps.tables;
    bandInput x;
    float (*hr)[32] = ps.leftHybridRe;
    float (*hi)[32] = ps.leftHybridIm;
    if (ps.use34Bands) {
        gatherBand(ps, 0, re, im, x);
        hybridFilter<12>(x, t.filter12x34, hr, hi);
        gatherBand(ps, 1, re, im, x);
        hybridFilter<8>(x, t.filter8x34, hr + 12, hi + 12);
        for (int b = 2; b < 5; ++b) {
            gatherBand(ps, b, re, im, x);
            hybridFilter<4>(x, t.filter4x34, hr + 20 + 4 * (b - 2), hi + 20 + 4 * (b - 2));
        }
        return;
    }
    gatherBand(ps, 0, re, im, x);
    hybridFilter<8>(x, t.filter8x20, hr, hi);
    gatherBand(ps, 1, re, im, x);
    hybridFilter2(x, hr + 8, hi + 8);
    gatherBand(ps, 2, re, im, x);
    hybridFilter2(x, hr + 10, hi + 10);
    // The sub-subbands of band 0 that mirror each other are merged.
    for (int n = 0; n < 32; ++n) {
        hr[3][n] += hr[4][n];
        hi[3][n] += hi[4][n];
        hr[2][n] += hr[5][n];
        hi[2][n] += hi[5][n];
        // Clearing rows 4 and 5 keeps the sum of the eight rows unchanged, so their content is not
        // counted twice in synthesis.
        hr[4][n] = hi[4][n] = hr[5][n] = hi[5][n] = 0.0f;
    }
}

// ---- energies and transient reduction ----

void energies(psContext& ps, const configuration& c, const float re[38][64], const float im[38][64]) {
    // The array still holds the previous frame's gains, and the loops below only add. Several
    // groups can share one bin, so the sums must start from zero here.
    std::memset(ps.gain, 0, sizeof ps.gain);
    for (int k = 0; k < c.groups; ++k) {
        float* p = ps.gain[c.map[k] & 0xFF];
        if (k < c.hybridGroups) {
            const float* r = ps.leftHybridRe[c.border[k]];
            const float* i = ps.leftHybridIm[c.border[k]];
            for (int n = 0; n < 32; ++n) p[n] += r[n] * r[n] + i[n] * i[n];
            continue;
        }
        for (int b = c.border[k]; b < c.border[k + 1]; ++b)
            for (int n = 0; n < 32; ++n) p[n] += re[n][b] * re[n][b] + im[n][b] * im[n][b];
    }
}

// The gain drops when the power falls quickly below its decaying peak. From a zero state, power
// 100 gives peak 100, peakDiff 0 and smooth 25, hence gain 1. If power 0 follows, peak is 76.6,
// peakDiff 19.1 and smooth 18.75, hence 18.75 / 28.7, about 0.65. With steady power the peak
// difference dies away and the gain stays at 1.
void transientGains(psContext& ps, const configuration& c) {
    for (int b = 0; b < c.bins; ++b) {
        // The last two bins of the 34-bin layout test for zero instead of adding a small constant.
        // In complete silence they give gain 1, while the other bins give 0 / 1e-10 = 0.
        const bool tail = c.bins == 34 && b >= 32;
        for (int n = 0; n < 32; ++n) {
            const float power = ps.gain[b][n];
            ps.peak[b] = std::max(0.7659283f * ps.peak[b], power);
            ps.peakDiff[b] = 0.75f * ps.peakDiff[b] + 0.25f * (ps.peak[b] - power);
            ps.smooth[b] = 0.75f * ps.smooth[b] + 0.25f * power;
            const float weighted = 1.5f * ps.peakDiff[b];
            float g;
            if (tail)
                g = weighted == 0.0f ? 1.0f : std::min(1.0f, ps.smooth[b] / weighted);
            else
                g = std::min(1.0f, ps.smooth[b] / (weighted + 1e-10f));
            // The power is read at the top of the loop before this overwrites it, so no second
            // array is needed.
            ps.gain[b][n] = g;
        }
    }
}

// ---- decorrelation ----

constexpr float linkGain[3] = {0.651439f, 0.564718f, 0.489542f};

// Decay of the link gains over the QMF bands above the cut-off.
float decay(int band, int cutoff) {
    // The first band above the cut-off gets 1.25 - 0.05 * 6 = 0.95, and each further band loses
    // 0.05. With cut-off 3, band 21, the last that uses the all-pass, still gets 0.10; the clamp
    // would only act from twenty bands above the cut-off.
    if (band <= cutoff) return 1.0f;
    return std::max(0.0f, 1.25f - 0.05f * float(band - cutoff + 5));
}

psComplex mul(psComplex a, psComplex b) { return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re}; }

// All-pass of one band over the frame: the 2-sample delay turned by the fractional phase, then
// three lattice links of delays 3, 4 and 5.
void allpass(psContext& ps, psAllpassState& s, psComplex phi, const psComplex* q, float decayFactor, const float* inRe,
             const float* inIm, int inStride, float* outRe, float* outIm, const float* gain) {
    const float g[3] = {linkGain[0] * decayFactor, linkGain[1] * decayFactor, linkGain[2] * decayFactor};
    // Local copies of the positions, because every band of the frame must start from the same
    // place in its own delay lines. decorrelate advances the shared positions once, after the last
    // band.
    int p2 = ps.pos2, p3 = ps.pos3, p4 = ps.pos4, p5 = ps.pos5;
    psComplex* lines[3] = {s.link0, s.link1, s.link2};
    for (int n = 0; n < 32; ++n) {
        const psComplex in{inRe[n * inStride], inIm[n * inStride]};
        psComplex v = mul(s.delay2[p2], phi);
        // The cell is read before it is overwritten, so it yields the input of two slots earlier.
        // The link cells below work the same way with their own lengths.
        s.delay2[p2] = in;
        const int pos[3] = {p3, p4, p5};
        for (int m = 0; m < 3; ++m) {
            psComplex& cell = lines[m][pos[m]];
            const psComplex turned = mul(q[m], cell);
            // Each link outputs the delayed, rotated cell minus g times its input, and stores the
            // input plus g times that output. The output then feeds the next link, so the order of
            // the three links matters.
            const psComplex y{turned.re - g[m] * v.re, turned.im - g[m] * v.im};
            cell = {v.re + g[m] * y.re, v.im + g[m] * y.im};
            v = y;
        }
        // The transient gain scales only the output. The delay lines keep the unscaled signal, so
        // a short reduction does not echo through later slots.
        outRe[n * inStride] = v.re * gain[n];
        outIm[n * inStride] = v.im * gain[n];
        p2 = (p2 + 1) % 2;
        p3 = (p3 + 1) % 3;
        p4 = (p4 + 1) % 4;
        p5 = (p5 + 1) % 5;
    }
}

void decorrelate(psContext& ps, const configuration& c, const float re[38][64], const float im[38][64],
                 float rightRe[38][64], float rightIm[38][64]) {
    const psComplex* phiHybrid = ps.use34Bands ? ps.phi34 : ps.phi20;
    const psComplex(*linkHybrid)[3] = ps.use34Bands ? ps.link34 : ps.link20;
    // The 20-bin layout has fewer hybrid groups than rows, so some rows are not written below.
    // Without clearing, hybridSynthesis would add the previous frame's mixed output from them.
    std::memset(ps.rightHybridRe, 0, sizeof ps.rightHybridRe);
    std::memset(ps.rightHybridIm, 0, sizeof ps.rightHybridIm);
    for (int k = 0; k < c.groups; ++k) {
        const float* gain = ps.gain[c.map[k] & 0xFF];
        if (k < c.hybridGroups) {
            const int r = c.border[k];
            allpass(ps, ps.allpass[r], phiHybrid[r], linkHybrid[r], 1.0f, ps.leftHybridRe[r], ps.leftHybridIm[r], 1,
                    ps.rightHybridRe[r], ps.rightHybridIm[r], gain);
            continue;
        }
        for (int b = c.border[k]; b < c.border[k + 1]; ++b) {
            // Bands 0 to 21 use the all-pass, 22 to 35 a delay of 14 slots and 36 upwards a delay
            // of one slot. The all-pass states of QMF bands sit behind those of the hybrid rows,
            // hence the offset hybridRows.
            if (b < 22) {
                allpass(ps, ps.allpass[hybridRows + b], ps.phiQmf[b], ps.linkQmf[b], decay(b, c.decayCutoff), &re[0][b],
                        &im[0][b], 64, &rightRe[0][b], &rightIm[0][b], gain);
            } else if (b < 36) {
                psComplex* line = ps.delay14[b - 22];
                int p = ps.pos14;
                for (int n = 0; n < 32; ++n) {
                    const psComplex out = line[p];
                    line[p] = {re[n][b], im[n][b]};
                    rightRe[n][b] = out.re * gain[n];
                    rightIm[n][b] = out.im * gain[n];
                    p = (p + 1) % 14;
                }
            } else {
                psComplex& cell = ps.delay1[b - 36];
                for (int n = 0; n < 32; ++n) {
                    const psComplex out = cell;
                    cell = {re[n][b], im[n][b]};
                    rightRe[n][b] = out.re * gain[n];
                    rightIm[n][b] = out.im * gain[n];
                }
            }
        }
    }
    // A frame moves each position by 32 slots. Lengths 2 and 4 divide 32, so those positions
    // return to where they were; lengths 3 and 5 move on by 2 and length 14 by 4.
    ps.pos2 = uint8_t((ps.pos2 + 32) % 2);
    ps.pos3 = uint8_t((ps.pos3 + 32) % 3);
    ps.pos4 = uint8_t((ps.pos4 + 32) % 4);
    ps.pos5 = uint8_t((ps.pos5 + 32) % 5);
    ps.pos14 = uint8_t((ps.pos14 + 32) % 14);
}

// ---- mixing ----

constexpr float halfRoot = 0.70710678f;
// cos and sin of k pi / 4, after a 0 for an empty history place (index + 1).
constexpr float phaseCos[9] = {0.0f, 1.0f, halfRoot, 0.0f, -halfRoot, -1.0f, -halfRoot, 0.0f, halfRoot};
// Index 0 is zero in both tables, so an empty history place adds nothing, while index 1 is the
// unit vector of phase 0. A phase index must be 0 to 7 before the 1 is added.
constexpr float phaseSin[9] = {0.0f, 0.0f, halfRoot, 1.0f, halfRoot, 0.0f, -halfRoot, -1.0f, -halfRoot};

float approximateMagnitude(float re, float im) {
    const float a = std::fabs(re), b = std::fabs(im);
    return 0.94805944f * std::max(a, b) + 0.3926991f * std::min(a, b);
}

// The phase rotations of one envelope per bin: theta1 (OPD) and theta2 (OPD - IPD) as unit
// vectors; `valid` false when the OPD sum vanishes.
struct binPhases {
    psComplex theta1[17], theta2[17];
    bool valid[17];
};

// Smooths the phases over three envelopes with weights 1, 0.5 and 0.25. The toggle names the older
// history place, which is read first and then overwritten; flipping it after all bins makes the
// new entry the previous one. It must run once per envelope, in order.
void envelopePhases(psContext& ps, int e, int bins, binPhases& out) {
    for (int b = 0; b < bins; ++b) {
        const int ipd = ps.ipdIndex[e][b] + 1, opd = ps.opdIndex[e][b] + 1;
        const int older = ps.historyToggle, previous = ps.historyToggle ^ 1;
        const uint8_t* ih = ps.ipdHistory[b];
        const uint8_t* oh = ps.opdHistory[b];
        const float ipdRe = phaseCos[ipd] + 0.5f * phaseCos[ih[previous]] + 0.25f * phaseCos[ih[older]];
        const float ipdIm = phaseSin[ipd] + 0.5f * phaseSin[ih[previous]] + 0.25f * phaseSin[ih[older]];
        const float opdRe = phaseCos[opd] + 0.5f * phaseCos[oh[previous]] + 0.25f * phaseCos[oh[older]];
        const float opdIm = phaseSin[opd] + 0.5f * phaseSin[oh[previous]] + 0.25f * phaseSin[oh[older]];
        ps.ipdHistory[b][older] = static_cast<uint8_t>(ipd);
        ps.opdHistory[b][older] = static_cast<uint8_t>(opd);
        const float opdMagnitude = approximateMagnitude(opdRe, opdIm);
        const float ipdMagnitude = approximateMagnitude(ipdRe, ipdIm);
        // Either sum being zero makes the bin invalid, which also avoids a division by zero. The
        // history has already been updated by then.
        out.valid[b] = opdMagnitude != 0.0f && ipdMagnitude != 0.0f;
        if (!out.valid[b]) continue;
        const float cO = opdRe / opdMagnitude, sO = opdIm / opdMagnitude;
        const float cI = ipdRe / ipdMagnitude, sI = ipdIm / ipdMagnitude;
        out.theta1[b] = {cO, sO};
        // The cosine and sine of the difference of the two angles, by the addition theorems.
        out.theta2[b] = {cO * cI + sO * sI, sO * cI - cO * sI};
    }
    ps.historyToggle ^= 1;
}

// Each output needs both inputs, so all four results are computed before any is stored. On return
// s holds left (coefficients 0 and 2) and d holds right (1 and 3).
void mixBand(const psComplex h[4], float& sRe, float& sIm, float& dRe, float& dIm) {
    const float lRe = (h[0].re * sRe - h[0].im * sIm) + (h[2].re * dRe - h[2].im * dIm);
    const float lIm = (h[0].re * sIm + h[0].im * sRe) + (h[2].re * dIm + h[2].im * dRe);
    const float rRe = (h[1].re * sRe - h[1].im * sIm) + (h[3].re * dRe - h[3].im * dIm);
    const float rIm = (h[1].re * sIm + h[1].im * sRe) + (h[3].re * dIm + h[3].im * dRe);
    sRe = lRe;
    sIm = lIm;
    dRe = rRe;
    dIm = rIm;
}

void mix(psContext& ps, const configuration& c, float leftRe[38][64], float leftIm[38][64], float rightRe[38][64],
         float rightIm[38][64]) {
    const int fine = ps.iidMode >= 3 ? 1 : 0;
    const bool procedureB = ps.iccMode >= 3;
    const int phaseBins = ps.use34Bands ? 17 : 11;
    binPhases phases;
    for (int e = 0; e < ps.numEnv; ++e) {
        const bool usePhases = ps.enableIpdopd != 0;
        if (usePhases) envelopePhases(ps, e, phaseBins, phases);
        const int first = ps.borderPosition[e], width = ps.borderPosition[e + 1] - first;
        for (int k = 0; k < c.groups; ++k) {
            const int bin = c.map[k] & 0xFF;
            // Rows kept from a header of the other IID resolution may lie past this one's range.
            const int iid = std::clamp<int>(ps.iidIndex[e][bin], fine ? -15 : -7, fine ? 15 : 7);
            const int icc = std::clamp<int>(ps.iccIndex[e][bin], 0, 7);
            // The offset 15 serves both resolutions: the coarse range -7 to 7 lands on 8 to 22,
            // the fine range -15 to 15 on 0 to 30. Without the clamps the index could leave the
            // table.
            const float* h = (procedureB ? ps.mixB : ps.mixA)[fine][iid + 15][icc];
            psComplex target[4] = {{h[0], 0.0f}, {h[1], 0.0f}, {h[2], 0.0f}, {h[3], 0.0f}};
            if (usePhases && bin < phaseBins) {
                if (!phases.valid[bin]) {
                    for (psComplex& t : target) t = {0.0f, 0.0f};
                } else {
                    target[0] = {h[0] * phases.theta1[bin].re, h[0] * phases.theta1[bin].im};
                    target[2] = {h[2] * phases.theta1[bin].re, h[2] * phases.theta1[bin].im};
                    target[1] = {h[1] * phases.theta2[bin].re, h[1] * phases.theta2[bin].im};
                    target[3] = {h[3] * phases.theta2[bin].re, h[3] * phases.theta2[bin].im};
                }
            }
            // The stored coefficients are those of the group without its sign. The sign is applied
            // to start value and step alike, so a negated group uses the conjugate throughout the
            // ramp.
            psMixCoefficients& previous = ps.previousMix[k];
            const float sign = (c.map[k] & mapNegate) ? -1.0f : 1.0f;
            psComplex current[4], step[4];
            // An envelope of zero width mixes no slot, but its target still becomes the starting
            // point of the next envelope.
            const float inverse = width > 0 ? 1.0f / float(width) : 0.0f;
            for (int i = 0; i < 4; ++i) {
                step[i] = {(target[i].re - previous.h[i].re) * inverse, sign * ((target[i].im - previous.h[i].im) * inverse)};
                current[i] = {previous.h[i].re, sign * previous.h[i].im};
                previous.h[i] = target[i];
            }
            for (int n = first; n < first + width; ++n) {
                // The step is added before mixing, so the last slot of the envelope reaches the
                // target. A coefficient going from 0 to 1 over 4 slots takes the values 0.25, 0.5,
                // 0.75 and 1.
                for (int i = 0; i < 4; ++i) {
                    current[i].re += step[i].re;
                    current[i].im += step[i].im;
                }
                if (k < c.hybridGroups) {
                    const int r = c.border[k];
                    mixBand(current, ps.leftHybridRe[r][n], ps.leftHybridIm[r][n], ps.rightHybridRe[r][n],
                            ps.rightHybridIm[r][n]);
                    continue;
                }
                for (int b = c.border[k]; b < c.border[k + 1]; ++b)
                    mixBand(current, leftRe[n][b], leftIm[n][b], rightRe[n][b], rightIm[n][b]);
            }
        }
    }
}

// ---- hybrid synthesis ----

void synthStep(int count, int band, const float (*rows)[32], float qmf[38][64]) {
    // Plain addition is enough to rebuild the band, so synthesis has no filter state and adds no
    // delay.
    for (int n = 0; n < 32; ++n) {
        float sum = rows[0][n];
        for (int q = 1; q < count; ++q) sum += rows[q][n];
        qmf[n][band] = sum;
    }
}

void hybridSynthesis(const float (*hybridRe)[32], const float (*hybridIm)[32], float re[38][64], float im[38][64],
                     bool use34) {
    static constexpr int counts20[3] = {8, 2, 2};
    static constexpr int counts34[5] = {12, 8, 4, 4, 4};
    const int* counts = use34 ? counts34 : counts20;
    const int bands = use34 ? 5 : 3;
    int row = 0;
    for (int b = 0; b < bands; ++b) {
        synthStep(counts[b], b, hybridRe + row, re);
        synthStep(counts[b], b, hybridIm + row, im);
        row += counts[b];
    }
}

}  // namespace

// The left arrays hold the mono input on entry, with rows 32 to 37 supplying look-ahead for the
// hybridised bands; only rows 0 to 31 are written. decorrelate must read the mono signal before
// mix overwrites it, and hybridSynthesis comes last because mix works on the hybrid rows.
void psDecode(psContext* ps, float leftRe[38][64], float leftIm[38][64], float rightRe[38][64], float rightIm[38][64]) {
    const DenormalGuard denormals;
    psParseData(ps);
    const configuration c = configurationOf(*ps);
    hybridAnalysis(*ps, leftRe, leftIm);
    energies(*ps, c, leftRe, leftIm);
    transientGains(*ps, c);
    decorrelate(*ps, c, leftRe, leftIm, rightRe, rightIm);
    mix(*ps, c, leftRe, leftIm, rightRe, rightIm);
    hybridSynthesis(ps->leftHybridRe, ps->leftHybridIm, leftRe, leftIm, ps->use34Bands);
    hybridSynthesis(ps->rightHybridRe, ps->rightHybridIm, rightRe, rightIm, ps->use34Bands);
}

}  // namespace ps
}  // namespace Orvane
