#pragma once
// "ThreeBandEQ": low shelf, mid peak and high shelf driven by linear gains (Orvane::ThreeBandEQ,
// built for 44100 Hz, enabled by the node). Stereo formats only; the effect's rate is the input
// bus's, every block. The schema calls the gains decibels from -8 to 8 with default 0; the values
// pass unchanged to the linear gains (1.0 unity; 0 and below silence the band).
#include "FX/Orvane3BandEQ.h"
#include "nodes/EffectNode.h"

namespace vorlax::extensions::orvane {

class ORVANE_NODE_API ThreeBandEQNode : public EffectNode {
public:
    explicit ThreeBandEQNode(const VXAnyMap& creation);
    static NodeTypeInfo getNodeTypeInfo();

    // Direct field access, no check; any thread.
    void setEnabled(bool value);
    bool isEnabled() const;
    void setLow(float value);   // linear gain, used within 0..8
    float getLow() const;
    void setMid(float value);
    float getMid() const;
    void setHigh(float value);
    float getHigh() const;
};

}  // namespace vorlax::extensions::orvane
