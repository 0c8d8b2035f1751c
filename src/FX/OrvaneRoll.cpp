#include "FX/OrvaneRoll.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "OrvaneDenormals.h"
#include "OrvaneMemory.h"
#include "mixer/OrvaneMixer.h"

namespace Orvane {

struct Roll::rollInternals {
    AlignedBuffer<float> buffer;  // capacity stereo frames, zeroed at allocation
    uint64_t capacity = 0;        // frames
    BeatTiming timing;
    float lastWet = 1.0f;
    float loopGain = 1.0f;
    float dryGain = 0.0f;
    uint64_t recorded = 0;  // frames recorded since the last reset (grows until it reaches the capacity)
    bool hasRecording = false;
    uint8_t lastEnabled = 0;
    uint8_t state = FXOff;

    void reset() {
        timing.position = 0;
        timing.frames = 0;
        recorded = 0;
        hasRecording = false;
    }
};

Roll::Roll(unsigned int rate, unsigned int maximumSamplerate) : wet(1.0f), bpm(40.0f), beats(1.0f) {
    samplerate = rate;
    internals = createRecord<rollInternals>();
    // 6 s at the maximum rate (single precision, as the buffer size has always been computed),
    // in whole 1024-frame blocks plus one.
    const float sixSeconds = std::ceil(float(maximumSamplerate) * 1.5f * 4.0f);
    const uint64_t capacity = (uint64_t(sixSeconds) / 1024 + 1) * 1024;
    if (!internals->buffer.allocate(size_t(capacity) * 2)) std::abort();
    internals->capacity = capacity;
}

Roll::~Roll() {
    destroyRecord(internals);
}

namespace {

// One stretch of output: live input and loop, each with its own ramping gain; either may be null.
void mixStretch(const float* input, const float* loop, float* output, float dryGain, float dryStep, float loopGain,
                float loopStep, uint32_t frames) {
    if (frames == 0) return;
    if (input) {
        ChangeVolume(input, output, dryGain, dryStep, frames);
        if (loop) ChangeVolumeAdd(loop, output, loopGain, loopStep, frames);
    } else if (loop) {
        ChangeVolume(loop, output, loopGain, loopStep, frames);
    } else {
        std::memset(output, 0, size_t(frames) * 2 * sizeof(float));
    }
}

}  // namespace

bool Roll::process(float* input, float* output, unsigned int numberOfFrames) {
    DenormalGuard denormals;
    rollInternals& s = *internals;

    if (fxTakeEnabled(enabled, s.lastEnabled, s.state) == FXTransition::AbortedFadeIn) s.reset();

    const float seenWet = fxRead(wet);
    if (!(seenWet == s.lastWet)) {
        const float w = fxClamp(seenWet, 0.0f, 1.0f, 1.0f);
        fxWriteBack(wet, seenWet, w);
        s.lastWet = w;
        if (w < 0.01f) {
            s.loopGain = 0.0f;
            s.dryGain = 1.0f;
        } else if (w > 0.99f) {
            s.loopGain = 1.0f;
            s.dryGain = 0.0f;
        } else if (w <= 0.05f) {
            s.loopGain = w / 0.95f;
            s.dryGain = 1.0f;
        } else {
            s.loopGain = w >= 0.95f ? 1.0f : w / 0.95f;
            s.dryGain = 1.0f - (w - 0.05f) / 0.95f;
        }
    }
    const float clampedBeats = BeatTiming::takeBeats(beats);
    if (!output || numberOfFrames == 0 || s.state == FXOff) return false;

    const float n = float(numberOfFrames);
    float loopGain = s.loopGain, dryGain = s.dryGain, loopStep = 0.0f, dryStep = 0.0f;
    if (s.state == FXFadingOut) {
        loopStep = -loopGain / n;
        dryStep = (1.0f - dryGain) / n;
    } else if (s.state == FXFadingIn) {
        s.timing.restart(clampedBeats);
        loopStep = s.loopGain / n;
        dryStep = -s.loopGain / n;
        loopGain = 0.0f;
        dryGain = 1.0f;
    }

    if (input && s.recorded < s.capacity) {
        const uint64_t room = s.capacity - s.recorded;
        const uint64_t count = room < numberOfFrames ? room : numberOfFrames;
        std::memcpy(s.buffer.data() + s.recorded * 2, input, size_t(count) * 2 * sizeof(float));
        s.recorded += numberOfFrames;
        s.hasRecording = true;
    }

    // The loop never runs past the buffer, whatever the rate.
    const BeatTiming::Step t = s.timing.advance(BeatTiming::takeBpm(bpm), clampedBeats, fxRead(samplerate),
                                                numberOfFrames, int64_t(s.capacity));

    const float* loopBase = s.hasRecording ? s.buffer.data() : nullptr;
    // Before the boundary: the current pass, read at buffer + position (within the length, so
    // within the buffer).
    const uint32_t first = t.boundary;
    mixStretch(input, loopBase ? loopBase + size_t(t.startPosition) * 2 : nullptr, output, dryGain, dryStep, loopGain,
               loopStep, first);
    if (first < numberOfFrames) {
        // After the boundary: the next pass from the buffer's start. A pass longer than the
        // buffer (a call longer than the capacity) has no loop beyond the buffer's end.
        dryGain = BeatTiming::rampedGain(dryGain, dryStep, first);
        loopGain = BeatTiming::rampedGain(loopGain, loopStep, first);
        const uint32_t second = numberOfFrames - first;
        const uint32_t withLoop = loopBase ? (uint64_t(second) < s.capacity ? second : uint32_t(s.capacity)) : 0;
        const size_t offset = size_t(first) * 2;
        const float* in = input ? input + offset : nullptr;
        if (withLoop > 0) mixStretch(in, loopBase, output + offset, dryGain, dryStep, loopGain, loopStep, withLoop);
        if (withLoop < second) {
            dryGain = BeatTiming::rampedGain(dryGain, dryStep, withLoop);
            loopGain = BeatTiming::rampedGain(loopGain, loopStep, withLoop);
            const size_t off2 = offset + size_t(withLoop) * 2;
            mixStretch(input ? input + off2 : nullptr, nullptr, output + off2, dryGain, dryStep, loopGain, loopStep,
                       second - withLoop);
        }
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
