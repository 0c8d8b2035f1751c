// Tempo detector and beat grid: kick, hat and snare material at six tempos (aubio's figure
// printed beside ours), and the detector's and the grid's edge cases on hand-made curves.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "analyzer/OrvaneAnalyzer.h"
#include "analyzer/beatgrid.h"
#include "analyzer/bpmDetector.h"
#include "tests/analyzer/AnalyzerTestSupport.h"

namespace {

using analysistest::kSanitized;

// ---- Whole tracks --------------------------------------------------------------------------------

struct DrumCase {
    // Tempo the fixture is generated at, and the value the detector must land within 0.2 of.
    float bpm;
    float firstKickSeconds;
};

// GoogleTest finds this overload by argument-dependent lookup and uses it wherever it prints the
// parameter, so a failure shows "128 bpm" instead of the raw bytes of the struct.
void PrintTo(const DrumCase& c, std::ostream* os) { *os << c.bpm << " bpm"; }

// First kicks fall at different places in the beat: at 120 bpm the 0.5 s kick is exactly one 500
// ms beat in, while at 140 bpm (428.6 ms a beat) 1.01 s is two beats and about 153 ms.
const DrumCase kDrumCases[] = {{96, 0.1f}, {100, 0.237f}, {120, 0.5f}, {122, 0.013f}, {128, 0.3f}, {140, 1.01f}};

class DrumTempo : public ::testing::TestWithParam<DrumCase> {};

TEST_P(DrumTempo, TempoAndFirstBeat) {
    const DrumCase& c = GetParam();
    if (kSanitized && c.bpm != 122.0f) GTEST_SKIP() << "one tempo under sanitizers";
    testsupport::TempDir dir;
    const std::string path = dir.file("drums.wav");
    char args[200];
    std::snprintf(args, sizeof args, "drums %s %g 60 %g", path.c_str(), c.bpm, c.firstKickSeconds);
    ASSERT_TRUE(analysistest::makeFixture(args));
    const analysistest::Stereo s = analysistest::loadStereo(path);
    Orvane::Analyzer a(unsigned(s.rate), 60);
    analysistest::feed(a, s, {512, 4096, 333});
    // Tempo range 60 to 200, as in the detector tests below; the fourth argument is the tempo to
    // search around, and 0 asks for none.
    a.makeResults(60, 200, 0, 0, true, 0, false, false, false);

    std::string aubio = "(aubio missing)";
    // The aubio figure is only printed. No expectation reads it, so the test gives the same
    // verdict without the tool.
    if (testsupport::haveTool("aubio")) aubio = testsupport::capture("aubio tempo -i " + path + " 2>/dev/null");
    std::printf("%g bpm material: ours %.3f bpm, first beat %.2f ms; aubio tempo %s", c.bpm, a.bpm,
                a.beatgridStartMs, aubio.c_str());
    EXPECT_NEAR(a.bpm, c.bpm, 0.2f);
    const double beatMs = 60000.0 / c.bpm;
    // The grid start may be a different beat from the first kick, so whole beats are taken out
    // before comparing. fmod keeps the sign of its first operand, which is why both sides are
    // folded. With 120 bpm, a kick at 500 ms and a start of 5 ms: fmod(-495, 500) is -495, below
    // -250, and adding 500 gives an error of 5 ms.
    double phase = std::fmod(double(a.beatgridStartMs) - c.firstKickSeconds * 1000.0, beatMs);
    if (phase > beatMs / 2) phase -= beatMs;
    if (phase < -beatMs / 2) phase += beatMs;
    // 14 ms is a little over two points of a curve with 150 points a second (6.67 ms each).
    EXPECT_LE(std::fabs(phase), 14.0) << "first beat " << a.beatgridStartMs << " ms";
}

INSTANTIATE_TEST_SUITE_P(Analyzer, DrumTempo, ::testing::ValuesIn(kDrumCases), [](const auto& info) {
    return std::to_string(int(info.param.bpm)) + "bpm";
});

TEST(DrumTempo, AroundBpmPicksTheNearbyTempo) {
    if (kSanitized) GTEST_SKIP() << "whole-track case";
    testsupport::TempDir dir;
    const std::string path = dir.file("drums.wav");
    ASSERT_TRUE(analysistest::makeFixture("drums " + path + " 128 30 0.2"));
    const analysistest::Stereo s = analysistest::loadStereo(path);
    // A second refinement near aroundBpm replaces the tempo when it lands within 2 of it: half
    // time is found on the same material when asked for; 0 and the tempo itself change nothing.
    struct Case { float around, expected; } cases[] = {{0.0f, 128.0f}, {128.0f, 128.0f}, {64.0f, 64.0f}};
    // Each case feeds a new analyser, so no state from one search reaches the next. The 64 bpm
    // case still lies inside the 60 to 200 range passed below.
    for (const auto& c : cases) {
        Orvane::Analyzer a(unsigned(s.rate), 30);
        analysistest::feed(a, s);
        a.makeResults(60, 200, 0, c.around, false, 0, false, false, false);
        EXPECT_NEAR(a.bpm, c.expected, 0.2f) << "around " << c.around;
    }
}

// ---- Detector edge cases ---------------------------------------------------------------------------

// Impulses of `height` every `period` points (150 points a second).
std::vector<float> impulses(size_t count, double period, float height, size_t first = 0) {
    std::vector<float> x(count, 0.0f);
    // The position is summed as a double and cut to an index only when written, so a fractional
    // period holds on average: 70.3125 puts impulses at 0, 70, 140, 210 and 281. The tempo is 9000
    // / period. The period must be positive or the loop does not end.
    for (double p = double(first); p < double(count); p += period) x[size_t(p)] = height;
    return x;
}

TEST(BpmDetector, TooShortOrFlatCurvesGiveNoTempo) {
    const std::vector<float> zeros(3000, 0.0f);
    EXPECT_EQ(Orvane::bpmDetector::process2(zeros.data(), 9, 120, 60, 200, 5), 0.0f);
    // Starting at 7 shows that the call itself writes the zeros checked below.
    int whole = 7, thousandths = 7;
    EXPECT_EQ(Orvane::bpmDetectorProcess(true, zeros.data(), nullptr, 3000, 60, 200, &whole, &thousandths), 0.0f);
    EXPECT_EQ(whole, 0);
    EXPECT_EQ(thousandths, 0);
    EXPECT_EQ(Orvane::bpmDetector::process2(zeros.data(), 3000, 120, 60, 200, 5), 0.0f);
    EXPECT_EQ(Orvane::bpmDetector::estimate(zeros.data(), nullptr, 150, 3000, 60, 200), 0.0f);
}

TEST(BpmDetector, ConstantRhythmEstimatesTheLagNearest130) {
    const std::vector<float> ones(6000, 1.0f);
    // A constant curve favours no lag, so the choice falls to the one nearest 130 bpm: 69 points
    // give 130.43 and 70 give 128.57. The tight tolerance pins the whole-point lag.
    EXPECT_NEAR(Orvane::bpmDetector::estimate(ones.data(), nullptr, 150, 6000, 60, 200), 9000.0f / 69.0f, 1e-3f);
}

TEST(BpmDetector, ImpulseTrainsGiveTheirTempo) {
    // 75 points = 120 bpm, 70.3125 = 128 bpm, 64.2857 = 140 bpm.
    struct Case { double period; float bpm; } cases[] = {{75, 120}, {70.3125, 128}, {64.2857, 140}};
    for (const auto& c : cases) {
        const std::vector<float> x = impulses(9000, c.period, 1.0f);
        // Two stages, as a caller would chain them: the estimate becomes the starting tempo that
        // process2 refines, so a bad estimate shows up as a bad refined tempo.
        const float e = Orvane::bpmDetector::estimate(x.data(), nullptr, 150, 9000, 60, 200);
        const float t = Orvane::bpmDetector::process2(x.data(), 9000, e, 60, 200, 2);
        EXPECT_NEAR(t, c.bpm, 0.2f) << "period " << c.period << " estimate " << e;
        // The byte variant reads every fourth byte.
        std::vector<uint8_t> bytes(9000 * 4, 0);
        // An impulse of 1.0 becomes 255, and the three bytes between points stay 0.
        for (size_t i = 0; i < 9000; ++i) bytes[4 * i] = uint8_t(x[i] * 255.0f);
        const float ti = Orvane::bpmDetector::processI(bytes.data(), 9000, 0, 0);
        // The byte curve is held only to a plausible tempo and to its rounding; its closeness to
        // the case's tempo is printed, not checked.
        EXPECT_GT(ti, 60.0f) << "byte curve";
        EXPECT_EQ(ti, std::round(ti * 100.0f) * 0.01f) << "two decimals";
        std::printf("period %g: estimate %.2f, refined %.2f, byte curve %.2f\n", c.period, e, t, ti);
    }
}

TEST(BpmDetector, RefinedTempoIsRoundedToTwoDecimalsOrSnapped) {
    const std::vector<float> x = impulses(9000, 75.0, 1.0f);
    const float t = Orvane::bpmDetector::process2(x.data(), 9000, 120, 60, 200, 2);
    // Two-decimal rounding alone could leave 120.01 for a raw 120.006; the whole number expected
    // here depends on the snap.
    EXPECT_EQ(t, std::round(t)) << "a tempo within 0.01 of an integer snaps to it";
    const std::vector<float> y = impulses(9000, 70.5, 1.0f);  // 127.66 bpm
    const float u = Orvane::bpmDetector::process2(y.data(), 9000, 128, 60, 200, 2);
    // 127.66 is too far from 128 to snap. The comparison is exact, so it repeats the rounding in
    // float, including the multiplication by 0.01f; dividing by 100 could differ in the last bit.
    EXPECT_EQ(u, std::round(u * 100.0f) * 0.01f);
}

// ---- Beat grid --------------------------------------------------------------------------------

struct Grid {
    std::vector<float> curve, averages, peaks;
};

// Onsets of value 11 every 75 points (120 bpm) from `first` for `beats` beats.
Grid grid(size_t count, size_t first, int beats) {
    // Averages and peaks stay at zero, so the onsets in the curve are the only feature.
    Grid g{std::vector<float>(count, 0.0f), std::vector<float>(count, 0.0f), std::vector<float>(count, 0.0f)};
    for (int b = 0; b < beats && first + size_t(b) * 75 < count; ++b) g.curve[first + size_t(b) * 75] = 11.0f;
    return g;
}

TEST(Beatgrid, FindsTheFirstBeatOfAChain) {
    Grid g = grid(6000, 30, 60);
    // Point 30 at 150 points a second is 200 ms. The 60th onset is at 30 + 59 x 75 = 4455, so the
    // whole chain fits in the curve.
    EXPECT_NEAR(Orvane::beatgrid::process(120, 6000, g.curve.data(), g.averages.data(), g.peaks.data(), 0), 200.0, 1e-6);
}

TEST(Beatgrid, OutOfRangeTempoOrShortChainsGiveNothing) {
    // NAN makes every ordered comparison false, so a check written only as "below the minimum or
    // above the maximum" would let it through.
    for (float bpm : {39.0f, 251.0f, NAN}) {
        Grid g = grid(6000, 30, 60);
        EXPECT_EQ(Orvane::beatgrid::process(bpm, 6000, g.curve.data(), g.averages.data(), g.peaks.data(), 0), 0.0)
            << bpm;
    }
    // 15 and 16 onsets sit on either side of the shortest chain accepted; changing that minimum
    // breaks one of the two checks.
    Grid g = grid(6000, 30, 15);
    EXPECT_EQ(Orvane::beatgrid::process(120, 6000, g.curve.data(), g.averages.data(), g.peaks.data(), 0), 0.0);
    Grid h = grid(6000, 30, 16);
    EXPECT_NEAR(Orvane::beatgrid::process(120, 6000, h.curve.data(), h.averages.data(), h.peaks.data(), 0), 200.0, 1e-6);
}

TEST(Beatgrid, HintMovesToTheNearestGridBeat) {
    // Hints and results are in milliseconds, with grid beats at 200 + 500k. 1710 is 10 ms from
    // 1700 (k = 3), while 1950 is 250 ms from both 1700 and 2200, so neither is chosen.
    struct Case { double hint, expected; } cases[] = {
        {1710.0, 1700.0},    // 10 ms after a grid beat: that beat
        {1950.0, 200.0},     // halfway between two beats: t unchanged
        {190.0, 200.0},      // 10 ms before t
        {2700.0 + 20.0, 2700.0},
    };
    for (const auto& c : cases) {
        Grid g = grid(6000, 30, 60);
        EXPECT_NEAR(Orvane::beatgrid::process(120, 6000, g.curve.data(), g.averages.data(), g.peaks.data(), c.hint),
                    c.expected, 1e-6)
            << "hint " << c.hint;
    }
}

}  // namespace
