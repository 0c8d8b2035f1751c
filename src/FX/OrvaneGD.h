#pragma once
// Guitar amplifier: two optional distortion sounds (filter sections alternating with a cubic
// diode waveshaper), a five-band equaliser, a bass high-pass and a treble low-pass, and three
// optional cabinet simulations built from fixed biquad sections in series and parallel.
#include "FX/OrvaneFX.h"

namespace Orvane {

class GuitarDistortion : public FX {
public:
    // Public parameters: written by the owner from any thread with fxWrite. Changed values are
    // clamped and written back by the next call that runs (not while off). A NaN takes the value
    // in brackets; infinities go to the bounds.
    float gainDecibel = 0.0f;      // dB, -96..24 [0]: output level of the distortion sounds
    float drive = 0.0f;            // 0..1 [0]: drive of both distortion sounds
    float bassFrequency = 1.0f;    // Hz, 1..250 [1]: high-pass corner, 1 = off
    float trebleFrequency;         // Hz, 6000..samplerate/2 - 100 [the top]: low-pass corner, the top = off
    float eq80HzDecibel = 0.0f;    // dB, -96..24 [0] each, 0 = band off
    float eq240HzDecibel = 0.0f;
    float eq750HzDecibel = 0.0f;
    float eq2200HzDecibel = 0.0f;
    float eq6600HzDecibel = 0.0f;
    bool distortion0 = false;      // first distortion sound
    bool distortion1 = false;      // second distortion sound
    bool marshall = false;         // first cabinet simulation
    bool ada = false;              // third cabinet simulation
    bool vtwin = false;            // second cabinet simulation

    // Builds the 25 filters and the work buffers (ends the process when out of memory). Any thread.
    explicit GuitarDistortion(unsigned int samplerate);
    ~GuitarDistortion() override;
    GuitarDistortion(const GuitarDistortion&) = delete;
    GuitarDistortion& operator=(const GuitarDistortion&) = delete;

    // Interleaved stereo; input == output allowed. Off: copies input to a distinct output and
    // returns true. On: returns true. Switching on crossfades the first 16 frames from dry,
    // switching off the last 16 back to dry. False only for a null buffer or no frames.
    // Audio thread only.
    bool process(float* input, float* output, unsigned int numberOfFrames) override;

private:
    struct gdInternals;
    gdInternals* internals;
};

// Tests and benchmarks: false makes every guitar distortion run its stages one filter call at a
// time over each chunk (the reference its one-pass cascade equals bit for bit); true (the start
// value) lets chunks whose filters are all steady run in one pass. Any thread; takes effect at
// the next chunk.
void gdSetOnePass(bool on);

}  // namespace Orvane
