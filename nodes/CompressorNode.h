#pragma once
// "Compressor": feedback compressor with input and output gain, detector high-pass and wet level
// (Orvane::Compressor, built for 44100 Hz). Stereo formats only; the effect's rate is the input
// bus's, every block.
#include "FX/OrvaneCompressor.h"
#include "nodes/EffectNode.h"

namespace vorlax::extensions::orvane {

class ORVANE_NODE_API CompressorNode : public EffectNode {
public:
    explicit CompressorNode(const VXAnyMap& creation);
    static NodeTypeInfo getNodeTypeInfo();

    // Direct field access, no check; any thread.
    void setEnabled(bool enabled);
    bool isEnabled() const;
    void setAttackSec(float seconds);   // s, 0.0001..1
    float getAttackSec() const;
    void setHpCutOffHz(float hz);       // Hz, 1..10000
    float getHpCutOffHz() const;
    void setInputGainDb(float db);      // dB, -24..24
    float getInputGainDb() const;
    void setOutputGainDb(float db);     // dB, -24..24
    float getOutputGainDb() const;
    void setRatio(float ratio);         // snapped to 1.5, 2, 3, 4, 5, 10
    float getRatio() const;
    void setReleaseSec(float seconds);  // s, 0.1..4
    float getReleaseSec() const;
    void setThresholdDb(float db);      // dB, -40..0
    float getThresholdDb() const;
    void setWet(float wet);             // 0..1
    float getWet() const;
};

}  // namespace vorlax::extensions::orvane
