// The owned sample buffer and the raw interleaving routines, against a straightforward
// reference. Every channel and run is its own allocation of exactly the needed size, so
// AddressSanitizer reports any read or write past an end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <type_traits>
#include <vector>

#include "vorlax/AudioData.h"
#include "vorlax/Conversion.h"

namespace {

using vorlax::buffer::AudioData;

// Compares interleave and deinterleave with plain index arithmetic for float and 16-bit samples,
// and checks the layout, moves and empty forms of AudioData. checkRoundTrip fills separate channel
// planes with random samples, interleaves and verifies them, then splits that verified run into
// new planes. The parameterised tests drive it over channel and frame counts, while the other
// conversion tests cover zero sizes, output entries that share memory and overlapping buffers.
static_assert(!std::is_copy_constructible_v<AudioData<float>> && !std::is_copy_assignable_v<AudioData<float>>,
              "AudioData owns its block: a copy would free it twice");

// Floats come from [-1, 1). Integers are drawn as int over the full 16-bit range and then
// narrowed, so the cast to int16_t loses nothing.
template <typename T>
T sampleValue(std::mt19937& rng) {
    if constexpr (std::is_same_v<T, float>) {
        return std::uniform_real_distribution<float>(-1.0f, 1.0f)(rng);
    } else {
        return T(std::uniform_int_distribution<int>(-32768, 32767)(rng));
    }
}

// Channels of exactly `frames` samples each, in separate allocations. With `offset` 1 every
// channel starts one sample into its allocation (off the 16-byte grid) and still ends at its end.
template <typename T>
struct Planes {
    // Owns the allocations that table points into. Growing this vector moves the unique_ptrs but
    // not the arrays, so pointers already in table stay valid.
    std::vector<std::unique_ptr<T[]>> data;
    std::vector<T*> table;
    Planes(uint32_t channels, uint32_t frames, uint32_t offset = 0) {
        for (uint32_t c = 0; c < channels; ++c) {
            // With 9 frames and offset 1 this allocates 10 elements and the channel is elements 1
            // to 9, so it still ends with the allocation. The trailing () zeroes the samples.
            data.emplace_back(new T[frames + offset]());
            table.push_back(data.back().get() + offset);
        }
    }
};

template <typename T>
void checkRoundTrip(uint32_t channels, uint32_t frames, uint32_t offset = 0) {
    // The seed depends only on the two counts, so a failing case repeats with the same samples; 2
    // channels of 9 frames give 15838 + 9 = 15847.
    std::mt19937 rng(channels * 7919u + frames);
    Planes<T> in(channels, frames, offset);
    for (uint32_t c = 0; c < channels; ++c)
        for (uint32_t i = 0; i < frames; ++i) in.table[c][i] = sampleValue<T>(rng);

    const size_t samples = size_t(channels) * frames;
    // A run without samples still gets one element, because the size is never below 1.
    std::unique_ptr<T[]> runData(new T[std::max<size_t>(samples + offset, 1)]());
    T* run = runData.get() + offset;
    vorlax::conversion::interleave<T>(in.table.data(), run, channels, frames);
    // Frame i of channel c belongs at i * channels + c: with 3 channels, frame 2 of channel 1 is
    // at index 7. A failed ASSERT leaves only this helper, so the deinterleave half is skipped but
    // the caller goes on with its next frame count.
    for (uint32_t i = 0; i < frames; ++i)
        for (uint32_t c = 0; c < channels; ++c)
            ASSERT_EQ(run[size_t(i) * channels + c], in.table[c][i])
                << "interleave, " << channels << " channels, " << frames << " frames, frame " << i << " channel " << c;

    // New planes start at zero, so a sample that deinterleave leaves unwritten differs from any
    // nonzero source sample.
    Planes<T> out(channels, frames, offset);
    vorlax::conversion::deinterleave<T>(run, out.table.data(), channels, frames);
    for (uint32_t c = 0; c < channels; ++c)
        for (uint32_t i = 0; i < frames; ++i)
            ASSERT_EQ(out.table[c][i], run[size_t(i) * channels + c])
                << "deinterleave, " << channels << " channels, " << frames << " frames, frame " << i << " channel " << c;
}

// The parameter is the channel count. The plain TEST cases named Conversion do not use this
// fixture; the instantiation prefix gives the parameterised tests a suite name of their own.
class Conversion : public testing::TestWithParam<uint32_t> {};

// Frame counts 0..17 cover every tail of the 4-frame (float) and 8-frame (16-bit) blocks.
TEST_P(Conversion, FloatEqualsReference) {
    const uint32_t channels = GetParam();
    for (uint32_t frames = 0; frames <= 17; ++frames) checkRoundTrip<float>(channels, frames);
    // 48000 divides evenly by 4 and by 8, so this long run has no tail in either sample type.
    checkRoundTrip<float>(channels, 48000);
    // Loads and stores accept any alignment.
    for (uint32_t frames : {9u, 17u}) checkRoundTrip<float>(channels, frames, 1);
}

TEST_P(Conversion, Int16EqualsReference) {
    const uint32_t channels = GetParam();
    for (uint32_t frames = 0; frames <= 17; ++frames) checkRoundTrip<int16_t>(channels, frames);
    checkRoundTrip<int16_t>(channels, 48000);
    // These counts are one and two 8-frame blocks plus one frame, so the shifted pointers meet
    // both block and tail.
    for (uint32_t frames : {9u, 17u}) checkRoundTrip<int16_t>(channels, frames, 1);
}

// Range leaves out its end, so the channel counts are 0 to 10.
INSTANTIATE_TEST_SUITE_P(Channels0To10, Conversion, testing::Range(0u, 11u),
                         [](const testing::TestParamInfo<uint32_t>& i) {
                             return std::to_string(i.param) + "_channels";
                         });

TEST(Conversion, NothingIsWrittenForZeroFramesOrChannels) {
    float left[2] = {1, 2}, right[2] = {3, 4};
    const float* in[2] = {left, right};
    float out[4] = {9, 9, 9, 9};
    vorlax::conversion::interleave<float>(in, out, 2, 0);
    vorlax::conversion::interleave<float>(in, out, 0, 2);
    EXPECT_EQ(out[0], 9.0f);
    EXPECT_EQ(out[3], 9.0f);
    // The run holds 9s at this point, so a stray write into left[0] would change its 1.
    float* planes[2] = {left, right};
    vorlax::conversion::deinterleave<float>(out, planes, 0, 2);
    vorlax::conversion::deinterleave<float>(out, planes, 2, 0);
    EXPECT_EQ(left[0], 1.0f);
}

// Both table entries name the same output, so for each frame the sample of channel 1 must be
// stored after that of channel 0, in blocks as well as in tails.
TEST(Conversion, EqualOutputEntriesKeepTheHigherChannel) {
    for (uint32_t frames : {5u, 9u, 16u}) {  // blocks and scalar tails, for both sample types
        std::vector<float> f(2 * frames);
        std::vector<int16_t> s(2 * frames);
        // Channel 0 holds 0 to 15 at most and channel 1 starts at 100, so each output value shows
        // which channel was stored last.
        for (uint32_t i = 0; i < frames; ++i) {
            f[2 * i] = float(i);
            f[2 * i + 1] = float(100 + i);
            s[2 * i] = int16_t(i);
            s[2 * i + 1] = int16_t(100 + i);
        }
        std::vector<float> fo(frames);
        std::vector<int16_t> so(frames);
        float* ft[2] = {fo.data(), fo.data()};
        int16_t* st[2] = {so.data(), so.data()};
        vorlax::conversion::deinterleave<float>(f.data(), ft, 2, frames);
        vorlax::conversion::deinterleave<int16_t>(s.data(), st, 2, frames);
        for (uint32_t i = 0; i < frames; ++i) {
            EXPECT_EQ(fo[i], float(100 + i));
            EXPECT_EQ(so[i], int16_t(100 + i));
        }
    }
}

#ifndef NDEBUG
TEST(ConversionDeathTest, InPlaceIsRefusedInDebugBuilds) {
    // The threadsafe style runs the test binary again for the child instead of continuing from a
    // plain fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::vector<float> run(8);
    const float* planes[2] = {run.data(), run.data() + 4};
    EXPECT_DEATH(vorlax::conversion::interleave<float>(planes, run.data(), 2, 4), "never in place");
    float* out[2] = {run.data() + 2, run.data() + 6};
    EXPECT_DEATH(vorlax::conversion::deinterleave<float>(run.data(), out, 2, 4), "never in place");
}
#endif

TEST(AudioData, StereoScratchOfTheNodes) {
    AudioData<float> d(2, 48000);
    EXPECT_EQ(d.getMaxNumberOfChannels(), 2u);
    EXPECT_EQ(d.getMaxNumberOfFrames(), 48000u);
    EXPECT_EQ(d.size(), 96000u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(d.getBuffer()) % 16, 0u);
    EXPECT_EQ(d.getBuffers()[0], d.getBuffer());
    // Channels lie one after another in a single block, each taking the maximum frame count, so
    // channel 1 starts at sample 48000.
    EXPECT_EQ(d.getBuffers()[1], d.getBuffer() + 48000);
    for (size_t i = 0; i < d.size(); ++i) ASSERT_EQ(d.getBuffer()[i], 0.0f);
    d.getBuffer()[95999] = 1.0f;  // the whole block is writable
}

TEST(AudioData, OtherSampleTypesAndMoves) {
    AudioData<short> s(3, 5);
    AudioData<int> n(1, 7);
    EXPECT_EQ(s.getBuffers()[2], s.getBuffer() + 10);
    EXPECT_EQ(n.getBuffer()[6], 0);
    AudioData<short> moved(std::move(s));
    EXPECT_EQ(moved.getMaxNumberOfChannels(), 3u);
    // The move must leave the source without a block, or both destructors would free it.
    EXPECT_EQ(s.getBuffer(), nullptr);  // NOLINT: moved from
}

TEST(AudioData, ZeroChannelsOrFramesGiveAnEmptyBlock) {
    AudioData<float> noChannels(0, 48000);
    EXPECT_EQ(noChannels.getBuffer(), nullptr);
    EXPECT_EQ(noChannels.getBuffers(), nullptr);
    EXPECT_EQ(noChannels.size(), 0u);
    AudioData<float> noFrames(2, 0);
    EXPECT_EQ(noFrames.getBuffer(), nullptr);
    // Zero frames still give a pointer table, with null entries, whereas zero channels give no
    // table. The ASSERT stops the test before the next line would index a null table.
    ASSERT_NE(noFrames.getBuffers(), nullptr);
    EXPECT_EQ(noFrames.getBuffers()[1], nullptr);
    AudioData<int> nothing(0, 0);
    EXPECT_EQ(nothing.size(), 0u);
}

// The sample count alone, 2^64 - 2^33 + 1, still fits in 64 bits; only multiplying by the sample
// size overflows, so a check of the count alone would miss it.
TEST(AudioDataDeathTest, SizeBeyondTheAddressSpaceEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // (2^32 - 1)^2 samples of 4 bytes do not fit in size_t: an abort, not a wrapped small block.
    EXPECT_DEATH({ AudioData<float> huge(0xFFFFFFFFu, 0xFFFFFFFFu); }, "");
}

}  // namespace
