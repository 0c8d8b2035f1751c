// Flanger: comb dips where the delay predicts (against a scipy model), the on/off fades, the
// zeroed line, the stereo sweep, the parameter clamps and hostile rates.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "FX/OrvaneFlanger.h"
#include "tests/support/TestSupport.h"
#include "FxTestSupport.h"
#include "CaseNames.h"

using Orvane::Flanger;
using Orvane::fxRead;
using Orvane::fxWrite;
using OrvaneFxTest::HostileRateBlockName;
using OrvaneFxTest::kInf;
using OrvaneFxTest::kNaN;
using OrvaneFxTest::lcgNoise;
using OrvaneFxTest::runHostileBlock;
using OrvaneFxTest::runWithConcurrentWriters;

using casenames::PrintTo;  // the case rows below live outside the unnamed namespace

namespace {

// Processes `in` in blocks, returning the output (in place on a copy, guard checked).
std::vector<float> run(Flanger& f, const std::vector<float>& in, unsigned block) {
    std::vector<float> out(in.size());
    const size_t frames = in.size() / 2;
    std::vector<float> buf(size_t(block) * 2 + 2);
    for (size_t pos = 0; pos < frames; pos += block) {
        const unsigned n = unsigned(std::min<size_t>(block, frames - pos));
        std::copy(in.begin() + pos * 2, in.begin() + (pos + n) * 2, buf.begin());
        buf[size_t(n) * 2] = buf[size_t(n) * 2 + 1] = -7.0f;
        EXPECT_TRUE(f.process(buf.data(), buf.data(), n));
        EXPECT_EQ(buf[size_t(n) * 2], -7.0f);
        std::copy(buf.begin(), buf.begin() + size_t(n) * 2, out.begin() + pos * 2);
    }
    return out;
}

std::vector<float> channel(const std::vector<float>& v, int c) {
    std::vector<float> m(v.size() / 2);
    for (size_t i = 0; i < m.size(); i++) m[i] = v[2 * i + c];
    return m;
}

}  // namespace

// With the sweep nearly frozen at a known delay and noise well below the clipper threshold the
// flanger is a linear feedback comb; its dips must lie where that comb with the delay and the
// 180 Hz high-pass predicts (computed by scipy), within one FFT bin.
TEST(Flanger, CombDipsWhereTheDelayPredicts) {
    REQUIRE_TOOL("/usr/bin/python3");
    const unsigned rate = 44100;
    Flanger f(rate);
    fxWrite(f.depth, 0.1f);  // 44.1 x (0.77 + 0.3) = 47.187 frames
    fxWrite(f.wet, 1.0f);
    // A fast sweep first (one cycle in 5292 frames) carries the phase a quarter cycle to the
    // triangle's zero crossing, where the delay is the depth itself: trunc(47.187) = 47.
    fxWrite(f.lfoBeats, 0.25f);
    fxWrite(f.bpm, 250.0f);
    fxWrite(f.enabled, true);
    const std::vector<float> lead = lcgNoise(1322, 11, 0.1f);
    run(f, lead, 1322);  // the phase advances 1323 increments: a quarter cycle
    // Then the slowest sweep: 384 s a cycle, under half a frame of drift over the recording.
    fxWrite(f.lfoBeats, 128.0f);
    fxWrite(f.bpm, 40.0f);
    const size_t frames = 66150 + 4410;  // 1.6 s: the delay stays 47 (48 only after 1.65 s)
    const std::vector<float> in = lcgNoise(frames, 12, 0.1f);  // -20 dBFS peak, well under -3 dBFS
    const std::vector<float> out = run(f, in, 512);

    testsupport::TempDir dir;
    for (int c = 0; c < 2; c++) {
        std::vector<float> x = channel(in, c), y = channel(out, c);
        x.erase(x.begin(), x.begin() + 4410);  // skip the comb's settling
        y.erase(y.begin(), y.begin() + 4410);
        ASSERT_TRUE(testsupport::writeFile(dir.file("x.f32"), x.data(), x.size() * 4));
        ASSERT_TRUE(testsupport::writeFile(dir.file("y.f32"), y.data(), y.size() * 4));
        int status = -1;
        const std::string report = testsupport::capture(
            testsupport::python() + " " + testsupport::shellQuote(testsupport::sourceDir() + "/tests/FX/flanger_comb.py") +
                " 44100 47 0.9 1.0 2048 1000 " + testsupport::shellQuote(dir.file("x.f32")) + " " +
                testsupport::shellQuote(dir.file("y.f32")),
            &status);
        EXPECT_EQ(status, 0) << "channel " << c << "\n" << report;
    }
}

// The line is zeroed when it is allocated and the first pass reads silence: a new flanger fed
// silence puts out exact silence, and an impulse comes back after exactly the delay.
TEST(Flanger, ZeroedLineAndImpulseDelay) {
    Flanger f(44100);
    fxWrite(f.lfoBeats, 0.25f);
    fxWrite(f.bpm, 250.0f);
    fxWrite(f.depth, 0.1f);
    fxWrite(f.wet, 1.0f);
    fxWrite(f.enabled, true);
    std::vector<float> silence(2 * 1322, 0.0f);
    for (float v : run(f, silence, 1322)) ASSERT_EQ(v, 0.0f);
    fxWrite(f.lfoBeats, 128.0f);
    fxWrite(f.bpm, 40.0f);
    // A delay of 0 (the sweep's start) reads one frame back and never ends the first pass; the
    // first call at the delay of 47 frames still reads silence for its first stretch.
    for (float v : run(f, std::vector<float>(2 * 512, 0.0f), 512)) ASSERT_EQ(v, 0.0f);
    std::vector<float> in(2 * 2048, 0.0f);
    in[2 * 100] = in[2 * 100 + 1] = 0.5f;
    const std::vector<float> out = run(f, in, 2048);
    for (int i = 0; i < 2048; i++) {
        if (i == 100) {
            EXPECT_FLOAT_EQ(out[2 * i], 0.45f);
        } else if (i < 147) {
            ASSERT_EQ(out[2 * i], 0.0f) << i;
        }
    }
    EXPECT_NE(out[2 * 147], 0.0f);  // 47 frames later, through the high-pass
}

TEST(Flanger, EnableFadesInDisableFadesOutThenPasses) {
    Flanger f(44100);
    fxWrite(f.enabled, true);
    const std::vector<float> in = lcgNoise(4096, 3, 0.3f);
    const std::vector<float> out = run(f, in, 1024);
    // Frame 0 of the enabling call is dry alone (dry gain 1, wet 0).
    EXPECT_EQ(out[0], in[0]);
    EXPECT_EQ(out[1], in[1]);
    fxWrite(f.enabled, false);
    std::vector<float> buf(in.begin(), in.begin() + 2048);
    ASSERT_TRUE(f.process(buf.data(), buf.data(), 1024));
    std::vector<float> again(in.begin(), in.begin() + 2048);
    EXPECT_FALSE(f.process(again.data(), again.data(), 1024));
    EXPECT_EQ(again, std::vector<float>(in.begin(), in.begin() + 2048));
}

TEST(Flanger, StereoSweepsTheChannelsApart) {
    for (bool stereo : {false, true}) {
        Flanger f(44100);
        fxWrite(f.depth, 1.0f);
        fxWrite(f.stereo, stereo);
        fxWrite(f.lfoBeats, 0.25f);
        fxWrite(f.bpm, 250.0f);
        fxWrite(f.enabled, true);
        std::vector<float> in = lcgNoise(44100, 5, 0.1f);
        for (size_t i = 0; i < in.size(); i += 2) in[i + 1] = in[i];  // identical channels
        const std::vector<float> out = run(f, in, 512);
        size_t differ = 0;
        for (size_t i = 2 * 4096; i < out.size(); i += 2) differ += out[i] != out[i + 1];
        if (stereo) {
            EXPECT_GT(differ, 30000u);
        } else {
            EXPECT_EQ(differ, 0u);
        }
    }
}

struct FieldCase {
    const char* name;
    float wet, depth, lfoBeats, bpm;
    float wetOut, depthOut, lfoBeatsOut, bpmOut;
};
const FieldCase kFields[] = {
    {"in_range", 0.3f, 0.5f, 4.0f, 100.0f, 0.3f, 0.5f, 4.0f, 100.0f},
    {"above", 1.5f, 2.0f, 300.0f, 300.0f, 1.0f, 1.0f, 128.0f, 250.0f},
    {"below", -1.0f, -1.0f, 0.1f, 10.0f, 0.0f, 0.0f, 0.25f, 40.0f},
    {"nan", kNaN, kNaN, kNaN, kNaN, 0.0f, 0.0f, 16.0f, 128.0f},
    {"inf", kInf, kInf, kInf, kInf, 0.0f, 0.0f, 16.0f, 128.0f},
};
class FlangerFields : public testing::TestWithParam<FieldCase> {};
TEST_P(FlangerFields, ClampedEvenWhileOffClipperFieldsUntouched) {
    const FieldCase& k = GetParam();
    Flanger f(44100);
    fxWrite(f.wet, k.wet);
    fxWrite(f.depth, k.depth);
    fxWrite(f.lfoBeats, k.lfoBeats);
    fxWrite(f.bpm, k.bpm);
    fxWrite(f.clipperThresholdDb, 5.0f);
    fxWrite(f.clipperMaximumDb, 100.0f);
    std::vector<float> buf(64, 0.1f);
    EXPECT_FALSE(f.process(buf.data(), buf.data(), 32));
    EXPECT_EQ(fxRead(f.wet), k.wetOut);
    EXPECT_EQ(fxRead(f.depth), k.depthOut);
    EXPECT_EQ(fxRead(f.lfoBeats), k.lfoBeatsOut);
    EXPECT_EQ(fxRead(f.bpm), k.bpmOut);
    EXPECT_FLOAT_EQ(f.getDepthMs(), k.depthOut * 7.7f + 0.3f);
    fxWrite(f.enabled, true);
    EXPECT_TRUE(f.process(buf.data(), buf.data(), 32));
    EXPECT_EQ(fxRead(f.clipperThresholdDb), 5.0f);
    EXPECT_EQ(fxRead(f.clipperMaximumDb), 100.0f);
}
INSTANTIATE_TEST_SUITE_P(Table, FlangerFields, testing::ValuesIn(kFields),
                         [](const auto& info) { return std::string(info.param.name); });

// wet 0: output = 1.0 x input; at the clipper's defaults inside the flanger (-3 dB, 6 dB)
// levels up to the threshold pass unchanged.
TEST(Flanger, WetZeroIsTheInput) {
    Flanger f(48000);
    fxWrite(f.wet, 0.0f);
    fxWrite(f.enabled, true);
    const std::vector<float> in = lcgNoise(8192, 8, 0.7f);
    const std::vector<float> first = run(f, std::vector<float>(in.begin(), in.begin() + 2048), 1024);
    const std::vector<float> out = run(f, std::vector<float>(in.begin() + 2048, in.end()), 1024);
    for (size_t i = 0; i < out.size(); i++) ASSERT_EQ(out[i], in[2048 + i]) << i;
}

// Hostile parameters at hostile rates and block sizes: a rate of 0 leaves the sweep standing
// (no NaN phase feeding an index), rates far above what the line was built for keep every
// delay inside it, and the output stays finite.
struct HostileCase {
    const char* name;
    float wet, depth, lfoBeats, bpm, threshold, maximum;
};
const HostileCase kHostile[] = {
    {"nan", kNaN, kNaN, kNaN, kNaN, kNaN, kNaN},
    {"plus_inf", kInf, kInf, kInf, kInf, kInf, kInf},
    {"minus_inf", -kInf, -kInf, -kInf, -kInf, -kInf, -kInf},
    {"huge", 1e30f, 1e30f, 1e30f, 1e30f, 1e30f, 1e30f},
    {"tiny", -1e30f, -1e30f, -1e30f, -1e30f, -1e30f, -1e30f},
    {"deepest_fastest", 1.0f, 1.0f, 0.25f, 250.0f, -3.0f, 6.0f},
};
class FlangerHostile : public testing::TestWithParam<std::tuple<HostileCase, unsigned, unsigned>> {};
TEST_P(FlangerHostile, CleanAndFinite) {
    const auto& [k, rate, block] = GetParam();
    Flanger f(44100);
    fxWrite(f.samplerate, rate);
    fxWrite(f.wet, k.wet);
    fxWrite(f.depth, k.depth);
    fxWrite(f.lfoBeats, k.lfoBeats);
    fxWrite(f.bpm, k.bpm);
    fxWrite(f.clipperThresholdDb, k.threshold);
    fxWrite(f.clipperMaximumDb, k.maximum);
    fxWrite(f.enabled, true);
    const unsigned calls = block == 1 ? 300 : 4;
    std::vector<float> buf(size_t(block) * 2 + 4);
    for (unsigned c = 0; c < calls + 2; c++) {
        if (c == calls) fxWrite(f.enabled, false);
        const std::vector<float> in = lcgNoise(block, c + 1, 0.9f);
        std::copy(in.begin(), in.end(), buf.begin());
        ASSERT_NO_FATAL_FAILURE(runHostileBlock(f, buf, block));
    }
}
// A NaN or an infinity in the input never enters the feedback line: with the clipper a copy
// (maximum not above the threshold, so nothing masks a NaN), the output is finite again from the
// frame after the burst, and stays so through a restart of the sweep.
TEST(Flanger, NonFiniteInputDoesNotCirculate) {
    for (float bad : {kNaN, kInf}) {
        Flanger f(44100);
        fxWrite(f.clipperThresholdDb, 0.0f);
        fxWrite(f.clipperMaximumDb, -6.0f);
        fxWrite(f.wet, 1.0f);
        fxWrite(f.lfoBeats, 0.25f);  // a fast sweep: past its zero-delay start within the warm-up
        fxWrite(f.bpm, 250.0f);
        fxWrite(f.enabled, true);
        const std::vector<float> warm = run(f, lcgNoise(8192, 1, 0.5f), 512);
        ASSERT_NE(warm[warm.size() - 2], 0.9f * lcgNoise(8192, 1, 0.5f)[warm.size() - 2]);  // the wet path sounds
        std::vector<float> in = lcgNoise(512, 2, 0.5f);
        in[2 * 100] = bad;
        const std::vector<float> burst = run(f, in, 512);
        EXPECT_FALSE(std::isfinite(burst[2 * 100]));
        for (size_t i = 2 * 101; i < burst.size(); i++) ASSERT_TRUE(std::isfinite(burst[i])) << i;
        for (float v : run(f, lcgNoise(44100, 3, 0.5f), 512)) ASSERT_TRUE(std::isfinite(v)) << bad;
        // Off for longer than a bar, then on again: the line is not cleared, the sweep restarts.
        fxWrite(f.enabled, false);
        std::vector<float> quiet(2 * 512, 0.0f);
        for (int c = 0; c < 200; c++) f.process(quiet.data(), quiet.data(), 512);
        fxWrite(f.enabled, true);
        for (float v : run(f, lcgNoise(44100, 4, 0.5f), 512)) ASSERT_TRUE(std::isfinite(v)) << bad;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, FlangerHostile,
                         testing::Combine(testing::ValuesIn(kHostile),
                                          testing::Values(0u, 1u, 8000u, 96000u, 192000u, 4000000000u),
                                          testing::Values(1u, 4096u, 48000u)),
                         HostileRateBlockName());

// The owner writes every public field from another thread while blocks run: clamped values are
// written back by compare-and-exchange on atomically accessed fields (ThreadSanitizer stays quiet).
TEST(Flanger, ConcurrentWritersDuringBlocks) {
    Flanger fx(44100);
    runWithConcurrentWriters(fx, {0.5f, 2.0f, -1.0f, 120.0f, 0.25f, 4.0f, kNaN, -6.0f}, {&fx.wet, &fx.depth, &fx.lfoBeats, &fx.bpm, &fx.clipperThresholdDb, &fx.clipperMaximumDb});
}
