// Limiter: 32 frames of latency at any rate, the steady gains below and above the threshold,
// the enabling crossfade from the undelayed input, fade-out and reduction reading.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "FX/OrvaneLimiter.h"
#include "FxTestSupport.h"

using Orvane::fxRead;
using Orvane::fxWrite;
using Orvane::Limiter;
using OrvaneFxTest::uniformNoise;

namespace {

std::vector<float> runAll(Limiter& l, const std::vector<float>& x, unsigned block) {
    std::vector<float> y = x;
    const size_t frames = x.size() / 2;
    for (size_t done = 0; done < frames;) {
        const unsigned n = unsigned(std::min<size_t>(block, frames - done));
        EXPECT_TRUE(l.process(y.data() + 2 * done, y.data() + 2 * done, n));
        done += n;
    }
    return y;
}

class LimiterLatency : public ::testing::TestWithParam<std::tuple<unsigned, unsigned>> {};

// Below the threshold the gain is ceiling minus threshold (1 with both at 0 dB): the output is
// the input 32 frames later (up to where the envelope stops settling in float), and the
// correlation peaks at exactly 32 frames.
TEST_P(LimiterLatency, Is32FramesAtAnyRate) {
    const auto [rate, block] = GetParam();
    Limiter l(rate);
    fxWrite(l.enabled, true);
    const size_t frames = rate;
    const auto x = uniformNoise(frames, 5, 0.2f);
    const auto y = runAll(l, x, block);
    const size_t from = rate / 2;  // the envelope has released from its start value 1 to the threshold
    int best = -1;
    double bestC = -1;
    for (int lag = 0; lag <= 64; ++lag) {
        double c = 0;
        for (size_t f = from; f < frames; ++f) c += double(y[2 * f]) * x[2 * (f - lag)];
        if (c > bestC) bestC = c, best = lag;
    }
    EXPECT_EQ(best, 32);
    for (size_t f = from; f < frames; ++f) {
        ASSERT_NEAR(y[2 * f], x[2 * (f - 32)], 1e-4f) << f;
        ASSERT_NEAR(y[2 * f + 1], x[2 * (f - 32) + 1], 1e-4f) << f;
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, LimiterLatency,
                         ::testing::Combine(::testing::Values(44100u, 48000u, 96000u),
                                            ::testing::Values(64u, 1000u, 4096u)));

// Full scale and 6 dB above: peaks at about -0.5 dBFS once the envelope has settled.
TEST(Limiter, LoudSinePeaksHalfADecibelUnderTheCeiling) {
  for (float amplitude : {1.0f, 2.0f}) {
    Limiter l(48000);
    fxWrite(l.enabled, true);
    const size_t frames = 48000;
    std::vector<float> x(2 * frames);
    for (size_t f = 0; f < frames; ++f)
        x[2 * f] = x[2 * f + 1] = amplitude * float(std::sin(2 * M_PI * 440.0 * double(f) / 48000));
    const auto y = runAll(l, x, 512);
    float peak = 0;
    for (size_t i = 2 * 24000; i < y.size(); ++i) peak = std::max(peak, std::fabs(y[i]));
    EXPECT_NEAR(peak, std::pow(10.0f, -0.5f / 20.0f), 0.01f) << amplitude;
    // The reduction reading is 1 / envelope, without the ceiling gain.
    EXPECT_NEAR(l.getGainReductionDb(), -20.0f * std::log10(amplitude), 0.1f);
    EXPECT_EQ(l.getGainReductionDb(), 0.0f);
  }
}

TEST(Limiter, RaisesAQuietSignalByCeilingMinusThreshold) {
    Limiter l(44100);
    fxWrite(l.thresholdDb, -10.0f);
    fxWrite(l.enabled, true);
    const auto x = uniformNoise(44100, 2, 0.05f);
    const auto y = runAll(l, x, 1024);
    const float gain = std::pow(10.0f, 10.0f / 20.0f);
    for (size_t f = 22050; f < 44100; ++f) ASSERT_NEAR(y[2 * f], x[2 * (f - 32)] * gain, 1e-4f);
}

TEST(Limiter, EnablingCrossfadesFromTheUndelayedInput) {
    Limiter l(44100);
    fxWrite(l.enabled, true);
    const auto x = uniformNoise(256, 3, 0.5f);
    auto y = x;
    ASSERT_TRUE(l.process(y.data(), y.data(), 256));
    // The delayed signal's first 32 frames are silent: only the direct path, ramping from 1.
    EXPECT_EQ(y[0], x[0]);
    float direct = 1.0f;
    for (int f = 0; f < 32; ++f) {
        ASSERT_EQ(y[2 * f], direct * x[2 * f]) << f;
        direct = direct + (-1.0f / 256.0f);
    }
}

TEST(Limiter, FadesOutThenOffAndClamps) {
    Limiter l(44100);
    fxWrite(l.ceilingDb, 5.0f);
    fxWrite(l.thresholdDb, std::numeric_limits<float>::quiet_NaN());
    fxWrite(l.releaseSec, 0.0f);
    fxWrite(l.enabled, true);
    auto x = uniformNoise(512, 4, 0.5f);
    EXPECT_TRUE(l.process(x.data(), x.data(), 512));
    EXPECT_EQ(fxRead(l.ceilingDb), 0.0f);
    EXPECT_EQ(fxRead(l.thresholdDb), -20.0f);
    EXPECT_EQ(fxRead(l.releaseSec), 0.001f);
    fxWrite(l.enabled, false);
    x = uniformNoise(512, 5, 0.5f);
    auto y = x;
    EXPECT_TRUE(l.process(y.data(), y.data(), 512));
    // The block ends on the direct path.
    EXPECT_NEAR(y[1022], x[1022], 0.02f);
    EXPECT_FALSE(l.process(y.data(), y.data(), 512));
    EXPECT_FALSE(l.process(nullptr, y.data(), 512));
}

}  // namespace
