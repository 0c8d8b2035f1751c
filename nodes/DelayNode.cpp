/*
 * Mixes a delayed copy of the input onto the input itself. Construction checks the configured
 * maximum, builds the delay line from it and only then registers the properties, which point into
 * that delay. For each block, process stores the output's rate, then has the delay read the
 * interleaved scratch and the mixer add the result to it.
 */
#include "nodes/DelayNode.h"

#include <cmath>
#include <stdexcept>
#include <string>

#include "nodes/EffectNode.h"
#include "nodes/StereoBlock.h"

namespace vorlax::extensions::orvane {

namespace {

using Orvane::Delay;

constexpr ConfigurationSpec kConfiguration[] = {
    {"maxDelayMs", ConfigurationType::Float,
     "Maximum delay time in milliseconds. Determines buffer size and caps the delayMs property.", 5000, nullptr},
};

// The limit of 5000 is a constant of the table: it equals the default maximum and does not follow
// another "maxDelayMs".
constexpr PropertySpec kProperties[] = {
    floatProperty("delayMs", 0, 5000, 0, "The delay time in milliseconds.", field<&Delay::delayMs>(),
                  CallableForm::Plain),
};

constexpr const char* kCategories[] = {NODE_CATEGORY_AUDIO_PROCESSING, NODE_CATEGORY_EFFECTS};

constexpr NodeTable kTable{"Delay", "Delay", "Applies a delay effect on the incoming audio.", kCategories,
                           kConfiguration, kProperties, {}, {}};

// The configuration value as read, refused unless it is a usable maximum: a NaN, negative or
// huge value has no whole-millisecond line to build.
float checkedMaxDelayMs(const VXAnyMap& creation) {
    // Read here as well as at registration, because the size of the line must be known before
    // there is a delay to register.
    const float ms = configurationValue(kConfiguration[0], creation).convert<float>();
    if (!std::isfinite(ms) || ms < 0.0f || ms > DelayNode::kLargestMaxDelayMs)
        throw std::invalid_argument("DelayNode: \"maxDelayMs\" must be a finite number of milliseconds from 0 to " +
                                    std::to_string(int(DelayNode::kLargestMaxDelayMs)) + ", got " +
                                    std::to_string(ms));
    return ms;
}

}  // namespace

DelayNode::DelayNode(const VXAnyMap& creation)
    : mixer(std::make_unique<Orvane::StereoMixer>()), interleavedBuffer(2, kMaxBlockFrames) {
    // Checked before the cast below, as converting a NaN, negative or oversized float to unsigned
    // is undefined. A value of 250.9 passes and gives a line of 250 ms.
    const float maxDelayMs = checkedMaxDelayMs(creation);
    // Whole milliseconds, truncated; the line is sized for 48000 Hz and blocks of kMaxBlockFrames.
    delay = std::make_unique<Delay>(unsigned(maxDelayMs), 48000u, kMaxBlockFrames, 44100u);
    // The configuration item registers the value as read, not truncated.
    void* const slots[] = {delay.get()};
    // The delay must exist by now, since slot 0 is its address.
    registerTable(*this, kTable, slots, creation);
}

DelayNode::~DelayNode() = default;

NodeTypeInfo DelayNode::getNodeTypeInfo() { return buildNodeTypeInfo(kTable); }

bool DelayNode::setBusFormat(AudioBusFormat& inputFormat, AudioBusFormat& outputFormat) {
    return acceptsFormat(FormatRule::AtMostStereo, inputFormat, outputFormat);
}

bool DelayNode::process(AudioBus& input, AudioBus& output) {
    Delay& d = *delay;
    Orvane::StereoMixer& m = *mixer;
    Orvane::sharedStore(d.samplerate, output.getSampleRate());
    runStereoPair(input, output, interleavedBuffer.getBuffer(), channelPointers, [&d, &m](float* scratch, uint32_t frames) {
        const float* delayed = d.process(scratch, int(frames));
        // Without a delayed signal the callback stops here, before the mixer could read a null
        // pointer.
        if (!delayed) return false;
        // The sum overwrites the dry samples in the scratch buffer, so the delay has to take them
        // in first.
        m.process(delayed, scratch, nullptr, nullptr, scratch, frames);
        return true;
    });
    return true;
}

void DelayNode::setDelayMs(float value) { Orvane::sharedStore(delay->delayMs, value); }
float DelayNode::getDelayMs() const { return Orvane::sharedLoad(delay->delayMs); }

}  // namespace vorlax::extensions::orvane
