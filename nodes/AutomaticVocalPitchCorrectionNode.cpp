/*
 * Publishes a pitch corrector as a graph node with five properties, one of which, the on/off flag,
 * lives in the node itself. The constructor builds the corrector and registers the property table
 * against two objects, the corrector and that flag. After that, property calls and the direct
 * accessors write the same fields, and process works with the values it finds there. A block takes
 * one of three paths: copied through when switched off, corrected in place when the output is
 * mono, or corrected as an interleaved pair otherwise.
 */
#include "nodes/AutomaticVocalPitchCorrectionNode.h"

#include "OrvaneSharedFields.h"
#include "nodes/EffectNode.h"
#include "nodes/NodeTable.h"
#include "nodes/StereoBlock.h"

namespace vorlax::extensions::orvane {

namespace {

using Corrector = Orvane::AutomaticVocalPitchCorrection;

// Builds the row of an integer choice. Bounds::None with 0, 0 declares no limits, so the permitted
// values are told only by the description text.
constexpr PropertySpec intRow(const char* name, double def, const char* description, FieldAccess access) {
    return {name, PropertyType::Int, CallableForm::Result, Bounds::None, 0, 0, def, description, access};
}

// Slot 0: the corrector; slot 1: the node's own flag.
constexpr PropertySpec kProperties[] = {
    {"enabled", PropertyType::Boolean, CallableForm::Result, Bounds::None, 0, 0, 0, "Enables the effect.",
     atomicMember<bool>(), false, true, RecordNumbers::OfType, 1},
    intRow("speed", 2, "Tuner speed. 0=SUBTLE, 1=MEDIUM, 2=EXTREME.", field<&Corrector::speed>()),
    intRow("range", 0, "Vocal range for pitch detection. 0=WIDE, 1=BASS, 2=TENOR, 3=ALTO, 4=SOPRANO.",
           field<&Corrector::range>()),
    intRow("scale", 0, "Musical scale for pitch correction. 0=CHROMATIC, 1=CMAJOR/AMINOR, etc.",
           field<&Corrector::scale>()),
    floatProperty("frequencyOfA", 410, 470, 440, "Frequency for middle A in Hz. 410 to 470.",
                  field<&Corrector::frequencyOfA>()),
};

constexpr const char* kCategories[] = {NODE_CATEGORY_EFFECTS};

// "enabled" is read before anything is registered; the other keys after every registration.
using K = RegistrationStep;
// The number in a step is a row index into kProperties, so inserting or moving a row means
// renumbering these steps too.
constexpr RegistrationStep kRegistration[] = {
    {K::CreationKey, 0}, {K::Property, 0},    {K::Property, 1},    {K::Property, 2},    {K::Property, 3},
    {K::Property, 4},    {K::CreationKey, 1}, {K::CreationKey, 2}, {K::CreationKey, 3}, {K::CreationKey, 4},
};

// The empty braces are tables this node does not use; the one before kProperties is the
// configuration, so the node has properties but no configuration items.
constexpr NodeTable kTable = {"AutomaticVocalPitchCorrection", "Automatic Vocal Pitch Correction",
                              "Applies automatic vocal pitch correction on the incoming audio.",
                              kCategories, {}, kProperties, {}, {}, RecordOrder::LastThenRegistration,
                              kRegistration};

}  // namespace

AutomaticVocalPitchCorrectionNode::AutomaticVocalPitchCorrectionNode(const VXAnyMap& creation)
    : SingleBusAudioProcessorNode(), corrector(std::make_unique<Corrector>()), interleavedBuffer(2, kMaxBlockFrames) {
    // The order is fixed by the rows: "enabled" names slot 1, the corrector's fields use slot 0.
    // Swapping the two would make the rows treat one object as the other.
    void* const slots[] = {corrector.get(), &enabled};
    registerTable(*this, kTable, slots, creation);
}

AutomaticVocalPitchCorrectionNode::~AutomaticVocalPitchCorrectionNode() = default;

NodeTypeInfo AutomaticVocalPitchCorrectionNode::getNodeTypeInfo() { return buildNodeTypeInfo(kTable); }

bool AutomaticVocalPitchCorrectionNode::setBusFormat(AudioBusFormat& inputFormat, AudioBusFormat& outputFormat) {
    return acceptsFormat(FormatRule::AtMostStereo, inputFormat, outputFormat);
}

// The path is chosen by the output's channel count, not the input's.
bool AutomaticVocalPitchCorrectionNode::process(AudioBus& input, AudioBus& output) {
    // The early return leaves the corrector untouched: it sees neither the audio nor the sample
    // rate of a block that is passed through.
    if (!enabled.load()) {
        output.copyFrom(input);
        return false;
    }
    Corrector& c = *corrector;
    // Stored ahead of both paths, so that the corrector has this block's rate before it handles
    // the first sample.
    Orvane::sharedStore(c.samplerate, output.getSampleRate());
    if (output.getNumberOfChannels() == 1) {
        // Mono in place on the output's channel (stride 1 whatever its layout).
        output.copyFrom(input);
        float* mono = output.getBuffer()->getWritePointer(0u);
        c.process(mono, mono, false, output.getNumberOfFrames());
        return true;
    }
    // The callback gets interleaved stereo in the scratch buffer and writes the result over it;
    // the third argument, true here and false on the mono path, tells the corrector which layout
    // it has.
    runStereoPair(input, output, interleavedBuffer.getBuffer(), channelPointers, [&c](float* scratch, uint32_t frames) {
        c.process(scratch, scratch, true, frames);
        return true;
    });
    return true;
}

void AutomaticVocalPitchCorrectionNode::setEnabled(bool value) { enabled.exchange(value); }
bool AutomaticVocalPitchCorrectionNode::isEnabled() const { return enabled.load(); }
// The corrector keeps plain ints, so the enum setters and getters only cast: EXTREME is stored as
// 2 and read back as EXTREME. A number without an enumerator comes back unchanged as well.
void AutomaticVocalPitchCorrectionNode::setSpeed(TunerSpeed value) { Orvane::sharedStore(corrector->speed, int(value)); }
TunerSpeed AutomaticVocalPitchCorrectionNode::getSpeed() const { return TunerSpeed(Orvane::sharedLoad(corrector->speed)); }
void AutomaticVocalPitchCorrectionNode::setRange(TunerRange value) { Orvane::sharedStore(corrector->range, int(value)); }
TunerRange AutomaticVocalPitchCorrectionNode::getRange() const { return TunerRange(Orvane::sharedLoad(corrector->range)); }
void AutomaticVocalPitchCorrectionNode::setScale(TunerScale value) { Orvane::sharedStore(corrector->scale, int(value)); }
TunerScale AutomaticVocalPitchCorrectionNode::getScale() const { return TunerScale(Orvane::sharedLoad(corrector->scale)); }
void AutomaticVocalPitchCorrectionNode::setFrequencyOfA(float value) {
    Orvane::sharedStore(corrector->frequencyOfA, value);
}
float AutomaticVocalPitchCorrectionNode::getFrequencyOfA() const { return Orvane::sharedLoad(corrector->frequencyOfA); }

}  // namespace vorlax::extensions::orvane
