#include "FX/OrvaneEcho.h"

#include <cmath>
#include <cstring>

#include "OrvaneDenormals.h"
#include "OrvaneMemory.h"
#include "mixer/OrvaneMixer.h"

namespace Orvane {

// ==== Delay =======================================================================================

struct Delay::delayInternals {
    float* line;       // L + maximumFrames stereo frames; the frames after L are the spare area
    float* scratch1;   // maximumFrames stereo frames each
    float* scratch2;
    double framesPerMs;
    float lastDelayMs;     // -1: the next call computes the read position
    float maximumDelayMs;
    uint32_t length;       // L, frames
    uint32_t maximumFrames;
    uint32_t writePosition;  // 0..L
    uint32_t readPosition;   // 0..L
    uint32_t filled;         // frames written since the last reset, at most L
    uint32_t delayFrames;    // the delay the read position stands for
    unsigned int lastSamplerate;
};

Delay::Delay(unsigned int maximumDelayMs, unsigned int maximumSamplerate, unsigned int maximumFrames,
             unsigned int rate)
    : delayMs(0.0f), samplerate(rate) {
    internals = createRecord<delayInternals>();
    delayInternals* d = internals;
    const uint64_t frames = maximumFrames ? maximumFrames : 1;
    const uint64_t longest = uint64_t(double(maximumDelayMs) * double(maximumSamplerate) * 0.001);
    uint64_t base = longest > 16 * frames ? longest : 16 * frames;
    base = (base + 15359) / 15360 * 15360;
    // The read of a block lies wholly in the last L frames written only while the delay plus the
    // block fits the line: the line holds at least the longest delay plus the largest block.
    const uint64_t length = base > longest + frames ? base : longest + frames;
    if (length + frames > (uint64_t(1) << 31) / 2) std::abort();
    d->length = uint32_t(length);
    d->maximumFrames = uint32_t(frames);
    d->line = static_cast<float*>(allocOrDie(size_t(length + frames) * 2 * sizeof(float)));
    d->scratch1 = static_cast<float*>(allocOrDie(size_t(frames) * 2 * sizeof(float)));
    d->scratch2 = static_cast<float*>(allocOrDie(size_t(frames) * 2 * sizeof(float)));
    d->lastDelayMs = -1.0f;
    d->maximumDelayMs = float(maximumDelayMs);
    d->framesPerMs = double(rate) * 0.001;
    d->lastSamplerate = rate;
}

Delay::~Delay() {
    alignedFree(internals->line);
    alignedFree(internals->scratch1);
    alignedFree(internals->scratch2);
    destroyRecord(internals);
}

float* Delay::process(float* input, int numberOfFrames) { return processWithFx(input, numberOfFrames, nullptr); }

namespace {

// Zeroes the line positions in [from, from + count) (from + count <= L) not written since the
// last reset, so that they read as silence.
inline void zeroUnfilled(float* line, uint32_t filled, uint32_t from, uint32_t count) {
    const uint32_t end = from + count;
    const uint32_t start = from > filled ? from : filled;
    if (start < end) std::memset(line + size_t(start) * 2, 0, size_t(end - start) * 2 * sizeof(float));
}

// Reads n frames at the read position r (0..L): contiguous in the line, or across the wrap into
// `scratch` when given, else by copying the wrapped part into the spare area after L.
float* makeOutput(float* line, uint32_t L, uint32_t filled, uint32_t& r, uint32_t n, float* scratch) {
    if (r >= L) r = 0;
    if (r + n > L) {
        const uint32_t first = L - r, rest = n - first;
        zeroUnfilled(line, filled, r, first);
        zeroUnfilled(line, filled, 0, rest);
        float* result;
        if (scratch) {
            std::memcpy(scratch, line + size_t(r) * 2, size_t(first) * 2 * sizeof(float));
            std::memcpy(scratch + size_t(first) * 2, line, size_t(rest) * 2 * sizeof(float));
            result = scratch;
        } else {
            std::memcpy(line + size_t(L) * 2, line, size_t(rest) * 2 * sizeof(float));
            result = line + size_t(r) * 2;
        }
        r = rest;
        return result;
    }
    zeroUnfilled(line, filled, r, n);
    float* result = line + size_t(r) * 2;
    r += n;
    return result;
}

inline void writePart(float* input, float* to, uint32_t frames, FX* fx) {
    if (frames == 0) return;
    if (!fx || !fx->process(input, to, frames)) std::memcpy(to, input, size_t(frames) * 2 * sizeof(float));
}

}  // namespace

float* Delay::processWithFx(float* input, int numberOfFrames, FX* fx) {
    DenormalGuard denormals;
    delayInternals* d = internals;
    const uint32_t L = d->length;
    if (!input) {
        d->filled = 0;
        d->writePosition = 0;
        d->lastDelayMs = -1.0f;
        return nullptr;
    }
    if (numberOfFrames <= 0) return d->line + size_t(d->readPosition % L) * 2;
    const uint32_t n = uint32_t(numberOfFrames) < d->maximumFrames ? uint32_t(numberOfFrames) : d->maximumFrames;

    // Append the block, split at the line's end.
    uint32_t w = d->writePosition;
    if (w >= L) w = 0;
    const uint32_t first = n < L - w ? n : L - w;
    writePart(input, d->line + size_t(w) * 2, first, fx);
    writePart(input + size_t(first) * 2, d->line, n - first, fx);
    d->writePosition = first == n ? w + n : n - first;
    d->filled = d->filled + n < L ? d->filled + n : L;

    const unsigned int rate = fxRead(samplerate);
    if (rate != d->lastSamplerate) {
        d->lastSamplerate = rate;
        d->framesPerMs = double(rate) * 0.001;
        d->lastDelayMs = -1.0f;
    }

    const float seen = fxRead(delayMs);
    if (seen == d->lastDelayMs && d->delayFrames + n <= L)
        return makeOutput(d->line, L, d->filled, d->readPosition, n, nullptr);

    // A NaN delay counts as 0; the delay in frames is held so that delay plus block fits the line
    // (reachable only at rates above the maximum the line was sized for).
    const float ms = fxWriteBack(delayMs, seen, fxClampInf(seen, 0.0f, d->maximumDelayMs, 0.0f));
    d->lastDelayMs = ms;
    uint32_t delay = fxTruncToUnsigned(double(ms) * d->framesPerMs);
    if (delay > L - n) delay = L - n;
    d->delayFrames = delay;
    // Write position minus block minus delay, reduced into 0..L-1 by a true modulo.
    const uint64_t end = uint64_t(d->writePosition) + L;  // position just after the block, plus L
    const uint32_t newRead = uint32_t((end - n - delay) % L);

    uint32_t oldRead = d->readPosition;
    const float* oldBlock = makeOutput(d->line, L, d->filled, oldRead, n, d->scratch1);
    d->readPosition = newRead;
    const float* newBlock = makeOutput(d->line, L, d->filled, d->readPosition, n, d->scratch2);
    // makeOutput returns the line itself for unwrapped reads; the mix goes to the spare area,
    // which neither read touches.
    float* spare = d->line + size_t(L) * 2;
    CrossStereo(oldBlock, newBlock, spare, 1.0f, 0.0f, 0.0f, 1.0f, n);
    return spare;
}

// ==== Echo ========================================================================================

struct Echo::echoInternals {
    float* line;          // maximumLength stereo frames
    uint32_t maximumLength;
    uint32_t length;      // current delay in frames, 1..maximumLength
    uint32_t position;    // 0..length-1
    const float* lastInput;
    float lastSamplerate, lastBpm, lastBeats;
    float wetGain, decayGain, inputGain, dryGain;
    uint8_t state;
    uint8_t lastEnabled;
    bool firstPass;  // the line has not been filled once since the last reset: not read
};

namespace {

// A NaN or infinity that reached the line (from the input or the inner effect) would be fed back
// for ever, even with a decay of 0 (NaN x 0 is NaN): it stays in the line as 0.
inline void scrubNonFinite(float* values, size_t count) {
    if (!HasNonFinite(values, unsigned(count))) return;
    for (size_t i = 0; i < count; ++i)
        if (!std::isfinite(values[i])) values[i] = 0.0f;
}

inline uint32_t roundedFrames(float frames, uint32_t limit) {
    const float r = std::round(frames);  // halves away from zero
    if (!(r >= 1.0f)) return 1;
    if (r >= float(limit)) return limit;
    return uint32_t(r);
}

}  // namespace

Echo::Echo(unsigned int rate, unsigned int maximumSamplerate)
    : dry(1.0f), wet(0.5f), bpm(128.0f), beats(0.5f), decay(0.5f) {
    samplerate = rate;
    internals = createRecord<echoInternals>();
    echoInternals* d = internals;
    // Three seconds at the maximum rate: two beats at 40 bpm. At least one frame.
    const double maxLength = std::round(3.0 * double(maximumSamplerate));
    d->maximumLength = maxLength < 1.0 ? 1u : uint32_t(maxLength);
    d->line = static_cast<float*>(allocOrDie(size_t(d->maximumLength) * 2 * sizeof(float)));
    d->length = roundedFrames(float(0.234375 * double(rate)), d->maximumLength);
    d->lastSamplerate = float(rate);
    d->lastBpm = -1.0f;
    d->lastBeats = 0.5f;
    d->dryGain = 1.0f;
    d->firstPass = true;
}

Echo::~Echo() {
    alignedFree(internals->line);
    destroyRecord(internals);
}

void Echo::setMix(float mix) {
    if (!std::isfinite(mix)) return;
    mix = mix < 0.0f ? 0.0f : (mix > 1.0f ? 1.0f : mix);
    fxWrite(wet, mix);
    fxWrite(dry, mix <= 0.5f ? 1.0f : 1.5f - mix);
}

bool Echo::process(float* input, float* output, unsigned int numberOfFrames) {
    return processWithFx(input, output, numberOfFrames, nullptr);
}

// Disabling during the fade-in, or the end of the fade-out: restart from an unfilled line.
static void echoReset(uint8_t& state, bool& firstPass, uint32_t& position, float& wetGain, float& decayGain,
                      float& inputGain, float& dryGain) {
    state = FXOff;
    firstPass = true;
    position = 0;
    wetGain = 0.0f;
    decayGain = 0.0f;
    inputGain = 0.0f;
    dryGain = 1.0f;
}

bool Echo::processWithFx(float* input, float* output, unsigned int numberOfFrames, FX* fx) {
    DenormalGuard denormals;
    echoInternals* d = internals;
    if (fxTakeEnabled(enabled, d->lastEnabled, d->state, true) == FXTransition::AbortedFadeIn) {
        echoReset(d->state, d->firstPass, d->position, d->wetGain, d->decayGain, d->inputGain, d->dryGain);
        return false;
    }
    if (numberOfFrames == 0 || !output || d->state == FXOff) return false;

    const float rate = float(fxRead(samplerate));
    if (rate != d->lastSamplerate) {
        d->lastSamplerate = rate;
        d->lastBpm = -1.0f;
    }
    const float bpmSeen = fxRead(bpm), beatsSeen = fxRead(beats);
    if (bpmSeen != d->lastBpm || beatsSeen != d->lastBeats) {
        const float b = fxWriteBack(bpm, bpmSeen, fxClamp(bpmSeen, 40.0f, 250.0f, 128.0f));
        const float k = fxWriteBack(beats, beatsSeen, fxClamp(beatsSeen, 0.03125f, 2.0f, 0.5f));
        d->lastBpm = b;
        d->lastBeats = k;
        // Never 0 frames: a sample rate of 0, or rates of about 66 Hz and below at the shortest
        // delay, would otherwise stop the stretch loop from advancing.
        d->length = roundedFrames(60.0f / b * rate * k, d->maximumLength);
        if (d->position >= d->length) d->position = 0;
    }

    float wetTarget = fxClampField(wet, 0.0f, 1.0f, 0.5f);
    float decayTarget = fxClampField(decay, 0.0f, 0.99f, 0.5f);
    if (d->state == FXFadingOut) wetTarget = decayTarget = 0.0f;
    float dryTarget = 1.0f, inputTarget = 0.0f;
    if (d->state == FXOn || d->state == FXFadingIn) {
        dryTarget = fxClampField(dry, 0.0f, 1.0f, 0.5f);
        inputTarget = 1.0f;
    }

    if (input != d->lastInput && d->lastInput == nullptr) d->inputGain = 0.0f;
    d->lastInput = input;

    float wetStep = 0.0f, decayStep = 0.0f, inputStep = 0.0f, dryStep = 0.0f;
    const bool ramp = wetTarget != d->wetGain || decayTarget != d->decayGain || inputTarget != d->inputGain ||
                      dryTarget != d->dryGain;
    if (ramp) {
        const float frames = float(numberOfFrames);
        wetStep = (wetTarget - d->wetGain) / frames;
        decayStep = (decayTarget - d->decayGain) / frames;
        inputStep = (inputTarget - d->inputGain) / frames;
        dryStep = (dryTarget - d->dryGain) / frames;
    }
    float gWet = d->wetGain, gDecay = d->decayGain, gInput = d->inputGain, gDry = d->dryGain;

    float level = 0.0f;
    bool measured = false;
    const float* in = input;
    float* out = output;
    unsigned int left = numberOfFrames;
    while (left > 0) {
        const uint32_t room = d->length - d->position;
        const uint32_t n = left < room ? left : room;
        float* seg = d->line + size_t(d->position) * 2;
        const bool readable = d->state != FXFadingIn && !d->firstPass;
        d->position += n;
        if (d->position >= d->length) {
            d->position = 0;
            d->firstPass = false;
        }

        if (d->state == FXRingingOut && readable) {
            const float l = Peak(seg, n * 2) * gWet;
            measured = true;
            if (std::isfinite(l) && l > level) level = l;
        }

        if (readable && in) {
            ChangeVolume(seg, seg, gDecay, decayStep, n);
            ChangeVolumeAdd(in, seg, gInput, inputStep, n);
        } else if (in) {
            ChangeVolume(in, seg, gInput, inputStep, n);
        } else if (readable) {
            ChangeVolume(seg, seg, gDecay, decayStep, n);
        } else {
            std::memset(seg, 0, size_t(n) * 2 * sizeof(float));
        }

        if (fx) fx->process(seg, seg, n);
        if (readable || in) scrubNonFinite(seg, size_t(n) * 2);

        // Dry first: output may be the input buffer, whose frames the dry path still needs.
        if (readable && in) {
            ChangeVolume(in, out, gDry, dryStep, n);
            ChangeVolumeAdd(seg, out, gWet, wetStep, n);
        } else if (in) {
            ChangeVolume(in, out, gDry, dryStep, n);
        } else if (readable) {
            ChangeVolume(seg, out, gWet, wetStep, n);
        } else {
            std::memset(out, 0, size_t(n) * 2 * sizeof(float));
        }

        if (ramp) {
            for (uint32_t i = 0; i < n; ++i) {
                gWet = gWet + wetStep;
                gDecay = gDecay + decayStep;
                gInput = gInput + inputStep;
                gDry = gDry + dryStep;
            }
        }
        if (in) in += size_t(n) * 2;
        out += size_t(n) * 2;
        left -= n;
    }
    d->wetGain = wetTarget;
    d->decayGain = decayTarget;
    d->inputGain = inputTarget;
    d->dryGain = dryTarget;

    switch (d->state) {
        case FXFadingIn: d->state = FXOn; break;
        case FXRingingOut:
            // Quiet once a read of the line found the tail at or below -100 dB (wet 0, decay 0 and
            // a silent line end it too); a call that could not read the line yet keeps ringing.
            if (measured && level <= 0.00001f) d->state = FXFadingOut;
            break;
        case FXFadingOut:
            echoReset(d->state, d->firstPass, d->position, d->wetGain, d->decayGain, d->inputGain, d->dryGain);
            break;
        default: break;
    }
    return true;
}

}  // namespace Orvane
