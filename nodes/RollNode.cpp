/*
 * Describes the roll effect to the node system: one table binds its four properties to effect
 * fields, and one spec feeds both construction and type info.
 */
#include "nodes/RollNode.h"

namespace vorlax::extensions::orvane {

namespace {

using Orvane::Roll;

// The shortest loop, 0.015625 beats, is 1/64 of a beat. At 40 bpm a beat lasts 1500 ms, so 4 beats
// make a 6000 ms loop; at 250 bpm 1/64 beat is 3.75 ms.
constexpr PropertySpec kProperties[] = {
    booleanProperty("enabled", false, "Enables the roll effect.", field<&Roll::enabled>()),
    floatProperty("beats", 0.015625, 4, 1, "Loop length in beats. 0.015625 to 4.", field<&Roll::beats>()),
    floatProperty("bpm", 40, 250, 40, "Beats per minute, base tempo of the roll. 40 to 250.", field<&Roll::bpm>()),
    floatProperty("wet", 0, 1, 1, "Wet signal mix. 0 to 1.", field<&Roll::wet>()),
};

// Unlike the reverb, this spec takes its rate from the output bus and uses AtMostStereo.
constexpr NodeSpec kSpec = {"Roll", "Roll", "Applies a roll effect on the incoming audio.", kProperties,
                            RateSource::OutputBus, FormatRule::AtMostStereo, RecordOrder::Registration, false};

}  // namespace

RollNode::RollNode(const VXAnyMap& creation) : EffectNode(std::make_unique<Roll>(44100, 48000), kSpec, creation) {}

NodeTypeInfo RollNode::getNodeTypeInfo() { return buildNodeTypeInfo(kSpec); }

ORVANE_NODE_FIELD_ACCESSORS(RollNode, Roll, bool, setEnabled, isEnabled, enabled)
ORVANE_NODE_FIELD_ACCESSORS(RollNode, Roll, float, setBeats, getBeats, beats)
ORVANE_NODE_FIELD_ACCESSORS(RollNode, Roll, float, setBpm, getBpm, bpm)
ORVANE_NODE_FIELD_ACCESSORS(RollNode, Roll, float, setWet, getWet, wet)

}  // namespace vorlax::extensions::orvane
