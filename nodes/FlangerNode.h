#pragma once
// "Flanger": tempo-synced flanger with a built-in clipper (Orvane::Flanger, built for 44100 Hz).
// Stereo formats only; the effect's rate is the input bus's, every block.
#include "FX/OrvaneFlanger.h"
#include "nodes/EffectNode.h"

namespace vorlax::extensions::orvane {

class ORVANE_NODE_API FlangerNode : public EffectNode {
public:
    explicit FlangerNode(const VXAnyMap& creation);
    static NodeTypeInfo getNodeTypeInfo();

    // Direct field access, no check; any thread.
    void setEnabled(bool value);
    bool isEnabled() const;
    void setStereo(bool value);         // right channel swept opposite
    bool getStereo() const;
    void setWet(float value);           // 0..1
    float getWet() const;
    void setDepth(float value);         // 0..1
    float getDepth() const;
    void setLFOBeats(float value);      // beats, 0.25..128
    float getLFOBeats() const;
    void setBPM(float value);           // 40..250
    float getBPM() const;
    void setClipperThresholdDb(float value);// dB, kept as written
    float getClipperThresholdDb() const;
    void setClipperMaximumDb(float value);// dB, kept as written
    float getClipperMaximumDb() const;
};

}  // namespace vorlax::extensions::orvane
