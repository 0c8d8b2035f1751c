#pragma once
// "GuitarDistortion": guitar amplifier chain (Orvane::GuitarDistortion, built for 44100 Hz).
// Stereo formats only. The effect's rate comes from setBusFormat alone: 44100 Hz until a format is
// accepted, then the last accepted input rate, whatever rate later blocks carry.
#include "FX/OrvaneGD.h"
#include "nodes/EffectNode.h"

namespace vorlax::extensions::orvane {

class ORVANE_NODE_API GuitarDistortionNode : public EffectNode {
public:
    explicit GuitarDistortionNode(const VXAnyMap& creation);
    static NodeTypeInfo getNodeTypeInfo();

    // Direct field access, no check; any thread. The five switches are stored with a full barrier.
    void setEnabled(bool value);
    bool isEnabled() const;
    void setDistortion0(bool value);  // first distortion sound
    bool getDistortion0() const;
    void setDistortion1(bool value);  // second distortion sound
    bool getDistortion1() const;
    void setMarshall(bool value);     // cabinet simulations
    bool getMarshall() const;
    void setAda(bool value);
    bool getAda() const;
    void setVtwin(bool value);
    bool getVtwin() const;
    void setGainDecibel(float value);      // dB, -96..24
    float getGainDecibel() const;
    void setDrive(float value);            // 0..1
    float getDrive() const;
    void setBassFrequency(float value);    // Hz, 1..250
    float getBassFrequency() const;
    void setTrebleFrequency(float value);  // Hz, 6000..samplerate/2 - 100
    float getTrebleFrequency() const;
    void setEq80HzDecibel(float value);    // dB, -96..24 each band
    float getEq80HzDecibel() const;
    void setEq240HzDecibel(float value);
    float getEq240HzDecibel() const;
    void setEq750HzDecibel(float value);
    float getEq750HzDecibel() const;
    void setEq2200HzDecibel(float value);
    float getEq2200HzDecibel() const;
    void setEq6600HzDecibel(float value);
    float getEq6600HzDecibel() const;
};

}  // namespace vorlax::extensions::orvane
