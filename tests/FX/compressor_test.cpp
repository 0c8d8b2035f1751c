// Compressor and Compressor2: the static curve against the ratio, idle and dry gains, ratio
// snapping, one costly recomputation per call, the second compressor's ratio-1 gain, its hold
// length in single precision, the hard knee and the disable ramp.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "FX/OrvaneCompressor.h"
#include "FxTestSupport.h"

using Orvane::Compressor;
using Orvane::Compressor2;
using Orvane::fxRead;
using Orvane::fxWrite;
using OrvaneFxTest::uniformNoise;

namespace {

// Steady-state output gain of a DC input at `level`, in dB.
double steadyGainDb(Compressor& c, float level, unsigned frames) {
    std::vector<float> x(2 * 1024);
    for (unsigned done = 0; done < frames; done += 1024) {
        x.assign(x.size(), level);
        c.process(x.data(), x.data(), 1024);
    }
    return 20.0 * std::log10(double(x[x.size() - 2]) / double(level));
}

class CompressorStaticCurve : public ::testing::TestWithParam<float> {};

// From the threshold to 40 dB above it the output level follows a line of slope 1 / ratio
// within 0.3 dB (the bit-pattern logarithm and exponential make the small ripple).
TEST_P(CompressorStaticCurve, FollowsTheRatio) {
    const float ratio = GetParam();
    const float threshold = -40.0f;
#ifdef ORVANE_SANITIZE_BUILD
    const unsigned settle = 22050;
#else
    const unsigned settle = 44100;
#endif
    std::vector<double> in, out;
    for (float dB = threshold; dB <= threshold + 40.0f; dB += 2.0f) {
        Compressor c(44100);
        fxWrite(c.ratio, ratio);
        fxWrite(c.thresholdDb, threshold);
        fxWrite(c.enabled, true);
        const float level = std::pow(10.0f, dB / 20.0f);
        in.push_back(dB);
        out.push_back(dB + steadyGainDb(c, level, settle));
    }
    double offset = 0;
    for (size_t i = 0; i < in.size(); ++i) offset += out[i] - in[i] / ratio;
    offset /= double(in.size());
    for (size_t i = 0; i < in.size(); ++i)
        EXPECT_NEAR(out[i], in[i] / ratio + offset, 0.3) << "input " << in[i] << " dB";
}

INSTANTIATE_TEST_SUITE_P(Ratios, CompressorStaticCurve, ::testing::Values(1.5f, 3.0f, 10.0f));

TEST(Compressor, IdleGainAndReductionReading) {
    Compressor c(44100);
    fxWrite(c.enabled, true);
    auto x = uniformNoise(1024, 1, 1e-4f);
    c.process(x.data(), x.data(), 1024);
    for (int i = 0; i < 4; ++i) {
        x = uniformNoise(1024, 2 + i, 1e-4f);
        auto y = x;
        c.process(y.data(), y.data(), 1024);
        for (size_t k = 0; k < x.size(); ++k) ASSERT_NEAR(y[k], x[k] * 0.97134781f * 1.3100170f, 1e-10);
    }
    EXPECT_NEAR(c.getGainReductionDb(), 20.0 * std::log10(0.97134781), 1e-4);
    EXPECT_EQ(c.getGainReductionDb(), 0.0f);
}

TEST(Compressor, WetZeroIsTheInputTimesTheOutputGain) {
    Compressor c(44100);
    fxWrite(c.wet, 0.0f);
    fxWrite(c.outputGainDb, 6.0f);
    fxWrite(c.enabled, true);
    auto x = uniformNoise(512, 1, 1.0f);
    c.process(x.data(), x.data(), 512);
    const float outLin = std::pow(10.0f, 6.0f / 20.0f);
    x = uniformNoise(4096, 2, 1.0f);
    auto y = x;
    c.process(y.data(), y.data(), 4096);
    for (size_t k = 0; k < x.size(); ++k) ASSERT_EQ(y[k], x[k] * outLin);
}

TEST(Compressor, RatioSnapsUpToTheTable) {
    const float pairs[][2] = {{1.0f, 1.5f}, {2.5f, 3.0f}, {20.0f, 10.0f},
                              {std::numeric_limits<float>::quiet_NaN(), 10.0f}};
    for (const auto& p : pairs) {
        Compressor a(44100), b(44100);
        for (Compressor* c : {&a, &b}) {
            fxWrite(c->thresholdDb, -30.0f);
            fxWrite(c->enabled, true);
        }
        fxWrite(a.ratio, p[0]);
        fxWrite(b.ratio, p[1]);
        for (int i = 0; i < 8; ++i) {
            auto x = uniformNoise(1024, i, 0.8f), y = x;
            a.process(x.data(), x.data(), 1024);
            b.process(y.data(), y.data(), 1024);
            ASSERT_EQ(x, y) << p[0];
        }
        EXPECT_TRUE(std::isnan(p[0]) ? std::isnan(fxRead(a.ratio)) : fxRead(a.ratio) == p[0]);  // never written back
    }
}

TEST(Compressor, OneCostlyRecomputationPerCallAndClamps) {
    Compressor c(44100);
    fxWrite(c.enabled, true);
    std::vector<float> x(2 * 64, 0.1f);
    c.process(x.data(), x.data(), 64);
    fxWrite(c.attackSec, 5.0f);
    fxWrite(c.releaseSec, 10.0f);
    c.process(x.data(), x.data(), 64);
    EXPECT_EQ(fxRead(c.attackSec), 1.0f);
    EXPECT_EQ(fxRead(c.releaseSec), 10.0f);
    c.process(x.data(), x.data(), 64);
    EXPECT_EQ(fxRead(c.releaseSec), 4.0f);
    // Non-finite values: the middle of the range.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    fxWrite(c.hpCutOffHz, nan);
    fxWrite(c.thresholdDb, nan);
    fxWrite(c.inputGainDb, std::numeric_limits<float>::infinity());
    fxWrite(c.wet, nan);
    c.process(x.data(), x.data(), 64);
    EXPECT_EQ(fxRead(c.hpCutOffHz), 5000.5f);
    EXPECT_EQ(fxRead(c.thresholdDb), -20.0f);
    EXPECT_EQ(fxRead(c.inputGainDb), 0.0f);
    EXPECT_EQ(fxRead(c.wet), 0.5f);
    // Off: nothing is evaluated or written.
    Compressor off(44100);
    fxWrite(off.attackSec, 5.0f);
    EXPECT_FALSE(off.process(x.data(), x.data(), 64));
    EXPECT_EQ(fxRead(off.attackSec), 5.0f);
}

TEST(Compressor, DetectorHighPassSwitchesOnAbove20Hz) {
    // A DC input: the detector's high-pass (on above 20 Hz) removes it, so nothing is reduced.
    for (float hp : {20.0f, 20.5f}) {
        Compressor c(44100);
        fxWrite(c.hpCutOffHz, hp);
        fxWrite(c.thresholdDb, -30.0f);
        fxWrite(c.enabled, true);
        const double g = steadyGainDb(c, 0.5f, 44100);
        const double idle = 20.0 * std::log10(0.97134781 * 1.3100170);
        if (hp > 20.0f) EXPECT_NEAR(g, idle, 0.01);
        else EXPECT_LT(g, idle - 10.0);
    }
}

TEST(Compressor, FadeOutEndsOffAndResets) {
    Compressor c(44100);
    fxWrite(c.thresholdDb, -30.0f);
    fxWrite(c.enabled, true);
    auto x = uniformNoise(1024, 1, 0.9f);
    for (int i = 0; i < 10; ++i) c.process(x.data(), x.data(), 1024);
    fxWrite(c.enabled, false);
    x = uniformNoise(1024, 2, 0.9f);
    EXPECT_TRUE(c.process(x.data(), x.data(), 1024));
    EXPECT_FALSE(c.process(x.data(), x.data(), 1024));
    // Back on: it fades in from the bypass gains again and works.
    fxWrite(c.enabled, true);
    EXPECT_TRUE(c.process(x.data(), x.data(), 1024));
    for (float v : x) ASSERT_TRUE(std::isfinite(v));
}

// ---- Compressor2 --------------------------------------------------------------------------------

float settle2(Compressor2& c, float level, unsigned frames, unsigned block = 1000) {
    std::vector<float> x(2 * block);
    for (unsigned done = 0; done < frames; done += block) {
        x.assign(x.size(), level);
        c.process(x.data(), x.data(), block);
    }
    return x.back() / level;
}

class Compressor2RatioOne : public ::testing::TestWithParam<std::tuple<float, float, bool>> {};

// Ratio 1: v = 0, so the gain settles to fastPow(., 0) = 0.97100830 times the make-up gain at
// every level.
TEST_P(Compressor2RatioOne, SettlesToTheFastPowFloorTimesMakeUp) {
    const auto [level, outDb, makeUp] = GetParam();
    Compressor2 c(48000);
    fxWrite(c.ratio, 1.0f);
    fxWrite(c.attackSec, 0.0001f);  // a step of 0.38 per frame: float settling ends within 1e-7
    fxWrite(c.releaseSec, 0.0001f);
    fxWrite(c.outputGainDb, outDb);
    fxWrite(c.automaticMakeUpGain, makeUp);
    fxWrite(c.enabled, true);
    const float Z = std::pow(10.0f, outDb / 20.0f);  // the make-up B is 1 at ratio 1
    const float g = settle2(c, level, 48000);
    EXPECT_NEAR(g, 0.97100830f * Z, 2e-6f * Z);
}

INSTANTIATE_TEST_SUITE_P(Levels, Compressor2RatioOne,
                         ::testing::Combine(::testing::Values(1e-4f, 0.01f, 0.5f, 1.0f, 4.0f),
                                            ::testing::Values(0.0f, 6.0f, -12.0f), ::testing::Bool()));

TEST(Compressor2, BelowTheKneeAboveItAndMakeUp) {
    // Above the knee at full scale the make-up brings the gain back near unity.
    Compressor2 d(48000);
    fxWrite(d.enabled, true);
    const float full = settle2(d, 1.0f, 48000);
    EXPECT_NEAR(full, 1.0f, 0.05f);
    // Without make-up: far below the knee 0.97100830, at full scale (1/u)^(1/ratio - 1).
    Compressor2 c(48000);
    fxWrite(c.automaticMakeUpGain, false);
    fxWrite(c.attackSec, 0.0001f);
    fxWrite(c.releaseSec, 0.0001f);
    fxWrite(c.enabled, true);
    EXPECT_NEAR(settle2(c, 1e-4f, 4800), 0.97100830f, 2e-6f);
    c.getGainReductionDb();
    const float g = settle2(c, 1.0f, 4800);
    const float u = std::pow(10.0f, -6.0f / 20.0f);
    EXPECT_NEAR(g, std::pow(1.0f / u, 0.25f - 1.0f), 0.02f);
    EXPECT_NEAR(c.getGainReductionDb(), 20.0f * std::log10(g), 0.01f);
    EXPECT_EQ(c.getGainReductionDb(), 0.0f);
}

// holdSec 0.01 at 48 kHz: 480 frames in single precision (479 in double). After the last gain
// drop the gain stays for the drop frame and the following 479 frames.
TEST(Compressor2, HoldsFor480FramesAt48kHz) {
    Compressor2 c(48000);
    fxWrite(c.holdSec, 0.01f);
    fxWrite(c.automaticMakeUpGain, false);  // the gain starts at 1 and drops while loud
    fxWrite(c.enabled, true);
    const unsigned loud = 4800, quiet = 2000;
    std::vector<float> x(2 * (loud + quiet));
    for (unsigned f = 0; f < loud + quiet; ++f) x[2 * f] = x[2 * f + 1] = f < loud ? 0.9f : 0.01f;
    auto y = x;
    ASSERT_TRUE(c.process(y.data(), y.data(), loud + quiet));
    // The last frame at 0.9 is still a drop; the quiet frames keep its gain.
    const float held = y[2 * loud];
    for (unsigned j = 0; j <= 478; ++j) ASSERT_EQ(y[2 * (loud + j)], held) << j;
    EXPECT_GT(y[2 * (loud + 479)], held);
}

TEST(Compressor2, HardKneeAtTheThresholdStaysFinite) {
    Compressor2 c(48000);
    fxWrite(c.kneeDb, 0.0f);
    fxWrite(c.enabled, true);
    const float u = std::pow(10.0f, -6.0f / 20.0f);
    for (float level : {u, 0.5f * u, 2.0f * u, 1.0f}) {
        const float g = settle2(c, level, 24000);
        ASSERT_TRUE(std::isfinite(g)) << level;
        EXPECT_GT(g, 0.0f);
    }
    // Thresholds of 0 dB with no knee: the make-up is exactly 1 (C is 0 at level 1).
    Compressor2 d(48000);
    fxWrite(d.kneeDb, 0.0f);
    fxWrite(d.attackSec, 0.0001f);
    fxWrite(d.releaseSec, 0.0001f);
    fxWrite(d.thresholdDb, 0.0f);
    fxWrite(d.automaticMakeUpGain, true);
    fxWrite(d.enabled, true);
    EXPECT_NEAR(settle2(d, 0.01f, 24000), 0.97100830f, 2e-6f);
}

TEST(Compressor2, DisableRampsBackToUnityOnce) {
    Compressor2 c(48000);
    fxWrite(c.enabled, true);
    std::vector<float> x(2 * 1024, 0.9f);
    for (int i = 0; i < 20; ++i) {
        x.assign(x.size(), 0.9f);
        c.process(x.data(), x.data(), 1024);
    }
    fxWrite(c.enabled, false);
    x.assign(x.size(), 0.5f);
    EXPECT_TRUE(c.process(x.data(), x.data(), 1024));
    EXPECT_NE(x[0], 0.5f);
    EXPECT_NEAR(x[2046], 0.5f, 0.001f);
    x.assign(x.size(), 0.5f);
    EXPECT_FALSE(c.process(x.data(), x.data(), 1024));
    EXPECT_EQ(x[0], 0.5f);
    // Null buffers and no frames: false.
    EXPECT_FALSE(c.process(nullptr, x.data(), 16));
    EXPECT_FALSE(c.processWithSidechain(x.data(), nullptr, x.data(), 16));
    EXPECT_FALSE(c.process(x.data(), x.data(), 0));
}

TEST(Compressor2, SidechainDrivesTheGain) {
    Compressor2 c(48000);
    fxWrite(c.enabled, true);
    std::vector<float> in(2 * 4096, 0.01f), side(2 * 4096, 1.0f), out(2 * 4096);
    for (int i = 0; i < 10; ++i) c.processWithSidechain(in.data(), side.data(), out.data(), 4096);
    Compressor2 d(48000);
    fxWrite(d.enabled, true);
    const float loudGain = settle2(d, 1.0f, 40960, 4096);
    EXPECT_NEAR(out.back() / 0.01f, loudGain, 1e-4f);
}

}  // namespace
