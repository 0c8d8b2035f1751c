#pragma once
// "Delay": adds the input delayed by `delayMs` to the dry input (Orvane::Delay summed with the dry
// signal by an Orvane::StereoMixer at unit gains). A public class a program builds and places in
// a graph itself; the node factory does not register it.
//
// There is no wet or dry control: at delayMs 0 the output is the input at twice its amplitude.
// The mixer's gains glide from 0 over the first block, so that block rises from silence. A change
// of delayMs crossfades over the next block, which also limits it to 0..maximum delay and writes
// the limited value back. At a bus rate above 48000 Hz (what the line is sized for) the delay in
// frames is held so that it plus the block stays within the line.
//
// Threads. `process` on the audio thread; the property callables and the accessors on any
// thread, also during a block (atomic stores of the delay's field).
#include <memory>

#include "FX/OrvaneEcho.h"
#include "mixer/OrvaneMixer.h"
#include "nodes/OrvaneExport.h"
#include "vorlax/AudioData.h"
#include "vorlax/VorlaxSDK.h"

namespace vorlax::extensions::orvane {

class ORVANE_NODE_API DelayNode : public SingleBusAudioProcessorNode {
public:
    // The largest "maxDelayMs" the node takes, ms.
    static constexpr float kLargestMaxDelayMs = 60000.0f;

    // Configuration "maxDelayMs" (float ms, else 5000; the line holds its whole milliseconds),
    // then creation key "delayMs" (float ms, else 0). Throws std::invalid_argument for a
    // "maxDelayMs" that is not a finite number from 0 to kLargestMaxDelayMs, and the host's
    // conversion error for a key of another type.
    explicit DelayNode(const VXAnyMap& creation);
    ~DelayNode() override;
    static NodeTypeInfo getNodeTypeInfo();

    // Matching formats of at most two channels. Stores nothing.
    bool setBusFormat(AudioBusFormat& inputFormat, AudioBusFormat& outputFormat) override;
    // Dry plus delayed on channels 0 and 1 (on a mono bus, channel 0 plus its delayed self).
    // Always true. Audio thread: no allocation, lock or system call.
    bool process(AudioBus& input, AudioBus& output) override;
    using SingleBusAudioProcessorNode::process;
    using SingleBusAudioProcessorNode::setBusFormats;

    // Direct access, no check; any thread.
    void setDelayMs(float value);  // ms, 0..maximum delay
    float getDelayMs() const;

private:
    std::unique_ptr<Orvane::Delay> delay;
    std::unique_ptr<Orvane::StereoMixer> mixer;
    buffer::AudioData<float> interleavedBuffer;      // 2 x kMaxBlockFrames: interleaved stereo scratch
    float* channelPointers[2] = {nullptr, nullptr};  // the output's channels 0 and 1 of the block
};

}  // namespace vorlax::extensions::orvane
