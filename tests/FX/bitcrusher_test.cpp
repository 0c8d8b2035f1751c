// Bitcrusher: parameter clamping and write-back, bypass, quantisation grid, hold rate, on/off
// crossfades, block splitting and hostile parameters.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "FX/OrvaneBitcrusher.h"
#include "FxTestSupport.h"
#include "CaseNames.h"

using Orvane::Bitcrusher;
using Orvane::fxRead;
using Orvane::fxWrite;
using OrvaneFxTest::kGuard;
using OrvaneFxTest::runGuarded;
using OrvaneFxTest::runWhileOwnerWrites;
using OrvaneFxTest::uniformNoise;

namespace {

using casenames::PrintTo;

// One row of the clamp table: the rate given to the constructor, the two values written before a
// call, and the values the same fields must read after it.
struct ClampCase {
    const char* name;
    unsigned rate;
    uint32_t frequency;
    uint8_t bits;
    uint32_t wantFrequency;
    uint8_t wantBits;
};

// The expected upper limit is rate / 2 - 1 in whole numbers, capped at 20000: 8000 gives 3999,
// 40001 gives 20000 - 1 = 19999, and 44100 would give 22049 and so gets 20000. Rate 0 is expected
// to use the cap. At rate 2 the limit is 0, and it wins over the lower limit of 20.
constexpr ClampCase kClampCases[] = {
    {"Defaults44100", 44100, 8000, 8, 8000, 8},
    {"FrequencyAboveHalfRate", 44100, 30000, 8, 20000, 8},
    {"FrequencyBelow20", 44100, 5, 8, 20, 8},
    {"Bits0Reads1", 44100, 8000, 0, 8000, 1},
    {"Bits20Reads16", 44100, 8000, 20, 8000, 16},
    {"Bits255Reads16", 44100, 8000, 255, 8000, 16},
    {"WrappedNegativeFrequency", 44100, 4294967295u, 8, 20000, 8},
    {"Rate8000TopIs3999", 8000, 20000, 8, 3999, 8},
    {"Rate40001TopIs19999", 40001, 30000, 8, 19999, 8},
    {"Rate96000TopIs20000", 96000, 30000, 8, 20000, 8},
    {"Rate0TopIs20000", 0, 30000, 8, 20000, 8},
    {"Rate2TopIs0", 2, 8000, 8, 0, 8},
};

class BitcrusherClamp : public testing::TestWithParam<ClampCase> {};

// The effect is left as constructed, so this also relies on it starting switched off. The clamped
// values must appear in the fields although the call returns false.
TEST_P(BitcrusherClamp, WritesBackEvenWhileOff) {
    const ClampCase& c = GetParam();
    Bitcrusher fx(c.rate);
    fxWrite(fx.frequency, c.frequency);
    fxWrite(fx.bits, c.bits);
    std::vector<float> buffer(64, 0.25f);
    EXPECT_FALSE(fx.process(buffer.data(), buffer.data(), 32));  // off: nothing written
    EXPECT_EQ(fxRead(fx.frequency), c.wantFrequency);
    EXPECT_EQ(fxRead(fx.bits), c.wantBits);
    for (float v : buffer) EXPECT_EQ(v, 0.25f);
}

// The lambda turns a row's name into the test name, so GoogleTest needs the names to be unique and
// free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Table, BitcrusherClamp, testing::ValuesIn(kClampCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Bitcrusher, TopFrequencyAt16BitsIsABypass) {
    Bitcrusher fx(44100);
    fxWrite(fx.frequency, 20000u);
    fxWrite(fx.bits, uint8_t(16));
    fxWrite(fx.enabled, true);
    std::vector<float> buffer = uniformNoise(256, 1);
    const std::vector<float> before = buffer;
    // runGuarded takes its two guard values off again, so the same buffer can go round the loop
    // and still compare equal to the copy.
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(runGuarded(fx, buffer));
    EXPECT_EQ(buffer, before);
    // Leaving the bypass fades in: the state did not advance while bypassed.
    fxWrite(fx.bits, uint8_t(8));
    EXPECT_TRUE(runGuarded(fx, buffer));
    EXPECT_EQ(buffer[0], before[0]);  // first crossfade frame is fully dry
}

// Every output value past the fade-in is on the 2^-bits grid; noise, huge values and NaN alike.
TEST(Bitcrusher, EightBitOutputIsOnThe256Grid) {
    for (unsigned rate : {8000u, 44100u, 192000u}) {
        Bitcrusher fx(rate);
        fxWrite(fx.enabled, true);
        fxWrite(fx.frequency, 3000u);
        std::vector<float> first = uniformNoise(512, 2);
        ASSERT_TRUE(runGuarded(fx, first));
        // The first 64 frames, two values each, hold a mix of dry and crushed signal that need not
        // lie on the grid.
        for (size_t i = 64 * 2; i < first.size(); ++i) {
            // Multiplying by 256 changes just the exponent of a float, so the exact comparison
            // with trunc adds no rounding of its own.
            const float scaled = first[i] * 256.0f;
            ASSERT_EQ(scaled, std::trunc(scaled)) << "rate " << rate << " value " << i;
        }
        for (int block = 0; block < 20; ++block) {
            std::vector<float> buffer = uniformNoise(1000 + block * 37, 3 + block, block % 5 == 4 ? 1e12f : 1.0f);
            // Value 7 is the right channel of frame 3; values 100 and 101 are the two channels of
            // frame 50.
            buffer[7] = std::numeric_limits<float>::quiet_NaN();
            buffer[100] = std::numeric_limits<float>::infinity();
            buffer[101] = -std::numeric_limits<float>::infinity();
            ASSERT_TRUE(runGuarded(fx, buffer));
            for (size_t i = 0; i < buffer.size(); ++i) {
                ASSERT_TRUE(std::isfinite(buffer[i])) << i;
                const float scaled = buffer[i] * 256.0f;
                ASSERT_EQ(scaled, std::trunc(scaled)) << "rate " << rate << " block " << block << " value " << i;
            }
        }
    }
}

TEST(Bitcrusher, QuantisesAndHoldsAtTheFrequency) {
    Bitcrusher fx(44100);
    fxWrite(fx.enabled, true);
    // A block of 64 silent frames uses up the whole fade-in, so the blocks after it are fully
    // crushed.
    std::vector<float> warm(2 * 64, 0.0f);
    ASSERT_TRUE(fx.process(warm.data(), warm.data(), 64));
    // 0.30 at 8 bits is trunc(76.8 + 0.5) / 256 = 77 / 256.
    std::vector<float> constant(2 * 64, 0.30f);
    ASSERT_TRUE(fx.process(constant.data(), constant.data(), 64));
    // The last frame is checked because the first few may still hold a silent sample from the
    // block before.
    EXPECT_EQ(constant[2 * 63], 77.0f / 256.0f);
    EXPECT_EQ(constant[2 * 63 + 1], 77.0f / 256.0f);

    // A ramp input at 16 bits makes every new held sample differ from the last: 8000 holds a
    // second.
    fxWrite(fx.bits, uint8_t(16));
    std::vector<float> ramp(2 * 44100);
    // The ramp rises by 1.8 / 44100 = 0.0000408 a frame, so even a 5-frame hold moves it by
    // 0.000204, about 13 steps of 1 / 65536. Two holds in a row therefore cannot round to the same
    // value.
    for (unsigned i = 0; i < 44100; ++i) ramp[2 * i] = ramp[2 * i + 1] = -0.9f + 1.8f * float(i) / 44100.0f;
    ASSERT_TRUE(fx.process(ramp.data(), ramp.data(), 44100));
    // A hold's length enters `longest` when the next change ends it, so the unfinished hold at the
    // end of the block is left out.
    int changes = 0, longest = 0, run = 1;
    for (unsigned i = 1; i < 44100; ++i) {
        if (ramp[2 * i] != ramp[2 * i - 2]) {
            ++changes;
            longest = std::max(longest, run);
            run = 1;
        } else {
            ++run;
        }
    }
    // The position inside a hold carries over from the earlier blocks, so the count may be off by
    // one at the edges.
    EXPECT_NEAR(changes, 8000, 1);
    EXPECT_EQ(longest, 6);  // 44100 / 8000 = 5.5 frames: holds of 5 and 6
}

// The fade-in mixes dry into the first min(frames, 64) frames: gain k/n on the crushed signal.
TEST(Bitcrusher, OnAndOffCrossfades) {
    // The three lengths are shorter than, equal to and longer than the 64-frame fade.
    for (unsigned frames : {10u, 64u, 300u}) {
        Bitcrusher fx(44100);
        fxWrite(fx.enabled, true);
        std::vector<float> buffer(size_t(frames) * 2, 0.30f);
        ASSERT_TRUE(fx.process(buffer.data(), buffer.data(), frames));
        const unsigned n = std::min(frames, 64u);
        // The hold starts from 0; 8000 / 44100 per frame reaches the first sample at frame 5.
        for (unsigned k = 0; k < frames; ++k) {
            // The sum after frame k is (k + 1) * 8000 / 44100: 0.907 at frame 4 and 1.088 at frame
            // 5, where the first sample is taken.
            const float crushed = k < 5 ? 0.0f : 77.0f / 256.0f;
            const float w = k < n ? float(k) / float(n) : 1.0f;
            EXPECT_NEAR(buffer[2 * k], 0.30f * (1 - w) + crushed * w, 1e-6f) << frames << " frame " << k;
        }
        // Switching off takes one more processed block, whose last n frames fade back to dry; the
        // call after that returns false and leaves its buffer alone.
        fxWrite(fx.enabled, false);
        std::vector<float> last(size_t(frames) * 2, 0.30f);
        ASSERT_TRUE(fx.process(last.data(), last.data(), frames));
        for (unsigned k = 0; k < frames; ++k) {
            // With 300 frames and n = 64 the fade starts at frame 236: frame 268 has j = 32 and w
            // = 0.5. With 10 frames the fade fills the block.
            const unsigned j = k + n < frames ? 0 : k + n - frames;  // index inside the fade
            const float w = k + n < frames ? 0.0f : float(j) / float(n);
            EXPECT_NEAR(last[2 * k], 77.0f / 256.0f * (1 - w) + 0.30f * w, 1e-6f) << frames << " frame " << k;
        }
        std::vector<float> after(size_t(frames) * 2, 0.5f);
        EXPECT_FALSE(fx.process(after.data(), after.data(), frames));
        EXPECT_EQ(after[0], 0.5f);
    }
}

TEST(Bitcrusher, SplitBlocksMatchOneBlock) {
    const std::vector<float> input = uniformNoise(9000, 9);
    std::vector<float> whole = input, split = input;
    Bitcrusher a(48000), b(48000);
    for (Bitcrusher* fx : {&a, &b}) {
        fxWrite(fx->enabled, true);
        fxWrite(fx->frequency, 7001u);
        fxWrite(fx->bits, uint8_t(5));
        // The fade length depends on the size of the first block, so both effects get the same 64
        // frames first; otherwise the 1-frame cut would fade differently from the whole block.
        std::vector<float> first = uniformNoise(64, 10);
        ASSERT_TRUE(fx->process(first.data(), first.data(), 64));
    }
    ASSERT_TRUE(a.process(whole.data(), whole.data(), 9000));
    // A hold lasts 48000 / 7001 = 6.86 frames, so the small cuts end inside holds and the position
    // must carry across calls. The cuts add up to 9000.
    const unsigned cuts[] = {1, 2, 3, 4, 5, 63, 64, 65, 1000, 4096, 3697};
    unsigned done = 0;
    for (unsigned c : cuts) {
        ASSERT_TRUE(b.process(split.data() + 2 * done, split.data() + 2 * done, c));
        done += c;
    }
    ASSERT_EQ(done, 9000u);
    EXPECT_EQ(whole, split);
}

TEST(Bitcrusher, NullBuffersAndNoFramesWriteNothing) {
    Bitcrusher fx(44100);
    // Switched on, so that the false results come from the arguments and not from the effect being
    // off.
    fxWrite(fx.enabled, true);
    std::vector<float> buffer(8, 0.5f);
    EXPECT_FALSE(fx.process(nullptr, buffer.data(), 4));
    EXPECT_FALSE(fx.process(buffer.data(), nullptr, 4));
    EXPECT_FALSE(fx.process(buffer.data(), buffer.data(), 0));
    for (float v : buffer) EXPECT_EQ(v, 0.5f);
}

// Hostile parameters and rates, every block size: guards intact, finite output, fields in range.
struct HostileCase {
    const char* name;
    unsigned rate;
    uint32_t frequency;
    uint8_t bits;
};
constexpr HostileCase kHostile[] = {
    {"Rate0", 0, 8000, 8},          {"Rate1", 1, 8000, 8},         {"Rate8000", 8000, 4294967295u, 0},
    {"Rate96000", 96000, 0, 255},  {"Rate192000", 192000, 1, 1},  {"RateMax", 4294967295u, 20000, 16},
};
class BitcrusherHostile : public testing::TestWithParam<HostileCase> {};

TEST_P(BitcrusherHostile, StaysClean) {
    const HostileCase& c = GetParam();
    for (unsigned frames : {1u, 4096u, 48000u}) {
        Bitcrusher fx(c.rate);
        fxWrite(fx.frequency, c.frequency);
        fxWrite(fx.bits, c.bits);
        fxWrite(fx.enabled, true);
        for (int call = 0; call < 3; ++call) {
            std::vector<float> buffer = uniformNoise(frames, 40 + call);
            // The result is not checked because the RateMax row, at 20000 and 16 bits, has the
            // bypass settings.
            runGuarded(fx, buffer);
            for (float v : buffer) ASSERT_TRUE(std::isfinite(v));
            // Call 0 fades in, call 1 runs steadily, and the write after call 1 makes call 2 the
            // fade-out.
            fxWrite(fx.enabled, call != 1);
        }
        EXPECT_GE(fxRead(fx.bits), 1);
        EXPECT_LE(fxRead(fx.bits), 16);
        // No lower limit is checked, since at very low rates the upper limit falls below 20.
        EXPECT_LE(fxRead(fx.frequency), 20000u);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, BitcrusherHostile, testing::ValuesIn(kHostile),
                         [](const auto& info) { return std::string(info.param.name); });

// The owner writes the public fields from another thread while the audio thread runs blocks
// (ThreadSanitizer must see only atomic accesses).
TEST(Bitcrusher, OwnerWritesWhileProcessing) {
    Bitcrusher fx(44100);
    fxWrite(fx.enabled, true);
    // The lambda may hold `fx` by reference because the helper joins its thread before it returns.
    runWhileOwnerWrites(fx, [&](int i) {
        // The values run from 100 up to 30099 and the bits from 0 to 19, so some are out of range
        // and process writes clamped values back while the owner is writing.
        fxWrite(fx.frequency, uint32_t(100 + (i * 997) % 30000));
        fxWrite(fx.bits, uint8_t(i % 20));
        fxWrite(fx.enabled, (i & 7) != 0);
    });
}

}  // namespace
