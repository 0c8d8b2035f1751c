/*
 * Runs a loudspeaker and a microphone signal through one Orvane::AEC and copies its mono result to
 * the output channels. A constexpr table describes the node to the host and, bound to the
 * canceller in the constructor, lets the three properties reach the same canceller fields as the
 * typed setters and getters. process works in chunks: fold each input to mono, cancel into
 * outputMono, write that out. The scratch buffers get their full size in the constructor, which
 * fixes the largest chunk.
 */
#include "nodes/AECNode.h"

#include <algorithm>
#include <cstring>

#include "OrvaneSharedFields.h"
#include "mixer/OrvaneMixer.h"
#include "nodes/EffectNode.h"
#include "nodes/NodeTable.h"
#include "nodes/StereoPairKernels.h"

namespace vorlax::extensions::orvane {

namespace {

using Orvane::AEC;

constexpr PropertySpec intRow(const char* name, double lo, double hi, double def, const char* description,
                              FieldAccess access) {
    // The last 0 before the layout is the slot number: every row built here resolves to the first
    // entry of the constructor's slots array, the canceller.
    return {name, PropertyType::Int, CallableForm::Result, Bounds::MinMax, lo, hi, def, description, access,
            false, true, RecordNumbers::OfType, 0, RecordLayout::TypeFirst};
}
constexpr PropertySpec floatRow(const char* name, double lo, double hi, double def, const char* description,
                                FieldAccess access) {
    // Bounds and default travel through intRow as double, so 0.1 and 0.5 arrive whole and only the
    // type has to change.
    PropertySpec p = intRow(name, lo, hi, def, description, access);
    p.type = PropertyType::Float;
    return p;
}

constexpr PropertySpec kProperties[] = {
    intRow("distance", 0, 3, 0, "Speaker to mic distance and room size. 0=Handheld, 1=Close, 2=Room, 3=Large.",
           field<&AEC::distance>()),
    floatRow("doubleTalkSensitivity", 0, 1, 0.5, "Sensitivity for double talk detection. 0 (always adapt) to 1.",
             field<&AEC::doubleTalkSensitivity>()),
    floatRow("qualityVsQuickAdapt", 0.1, 1, 0.5, "Trade-off between audio quality and adaptation speed. 0.1 to 1.",
             field<&AEC::qualityVsQuickAdapt>()),
};

constexpr const char* kCategories[] = {NODE_CATEGORY_EFFECTS};

// Shared by the constructor and getNodeTypeInfo, so the described and the registered node cannot
// drift apart. The closing 2 and 1 are the input and output bus counts.
constexpr NodeTable kTable = {"AEC", "Acoustic Echo Cancellation",
                              "Acoustic Echo Cancellation node for removing echo from microphone signals.",
                              kCategories, {}, kProperties, {}, {}, RecordOrder::Reverse, {}, 2, 1};

// The mono signal of frames [offset, offset + frames) of a 1- or 2-channel bus: a mono bus's own
// channel, or left plus right folded into `mono` (through `scratch` when the bus is planar).
const float* monoOf(const AudioBuffer& bus, uint32_t offset, uint32_t frames, float* mono, float* scratch) {
    const float* left = bus.getReadPointer(0u);
    // No copy is made: the result points into the bus itself and `mono` stays unused, so it must
    // be consumed before the output is written.
    if (bus.getNumberOfChannels() == 1) return left + offset;
    // An interleaved frame holds two samples, so frame 512 starts at sample 1024; size_t keeps the
    // doubling from wrapping in 32 bits.
    const float* pair = left + size_t(offset) * 2;
    if (!bus.isInterleaved()) {
        // StereoToMono reads pairs, so planar channels are woven first. The scratch is free again
        // once the fold returns, which lets both inputs share it.
        kernels::interleavePair(left + offset, bus.getReadPointer(1u) + offset, scratch, frames);
        pair = scratch;
    }
    // With all four gains at 1, a pair of 0.5 and 0.25 becomes 0.75, and two full-scale samples
    // become 2.0.
    Orvane::StereoToMono(pair, mono, 1.0f, 1.0f, 1.0f, 1.0f, frames);
    return mono;
}

// Frames [offset, offset + frames) of channel c of `bus` from a mono run (null: silence).
void writeChannel(const AudioBuffer& bus, uint32_t c, uint32_t offset, uint32_t frames, const float* mono) {
    const uint32_t stride = bus.getStride();
    // The channel pointer already stands on channel c's first sample, so steps of the stride stay
    // in that channel: with stride 2, frame 3 lies 6 floats on.
    float* to = bus.getWritePointer(c) + size_t(offset) * stride;
    if (stride == 1) {
        if (mono) std::memcpy(to, mono, size_t(frames) * sizeof(float));
        else std::memset(to, 0, size_t(frames) * sizeof(float));
        return;
    }
    for (uint32_t i = 0; i < frames; ++i) to[size_t(i) * stride] = mono ? mono[i] : 0.0f;
}

bool monoOrStereo(const AudioBuffer& bus) {
    const uint32_t channels = bus.getNumberOfChannels();
    return channels == 1 || channels == 2;
}

}  // namespace

AECNode::AECNode(const VXAnyMap& creation)
    : AudioProcessorNode(kTable.inputBuses, kTable.outputBuses),
      canceller(std::make_unique<AEC>()),
      microphoneMono(1, kMaxBlockFrames),
      loudspeakerMono(1, kMaxBlockFrames),
      outputMono(1, kMaxBlockFrames),
      stereoScratch(2, kMaxBlockFrames) {
    // Position 0 answers the slot number in the table rows. The canceller already exists here
    // because the initializer list built it.
    void* const slots[] = {canceller.get()};
    registerTable(*this, kTable, slots, creation);
}

AECNode::~AECNode() = default;

NodeTypeInfo AECNode::getNodeTypeInfo() { return buildNodeTypeInfo(kTable); }

bool AECNode::setBusFormats(AudioBusFormatList& inputFormats, AudioBusFormatList& outputFormats) {
    return acceptsFormats(inputFormats, outputFormats);
}

bool AECNode::process(AudioBusList& inputBuses, AudioBusList& outputBuses) {
    if (inputBuses.size() < 2 || outputBuses.empty()) return false;
    const AudioBuffer& microphone = *inputBuses[0].getBuffer();
    const AudioBuffer& loudspeaker = *inputBuses[1].getBuffer();
    const AudioBuffer& output = *outputBuses[0].getBuffer();
    // Checked before the canceller runs, so a refused input shape leaves it untouched.
    if (!monoOrStereo(microphone) || !monoOrStereo(loudspeaker)) return false;
    Orvane::sharedStore(canceller->samplerate, microphone.getSampleRate());

    // Only the frames every bus has are read and written.
    const uint32_t frames = std::min({microphone.getNumberOfFrames(), loudspeaker.getNumberOfFrames(),
                                      output.getNumberOfFrames()});
    // An unusable output does not end the block here: the canceller still takes in both signals,
    // and the refusal follows the loop.
    const bool writable = monoOrStereo(output);
    // Each chunk is read from both inputs before the output is written, so an output bus on the
    // memory of either input works.
    for (uint32_t done = 0; done < frames;) {
        // The scratch buffers hold kMaxBlockFrames; were that 1024, a block of 2500 frames would
        // run as 1024, 1024 and 452.
        const uint32_t n = std::min(frames - done, kMaxBlockFrames);
        const float* mic = monoOf(microphone, done, n, microphoneMono.getBuffer(), stereoScratch.getBuffer());
        const float* far = monoOf(loudspeaker, done, n, loudspeakerMono.getBuffer(), stereoScratch.getBuffer());
        // The loudspeaker goes first, the reverse of the bus order; swapped arguments would cancel
        // the wrong signal.
        canceller->process(far, mic, outputMono.getBuffer(), n);
        if (writable)
            for (uint32_t c = 0; c < output.getNumberOfChannels(); ++c)
                writeChannel(output, c, done, n, outputMono.getBuffer());
        done += n;
    }
    // When a bus has no frames the loop is skipped, yet a writable output with frames of its own
    // is still silenced below.
    if (!writable) return false;
    // Output frames no input has: silence.
    if (output.getNumberOfFrames() > frames)
        for (uint32_t c = 0; c < output.getNumberOfChannels(); ++c)
            writeChannel(output, c, frames, output.getNumberOfFrames() - frames, nullptr);
    return true;
}

void AECNode::setDistance(MicToSpeakerDistance value) { Orvane::sharedStore(canceller->distance, int(value)); }
MicToSpeakerDistance AECNode::getDistance() const {
    // The enum has a fixed 32-bit underlying type, so a stored number outside 0 to 3 comes back as
    // that number, not as one of the named values.
    return MicToSpeakerDistance(Orvane::sharedLoad(canceller->distance));
}
void AECNode::setDoubleTalkSensitivity(float value) { Orvane::sharedStore(canceller->doubleTalkSensitivity, value); }
float AECNode::getDoubleTalkSensitivity() const { return Orvane::sharedLoad(canceller->doubleTalkSensitivity); }
void AECNode::setQualityVsQuickAdapt(float value) { Orvane::sharedStore(canceller->qualityVsQuickAdapt, value); }
float AECNode::getQualityVsQuickAdapt() const { return Orvane::sharedLoad(canceller->qualityVsQuickAdapt); }

}  // namespace vorlax::extensions::orvane
