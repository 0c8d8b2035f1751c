/*
 * Describes the beat-synced gate as a four-row property table, from which the EffectNode base
 * builds the schema and registers the live properties on the Gate it owns.
 */
#include "nodes/GateNode.h"

namespace vorlax::extensions::orvane {

namespace {

using Orvane::Gate;

constexpr PropertySpec kProperties[] = {
    booleanProperty("enabled", false, "Enables the gate effect.", field<&Gate::enabled>()),
    floatProperty("beats", 0.015625, 4, 1, "Beat interval between gate effects. 1/64 to 4.", field<&Gate::beats>()),
    floatProperty("bpm", 40, 250, 128, "Beats per minute, base tempo of the gate. 40 to 250.", field<&Gate::bpm>()),
    floatProperty("wet", 0, 1, 0.5, "Wet signal mix. 0 to 1.", field<&Gate::wet>()),
};

// Registration order puts the schema records in the same order as the rows. AtMostStereo sets no
// minimum block size.
constexpr NodeSpec kSpec = {"Gate", "Gate", "Applies a beat-synced gate effect on the incoming audio.", kProperties,
                            RateSource::OutputBus, FormatRule::AtMostStereo, RecordOrder::Registration, false};

}  // namespace

GateNode::GateNode(const VXAnyMap& creation) : EffectNode(std::make_unique<Gate>(44100), kSpec, creation) {}

NodeTypeInfo GateNode::getNodeTypeInfo() { return buildNodeTypeInfo(kSpec); }

ORVANE_NODE_FIELD_ACCESSORS(GateNode, Gate, bool, setEnabled, isEnabled, enabled)
ORVANE_NODE_FIELD_ACCESSORS(GateNode, Gate, float, setBeats, getBeats, beats)
ORVANE_NODE_FIELD_ACCESSORS(GateNode, Gate, float, setBpm, getBpm, bpm)
ORVANE_NODE_FIELD_ACCESSORS(GateNode, Gate, float, setWet, getWet, wet)

}  // namespace vorlax::extensions::orvane
