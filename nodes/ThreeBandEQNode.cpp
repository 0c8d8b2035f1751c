/*
 * Publishes the three-band equaliser as a node: the tables bind its switch and three gains to
 * effect fields, and the constructor and type info share one spec.
 */
#include "nodes/ThreeBandEQNode.h"

namespace vorlax::extensions::orvane {

namespace {

using Orvane::ThreeBandEQ;

// The gains are declared with CallableForm::Plain, while enabled keeps the form booleanProperty
// gives it. Here enabled defaults to true, unlike in the reverb, roll and whoosh tables.
constexpr PropertySpec kProperties[] = {
    booleanProperty("enabled", true, "Enables the three band EQ effect.", field<&ThreeBandEQ::enabled>()),
    floatProperty("low", -8, 8, 0, "The low gain decibels.", field<&ThreeBandEQ::low>(), CallableForm::Plain),
    floatProperty("mid", -8, 8, 0, "The mid gain decibels.", field<&ThreeBandEQ::mid>(), CallableForm::Plain),
    floatProperty("high", -8, 8, 0, "The high gain decibels.", field<&ThreeBandEQ::high>(), CallableForm::Plain),
};

// The final flag is true here and false in those three specs, and the record order puts enabled
// first.
constexpr NodeSpec kSpec = {"ThreeBandEQ", "Three Band EQ",
                            "Three band equalizer node for adjusting low, mid, and high frequency gains.", kProperties,
                            RateSource::InputBus, FormatRule::StrictStereo, RecordOrder::EnabledThenReverse, true};

}  // namespace

ThreeBandEQNode::ThreeBandEQNode(const VXAnyMap& creation)
    : EffectNode(std::make_unique<ThreeBandEQ>(44100), kSpec, creation) {}

NodeTypeInfo ThreeBandEQNode::getNodeTypeInfo() { return buildNodeTypeInfo(kSpec); }

ORVANE_NODE_FIELD_ACCESSORS(ThreeBandEQNode, ThreeBandEQ, bool, setEnabled, isEnabled, enabled)
ORVANE_NODE_FIELD_ACCESSORS(ThreeBandEQNode, ThreeBandEQ, float, setLow, getLow, low)
ORVANE_NODE_FIELD_ACCESSORS(ThreeBandEQNode, ThreeBandEQ, float, setMid, getMid, mid)
ORVANE_NODE_FIELD_ACCESSORS(ThreeBandEQNode, ThreeBandEQ, float, setHigh, getHigh, high)

}  // namespace vorlax::extensions::orvane
