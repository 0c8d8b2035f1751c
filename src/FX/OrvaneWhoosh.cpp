/*
 * Adds low-pass filtered noise to interleaved stereo frames, or produces it alone when there is no
 * input. Each process call takes the enable switch, then the parameters, derives the coefficients
 * when the rate or frequency changed, and finally runs generator, filter and gain ramp frame by
 * frame. Filter history, generator words and the last target gain carry over between calls, so
 * consecutive blocks join without a jump. The input never passes through the filter.
 */
#include "FX/OrvaneWhoosh.h"

#include <cmath>
#include <cstdint>
#include <new>

#include "OrvaneDenormals.h"
#include "OrvaneMemory.h"

namespace Orvane {

namespace {

// Noise generator start words per lane (left, right): r = 67452301h, 17452301h; t = EFCDAB89h.
constexpr uint32_t kStartR[2] = {1732584193u, 390406913u};
constexpr uint32_t kStartT[2] = {4023233417u, 4023233417u};

// The coefficients are computed for at most this fraction of the rate: the Q = 2 low-pass is
// stable only below half the rate, and the public 20..20000 Hz range reaches past it under 40 kHz.
constexpr double kMaxCornerOfRate = 0.475;

}  // namespace

struct Whoosh::whooshInternals {
    float b0, b1, b2, c1, c2;  // y = b0 x + b1 x1 + b2 x2 + c1 y1 + c2 y2
    float history[2][4];       // per channel x[n-1], x[n-2], y[n-1], y[n-2]
    uint32_t r[2], t[2];       // noise generator lanes
    unsigned int lastSamplerate;
    float lastWet, lastFrequency;
    float level;       // noise level for the last frequency
    float lastTarget;  // gain the previous call ended at
    uint8_t state;
    uint8_t lastEnabled;
};

Whoosh::Whoosh(unsigned int rate) {
    samplerate = rate;
    internals = createRecord<whooshInternals>();
    whooshInternals* d = internals;
    d->lastWet = 0.4f;
    d->lastFrequency = 500.0f;
    d->level = 0.3f;
    for (int c = 0; c < 2; ++c) {
        d->r[c] = kStartR[c];
        d->t[c] = kStartT[c];
    }
    // lastSamplerate 0 differs from any real rate, so the first call computes the coefficients;
    // at 0 Hz the coefficients stay 0 (no noise).
}

Whoosh::~Whoosh() { destroyRecord(internals); }

bool Whoosh::process(float* input, float* output, unsigned int numberOfFrames) {
    DenormalGuard denormals;
    whooshInternals* d = internals;
    // Restoring the start words as well as the history makes each run after a reset begin with the
    // same noise sequence.
    const auto reset = [d] {
        d->lastTarget = 0.0f;
        for (int c = 0; c < 2; ++c) {
            for (float& v : d->history[c]) v = 0.0f;
            d->r[c] = kStartR[c];
            d->t[c] = kStartT[c];
        }
    };
    if (fxTakeEnabled(enabled, d->lastEnabled, d->state) == FXTransition::AbortedFadeIn) reset();
    // Leaves before any state change below, so a pending fade waits for a call with frames, and
    // the ramp steps never divide by zero.
    if (!output || numberOfFrames == 0) return false;

    const float seenWet = fxRead(wet);
    // A non-finite wet is neither stored nor written back; the last good value stays in force.
    if (seenWet != d->lastWet && std::isfinite(seenWet))
        d->lastWet = fxWriteBack(wet, seenWet, fxClamp(seenWet, 0.0f, 1.0f, 0.0f));

    const unsigned int rate = fxRead(samplerate);
    bool recompute = rate != d->lastSamplerate;
    d->lastSamplerate = rate;
    const float seenFrequency = fxRead(frequency);
    if (seenFrequency != d->lastFrequency && std::isfinite(seenFrequency)) {
        d->lastFrequency = fxWriteBack(frequency, seenFrequency, fxClamp(seenFrequency, 20.0f, 20000.0f, 20.0f));
        recompute = true;
    }
    if (recompute) {
        const float f = d->lastFrequency;
        // Flat at 0.3 up to 1000 Hz, then falling linearly to the 0.15 floor, reached at 10500 Hz:
        // 0.3 * (1 - 9500 / 19000) = 0.15.
        d->level = f <= 1000.0f ? 0.3f : std::fmax(0.15f, 0.3f * (1.0f - (f - 1000.0f) / 19000.0f));
        d->b0 = d->b1 = d->b2 = d->c1 = d->c2 = 0.0f;
        if (rate > 0) {
            double corner = double(f);
            // At 32000 Hz a requested 20000 becomes 15200 here. Only the local corner is held, so
            // lastFrequency keeps the request for a later, higher rate.
            if (corner > kMaxCornerOfRate * double(rate)) corner = kMaxCornerOfRate * double(rate);
            const double w0 = corner / double(rate) * 6.2831853071795862;
            const double alpha = std::sin(w0) / 4.0000000596046448;
            const double cw = std::cos(w0);
            const auto finite = [](double v) {
                const float x = float(v);
                return std::isfinite(x) ? x : 0.0f;
            };
            d->b0 = d->b2 = finite(0.5 * (1.0 - cw) / (1.0 + alpha));
            d->b1 = finite((1.0 - cw) / (1.0 + alpha));
            // The feedback coefficients are stored already negated, so the sample loop adds all
            // five products.
            d->c1 = finite(2.0 * cw / (1.0 + alpha));
            d->c2 = finite(-(1.0 - alpha) / (1.0 + alpha));
        }
    }

    const float target = d->lastWet * d->level;
    const float previous = d->lastTarget;
    // Stored even while off, which is why a fade-in starts from 0 and not from this value.
    d->lastTarget = target;
    if (d->state == FXOff) return false;

    float gain, step;
    const float frames = float(numberOfFrames);
    if (d->state == FXFadingOut) {
        gain = previous;
        step = -target / frames;
    } else if (d->state == FXFadingIn) {
        gain = 0.0f;
        // With wet 0.4 and level 0.3 the target is 0.12; over 480 frames that is 0.00025 per
        // frame.
        step = target / frames;
    } else {
        gain = previous;
        step = (target - previous) / frames;
    }

    const float b0 = d->b0, b1 = d->b1, b2 = d->b2, c1 = d->c1, c2 = d->c2;
    float* hl = d->history[0];
    float* hr = d->history[1];
    uint32_t rl = d->r[0], rr = d->r[1], tl = d->t[0], tr = d->t[1];
    constexpr float kScale = 4.656612873077392578125e-10f;  // 2^-31
    for (unsigned int i = 0; i < numberOfFrames; ++i) {
        // Read as signed, the word scales to -1..1; the start word EFCDAB89h gives about -0.127 in
        // both lanes, which diverge from the next frame because their r words differ.
        const float nl = float(int32_t(tl)) * kScale;
        const float nr = float(int32_t(tr)) * kScale;
        const float yl = b0 * nl + b1 * hl[0] + b2 * hl[1] + c1 * hl[2] + c2 * hl[3];
        const float yr = b0 * nr + b1 * hr[0] + b2 * hr[1] + c1 * hr[2] + c2 * hr[3];
        // The older value must move first, or both slots would hold the newest sample.
        hl[1] = hl[0];
        hl[0] = nl;
        hl[3] = hl[2];
        hl[2] = yl;
        hr[1] = hr[0];
        hr[0] = nr;
        hr[3] = hr[2];
        hr[2] = yr;
        // Both input samples are read before either output is written, so input and output may be
        // the same buffer.
        const float inl = input ? input[2 * i] : 0.0f;
        const float inr = input ? input[2 * i + 1] : 0.0f;
        output[2 * i] = inl + yl * gain;
        output[2 * i + 1] = inr + yr * gain;
        gain = gain + step;
        rl ^= tl;
        rr ^= tr;
        tl += rl;
        tr += rr;
    }
    d->r[0] = rl;
    d->r[1] = rr;
    d->t[0] = tl;
    d->t[1] = tr;
    // A non-finite value left here would return through the feedback terms in every later call.
    for (int c = 0; c < 2; ++c)
        for (float& v : d->history[c])
            if (!std::isfinite(v)) v = 0.0f;

    if (d->state == FXFadingIn) {
        d->state = FXOn;
    } else if (d->state == FXFadingOut) {
        reset();
        d->state = FXOff;
    }
    return true;
}

}  // namespace Orvane
