#pragma once
// "Echo": tempo-synced feedback echo (Orvane::Echo, built for 44100 Hz, at most 48000 Hz).
// Mono or stereo buses (at most two channels); the effect's rate is the output bus's, every block.
#include "FX/OrvaneEcho.h"
#include "nodes/EffectNode.h"

namespace vorlax::extensions::orvane {

class ORVANE_NODE_API EchoNode : public EffectNode {
public:
    explicit EchoNode(const VXAnyMap& creation);
    static NodeTypeInfo getNodeTypeInfo();

    // Direct field access, no check; any thread.
    void setEnabled(bool enabled);
    bool isEnabled() const;
    void setBeats(float beats);  // beats, 0.03125..2
    float getBeats() const;
    void setBpm(float bpm);      // 40..250
    float getBpm() const;
    void setDecay(float decay);  // 0..0.99
    float getDecay() const;
    void setDry(float dry);      // 0..1
    float getDry() const;
    void setWet(float wet);      // 0..1
    float getWet() const;
    // wet = mix within 0..1, dry = 1 up to 0.5 and 1.5 - mix above; a non-finite mix changes nothing.
    void setMix(float mix);
};

}  // namespace vorlax::extensions::orvane
