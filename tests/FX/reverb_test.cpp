// Reverb: where the first reflection lands, the stereo width, the mix law, the decay against
// room size (scipy), chunking, the ring-out and hostile parameters.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <sstream>
#include <thread>
#include <vector>

#include "FX/OrvaneReverb.h"
#include "tests/support/TestSupport.h"
#include "FxTestSupport.h"
#include "CaseNames.h"

using Orvane::fxRead;
using Orvane::fxWrite;
using Orvane::Reverb;
using OrvaneFxTest::HostileRateBlockName;
using OrvaneFxTest::kInf;
using OrvaneFxTest::kNaN;
using OrvaneFxTest::lcgNoise;
using OrvaneFxTest::runHostileBlock;
using OrvaneFxTest::runWithConcurrentWriters;

using casenames::PrintTo;  // the case rows below live outside the unnamed namespace

namespace {

// Processes `in` in blocks cycling through `blocks`; returns the output (guard checked).
std::vector<float> run(Reverb& r, const std::vector<float>& in, const std::vector<unsigned>& blocks) {
    std::vector<float> out(in.size());
    const size_t frames = in.size() / 2;
    size_t pos = 0, k = 0;
    while (pos < frames) {
        const unsigned n = unsigned(std::min<size_t>(blocks[k++ % blocks.size()], frames - pos));
        std::vector<float> buf(in.begin() + pos * 2, in.begin() + (pos + n) * 2);
        buf.push_back(-7.0f);
        buf.push_back(-7.0f);
        EXPECT_TRUE(r.process(buf.data(), buf.data(), n));
        EXPECT_EQ(buf[size_t(n) * 2], -7.0f);
        std::copy(buf.begin(), buf.begin() + size_t(n) * 2, out.begin() + pos * 2);
        pos += n;
    }
    return out;
}

}  // namespace

// Width 1, the impulse after the first chunk following enabling (the predelay crossfades from
// zero delay in that chunk): the first wet sample lies trunc(predelayMs x rate / 1000) + 1116
// frames after the impulse on the left and + 1139 on the right (the shortest combs).
struct ImpulseCase {
    const char* name;
    unsigned rate;
    float predelayMs;
};
const ImpulseCase kImpulse[] = {
    {"no_predelay_44k", 44100, 0.0f},     {"predelay_10_3ms_44k", 44100, 10.3f},
    {"predelay_123_4ms_44k", 44100, 123.4f}, {"predelay_250_7ms_48k", 48000, 250.7f},
    {"predelay_500ms_48k", 48000, 500.0f},   {"predelay_100ms_96k", 96000, 100.0f},
};
class ReverbImpulse : public testing::TestWithParam<ImpulseCase> {};
TEST_P(ReverbImpulse, FirstWetSampleAfterPredelayAndShortestComb) {
    const ImpulseCase& k = GetParam();
    Reverb r(k.rate, std::max(k.rate, 48000u));
    fxWrite(r.predelayMs, k.predelayMs);
    fxWrite(r.enabled, true);
    const size_t delay = size_t(std::trunc(double(k.predelayMs) * k.rate / 1000.0));
    const size_t t0 = 1024 + 100;
    std::vector<float> in((t0 + delay + 1139 + 50) * 2, 0.0f);
    in[2 * t0] = in[2 * t0 + 1] = 1.0f;
    const std::vector<float> out = run(r, in, {1024});
    size_t firstL = 0, firstR = 0;
    for (size_t i = t0 + 1; i < in.size() / 2; i++) {
        if (!firstL && out[2 * i] != 0.0f) firstL = i;
        if (!firstR && out[2 * i + 1] != 0.0f) firstR = i;
    }
    EXPECT_NE(out[2 * t0], 0.0f);
    EXPECT_EQ(firstL, t0 + delay + 1116);
    EXPECT_EQ(firstR, t0 + delay + 1139);
}
INSTANTIATE_TEST_SUITE_P(Table, ReverbImpulse, testing::ValuesIn(kImpulse),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Reverb, WidthZeroGivesIdenticalWetParts) {
    {  // stereo input, mix 1: once the dry gain has reached 0 the channels are identical
        Reverb r(44100, 48000);
        fxWrite(r.width, 0.0f);
        fxWrite(r.mix, 1.0f);
        fxWrite(r.enabled, true);
        const std::vector<float> out = run(r, lcgNoise(1024 * 12, 1, 0.5f), {1024});
        EXPECT_EQ(fxRead(r.dry), 0.0f);
        for (size_t i = 2 * 1024 * 2; i < out.size(); i += 2) ASSERT_EQ(out[i], out[i + 1]) << i / 2;
        size_t differ = 0;
        for (size_t i = 0; i < 1024 * 2; i += 2) differ += out[i] != out[i + 1];
        EXPECT_GT(differ, 500u);  // the dry part of the first chunk still differs
    }
    {  // mono input at the default mix: identical from the start
        Reverb r(48000, 48000);
        fxWrite(r.width, 0.0f);
        fxWrite(r.enabled, true);
        std::vector<float> in = lcgNoise(1024 * 8, 2, 0.5f);
        for (size_t i = 0; i < in.size(); i += 2) in[i + 1] = in[i];
        const std::vector<float> out = run(r, in, {1024, 333});
        for (size_t i = 0; i < out.size(); i += 2) ASSERT_EQ(out[i], out[i + 1]) << i / 2;
    }
    {  // width 1: the channels differ
        Reverb r(48000, 48000);
        fxWrite(r.enabled, true);
        std::vector<float> in = lcgNoise(1024 * 8, 2, 0.5f);
        for (size_t i = 0; i < in.size(); i += 2) in[i + 1] = in[i];
        const std::vector<float> out = run(r, in, {1024});
        size_t differ = 0;
        for (size_t i = 0; i < out.size(); i += 2) differ += out[i] != out[i + 1];
        EXPECT_GT(differ, 4000u);
    }
}

// The mix law, in single precision; the dry and wet it gives are written after the next running
// call, and a mix of 0 leaves dry and wet as written.
struct MixCase {
    const char* name;
    float mix, dryIn, wetIn;
    float mixOut, dryOut, wetOut;
};
const MixCase kMix[] = {
    {"start_value_0_4", 0.4f, 0.98768836f, 0.58778518f, 0.4f, 0.98768836f, 0.58778518f},
    {"0_4_replaces_written_dry_wet", 0.4f, 0.2f, 0.9f, 0.4f, 0.98768836f, 0.58778518f},
    {"0_2", 0.2f, 0.5f, 0.5f, 0.2f, 1.0f, 0.30901697f},
    {"0_5", 0.5f, 0.5f, 0.5f, 0.5f, 0.9238795f, 0.70710677f},
    {"one", 1.0f, 0.5f, 0.5f, 1.0f, 0.0f, 1.0f},
    {"above_0_99", 0.995f, 0.5f, 0.5f, 1.0f, 0.0f, 1.0f},
    {"below_0_01", 0.005f, 0.5f, 0.5f, 0.0f, 1.0f, 0.0f},
    {"zero_keeps_dry_wet", 0.0f, 0.2f, 0.9f, 0.0f, 0.2f, 0.9f},
    {"nan", kNaN, 0.5f, 0.5f, 0.4f, 0.98768836f, 0.58778518f},
    {"negative_is_zero_keeps_dry_wet", -1.0f, 0.5f, 0.5f, 0.0f, 0.5f, 0.5f},
    {"above_one", 2.0f, 0.5f, 0.5f, 1.0f, 0.0f, 1.0f},
};
class ReverbMix : public testing::TestWithParam<MixCase> {};
TEST_P(ReverbMix, MixLaw) {
    const MixCase& k = GetParam();
    Reverb r(44100, 48000);
    fxWrite(r.mix, k.mix);
    fxWrite(r.dry, k.dryIn);
    fxWrite(r.wet, k.wetIn);
    std::vector<float> buf(2 * 64, 0.1f);
    EXPECT_FALSE(r.process(buf.data(), buf.data(), 64));  // off: nothing changes
    EXPECT_EQ(std::isnan(fxRead(r.mix)), std::isnan(k.mix));
    fxWrite(r.enabled, true);
    ASSERT_TRUE(r.process(buf.data(), buf.data(), 64));
    EXPECT_EQ(fxRead(r.mix), k.mixOut);
    EXPECT_FLOAT_EQ(fxRead(r.dry), k.dryOut);
    EXPECT_FLOAT_EQ(fxRead(r.wet), k.wetOut);
    if (std::string(k.name) == "start_value_0_4" || std::string(k.name) == "0_4_replaces_written_dry_wet") {
        EXPECT_EQ(fxRead(r.dry), 0.98768836f);  // exact in single precision
        EXPECT_EQ(fxRead(r.wet), 0.58778518f);
    }
}
INSTANTIATE_TEST_SUITE_P(Table, ReverbMix, testing::ValuesIn(kMix),
                         [](const auto& info) { return std::string(info.param.name); });

struct FieldCase {
    const char* name;
    unsigned rate;
    float value;  // written to every field except mix
    float width, damp, roomSize, predelayMs, lowCutHz;
};
const FieldCase kFields[] = {
    {"nan", 44100, kNaN, 1.0f, 0.5f, 0.8f, 0.0f, 0.0f},
    {"plus_inf", 44100, kInf, 1.0f, 0.5f, 0.8f, 0.0f, 0.0f},
    {"too_big", 44100, 30000.0f, 1.0f, 1.0f, 1.0f, 500.0f, 22050.0f},
    {"negative", 44100, -5.0f, 0.0f, 0.0f, 0.0f, 0.0f, 20.0f},
    {"low_cut_100", 44100, 100.0f, 1.0f, 1.0f, 1.0f, 100.0f, 100.0f},
};
class ReverbFields : public testing::TestWithParam<FieldCase> {};
TEST_P(ReverbFields, ClampedInRunningCalls) {
    const FieldCase& k = GetParam();
    Reverb r(k.rate, 48000);
    for (float* f : {&r.width, &r.damp, &r.roomSize, &r.predelayMs, &r.lowCutHz}) fxWrite(*f, k.value);
    fxWrite(r.enabled, true);
    std::vector<float> buf = lcgNoise(2048, 4, 0.5f);
    ASSERT_TRUE(r.process(buf.data(), buf.data(), 2048));
    EXPECT_EQ(fxRead(r.width), k.width);
    EXPECT_EQ(fxRead(r.damp), k.damp);
    EXPECT_EQ(fxRead(r.roomSize), k.roomSize);
    EXPECT_EQ(fxRead(r.predelayMs), k.predelayMs);
    EXPECT_EQ(fxRead(r.lowCutHz), k.lowCutHz);
    for (float v : buf) ASSERT_TRUE(std::isfinite(v));
}
INSTANTIATE_TEST_SUITE_P(Table, ReverbFields, testing::ValuesIn(kFields),
                         [](const auto& info) { return std::string(info.param.name); });

// Once the enabling ramps are over, how a block is split into calls does not change the output:
// bit for bit without the low cut; with it, up to the rounding of the filter's four-frame block
// form against its per-frame remainder.
TEST(Reverb, SplitBlocksEqualOneBlock) {
    for (float lowCut : {0.0f, 150.0f}) {
        Reverb a(44100, 48000), b(44100, 48000);
        for (Reverb* r : {&a, &b}) {
            fxWrite(r->predelayMs, 37.0f);
            fxWrite(r->lowCutHz, lowCut);
            fxWrite(r->enabled, true);
        }
        const std::vector<float> warm = lcgNoise(4096, 5, 0.5f);
        run(a, warm, {1024});
        run(b, warm, {1024});
        const std::vector<float> in = lcgNoise(10000, 6, 0.5f);
        const std::vector<float> whole = run(a, in, {10000});
        const std::vector<float> split = run(b, in, {1, 7, 1000, 2500, 333, 64, 1024, 3});
        for (size_t i = 0; i < whole.size(); i++) {
            if (lowCut == 0.0f) {
                ASSERT_EQ(whole[i], split[i]) << i;
            } else {
                ASSERT_NEAR(whole[i], split[i], 1e-5f) << i;
            }
        }
    }
}

// Disabled with a sounding tail, the reverb keeps returning true while the tail decays (no new
// input enters, dry ramps to 1), then fades and returns false, leaving the buffer untouched.
TEST(Reverb, RingsOutThenStops) {
    Reverb r(44100, 48000);
    fxWrite(r.roomSize, 0.5f);
    fxWrite(r.enabled, true);
    run(r, lcgNoise(8192, 7, 0.5f), {1024});
    fxWrite(r.enabled, false);
    int calls = 0;
    float firstPeak = 0.0f, lastPeak = 0.0f;
    for (; calls < 5000; calls++) {
        std::vector<float> buf(2048, 0.0f);
        if (!r.process(buf.data(), buf.data(), 1024)) {
            for (float v : buf) ASSERT_EQ(v, 0.0f);
            break;
        }
        float peak = 0.0f;
        for (float v : buf) peak = std::max(peak, std::fabs(v));
        if (calls == 0) firstPeak = peak;
        lastPeak = peak;
    }
    EXPECT_GT(calls, 3);
    EXPECT_LT(calls, 5000);
    EXPECT_GT(firstPeak, 0.01f);
    EXPECT_LT(lastPeak, 0.0001f);
    // Off now: the input passes untouched.
    std::vector<float> buf(2048, 0.3f);
    EXPECT_FALSE(r.process(buf.data(), buf.data(), 1024));
    EXPECT_EQ(buf[100], 0.3f);
}

// A NaN and an infinity in the input reach the lines and would circulate for ever: the chunk in
// which they come out of the combs is the last invalid one, the reverb sounds again afterwards
// and, disabled, still rings out and stops.
TEST(Reverb, RecoversFromANonFiniteBurst) {
    for (float bad : {kNaN, kInf}) {
        Reverb r(44100, 48000);
        fxWrite(r.roomSize, 0.5f);
        fxWrite(r.enabled, true);
        run(r, lcgNoise(8192, 3, 0.5f), {1024});
        std::vector<float> burst = lcgNoise(1024, 4, 0.5f);
        burst[200] = bad;
        run(r, burst, {1024});
        // Out of the shortest comb 1116 frames later, in the next two chunks; finite afterwards.
        run(r, lcgNoise(2048, 5, 0.5f), {1024});
        const std::vector<float> after = run(r, lcgNoise(8192, 6, 0.5f), {1024});
        float peak = 0.0f;
        for (float v : after) {
            ASSERT_TRUE(std::isfinite(v)) << bad;
            peak = std::max(peak, std::fabs(v));
        }
        EXPECT_GT(peak, 0.1f);
        fxWrite(r.enabled, false);
        int calls = 0;
        for (; calls < 5000; calls++) {
            std::vector<float> buf(2048, 0.0f);
            if (!r.process(buf.data(), buf.data(), 1024)) break;
            for (float v : buf) ASSERT_TRUE(std::isfinite(v));
        }
        EXPECT_LT(calls, 5000) << bad;
    }
}

// Low-frequency decay time (scipy: 400 Hz low-pass, Schroeder integration, -5..-25 dB fit)
// grows with room size; it stays near the comb decay the feedback 2r - r^2 predicts
// (T60 = -3 L / (rate log10 g) for the comb lengths L).
TEST(Reverb, LowFrequencyDecayGrowsWithRoomSize) {
    REQUIRE_TOOL("/usr/bin/python3");
    testsupport::TempDir dir;
    const unsigned rate = 44100;
    const float sizes[] = {0.3f, 0.6f, 0.9f};
    std::string files;
    for (float size : sizes) {
        Reverb r(rate, 48000);
        fxWrite(r.roomSize, size);
        fxWrite(r.mix, 1.0f);
        fxWrite(r.enabled, true);
        run(r, std::vector<float>(2 * 4096, 0.0f), {1024});  // mix law and ramps settle
        const size_t frames = size_t(rate) * 14;
        std::vector<float> in(frames * 2, 0.0f);
        in[0] = in[1] = 1.0f;
        const std::vector<float> out = run(r, in, {1024});
        std::vector<float> left(frames);
        for (size_t i = 0; i < frames; i++) left[i] = out[2 * i];
        const std::string path = dir.file(size < 0.5f ? "ir3.f32" : (size < 0.8f ? "ir6.f32" : "ir9.f32"));
        ASSERT_TRUE(testsupport::writeFile(path, left.data(), left.size() * 4));
        files += ' ';
        files += testsupport::shellQuote(path);
    }
    int status = -1;
    const std::string report = testsupport::capture(
        testsupport::python() + " " + testsupport::shellQuote(testsupport::sourceDir() + "/tests/FX/reverb_decay.py") +
            " 44100" + files,
        &status);
    ASSERT_EQ(status, 0) << report;
    std::istringstream lines(report);
    double t[3];
    for (double& v : t) lines >> v;
    EXPECT_LT(t[0], t[1]) << report;
    EXPECT_LT(t[1], t[2]) << report;
    for (int i = 0; i < 3; i++) {
        const double g = 2.0 * sizes[i] - double(sizes[i]) * sizes[i];
        const double shortest = -3.0 * 1116 / (rate * std::log10(g));
        const double longest = -3.0 * 1640 / (rate * std::log10(g));
        EXPECT_GT(t[i], 0.8 * shortest) << "room " << sizes[i] << ": " << report;
        EXPECT_LT(t[i], 1.25 * longest) << "room " << sizes[i] << ": " << report;
    }
}

// 500 ms of predelay at 192 kHz needs 96000 frames, more than the line built for 48 kHz holds:
// the delay is held inside the line (no overflow), the public field keeps 500.
TEST(Reverb, PredelayHeldInsideTheLineAtHighRates) {
    Reverb r(192000, 48000);
    fxWrite(r.predelayMs, 500.0f);
    fxWrite(r.enabled, true);
    std::vector<float> in(2 * 1024 * 100, 0.0f);
    in[2 * 2000] = in[2 * 2000 + 1] = 1.0f;
    const std::vector<float> out = run(r, in, {4096, 1024, 48000});
    EXPECT_EQ(fxRead(r.predelayMs), 500.0f);
    size_t first = 0;
    for (size_t i = 2001; i < out.size() / 2 && !first; i++)
        if (out[2 * i] != 0.0f) first = i;
    EXPECT_GT(first, 2000u + 1116u + 60000u);
    EXPECT_LE(first, 2000u + 1116u + 76800u);
    for (float v : out) ASSERT_TRUE(std::isfinite(v));
}

struct HostileCase {
    const char* name;
    float value;
};
const HostileCase kHostile[] = {
    {"nan", kNaN}, {"plus_inf", kInf}, {"minus_inf", -kInf}, {"huge", 1e30f}, {"tiny", -1e30f}, {"max_ms", 500.0f},
};
class ReverbHostile : public testing::TestWithParam<std::tuple<HostileCase, unsigned, unsigned>> {};
TEST_P(ReverbHostile, CleanAndInRange) {
    const auto& [k, rate, block] = GetParam();
    Reverb r(rate, 48000);
    for (float* f : {&r.dry, &r.wet, &r.mix, &r.width, &r.damp, &r.roomSize, &r.predelayMs, &r.lowCutHz})
        fxWrite(*f, k.value);
    fxWrite(r.enabled, true);
    const unsigned calls = block == 1 ? 2100 : (block == 48000 ? 3 : 6);
    std::vector<float> buf(size_t(block) * 2 + 4);
    for (unsigned c = 0; c < calls + 3; c++) {
        if (c == calls) fxWrite(r.enabled, false);
        const std::vector<float> in = lcgNoise(block, c + 1, 0.9f);
        std::copy(in.begin(), in.end(), buf.begin());
        ASSERT_NO_FATAL_FAILURE(runHostileBlock(r, buf, block, c % 4 == 3));
    }
    for (float* f : {&r.dry, &r.wet, &r.mix, &r.width, &r.damp, &r.roomSize}) {
        EXPECT_GE(fxRead(*f), 0.0f);
        EXPECT_LE(fxRead(*f), 1.0f);
    }
    EXPECT_GE(fxRead(r.predelayMs), 0.0f);
    EXPECT_LE(fxRead(r.predelayMs), 500.0f);
    EXPECT_TRUE(std::isfinite(fxRead(r.lowCutHz)));
}
INSTANTIATE_TEST_SUITE_P(Table, ReverbHostile,
                         testing::Combine(testing::ValuesIn(kHostile), testing::Values(0u, 1u, 8000u, 96000u, 192000u),
                                          testing::Values(1u, 4096u, 48000u)),
                         HostileRateBlockName());

// The owner writes every public field from another thread while blocks run: clamped values are
// written back by compare-and-exchange on atomically accessed fields (ThreadSanitizer stays quiet).
TEST(Reverb, ConcurrentWritersDuringBlocks) {
    Reverb fx(44100, 48000);
    runWithConcurrentWriters(fx, {0.5f, 2.0f, -1.0f, 120.0f, 0.25f, 4.0f, kNaN, 600.0f}, {&fx.dry, &fx.wet, &fx.mix, &fx.width, &fx.damp, &fx.roomSize, &fx.predelayMs, &fx.lowCutHz});
}
