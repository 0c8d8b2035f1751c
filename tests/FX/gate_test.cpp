// Gate: phase timing, closed-phase gains, the take-up of a new length at aligned points, the
// on/off ramps and the parameter clamps.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "FX/OrvaneGate.h"
#include "FxTestSupport.h"
#include "CaseNames.h"

using Orvane::fxRead;
using Orvane::fxWrite;
using Orvane::Gate;
using OrvaneFxTest::HostileRateBlockName;
using OrvaneFxTest::kInf;
using OrvaneFxTest::kNaN;
using OrvaneFxTest::runHostileBlock;
using OrvaneFxTest::runWithConcurrentWriters;

using casenames::PrintTo;  // the case rows below live outside the unnamed namespace

namespace {

// Runs a gate over `frames` frames of constant 1.0 in blocks following `blocks` (cycled) and
// returns the left channel; the right channel must match it.
std::vector<float> runDc(Gate& g, size_t frames, const std::vector<unsigned>& blocks) {
    std::vector<float> out;
    out.reserve(frames);
    size_t k = 0;
    while (out.size() < frames) {
        const unsigned n = unsigned(std::min<size_t>(blocks[k++ % blocks.size()], frames - out.size()));
        std::vector<float> buf(size_t(n) * 2 + 2, 1.0f);
        buf[size_t(n) * 2] = buf[size_t(n) * 2 + 1] = -7.0f;  // guard past the block
        EXPECT_TRUE(g.process(buf.data(), buf.data(), n));
        EXPECT_EQ(buf[size_t(n) * 2], -7.0f);
        for (unsigned i = 0; i < n; i++) {
            EXPECT_EQ(buf[2 * i], buf[2 * i + 1]);
            out.push_back(buf[2 * i]);
        }
    }
    return out;
}

}  // namespace

// At 44.1 kHz and 120 bpm one beat is 22050 frames. Every boundary k x 22050 is the last frame
// at the old phase's gain; the next frame moves toward the new phase's gain. Same for every
// block split.
struct SplitCase {
    const char* name;
    std::vector<unsigned> blocks;
};
const SplitCase kSplits[] = {
    {"one_frame", {1}},          {"blocks_441", {441}},          {"blocks_512", {512}},
    {"blocks_4096", {4096}},     {"irregular", {1, 7, 333, 1000, 2, 5000, 64}},
};
class GatePhases : public testing::TestWithParam<SplitCase> {};
TEST_P(GatePhases, BoundariesEvery22050Frames) {
    Gate g(44100);
    fxWrite(g.bpm, 120.0f);
    fxWrite(g.enabled, true);
    const size_t total = 22050 * 8 + 100;
    const std::vector<float> out = runDc(g, total, GetParam().blocks);
    // The first phase is open and exactly unity.
    for (size_t i = 0; i <= 22050; i++) ASSERT_EQ(out[i], 1.0f) << i;
    for (size_t k = 1; k < 8; k++) {
        const size_t b = k * 22050;
        const bool closing = k % 2 == 1;
        EXPECT_EQ(out[b], closing ? 1.0f : 0.0f) << "boundary " << k;
        EXPECT_NE(out[b + 1], out[b]) << "boundary " << k;
        // Inside the phase (after any ramp, at most one block long) the gain is the phase's own.
        const size_t settled = b + 22050 - 1;
        EXPECT_EQ(out[settled], closing ? 0.0f : 1.0f) << "phase " << k;
        // Between boundaries the gain only moves toward the phase's gain.
        for (size_t i = b + 1; i < b + 22050; i++) {
            if (closing) {
                ASSERT_LE(out[i], out[i - 1]) << i;
            } else {
                ASSERT_GE(out[i], out[i - 1]) << i;
            }
        }
    }
}
INSTANTIATE_TEST_SUITE_P(Splits, GatePhases, testing::ValuesIn(kSplits),
                         [](const auto& info) { return std::string(info.param.name); });

// The closed-phase gain against wet (in single precision: 1 - (wet - 0.05) / 0.95 above 0.05).
struct WetCase {
    const char* name;
    float wet;
    float wetReadBack;
    float closedGain;
};
const WetCase kWetCases[] = {
    {"half", 0.5f, 0.5f, 1.0f - (0.5f - 0.05f) / 0.95f},
    {"three_percent_no_gating", 0.03f, 0.03f, 1.0f},
    {"full", 1.0f, 1.0f, 0.0f},
    {"just_above_0_05", 0.06f, 0.06f, 1.0f - (0.06f - 0.05f) / 0.95f},
    {"0_99", 0.99f, 0.99f, 1.0f - (0.99f - 0.05f) / 0.95f},
    {"above_0_99", 0.995f, 0.995f, 0.0f},
    {"below_0_01", 0.005f, 0.005f, 1.0f},
    {"negative", -0.5f, 0.0f, 1.0f},
    {"above_one", 3.0f, 1.0f, 0.0f},
    {"nan", kNaN, 1.0f, 0.0f},
    {"minus_inf", -kInf, 1.0f, 0.0f},
};
class GateClosedGain : public testing::TestWithParam<WetCase> {};
TEST_P(GateClosedGain, ClosedPhaseLevel) {
    const WetCase& k = GetParam();
    Gate g(48000);
    fxWrite(g.bpm, 240.0f);  // 12000 frames a beat
    fxWrite(g.beats, 0.25f); // 3000-frame phases
    fxWrite(g.wet, k.wet);
    fxWrite(g.enabled, true);
    const std::vector<float> out = runDc(g, 6000, {500});
    EXPECT_EQ(fxRead(g.wet), k.wetReadBack);
    EXPECT_EQ(out[5999], k.closedGain);  // end of the first closed phase, after its ramp
    EXPECT_EQ(out[2999], 1.0f);
}
INSTANTIATE_TEST_SUITE_P(Table, GateClosedGain, testing::ValuesIn(kWetCases),
                         [](const auto& info) { return std::string(info.param.name); });

// 1/64 beat at 250 bpm and 44.1 kHz: ceil(165.375) = 166 frames. A 512-frame call holds one
// boundary only: the rest of the call simply runs long and the next call starts a new phase.
TEST(Gate, ShortPhasesToggleOncePerCall) {
    Gate g(44100);
    fxWrite(g.bpm, 250.0f);
    fxWrite(g.beats, 0.015625f);
    fxWrite(g.enabled, true);
    const std::vector<float> out = runDc(g, 512 * 4, {512});
    for (int i = 0; i <= 166; i++) ASSERT_EQ(out[i], 1.0f);
    // Call 0: boundary after 166 frames, closing ramp over the rest. Call 1 starts closed (0)
    // with its boundary at its first frame and ramps open across the whole call.
    EXPECT_LT(out[511], 1.0f);
    EXPECT_GT(out[511], 0.0f);
    EXPECT_EQ(out[512], 0.0f);
    EXPECT_GT(out[513], 0.0f);
    for (int i = 513; i < 1024; i++) ASSERT_GT(out[i], out[i - 1]);
}

// beats 1 -> 2 at 120 bpm (22050-frame beats): the new length starts at the first boundary
// whose bar position is within 0.05 beat of an even beat. Boundaries at beats 1, 2, ...: the
// change is written in the second phase, so the boundary at beat 2 (even) takes it up.
TEST(Gate, NewLengthStartsAtAnAlignedBoundary) {
    Gate g(44100);
    fxWrite(g.bpm, 120.0f);
    fxWrite(g.enabled, true);
    std::vector<float> out = runDc(g, 22050 + 1000, {1000});
    fxWrite(g.beats, 2.0f);
    const std::vector<float> more = runDc(g, 22050 * 8, {1000});
    out.insert(out.end(), more.begin(), more.end());
    // Boundaries: 22050 (closing), 44100 (opening, takes up 2 beats), then 88200, 132300.
    EXPECT_EQ(out[44100], 0.0f);
    EXPECT_GT(out[44101], 0.0f);
    EXPECT_EQ(out[66150], 1.0f);  // no boundary at beat 3 any more
    EXPECT_EQ(out[66151], 1.0f);
    EXPECT_EQ(out[88200], 1.0f);
    EXPECT_LT(out[88201], 1.0f);
    EXPECT_EQ(out[132300], 0.0f);
    EXPECT_GT(out[132301], 0.0f);
}

// A length change written at an odd beat waits: beats 1 -> 2 written in the first phase is not
// taken up at beat 1, only at beat 2.
TEST(Gate, NewLengthWaitsForAnEvenBeat) {
    Gate g(44100);
    fxWrite(g.bpm, 120.0f);
    fxWrite(g.enabled, true);
    std::vector<float> out = runDc(g, 1000, {1000});
    fxWrite(g.beats, 2.0f);
    const std::vector<float> more = runDc(g, 22050 * 6, {1000});
    out.insert(out.end(), more.begin(), more.end());
    EXPECT_EQ(out[22050], 1.0f);
    EXPECT_LT(out[22051], 1.0f);  // beat 1: still one beat long, closes
    EXPECT_EQ(out[44100], 0.0f);
    EXPECT_GT(out[44101], 0.0f);  // beat 2: opens and takes up two beats
    EXPECT_EQ(out[66151], 1.0f);
    EXPECT_LT(out[88201], 1.0f);  // beat 4: closes
}

TEST(Gate, DisablingRampsToUnityOverOneCallThenPasses) {
    Gate g(44100);
    fxWrite(g.bpm, 120.0f);
    fxWrite(g.enabled, true);
    runDc(g, 22050 + 5000, {5000});  // now in the closed phase
    fxWrite(g.enabled, false);
    std::vector<float> buf(2000, 1.0f);
    ASSERT_TRUE(g.process(buf.data(), buf.data(), 1000));
    EXPECT_EQ(buf[0], 0.0f);
    for (int i = 1; i < 1000; i++) ASSERT_GT(buf[2 * i], buf[2 * i - 2]);
    EXPECT_NEAR(buf[1998], 0.999f, 1e-5f);
    std::vector<float> again(2000, 0.5f);
    EXPECT_FALSE(g.process(again.data(), again.data(), 1000));
    EXPECT_EQ(again[0], 0.5f);
    // Enabled again: starts open with a fresh first phase.
    fxWrite(g.enabled, true);
    const std::vector<float> out = runDc(g, 22051, {1000});
    for (float v : out) ASSERT_EQ(v, 1.0f);
}

TEST(Gate, FieldsWhileOffAndWhileRunning) {
    Gate g(44100);
    fxWrite(g.beats, 8.0f);
    fxWrite(g.bpm, 20.0f);
    fxWrite(g.wet, -0.5f);
    std::vector<float> buf(64, 0.25f);
    EXPECT_FALSE(g.process(buf.data(), buf.data(), 32));
    EXPECT_EQ(fxRead(g.beats), 4.0f);
    EXPECT_EQ(fxRead(g.wet), 0.0f);
    EXPECT_EQ(fxRead(g.bpm), 20.0f);  // only running calls clamp the tempo
    EXPECT_EQ(buf[0], 0.25f);
    EXPECT_FALSE(g.process(nullptr, buf.data(), 32));
    fxWrite(g.enabled, true);
    EXPECT_FALSE(g.process(nullptr, buf.data(), 32));
    EXPECT_FALSE(g.process(buf.data(), nullptr, 32));
    EXPECT_FALSE(g.process(buf.data(), buf.data(), 0));
    EXPECT_EQ(fxRead(g.bpm), 20.0f);
    EXPECT_TRUE(g.process(buf.data(), buf.data(), 32));
    EXPECT_EQ(fxRead(g.bpm), 40.0f);
    fxWrite(g.bpm, 300.0f);
    fxWrite(g.beats, kNaN);
    EXPECT_TRUE(g.process(buf.data(), buf.data(), 32));
    EXPECT_EQ(fxRead(g.bpm), 250.0f);
    EXPECT_EQ(fxRead(g.beats), 1.0f);
    fxWrite(g.bpm, kNaN);
    EXPECT_TRUE(g.process(buf.data(), buf.data(), 32));
    EXPECT_EQ(fxRead(g.bpm), 40.0f);
}

// Sample rate 0: the length is 0 and every call starts at a boundary; the bar position's
// modulo is guarded, so nothing turns into NaN or an undefined conversion.
TEST(Gate, ZeroRateTogglesEveryCall) {
    Gate g(0);
    fxWrite(g.enabled, true);
    fxWrite(g.beats, 2.0f);
    for (int call = 0; call < 6; call++) {
        std::vector<float> buf(64, 1.0f);
        ASSERT_TRUE(g.process(buf.data(), buf.data(), 32));
        for (float v : buf) ASSERT_TRUE(std::isfinite(v));
    }
}

// Hostile parameters at hostile rates and block sizes: clean under ASan and UBSan (with
// float-cast-overflow), finite output, nothing written past the block, fields in range after a
// running call.
struct HostileCase {
    const char* name;
    float wet, bpm, beats;
};
const HostileCase kHostile[] = {
    {"nan", kNaN, kNaN, kNaN},
    {"plus_inf", kInf, kInf, kInf},
    {"minus_inf", -kInf, -kInf, -kInf},
    {"huge", 1e30f, 1e30f, 1e30f},
    {"tiny", -1e30f, -1e30f, -1e30f},
    {"zero", 0.0f, 0.0f, 0.0f},
    {"fast", 0.5f, 250.0f, 0.015625f},
};
class GateHostile : public testing::TestWithParam<std::tuple<HostileCase, unsigned, unsigned>> {};
TEST_P(GateHostile, CleanAndInRange) {
    const auto& [k, rate, block] = GetParam();
    Gate g(rate);
    fxWrite(g.wet, k.wet);
    fxWrite(g.bpm, k.bpm);
    fxWrite(g.beats, k.beats);
    fxWrite(g.enabled, true);
    std::vector<float> buf(size_t(block) * 2 + 4);
    uint32_t seed = 1;
    const unsigned calls = block == 1 ? 400 : 3;
    for (unsigned c = 0; c < calls + 2; c++) {
        if (c == calls) fxWrite(g.enabled, false);
        for (size_t i = 0; i < size_t(block) * 2; i++) {
            seed = seed * 1664525u + 1013904223u;
            buf[i] = float(int32_t(seed)) * 4.6e-10f;
        }
        ASSERT_NO_FATAL_FAILURE(runHostileBlock(g, buf, block));
    }
    EXPECT_GE(fxRead(g.wet), 0.0f);
    EXPECT_LE(fxRead(g.wet), 1.0f);
    EXPECT_GE(fxRead(g.bpm), 40.0f);
    EXPECT_LE(fxRead(g.bpm), 250.0f);
    EXPECT_GE(fxRead(g.beats), 0.015625f);
    EXPECT_LE(fxRead(g.beats), 4.0f);
}
INSTANTIATE_TEST_SUITE_P(Table, GateHostile,
                         testing::Combine(testing::ValuesIn(kHostile), testing::Values(0u, 1u, 8000u, 96000u, 192000u),
                                          testing::Values(1u, 4096u, 48000u)),
                         HostileRateBlockName());

// The owner writes every public field from another thread while blocks run: clamped values are
// written back by compare-and-exchange on atomically accessed fields (ThreadSanitizer stays quiet).
TEST(Gate, ConcurrentWritersDuringBlocks) {
    Gate fx(44100);
    runWithConcurrentWriters(fx, {0.5f, 2.0f, -1.0f, 120.0f, 0.25f, 4.0f, kNaN}, {&fx.wet, &fx.bpm, &fx.beats});
}
