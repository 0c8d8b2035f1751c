/*
 * Describes the guitar distortion effect as a property table and passes it to the EffectNode base,
 * which owns the effect and runs it. Five sound and cabinet switches are stored with sequentially
 * consistent order on both write paths: switchField serves the table's callables and creation
 * keys, storeSwitch the plain setters. A change to that ordering has to be made in both. The
 * remaining fields use the ordinary shared access.
 */
#include "nodes/GuitarDistortionNode.h"

namespace vorlax::extensions::orvane {

namespace {

using Orvane::GuitarDistortion;

// The effect hands each switch on to the filter sections that follow it; the switch itself is
// published with a full barrier (sequentially consistent store).
template <auto Member>
constexpr FieldAccess switchField() {
    // The value type and conversion are what field would choose by itself; they are spelled out
    // because the store order is the last template argument. The order applies to the creation key
    // as well, since create and set both go through Accessor::write.
    return field<Member, bool, fields::Same<bool, bool>, std::memory_order_seq_cst>();
}

// "enabled" uses plain field access and so a relaxed store, unlike the five switches after it. The
// ranges are constants and don't follow the sample rate: 23900 for the treble equals samplerate/2
// - 100 at 48000 Hz, while the same formula gives 21950 at 44100 Hz.
constexpr PropertySpec kProperties[] = {
    booleanProperty("enabled", false, "Enables the guitar distortion effect.", field<&GuitarDistortion::enabled>()),
    booleanProperty("distortion-sound-1", false, "Enables the first distortion sound, that is similar to Boss DS-1.",
                    switchField<&GuitarDistortion::distortion0>()),
    booleanProperty("distortion-sound-2", false, "Enables the second distortion sound, that is similar to Boss DS-2.",
                    switchField<&GuitarDistortion::distortion1>()),
    booleanProperty("marshall-cabinet-simulation", false, "Enables Marshall cabinet simulation.",
                    switchField<&GuitarDistortion::marshall>()),
    booleanProperty("ada-cabinet-simulation", false, "Enables ADA cabinet simulation.",
                    switchField<&GuitarDistortion::ada>()),
    booleanProperty("vtwin-cabinet-simulation", false, "Enables V-Twin cabinet simulation.",
                    switchField<&GuitarDistortion::vtwin>()),
    floatProperty("gain", -96, 24, 0, "Gain in decibels.", field<&GuitarDistortion::gainDecibel>()),
    floatProperty("drive", 0, 1, 0.5, "Drive amount.", field<&GuitarDistortion::drive>()),
    floatProperty("bass-frequency", 1, 250, 100, "Bass frequency in Hz.", field<&GuitarDistortion::bassFrequency>()),
    floatProperty("treble-frequency", 6000, 23900, 12000, "Treble frequency in Hz.",
                  field<&GuitarDistortion::trebleFrequency>()),
    floatProperty("eq-80hz", -96, 24, 0, "Equalizer 80Hz in decibels.", field<&GuitarDistortion::eq80HzDecibel>()),
    floatProperty("eq-240hz", -96, 24, 0, "Equalizer 240Hz in decibels.", field<&GuitarDistortion::eq240HzDecibel>()),
    floatProperty("eq-750hz", -96, 24, 0, "Equalizer 750Hz in decibels.", field<&GuitarDistortion::eq750HzDecibel>()),
    floatProperty("eq-2200hz", -96, 24, 0, "Equalizer 2200Hz in decibels.",
                  field<&GuitarDistortion::eq2200HzDecibel>()),
    floatProperty("eq-6600hz", -96, 24, 0, "Equalizer 6600Hz in decibels.",
                  field<&GuitarDistortion::eq6600HzDecibel>()),
};

// BusFormat means process never writes the sample rate, so the host has to get a format accepted
// through setBusFormat before blocks at a rate other than 44100 Hz. Reverse adds the schema
// records from "eq-6600hz" back to "enabled".
constexpr NodeSpec kSpec = {"GuitarDistortion", "Guitar Distortion",
                            "Applies guitar distortion effect on the incoming audio.", kProperties,
                            RateSource::BusFormat, FormatRule::StrictStereo, RecordOrder::Reverse, false};

// Takes the field by reference so that the atomic store lands in the effect itself, not in a copy.
void storeSwitch(bool& field, bool value) { Orvane::sharedStore(field, value, std::memory_order_seq_cst); }

}  // namespace

// This rate matters longer than in a node that takes its rate from a bus: it stays in force until
// a format is accepted.
GuitarDistortionNode::GuitarDistortionNode(const VXAnyMap& creation)
    : EffectNode(std::make_unique<GuitarDistortion>(44100), kSpec, creation) {}

NodeTypeInfo GuitarDistortionNode::getNodeTypeInfo() { return buildNodeTypeInfo(kSpec); }

// The `enabled` setter comes from the macro, which passes no explicit store order. The switch
// setters below are written out by hand because they need one.
ORVANE_NODE_FIELD_ACCESSORS(GuitarDistortionNode, GuitarDistortion, bool, setEnabled, isEnabled, enabled)
void GuitarDistortionNode::setDistortion0(bool v) { storeSwitch(effectAs<GuitarDistortion>().distortion0, v); }
// The switch getters need no counterpart to storeSwitch: they use the same default load as the
// other fields.
bool GuitarDistortionNode::getDistortion0() const { return Orvane::sharedLoad(effectAs<GuitarDistortion>().distortion0); }
void GuitarDistortionNode::setDistortion1(bool v) { storeSwitch(effectAs<GuitarDistortion>().distortion1, v); }
bool GuitarDistortionNode::getDistortion1() const { return Orvane::sharedLoad(effectAs<GuitarDistortion>().distortion1); }
void GuitarDistortionNode::setMarshall(bool v) { storeSwitch(effectAs<GuitarDistortion>().marshall, v); }
bool GuitarDistortionNode::getMarshall() const { return Orvane::sharedLoad(effectAs<GuitarDistortion>().marshall); }
void GuitarDistortionNode::setAda(bool v) { storeSwitch(effectAs<GuitarDistortion>().ada, v); }
bool GuitarDistortionNode::getAda() const { return Orvane::sharedLoad(effectAs<GuitarDistortion>().ada); }
void GuitarDistortionNode::setVtwin(bool v) { storeSwitch(effectAs<GuitarDistortion>().vtwin, v); }
bool GuitarDistortionNode::getVtwin() const { return Orvane::sharedLoad(effectAs<GuitarDistortion>().vtwin); }
// The macro expands to two complete function definitions, so no semicolon follows it. Values are
// stored as given, with no clamp to the table's ranges.
ORVANE_NODE_FIELD_ACCESSORS(GuitarDistortionNode, GuitarDistortion, float, setGainDecibel, getGainDecibel, gainDecibel)
ORVANE_NODE_FIELD_ACCESSORS(GuitarDistortionNode, GuitarDistortion, float, setDrive, getDrive, drive)
ORVANE_NODE_FIELD_ACCESSORS(GuitarDistortionNode, GuitarDistortion, float, setBassFrequency, getBassFrequency,
                            bassFrequency)
ORVANE_NODE_FIELD_ACCESSORS(GuitarDistortionNode, GuitarDistortion, float, setTrebleFrequency, getTrebleFrequency,
                            trebleFrequency)
ORVANE_NODE_FIELD_ACCESSORS(GuitarDistortionNode, GuitarDistortion, float, setEq80HzDecibel, getEq80HzDecibel,
                            eq80HzDecibel)
ORVANE_NODE_FIELD_ACCESSORS(GuitarDistortionNode, GuitarDistortion, float, setEq240HzDecibel, getEq240HzDecibel,
                            eq240HzDecibel)
ORVANE_NODE_FIELD_ACCESSORS(GuitarDistortionNode, GuitarDistortion, float, setEq750HzDecibel, getEq750HzDecibel,
                            eq750HzDecibel)
ORVANE_NODE_FIELD_ACCESSORS(GuitarDistortionNode, GuitarDistortion, float, setEq2200HzDecibel, getEq2200HzDecibel,
                            eq2200HzDecibel)
ORVANE_NODE_FIELD_ACCESSORS(GuitarDistortionNode, GuitarDistortion, float, setEq6600HzDecibel, getEq6600HzDecibel,
                            eq6600HzDecibel)

}  // namespace vorlax::extensions::orvane
