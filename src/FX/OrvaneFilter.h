#pragma once
// Biquad filter effect: seven cookbook types computed from frequency, resonance, octave width,
// slope and gain, or a custom coefficient set given directly. An effect of its own and a
// building block of the reverb's low cut, the three-band equaliser and the guitar distortion.
#include "FX/OrvaneFX.h"

namespace Orvane {

struct FilterStage;

class Filter : public FX {
public:
    enum FilterType : int32_t {
        Resonant_Lowpass = 0,
        Resonant_Highpass = 1,
        Bandlimited_Bandpass = 2,
        Bandlimited_Notch = 3,
        LowShelf = 4,
        HighShelf = 5,
        Parametric = 6,
        // Any other value makes a custom filter that runs only on setCustomCoefficients.
    };

    // Public parameters: written by the owner from any thread with fxWrite, read with fxRead.
    // Clamped values are written back by process when a value the type uses changed.
    float frequency;    // Hz, 1..samplerate/2 - 1 (corner, centre or shelf frequency); all types
    float decibel;      // dB, -96..24; types 4, 5, 6
    float resonance;    // 0.01..1, Q = 10 x resonance; types 0, 1. Below -999: low-frequency mode,
                        // frequency down to 0.01 Hz with resonance + 1000 as the resonance
    float octave;       // octaves, 0.05..5; types 2, 3, 6
    float slope;        // shelf slope, 0.001..1; types 4, 5
    FilterType type;    // the filter type

    // Allocates the private state (ends the process when out of memory). Any thread.
    Filter(FilterType type, unsigned int samplerate);
    ~Filter() override;
    Filter(const Filter&) = delete;
    Filter& operator=(const Filter&) = delete;

    // Interleaved stereo; input == output allowed. Audio thread only.
    bool process(float* input, float* output, unsigned int numberOfFrames) override;
    // Non-interleaved mono; input == output allowed. A filter object is used either mono or
    // stereo, not both (they share the history). Audio thread only.
    bool processMono(float* input, float* output, unsigned int numberOfFrames);

    // Pending coefficients of y[n] = b0 x[n] + b1 x[n-1] + b2 x[n-2] + c1 y[n-1] + c2 y[n-2]
    // (c1, c2 are the negated normalised denominator terms), taken up by the next process call
    // as a coefficient change (crossfaded when on). No range or finiteness check. For types
    // 0..6 a later parameter change replaces them. Same thread as process.
    void setCustomCoefficients(float b0, float b1, float b2, float c1, float c2);

private:
    friend struct FilterStage;  // the split call of FX/OrvaneFilterStages.h
    bool filterChanged();
    struct filterInternals;
    filterInternals* internals;
};

}  // namespace Orvane
