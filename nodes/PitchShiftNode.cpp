/*
 * Passes audio through a time stretcher to shift its pitch, or copies it unchanged while the
 * node's flag is off. One table feeds both the schema and the registration, so the two cannot list
 * different items. The host's property calls and the direct accessors write the same two values,
 * which the audio thread picks up block by block.
 */
#include "nodes/PitchShiftNode.h"

#include "nodes/EffectNode.h"
#include "nodes/StereoBlock.h"

namespace vorlax::extensions::orvane {

namespace {

using Orvane::TimeStretching;

// Indexes into the constructor's slots array, so both must keep the same order. The pointers
// travel as void*; a swapped pair would still compile and be read as the wrong type.
enum Slot : uint8_t { kFlag, kStretcher };

// Registration and creation-key order: "enabled", then "pitchShiftCents"; the schema lists them
// the other way round.
constexpr PropertySpec kProperties[] = {
    {"enabled", PropertyType::Boolean, CallableForm::Result, Bounds::None, 0, 0, 0, "Enables the pitch shift effect.",
     atomicMember<bool>(), false, true, RecordNumbers::OfType, kFlag},
    {"pitchShiftCents", PropertyType::Int, CallableForm::Result, Bounds::MinMax, -2400, 2400, 0,
     "Pitch shift in cents. 100 cents equals one semitone.", field<&TimeStretching::pitchShiftCents>(), false, true,
     RecordNumbers::OfType, kStretcher},
};

constexpr const char* kCategories[] = {NODE_CATEGORY_EFFECTS};

NodeTable table() {
    NodeTable t{"PitchShift", "Pitch Shift", "Applies pitch shifting effect on the incoming audio.", kCategories, {},
                kProperties, {}, {}};
    t.recordOrder = RecordOrder::Reverse;
    return t;
}

}  // namespace

PitchShiftNode::PitchShiftNode(const VXAnyMap& creation)
    : stretcher(std::make_unique<TimeStretching>(44100, 0.75f)), interleavedBuffer(2, kMaxBlockFrames) {
    void* const slots[] = {&enabled, stretcher.get()};
    // Both objects must exist by now: a missing creation key falls back to the object's current
    // value, so without "enabled" the flag stays false.
    registerTable(*this, table(), slots, creation);
}

PitchShiftNode::~PitchShiftNode() = default;

NodeTypeInfo PitchShiftNode::getNodeTypeInfo() { return buildNodeTypeInfo(table()); }

bool PitchShiftNode::setBusFormat(AudioBusFormat& inputFormat, AudioBusFormat& outputFormat) {
    return acceptsFormat(FormatRule::AtMostStereo, inputFormat, outputFormat);
}

bool PitchShiftNode::process(AudioBus& input, AudioBus& output) {
    if (!enabled.load(std::memory_order_relaxed)) {
        output.copyFrom(input);
        return true;
    }
    TimeStretching& ts = *stretcher;
    // Stored before any input of this block, since the stretcher was built for 44100 and the bus
    // may run at, say, 48000.
    Orvane::sharedStore(ts.samplerate, output.getSampleRate());
    float* channelPointers[2];  // the output's channels 0 and 1 of this block
    // The scratch keeps the interleaved input when fewer output frames than the block are ready.
    runStereoPair(input, output, interleavedBuffer.getBuffer(), channelPointers, [&ts](float* scratch, uint32_t frames) {
        // One buffer serves as input and output, so feeding comes before fetching.
        ts.addInput(scratch, int(frames));
        (void)ts.getOutput(scratch, int(frames));
        return true;
    });
    return true;
}

void PitchShiftNode::setEnabled(bool value) { enabled.store(value, std::memory_order_relaxed); }
bool PitchShiftNode::isEnabled() const { return enabled.load(std::memory_order_relaxed); }
// Stored unchecked: 3000 reads back as 3000 until the stretcher next takes input, which does not
// happen while the node is disabled.
void PitchShiftNode::setPitchShiftCents(int value) { Orvane::sharedStore(stretcher->pitchShiftCents, value); }
int PitchShiftNode::getPitchShiftCents() const { return Orvane::sharedLoad(stretcher->pitchShiftCents); }

}  // namespace vorlax::extensions::orvane
