// Track analyser: levels against sox stat and ffmpeg astats, the key of the 24 triads, the
// waveforms, overview and notes, the length and capacity rules, and the result ownership.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "analyzer/OrvaneAnalyzer.h"
#include "tests/analyzer/AnalyzerTestSupport.h"

using analysistest::feed;
using analysistest::loadStereo;
using analysistest::numberAfter;
using analysistest::Stereo;
using Orvane::Analyzer;

namespace {

// Feeds generated or synthesised stereo tracks to the analyser, asks for the results once and
// compares them with outside tools or with values worked out by hand. A track goes in through
// process in frames, makeResults closes the analysis, and the fields and getters are read after
// that. At 44100 Hz a waveform point covers 294 frames, 150 to the second, which is where most of
// the expected sizes come from. Results in decibels are 20 log10 of a linear level, so silence
// gives minus infinity.
double db(double x) { return 20.0 * std::log10(x); }

// Asks for the key through the last flag and gives no known tempo: the third argument is 0, where
// KnownBpmIsTakenAsIs passes 128.
void makeAll(Analyzer& a) { a.makeResults(60, 200, 0, 0, true, 0, true, true, true); }

// The effects come before stat, so a trim limits what is measured. sox prints the figures on
// stderr, hence the redirection.
std::string soxStat(const std::string& path, const std::string& effects = "") {
    return testsupport::capture("sox " + testsupport::shellQuote(path) + " -n " + effects + " stat 2>&1");
}

// ---- Levels -------------------------------------------------------------------------------------

struct LevelCase {
    // Becomes part of the test's name, so letters, digits and underscores only; the test also
    // compares it with "two_level" to choose the loud part.
    const char* name;
    const char* sox;  // sox arguments after the output file
    float peakDb, averageDb, loudDb;  // expected (the figures)
    // Allowed differences in dB, either way.
    float peakTol, averageTol, loudTol;
};

// A sine of amplitude 0.5 peaks at 20 log10(0.5) = -6.02 dB, and its mean absolute value 0.5 * 2 /
// pi = 0.318 is -9.94 dB. With the second half ten times quieter the mean falls to (0.318 + 0.032)
// / 2 = 0.175, or -15.14 dB, while the loud half stays at -9.94 dB.
const LevelCase kLevelCases[] = {
    {"sine_half", "synth 10 sine 1000 vol 0.5", -6.021f, -9.943f, -9.943f, 0.01f, 0.02f, 0.02f},
    {"two_level", "synth 5 sine 1000 vol 0.5 : synth 5 sine 1000 vol 0.05", -6.021f, -15.14f, -9.94f, 0.01f, 0.05f,
     0.05f},
};

// googletest finds this by its name and prints the case through it; without it the struct would be
// shown as raw bytes.
void PrintTo(const LevelCase& c, std::ostream* os) { *os << c.name; }

class Levels : public ::testing::TestWithParam<LevelCase> {};

TEST_P(Levels, MatchSoxStatAndFfmpegAstats) {
    REQUIRE_TOOL("sox");
    const LevelCase& c = GetParam();
    testsupport::TempDir dir;
    const std::string path = dir.file("levels.wav");
    ASSERT_EQ(testsupport::run("sox -n -r 44100 -c 2 -e floating-point -b 32 " + path + " " + c.sox), 0);
    const Stereo s = loadStereo(path);
    Analyzer a(44100, int(s.frames() / 44100));
    // None of these block sizes is a multiple of the 294 frames of a point, so points are put
    // together across calls.
    feed(a, s, {1000, 17, 4096});
    makeAll(a);

    EXPECT_NEAR(a.peakDb, c.peakDb, c.peakTol);
    EXPECT_NEAR(a.averageDb, c.averageDb, c.averageTol);
    EXPECT_NEAR(a.loudpartsAverageDb, c.loudDb, c.loudTol);

    // sox stat's "Mean norm" is the mean of |x| over all samples: the mean point volume here,
    // every point being the same length.
    const std::string stat = soxStat(path);
    // The label must match sox's own column spacing. If it is not found, numberAfter gives NaN and
    // the check fails rather than passing unnoticed.
    EXPECT_NEAR(a.averageDb, db(numberAfter(stat, "Mean    norm")), 0.02) << stat;
    // Maximum amplitude is the highest positive sample, which equals the peak here because a sine
    // is symmetric.
    EXPECT_NEAR(a.peakDb, db(numberAfter(stat, "Maximum amplitude")), 0.01) << stat;
    // The loud points are the louder half (the whole file for the plain sine).
    const std::string loud = std::string(c.name) == "two_level" ? soxStat(path, "trim 0 5") : stat;
    // For two_level the trim keeps the first five seconds, the part at volume 0.5.
    EXPECT_NEAR(a.loudpartsAverageDb, db(numberAfter(loud, "Mean    norm")), 0.02) << loud;
    if (testsupport::haveTool("ffmpeg")) {
        // Without the per-channel figures the first "Peak level dB" in the text is the overall
        // one, which is the one numberAfter finds.
        const std::string astats = testsupport::capture(
            "ffmpeg -hide_banner -nostats -i " + path + " -af astats=measure_perchannel=none -f null - 2>&1");
        EXPECT_NEAR(a.peakDb, numberAfter(astats, "Peak level dB"), 0.01) << astats;
    }
    EXPECT_EQ(a.waveformSize, int(s.frames() / 294));
}

// The case name replaces the running number at the end of the test name, as in
// Analyzer/Levels.MatchSoxStatAndFfmpegAstats/sine_half.
INSTANTIATE_TEST_SUITE_P(Analyzer, Levels, ::testing::ValuesIn(kLevelCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Analyzer, SilentTrackGivesMinusInfinityAndEmptyWaveforms) {
    const unsigned rate = 44100;
    std::vector<float> silence(size_t(rate) * 2 * 3, 0.0f);
    Analyzer a(rate, 3);
    // process counts frames, not floats: the vector holds twice rate * 3 values.
    a.process(silence.data(), rate * 3);
    makeAll(a);
    EXPECT_TRUE(std::isinf(a.peakDb) && a.peakDb < 0);
    EXPECT_TRUE(std::isinf(a.averageDb) && a.averageDb < 0);
    EXPECT_TRUE(std::isinf(a.loudpartsAverageDb) && a.loudpartsAverageDb < 0);
    char text[64];
    std::snprintf(text, sizeof text, "%.2f %.2f", a.peakDb, a.averageDb);
    EXPECT_STREQ(text, "-inf -inf");
    EXPECT_EQ(a.bpm, 0.0f);
    EXPECT_EQ(a.beatgridStartMs, 0.0f);
    ASSERT_EQ(a.waveformSize, 450);
    // One byte for each of the three seconds of the length, plus one.
    ASSERT_EQ(a.overviewSize, 4);
    using Getter = unsigned char* (Analyzer::*)(bool);
    for (Getter g : {&Analyzer::getPeakWaveform, &Analyzer::getAverageWaveform, &Analyzer::getLowWaveform,
                     &Analyzer::getMidWaveform, &Analyzer::getHighWaveform}) {
        // true hands the array to the caller, who must release it with std::free.
        unsigned char* w = (a.*g)(true);
        ASSERT_NE(w, nullptr);
        for (int i = 0; i < a.waveformSize; ++i) ASSERT_EQ(w[i], 0) << i;
        std::free(w);
    }
    unsigned char* notes = a.getNotes(true);
    // Both halves of the byte are 12, one above the pitch classes 0 to 11, so a silent point names
    // no note.
    for (int i = 0; i < a.waveformSize; ++i) ASSERT_EQ(notes[i], 12 * 16 + 12) << i;
    std::free(notes);
    char* overview = a.getOverviewWaveform(true);
    // 0x80 is -128 as a signed byte, the value of a second without any level.
    for (int i = 0; i < a.overviewSize; ++i) ASSERT_EQ(uint8_t(overview[i]), 0x80) << i;
    std::free(overview);
}

// ---- Key ----------------------------------------------------------------------------------------

TEST(Analyzer, KeyOfTheTwentyFourTriads) {
    testsupport::TempDir dir;
    ASSERT_TRUE(analysistest::makeFixture("triads " + dir.path() + " 4"));
    for (int root = 0; root < 12; ++root) {
        for (int minor = 0; minor < 2; ++minor) {
            const Stereo s = loadStereo(dir.file("triad_" + std::to_string(root) + "_" + std::to_string(minor) + ".wav"));
            Analyzer a(unsigned(s.rate), 4);
            feed(a, s);
            a.makeResults(60, 200, 0, 0, false, 0, false, false, true);
            // Major keys are 0 to 11 and minor keys 12 to 23, so root 3 minor is 15. The message
            // tests the index first, because -1 must not reach the name table.
            EXPECT_EQ(a.keyIndex, root + 12 * minor) << "root " << root << " minor " << minor << " gave "
                                                     << (a.keyIndex >= 0 ? Orvane::musicalChordNames[a.keyIndex] : "-");
            // The per-point upper pitch class names the root's pitch class (C = 0) on most points.
            unsigned char* notes = a.getNotes(false);
            // Roots count from A and pitch classes from C: root 0 is A, class 9, and root 3 is C,
            // (3 + 9) % 12 = 0.
            const int rootClass = (root + 9) % 12;
            int hits = 0;
            // The low four bits hold the upper pitch class. More than half of the points must
            // agree, which leaves room for points where another note of the triad wins.
            for (int i = 0; i < a.waveformSize; ++i) hits += (notes[i] & 15) == rootClass;
            EXPECT_GT(hits, a.waveformSize / 2) << "root " << root << " minor " << minor;
        }
    }
}

TEST(Analyzer, KeyIndexOnlyWhenAskedAndAlwaysInRange) {
    std::vector<float> noise(44100 * 2);
    unsigned seed = 1;
    // A small generator that relies on unsigned wrap-around. The shift keeps 24 bits, which a
    // float holds exactly, so the samples lie from -0.5 up to but not including 0.5 and are the
    // same on each run.
    for (float& x : noise) x = float((seed = seed * 1664525u + 1013904223u) >> 8) / float(1 << 24) - 0.5f;
    Analyzer without(44100, 1), with(44100, 1), silent(44100, 1);
    without.process(noise.data(), 44100);
    with.process(noise.data(), 44100);
    without.makeResults(60, 200, 0, 0, false, 0, false, false, false);
    with.makeResults(60, 200, 0, 0, false, 0, false, false, true);
    // This analyser was never fed, and the key must still be a valid index; -1 is kept for a key
    // that was not asked for.
    silent.makeResults(60, 200, 0, 0, false, 0, false, false, true);
    EXPECT_EQ(without.keyIndex, -1);
    EXPECT_GE(with.keyIndex, 0);
    EXPECT_LT(with.keyIndex, 24);
    EXPECT_GE(silent.keyIndex, 0);
    EXPECT_LT(silent.keyIndex, 24);
}

// ---- Points, overview, tempo shortcuts, ownership ---------------------------------------------

TEST(Analyzer, PointsPerSecondAtCommonRates) {
    // A point is 294 frames at 44100 Hz and 320 at 48000 Hz, but 213.33 at 32000 Hz, so there the
    // points cannot all have the same whole length and a full second must still give exactly 150.
    for (unsigned rate : {44100u, 48000u, 32000u}) {
        std::vector<float> x(size_t(rate) * 2, 0.25f);
        Analyzer a(rate, 1);
        a.process(x.data(), rate - 1);
        a.makeResults(60, 200, 0, 0, false, 0, false, false, false);
        EXPECT_EQ(a.waveformSize, 149) << rate;  // the last point misses one frame
        Analyzer b(rate, 1);
        b.process(x.data(), rate);
        b.makeResults(60, 200, 0, 0, false, 0, false, false, false);
        EXPECT_EQ(b.waveformSize, 150) << rate;
    }
}

TEST(Analyzer, TenSecondsGiveFifteenHundredPointsAndElevenOverviewBytes) {
    REQUIRE_TOOL("sox");
    testsupport::TempDir dir;
    const std::string path = dir.file("ramp.wav");
    // A tone fading in over ten seconds: the overview rises to 0 dB at the last made second.
    ASSERT_EQ(testsupport::run("sox -n -r 44100 -c 2 -e floating-point -b 32 " + path +
                               " synth 10 sine 440 vol 0.5 fade t 10 0"),
              0);
    const Stereo s = loadStereo(path);
    Analyzer a(44100, 10);
    feed(a, s);
    makeAll(a);
    EXPECT_EQ(a.waveformSize, 1500);
    ASSERT_EQ(a.overviewSize, 11);
    char* overview = a.getOverviewWaveform(false);
    // The eleventh byte has no audio behind it, as the track ends after ten seconds, and so stays
    // at -128.
    EXPECT_EQ(uint8_t(overview[10]), 0x80);
    EXPECT_EQ(int(overview[9]), 0);
    for (int i = 1; i < 10; ++i) EXPECT_LE(int(overview[i - 1]), int(overview[i])) << i;
    // A linear fade: second 4 (mean gain 0.45) sits 20 log10(0.45 / 0.95) = -6.5 dB below the last.
    EXPECT_EQ(int(overview[4]), -6);
}

TEST(Analyzer, ResultsDoNotDependOnTheBlockSplit) {
    // Three seconds of clicks over a chord: whole, one frame at a time and in irregular blocks.
    const unsigned rate = 44100;
    std::vector<float> x(size_t(rate) * 3 * 2);
    for (size_t f = 0; f < x.size() / 2; ++f) {
        const float t = float(f) / float(rate);
        // Clicks of 300 frames, half a second apart. They give the tempo search something to find,
        // and the two notes below do so for the key.
        const float click = (f % 22050) < 300 ? 0.6f * std::sin(float(f) * 0.02f) : 0.0f;
        x[2 * f] = click + 0.2f * std::sin(2.0f * float(M_PI) * 261.63f * t);
        x[2 * f + 1] = click + 0.2f * std::sin(2.0f * float(M_PI) * 392.0f * t);
    }
    const Stereo s{int(rate), x};
    // The wrapper gives each of the three array elements its constructor arguments.
    struct Run {
        Analyzer a{44100, 3};
    } runs[3];
    feed(runs[0].a, s, {unsigned(s.frames())});
    feed(runs[1].a, s, {1});
    // 293 and 295 fall one frame short of a point and one beyond it, so the point borders wander
    // through the blocks.
    feed(runs[2].a, s, {1, 293, 295, 4096, 17});
    for (Run& r : runs) r.a.makeResults(60, 200, 0, 0, true, 0, true, true, true);
    using Getter = unsigned char* (Analyzer::*)(bool);
    for (int k = 1; k < 3; ++k) {
        // Exact equality on purpose: samples are to be handled in the same order with the same
        // arithmetic, however they arrive.
        EXPECT_EQ(runs[k].a.peakDb, runs[0].a.peakDb);
        EXPECT_EQ(runs[k].a.averageDb, runs[0].a.averageDb);
        EXPECT_EQ(runs[k].a.loudpartsAverageDb, runs[0].a.loudpartsAverageDb);
        EXPECT_EQ(runs[k].a.bpm, runs[0].a.bpm);
        EXPECT_EQ(runs[k].a.beatgridStartMs, runs[0].a.beatgridStartMs);
        EXPECT_EQ(runs[k].a.keyIndex, runs[0].a.keyIndex);
        ASSERT_EQ(runs[k].a.waveformSize, 450);
        for (Getter g : {&Analyzer::getPeakWaveform, &Analyzer::getAverageWaveform, &Analyzer::getLowWaveform,
                         &Analyzer::getMidWaveform, &Analyzer::getHighWaveform, &Analyzer::getNotes}) {
            // false leaves the arrays with the analyser. Run 0 is read again for the second
            // comparison, when a getter called with true before would return null.
            const unsigned char* w0 = (runs[0].a.*g)(false);
            const unsigned char* wk = (runs[k].a.*g)(false);
            for (int i = 0; i < 450; ++i) ASSERT_EQ(wk[i], w0[i]) << "split " << k << " point " << i;
        }
    }
}

TEST(Analyzer, KnownBpmIsTakenAsIs) {
    std::vector<float> x(44100 * 2 * 2, 0.0f);
    Analyzer a(44100, 2);
    a.process(x.data(), 44100 * 2);
    // The input is silent, so 128 can only come from the argument.
    a.makeResults(60, 200, 128, 0, false, 0, false, false, false);
    EXPECT_EQ(a.bpm, 128.0f);
}

TEST(Analyzer, OneSecondTrackHasNoBeatgridStart) {
    std::vector<float> x(44100 * 2);
    // Four pulses and a given tempo, and still no grid start is reported for a track this short.
    for (size_t f = 0; f < 44100; ++f) x[2 * f] = x[2 * f + 1] = (f % 11025 < 200) ? 0.8f : 0.0f;
    Analyzer a(44100, 1);
    a.process(x.data(), 44100);
    a.makeResults(60, 200, 120, 0, true, 0, false, false, false);
    EXPECT_EQ(a.beatgridStartMs, 0.0f);
}

TEST(Analyzer, OverFullScaleCapsPeakAtZeroDb) {
    std::vector<float> x(44100 * 2);
    // One period is about 126 frames, so each point of 294 frames holds more than two and reaches
    // nearly 2.0. Uncapped, the peak would read about +6 dB.
    for (size_t f = 0; f < 44100; ++f) x[2 * f] = x[2 * f + 1] = 2.0f * std::sin(float(f) * 0.05f);
    Analyzer a(44100, 1);
    a.process(x.data(), 44100);
    makeAll(a);
    EXPECT_EQ(a.peakDb, 0.0f);
    unsigned char* peak = a.getPeakWaveform(false);
    int full = 0;
    for (int i = 0; i < a.waveformSize; ++i) full += peak[i] == 255;
    EXPECT_EQ(full, a.waveformSize);  // every point peaks near 2.0, above the capped maximum
}

TEST(Analyzer, NonFiniteSamplesKeepEveryResultDefined) {
    // Infinity and NaN in the input: the filter states go non-finite; the undefined-behaviour
    // sanitizer of the asan build checks every conversion on the way to the results.
    std::vector<float> x(44100 * 2 * 3);
    for (size_t f = 0; f < x.size() / 2; ++f) x[2 * f] = x[2 * f + 1] = 0.3f * std::sin(float(f) * 0.01f);
    // Single bad samples in different seconds and channels, with ordinary tone between them; frame
    // 30000 falls in point 102.
    x[2 * 30000] = INFINITY;
    x[2 * 50000 + 1] = NAN;
    x[2 * 70000] = -INFINITY;
    Analyzer a(44100, 3);
    a.process(x.data(), 44100 * 3);
    makeAll(a);
    // The tone alone would peak near -10.5 dB; the infinite samples raise the peak to the cap.
    EXPECT_EQ(a.peakDb, 0.0f);
    EXPECT_EQ(a.waveformSize, 450);
    EXPECT_GE(a.keyIndex, 0);
    EXPECT_LT(a.keyIndex, 24);
}

TEST(Analyzer, GettersHandOwnershipOverOnce) {
    std::vector<float> x(44100 * 2, 0.1f);
    Analyzer a(44100, 1);
    a.process(x.data(), 44100);
    makeAll(a);
    unsigned char* kept = a.getNotes(false);
    // With false the getter returns the same pointer again. With true it returns that pointer a
    // last time and then null, so the array cannot be freed twice.
    EXPECT_EQ(a.getNotes(false), kept);
    unsigned char* taken = a.getNotes(true);
    EXPECT_EQ(taken, kept);
    EXPECT_EQ(a.getNotes(true), nullptr);
    std::free(taken);
    // Arrays not taken are freed by the destructor (AddressSanitizer's leak check sees it).
    EXPECT_NE(a.getLowWaveform(false), nullptr);
}

TEST(Analyzer, SecondMakeResultsAndLateProcessDoNothing) {
    std::vector<float> x(44100 * 2, 0.1f);
    Analyzer a(44100, 2);
    a.process(x.data(), 44100);
    a.makeResults(60, 200, 100, 0, false, 0, false, false, false);
    // The analyser has room for this second of audio, so it is the earlier makeResults that stops
    // it, and the size stays at 150.
    a.process(x.data(), 44100);
    // Other arguments than the first time: a second run would show as 150 BPM and a key index of 0
    // or more.
    a.makeResults(60, 200, 150, 0, false, 0, false, false, true);
    EXPECT_EQ(a.bpm, 100.0f);
    EXPECT_EQ(a.keyIndex, -1);
    EXPECT_EQ(a.waveformSize, 150);
}

// ---- Length and capacity --------------------------------------------------------------------------

// Eight seconds whose level changes every point, so every peak byte tells its point.
std::vector<float> steppedTone(unsigned rate, unsigned seconds) {
    std::vector<float> x(size_t(rate) * seconds * 2);
    for (size_t f = 0; f < x.size() / 2; ++f) {
        // f / 294 is the point number. As 101 is prime, 101 points in a row get different levels
        // between 0.05 and 0.95: point 1 gives 37 and level 0.383, point 3 gives 111 % 101 = 10
        // and level 0.14.
        const float level = 0.05f + 0.9f * float((f / 294 * 37) % 101) / 100.0f;
        x[2 * f] = x[2 * f + 1] = level * std::sin(float(f) * 0.3f);
    }
    return x;
}

TEST(Analyzer, ShrinkingLengthNeverDropsMadePoints) {
    const unsigned rate = 44100;
    const std::vector<float> x = steppedTone(rate, 8);
    // Four seconds, then a length of 2 (below the 600 points made: those stay, the next two seconds
    // are dropped), then a length of 10 and two more seconds, which append.
    Analyzer a(rate, 10);
    a.process(x.data(), rate * 4);
    // A length of 2 leaves room for three seconds, 450 points, fewer than the 600 already made.
    // The offset is doubled because the samples are interleaved.
    a.process(x.data() + 2 * size_t(rate) * 4, rate * 2, 2);
    a.process(x.data() + 2 * size_t(rate) * 6, rate * 2, 10);
    makeAll(a);
    Analyzer b(rate, 10);
    b.process(x.data(), rate * 4);
    // The reference skips seconds 4 to 6 altogether, so equal peaks show that nothing of the
    // dropped audio entered a and that the appended points follow directly.
    b.process(x.data() + 2 * size_t(rate) * 6, rate * 2);
    makeAll(b);
    ASSERT_EQ(a.waveformSize, 900);
    ASSERT_EQ(b.waveformSize, 900);
    // Sized by the length of ten seconds plus one, although only six seconds were analysed.
    EXPECT_EQ(a.overviewSize, 11);
    unsigned char* pa = a.getPeakWaveform(false);
    unsigned char* pb = b.getPeakWaveform(false);
    for (int i = 0; i < 900; ++i) ASSERT_EQ(pa[i], pb[i]) << "point " << i;
}

TEST(Analyzer, LengthGivenLateStartsTheAnalysis) {
    std::vector<float> x(44100 * 2 * 3, 0.25f);
    Analyzer a(44100);  // no length: nothing is analysed
    a.process(x.data(), 44100);
    a.process(x.data(), 44100 * 2, 1);  // one second plus one of room
    makeAll(a);
    // (1 + 1) * 150 points, exactly the two seconds given with the length.
    EXPECT_EQ(a.waveformSize, 300);
    EXPECT_EQ(a.overviewSize, 2);
}

}  // namespace
