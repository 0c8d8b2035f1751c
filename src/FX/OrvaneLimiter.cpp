/*
 * Delays the signal in a short ring buffer while an envelope follows the undelayed peaks, so the
 * gain starts to fall before a peak is output. Each output frame mixes the undelayed input,
 * weighted by the direct gain, with the delayed frame, weighted by the limited gain divided by the
 * envelope. The fade states ramp these two weights in opposite directions over one call. Parameter
 * changes are picked up at the start of a running call, and getGainReductionDb collects the
 * minimum gain that process leaves behind.
 */
#include "FX/OrvaneLimiter.h"

#include <cmath>
#include <cstring>

#include "OrvaneDenormals.h"
#include "OrvaneMemory.h"

namespace Orvane {

namespace {
constexpr unsigned int kLookAhead = 32;  // frames of look-ahead and samples of peak hold
}

struct Limiter::limiterInternals {
    float line[kLookAhead * 2];
    float lastSamplerate, lastRelease, lastThreshold, lastCeiling;
    uint32_t writeIndex;
    uint32_t holdCount, holdLength;
    float held, envelope;
    float minimumGain;
    // limitedGain already includes the ceiling gain. The steps are added once per frame and zeroed
    // after each running call, so a ramp lasts one call.
    float limitedGain, directGain, limitedStep, directStep;
    float attackCoef, releaseCoef;
    float thresholdGain;
    uint8_t state;
    uint8_t lastEnabled;
};

Limiter::Limiter(unsigned int rate) : ceilingDb(0.0f), thresholdDb(0.0f), releaseSec(0.05f) {
    samplerate = rate;
    internals = createRecord<limiterInternals>();
    limiterInternals* d = internals;
    // Lies outside the clamped ranges, so the first running call computes the coefficients and
    // gains.
    d->lastSamplerate = d->lastRelease = d->lastThreshold = d->lastCeiling = -10000.0f;
    // Matches the delay: a held peak is replaced 32 frames after it arrived, on the frame where it
    // leaves the line.
    d->holdLength = kLookAhead;
    d->held = d->envelope = 1.0f;
    d->minimumGain = 1.0f;
}

Limiter::~Limiter() { destroyRecord(internals); }

float Limiter::getGainReductionDb() {
    return 20.0f * std::log10(sharedExchange(internals->minimumGain, 1.0f));
}

bool Limiter::process(float* input, float* output, unsigned int numberOfFrames) {
    DenormalGuard denormals;
    limiterInternals* d = internals;
    fxTakeEnabled(enabled, d->lastEnabled, d->state);
    if (d->state == FXOff || !input || !output || numberOfFrames == 0) return false;

    const float frames = float(numberOfFrames);
    // The half decibel is the margin under the ceiling: 0 dB gives 10^(-0.025), about 0.944.
    auto ceilingGainOf = [](float db) { return std::pow(10.0f, (db - 0.5f) / 20.0f); };
    auto takeCeiling = [&]() {
        const float seen = fxRead(ceilingDb);
        if (seen != d->lastCeiling) d->lastCeiling = fxWriteBack(ceilingDb, seen, fxClamp(seen, -40.0f, 0.0f, -20.0f));
        return ceilingGainOf(d->lastCeiling);
    };
    bool rampedLimited = false;
    float ceilingGain = 0.0f;
    if (d->state == FXFadingOut) {
        ceilingGain = takeCeiling();
        d->limitedStep = (0.0f - d->limitedGain) / frames;
        d->directGain = 0.0f;
        d->directStep = 1.0f / frames;
        rampedLimited = true;
    } else if (d->state == FXFadingIn) {
        ceilingGain = takeCeiling();
        d->limitedGain = 0.0f;
        d->limitedStep = ceilingGain / frames;
        d->directGain = 1.0f;
        d->directStep = -1.0f / frames;
        rampedLimited = true;
    }

    const unsigned int rateBits = fxRead(samplerate);
    const float rate = float(rateBits);
    const float releaseSeen = fxRead(releaseSec);
    if (rate != d->lastSamplerate) {
        d->lastSamplerate = rate;
        d->lastRelease = fxWriteBack(releaseSec, releaseSeen, fxClamp(releaseSeen, 0.001f, 1.0f, 0.5005f));
        // At 48000 Hz this is exp(-1/48), about 0.979, so each frame closes about 2% of the gap to
        // the held level.
        d->attackCoef = std::exp(-1.0f / (0.001f * rate));
        d->releaseCoef = std::exp(-1.0f / (d->lastRelease * rate));
    } else if (releaseSeen != d->lastRelease) {
        d->lastRelease = fxWriteBack(releaseSec, releaseSeen, fxClamp(releaseSeen, 0.001f, 1.0f, 0.5005f));
        d->releaseCoef = std::exp(-1.0f / (d->lastRelease * rate));
    }

    const float thresholdSeen = fxRead(thresholdDb);
    if (thresholdSeen != d->lastThreshold) {
        d->lastThreshold = fxWriteBack(thresholdDb, thresholdSeen, fxClamp(thresholdSeen, -40.0f, 0.0f, -20.0f));
        d->thresholdGain = std::pow(10.0f, (d->lastThreshold - 0.5f) / 20.0f);
    }

    if (d->state == FXOn) {
        const float seen = fxRead(ceilingDb);
        if (seen != d->lastCeiling) {
            d->lastCeiling = fxWriteBack(ceilingDb, seen, fxClamp(seen, -40.0f, 0.0f, -20.0f));
            ceilingGain = ceilingGainOf(d->lastCeiling);
            // Ramps from the gain in use to the new ceiling gain across this block, avoiding a
            // jump in level.
            d->limitedStep = (ceilingGain - d->limitedGain) / frames;
            rampedLimited = true;
        }
    }

    float held = d->held, envelope = d->envelope, limited = d->limitedGain, direct = d->directGain;
    const float limitedStep = d->limitedStep, directStep = d->directStep;
    const float attack = d->attackCoef, release = d->releaseCoef, threshold = d->thresholdGain;
    uint32_t hold = d->holdCount, index = d->writeIndex;
    const uint32_t holdLength = d->holdLength;
    // Starts at 1, so boosting quiet passages reads as 0 dB of reduction.
    float smallest = 1.0f;
    const float* in = input;
    float* out = output;
    for (unsigned int left = numberOfFrames; left > 0;) {
        // Runs end where the 32-frame line wraps.
        const uint32_t run = left < kLookAhead - index ? left : kLookAhead - index;
        // From index 20 with 100 frames left, the runs are 12, 32, 32 and 24 frames.
        float* slot = d->line + index * 2;
        for (uint32_t f = 0; f < run; ++f) {
            const float l = in[2 * f], r = in[2 * f + 1];
            const float al = std::fabs(l), ar = std::fabs(r);
            const float peak = al > ar ? al : ar;
            // The threshold is the floor of the level, which keeps the division by the envelope
            // finite in silence. With threshold -20 and ceiling 0 the two half decibels cancel,
            // and quiet signals rise by 20 dB.
            const float lvl = threshold > peak ? threshold : peak;
            ++hold;
            if (hold >= holdLength || lvl > held) {
                held = lvl;
                hold = 0;
            }
            // Moves the envelope towards the held level, keeping the coefficient's share of the
            // old distance: fast when rising, slow when falling.
            envelope = (envelope - held) * (held > envelope ? attack : release) + held;
            const float g = 1.0f / envelope;
            const float gl = g * limited;
            // The slot still holds the frame from 32 frames ago, so it must be read before the new
            // input overwrites it. Copying l and r first is what allows input and output to be the
            // same buffer.
            out[2 * f] = direct * l + gl * slot[2 * f];
            out[2 * f + 1] = direct * r + gl * slot[2 * f + 1];
            slot[2 * f] = l;
            slot[2 * f + 1] = r;
            if (g < smallest) smallest = g;
            limited = limited + limitedStep;
            direct = direct + directStep;
        }
        index = (index + run) % kLookAhead;
        in += size_t(run) * 2;
        out += size_t(run) * 2;
        left -= run;
    }
    d->holdCount = hold;
    d->writeIndex = index;
    // An infinite or NaN sample can reach the envelope; restarting from 1 keeps it from spoiling
    // later calls.
    d->held = std::isfinite(held) ? held : 1.0f;
    d->envelope = std::isfinite(envelope) ? envelope : 1.0f;
    if (!std::isfinite(smallest)) smallest = 1.0f;
    sharedLowerTo(d->minimumGain, smallest);
    // Lands exactly on the target, without the rounding error of the repeated additions. After a
    // fade-out the value is not 0, but the next fade-in sets it to 0 before use.
    d->limitedGain = rampedLimited ? ceilingGain : limited;
    d->directGain = direct;
    d->limitedStep = d->directStep = 0.0f;
    if (d->state == FXFadingIn) {
        d->directGain = 0.0f;
        d->state = FXOn;
    } else if (d->state == FXFadingOut) {
        d->state = FXOff;
        // Stops old audio from sounding at the next start. The write index can stay where it is,
        // since every slot is now silent.
        std::memset(d->line, 0, sizeof d->line);
        d->held = d->envelope = 1.0f;
        fxWrite(d->minimumGain, 1.0f);
        d->holdCount = 0;
    }
    return true;
}

}  // namespace Orvane
