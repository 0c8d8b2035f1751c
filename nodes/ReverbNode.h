#pragma once
// "Reverb": comb-and-allpass room reverb (Orvane::Reverb, built for 44100 Hz, at most 48000 Hz).
// Stereo formats only; the effect's rate is the input bus's, every block. A running reverb rewrites
// dry and wet from mix whenever mix changed.
#include "FX/OrvaneReverb.h"
#include "nodes/EffectNode.h"

namespace vorlax::extensions::orvane {

class ORVANE_NODE_API ReverbNode : public EffectNode {
public:
    explicit ReverbNode(const VXAnyMap& creation);
    static NodeTypeInfo getNodeTypeInfo();

    // Direct field access, no check; any thread.
    void setEnabled(bool value);
    bool isEnabled() const;
    void setDry(float value);           // 0..1, rewritten from mix
    float getDry() const;
    void setWet(float value);           // 0..1, rewritten from mix
    float getWet() const;
    void setMix(float value);           // 0..1
    float getMix() const;
    void setWidth(float value);         // 0..1
    float getWidth() const;
    void setDamp(float value);          // 0..1
    float getDamp() const;
    void setRoomSize(float value);      // 0..1
    float getRoomSize() const;
    void setPredelayMs(float value);    // ms, 0..500
    float getPredelayMs() const;
    void setLowCutHz(float value);      // Hz, 20..samplerate/2 (20: no low cut)
    float getLowCutHz() const;
};

}  // namespace vorlax::extensions::orvane
