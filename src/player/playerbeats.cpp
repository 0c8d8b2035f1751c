// The player's beat helpers: pure functions of the public beat grid fields and of the phase and
// quantum the audio thread last wrote. Any thread.
#include "OrvaneSharedFields.h"
#include "player/OrvaneAdvancedAudioPlayer.h"
#include "player/playerInternals.h"

#include <cmath>

namespace Orvane {

namespace {

struct BeatGrid {
    double bpm;
    double firstBeatMs;  // a first beat below -1 counts as 0
    bool usable() const { return bpm >= 10; }  // false for a NaN too
    double beatMs() const { return 60000.0 / bpm; }
};

BeatGrid gridOf(AdvancedAudioPlayer& p) {
    const double fb = sharedLoad(p.firstBeatMs);
    return {sharedLoad(p.originalBPM), fb < -1 ? 0.0 : fb};
}

double fraction(double x) { return x - std::trunc(x); }

// `value` moved on by whole steps until it is not negative. Far below zero the steps are taken
// at once rather than one by one.
double notNegative(double value, double step) {
    if (value < -16 * step) value += std::ceil(-value / step) * step;
    while (value < 0) value += step;
    return value;
}

}  // namespace

uint8_t AdvancedAudioPlayer::closestBeatIndex(double ms) {
    const BeatGrid g = gridOf(*this);
    if (!g.usable()) return 0;
    const double beats = std::floor((ms - g.firstBeatMs) / g.beatMs());
    if (!std::isfinite(beats)) return 0;
    // Floored modulo: before the first beat the bar runs on backwards (..., 3, 4 | 1, 2, ...).
    double m = std::fmod(beats, 4.0);
    if (m < 0) m += 4.0;
    return uint8_t(m + 1.0);
}

double AdvancedAudioPlayer::closestBeatMs(double ms, uint8_t beatIndex) {
    const BeatGrid g = gridOf(*this);
    if (!g.usable() || !std::isfinite(ms)) return ms;
    const double fb = g.firstBeatMs, beat = g.beatMs();
    if (beatIndex == 0) {
        const double b0 = std::floor((ms - fb) / beat) * beat + fb, b1 = b0 + beat;
        return notNegative(std::fabs(b0 - ms) < std::fabs(b1 - ms) ? b0 : b1, beat);
    }
    const double bar = 240000.0 / g.bpm;
    const double c = (beatIndex - 1) * beat + std::floor((ms - fb) / bar) * bar + fb;
    double result;
    if (c > ms) {
        const double p = c - bar;
        result = (fb > p || !(std::fabs(p - ms) < std::fabs(c - ms))) ? c : p;
    } else {
        const double n = c + bar;
        result = std::fabs(c - ms) < std::fabs(n - ms) ? c : n;
    }
    return notNegative(result, bar);
}

double AdvancedAudioPlayer::getMsDifference(double phase, double quantum) {
    const double beat = 60000.0 / sharedLoad(originalBPM);
    if (!(phase >= 0 && phase <= 1) || !(quantum > 0) || !std::isfinite(quantum)) {
        phase = 0;
        quantum = 1;
    }
    double p = internals->ro.phase.load(std::memory_order_relaxed);
    const double q = internals->ro.quantum.load(std::memory_order_relaxed);
    if (!(q > 0) || !(p >= 0)) return 0;
    // Both on the smaller quantum.
    if (q > quantum) {
        p = fraction(p * q / quantum);
    } else if (quantum > q) {
        phase = fraction(phase * quantum / q);
        quantum = q;
    }
    double d = phase - p;
    if (phase > p && d >= 0.5) d -= 1;
    else if (!(phase > p) && p - phase >= 0.5) d += 1;
    return beat * quantum * d;
}

}  // namespace Orvane
