/*
 * Switches a stereo stream between unity and a reduced gain on beat boundaries.
 * BeatTiming::advance counts frames through the current phase and reports where in the block that
 * phase ends; Gate::process applies one gain ramp up to that point and another after it. The
 * internals carry phase, gains and timing from call to call, and a fade-in call restarts the
 * timing before advancing it, so counting begins with the first audible frame.
 */
#include "FX/OrvaneGate.h"

#include <cmath>
#include <new>

#include "OrvaneDenormals.h"
#include "OrvaneMemory.h"
#include "mixer/OrvaneMixer.h"

namespace Orvane {

namespace {

// a mod b for a length that may be 0 (sample rate 0): then every point counts as aligned.
inline double guardedMod(double a, double b) {
    if (!(b > 0.0) || !std::isfinite(b) || !std::isfinite(a)) return 0.0;
    return std::fmod(a, b);
}

}  // namespace

BeatTiming::Step BeatTiming::advance(float bpm, float beats, unsigned int samplerate, unsigned int numberOfFrames,
                                     int64_t maximumLength) {
    const double perBeat = 60.0 / double(bpm) * double(samplerate);
    double lengthF = std::ceil(beatsInUse * perBeat);
    // The negated test also turns NaN into 0. The limit is compared as double before the cast,
    // because converting an out-of-range double to int64_t is undefined.
    if (!(lengthF >= 0.0)) lengthF = 0.0;
    int64_t length = lengthF >= double(maximumLength) ? maximumLength : int64_t(lengthF);
    if (length < 0) length = 0;

    Step step{numberOfFrames, position, length};
    const int64_t n = numberOfFrames;
    // At 120 bpm, 48000 Hz and 1 beat the length is 24000: from position 23900, a 512-frame block
    // gets boundary 100 and leaves position 412. A rest equal to the block is no boundary yet; the
    // next call reports it at frame 0. The same happens when a faster tempo makes the length
    // shorter than the position.
    const int64_t rest = length - position;
    if (rest >= n) {
        position += n;
    } else {
        step.boundary = rest > 0 ? uint32_t(rest) : 0u;
        position = n - int64_t(step.boundary);
        const double beatsNow = double(beats);
        if (beatsNow != beatsInUse) {
            // Bar position at the boundary, in beats; the new length starts on a point aligned
            // to its own size (even beats for more than one beat).
            const double t = double(frames + step.boundary);
            const double x = guardedMod(t, 4.0 * perBeat) / (perBeat > 0.0 ? perBeat : 1.0);
            const double m = beatsNow > 1.0 ? 2.0 : (beatsNow < 1.0 ? beatsNow : 1.0);
            // With 4 beats requested, a boundary at bar beat 3 leaves 1 modulo 2, so the old
            // length stays; at beat 4, x wraps to 0 and the new length applies from the next call.
            if (guardedMod(x, m) < 0.05) beatsInUse = beatsNow;
        }
    }
    frames += uint64_t(numberOfFrames);
    return step;
}

struct Gate::gateInternals {
    BeatTiming timing;
    // This pair must agree, since closedGain is recomputed only when wet differs from lastWet: wet
    // 1 gives gain 0.
    float lastWet = 1.0f;
    float closedGain = 0.0f;
    bool closed = true;
    uint8_t lastEnabled = 0;
    uint8_t state = FXOff;

    void reset() {
        timing.position = 0;
        timing.frames = 0;
        closed = true;
    }
};

Gate::Gate(unsigned int rate) : wet(1.0f), bpm(40.0f), beats(1.0f) {
    samplerate = rate;
    internals = createRecord<gateInternals>();
}

Gate::~Gate() {
    destroyRecord(internals);
}

namespace {

// Gain of the closed phase for a clamped wet value.
float closedGainFor(float wet) {
    if (wet < 0.01f) return 1.0f;
    if (wet > 0.99f) return 0.0f;
    if (wet <= 0.05f) return 1.0f;
    // Wet 0.525 gives 1 - 0.475 / 0.95 = 0.5.
    return 1.0f - (wet - 0.05f) / 0.95f;
}

}  // namespace

bool Gate::process(float* input, float* output, unsigned int numberOfFrames) {
    DenormalGuard denormals;
    gateInternals& s = *internals;

    if (fxTakeEnabled(enabled, s.lastEnabled, s.state) == FXTransition::AbortedFadeIn) s.reset();

    const float seenWet = fxRead(wet);
    // The negated equality makes NaN count as a change.
    if (!(seenWet == s.lastWet)) {
        const float w = fxClamp(seenWet, 0.0f, 1.0f, 1.0f);
        fxWriteBack(wet, seenWet, w);
        s.lastWet = w;
        s.closedGain = closedGainFor(w);
    }
    const float clampedBeats = BeatTiming::takeBeats(beats);
    if (!input || !output || numberOfFrames == 0 || s.state == FXOff) return false;

    const float n = float(numberOfFrames);
    float gain = s.closed ? s.closedGain : 1.0f;
    float step = 0.0f;
    if (s.state == FXFadingOut) {
        step = (1.0f - gain) / n;
    } else if (s.state == FXFadingIn) {
        s.timing.restart(clampedBeats);
        s.closed = false;
        gain = 1.0f;
    }

    const BeatTiming::Step t =
        s.timing.advance(BeatTiming::takeBpm(bpm), clampedBeats, fxRead(samplerate), numberOfFrames);

    if (t.boundary > 0) ChangeVolume(input, output, gain, step, t.boundary);
    if (t.boundary < numberOfFrames) {
        // Repeats the first ramp's additions, so the second ramp starts from the value the first
        // one reached.
        const float atBoundary = BeatTiming::rampedGain(gain, step, t.boundary);
        s.closed = !s.closed;
        const float target = s.closed ? s.closedGain : 1.0f;
        const size_t offset = size_t(t.boundary) * 2;
        ChangeVolume(input + offset, output + offset, atBoundary, (target - atBoundary) / n,
                     numberOfFrames - t.boundary);
    }

    if (s.state == FXFadingIn) {
        s.state = FXOn;
    } else if (s.state == FXFadingOut) {
        s.state = FXOff;
        s.reset();
    }
    return true;
}

}  // namespace Orvane
