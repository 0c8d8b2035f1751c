#pragma once
// "AutomaticVocalPitchCorrection": pulls a sung voice to the nearest note of a scale
// (Orvane::AutomaticVocalPitchCorrection). The corrector has no on/off field: the node keeps its
// own flag, true unless the creation map says otherwise (the schema lists false as the default).
// A mono bus is corrected in mono, in place on channel 0; a stereo bus as interleaved stereo
// through the scratch buffer. At most two channels; the rate is the output bus's, every block.
#include <atomic>
#include <cstdint>
#include <memory>

#include "autotune/autotune.h"
#include "nodes/OrvaneExport.h"
#include "vorlax/AudioData.h"
#include "vorlax/VorlaxSDK.h"

// The values of "speed", "range" and "scale".
enum TunerSpeed : int32_t { SUBTLE = 0, MEDIUM = 1, EXTREME = 2 };
enum TunerRange : int32_t { WIDE = 0, BASS = 1, TENOR = 2, ALTO = 3, SOPRANO = 4 };
enum TunerScale : int32_t {
    CHROMATIC = 0,
    CMAJOR_AMINOR = 1,
    DBMAJOR_BBMINOR = 2,
    DMAJOR_BMINOR = 3,
    EBMAJOR_CMINOR = 4,
    EMAJOR_CSHARPMINOR = 5,
    FMAJOR_DMINOR = 6,
    GBMAJOR_EBMINOR = 7,
    GMAJOR_EMINOR = 8,
    ABMAJOR_FMINOR = 9,
    AMAJOR_FSHARPMINOR = 10,
    BBMAJOR_GMINOR = 11,
    BMAJOR_GSHARPMINOR = 12,
    CUSTOM = 13,  // the corrector's custom notes
};

namespace vorlax::extensions::orvane {

class ORVANE_NODE_API AutomaticVocalPitchCorrectionNode : public SingleBusAudioProcessorNode {
public:
    explicit AutomaticVocalPitchCorrectionNode(const VXAnyMap& creation);
    ~AutomaticVocalPitchCorrectionNode() override;
    static NodeTypeInfo getNodeTypeInfo();

    // Matching formats of at most two channels. Not on the audio thread.
    bool setBusFormat(AudioBusFormat& inputFormat, AudioBusFormat& outputFormat) override;
    // Switched off: the output is the input and the answer false. Switched on: the output is the
    // corrected input, true. The flag is read once per block; switching does not reset the
    // corrector, which resumes with the state it had. Audio thread: no allocation, lock or
    // system call.
    bool process(AudioBus& input, AudioBus& output) override;
    using SingleBusAudioProcessorNode::process;
    using SingleBusAudioProcessorNode::setBusFormats;

    // Direct access, no check; any thread.
    void setEnabled(bool value);
    bool isEnabled() const;
    void setSpeed(TunerSpeed value);
    TunerSpeed getSpeed() const;
    void setRange(TunerRange value);
    TunerRange getRange() const;
    void setScale(TunerScale value);      // a value outside 0..13 acts as CHROMATIC
    TunerScale getScale() const;
    void setFrequencyOfA(float value);    // Hz, 410..470 (limited at the next block)
    float getFrequencyOfA() const;

private:
    std::atomic<bool> enabled{true};
    std::unique_ptr<Orvane::AutomaticVocalPitchCorrection> corrector;  // destroyed after the scratch buffer
    buffer::AudioData<float> interleavedBuffer;                         // 2 x kMaxBlockFrames
    float* channelPointers[2] = {nullptr, nullptr};                     // the output's channels 0 and 1
};

}  // namespace vorlax::extensions::orvane
