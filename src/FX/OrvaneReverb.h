#pragma once
// Stereo comb-and-allpass reverberation: eight damped feedback combs per channel fed with the
// mono sum of the input, then four series allpasses per channel (the right lines 23 samples
// longer for spread), behind a predelay of up to 500 ms and an optional -12 dB low shelf on the
// signal entering it. One mix control sets dry and wet by a cosine law. Turned off, it rings out
// its tail before stopping. Interleaved stereo float frames.
#include "FX/OrvaneFX.h"

namespace Orvane {

class Reverb : public FX {
public:
    // Public parameters: written by the owner with fxWrite at any time. When any of them changed,
    // a running call clamps all eight and writes them back; a disabled reverb leaves them as written.
    float dry;         // 0..1, non-finite 1; 0.98768836 (set from mix by the mix law)
    float wet;         // 0..1, non-finite 0; 0.58778518 (set from mix by the mix law)
    float mix;         // 0..1, non-finite 0.4; 0.4. A new mix rewrites dry and wet (taking effect a call later)
    float width;       // stereo width 0..1, non-finite 1; 1
    float damp;        // high-frequency absorption 0..1, non-finite 0.5; 0.5
    float roomSize;    // decay 0..1, non-finite 0.8; 0.8
    float predelayMs;  // ms, 0..500, non-finite 0; 0 (held within the predelay line at rates above
                       // the maximum rate given to the constructor)
    float lowCutHz;    // Hz, 20..samplerate / 2, below 20 becomes 20 (no low cut), non-finite 0; 0

    // The predelay line is sized for 500 ms at maximumSamplerate. Ends the process when out of
    // memory. Any thread.
    Reverb(unsigned int samplerate, unsigned int maximumSamplerate);
    ~Reverb() override;
    Reverb(const Reverb&) = delete;
    Reverb& operator=(const Reverb&) = delete;

    // Interleaved stereo; input == output allowed; a null input is silence. False, writing
    // nothing, for a null output, 0 frames or when off. Works in chunks of 1024 frames; a
    // chunk whose wet output is not finite restarts the lines silent (a NaN in the input does
    // not circulate for ever). Audio thread only.
    bool process(float* input, float* output, unsigned int numberOfFrames) override;

private:
    struct reverbInternals;
    reverbInternals* internals;
};

}  // namespace Orvane
