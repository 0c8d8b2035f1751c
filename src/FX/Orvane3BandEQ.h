#pragma once
// Three-band equaliser: a low shelf, a mid peak and a high shelf driven by linear gains. A gain
// below 0.01 kills its band, with an extra kill filter faded in over a few calls; all three
// killed fades the output to silence over one block.
#include "FX/OrvaneFX.h"

namespace Orvane {

class ThreeBandEQ : public FX {
public:
    // Linear gains, 1.0 unity, used clamped to 0..8 (the fields keep what the owner wrote); a
    // non-finite gain leaves the bands as they are. Written by the owner from any thread (fxWrite).
    float low = 1.0f;   // low shelf at 200 Hz
    float mid = 1.0f;   // peak at 1200 Hz, 4 octaves wide
    float high = 1.0f;  // high shelf at 5000 Hz

    // Builds its six filters (ends the process when out of memory). Any thread.
    explicit ThreeBandEQ(unsigned int samplerate);
    ~ThreeBandEQ() override;
    ThreeBandEQ(const ThreeBandEQ&) = delete;
    ThreeBandEQ& operator=(const ThreeBandEQ&) = delete;

    // Interleaved stereo; input == output allowed. False, writing nothing, for a null buffer, no
    // frames, while disabled, and while every band is at unity (pass-through). The on/off fades
    // are the filters' own (16 frames). Audio thread only.
    bool process(float* input, float* output, unsigned int numberOfFrames) override;

private:
    struct eqInternals;
    eqInternals* internals;
};

}  // namespace Orvane
