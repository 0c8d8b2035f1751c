/*
 * Describes a tempo-based echo to the shared EffectNode base, which is given the effect and kSpec
 * at construction. The property rows and the accessors below reach the same fields of that one
 * effect, so a change made by one shows in the other.
 */
#include "nodes/EchoNode.h"

namespace vorlax::extensions::orvane {

namespace {

using Orvane::Echo;

// Beats and bpm set the delay together: 0.5 beats at 128 bpm is 0.5 x 60000 / 128 = 234.375 ms.
constexpr PropertySpec kProperties[] = {
    booleanProperty("enabled", false, "Enables the echo effect.", field<&Echo::enabled>()),
    floatProperty("beats", 0.03125, 2, 0.5, "Delay between echo sounds in beats. 0.03125 to 2.", field<&Echo::beats>()),
    floatProperty("bpm", 40, 250, 128, "Beats per minute, base tempo of the echo. 40 to 250.", field<&Echo::bpm>()),
    floatProperty("decay", 0, 0.99, 0.5, "Decay factor of the echo sounds. 0 to 0.99.", field<&Echo::decay>()),
    floatProperty("dry", 0, 1, 1, "Dry signal mix. 0 to 1.", field<&Echo::dry>()),
    floatProperty("wet", 0, 1, 0.5, "Wet signal mix. 0 to 1.", field<&Echo::wet>()),
};

constexpr NodeSpec kSpec = {"Echo", "Echo", "Applies echo effect on the incoming audio.", kProperties,
                            RateSource::OutputBus, FormatRule::AtMostStereo, RecordOrder::Registration, false};

}  // namespace

EchoNode::EchoNode(const VXAnyMap& creation) : EffectNode(std::make_unique<Echo>(44100, 48000), kSpec, creation) {}

NodeTypeInfo EchoNode::getNodeTypeInfo() { return buildNodeTypeInfo(kSpec); }

ORVANE_NODE_FIELD_ACCESSORS(EchoNode, Echo, bool, setEnabled, isEnabled, enabled)
ORVANE_NODE_FIELD_ACCESSORS(EchoNode, Echo, float, setBeats, getBeats, beats)
ORVANE_NODE_FIELD_ACCESSORS(EchoNode, Echo, float, setBpm, getBpm, bpm)
ORVANE_NODE_FIELD_ACCESSORS(EchoNode, Echo, float, setDecay, getDecay, decay)
ORVANE_NODE_FIELD_ACCESSORS(EchoNode, Echo, float, setDry, getDry, dry)
ORVANE_NODE_FIELD_ACCESSORS(EchoNode, Echo, float, setWet, getWet, wet)
void EchoNode::setMix(float mix) { effectAs<Echo>().setMix(mix); }

}  // namespace vorlax::extensions::orvane
