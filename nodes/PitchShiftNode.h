#pragma once
// "PitchShift": raises or lowers the pitch of the audio passing through without changing its
// speed (Orvane::TimeStretching built for 44100 Hz, minimum rate 0.75, rate left at 1). The
// stretcher has no enabled state of its own: the node keeps the flag and feeds the stretcher
// block by block while it is set. Matching formats of one or two channels; the stretcher's rate
// is the output bus's, every block it is fed.
//
// A block goes out unshifted while the stretcher has fewer output frames ready than the block
// holds (the first blocks after shifting starts). Switching off stops the feeding; switching on
// again does not reset the stretcher, so what it still holds comes out first.
//
// Threads. `process` on the audio thread; the property callables and the accessors on any
// thread, also during a block. The flag is an atomic read once per block; "pitchShiftCents" is
// the stretcher's field, stored atomically and taken up (limited to -2400..2400 and written back)
// at its next input.
#include <atomic>
#include <memory>

#include "nodes/OrvaneExport.h"
#include "timeStretching/OrvaneTimeStretching.h"
#include "vorlax/AudioData.h"
#include "vorlax/VorlaxSDK.h"

namespace vorlax::extensions::orvane {

class ORVANE_NODE_API PitchShiftNode : public SingleBusAudioProcessorNode {
public:
    // Creation keys "enabled" (bool, else false), "pitchShiftCents" (int, else 0). Throws the
    // host's conversion error for a key of another type.
    explicit PitchShiftNode(const VXAnyMap& creation);
    ~PitchShiftNode() override;
    static NodeTypeInfo getNodeTypeInfo();

    // Matching formats of at most two channels. Stores nothing.
    bool setBusFormat(AudioBusFormat& inputFormat, AudioBusFormat& outputFormat) override;
    // Copies the input; while enabled, runs channels 0 and 1 (channel 0 twice on a mono bus)
    // through the stretcher. Always true. Audio thread: no allocation, lock or system call.
    bool process(AudioBus& input, AudioBus& output) override;
    using SingleBusAudioProcessorNode::process;
    using SingleBusAudioProcessorNode::setBusFormats;

    // Direct access, no check; any thread.
    void setEnabled(bool value);
    bool isEnabled() const;
    void setPitchShiftCents(int value);  // cents, used limited to -2400..2400
    int getPitchShiftCents() const;

private:
    std::atomic<bool> enabled{false};
    std::unique_ptr<Orvane::TimeStretching> stretcher;  // destroyed after the scratch buffer
    buffer::AudioData<float> interleavedBuffer;          // 2 x kMaxBlockFrames: interleaved stereo scratch
};

}  // namespace vorlax::extensions::orvane
