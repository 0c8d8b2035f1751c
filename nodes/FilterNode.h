#pragma once
// "Filter": biquad filter of seven kinds (Orvane::Filter, built as a resonant low-pass for
// 44100 Hz). Any matching formats: channels 0 and 1 are filtered (channel 0 as both halves on a
// mono bus), further channels pass unchanged; the effect's rate is the output bus's, every block.
#include <cstdint>

#include "FX/OrvaneFilter.h"
#include "nodes/EffectNode.h"

// The filter kinds, with the values of Orvane::Filter::FilterType; any other value is stored as
// written (the filter then runs as a custom filter with no coefficients: silence while on).
enum FilterType : int32_t {
    Resonant_Lowpass = 0,      // uses resonance
    Resonant_Highpass = 1,     // uses resonance
    Bandlimited_Bandpass = 2,  // uses octave
    Bandlimited_Notch = 3,     // uses octave
    LowShelf = 4,              // uses slope and decibel
    HighShelf = 5,             // uses slope and decibel
    Parametric = 6,            // uses octave and decibel
};

namespace vorlax::extensions::orvane {

class ORVANE_NODE_API FilterNode : public EffectNode {
public:
    explicit FilterNode(const VXAnyMap& creation);
    static NodeTypeInfo getNodeTypeInfo();

    // Direct field access, no check; any thread. A new type keeps the other parameters.
    void setEnabled(bool value);
    bool isEnabled() const;
    void setType(FilterType type);
    FilterType getType() const;
    void setFrequency(float value);  // Hz, 1..samplerate/2 - 1
    float getFrequency() const;
    void setOctave(float value);     // octaves, 0.05..5
    float getOctave() const;
    void setResonance(float value);  // 0.01..1
    float getResonance() const;
    void setSlope(float value);      // 0.001..1
    float getSlope() const;
    void setDecibel(float value);    // dB
    float getDecibel() const;
};

}  // namespace vorlax::extensions::orvane
