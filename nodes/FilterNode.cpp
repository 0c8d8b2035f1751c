/*
 * Describes the filter effect as a table of seven properties and hands it, with a new Filter, to
 * the EffectNode base, which does the registering and the audio work. The same table feeds
 * getNodeTypeInfo, so schema and live properties agree. The plain accessors reach the same effect
 * fields directly, without going through the table.
 */
#include "nodes/FilterNode.h"

namespace vorlax::extensions::orvane {

namespace {

using Orvane::Filter;

// The int property and the 32-bit kind field: every int value is a valid value of the kind's
// fixed underlying type, stored unchanged.
using TypeConversion = fields::Same<int, Filter::FilterType>;

// No record of the filter carries bounds.
constexpr PropertySpec unbounded(const char* name, PropertyType type, double defaultValue, const char* description,
                                 FieldAccess access) {
    // Bounds::None keeps the two zeros out of the schema record; they only fill the row's minimum
    // and maximum places.
    return {name, type, CallableForm::Result, Bounds::None, 0, 0, defaultValue, description, access};
}

// The default numbers go into the schema only. When a creation key is missing, the accessor writes
// back the value the effect already holds, so a changed default here doesn't change the effect's
// starting state.
constexpr PropertySpec kProperties[] = {
    booleanProperty("enabled", false, "Enables the filter effect.", field<&Filter::enabled>()),
    unbounded("type", PropertyType::Int, 0,
              "Filter type. See FilterType enum: 0=Resonant_Lowpass, 1=Resonant_Highpass, 2=Bandlimited_Bandpass, "
              "3=Bandlimited_Notch, 4=LowShelf, 5=HighShelf, 6=Parametric.",
              field<&Filter::type, int, TypeConversion>()),
    unbounded("frequency", PropertyType::Float, 1000, "Filter frequency in Hz.", field<&Filter::frequency>()),
    unbounded("octave", PropertyType::Float, 1, "Octave width for bandlimited and parametric filters.",
              field<&Filter::octave>()),
    unbounded("resonance", PropertyType::Float, 0, "Resonance value for resonant filters.",
              field<&Filter::resonance>()),
    unbounded("slope", PropertyType::Float, 1, "Slope value for shelving filters.", field<&Filter::slope>()),
    unbounded("decibel", PropertyType::Float, 0, "Decibel gain for shelving and parametric filters.",
              field<&Filter::decibel>()),
};

// With Reverse the schema records are added from "decibel" back to "enabled", while registration
// still runs from "enabled" down.
constexpr NodeSpec kSpec = {"Filter", "Filter", "Audio filter node for applying various filter types to audio signals.",
                            kProperties, RateSource::OutputBus, FormatRule::MatchingFormat, RecordOrder::Reverse,
                            false};

}  // namespace

// The 44100 is a starting rate: the spec's OutputBus source overwrites it at the start of each
// block.
FilterNode::FilterNode(const VXAnyMap& creation)
    : EffectNode(std::make_unique<Filter>(Filter::Resonant_Lowpass, 44100), kSpec, creation) {}

NodeTypeInfo FilterNode::getNodeTypeInfo() { return buildNodeTypeInfo(kSpec); }

ORVANE_NODE_FIELD_ACCESSORS(FilterNode, Filter, bool, setEnabled, isEnabled, enabled)
void FilterNode::setType(FilterType type) {
    // Converts by number between two separate enums, so their values must stay equal. HighShelf is
    // stored as 5, and the "type" property then reads back the int 5.
    Orvane::sharedStore(effectAs<Filter>().type, static_cast<Filter::FilterType>(type));
}
FilterType FilterNode::getType() const { return static_cast<FilterType>(Orvane::sharedLoad(effectAs<Filter>().type)); }
ORVANE_NODE_FIELD_ACCESSORS(FilterNode, Filter, float, setFrequency, getFrequency, frequency)
ORVANE_NODE_FIELD_ACCESSORS(FilterNode, Filter, float, setOctave, getOctave, octave)
ORVANE_NODE_FIELD_ACCESSORS(FilterNode, Filter, float, setResonance, getResonance, resonance)
ORVANE_NODE_FIELD_ACCESSORS(FilterNode, Filter, float, setSlope, getSlope, slope)
ORVANE_NODE_FIELD_ACCESSORS(FilterNode, Filter, float, setDecibel, getDecibel, decibel)

}  // namespace vorlax::extensions::orvane
