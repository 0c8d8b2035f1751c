#pragma once
// Look-ahead peak limiter: 32 frames of look-ahead (the output lags the input by 32 frames),
// a 32-sample peak hold, 1 ms attack, adjustable release. Raises the signal by the distance
// between ceiling and threshold and keeps peaks 0.5 dB under the ceiling. No hard ceiling on a step.
#include "FX/OrvaneFX.h"

namespace Orvane {

class Limiter : public FX {
public:
    // Public parameters: owner writes with fxWrite; process clamps changed values and writes them
    // back while it runs.
    float ceilingDb;    // dB, -40..0, non-finite -20; 0
    float thresholdDb;  // dB, -40..0, non-finite -20; 0
    float releaseSec;   // s, 0.001..1, non-finite 0.5005; 0.05

    explicit Limiter(unsigned int samplerate);  // any thread; ends the process when out of memory
    ~Limiter() override;
    Limiter(const Limiter&) = delete;
    Limiter& operator=(const Limiter&) = delete;

    // Interleaved stereo; input == output allowed. Audio thread only.
    bool process(float* input, float* output, unsigned int numberOfFrames) override;
    // 20 log10 of the smallest limiter gain (1 / envelope, without the ceiling gain) since the
    // previous call; resets it. Any thread.
    float getGainReductionDb();

private:
    struct limiterInternals;
    limiterInternals* internals;
};

}  // namespace Orvane
