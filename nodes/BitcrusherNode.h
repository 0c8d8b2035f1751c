#pragma once
// "Bitcrusher": sample-and-hold at `frequency` with quantisation to `bits` bits
// (Orvane::Bitcrusher, built for 44100 Hz). Stereo formats only; the effect's rate is the output
// bus's, every block.
#include <cstdint>

#include "FX/OrvaneBitcrusher.h"
#include "nodes/EffectNode.h"

namespace vorlax::extensions::orvane {

class ORVANE_NODE_API BitcrusherNode : public EffectNode {
public:
    explicit BitcrusherNode(const VXAnyMap& creation);
    static NodeTypeInfo getNodeTypeInfo();

    // The store conversions of the integer fields (setters, property setters, creation keys),
    // defined for every input. Frequency: the float truncated toward zero to 64 bits, taken modulo
    // 2^32 (-1 stores 4294967295); NaN, the infinities and magnitudes of 2^63 and above store 0.
    static uint32_t frequencyFromFloat(float hz);
    // Bits: the int modulo 256 (300 stores 44, -1 stores 255).
    static uint8_t bitsFromInt(int bits);

    // Direct field access with the conversions above; any thread.
    void setEnabled(bool enabled);
    bool isEnabled() const;
    void setFrequency(float hz);  // Hz, used within 20..samplerate/2 - 1
    float frequency() const;
    void setBits(int bits);       // used within 1..16
    float bits() const;
};

}  // namespace vorlax::extensions::orvane
