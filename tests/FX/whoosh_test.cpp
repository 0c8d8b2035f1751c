// Whoosh: output against a numpy/scipy model of the noise and its low-pass, the spectral peak of
// the added noise, clamping and write-back, stability at low rates, on/off, block splitting and
// hostile parameters.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "FX/OrvaneWhoosh.h"
#include "tests/support/TestSupport.h"
#include "FxTestSupport.h"
#include "CaseNames.h"

using Orvane::fxRead;
using Orvane::fxWrite;
using Orvane::Whoosh;
using OrvaneFxTest::kGuard;
using OrvaneFxTest::kInf;
using OrvaneFxTest::kNaN;
using OrvaneFxTest::runWhileOwnerWrites;
using OrvaneFxTest::uniformNoise;

namespace {

using casenames::PrintTo;

// Runs `frames` frames from `input` (null: silence) into `output` in blocks of `block`, with a
// guard value past the end of each block's output.
void runBlocks(Whoosh& fx, const float* input, std::vector<float>& output, unsigned frames, unsigned block) {
    // The result comes back through a reference because the ASSERT macros need a function
    // returning void. A failed one ends only this helper: the caller carries on with whatever was
    // copied so far and zeros for the rest.
    output.assign(size_t(frames) * 2, 0.0f);
    std::vector<float> scratch;
    for (unsigned done = 0; done < frames; done += block) {
        // The last block takes what is left: 20000 frames in blocks of 512 make 39 full blocks and
        // one of 32.
        const unsigned n = std::min(block, frames - done);
        // Refilling per block puts the guard right behind a shorter last block too. With null
        // input the frames themselves also start as kGuard, so a process that added to the buffer
        // instead of overwriting it would spoil the result.
        scratch.assign(size_t(n) * 2 + 2, kGuard);
        if (input) std::copy(input + 2 * done, input + 2 * (done + n), scratch.begin());
        // Live input is processed in place, the same buffer serving as source and destination.
        ASSERT_TRUE(fx.process(input ? scratch.data() : nullptr, scratch.data(), n));
        ASSERT_EQ(scratch[2 * n], kGuard);
        ASSERT_EQ(scratch[2 * n + 1], kGuard);
        std::copy(scratch.begin(), scratch.begin() + 2 * n, output.begin() + 2 * done);
    }
}

struct ModelCase {
    const char* name;
    unsigned rate;
    float frequency;
    float wet;
    float level;  // noise level the frequency gives
};
// The rows agree with a level of 0.3 up to 1000 Hz and 0.15 from 10500 Hz on, with a straight line
// between: 5750 Hz is the midpoint, so it gets (0.3 + 0.15) / 2 = 0.225.
constexpr ModelCase kModel[] = {
    {"F500", 44100, 500.0f, 0.4f, 0.3f},    {"F1000", 44100, 1000.0f, 1.0f, 0.3f},
    {"F5750", 48000, 5750.0f, 0.7f, 0.225f}, {"F10500", 44100, 10500.0f, 1.0f, 0.15f},
    {"F15000Floor", 44100, 15000.0f, 0.5f, 0.15f},
};
class WhooshModel : public testing::TestWithParam<ModelCase> {};

// Null input: the output is the noise alone, fading in over the first block.
TEST_P(WhooshModel, MatchesNumpyModel) {
    const ModelCase& c = GetParam();
    testsupport::TempDir dir;
    constexpr unsigned kFrames = 20000, kBlock = 512;
    const std::string ref = dir.file("ref.f32");
    // The script takes its arguments by position, so this order must match it. The block size is
    // among them because the fade-in lasts one block and the expected samples depend on it.
    const std::string cmd = testsupport::python() + " " + testsupport::sourceDir() + "/tests/FX/whoosh_reference.py " +
                            std::to_string(c.rate) + " " + std::to_string(c.frequency) + " " + std::to_string(c.wet) +
                            " " + std::to_string(c.level) + " " + std::to_string(kFrames) + " " +
                            std::to_string(kBlock) + " " + ref;
    ASSERT_EQ(testsupport::run(cmd), 0) << cmd;
    const std::vector<uint8_t> bytes = testsupport::readFile(ref);
    // This has to hold before the memcpy below, which copies bytes.size() bytes into a vector of
    // exactly this size.
    ASSERT_EQ(bytes.size(), size_t(kFrames) * 2 * sizeof(float));
    std::vector<float> expected(size_t(kFrames) * 2);
    std::memcpy(expected.data(), bytes.data(), bytes.size());

    Whoosh fx(c.rate);
    fxWrite(fx.frequency, c.frequency);
    fxWrite(fx.wet, c.wet);
    fxWrite(fx.enabled, true);
    std::vector<float> out;
    runBlocks(fx, nullptr, out, kFrames, kBlock);
    // Error energy over reference energy, summed over both channels: below -90 dB means less than
    // one part in 1e9. The check on sig catches a silent reference, which would leave the ratio
    // without meaning.
    double err = 0, sig = 0;
    for (size_t i = 0; i < out.size(); ++i) {
        err += (double(out[i]) - expected[i]) * (double(out[i]) - expected[i]);
        sig += double(expected[i]) * expected[i];
    }
    EXPECT_GT(sig, 0.0);
    EXPECT_LT(10 * std::log10(err / sig), -90.0);
    // The fade starts from gain 0, so frame 0 says nothing about the noise and frame 1 is the
    // first useful one. Its samples are so small that an error there would vanish in the energy
    // sum, hence the separate check.
    EXPECT_NEAR(double(out[2 * 1]), double(expected[2 * 1]), 1e-7);
}

INSTANTIATE_TEST_SUITE_P(Table, WhooshModel, testing::ValuesIn(kModel),
                         [](const auto& info) { return std::string(info.param.name); });

struct PeakCase {
    const char* name;
    unsigned rate;
    float frequency;
};
constexpr PeakCase kPeak[] = {
    {"F800At44100", 44100, 800.0f},
    {"F3000At44100", 44100, 3000.0f},
    {"F9000At48000", 48000, 9000.0f},
};
class WhooshPeak : public testing::TestWithParam<PeakCase> {};

// The added noise (output minus input) peaks near 0.94 x frequency: the Q = 2 low-pass is +6 dB
// at the corner and peaks at sqrt(1 - 1/(2 Q^2)) of it.
TEST_P(WhooshPeak, NoiseSpectrumPeaksNearTheCorner) {
    const PeakCase& c = GetParam();
    // 524288 frames, about 12 s at 44100 Hz: the spectrum of random noise only settles into a
    // clear peak over a long stretch.
    constexpr unsigned kFrames = 1u << 19;
    const std::vector<float> input = uniformNoise(kFrames, 5, 0.25f);
    Whoosh fx(c.rate);
    fxWrite(fx.frequency, c.frequency);
    fxWrite(fx.wet, 1.0f);
    fxWrite(fx.enabled, true);
    std::vector<float> out;
    runBlocks(fx, input.data(), out, kFrames, 512);
    std::vector<float> added(kFrames);
    // Left channel only. The subtraction works because the input passes at unity gain even at wet
    // 1, so only the noise remains.
    for (unsigned i = 0; i < kFrames; ++i) added[i] = out[2 * i] - input[2 * i];
    testsupport::TempDir dir;
    ASSERT_TRUE(testsupport::writeFile(dir.file("noise.f32"), added.data(), added.size() * sizeof(float)));
    int status = 0;
    const std::string peak = testsupport::capture(testsupport::python() + " " + testsupport::sourceDir() +
                                                      "/tests/FX/whoosh_noise_peak.py " + std::to_string(c.rate) +
                                                      " " + dir.file("noise.f32"),
                                                  &status);
    ASSERT_EQ(status, 0);
    // At 3000 Hz this wants 2820 Hz, give or take 282.
    const double want = 0.94 * c.frequency;
    EXPECT_NEAR(std::stod(peak), want, 0.1 * want);
}

INSTANTIATE_TEST_SUITE_P(Table, WhooshPeak, testing::ValuesIn(kPeak),
                         [](const auto& info) { return std::string(info.param.name); });

struct ClampCase {
    const char* name;
    float wet, frequency;
    float wantWet, wantFrequency;  // NaN: the field keeps NaN
};
constexpr ClampCase kClamp[] = {
    {"InRange", 0.3f, 700.0f, 0.3f, 700.0f},         {"Frequency5Reads20", 0.4f, 5.0f, 0.4f, 20.0f},
    {"Frequency30000Reads20000", 0.4f, 30000.0f, 0.4f, 20000.0f},
    {"WetAboveOne", 2.0f, 500.0f, 1.0f, 500.0f},     {"WetNegative", -1.0f, 500.0f, 0.0f, 500.0f},
    {"NaNIgnored", kNaN, kNaN, kNaN, kNaN},          {"InfIgnored", kInf, -kInf, kInf, -kInf},
};
class WhooshClamp : public testing::TestWithParam<ClampCase> {};

// Two things are checked apart: the value the effect works with, by comparing its output with a
// second instance given that value directly, and the value left in the public field. They differ
// for non-finite input, where the field keeps what was written.
TEST_P(WhooshClamp, WritesBackFiniteValuesIgnoresOthers) {
    const ClampCase& c = GetParam();
    Whoosh fx(44100), reference(44100);
    fxWrite(fx.wet, c.wet);
    fxWrite(fx.frequency, c.frequency);
    fxWrite(fx.enabled, true);
    // The reference gets the effective values: non-finite ones leave the start values in use.
    fxWrite(reference.wet, std::isfinite(c.wet) ? c.wantWet : 0.4f);
    fxWrite(reference.frequency, std::isfinite(c.frequency) ? c.wantFrequency : 500.0f);
    fxWrite(reference.enabled, true);
    std::vector<float> a, b;
    runBlocks(fx, nullptr, a, 2048, 512);
    runBlocks(reference, nullptr, b, 2048, 512);
    // Exact equality is possible because the noise is deterministic from its start values and both
    // instances share rate and block size.
    EXPECT_EQ(a, b);
    const float wet = fxRead(fx.wet), frequency = fxRead(fx.frequency);
    // NaN never equals itself, so it needs isnan; an infinity compares equal and takes the
    // EXPECT_EQ branch.
    if (std::isnan(c.wantWet)) EXPECT_TRUE(std::isnan(wet)); else EXPECT_EQ(wet, c.wantWet);
    if (std::isnan(c.wantFrequency)) EXPECT_TRUE(std::isnan(frequency)); else EXPECT_EQ(frequency, c.wantFrequency);
    for (float v : a) ASSERT_TRUE(std::isfinite(v));
}

INSTANTIATE_TEST_SUITE_P(Table, WhooshClamp, testing::ValuesIn(kClamp),
                         [](const auto& info) { return std::string(info.param.name); });

// At rates under 40 kHz the public 20..20000 Hz range reaches past half the rate; the low-pass
// must stay stable there (the field keeps its write-back range).
TEST(Whoosh, StableWhenTheCornerIsPastHalfTheRate) {
    // Half of these rates is 4000, 11025, 16000 and 0.5 Hz, all under the 20000 Hz corner set
    // below.
    for (unsigned rate : {8000u, 22050u, 32000u, 1u}) {
        Whoosh fx(rate);
        fxWrite(fx.frequency, 20000.0f);
        fxWrite(fx.wet, 1.0f);
        fxWrite(fx.enabled, true);
        std::vector<float> out;
        // Twenty blocks, 10 s at 8000 Hz, give an unstable filter time to grow past the bound of
        // 2.
        runBlocks(fx, nullptr, out, 80000, 4000);
        float peak = 0;
        for (float v : out) {
            ASSERT_TRUE(std::isfinite(v)) << rate;
            peak = std::max(peak, std::fabs(v));
        }
        EXPECT_LT(peak, 2.0f) << rate;
        EXPECT_EQ(fxRead(fx.frequency), 20000.0f);
    }
}

TEST(Whoosh, OnOffAndNullArguments) {
    Whoosh fx(44100);
    std::vector<float> buffer(2 * 256, 0.5f);
    EXPECT_FALSE(fx.process(buffer.data(), buffer.data(), 256));  // never enabled
    fxWrite(fx.enabled, true);
    // A null output or a frame count of 0 makes the call return false even when enabled, with the
    // buffer left alone.
    EXPECT_FALSE(fx.process(buffer.data(), nullptr, 256));
    EXPECT_FALSE(fx.process(buffer.data(), buffer.data(), 0));
    for (float v : buffer) ASSERT_EQ(v, 0.5f);
    // These calls saw the transition: the next call fades in from gain 0 on its first frame.
    EXPECT_TRUE(fx.process(buffer.data(), buffer.data(), 256));
    EXPECT_EQ(buffer[0], 0.5f);
    EXPECT_EQ(buffer[1], 0.5f);
    bool changed = false;
    for (float v : buffer) changed = changed || v != 0.5f;
    EXPECT_TRUE(changed);
    // Off: the gain ramps to 0 over one block, then nothing is written; a new start repeats the
    // noise from its start values.
    fxWrite(fx.enabled, false);
    // Zero input leaves just the fading noise in the buffer. Its gain is nearly 0 by frame 255;
    // the 1e-3 margin covers a frame 100 that happens to lie close to zero.
    std::vector<float> last(2 * 256, 0.0f);
    EXPECT_TRUE(fx.process(last.data(), last.data(), 256));
    EXPECT_LT(std::fabs(last[2 * 255]), std::fabs(last[2 * 100]) + 1e-3f);
    std::vector<float> after(2 * 256, 0.5f);
    EXPECT_FALSE(fx.process(after.data(), after.data(), 256));
    EXPECT_EQ(after[0], 0.5f);

    // An instance that has already run must match a new one exactly after a restart, so no noise,
    // filter or gain state may survive the stop. Both use blocks of 256 because the fade-in length
    // follows the first block.
    Whoosh fresh(44100);
    fxWrite(fresh.enabled, true);
    fxWrite(fx.enabled, true);
    std::vector<float> a, b;
    runBlocks(fx, nullptr, a, 1024, 256);
    runBlocks(fresh, nullptr, b, 1024, 256);
    EXPECT_EQ(a, b);
}

TEST(Whoosh, SteadySplitBlocksMatchOneBlock) {
    const std::vector<float> input = uniformNoise(6000, 11, 0.5f);
    Whoosh a(48000), b(48000);
    for (Whoosh* fx : {&a, &b}) {
        fxWrite(fx->enabled, true);
        fxWrite(fx->frequency, 2500.0f);
        // One equal block first gets the fade-in over with; its slope depends on the block length,
        // so without this the whole and split runs would differ.
        std::vector<float> first(2 * 64, 0.0f);
        ASSERT_TRUE(fx->process(first.data(), first.data(), 64));
    }
    std::vector<float> whole = input, split = input;
    ASSERT_TRUE(a.process(whole.data(), whole.data(), 6000));
    unsigned done = 0;
    // The sizes add up to 6000. Bit-for-bit equality then requires the noise and filter state to
    // carry over unchanged between calls, even calls of one to three frames.
    for (unsigned c : {1u, 2u, 3u, 500u, 4096u, 1398u}) {
        ASSERT_TRUE(b.process(split.data() + 2 * done, split.data() + 2 * done, c));
        done += c;
    }
    ASSERT_EQ(done, 6000u);
    EXPECT_EQ(whole, split);
}

struct HostileCase {
    const char* name;
    unsigned rate;
    float wet, frequency;
};
// Finite extremes are clamped, so 1e30 and -1e30 act as wet 1 and 20 Hz, while the NaN and
// infinity rows leave the start values in use.
constexpr HostileCase kHostile[] = {
    {"Rate0", 0, 1.0f, 500.0f},          {"Rate1", 1, 1.0f, 20000.0f},      {"Rate8000NaN", 8000, kNaN, kNaN},
    {"Rate96000Inf", 96000, kInf, kInf}, {"Rate192000Huge", 192000, 1e30f, -1e30f},
    {"RateMax", 4294967295u, 1.0f, 20000.0f},
};
class WhooshHostile : public testing::TestWithParam<HostileCase> {};

TEST_P(WhooshHostile, StaysClean) {
    const HostileCase& c = GetParam();
    for (unsigned frames : {1u, 4096u, 48000u}) {
        Whoosh fx(c.rate);
        fxWrite(fx.wet, c.wet);
        fxWrite(fx.frequency, c.frequency);
        fxWrite(fx.enabled, true);
        std::vector<float> input = uniformNoise(frames, 3);
        std::vector<float> out;
        for (int call = 0; call < 3; ++call) {
            // The block equals the whole length, so each pass is a single process call: live input
            // during the fade-in, then null input, then live input again.
            runBlocks(fx, call == 1 ? nullptr : input.data(), out, frames, frames);
            for (float v : out) ASSERT_TRUE(std::isfinite(v));
        }
        const float f = fxRead(fx.frequency);
        // A non-finite frequency stays in the field as written, so the range can be checked for
        // finite rows only.
        if (std::isfinite(c.frequency)) {
            EXPECT_GE(f, 20.0f);
            EXPECT_LE(f, 20000.0f);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, WhooshHostile, testing::ValuesIn(kHostile),
                         [](const auto& info) { return std::string(info.param.name); });

// The owner writes the public fields from another thread while the audio thread runs blocks
// (ThreadSanitizer must see only atomic accesses).
TEST(Whoosh, OwnerWritesWhileProcessing) {
    Whoosh fx(44100);
    fxWrite(fx.enabled, true);
    // The values cross the limits on purpose: frequency starts at 10 and goes beyond 20000 (i = 21
    // gives 20947), wet reaches 1.2, and the effect is switched off at every eighth step, so
    // clamping with write-back and on/off changes both meet the writes.
    runWhileOwnerWrites(fx, [&](int i) {
        fxWrite(fx.frequency, float(10 + (i * 997) % 30000));
        fxWrite(fx.wet, float(i % 13) * 0.1f);
        fxWrite(fx.samplerate, (i & 1) ? 44100u : 48000u);
        fxWrite(fx.enabled, (i & 7) != 0);
    });
}

}  // namespace
