/*
 * Gathers a track block by block for one analysis and hands the finished figures back as a plain
 * struct. consume interleaves a bus into the scratch buffer and passes it on in pieces;
 * makeResults closes the analysis and copies the analyser's fields into a Result, which toString
 * prints. The analyser is shared by both calls without a lock, so they must not overlap.
 */
#include "nodes/AnalyzerNode.h"

#include <algorithm>
#include <locale>
#include <sstream>
#include <stdexcept>

#include "analyzer/OrvaneAnalyzer.h"
#include "nodes/StereoBlock.h"

namespace vorlax::extensions::orvane {

namespace {

// Every negative length is "not given" (-1); a length whose point count overflows is refused.
int checkedLength(int lengthSeconds) {
    // The bound follows from 150 points a second and one spare second: (14316556 + 1) x 150 =
    // 2147483550 fits in an int, while one second more gives 2147483700 and does not.
    if (lengthSeconds > AnalyzerNode::kMaxLengthSeconds)
        throw std::invalid_argument("AnalyzerNode: a length of " + std::to_string(lengthSeconds) +
                                    " seconds is too long (at most " +
                                    std::to_string(AnalyzerNode::kMaxLengthSeconds) + ").");
    return lengthSeconds < 0 ? -1 : lengthSeconds;
}

}  // namespace

AnalyzerNode::AnalyzerNode(unsigned int samplerate, int lengthSeconds)
    : analyzer(std::make_unique<Orvane::Analyzer>(samplerate, checkedLength(lengthSeconds))),
      interleavedBuffer(2, kMaxBlockFrames) {}

AnalyzerNode::~AnalyzerNode() = default;

bool AnalyzerNode::setBusFormat(AudioBusFormat& format) { return format.numberOfChannels == 2; }

bool AnalyzerNode::consume(AudioBus& bus) {
    const AudioBuffer& in = *bus.getBuffer();
    const uint32_t channels = in.getNumberOfChannels(), frames = in.getNumberOfFrames();
    if (channels == 0 || frames == 0) return true;
    const stereoblock::StereoPair<const float> source{
        {in.getReadPointer(0u), in.getReadPointer(channels == 1 ? 0u : 1u)}, in.getStride()};
    if (!source.channel[0] || !source.channel[1]) return true;
    float* scratch = interleavedBuffer.getBuffer();
    // -1: the analyser keeps the capacity it was built with.
    for (uint32_t done = 0; done < frames;) {
        // The scratch buffer holds kMaxBlockFrames stereo frames, so a longer block is split:
        // 100000 frames go out as 48000, 48000 and 4000.
        const uint32_t n = std::min(frames - done, kMaxBlockFrames);
        stereoblock::gather(source, done, n, scratch);
        analyzer->process(scratch, n, -1);
        done += n;
    }
    return true;
}

AnalyzerNode::Result AnalyzerNode::makeResults(float minimumBpm, float maximumBpm, float knownBpm, float aroundBpm,
                                               bool getBeatgridStartMs, float beatHintMs, bool makeOverviewWaveform,
                                               bool makeLowMidHighWaveforms, bool getKeyIndex) {
    Orvane::Analyzer& a = *analyzer;
    a.makeResults(minimumBpm, maximumBpm, knownBpm, aroundBpm, getBeatgridStartMs, beatHintMs, makeOverviewWaveform,
                  makeLowMidHighWaveforms, getKeyIndex);
    Result r;
    r.peakDb = a.peakDb;
    r.averageDb = a.averageDb;
    r.loudpartsAverageDb = a.loudpartsAverageDb;
    r.bpm = a.bpm;
    r.beatgridStartMs = a.beatgridStartMs;
    // The range test guards the table lookup: an index outside 0..23 becomes an empty name instead
    // of a read past the names.
    r.dominantChord = a.keyIndex >= 0 && a.keyIndex < 24 ? Orvane::musicalChordNames[a.keyIndex] : "";
    r.waveformSize = a.waveformSize;
    r.overviewSize = a.overviewSize;
    return r;
}

std::string AnalyzerNode::Result::toString() const {
    std::ostringstream s;
    // A new stream takes the program's global locale, which could print a decimal comma or group
    // the digits of the sizes.
    s.imbue(std::locale::classic());
    s << "Peak DB: " << peakDb << ", Average DB: " << averageDb << ", Average DB of loud parts: " << loudpartsAverageDb
      << ", BPM: " << bpm << ", Beatgrid Start (ms): " << beatgridStartMs << ", Dominant Chord: " << dominantChord
      << ", Waveform Size (bytes): " << waveformSize << ", Overview Size (bytes): " << overviewSize;
    return s.str();
}

}  // namespace vorlax::extensions::orvane
