/*
 * Exposes the reverb as a node almost entirely through constant tables. kProperties ties each
 * public property to a field of the effect, and kSpec joins that list with the bus and format
 * rules. The constructor and the type info both take the same kSpec, so a running node and its
 * published description cannot drift apart. The accessors at the end reach the same fields
 * directly.
 */
#include "nodes/ReverbNode.h"

namespace vorlax::extensions::orvane {

namespace {

using Orvane::Reverb;

// The numbers in a floatProperty row are minimum, maximum and default, so wet runs from 0 to 1 and
// starts at 0.587. lowCutHz is spelled out in full because it declares Bounds::Min, a lower bound
// alone.
constexpr PropertySpec kProperties[] = {
    booleanProperty("enabled", false, "Enables the reverb effect.", field<&Reverb::enabled>()),
    floatProperty("dry", 0, 1, 0, "Dry signal level. 0 means no dry signal, 1 means maximum dry signal.",
                  field<&Reverb::dry>()),
    floatProperty("wet", 0, 1, 0.587, "Wet signal level. 0 means no wet signal, 1 means maximum wet signal.",
                  field<&Reverb::wet>()),
    floatProperty("mix", 0, 1, 0.4, "Mix signal level. 0 means no mix signal, 1 means maximum mix signal.",
                  field<&Reverb::mix>()),
    floatProperty("width", 0, 1, 1, "Stereo width of the reverberation. 0 to 1.", field<&Reverb::width>()),
    floatProperty("damp", 0, 1, 0.5, "Absorption of high frequencies in the reverb. 0 to 1.", field<&Reverb::damp>()),
    floatProperty("roomSize", 0, 1, 0.8, "Room size controlling decay time. 0 to 1.", field<&Reverb::roomSize>()),
    floatProperty("predelayMs", 0, 500, 0, "Pre-delay in milliseconds. 0 to 500.", field<&Reverb::predelayMs>()),
    {"lowCutHz", PropertyType::Float, CallableForm::Result, Bounds::Min, 0, 0, 0,
     "Low cut frequency in Hz (-12 dB point). 0 means no low cut.", field<&Reverb::lowCutHz>()},
};

// Refers to kProperties, which therefore has to come first; both have static storage and outlive
// every node.
constexpr NodeSpec kSpec = {"Reverb", "Reverb", "Applies reverb effect on the incoming audio.", kProperties,
                            RateSource::InputBus, FormatRule::StrictStereo, RecordOrder::Reverse, false};

}  // namespace

// The new effect goes to EffectNode as a unique_ptr, so the base takes ownership.
ReverbNode::ReverbNode(const VXAnyMap& creation) : EffectNode(std::make_unique<Reverb>(44100, 48000), kSpec, creation) {}

NodeTypeInfo ReverbNode::getNodeTypeInfo() { return buildNodeTypeInfo(kSpec); }

// Each line names the field's type, the setter, the getter and the field. Values given to setDry
// or setWet last only until a running reverb sees a changed mix.
ORVANE_NODE_FIELD_ACCESSORS(ReverbNode, Reverb, bool, setEnabled, isEnabled, enabled)
ORVANE_NODE_FIELD_ACCESSORS(ReverbNode, Reverb, float, setDry, getDry, dry)
ORVANE_NODE_FIELD_ACCESSORS(ReverbNode, Reverb, float, setWet, getWet, wet)
ORVANE_NODE_FIELD_ACCESSORS(ReverbNode, Reverb, float, setMix, getMix, mix)
ORVANE_NODE_FIELD_ACCESSORS(ReverbNode, Reverb, float, setWidth, getWidth, width)
ORVANE_NODE_FIELD_ACCESSORS(ReverbNode, Reverb, float, setDamp, getDamp, damp)
ORVANE_NODE_FIELD_ACCESSORS(ReverbNode, Reverb, float, setRoomSize, getRoomSize, roomSize)
ORVANE_NODE_FIELD_ACCESSORS(ReverbNode, Reverb, float, setPredelayMs, getPredelayMs, predelayMs)
ORVANE_NODE_FIELD_ACCESSORS(ReverbNode, Reverb, float, setLowCutHz, getLowCutHz, lowCutHz)

}  // namespace vorlax::extensions::orvane
