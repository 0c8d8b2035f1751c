// The time stretcher's per-frame spectral step: transient detection, synthesis-hop control,
// phase propagation (single bins, then groups of four sharing one correction) and the bin
// mapping of a pitch shift or frequency compression. Audio thread; no allocation.
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "OrvaneMemory.h"
#include "mixer/OrvaneMixer.h"
#include "timeStretching/OrvaneTimeStretchingInternals.h"

// ---------------------------------------------------------------------------------------------
// Moving order statistic.

OrvaneTimeStretchingMovingMedian::OrvaneTimeStretchingMovingMedian(int position_) : position(position_) { reset(); }

void OrvaneTimeStretchingMovingMedian::reset() {
    writePosition = 18;
    std::memset(ring, 0, sizeof(ring));
    std::memset(sorted, 0, sizeof(sorted));
}

float OrvaneTimeStretchingMovingMedian::pushpop(float value) {
    // Remove the value leaving the window: the first sorted entry not below it.
    const float leaving = ring[writePosition];
    int i = 0;
    while (i < 18 && sorted[i] < leaving) i++;
    for (; i < 18; i++) sorted[i] = sorted[i + 1];
    sorted[18] = 0.0f;
    // Insert the new one before the first entry (of the 18 kept) not below it.
    int j = 0;
    while (j < 18 && sorted[j] < value) j++;
    for (int k = 18; k > j; k--) sorted[k] = sorted[k - 1];
    sorted[j] = value;
    ring[writePosition] = value;
    writePosition = writePosition + 1 == 19 ? 0 : writePosition + 1;
    return sorted[position];
}

// ---------------------------------------------------------------------------------------------
// Transient detector.

OrvaneTimeStretchingAudioCurve::OrvaneTimeStretchingAudioCurve(int fftSize)
    : hfcStatistic(16), onsetStatistic(17) {
    numberOfBins = fftSize / 4;
    previousMagnitudes = static_cast<float*>(Orvane::allocOrDie(size_t(numberOfBins) * sizeof(float), 16));
    previousHfc = 0.0f;
    previousOnset = 0.0f;
    riseCounter = 0;
    firstCall = true;
    afterReset = false;
}

OrvaneTimeStretchingAudioCurve::~OrvaneTimeStretchingAudioCurve() { Orvane::alignedFree(previousMagnitudes); }

void OrvaneTimeStretchingAudioCurve::reset() {
    hfcStatistic.reset();
    onsetStatistic.reset();
    previousHfc = 0.0f;
    previousOnset = 0.0f;
    firstCall = true;
}

float OrvaneTimeStretchingAudioCurve::process(const float* magnitudesL, const float* magnitudesR, bool* silence,
                                              bool* percussive) {
    if (firstCall) {
        firstCall = false;
        afterReset = true;
        *percussive = true;
        return 1.0f;
    }
    float factor = 1.4125376f;  // 3 dB
    if (afterReset) {
        factor = 0.0f;
        afterReset = false;
    }
    // Only bins within 60 dB of the frame's strongest one vote in the rising-bin share. Far
    // below it lie rounding noise, whose magnitudes are random from frame to frame (a 3 dB rise
    // has a chance of one in three), and the far sidelobes of low partials, which beat with their
    // negative-frequency images; counted, they pass the 0.35 share on a single steady tone several
    // times a second, and every such reset costs a pitch-shifted or slowed tone its coherence.
    float strongest = 0.0f;
    for (int k = 0; k < numberOfBins; k++) {
        const float m = std::fabs(magnitudesL[k]) + std::fabs(magnitudesR[k]);
        strongest = m > strongest ? m : strongest;
    }
    const float floor = strongest * 1e-3f > 1e-8f ? strongest * 1e-3f : 1e-8f;
    int nonSilent = 0, rising = 0;
    bool any = false;
    float hfc = 0.0f;
    for (int k = 0; k < numberOfBins; k++) {
        const float m = std::fabs(magnitudesL[k]) + std::fabs(magnitudesR[k]);
        any |= m > 1e-8f;
        if (m > floor) {
            nonSilent++;
            rising += m >= factor * previousMagnitudes[k];
        }
        previousMagnitudes[k] = m;
        hfc += m * float(k);
    }
    *silence = !any;
    const float fraction = nonSilent ? float(rising) / float(nonSilent) : 0.0f;

    const float diff = hfc - previousHfc;
    const float s1 = hfcStatistic.pushpop(hfc);
    const float s2 = onsetStatistic.pushpop(diff);
    const float onset = hfc > s1 ? diff - s2 : 0.0f;

    // Peak of a rise of the onset value. A zero onset value (HFC not above its running third
    // largest) is no rise and restarts the count: counted as rises, runs of zeros would let a
    // steady signal fire a phase reset whenever a single non-zero value followed them.
    float peak = 0.0f;
    if (previousOnset > onset) {
        if (riseCounter >= 4 && previousOnset > 0.0f) peak = 0.5f;
        riseCounter = 0;
    } else if (onset == 0.0f) {
        riseCounter = 0;
    } else {
        riseCounter++;
    }
    previousOnset = onset;
    previousHfc = hfc;

    if (fraction > 0.35f) {
        *percussive = true;
        return fraction;
    }
    *percussive = false;
    return peak;
}

namespace Orvane {

namespace {

inline float wrapTurns(float x) {
    // Nearest whole turn removed: 1.5·2^23 forces rounding to an integer for |x| < 2^22.
    const float magic = 12582912.0f;
    volatile float t = x + magic;  // the sum must be rounded to float before the subtraction
    return x - (t - magic);
}

// Single bins 0 .. e − 1 of one channel: unwrap the phase advance against the bin centre's,
// scale it to the synthesis hop and accumulate; the running phase is wrapped to ±half a turn
// on every update, so it keeps its precision however long a tone lasts.
void propagateSingle(float* phase, float* previous, float* accumulated, int count, float a, float factor) {
    int k = 0;
#if defined(__SSE2__)
    const __m128 va = _mm_set1_ps(a), vf = _mm_set1_ps(factor), half = _mm_set1_ps(0.5f);
    __m128 kf = _mm_setr_ps(0.0f, 1.0f, 2.0f, 3.0f);
    const __m128 four = _mm_set1_ps(4.0f);
    for (; k + 4 <= count; k += 4) {
        const __m128 p = _mm_loadu_ps(phase + k);
        const __m128 d = _mm_sub_ps(p, _mm_loadu_ps(previous + k));
        _mm_storeu_ps(previous + k, p);
        const __m128 x = _mm_add_ps(_mm_sub_ps(_mm_mul_ps(va, kf), d), half);
        const __m128 u = _mm_cvtepi32_ps(_mm_cvttps_epi32(x));
        __m128 n = _mm_add_ps(_mm_mul_ps(_mm_add_ps(u, d), vf), _mm_loadu_ps(accumulated + k));
        n = _mm_sub_ps(n, _mm_cvtepi32_ps(_mm_cvtps_epi32(n)));
        _mm_storeu_ps(accumulated + k, n);
        _mm_storeu_ps(phase + k, n);
        kf = _mm_add_ps(kf, four);
    }
#endif
    for (; k < count; k++) {
        const float d = phase[k] - previous[k];
        previous[k] = phase[k];
        const float u = std::trunc(a * float(k) - d + 0.5f);
        const float n = wrapTurns((u + d) * factor + accumulated[k]);
        accumulated[k] = n;
        phase[k] = n;
    }
}

// Groups of four from bin `first` while four bins remain below `bins`: the group's strongest bin
// is propagated as a single bin and its correction applied to all four, so the phase
// differences inside the group stay as analysed. Referencing the first bin instead unwraps a
// tone two or more bins above it against the wrong centre and turns it into noise.
void propagateGroups(const float* magnitude, float* phase, float* previous, float* accumulated, int first, int bins,
                     float a, float factor) {
    for (int k = first; k + 4 <= bins; k += 4) {
        int r = k;
        float strongest = magnitude[k];
        for (int j = 1; j < 4; j++)
            if (magnitude[k + j] > strongest) {
                strongest = magnitude[k + j];
                r = k + j;
            }
        const float d = phase[r] - previous[r];
        const float u = std::trunc(a * float(r) - d + 0.5f);
        const float correction = ((u + d) * factor + accumulated[r]) - phase[r];
#if defined(__SSE2__)
        const __m128 p = _mm_loadu_ps(phase + k);
        _mm_storeu_ps(previous + k, p);
        __m128 n = _mm_add_ps(p, _mm_set1_ps(correction));
        n = _mm_sub_ps(n, _mm_cvtepi32_ps(_mm_cvtps_epi32(n)));
        _mm_storeu_ps(phase + k, n);
        _mm_storeu_ps(accumulated + k, n);
#else
        for (int j = 0; j < 4; j++) {
            previous[k + j] = phase[k + j];
            const float n = wrapTurns(phase[k + j] + correction);
            phase[k + j] = n;
            accumulated[k + j] = n;
        }
#endif
    }
}

// One region's share of a target bin, made of the shares a of source bin i and b of bin i − 1:
// magnitudes add, and the phase of the strongest share wins, against what other regions already
// put there too (a weak bin beside a strong one, on a window null say, has an unstable phase).
inline void putBin(float* __restrict magnitude, float* __restrict phase, int t, float a, float pa, float b, float pb) {
    const float share = a + b;
    const float p = a >= b ? pa : pb;
    const float old = magnitude[t];
    phase[t] = share > old ? p : phase[t];
    magnitude[t] = old + share;
}

// Pitch-shift bin mapping. Each spectral peak (a bin above its two neighbours on either side,
// within 80 dB of the strongest) goes where the map sends it, at the fraction of a bin that the
// ratio gives, and every bin of its region (up to the lowest bin between it and the next peak)
// moves by the same distance, split between the two target bins around it. Moving each bin by
// its own map entry instead stretches a partial's window shape by the ratio, with gaps or doubled
// bins inside it: a tone lost up to 5.6 dB at some offsets from a bin and came out
// amplitude-modulated at the hop rate. Peaks use the sum of both channels, so both move alike.
// Phases are taken as they are: the frames are centred, so the bins of one partial share its
// phase at any shift (subtracting i × ratio turns from source bin i, a phase ramp across the
// bins, displaced every grain in time: clicks came out 8 to 9 ms late at +300 and +350 cents).
void mapByPeaks(const float* __restrict inML, const float* __restrict inMR, const float* __restrict inPL,
                const float* __restrict inPR, float* __restrict outML, float* __restrict outMR,
                float* __restrict outPL, float* __restrict outPR, int bins, const uint16_t* map, int mapped,
                float ratio, float* scratch) {
    // Summed levels with two guards below any magnitude on either side.
    float* level = scratch + 2;
    level[-2] = level[-1] = -1.0f;
    float strongest = 0.0f;
    int k = 0;
#if defined(__SSE2__)
    __m128 top = _mm_setzero_ps();
    for (; k + 4 <= bins; k += 4) {
        const __m128 m = _mm_add_ps(_mm_loadu_ps(inML + k), _mm_loadu_ps(inMR + k));
        _mm_storeu_ps(level + k, m);
        top = _mm_max_ps(top, m);
    }
    float lanes[4];
    _mm_storeu_ps(lanes, top);
    for (float v : lanes) strongest = v > strongest ? v : strongest;
#endif
    for (; k < bins; k++) {
        const float m = inML[k] + inMR[k];
        level[k] = m;
        strongest = m > strongest ? m : strongest;
    }
    level[bins] = level[bins + 1] = -1.0f;
    // Peaks more than 80 dB below the frame's strongest bin are rounding or dither noise, masked
    // anyway; their bins move with the nearest peak above that, and the frame needs far fewer
    // regions.
    const float floor = strongest * 1e-4f;

    auto region = [&](int low, int high, int peak) {
        if (peak >= mapped) return;
        const int shift = int(map[peak]) - peak;
        float f = float(peak) * ratio - float(map[peak]);
        f = f < 0.0f ? 0.0f : (f > 1.0f ? 1.0f : f);
        // Split between two bins, a partial's Hann window shape is averaged over the fraction:
        // its level falls by 1 − 0.375 f (1 − f) (0.86 dB at half a bin), which the gain restores.
        const float gain = 1.0f / (1.0f - 0.375f * f * (1.0f - f));
        const float g = (1.0f - f) * gain;
        f *= gain;
        // Target t takes the share g of source t − shift and f of source t − shift − 1, each
        // while that source lies in the region: the first target has no second share, the one
        // past the region's end only its second.
        int t = low + shift < 0 ? 0 : low + shift;
        const int last = high + shift < bins ? high + shift : bins - 1;
        if (t - shift == low && t <= last) {
            putBin(outML, outPL, t, inML[low] * g, inPL[low], 0.0f, inPL[low]);
            putBin(outMR, outPR, t, inMR[low] * g, inPR[low], 0.0f, inPR[low]);
            t++;
        }
        const bool tail = last - shift == high;
        const int end = tail ? last : last + 1;
#if defined(__SSE2__)
        const __m128 vg = _mm_set1_ps(g), vf = _mm_set1_ps(f);
        auto put4 = [&](const float* m, const float* ph, float* outM, float* outP, int i) {
            const __m128 a = _mm_mul_ps(_mm_loadu_ps(m + i), vg), b = _mm_mul_ps(_mm_loadu_ps(m + i - 1), vf);
            const __m128 first = _mm_cmpge_ps(a, b);
            const __m128 p =
                _mm_or_ps(_mm_and_ps(first, _mm_loadu_ps(ph + i)), _mm_andnot_ps(first, _mm_loadu_ps(ph + i - 1)));
            const __m128 share = _mm_add_ps(a, b), old = _mm_loadu_ps(outM + i + shift);
            const __m128 wins = _mm_cmpgt_ps(share, old);
            _mm_storeu_ps(outP + i + shift,
                          _mm_or_ps(_mm_and_ps(wins, p), _mm_andnot_ps(wins, _mm_loadu_ps(outP + i + shift))));
            _mm_storeu_ps(outM + i + shift, _mm_add_ps(old, share));
        };
        for (; t + 4 <= end; t += 4) {
            put4(inML, inPL, outML, outPL, t - shift);
            put4(inMR, inPR, outMR, outPR, t - shift);
        }
#endif
        for (; t < end; t++) {
            const int i = t - shift;
            putBin(outML, outPL, t, inML[i] * g, inPL[i], inML[i - 1] * f, inPL[i - 1]);
            putBin(outMR, outPR, t, inMR[i] * g, inPR[i], inMR[i - 1] * f, inPR[i - 1]);
        }
        if (tail && t == last) {
            putBin(outML, outPL, t, 0.0f, inPL[high - 1], inML[high - 1] * f, inPL[high - 1]);
            putBin(outMR, outPR, t, 0.0f, inPR[high - 1], inMR[high - 1] * f, inPR[high - 1]);
        }
    };
    // A peak closes the previous peak's region at the lowest bin between the two.
    int low = 0, peak = -1;
    auto found = [&](int next) {
        if (peak >= 0) {
            // The lowest level between them, then the first bin that has it.
            float lowest = level[peak + 1];
            int j = peak + 2;
#if defined(__SSE2__)
            __m128 least = _mm_set1_ps(lowest);
            for (; j + 4 <= next; j += 4) least = _mm_min_ps(least, _mm_loadu_ps(level + j));
            float lanes[4];
            _mm_storeu_ps(lanes, least);
            for (float v : lanes) lowest = v < lowest ? v : lowest;
#endif
            for (; j < next; j++) lowest = level[j] < lowest ? level[j] : lowest;
            int trough = peak + 1;
            while (level[trough] != lowest) trough++;
            region(low, trough, peak);
            low = trough;
        }
        peak = next;
    };
    auto isPeak = [&](int k) {
        const float m = level[k];
        return (m > floor) & (m > level[k - 1]) & (m > level[k - 2]) & (m >= level[k + 1]) & (m >= level[k + 2]);
    };
    k = 0;
#if defined(__SSE2__)
    const __m128 vfloor = _mm_set1_ps(floor);
    for (; k + 4 <= bins; k += 4) {
        const __m128 m = _mm_loadu_ps(level + k);
        __m128 p = _mm_and_ps(_mm_cmpgt_ps(m, vfloor), _mm_cmpgt_ps(m, _mm_loadu_ps(level + k - 1)));
        p = _mm_and_ps(p, _mm_cmpgt_ps(m, _mm_loadu_ps(level + k - 2)));
        p = _mm_and_ps(p, _mm_cmpge_ps(m, _mm_loadu_ps(level + k + 1)));
        p = _mm_and_ps(p, _mm_cmpge_ps(m, _mm_loadu_ps(level + k + 2)));
        for (int mask = _mm_movemask_ps(p); mask; mask &= mask - 1) found(k + __builtin_ctz(unsigned(mask)));
    }
#endif
    for (; k < bins; k++)
        if (isPeak(k)) found(k);
    if (peak >= 0) region(low, bins, peak);
}

}  // namespace

int stretchFrameStep(stretchInternals& d) {
    const int n = d.fftSize;
    const int bins = n / 2;
    const bool shifting = d.effectiveCents != 0;
    const int mag = shifting ? 8 : 4;  // analysis spectrum: magnitudes L, R, phases L, R from here

    // 1. Transient detector on the magnitudes summed over all pairs.
    const float* sumL = d.sets[0].buffer[mag];
    const float* sumR = d.sets[0].buffer[mag + 1];
    const unsigned quarter = unsigned(n / 4);
    if (d.numberOfPairs > 1) {
        timeStretchingBuffers* s = d.sets;
        if (d.numberOfPairs == 2) {
            Add2(s[0].buffer[mag], s[1].buffer[mag], d.summedL, quarter);
            Add2(s[0].buffer[mag + 1], s[1].buffer[mag + 1], d.summedR, quarter);
        } else if (d.numberOfPairs == 3) {
            Add2(s[0].buffer[mag], s[1].buffer[mag], d.summedL, quarter);
            Add1(s[2].buffer[mag], d.summedL, quarter);
            Add2(s[0].buffer[mag + 1], s[1].buffer[mag + 1], d.summedR, quarter);
            Add1(s[2].buffer[mag + 1], d.summedR, quarter);
        } else {
            Add4(s[0].buffer[mag], s[1].buffer[mag], s[2].buffer[mag], s[3].buffer[mag], d.summedL, quarter);
            Add4(s[0].buffer[mag + 1], s[1].buffer[mag + 1], s[2].buffer[mag + 1], s[3].buffer[mag + 1], d.summedR,
                 quarter);
        }
        sumL = d.summedL;
        sumR = d.summedR;
    }
    bool silence = false, percussive = false;
    const float curve = d.curve->process(sumL, sumR, &silence, &percussive);
    d.percussive = percussive;

    // 2, 3. Transient decision; a reset lasts one to three frames, 0.15 s between transients.
    const bool candidate = curve > 0.35f && (percussive || curve > 1.1f * d.previousCurve);
    d.previousCurve = curve;
    const bool transient = candidate && d.resetFrames <= 0 && d.gapFrames <= 0;
    bool resetPhases;
    if (transient || d.firstFrame) {
        d.resetFrames = 1;
        if (d.midSide) d.resetFrames = curve > 0.8f ? 3 : (curve > 0.5f ? 2 : 1);
        d.gapFrames = int(0.15f / (float(d.analysisHop) / float(d.sampleRate)));
        resetPhases = true;
    } else {
        resetPhases = d.resetFrames >= 2;
        d.resetFrames--;
        d.gapFrames--;
    }

    // 4. Synthesis hop: the nominal one corrected by the accumulated error, then smoothed.
    int h = int(d.nominalHop - d.feedbackGain * d.hopError);
    if (h < d.hopMin) h = d.hopMin;
    if (h > d.hopMax) h = d.hopMax;
    int hop = h;
    const int p = d.previousHop;
    if (p != 0) {
        const int diff = p > h ? p - h : h - p;
        if (diff < 5)
            hop = p;
        else if (diff <= 19)
            hop = p + (h > p ? 1 : -1);
    }
    if (hop < d.hopMin) hop = d.hopMin;  // only after a rate change left p outside the limits
    if (hop > d.hopMax) hop = d.hopMax;
    d.hopError += double(hop) - d.nominalHop;

    // 5, 6. Long silence resets too.
    d.silentFrames = silence ? d.silentFrames + 1 : 0;
    const int silentLimit = d.analysisHop < 1 ? 0 : n / d.analysisHop;
    const bool propagate = !resetPhases && d.silentFrames < silentLimit;

    if (propagate) {
        float factor = float(p != 0 ? p : hop) / float(d.analysisHop);
        if (shifting && d.compression == 0) factor *= d.pitchRatio;
        const int e = d.singleBins;
        for (int pair = 0; pair < d.numberOfPairs; pair++) {
            float** b = d.sets[pair].buffer;
            for (int ch = 0; ch < 2; ch++) {
                float* phase = b[mag + 2 + ch];
                float* previous = b[2 * ch];
                float* accumulated = b[2 * ch + 1];
                propagateSingle(phase, previous, accumulated, e, d.expectedAdvance, factor);
                propagateGroups(b[mag + ch], phase, previous, accumulated, e, bins, d.expectedAdvance, factor);
            }
        }
    } else {
        if (d.adaptiveSingle) d.singleBins = d.effectiveRate < 0.8f ? n / 4 : 64;
        for (int pair = 0; pair < d.numberOfPairs; pair++) {
            float** b = d.sets[pair].buffer;
            for (int ch = 0; ch < 2; ch++) {
                const float* phase = b[mag + 2 + ch];
                std::memcpy(b[2 * ch], phase, size_t(bins) * sizeof(float));
                std::memcpy(b[2 * ch + 1], phase, size_t(bins) * sizeof(float));
            }
        }
    }

    // 9. Bin mapping of a pitch shift or of frequency compression.
    if (shifting) {
        const uint16_t* map = d.binMap;
        const int mapped = d.mappedBins;
        for (int pair = 0; pair < d.numberOfPairs; pair++) {
            float** b = d.sets[pair].buffer;
            float *outML = b[4], *outMR = b[5], *outPL = b[6], *outPR = b[7];
            float *inML = b[8], *inMR = b[9], *inPL = b[10], *inPR = b[11];
            for (int i = 4; i < 8; i++) std::memset(b[i], 0, size_t(bins) * sizeof(float));
            if (d.compression == 0) {
                d.formant->correct(inML, inMR);
                mapByPeaks(inML, inMR, inPL, inPR, outML, outMR, outPL, outPR, bins, map, mapped, d.pitchRatio,
                           d.peakLevels);
            } else {
                const size_t bytes = size_t(mapped) * sizeof(float);
                std::memcpy(outML, inML, bytes);
                std::memcpy(outMR, inMR, bytes);
                std::memcpy(outPL, inPL, bytes);
                std::memcpy(outPR, inPR, bytes);
                if (!d.compressionWithCents || percussive) {
                    for (int i = mapped; i < bins; i++) {
                        const int t = map[i];
                        outML[t] += inML[i] * d.pitchRatio;
                        outMR[t] += inMR[i] * d.pitchRatio;
                    }
                }
            }
        }
    }
    return hop;
}

}  // namespace Orvane
