#pragma once
// Whoosh: low-passed stereo white noise added to the signal; the noise level falls for higher
// cut-off frequencies.
#include "FX/OrvaneFX.h"

namespace Orvane {

class Whoosh : public FX {
public:
    // Public parameters: written by the owner from any thread with fxWrite. A changed finite value
    // is clamped and written back by the next call that runs; a non-finite one is ignored.
    float wet = 0.4f;         // level of the added noise, 0..1
    float frequency = 500.0f;  // Hz, 20..20000: corner of the noise's Q = 2 low-pass (+6 dB there)

    // Allocates the private state (ends the process when out of memory). Any thread.
    explicit Whoosh(unsigned int samplerate);
    ~Whoosh() override;
    Whoosh(const Whoosh&) = delete;
    Whoosh& operator=(const Whoosh&) = delete;

    // Interleaved stereo; input == output allowed; a null input is silence (the output is the
    // noise alone). False for a null output, no frames, or off. Switching on or off ramps the
    // noise gain over the whole block. Audio thread only.
    bool process(float* input, float* output, unsigned int numberOfFrames) override;

private:
    struct whooshInternals;
    whooshInternals* internals;
};

}  // namespace Orvane
