/*
 * Locates the first beat of a track whose tempo is already known. Onsets are linked into chains
 * one beat apart, chains with the same phase pool their strength, and the strongest phase is
 * reduced to a position within the first bar. That position is then moved back by the usual run of
 * loud points before the bar starts, and finally along the beats towards the hint. The chain
 * search consumes the curve, so a second run needs a fresh copy.
 */
#include "analyzer/beatgrid.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "OrvaneMemory.h"

namespace Orvane {

namespace beatgrid {

namespace {

constexpr float kPointMs = 6.6666665f;   // one point, 1/150 s
constexpr double kHintReachMs = 26.666666666666668;  // four points

// first and last are point indices. value starts as the mean onset strength, grows when chains are
// folded together, and is 0 once a chain has been folded into another.
struct Chain {
    int first, last;
    float value;
};

inline double rnd(double x) { return std::round(x); }

}  // namespace

double process(float bpm, unsigned int count, float* curve, const float* averages, const float* peaks,
               double beatHintMs) {
    // Written as a negated range test so that a NaN tempo is refused too.
    if (!(bpm >= 40.0f && bpm <= 250.0f) || count == 0) return 0.0;
    const int n = int(count);
    const double r = 60000.0 / double(bpm);

    size_t capacity = 1024;
    AlignedBuffer<Chain> chains;
    if (!chains.allocate(capacity)) return 0.0;

    // Break accents: a loud stretch after ten or more quiet points.
    int quiet = 0;
    for (int i = 0; i < n; ++i) {
        if (averages[i] < 0.5f) {
            ++quiet;
            continue;
        }
        if (quiet >= 10) {
            int loud = 0;
            for (int j = i; j < i + 10 && j < n; ++j)
                if (averages[j] > 0.5f) ++loud;
            // The boost is well above the threshold of 10 that the chain search below uses.
            if (loud >= 4) curve[i] += 50.0f;
            i += 9;  // the scan resumes one point after the ten-point window
        }
        quiet = 0;
    }

    const double trackMs = std::floor(double(count) * kPointMs);
    size_t numberOfChains = 0;
    for (int k = 0; k < n; ++k) {
        if (!(curve[k] > 10.0f)) continue;
        double e = double(k) * kPointMs + r;
        if (e >= trackMs) continue;
        int last = k, span = 1, misses = 0, hits = 1;
        double sum = curve[k];
        while (e < trackMs) {
            // 0.15 points per ms: at 150 bpm a beat is 400 ms, so the beat after point 0 is looked
            // for at points 59 to 61.
            const int centre = int(rnd(e * 0.15));
            int hit = -1;
            for (int p = centre - 1; p <= centre + 1; ++p) {
                if (p < 0 || p >= n) continue;
                // The first strong point in the window counts as the hit, but all three are
                // cleared so that none can start or feed a later chain.
                if (hit < 0 && curve[p] > 10.0f) {
                    hit = p;
                    sum += curve[p];
                }
                curve[p] = 0.0f;
            }
            if (hit >= 0) {
                last = hit;
                // Missed beats enter the span once a later hit bridges them. Hits on beats 0, 1
                // and 3 give a span of 4 with 3 hits; misses at the end add nothing.
                span += misses + 1;
                misses = 0;
                ++hits;
            } else if (++misses == 3) {
                break;
            }
            // Steps from the expected time, not from the hit, so one-point deviations do not add
            // up.
            e += r;
        }
        if (span >= 16) {
            if (numberOfChains == capacity) {
                AlignedBuffer<Chain> grown;
                if (!grown.allocate(capacity + 1024)) return 0.0;
                for (size_t i = 0; i < numberOfChains; ++i) grown[i] = chains[i];
                chains = std::move(grown);
                capacity += 1024;
            }
            chains[numberOfChains++] = Chain{k, last, float(sum / hits)};
        }
    }
    if (numberOfChains == 0) return 0.0;

    // Chains a whole number of beats apart (within one point) share a phase: fold them together.
    for (size_t c = 0; c < numberOfChains; ++c) {
        if (!(chains[c].value > 0.0f)) continue;
        const int start = chains[c].first;
        for (size_t x = c + 1; x < numberOfChains; ++x) {
            const double delta = std::fabs(double(chains[x].first - start)) * kPointMs / r;
            // At 150 bpm, starts 180 points apart are exactly 3 beats and merge; 182 points are
            // 13.3 ms off the beat and stay separate.
            if (std::fabs(rnd(delta) - delta) * r <= kPointMs) {
                if (chains[x].first < chains[c].first) chains[c].first = chains[x].first;
                if (chains[x].last > chains[c].last) chains[c].last = chains[x].last;
                chains[c].value += chains[x].value;
                chains[x].value = 0.0f;
            }
        }
    }
    size_t best = 0;
    for (size_t c = 1; c < numberOfChains; ++c)
        if (chains[c].value > chains[best].value) best = c;

    const double bar = 4.0 * r;
    double t = double(chains[best].first) / 0.15;
    // Keeps the phase but moves it into the first bar: at 120 bpm a bar is 2000 ms, so 5000 ms
    // becomes 1000 ms.
    t -= std::floor(t / bar) * bar;

    // Downbeat gap: how many points before each bar start are still loud.
    int gaps[5] = {};
    for (double p = t;; p += bar) {
        const int64_t o = int64_t(p * 0.15);
        if (o >= int64_t(count)) break;
        // Five points before the bar start are read below, so o must be at least 5.
        if (o < 5) continue;
        for (int m = 0; m < 5; ++m) {
            // The first quiet point going backwards ends the run, so gaps[m] counts bars preceded
            // by exactly m loud points. Bars with five loud points are not counted.
            if (peaks[o - m - 1] < 0.5f) {
                ++gaps[m];
                break;
            }
        }
    }
    int m = 0;
    for (int i = 1; i < 5; ++i)
        if (gaps[i] > gaps[m]) m = i;
    // The commonest run length wins, the shorter one on a tie. A run of 2 moves the start 13.3 ms
    // earlier, or to the end of the bar if that falls before zero.
    if (m > 0) {
        t -= double(m) * 1000.0 / 150.0;
        if (t < 0.0) t += bar;
    }

    // Walks beat by beat from t to about one beat past the hint. Without a beat within reach the
    // hint is ignored and t stands.
    if (beatHintMs > 0.0) {
        if (t > beatHintMs) {
            const double floorMs = std::max(0.0, beatHintMs - r);
            for (double b = t; b >= floorMs; b -= r)
                if (std::fabs(b - beatHintMs) <= kHintReachMs) return b;
        } else {
            for (double b = t; b <= beatHintMs + r; b += r)
                if (std::fabs(b - beatHintMs) <= kHintReachMs) return b;
        }
    }
    return t;
}

}  // namespace beatgrid

}  // namespace Orvane
