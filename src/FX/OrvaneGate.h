#pragma once
// Tempo-synced gate: alternates an open phase (gain 1) and a closed phase (a reduced gain set by
// wet), each `beats` beats long at `bpm`. Interleaved stereo float frames. Also the beat timing
// it shares with the roll (OrvaneRoll.h).
#include <cstdint>

#include "FX/OrvaneFX.h"

namespace Orvane {

// Phase timing of the gate and the roll: a position runs through a length of beats x 60 / bpm x
// samplerate frames (rounded up); a new `beats` value is taken up only at a boundary that stands
// on an aligned point of the 4-beat bar. A call holds at most one boundary. Audio thread.
struct BeatTiming {
    double beatsInUse = 1.0;
    int64_t position = 0;  // frames into the current phase or loop pass
    uint64_t frames = 0;   // frames since the effect last started (the bar position counts from here)

    // Result of one call: frames before the boundary (numberOfFrames when the call holds none,
    // 0 when it falls on the call's first frame), the position at the call's start and the
    // length in use.
    struct Step {
        uint32_t boundary;
        int64_t startPosition;
        int64_t length;
    };

    void restart(double beats) {
        beatsInUse = beats;
        position = 0;
        frames = 0;
    }
    // The tempo fields' take-up: `beats` every call (0.015625..4, non-finite 1), `bpm` in running
    // calls (40..250, non-finite 40); each clamped value is written back and returned.
    static float takeBeats(float& beats) { return fxClampField(beats, 0.015625f, 4.0f, 1.0f); }
    static float takeBpm(float& bpm) { return fxClampField(bpm, 40.0f, 250.0f, 40.0f); }
    // A ramp's gain after `frames` frames, by the same repeated single-precision addition the
    // ramp primitives use.
    static float rampedGain(float gain, float step, uint32_t frames) {
        if (step == 0.0f) return gain;
        for (uint32_t i = 0; i < frames; i++) gain += step;
        return gain;
    }
    // Runs the timing over numberOfFrames frames. `maximumLength` bounds the length in frames (the
    // roll's buffer); `beats` is the clamped public value, taken up at an aligned boundary.
    Step advance(float bpm, float beats, unsigned int samplerate, unsigned int numberOfFrames,
                 int64_t maximumLength = INT64_MAX);
};

class Gate : public FX {
public:
    // Public parameters: written by the owner with fxWrite at any time.
    float wet;    // 0..1, depth of the closed phase (1: silent); clamped and written back when it
                  // changed, also while off; non-finite 1; 1.0
    float bpm;    // 40..250, clamped and written back in running calls; non-finite 40; 40
    float beats;  // phase length in beats, 0.015625..4, clamped and written back every call; non-finite 1; 1.0

    explicit Gate(unsigned int samplerate);
    ~Gate() override;
    Gate(const Gate&) = delete;
    Gate& operator=(const Gate&) = delete;

    // Interleaved stereo; input == output allowed. False, writing nothing, for a null input or
    // output, 0 frames or when off. Starts open; disabling ramps to unity over one call.
    // Audio thread only.
    bool process(float* input, float* output, unsigned int numberOfFrames) override;

private:
    struct gateInternals;
    gateInternals* internals;
};

}  // namespace Orvane
