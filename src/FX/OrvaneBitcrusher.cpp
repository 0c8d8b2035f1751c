#include "FX/OrvaneBitcrusher.h"

#include <cmath>
#include <cstring>
#include <new>

#include "OrvaneDenormals.h"
#include "OrvaneMemory.h"
#include "mixer/OrvaneMixer.h"

namespace Orvane {

namespace {
constexpr unsigned int kFadeFrames = 64;
}

struct Bitcrusher::bitcrusherInternals {
    float dry[kFadeFrames * 2];  // the frames the on/off crossfade mixes back in
    float phase;                 // 0..1, one hold period per unit
    float held[2];               // the sample being held, left and right
    float scale, inverseScale;   // 2^bits and 2^-bits
    float increment;             // phase advance per frame: frequency / samplerate
    unsigned int lastSamplerate;
    uint32_t lastFrequency;
    uint8_t lastBits;
    bool bypass;
    bool taken;  // the parameters were taken up once (the first call always takes them)
    uint8_t state;
    uint8_t lastEnabled;
};

Bitcrusher::Bitcrusher(unsigned int rate) {
    samplerate = rate;
    internals = createRecord<bitcrusherInternals>();
    internals->bypass = true;
}

Bitcrusher::~Bitcrusher() { destroyRecord(internals); }

bool Bitcrusher::process(float* input, float* output, unsigned int numberOfFrames) {
    DenormalGuard denormals;
    bitcrusherInternals* d = internals;

    // Parameter take-up happens at every call, before the on/off state is looked at.
    const unsigned int rate = fxRead(samplerate);
    const uint32_t seenFrequency = fxRead(frequency);
    const uint8_t seenBits = fxRead(bits);
    if (!d->taken || rate != d->lastSamplerate || seenFrequency != d->lastFrequency || seenBits != d->lastBits) {
        const uint32_t fmax = (rate >= 2 && rate <= 40001) ? rate / 2 - 1 : 20000;
        uint32_t f = seenFrequency < 20 ? 20 : seenFrequency;
        if (f > fmax) f = fmax;  // below 40 Hz the hold rate ends under 20 Hz
        uint8_t b = seenBits == 0 ? 1 : (seenBits > 16 ? 16 : seenBits);
        d->lastFrequency = fxWriteBack(frequency, seenFrequency, f);
        d->lastBits = fxWriteBack(bits, seenBits, b);
        d->lastSamplerate = rate;
        d->taken = true;
        d->bypass = f == fmax && b == 16;
        // At 0 Hz there is no hold period to speak of: a new sample every frame.
        d->increment = rate ? float(f) / float(rate) : 1.0f;
        d->scale = float(1u << b);
        d->inverseScale = 1.0f / d->scale;
    }

    if (fxTakeEnabled(enabled, d->lastEnabled, d->state) == FXTransition::AbortedFadeIn) {
        d->phase = 0.0f;
        d->held[0] = d->held[1] = 0.0f;
    }
    if (d->state == FXOff || !input || !output || numberOfFrames == 0) return false;

    const unsigned int n = numberOfFrames < kFadeFrames ? numberOfFrames : kFadeFrames;
    if (d->bypass) {
        // The state does not advance while bypassed; the hold picks up from the latest input.
        d->held[0] = input[2 * (numberOfFrames - 1)];
        d->held[1] = input[2 * (numberOfFrames - 1) + 1];
        return false;
    }
    if (d->state == FXFadingIn)
        std::memcpy(d->dry, input, size_t(n) * 2 * sizeof(float));
    else if (d->state == FXFadingOut)
        std::memcpy(d->dry, input + 2 * size_t(numberOfFrames - n), size_t(n) * 2 * sizeof(float));

    float phase = d->phase, heldL = d->held[0], heldR = d->held[1];
    const float increment = d->increment, scale = d->scale, inverse = d->inverseScale;
    for (unsigned int i = 0; i < numberOfFrames; ++i) {
        const float next = phase + increment;
        if (next >= 1.0f) {
            // trunc(x * scale + 0.5) / scale; the truncation maps NaN to 0 and saturates.
            heldL = float(fxTruncToInt(input[2 * i] * scale + 0.5f)) * inverse;
            heldR = float(fxTruncToInt(input[2 * i + 1] * scale + 0.5f)) * inverse;
        }
        output[2 * i] = heldL;
        output[2 * i + 1] = heldR;
        phase = next - std::floor(next);
    }
    d->phase = phase;
    d->held[0] = heldL;
    d->held[1] = heldR;

    if (d->state == FXFadingIn) {
        CrossStereo(output, d->dry, output, 0.0f, 1.0f, 1.0f, 0.0f, n);
        d->state = FXOn;
    } else if (d->state == FXFadingOut) {
        float* tail = output + 2 * size_t(numberOfFrames - n);
        CrossStereo(tail, d->dry, tail, 1.0f, 0.0f, 0.0f, 1.0f, n);
        d->phase = 0.0f;
        d->held[0] = d->held[1] = 0.0f;
        d->state = FXOff;
    }
    return true;
}

}  // namespace Orvane
