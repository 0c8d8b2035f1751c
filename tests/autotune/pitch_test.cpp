// The pitch detector on sox tones, a numpy glide and white noise at 48 kHz, the period read once
// per 128-frame block as the corrector reads it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "autotune/pitch.h"

using namespace testsupport;

namespace {

// At this rate one 128-frame block lasts 2.67 ms and a second holds 375 blocks; the tests below
// turn times into block numbers from these two constants.
constexpr int kRate = 48000;
constexpr int kBlock = 128;

// The synth text goes into the command unquoted, so the shell splits it into separate sox
// arguments. A failed run, an unreadable file or a channel count other than 1 gives an empty
// vector, which callers must check before they use the samples.
std::vector<float> soxMono(const TempDir& dir, const std::string& synth, const char* name) {
    const std::string path = dir.file(name);
    const std::string cmd = "sox -n -r 48000 -c 1 -b 32 -e float " + shellQuote(path) + " " + synth;
    if (run(cmd) != 0) return {};
    Audio a;
    if (!readAudio(path, a) || a.channels != 1) return {};
    return a.samples;
}

// Frequency and voiced flag after each 128-frame block.
struct Track {
    std::vector<float> frequency;
    std::vector<int> voiced;
};

// The detector is set up once and keeps its state across the blocks. The order matters: the lag
// range is set after init, and getperiod runs after each analyze, before frequency and voiced are
// read. Entry b describes the signal up to sample (b + 1) * 128.
Track track(const std::vector<float>& x, float lowest = 40.0f, float highest = 3000.0f) {
    Orvane::pitchd p;
    Orvane::init(p, float(kRate));
    Orvane::setfrange(p, lowest, highest);
    Track t;
    // A remainder shorter than a block is dropped, so 24000 samples give 187 entries, not 188.
    for (size_t at = 0; at + kBlock <= x.size(); at += kBlock) {
        Orvane::analyze(p, x.data() + at, kBlock);
        Orvane::getperiod(p);
        t.frequency.push_back(p.frequency);
        t.voiced.push_back(p.voiced);
    }
    return t;
}

TEST(PitchDetector, RateDerivedValuesAndLagRanges) {
    // The chunk is 256 decimated samples long in each row: 256 x 2 = 512 at 48 kHz and 256 x 16 =
    // 4096 at 384 kHz.
    struct Case { float rate; int decimation; float decimatedRate; int chunk; } kCases[] = {
        {48000, 2, 24000, 512}, {44100, 2, 22050, 512}, {16000, 1, 16000, 256}, {384000, 16, 24000, 4096}};
    for (const Case& c : kCases) {
        Orvane::pitchd p;
        Orvane::init(p, c.rate);
        EXPECT_EQ(p.decimation, c.decimation) << c.rate;
        EXPECT_FLOAT_EQ(p.decimatedRate, c.decimatedRate) << c.rate;
        EXPECT_EQ(p.chunkLength, c.chunk) << c.rate;
        EXPECT_EQ(p.rangeStart, 1);
        EXPECT_EQ(p.rangeEnd, 503);
    }
    // The expected lags are the decimated rate over the frequency, rounded down: 24000 / 3000 = 8,
    // 24000 / 200 = 120 and 24000 / 350 = 68. For 40 Hz that would be 600, so the end stays at
    // 503.
    struct Range { float lo, hi; int start, end; } kRanges[] = {
        {40, 3000, 8, 503}, {200, 3000, 8, 120}, {40, 350, 68, 503}};
    for (const Range& r : kRanges) {
        Orvane::pitchd p;
        Orvane::init(p, 48000.0f);
        Orvane::setfrange(p, r.lo, r.hi);
        EXPECT_EQ(p.rangeStart, r.start) << r.lo << ".." << r.hi;
        EXPECT_EQ(p.rangeEnd, r.end) << r.lo << ".." << r.hi;
    }
}

TEST(PitchDetector, MinimumSearchStopsBeforeTheLastLagAndFindsNothingInAFlatFunction) {
    std::vector<float> y(504, 1.0f);
    Orvane::pdminimum m = Orvane::interpolate_min(y.data(), 68, 503);
    // Lag 0 means that no minimum was found, and the value then is 1048576 although every entry is
    // 1. A caller has to test the lag before it uses the value.
    EXPECT_EQ(m.lag, 0);
    EXPECT_EQ(m.value, 1048576.0f);
    y[502] = 0.0f;  // examined: 68 + 16 x 27 - 1 = 499 .. capped at 502
    // A shallower dip inside the range: a search that ended before lag 502 would report 300
    // instead.
    y[300] = 0.5f;
    m = Orvane::interpolate_min(y.data(), 68, 503);
    EXPECT_EQ(m.lag, 502);
    m = Orvane::interpolate_min(y.data(), 68, 68);  // k = 0 blocks
    EXPECT_EQ(m.lag, 0);
}

TEST(PitchDetector, SoxTonesReportedWithinHalfAPercentAfter100ms) {
    REQUIRE_TOOL("sox");
    TempDir dir;
    for (float f : {110.0f, 220.0f, 440.0f, 880.0f}) {
        const std::vector<float> x =
            soxMono(dir, "synth 0.6 sine " + std::to_string(f) + " vol 0.5", "tone.wav");
        ASSERT_GT(x.size(), size_t(kRate / 2)) << f;
        const Track t = track(x);
        const size_t from = (kRate / 10 + kBlock - 1) / kBlock;  // the first block ending after 100 ms
        // Here from is (4800 + 127) / 128 = 38, and 0.6 s of tone makes 225 blocks, so the settled
        // part of the track is checked to its end.
        for (size_t b = from; b < t.frequency.size(); b++) {
            ASSERT_EQ(t.voiced[b], 1) << f << " Hz, block " << b;
            ASSERT_NEAR(t.frequency[b], f, 0.005f * f) << f << " Hz, block " << b;
        }
    }
}

TEST(PitchDetector, NumpyGlideFollowedWithinTwoPercent) {
    TempDir dir;
    // 200 Hz rising exponentially to 800 Hz over 3 s; 10 ms of the detector's smoothing lag are
    // allowed for by comparing with the frequency 10 ms earlier.
    const std::string path = dir.file("glide.f32");
    // The phase is the integral of the frequency 200 * exp(k * t), hence the division by k. With k
    // = ln(4) / 3 the frequency reaches 200 * 4 = 800 Hz at 3 s.
    const std::string script =
        "import numpy as np\n"
        "fs=48000; t=np.arange(3*fs)/fs; f0=200.0; k=np.log(4.0)/3.0\n"
        "ph=2*np.pi*f0*(np.exp(k*t)-1)/k\n"
        "(0.4*np.sin(ph)).astype('<f4').tofile('" + path + "')\n";
    ASSERT_EQ(run(python() + " -c " + shellQuote(script)), 0);
    const std::vector<uint8_t> bytes = readFile(path);
    std::vector<float> x(bytes.size() / 4);
    std::memcpy(x.data(), bytes.data(), x.size() * 4);
    ASSERT_EQ(x.size(), size_t(3 * kRate));
    const Track t = track(x);
    const double k = std::log(4.0) / 3.0;
    int checked = 0;
    // The check starts at block 9600 / 128 = 75, which ends at 203 ms, so that the detector has
    // settled. Of 1125 blocks 1050 remain, which the count after the loop confirms.
    for (size_t b = (kRate / 5) / kBlock; b < t.frequency.size(); b++) {
        const double end = double((b + 1) * kBlock) / kRate;
        const double expected = 200.0 * std::exp(k * (end - 0.010));
        ASSERT_EQ(t.voiced[b], 1) << "block " << b;
        ASSERT_NEAR(t.frequency[b], expected, 0.02 * expected) << "block " << b << " at " << end << " s";
        checked++;
    }
    EXPECT_GT(checked, 1000);
}

TEST(PitchDetector, WhiteNoiseBecomesUnvoiced) {
    REQUIRE_TOOL("sox");
    TempDir dir;
    std::vector<float> x = soxMono(dir, "synth 0.5 sine 440 vol 0.5", "tone.wav");
    const std::vector<float> noise = soxMono(dir, "synth 1.5 whitenoise vol 0.5", "noise.wav");
    ASSERT_FALSE(x.empty());
    ASSERT_FALSE(noise.empty());
    // The noise follows the tone in one signal, so the flag must first rise and then fall; noise
    // alone would also pass with a flag that stays at 0.
    x.insert(x.end(), noise.begin(), noise.end());
    const Track t = track(x);
    // 24000 / 128 gives 187 whole tone blocks. Block 186 is the last one made of tone alone, and
    // block 187 holds both tone and noise.
    const size_t toneBlocks = size_t(kRate / 2) / kBlock;
    EXPECT_EQ(t.voiced[toneBlocks - 1], 1);
    // After at most 64 further estimates (about 170 ms) the flag has dropped and stays down.
    for (size_t b = toneBlocks + 65; b < t.voiced.size(); b++) ASSERT_EQ(t.voiced[b], 0) << "block " << b;
}

TEST(PitchDetector, SilenceAfterInitIsUnvoiced) {
    std::vector<float> x(kRate, 0.0f);
    const Track t = track(x);
    for (int v : t.voiced) ASSERT_EQ(v, 0);
}

}  // namespace
