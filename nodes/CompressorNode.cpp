/*
 * Describes a compressor effect to the shared EffectNode base and adds typed accessors for its
 * fields. The property rows tie each public key to one member of the effect, and kSpec joins those
 * rows with the node's name, rate source and format rule. The constructor passes a new effect and
 * kSpec to the base, while getNodeTypeInfo builds the type description from the same kSpec, so the
 * two cannot drift apart.
 */
#include "nodes/CompressorNode.h"

namespace vorlax::extensions::orvane {

namespace {

using Orvane::Compressor;

// Keys and members differ in name ("attack" is attackSec, "high-pass-cutoff-frequency" is
// hpCutOffHz); the member pointer makes the link, so a member can be renamed without changing the
// key that creation maps use.
constexpr PropertySpec kProperties[] = {
    booleanProperty("enabled", false, "Enables the compressor effect.", field<&Compressor::enabled>()),
    floatProperty("attack", 0.0001, 1, 0.003, "The attack time in seconds.", field<&Compressor::attackSec>()),
    floatProperty("high-pass-cutoff-frequency", 1, 10000, 1, "The high pass filter cutoff frequency in Hz.",
                  field<&Compressor::hpCutOffHz>()),
    floatProperty("input-gain", -24, 24, 0, "The input gain in decibels.", field<&Compressor::inputGainDb>()),
    floatProperty("output-gain", -24, 24, 0, "The output gain in decibels.", field<&Compressor::outputGainDb>()),
    floatProperty("ratio", 1, 10, 3, "The compression ratio.", field<&Compressor::ratio>()),
    floatProperty("release", 0.1, 4, 0.3, "The release time in seconds.", field<&Compressor::releaseSec>()),
    floatProperty("threshold", -40, 0, 0, "The threshold in decibels.", field<&Compressor::thresholdDb>()),
    floatProperty("wet", 0, 1, 1, "The wet signal level. 0 means no wet signal, 1 means maximum wet signal.",
                  field<&Compressor::wet>()),
};

constexpr NodeSpec kSpec = {"Compressor", "Compressor", "Dynamic range compression of audio signals.", kProperties,
                            RateSource::InputBus, FormatRule::StrictStereo, RecordOrder::Registration, false};

}  // namespace

// 44100 is just the starting rate; the input bus supplies the real one with each block.
CompressorNode::CompressorNode(const VXAnyMap& creation)
    : EffectNode(std::make_unique<Compressor>(44100), kSpec, creation) {}

NodeTypeInfo CompressorNode::getNodeTypeInfo() { return buildNodeTypeInfo(kSpec); }

// The arguments are node, effect, value type, setter, getter and field. Type and names must match
// the declarations in the class, or the definitions do not compile.
ORVANE_NODE_FIELD_ACCESSORS(CompressorNode, Compressor, bool, setEnabled, isEnabled, enabled)
ORVANE_NODE_FIELD_ACCESSORS(CompressorNode, Compressor, float, setAttackSec, getAttackSec, attackSec)
ORVANE_NODE_FIELD_ACCESSORS(CompressorNode, Compressor, float, setHpCutOffHz, getHpCutOffHz, hpCutOffHz)
ORVANE_NODE_FIELD_ACCESSORS(CompressorNode, Compressor, float, setInputGainDb, getInputGainDb, inputGainDb)
ORVANE_NODE_FIELD_ACCESSORS(CompressorNode, Compressor, float, setOutputGainDb, getOutputGainDb, outputGainDb)
ORVANE_NODE_FIELD_ACCESSORS(CompressorNode, Compressor, float, setRatio, getRatio, ratio)
ORVANE_NODE_FIELD_ACCESSORS(CompressorNode, Compressor, float, setReleaseSec, getReleaseSec, releaseSec)
ORVANE_NODE_FIELD_ACCESSORS(CompressorNode, Compressor, float, setThresholdDb, getThresholdDb, thresholdDb)
ORVANE_NODE_FIELD_ACCESSORS(CompressorNode, Compressor, float, setWet, getWet, wet)

}  // namespace vorlax::extensions::orvane
