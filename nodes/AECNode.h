#pragma once
// "AEC": acoustic echo cancellation (Orvane::AEC). The one node with two input buses: input bus 0
// is the microphone, input bus 1 the loudspeaker (far end); output bus 0 receives the microphone
// with the loudspeaker's echo removed. A stereo input is folded to mono as left plus right (not
// halved); the mono result goes to every channel of a mono or stereo output. There is no on/off
// switch: the node always cancels.
#include <cstdint>
#include <memory>

#include "aec/OrvaneAEC.h"
#include "nodes/OrvaneExport.h"
#include "vorlax/AudioData.h"
#include "vorlax/VorlaxSDK.h"

// The "distance" values: the length of echo path the canceller models.
enum MicToSpeakerDistance : int32_t { Handheld = 0, Close = 1, Room = 2, Large = 3 };

namespace vorlax::extensions::orvane {

class ORVANE_NODE_API AECNode : public AudioProcessorNode {
public:
    explicit AECNode(const VXAnyMap& creation);
    ~AECNode() override;
    static NodeTypeInfo getNodeTypeInfo();

    // AudioBusFormatList::matchBusFormats on the two lists (one rate and largest block for every
    // bus); channel counts are checked by each block. Not on the audio thread.
    bool setBusFormats(AudioBusFormatList& inputFormats, AudioBusFormatList& outputFormats) override;
    // Cancels the frames all three buses have (the smallest of their counts), in chunks of at
    // most kMaxBlockFrames, at input bus 0's rate; output frames past that count get silence.
    // False, with nothing written, when an input bus has other than 1 or 2 channels; false after
    // the canceller took in the block when the output has other than 1 or 2. Audio thread: no
    // allocation, lock or system call.
    bool process(AudioBusList& inputBuses, AudioBusList& outputBuses) override;

    // Direct field access on the canceller, no check; any thread.
    void setDistance(MicToSpeakerDistance value);
    MicToSpeakerDistance getDistance() const;
    void setDoubleTalkSensitivity(float value);   // 0 (always adapt) .. 1
    float getDoubleTalkSensitivity() const;
    void setQualityVsQuickAdapt(float value);     // 0.1 .. 1
    float getQualityVsQuickAdapt() const;

private:
    std::unique_ptr<Orvane::AEC> canceller;       // destroyed after the buffers
    buffer::AudioData<float> microphoneMono;      // 1 x kMaxBlockFrames: fold of a stereo microphone
    buffer::AudioData<float> loudspeakerMono;     // 1 x kMaxBlockFrames: fold of a stereo loudspeaker
    buffer::AudioData<float> outputMono;          // 1 x kMaxBlockFrames: the canceller's output
    buffer::AudioData<float> stereoScratch;       // 2 x kMaxBlockFrames: one planar stereo input, interleaved
};

}  // namespace vorlax::extensions::orvane
