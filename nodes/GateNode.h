#pragma once
// "Gate": tempo-synced gate (Orvane::Gate, built for 44100 Hz). Mono or stereo buses (at most two
// channels); the effect's rate is the output bus's, every block.
#include "FX/OrvaneGate.h"
#include "nodes/EffectNode.h"

namespace vorlax::extensions::orvane {

class ORVANE_NODE_API GateNode : public EffectNode {
public:
    explicit GateNode(const VXAnyMap& creation);
    static NodeTypeInfo getNodeTypeInfo();

    // Direct field access, no check; any thread.
    void setEnabled(bool value);
    bool isEnabled() const;
    void setBeats(float value);         // beats, 0.015625..4
    float getBeats() const;
    void setBpm(float value);           // 40..250
    float getBpm() const;
    void setWet(float value);           // 0..1
    float getWet() const;
};

}  // namespace vorlax::extensions::orvane
