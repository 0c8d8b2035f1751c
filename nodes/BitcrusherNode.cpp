/*
 * Connects a bitcrusher effect, whose frequency and bit depth are integer fields, to properties
 * and accessors that deal in floats and ints. Two static functions define how a value is narrowed
 * to its field, and both the property rows and the direct setters go through them, so either route
 * stores the same number. The rest of the node's work is left to EffectNode, which receives the
 * effect and kSpec.
 */
#include "nodes/BitcrusherNode.h"

#include <cmath>

namespace vorlax::extensions::orvane {

// The step through int64 keeps negative values defined, since converting a negative float straight
// to an unsigned type is not: -20.7 becomes -20 and is stored as 4294967276.
uint32_t BitcrusherNode::frequencyFromFloat(float hz) {
    // 2^63 is exact in float; the check keeps the int64 conversion defined.
    if (!std::isfinite(hz) || std::fabs(hz) >= 9223372036854775808.0f) return 0;
    const int64_t whole = static_cast<int64_t>(hz);          // truncation toward zero, in range
    return static_cast<uint32_t>(static_cast<uint64_t>(whole));  // modulo 2^32
}

uint8_t BitcrusherNode::bitsFromInt(int bits) { return static_cast<uint8_t>(static_cast<unsigned>(bits) & 0xFFu); }

namespace {

using Orvane::Bitcrusher;

// Adapter given to field<>: toField is the way in, toValue the way out. The trip can lose detail:
// 440.7 reads back as 440, and a float cannot hold every integer above 16777216.
struct FrequencyConversion {
    static uint32_t toField(float v) { return BitcrusherNode::frequencyFromFloat(v); }
    static float toValue(uint32_t f) { return static_cast<float>(f); }
};
// The same pair for the 8-bit field; the declared range 1..24 fits, so wrapping only touches
// values outside it, such as 256, which stores 0.
struct BitsConversion {
    static uint8_t toField(int v) { return BitcrusherNode::bitsFromInt(v); }
    static int toValue(uint8_t f) { return f; }
};

constexpr PropertySpec kProperties[] = {
    booleanProperty("enabled", false, "Enables the bitcrusher effect.", field<&Bitcrusher::enabled>()),
    floatProperty("frequency", 20, 20000, 1000, "Low-pass filter frequency Hz.",
                  field<&Bitcrusher::frequency, float, FrequencyConversion>(), CallableForm::Plain),
    {"bits", PropertyType::Int, CallableForm::Plain, Bounds::MinMax, 1, 24, 8,
     "Bit depth. Lower values create a more lo-fi sound.", field<&Bitcrusher::bits, int, BitsConversion>()},
};

constexpr NodeSpec kSpec = {"Bitcrusher", "Bitcrusher",
                            "Reduces the bit depth and applies a low-pass filter for a lo-fi effect.", kProperties,
                            RateSource::OutputBus, FormatRule::StrictStereo, RecordOrder::Registration, false};

}  // namespace

BitcrusherNode::BitcrusherNode(const VXAnyMap& creation)
    : EffectNode(std::make_unique<Bitcrusher>(44100), kSpec, creation) {}

NodeTypeInfo BitcrusherNode::getNodeTypeInfo() { return buildNodeTypeInfo(kSpec); }

// Only the flag can use the macro; the two integer fields need their conversions and are written
// out below.
ORVANE_NODE_FIELD_ACCESSORS(BitcrusherNode, Bitcrusher, bool, setEnabled, isEnabled, enabled)
void BitcrusherNode::setFrequency(float v) {
    Orvane::sharedStore(effectAs<Bitcrusher>().frequency, BitcrusherNode::frequencyFromFloat(v));
}
float BitcrusherNode::frequency() const { return static_cast<float>(Orvane::sharedLoad(effectAs<Bitcrusher>().frequency)); }
void BitcrusherNode::setBits(int v) { Orvane::sharedStore(effectAs<Bitcrusher>().bits, BitcrusherNode::bitsFromInt(v)); }
float BitcrusherNode::bits() const { return static_cast<float>(Orvane::sharedLoad(effectAs<Bitcrusher>().bits)); }

}  // namespace vorlax::extensions::orvane
