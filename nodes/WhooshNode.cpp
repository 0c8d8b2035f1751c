/*
 * Wraps the white-noise whoosh effect as a node, with one spec behind both construction and type
 * info, and accessors that go straight to the effect's fields.
 */
#include "nodes/WhooshNode.h"

namespace vorlax::extensions::orvane {

namespace {

using Orvane::Whoosh;

// Both float defaults sit at the middle of their range: 250 of 500 Hz, and 0.2 of a wet ceiling of
// 0.4.
constexpr PropertySpec kProperties[] = {
    booleanProperty("enabled", false, "Enables the whoosh effect.", field<&Whoosh::enabled>()),
    floatProperty("frequency", 0, 500, 250, "Low-pass filter frequency Hz.", field<&Whoosh::frequency>(),
                  CallableForm::Plain),
    floatProperty("wet", 0, 0.4, 0.2, "White noise signal volume.", field<&Whoosh::wet>(), CallableForm::Plain),
};

constexpr NodeSpec kSpec = {"Whoosh", "Whoosh", "Whoosh effect node adding white noise sweeps to audio signals.",
                            kProperties, RateSource::OutputBus, FormatRule::StrictStereo, RecordOrder::Reverse,
                            false};

}  // namespace

WhooshNode::WhooshNode(const VXAnyMap& creation) : EffectNode(std::make_unique<Whoosh>(44100), kSpec, creation) {}

NodeTypeInfo WhooshNode::getNodeTypeInfo() { return buildNodeTypeInfo(kSpec); }

// The getters for frequency and wet carry the field's own name, so that word appears twice in
// their lines: getter first, then field.
ORVANE_NODE_FIELD_ACCESSORS(WhooshNode, Whoosh, bool, setEnabled, isEnabled, enabled)
ORVANE_NODE_FIELD_ACCESSORS(WhooshNode, Whoosh, float, setFrequency, frequency, frequency)
ORVANE_NODE_FIELD_ACCESSORS(WhooshNode, Whoosh, float, setWet, wet, wet)

}  // namespace vorlax::extensions::orvane
