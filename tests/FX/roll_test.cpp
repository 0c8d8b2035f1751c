// Roll: the loop repeats what was recorded with the loop length, cut to the buffer at rates
// above the one it was built for; gains, null input, on/off and the parameter clamps.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "FX/OrvaneRoll.h"
#include "FxTestSupport.h"
#include "CaseNames.h"

using Orvane::fxRead;
using Orvane::fxWrite;
using Orvane::Roll;
using OrvaneFxTest::HostileRateBlockName;
using OrvaneFxTest::kInf;
using OrvaneFxTest::kNaN;
using OrvaneFxTest::runHostileBlock;
using OrvaneFxTest::runWithConcurrentWriters;

using casenames::PrintTo;  // the case rows below live outside the unnamed namespace

namespace {

std::vector<float> noise(size_t frames, uint32_t seed) {
    std::vector<float> v(frames * 2);
    for (float& x : v) {
        seed = seed * 1664525u + 1013904223u;
        x = float(int32_t(seed)) * 2.3e-10f;  // about +-0.5
    }
    return v;
}

// Runs `input` (null: no live signal for `frames` frames) through the roll in blocks; returns
// the output. A guard value past each block must stay.
std::vector<float> run(Roll& r, const std::vector<float>* input, size_t frames, unsigned block) {
    std::vector<float> out(frames * 2);
    std::vector<float> buf(size_t(block) * 2 + 2);
    for (size_t f = 0; f < frames; f += block) {
        const unsigned n = unsigned(std::min<size_t>(block, frames - f));
        if (input) std::copy(input->begin() + f * 2, input->begin() + (f + n) * 2, buf.begin());
        buf[size_t(n) * 2] = buf[size_t(n) * 2 + 1] = -7.0f;
        EXPECT_TRUE(r.process(input ? buf.data() : nullptr, buf.data(), n));
        EXPECT_EQ(buf[size_t(n) * 2], -7.0f);
        EXPECT_EQ(buf[size_t(n) * 2 + 1], -7.0f);
        std::copy(buf.begin(), buf.begin() + size_t(n) * 2, out.begin() + f * 2);
    }
    return out;
}

}  // namespace

// At wet 1 the output from the loop length on repeats the first loop of input exactly.
struct RepeatCase {
    const char* name;
    unsigned rate, maximumRate;
    float bpm, beats;
    unsigned block;
    size_t loop;  // expected loop length in frames
};
const RepeatCase kRepeat[] = {
    {"beat_120bpm_44k", 44100, 48000, 120.0f, 1.0f, 512, 22050},
    {"beat_120bpm_44k_odd_blocks", 44100, 48000, 120.0f, 1.0f, 333, 22050},
    {"sixteenth_250bpm_48k", 48000, 48000, 250.0f, 0.25f, 256, 2880},
    {"four_beats_40bpm_48k", 48000, 48000, 40.0f, 4.0f, 4096, 288000},
    // 4 beats at 40 bpm is 576000 frames at 96 kHz, twice the buffer built for 48 kHz:
    // the loop is cut to the buffer's 288768 frames.
    {"four_beats_40bpm_96k_cut_to_buffer", 96000, 48000, 40.0f, 4.0f, 4096, 288768},
    {"four_beats_40bpm_96k_block_48000", 96000, 48000, 40.0f, 4.0f, 48000, 288768},
};
class RollRepeat : public testing::TestWithParam<RepeatCase> {};
TEST_P(RollRepeat, OutputRepeatsWithTheLoopLength) {
    const RepeatCase& k = GetParam();
    Roll r(k.rate, k.maximumRate);
    fxWrite(r.bpm, k.bpm);
    fxWrite(r.beats, k.beats);
    fxWrite(r.enabled, true);
    const size_t frames = k.loop * 2 + k.block * 3 + 17;
    const std::vector<float> in = noise(frames, 7);
    const std::vector<float> out = run(r, &in, frames, k.block);
    // First block: dry ramps out while the loop (the same frames) ramps in: no dip (the two
    // ramps, summed by repeated single-precision addition, drift apart by about 2e-4 over 48000
    // frames).
    for (size_t i = 0; i < size_t(k.block) * 2; i++) ASSERT_NEAR(out[i], in[i], 1e-3f) << i;
    for (size_t i = size_t(k.block) * 2; i < k.loop * 2; i++) ASSERT_EQ(out[i], in[i]) << i;
    for (size_t i = k.loop * 2; i < frames * 2; i++) ASSERT_EQ(out[i], in[i % (k.loop * 2)]) << i;
}
INSTANTIATE_TEST_SUITE_P(Table, RollRepeat, testing::ValuesIn(kRepeat),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Roll, NullInputPlaysOnlyTheLoop) {
    Roll r(44100, 48000);
    fxWrite(r.bpm, 120.0f);
    fxWrite(r.wet, 0.5f);
    fxWrite(r.enabled, true);
    const std::vector<float> in = noise(22050, 3);
    run(r, &in, 22050, 1050);
    const std::vector<float> out = run(r, nullptr, 22050 * 2, 1050);
    const float loopGain = 0.5f / 0.95f;
    for (size_t i = 0; i < out.size(); i++) ASSERT_EQ(out[i], in[i % in.size()] * loopGain) << i;
}

// The buffer is zeroed when it is allocated: a loop longer than the recording plays silence
// where nothing was recorded.
TEST(Roll, UnrecordedPartOfTheLoopIsSilent) {
    Roll r(44100, 48000);
    fxWrite(r.bpm, 40.0f);
    fxWrite(r.beats, 4.0f);
    fxWrite(r.enabled, true);
    const std::vector<float> in = noise(1000, 5);
    run(r, &in, 1000, 1000);
    const std::vector<float> out = run(r, nullptr, 264600 - 1000, 4096);
    for (float v : out) ASSERT_EQ(v, 0.0f);
    const std::vector<float> again = run(r, nullptr, 1000, 1000);
    for (size_t i = 0; i < again.size(); i++) ASSERT_EQ(again[i], in[i]) << i;
}

TEST(Roll, DisablingFadesTheLoopOutOverOneCall) {
    Roll r(44100, 48000);
    fxWrite(r.bpm, 120.0f);
    fxWrite(r.enabled, true);
    const std::vector<float> in = noise(30000, 9);
    run(r, &in, 30000, 1000);
    fxWrite(r.enabled, false);
    std::vector<float> dc(2000, 1.0f);
    ASSERT_TRUE(r.process(dc.data(), dc.data(), 1000));
    // Frame 0 is all loop, then the live signal takes over.
    EXPECT_EQ(dc[0], in[2 * (30000 - 22050)]);
    std::vector<float> dc2(2000, 1.0f);
    EXPECT_FALSE(r.process(dc2.data(), dc2.data(), 1000));
    EXPECT_EQ(dc2[0], 1.0f);
}

struct WetCase {
    const char* name;
    float wet, readBack, loopGain, dryGain;
};
const WetCase kWet[] = {
    {"full", 1.0f, 1.0f, 1.0f, 0.0f},
    {"half", 0.5f, 0.5f, 0.5f / 0.95f, 1.0f - 0.45f / 0.95f},
    {"three_percent", 0.03f, 0.03f, 0.03f / 0.95f, 1.0f},
    {"0_96_loop_full", 0.96f, 0.96f, 1.0f, 1.0f - (0.96f - 0.05f) / 0.95f},
    {"tiny", 0.005f, 0.005f, 0.0f, 1.0f},
    {"negative", -1.0f, 0.0f, 0.0f, 1.0f},
    {"nan", kNaN, 1.0f, 1.0f, 0.0f},
    {"above_one", 2.0f, 1.0f, 1.0f, 0.0f},
};
class RollWet : public testing::TestWithParam<WetCase> {};
TEST_P(RollWet, LoopAndDryGains) {
    const WetCase& k = GetParam();
    Roll r(48000, 48000);
    fxWrite(r.bpm, 240.0f);
    fxWrite(r.beats, 0.25f);  // 3000 frames
    fxWrite(r.wet, k.wet);
    fxWrite(r.enabled, true);
    // Recording of 3000 frames of 0.25, then live 1.0: the second pass is 0.25 x loop + 1 x dry.
    std::vector<float> in(2 * 6000, 0.25f);
    std::fill(in.begin() + 6000, in.end(), 1.0f);
    const std::vector<float> out = run(r, &in, 6000, 500);
    EXPECT_EQ(fxRead(r.wet), k.readBack);
    EXPECT_FLOAT_EQ(out[2 * 5999], 0.25f * k.loopGain + 1.0f * k.dryGain);
}
INSTANTIATE_TEST_SUITE_P(Table, RollWet, testing::ValuesIn(kWet),
                         [](const auto& info) { return std::string(info.param.name); });

struct HostileCase {
    const char* name;
    float wet, bpm, beats;
};
const HostileCase kHostile[] = {
    {"nan", kNaN, kNaN, kNaN},       {"plus_inf", kInf, kInf, kInf},         {"minus_inf", -kInf, -kInf, -kInf},
    {"huge", 1e30f, 1e30f, 1e30f},   {"tiny", -1e30f, -1e30f, -1e30f},       {"zero", 0.0f, 0.0f, 0.0f},
    {"longest", 1.0f, 40.0f, 4.0f},  {"shortest", 0.5f, 250.0f, 0.015625f},
};
class RollHostile : public testing::TestWithParam<std::tuple<HostileCase, unsigned, unsigned>> {};
TEST_P(RollHostile, CleanAndInRange) {
    const auto& [k, rate, block] = GetParam();
    Roll r(rate, 48000);
    fxWrite(r.wet, k.wet);
    fxWrite(r.bpm, k.bpm);
    fxWrite(r.beats, k.beats);
    fxWrite(r.enabled, true);
    const unsigned calls = block == 1 ? 300 : (block == 48000 ? 14 : 10);
    std::vector<float> buf(size_t(block) * 2 + 4);
    for (unsigned c = 0; c < calls + 2; c++) {
        if (c == calls) fxWrite(r.enabled, false);
        const std::vector<float> in = noise(block, c + 1);
        std::copy(in.begin(), in.end(), buf.begin());
        ASSERT_NO_FATAL_FAILURE(runHostileBlock(r, buf, block, c % 3 == 2));
    }
    EXPECT_GE(fxRead(r.wet), 0.0f);
    EXPECT_LE(fxRead(r.wet), 1.0f);
    EXPECT_GE(fxRead(r.bpm), 40.0f);
    EXPECT_LE(fxRead(r.bpm), 250.0f);
    EXPECT_GE(fxRead(r.beats), 0.015625f);
    EXPECT_LE(fxRead(r.beats), 4.0f);
}
INSTANTIATE_TEST_SUITE_P(Table, RollHostile,
                         testing::Combine(testing::ValuesIn(kHostile), testing::Values(0u, 1u, 8000u, 96000u, 192000u),
                                          testing::Values(1u, 4096u, 48000u)),
                         HostileRateBlockName());

// The owner writes every public field from another thread while blocks run: clamped values are
// written back by compare-and-exchange on atomically accessed fields (ThreadSanitizer stays quiet).
TEST(Roll, ConcurrentWritersDuringBlocks) {
    Roll fx(44100, 48000);
    runWithConcurrentWriters(fx, {0.5f, 2.0f, -1.0f, 120.0f, 0.25f, 4.0f, kNaN}, {&fx.wet, &fx.bpm, &fx.beats});
}
