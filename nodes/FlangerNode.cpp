/*
 * Describes the flanger as a property table and leaves registration, format checks and audio
 * processing to the EffectNode base. Creation keys, property callables and the plain accessors all
 * end in the same fields of the one Flanger the base owns.
 */
#include "nodes/FlangerNode.h"

namespace vorlax::extensions::orvane {

namespace {

using Orvane::Flanger;

// The two switches use the default Result callables, the float rows the Plain form, whose setter
// returns nothing. Ranges are schema data: the accessors store a converted value without comparing
// it with them. As the descriptions put it, 16 beats at 128 bpm make a sweep of 16 * 60 / 128 =
// 7.5 seconds.
constexpr PropertySpec kProperties[] = {
    booleanProperty("enabled", false, "Enables the flanger effect.", field<&Flanger::enabled>()),
    booleanProperty("stereo", false, "Enables stereo flanger effect.", field<&Flanger::stereo>()),
    floatProperty("wet", 0, 1, 0.7, "Wet signal level. 0 means no wet signal, 1 means maximum wet signal.",
                  field<&Flanger::wet>(), CallableForm::Plain),
    floatProperty("depth", 0, 1, 0.16,
                  "Depth of the flanger effect. 0 means no flanger effect, 1 means maximum flanger effect.",
                  field<&Flanger::depth>(), CallableForm::Plain),
    floatProperty("lfo-beats", 0.25, 128, 16,
                  "Length in beats between the \"lowest\" and \"highest\" jet sound. Depends on bpm.",
                  field<&Flanger::lfoBeats>(), CallableForm::Plain),
    floatProperty("bpm", 40, 250, 128, "BPM of the current audio.", field<&Flanger::bpm>(), CallableForm::Plain),
    floatProperty("clipper-threshold", -80, 0, -3, "ThresholdDb parameter of the built-in Clipper.",
                  field<&Flanger::clipperThresholdDb>(), CallableForm::Plain),
    floatProperty("clipper-maximum", -80, 12, 6, "MaximumDb parameter of the built-in Clipper.",
                  field<&Flanger::clipperMaximumDb>(), CallableForm::Plain),
};

// StrictStereo also refuses a stereo format whose largest block is under 64 frames. The final
// false leaves `enabled` as the effect's constructor set it, unless a creation key changes it.
constexpr NodeSpec kSpec = {"Flanger", "Flanger", "Applies flanger effect on the incoming audio.", kProperties,
                            RateSource::InputBus, FormatRule::StrictStereo, RecordOrder::Reverse, false};

}  // namespace

// The base keeps a reference to kSpec, which works because the spec is a namespace-scope constant.
FlangerNode::FlangerNode(const VXAnyMap& creation) : EffectNode(std::make_unique<Flanger>(44100), kSpec, creation) {}

NodeTypeInfo FlangerNode::getNodeTypeInfo() { return buildNodeTypeInfo(kSpec); }

ORVANE_NODE_FIELD_ACCESSORS(FlangerNode, Flanger, bool, setEnabled, isEnabled, enabled)
ORVANE_NODE_FIELD_ACCESSORS(FlangerNode, Flanger, bool, setStereo, getStereo, stereo)
ORVANE_NODE_FIELD_ACCESSORS(FlangerNode, Flanger, float, setWet, getWet, wet)
ORVANE_NODE_FIELD_ACCESSORS(FlangerNode, Flanger, float, setDepth, getDepth, depth)
ORVANE_NODE_FIELD_ACCESSORS(FlangerNode, Flanger, float, setLFOBeats, getLFOBeats, lfoBeats)
ORVANE_NODE_FIELD_ACCESSORS(FlangerNode, Flanger, float, setBPM, getBPM, bpm)
ORVANE_NODE_FIELD_ACCESSORS(FlangerNode, Flanger, float, setClipperThresholdDb, getClipperThresholdDb, clipperThresholdDb)
ORVANE_NODE_FIELD_ACCESSORS(FlangerNode, Flanger, float, setClipperMaximumDb, getClipperMaximumDb, clipperMaximumDb)

}  // namespace vorlax::extensions::orvane
