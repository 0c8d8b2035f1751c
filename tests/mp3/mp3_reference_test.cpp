// The decoder against mpg123 on streams lame makes at test time: CBR and VBR, mono, stereo and
// joint stereo, 32, 44.1 and 48 kHz, reservoir use and short blocks from transients.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "decoder/OrvaneMP3Decoder.h"
#include "TestSupport.h"
#include "mp3_test_util.h"
#include "CaseNames.h"

namespace {

using casenames::PrintTo;

// Decodes MP3 streams that lame makes at test time and compares the samples with mpg123's output
// for the same stream. Each Case row gives a signal, a channel count and lame options; the test
// splits the stream into frames, checks that it uses the features the row asks for, then feeds one
// decoder frame by frame and measures the result against the reference. A second decoder then
// scans the whole stream from its first byte and must give the same samples as the first.
struct Case {
    const char* name;
    const char* signal;
    int channels;
    const char* lame;
    int rate;
    // True demands at least one such block in the stream; false makes no check, so the stream may
    // still hold them.
    bool wantShortBlocks;
    bool wantMidSide;
};

// lame may lower the sample rate by itself at low bit rates, and below 32 kHz the stream would be
// MPEG-2, which the decoder refuses; --resample pins the rate for such rows.
const Case kCases[] = {
    {"cbr128_stereo_44k", "plucks", 2, "-b 128 -m s", 44100, false, false},
    {"vbr_joint_44k", "plucks", 2, "-V 2 -m j", 44100, false, false},
    {"cbr320_joint_transients", "transients", 2, "-b 320 -m j", 44100, true, true},
    {"cbr64_joint_transients", "transients", 2, "-b 64 -m j --resample 44.1", 44100, true, true},
    {"cbr48_mono_44k", "plucks", 1, "-b 48 -m m --resample 44.1", 44100, false, false},
    {"vbr_mono_transients_48k", "transients", 1, "-V 4 -m m --resample 48", 48000, true, false},
    {"cbr96_32k", "tones", 2, "-b 96 --resample 32", 32000, false, false},
    {"vbr0_48k", "plucks", 2, "-V 0 --resample 48", 48000, false, false},
    {"dual_channel_44k", "tones", 2, "-b 192 -m d", 44100, false, false},
};

class Mp3Reference : public ::testing::TestWithParam<Case> {};

TEST_P(Mp3Reference, MatchesMpg123) {
    REQUIRE_TOOL("lame");
    REQUIRE_TOOL("mpg123");
    REQUIRE_TOOL("sox");
    const Case& c = GetParam();
    testsupport::TempDir dir;
    ASSERT_TRUE(mp3test::makeStream(dir.path(), "s", c.signal, c.channels, c.lame));
    std::vector<uint8_t> stream = testsupport::readFile(dir.file("s.mp3"));
    const std::vector<int16_t> ref = mp3test::readPcm(dir.file("s.raw"));
    const std::vector<mp3test::FrameSpan> frames = mp3test::walkFrames(stream);
    ASSERT_GT(frames.size(), 20u);

    // Gathered from each frame so that a good SNR cannot hide a stream that did not exercise the
    // feature under test.
    bool sawShort = false, sawMidSide = false, sawReservoir = false;
    for (const auto& f : frames) {
        const mp3test::FrameFacts facts = mp3test::readFacts(&stream[f.offset]);
        EXPECT_EQ(facts.channels, c.channels);
        sawShort |= facts.shortBlocks;
        sawMidSide |= (facts.modeExtension & 2) != 0;
        sawReservoir |= facts.mainDataBegin > 0;
    }
    EXPECT_TRUE(sawReservoir) << "the stream does not use the bit reservoir";
    if (c.wantShortBlocks) {
        EXPECT_TRUE(sawShort) << "no short blocks in the stream";
    }
    if (c.wantMidSide) {
        EXPECT_TRUE(sawMidSide) << "no mid/side frames in the stream";
    }

    // Frame by frame through the container path (header at the cursor), guard past the output.
    Orvane::mp3Decoder dec;
    std::vector<int16_t> ours;  // ours in the reference's channel count
    std::vector<short> pcm(2304 + 8, 0x5A5A);
    for (const auto& f : frames) {
        unsigned char* cursor = &stream[f.offset];
        const int rc = dec.decodeFrame(nullptr, &cursor, f.bytes, pcm.data());
        ASSERT_EQ(rc, 0) << "frame at " << f.offset;
        ASSERT_EQ(cursor, &stream[f.offset] + f.bytes);
        for (int g = 2304; g < 2312; ++g) ASSERT_EQ(pcm[g], 0x5A5A);
        // Output is interleaved stereo, 2 x 1152 samples, even for mono; a mono frame is kept once
        // so that the sample index matches the reference.
        for (int i = 0; i < 1152; ++i) {
            if (c.channels == 1) {
                ASSERT_EQ(pcm[2 * i], pcm[2 * i + 1]);
                ours.push_back(pcm[2 * i]);
            } else {
                ours.push_back(pcm[2 * i]);
                ours.push_back(pcm[2 * i + 1]);
            }
        }
    }
    double rms = 0;
    const double snr = mp3test::snrDb(ours, ref, 1152 * c.channels, &rms);
    std::printf("[ %s ] %zu frames, SNR %.1f dB, RMS error %.3f LSB against mpg123\n", c.name, frames.size(), snr,
                rms);
    EXPECT_GT(snr, 80.0);
    EXPECT_LT(rms, 1.0);

    // The scanning path (HLS reader) over the whole stream gives the same samples.
    Orvane::mp3Decoder scan;
    unsigned char* cursor = stream.data();
    unsigned char* const end = stream.data() + stream.size();
    size_t at = 0;
    int decoded = 0;
    while (end - cursor >= 6) {
        int offset = -1;
        unsigned char* before = cursor;
        const int rc = scan.decodeFrame(&offset, &cursor, int(end - cursor), pcm.data());
        // 2 means the remaining bytes hold no whole frame; an unmoved cursor would repeat the same
        // call without end.
        if (rc == 2 || cursor == before) break;
        ASSERT_EQ(rc, 0);
        ASSERT_GE(offset, 0);
        for (int i = 0; i < 1152 * c.channels && at < ours.size(); ++i, ++at)
            ASSERT_EQ(ours[at], pcm[c.channels == 1 ? 2 * i : i]) << "sample " << at;
        ++decoded;
    }
    // The sample loop stops at the end of ours and would not notice missing or extra frames; the
    // count does.
    EXPECT_EQ(size_t(decoded), frames.size());
}

INSTANTIATE_TEST_SUITE_P(Streams, Mp3Reference, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
