#pragma once
// "Whoosh": low-passed white noise added to the signal (Orvane::Whoosh, built for 44100 Hz).
// Stereo formats only; the effect's rate is the output bus's, every block.
#include "FX/OrvaneWhoosh.h"
#include "nodes/EffectNode.h"

namespace vorlax::extensions::orvane {

class ORVANE_NODE_API WhooshNode : public EffectNode {
public:
    explicit WhooshNode(const VXAnyMap& creation);
    static NodeTypeInfo getNodeTypeInfo();

    // Direct field access, no check; any thread.
    void setEnabled(bool value);
    bool isEnabled() const;
    void setFrequency(float value);  // Hz, 20..20000; a non-finite value is ignored by the effect
    float frequency() const;
    void setWet(float value);        // noise level, 0..1; a non-finite value is ignored
    float wet() const;
};

}  // namespace vorlax::extensions::orvane
