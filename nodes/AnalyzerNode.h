#pragma once
// AnalyzerNode: a sink node that feeds every block it consumes to a track analyser
// (Orvane::Analyzer) and, when asked, returns the analysis: levels, tempo, first beat, key and
// waveform sizes. Not in the node factory: a program builds it itself (it has no schema, no
// properties and no creation map) and links the extension library, which exports the class.
//
//   AnalyzerNode node(44100, seconds);          // the track's rate and whole seconds
//   ... node.consume(bus) for every block ...    // stereo buses (setBusFormat takes 2 channels)
//   std::puts(node.makeResults(60, 200, 0, 0, true, 0, true, true, true).toString().c_str());
//
// Threads: `consume` on the audio thread (no allocation, lock or system call); construction and
// `makeResults` on a control thread, never while `consume` runs (after the graph has stopped).
#include <memory>
#include <string>

#include "nodes/OrvaneExport.h"
#include "vorlax/AudioData.h"
#include "vorlax/VorlaxSDK.h"

namespace Orvane {
class Analyzer;
}

namespace vorlax::extensions::orvane {

class ORVANE_NODE_API AnalyzerNode : public SingleBusAudioSinkNode {
public:
    struct Result {
        float peakDb;              // dBFS of the largest |sample|, at most 0
        float averageDb;           // dBFS of the mean point volume
        float loudpartsAverageDb;  // dBFS of the mean volume of the loud parts
        float bpm;                 // beats per minute, 0 = none
        float beatgridStartMs;     // first beat, ms
        std::string dominantChord; // key name ("C", "F#m"), empty when none or not asked for
        int waveformSize;          // bytes of each per-point waveform (points made)
        int overviewSize;          // bytes of the overview (seconds of capacity)

        // One line, no line end: "Peak DB: -6.02061, Average DB: ..., Overview Size (bytes): 11".
        // Floats with six significant digits (-inf for silence), in the classic "C" notation.
        std::string toString() const;
    };

    // The largest length the analyser's point count holds: (lengthSeconds + 1) x 150 points fit
    // in an int.
    static constexpr int kMaxLengthSeconds = 14316556;

    // samplerate: Hz, used for the whole analysis (the bus rate is never taken). lengthSeconds:
    // whole seconds of the track; room is made for one second more, later audio is ignored. Any
    // negative length means "not given": the node then analyses nothing. Throws
    // std::invalid_argument for a length above kMaxLengthSeconds.
    AnalyzerNode(unsigned int samplerate, int lengthSeconds);
    ~AnalyzerNode() override;
    AnalyzerNode(const AnalyzerNode&) = delete;
    AnalyzerNode& operator=(const AnalyzerNode&) = delete;

    // True exactly for a format of 2 channels; nothing else is tested or stored.
    bool setBusFormat(AudioBusFormat& format) override;
    // Feeds channels 0 and 1 of the block (channel 0 twice on a mono bus) to the analyser, in
    // chunks of at most 48000 frames. Always true, also once the analyser takes no more audio.
    // Audio thread.
    bool consume(AudioBus& bus) override;
    using SingleBusAudioSinkNode::consume;
    using SingleBusAudioSinkNode::setBusFormats;

    // Finishes the analysis (once; later calls find it finished) with the analyser's arguments:
    // bpm range (clamped to 10..300 and 10..500), a known bpm (> 0: taken as the tempo), a bpm to
    // prefer (>= minimumBpm), whether to find the first beat, a first beat to prefer (ms, 0 =
    // none), whether to build the overview and the low/mid/high waveforms, whether to detect the
    // key. Not while `consume` runs.
    Result makeResults(float minimumBpm, float maximumBpm, float knownBpm, float aroundBpm, bool getBeatgridStartMs,
                       float beatHintMs, bool makeOverviewWaveform, bool makeLowMidHighWaveforms, bool getKeyIndex);

private:
    std::unique_ptr<Orvane::Analyzer> analyzer;  // destroyed after the scratch buffer
    buffer::AudioData<float> interleavedBuffer;  // 2 x kMaxBlockFrames: interleaved stereo scratch
};

}  // namespace vorlax::extensions::orvane
