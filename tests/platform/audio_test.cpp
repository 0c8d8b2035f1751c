// Bus formats, buffers, buses and the buffer-level interleaving helpers.
#include <gtest/gtest.h>

#include <vector>

#include "vorlax/Audio.h"

namespace {

using namespace vorlax;

// One pair of formats and whether they should match. Each format lists sample rate, channels and
// maximum frames, in that order.
struct FormatCase {
    const char* name;
    AudioBusFormat in, out;
    bool match;
};

// The rows that differ do so in a single field, so each field is shown to matter by itself. The
// all-zero row shows that matching compares values and doesn't ask whether a format is usable.
const FormatCase kFormatCases[] = {
    {"same", {48000, 2, 512}, {48000, 2, 512}, true},
    {"rate_differs", {44100, 2, 512}, {48000, 2, 512}, false},
    {"channels_differ", {48000, 1, 512}, {48000, 2, 512}, false},
    {"max_frames_differ", {48000, 2, 256}, {48000, 2, 512}, false},
    {"all_zero", {0, 0, 0}, {0, 0, 0}, true},
};

void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

class BusFormatMatch : public testing::TestWithParam<FormatCase> {};

TEST_P(BusFormatMatch, AllThreeFieldsMustAgree) {
    const FormatCase& c = GetParam();
    EXPECT_EQ(AudioBusFormat::matchBusFormats(c.in, c.out), c.match);
    // Swapped arguments must give the same answer.
    EXPECT_EQ(AudioBusFormat::matchBusFormats(c.out, c.in), c.match);
}

INSTANTIATE_TEST_SUITE_P(Table, BusFormatMatch, testing::ValuesIn(kFormatCases),
                         [](const testing::TestParamInfo<FormatCase>& i) { return std::string(i.param.name); });

TEST(BusFormatList, AgreesOnRateAndBlockSizeButNotChannels) {
    // Two inputs of different widths and one output, as an echo canceller takes them.
    AudioBusFormatList in{{48000, 2, 512}, {48000, 1, 512}}, out{{48000, 1, 512}};
    EXPECT_TRUE(AudioBusFormatList::matchBusFormats(in, out));
    AudioBusFormatList otherRate{{44100, 1, 512}}, otherBlock{{48000, 1, 1024}};
    EXPECT_FALSE(AudioBusFormatList::matchBusFormats(in, otherRate));
    EXPECT_FALSE(AudioBusFormatList::matchBusFormats(in, otherBlock));
    // The second input disagrees with the first, so the inputs are checked among themselves and
    // not just first against first.
    AudioBusFormatList mixedInputs{{48000, 2, 512}, {44100, 2, 512}};
    EXPECT_FALSE(AudioBusFormatList::matchBusFormats(mixedInputs, out));
    EXPECT_TRUE(AudioBusFormatList::matchBusFormats(AudioBusFormatList{}, AudioBusFormatList{}));
    // An empty list has nothing to disagree with, so it matches a filled one too.
    EXPECT_TRUE(AudioBusFormatList::matchBusFormats(AudioBusFormatList{}, out));
}

TEST(AudioBuffer, InterleavedAndPlanarViews) {
    std::vector<float> run(3 * 5);
    // Each value is its own index, so reading channel c of frame f must give 3f + c.
    for (size_t i = 0; i < run.size(); ++i) run[i] = float(i);
    AudioBuffer inter(3, 5, 44100, run.data());
    EXPECT_TRUE(inter.isInterleaved());
    EXPECT_EQ(inter.getStride(), 3u);
    EXPECT_EQ(inter.getReadPointer(2)[3 * 4], 14.0f);  // channel 2, frame 4
    // Interleaved memory has no table of channel pointers to return, hence null. The next call is
    // null for another reason: the valid channels are 0 to 2.
    EXPECT_EQ(inter.getWritePointer(), nullptr);
    EXPECT_EQ(inter.getWritePointer(3), nullptr);
    EXPECT_FALSE(inter.isMono());

    float left[4] = {1, 2, 3, 4}, right[4] = {5, 6, 7, 8};
    float* table[2] = {left, right};
    AudioBuffer planar(2, 4, false, 48000, table);
    EXPECT_FALSE(planar.isInterleaved());
    // The planar view works on the caller's table and arrays without copying, so they must outlive
    // it.
    EXPECT_EQ(planar.getWritePointer(), table);
    EXPECT_EQ(planar.getReadPointer(1), right);
    EXPECT_EQ(planar.getSampleRate(), 48000u);

    // Without a pointer argument the buffer has its own memory, which starts out silent.
    AudioBuffer owned(2, 6, 48000);
    EXPECT_EQ(owned.getReadPointer(1)[5], 0.0f);
    owned.setNumberOfFrames(100);  // clamped to the capacity
    EXPECT_EQ(owned.getNumberOfFrames(), 6u);
    owned.setNumberOfFrames(3);
    EXPECT_EQ(owned.getNumberOfFrames(), 3u);
}

TEST(AudioBus, CopyFromAcrossLayoutsAndClear) {
    AudioBuffer planar(2, 4, 48000);
    for (uint32_t i = 0; i < 4; ++i) {
        planar.getWritePointer(0)[i] = float(i);
        planar.getWritePointer(1)[i] = float(10 + i);
    }
    // The eight samples of `inter` lie in this vector, so its contents show what the bus calls
    // wrote; the ninth must stay -1.
    std::vector<float> run(2 * 4 + 1, -1.0f);  // one guard value past the end
    AudioBuffer inter(2, 4, 48000, run.data());
    AudioBus(inter).copyFrom(AudioBus(planar));
    EXPECT_EQ(run, (std::vector<float>{0, 10, 1, 11, 2, 12, 3, 13, -1}));

    AudioBuffer back(2, 4, 48000);
    AudioBus(back).copyFrom(AudioBus(inter));
    EXPECT_EQ(back.getReadPointer(1)[3], 13.0f);

    // Only the common channels and frames move; the rest keeps its samples.
    AudioBuffer mono(1, 2, 48000);
    // `mono` is one silent channel of two frames, so just frames 0 and 1 of channel 0 are
    // overwritten. Frame 2 keeps its 2 and channel 1 its 10.
    AudioBus(planar).copyFrom(AudioBus(mono));
    EXPECT_EQ(planar.getReadPointer(0)[0], 0.0f);
    EXPECT_EQ(planar.getReadPointer(0)[2], 2.0f);
    EXPECT_EQ(planar.getReadPointer(1)[0], 10.0f);

    AudioBus self(planar);
    self.copyFrom(self);  // same memory: nothing to do
    EXPECT_EQ(planar.getReadPointer(1)[3], 13.0f);

    AudioBus(inter).clear();
    // clear() stops at the bus's own eight samples and leaves the guard value.
    EXPECT_EQ(run, (std::vector<float>{0, 0, 0, 0, 0, 0, 0, 0, -1}));
    AudioBus(planar).clear();
    EXPECT_EQ(planar.getReadPointer(1)[3], 0.0f);
}

TEST(AudioBuffers, InterleaveAndDeinterleaveThroughBuffers) {
    for (uint32_t channels : {1u, 2u, 3u, 5u}) {
        // 13 is no multiple of 2, 4 or 8, so a loop that works in such groups is left with a
        // remainder to handle.
        const uint32_t frames = 13;
        AudioBuffer planar(channels, frames, 48000);
        for (uint32_t c = 0; c < channels; ++c)
            for (uint32_t i = 0; i < frames; ++i) planar.getWritePointer(c)[i] = float(c * 100 + i);
        // Samples are c * 100 + i, distinct because there are fewer than 100 frames. With three
        // channels, frame 4 of channel 2 must land at run[14] as 204.
        std::vector<float> run(size_t(channels) * frames);
        AudioBuffer inter(channels, frames, 48000, run.data());
        interleave(planar, inter);
        for (uint32_t i = 0; i < frames; ++i)
            for (uint32_t c = 0; c < channels; ++c) ASSERT_EQ(run[i * channels + c], float(c * 100 + i));
        AudioBuffer again(channels, frames, 48000);
        deinterleave(inter, again);
        for (uint32_t c = 0; c < channels; ++c)
            for (uint32_t i = 0; i < frames; ++i) ASSERT_EQ(again.getReadPointer(c)[i], float(c * 100 + i));
    }
    // A mono bus seen as two channels through one pointer twice: both halves come from it.
    float mono[5] = {1, 2, 3, 4, 5};
    // Both channels may share one pointer because interleave() just reads its source here.
    float* pair[2] = {mono, mono};
    AudioBuffer view(2, 5, false, 48000, pair);
    std::vector<float> run(10);
    AudioBuffer inter(2, 5, 48000, run.data());
    interleave(view, inter);
    EXPECT_EQ(run, (std::vector<float>{1, 1, 2, 2, 3, 3, 4, 4, 5, 5}));
}

}  // namespace
