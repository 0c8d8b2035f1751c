// AnalyzerNode, the sink node a program builds itself (linked directly): blocks consumed through
// the host's list call give the bare analyser's results on the same audio, whatever the bus
// shape and block split; the length rules; the format rule; the results line.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "analyzer/OrvaneAnalyzer.h"
#include "nodes/AnalyzerNode.h"
#include "tests/analyzer/AnalyzerTestSupport.h"
#include "tests/nodes/NodeTestHost.h"

namespace {

using vorlax::extensions::orvane::AnalyzerNode;
using Stereo = analysistest::Stereo;

// Every argument of the analyser's result step, as one row.
struct ResultArgs {
    // The node and the bare analyser are both asked with these defaults, so a test that names no
    // row compares like with like. A single value can be changed by name, as in ResultArgs{.key =
    // false}.
    float minimumBpm = 60, maximumBpm = 200, knownBpm = 0, aroundBpm = 0;
    bool beatgrid = true;
    float beatHintMs = 0;
    bool overview = true, lowMidHigh = true, key = true;
};

// The nine arguments go by position, and floats and bools convert into each other without an
// error, so this list and the one in bareResults must stay in the same order.
AnalyzerNode::Result nodeResults(AnalyzerNode& node, const ResultArgs& r = {}) {
    return node.makeResults(r.minimumBpm, r.maximumBpm, r.knownBpm, r.aroundBpm, r.beatgrid, r.beatHintMs, r.overview,
                            r.lowMidHigh, r.key);
}
// Returns nothing because the analyser keeps its results in its own members, which expectSame then
// reads.
void bareResults(Orvane::Analyzer& a, const ResultArgs& r = {}) {
    a.makeResults(r.minimumBpm, r.maximumBpm, r.knownBpm, r.aroundBpm, r.beatgrid, r.beatHintMs, r.overview,
                  r.lowMidHigh, r.key);
}

// Compares floats exactly, on the ground that the same samples through the same analysis give the
// same bits. Equal infinities pass, while a NaN on either side fails.
void expectSame(const AnalyzerNode::Result& n, const Orvane::Analyzer& a) {
    EXPECT_EQ(n.peakDb, a.peakDb);
    EXPECT_EQ(n.averageDb, a.averageDb);
    EXPECT_EQ(n.loudpartsAverageDb, a.loudpartsAverageDb);
    EXPECT_EQ(n.bpm, a.bpm);
    EXPECT_EQ(n.beatgridStartMs, a.beatgridStartMs);
    // A negative index means no key was found and must not reach the name table; the node is then
    // expected to report an empty string.
    EXPECT_EQ(n.dominantChord, a.keyIndex >= 0 ? Orvane::musicalChordNames[a.keyIndex] : "");
    EXPECT_EQ(n.waveformSize, a.waveformSize);
    EXPECT_EQ(n.overviewSize, a.overviewSize);
}

// Feeds `audio` (interleaved, `from` channels) to the node through a planar bus of `channels`
// channels, in blocks cycling through `pattern` frames.
void consumeAll(AnalyzerNode& node, const std::vector<float>& audio, uint32_t from, uint32_t channels,
                const std::vector<uint32_t>& pattern, uint32_t rate) {
    // Sizes the bus for the longest block in the pattern. The pattern must hold at least one
    // nonzero entry, or the loop below could not advance.
    uint32_t largest = 0;
    for (uint32_t p : pattern) largest = std::max(largest, p);
    nodetest::SinkBus bus(channels, largest, rate);
    const size_t frames = audio.size() / from;
    for (size_t done = 0, k = 0; done < frames;) {
        // The final block is cut to what is left: 2000 frames with the pattern {777} run as 777,
        // 777 and 446.
        const uint32_t n = uint32_t(std::min<size_t>(pattern[k++ % pattern.size()], frames - done));
        bus.fill(audio.data() + done * from, from, n);
        // A failed ASSERT leaves just this helper, not the calling test, and requires the helper
        // to return void.
        ASSERT_TRUE(bus.run(node));
        done += n;
    }
    EXPECT_TRUE(bus.guardsIntact());
}

// Loads the audio once for the suite, and the tests share it read-only because making and loading
// it again for each would be wasted work.
class AnalyzerNodeTrack : public ::testing::Test {
protected:
    // 20 s of a C major triad under 120 bpm drums (the live analyser's fixture).
    static void SetUpTestSuite() {
        testsupport::TempDir dir;
        // A failure here leaves track null, which SetUp turns into a failed test.
        if (!analysistest::makeFixture("chordstream " + dir.file("stream.wav") + " 20")) return;
        track = new Stereo(analysistest::loadStereo(dir.file("stream.wav")));
    }
    static void TearDownTestSuite() {
        delete track;
        // Cleared so that a repeated run of the suite whose fixture fails finds null, not a
        // dangling pointer.
        track = nullptr;
    }
    void SetUp() override {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the bodies can
        // dereference track without a check.
        if (!track) GTEST_FAIL() << "no fixture";
    }
    static Stereo* track;
};
Stereo* AnalyzerNodeTrack::track = nullptr;

TEST_F(AnalyzerNodeTrack, ConsumedBlocksGiveTheBareAnalyzersResults) {
    const Stereo& s = *track;
    // Whole seconds, rounded down; the bare analyser and the nodes get the same figure.
    const int seconds = int(s.frames() / size_t(s.rate));
    Orvane::Analyzer bare(unsigned(s.rate), seconds);
    analysistest::feed(bare, s);
    bareResults(bare);
    // The analysis tests' figures for this material: 120 bpm, C major.
    EXPECT_NEAR(bare.bpm, 120.0f, 0.2f);
    // Together with the "C" expected below, this ties index 3 to the name "C" in the chord table.
    EXPECT_EQ(bare.keyIndex, 3);

    // Irregular blocks, one of them longer than the node's scratch buffer (run in chunks).
    const std::vector<std::vector<uint32_t>> patterns = {{512}, {1, 4096, 333, 70001, 17}};
    for (const auto& pattern : patterns) {
        // A fresh node for each pattern, since a node gathers its analysis over the blocks it
        // consumes.
        AnalyzerNode node(unsigned(s.rate), seconds);
        // The agreed format says 4096 frames, yet the second pattern also sends blocks of 70001,
        // so the node has to cope with more than was announced.
        vorlax::AudioBusFormatList formats{vorlax::AudioBusFormat{uint32_t(s.rate), 2, 4096}}, none;
        ASSERT_TRUE(node.setBusFormats(formats, none));
        {
            // The inner braces end the check before the results are made, so that step is not held
            // to it.
            testsupport::RealtimeCheck check("AnalyzerNode::consume");
            consumeAll(node, s.samples, 2, 2, pattern, uint32_t(s.rate));
        }
        const AnalyzerNode::Result r = nodeResults(node);
        expectSame(r, bare);
        EXPECT_EQ(r.dominantChord, "C");
        // A second call finds the analysis finished and answers the same.
        EXPECT_EQ(nodeResults(node, ResultArgs{.knownBpm = 90}).toString(), r.toString());
    }

    // An interleaved bus gives the same.
    AnalyzerNode node(unsigned(s.rate), seconds);
    std::vector<float> block(2 * 1000);
    // An interleaved buffer has a single run of samples, so its table is this one pointer. It
    // points into block, which must not be resized while the buffer is in use.
    float* run = block.data();
    vorlax::AudioBuffer buffer(2, 1000, true, uint32_t(s.rate), &run);
    vorlax::AudioBusList buses{vorlax::AudioBus(&buffer)};
    for (size_t done = 0; done < s.frames();) {
        const uint32_t n = uint32_t(std::min<size_t>(1000, s.frames() - done));
        // Samples are interleaved, so frame done starts at sample 2 * done.
        std::copy(s.samples.begin() + ptrdiff_t(2 * done), s.samples.begin() + ptrdiff_t(2 * (done + n)), block.begin());
        // Without this a short last block would still count as 1000 frames, and leftovers of the
        // block before it would be analysed too.
        buffer.setNumberOfFrames(n);
        ASSERT_TRUE(node.consume(buses));
        done += n;
    }
    expectSame(nodeResults(node), bare);
}

TEST_F(AnalyzerNodeTrack, MonoBusIsAnalysedAsBothChannels) {
    const Stereo& s = *track;
    std::vector<float> mono(s.frames());
    std::vector<float> doubled(s.samples.size());
    for (size_t f = 0; f < s.frames(); ++f) {
        // Subtracts a small ramp that repeats every seven frames and rises from 0 to about 0.171,
        // so the mono signal is not simply a scaled copy of the left channel.
        mono[f] = 0.7f * s.samples[2 * f] - 0.2f * float(f % 7) / 7.0f;
        // The reference gets the mono value on both channels, which is what the node is expected
        // to make of a one-channel bus.
        doubled[2 * f] = doubled[2 * f + 1] = mono[f];
    }
    Orvane::Analyzer bare(unsigned(s.rate), 20);
    analysistest::feed(bare, Stereo{s.rate, doubled});
    bareResults(bare);
    AnalyzerNode node(unsigned(s.rate), 20);
    consumeAll(node, mono, 1, 1, {777}, uint32_t(s.rate));
    expectSame(nodeResults(node), bare);
}

TEST_F(AnalyzerNodeTrack, UsesItsOwnRateNotTheBuses) {
    const Stereo& s = *track;
    // Both sides are told 48000 although the audio is at 44100. Beats 22050 frames apart then last
    // about 0.459 s, which is near 130.6 bpm instead of 120, hence the last check.
    Orvane::Analyzer bare(48000, 20);
    analysistest::feed(bare, s);
    bareResults(bare);
    AnalyzerNode node(48000, 20);
    consumeAll(node, s.samples, 2, 2, {4096}, uint32_t(s.rate));  // the buses say 44100
    expectSame(nodeResults(node), bare);
    EXPECT_NE(nodeResults(node).bpm, 120.0f);
}

// ---- lengths ------------------------------------------------------------------------------------

struct LengthCase {
    const char* name;
    int length;
    // There are 150 points to a second. Length 10 allows 11 seconds, so 11 x 150 = 1650 points.
    int expectedPoints, expectedSeconds;  // waveformSize and overviewSize after 12 s of audio
};
void PrintTo(const LengthCase& c, std::ostream* os) { *os << c.name; }

// The 12 s of audio exceed the largest allowance here, 11 s, so the length decides the counts and
// not the end of the audio.
const LengthCase kLengthCases[] = {
    {"ten_seconds_take_eleven", 10, 1650, 11},
    {"zero_takes_one", 0, 150, 1},
    {"minus_one_takes_nothing", -1, 0, 0},
    {"minus_two_takes_nothing", -2, 0, 0},
    {"most_negative_takes_nothing", INT_MIN, 0, 0},
};

class AnalyzerNodeLength : public ::testing::TestWithParam<LengthCase> {};

TEST_P(AnalyzerNodeLength, AnalysesAtMostOneSecondMoreThanItsLength) {
    const LengthCase& c = GetParam();
    std::vector<float> audio(size_t(2) * 44100 * 12);
    for (size_t f = 0; f < audio.size() / 2; ++f)
        audio[2 * f] = audio[2 * f + 1] = 0.5f * float(std::sin(2.0 * M_PI * 1000.0 * double(f) / 44100.0));
    AnalyzerNode node(44100, c.length);
    consumeAll(node, audio, 2, 2, {4410}, 44100);
    const AnalyzerNode::Result r = nodeResults(node);
    EXPECT_EQ(r.waveformSize, c.expectedPoints);
    EXPECT_EQ(r.overviewSize, c.expectedSeconds);
    if (c.expectedPoints > 0) {
        // The sine peaks at 0.5, and 20 log10(0.5) is -6.021 dB. The average is that of the
        // absolute values, 0.5 x 2/pi = 0.318, or -9.943 dB; an RMS figure would be about -9.03.
        EXPECT_NEAR(r.peakDb, -6.021f, 0.01f);
        EXPECT_NEAR(r.averageDb, -9.943f, 0.02f);
    } else {
        // Nothing analysed: as the bare analyser built without a length.
        Orvane::Analyzer bare(44100, -1);
        bare.process(audio.data(), 44100, -1);
        bareResults(bare);
        expectSame(r, bare);
    }
}

// Names the cases after their rows. GoogleTest needs these names to be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, AnalyzerNodeLength, ::testing::ValuesIn(kLengthCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AnalyzerNode, RefusesLengthsWhosePointCountOverflows) {
    // The checks below fix the limit at 14316556: one more second gives 14316557 x 150 =
    // 2147483550 points, which fits, and the next step exceeds INT_MAX.
    for (int length : {AnalyzerNode::kMaxLengthSeconds + 1, INT_MAX / 150, INT_MAX}) {
        EXPECT_THROW(AnalyzerNode(44100, length), std::invalid_argument) << length;
    }
    // The largest accepted length is the largest whose points, (length + 1) x 150, fit in an int.
    EXPECT_LE((int64_t(AnalyzerNode::kMaxLengthSeconds) + 1) * 150, int64_t(INT_MAX));
    // Widened to 64 bits before multiplying, since the product is meant to exceed an int.
    EXPECT_GT((int64_t(AnalyzerNode::kMaxLengthSeconds) + 2) * 150, int64_t(INT_MAX));
}

// ---- formats and the results line -----------------------------------------------------------------

TEST(AnalyzerNode, TakesExactlyTwoChannels) {
    AnalyzerNode node(44100, 1);
    for (uint32_t channels : {0u, 1u, 2u, 3u, 4u}) {
        for (uint32_t rate : {8000u, 44100u, 192000u}) {
            vorlax::AudioBusFormat f{rate, channels, 512};
            // One node serves the whole loop, so a refused format must not stop a later good one
            // from being accepted. The rule concerns this agreement on formats; the mono test
            // consumes one channel without making it.
            EXPECT_EQ(node.setBusFormat(f), channels == 2) << channels << " channels at " << rate;
            // A sink has inputs and no outputs, so the output list stays empty.
            vorlax::AudioBusFormatList in{f}, out;
            EXPECT_EQ(node.setBusFormats(in, out), channels == 2);
        }
    }
}

TEST(AnalyzerNode, ResultsLineHasTheLabelsInOrder) {
    // Filled by position, in the same order as the labels of the line.
    AnalyzerNode::Result r{-6.0206f, -9.94323f, -9.9f, 120.5f, 12.25f, "F#m", 1500, 11};
    EXPECT_EQ(r.toString(),
              "Peak DB: -6.0206, Average DB: -9.94323, Average DB of loud parts: -9.9, BPM: 120.5, "
              "Beatgrid Start (ms): 12.25, Dominant Chord: F#m, Waveform Size (bytes): 1500, "
              "Overview Size (bytes): 11");
    const float inf = std::numeric_limits<float>::infinity();
    // Infinite levels print as "-inf", and an empty chord leaves its label followed by a space and
    // the comma.
    AnalyzerNode::Result silent{-inf, -inf, -inf, 0, 0, "", 150, 2};
    EXPECT_EQ(silent.toString(),
              "Peak DB: -inf, Average DB: -inf, Average DB of loud parts: -inf, BPM: 0, Beatgrid Start (ms): 0, "
              "Dominant Chord: , Waveform Size (bytes): 150, Overview Size (bytes): 2");
    // Numbers take six significant digits, so 99.99999 rounds to 100 and 1234567 changes to
    // exponent form.
    AnalyzerNode::Result sixDigits{-0.000123456789f, 1234567.0f, 100.0f, 99.99999f, 0.1f, "C", 0, 0};
    EXPECT_EQ(sixDigits.toString(),
              "Peak DB: -0.000123457, Average DB: 1.23457e+06, Average DB of loud parts: 100, BPM: 100, "
              "Beatgrid Start (ms): 0.1, Dominant Chord: C, Waveform Size (bytes): 0, Overview Size (bytes): 0");
}

TEST(AnalyzerNode, SilenceAndNoKeyRequested) {
    // Two seconds of zeros: the points follow the audio, 2 x 150 = 300, while the overview count
    // is already 3. The level of silence is minus infinity, and no tempo is found, so the bpm is
    // 0.
    std::vector<float> silence(size_t(2) * 44100 * 2, 0.0f);
    AnalyzerNode node(44100, 2);
    consumeAll(node, silence, 2, 2, {1024}, 44100);
    const AnalyzerNode::Result r = nodeResults(node, ResultArgs{.key = false});
    EXPECT_EQ(r.dominantChord, "");
    EXPECT_EQ(r.toString(),
              "Peak DB: -inf, Average DB: -inf, Average DB of loud parts: -inf, BPM: 0, Beatgrid Start (ms): 0, "
              "Dominant Chord: , Waveform Size (bytes): 300, Overview Size (bytes): 3");
}

}  // namespace
