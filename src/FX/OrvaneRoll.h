#pragma once
// Tempo-synced roll: records the signal from the moment it is enabled and repeats the first
// `beats` beats of the recording as a loop, mixed with the live signal by `wet`. Interleaved
// stereo float frames. Timing as the gate's (BeatTiming, OrvaneGate.h).
#include "FX/OrvaneGate.h"

namespace Orvane {

class Roll : public FX {
public:
    // Public parameters: written by the owner with fxWrite at any time.
    float wet;    // 0..1, loop level against the live signal; clamped and written back when it
                  // changed, also while off; non-finite 1; 1.0
    float bpm;    // 40..250, clamped and written back in running calls; non-finite 40; 40
    float beats;  // loop length in beats, 0.015625..4, clamped and written back every call; non-finite 1; 1.0

    // The recording buffer holds 6 s (4 beats at 40 bpm) at maximumSamplerate, rounded up to
    // whole 1024-frame blocks plus one, zeroed (ends the process when out of memory). At rates
    // above maximumSamplerate the loop is cut to the buffer. Any thread.
    Roll(unsigned int samplerate, unsigned int maximumSamplerate);
    ~Roll() override;
    Roll(const Roll&) = delete;
    Roll& operator=(const Roll&) = delete;

    // Interleaved stereo; input == output allowed; a null input is no live signal (only the
    // loop sounds, and nothing is recorded). False, writing nothing, for a null output, 0 frames
    // or when off. Audio thread only.
    bool process(float* input, float* output, unsigned int numberOfFrames) override;

private:
    struct rollInternals;
    rollInternals* internals;
};

}  // namespace Orvane
