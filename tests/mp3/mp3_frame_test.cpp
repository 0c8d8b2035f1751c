// Frame layer of the decoder: synchronisation, return codes, cursor movement, the main-data
// reservoir across frames and reset, on hand-made headers and on a lame stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "decoder/OrvaneMP3Decoder.h"
#include "TestSupport.h"
#include "mp3_test_util.h"
#include "CaseNames.h"

namespace {

using casenames::PrintTo;

using Orvane::mp3Decoder;

// A frame of `bytes` zero bytes after the header: side information all zero, so no main data.
std::vector<unsigned char> silentFrame(unsigned char b1, unsigned char b2, unsigned char b3, int bytes) {
    std::vector<unsigned char> f(size_t(bytes), 0);
    f[0] = 0xFF;
    f[1] = b1;
    f[2] = b2;
    f[3] = b3;
    return f;
}

struct HeaderCase {
    const char* name;
    unsigned char b1, b2, b3;
    int available;  // bytes handed to decodeFrame
    int expected;   // result with the header at the cursor
    int frameBytes;  // cursor movement when the frame fits, else 0
};

const HeaderCase kHeaderCases[] = {
    {"mpeg1_no_crc_128k_44k", 0xFB, 0x90, 0x00, 417, 0, 417},
    {"mpeg1_crc_any_value", 0xFA, 0x90, 0x00, 417, 0, 417},
    {"one_byte_short", 0xFB, 0x90, 0x00, 416, 2, 0},
    {"padding_needs_418", 0xFB, 0x92, 0x00, 417, 2, 0},
    {"padding_fits", 0xFB, 0x92, 0x00, 418, 0, 418},
    {"mono_48k_32kbit", 0xFB, 0x14, 0xC0, 96, 0, 96},
    {"32k_320kbit", 0xFB, 0xE8, 0x40, 1440, 0, 1440},
    {"mpeg2_refused", 0xF3, 0x90, 0x00, 1000, 1, 0},
    {"layer2_refused", 0xFD, 0x90, 0x00, 1000, 1, 0},
    {"free_format_refused", 0xFB, 0x00, 0x00, 1000, 1, 0},
    {"bitrate15_refused", 0xFB, 0xF0, 0x00, 1000, 1, 0},
    {"rate3_refused", 0xFB, 0x9C, 0x00, 1000, 1, 0},
    {"five_bytes", 0xFB, 0x90, 0x00, 5, 2, 0},
};

class HeaderTest : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(HeaderTest, ResultAndCursor) {
    const HeaderCase& c = GetParam();
    std::vector<unsigned char> buf = silentFrame(c.b1, c.b2, c.b3, 2000);
    std::vector<short> pcm(2304, 0x1234);
    mp3Decoder dec;
    unsigned char* cursor = buf.data();
    EXPECT_EQ(dec.decodeFrame(nullptr, &cursor, c.available, pcm.data()), c.expected);
    EXPECT_EQ(cursor - buf.data(), c.frameBytes);
    if (c.expected == 0) {
        for (short s : pcm) ASSERT_EQ(s, 0);  // no main data: silence
    }
}

INSTANTIATE_TEST_SUITE_P(Headers, HeaderTest, ::testing::ValuesIn(kHeaderCases),
                         [](const ::testing::TestParamInfo<HeaderCase>& i) { return std::string(i.param.name); });

TEST(Mp3Sync, ScanSkipsJunkAndRefusedHeaders) {
    // Junk, an MPEG-2 header and a Layer II header before the real frame.
    std::vector<unsigned char> buf = {0x00, 0x12, 0xFF, 0xF3, 0x90, 0x00, 0xFF, 0xFD, 0x90, 0x00, 0xFF, 0xFF};
    const size_t junk = buf.size();
    std::vector<unsigned char> frame = silentFrame(0xFB, 0x90, 0x00, 417);
    buf.insert(buf.end(), frame.begin(), frame.end());
    std::vector<short> pcm(2304);
    mp3Decoder dec;
    unsigned char* cursor = buf.data();
    int offset = -1;
    EXPECT_EQ(dec.decodeFrame(&offset, &cursor, int(buf.size()), pcm.data()), 0);
    EXPECT_EQ(offset, int(junk));
    EXPECT_EQ(cursor, buf.data() + buf.size());

    // Without the scan the junk is refused at once and the cursor stays.
    cursor = buf.data();
    EXPECT_EQ(dec.decodeFrame(nullptr, &cursor, int(buf.size()), pcm.data()), 1);
    EXPECT_EQ(cursor, buf.data());

    // The sync offset is stored even when the frame then does not fit.
    cursor = buf.data();
    offset = -1;
    EXPECT_EQ(dec.decodeFrame(&offset, &cursor, int(buf.size()) - 1, pcm.data()), 2);
    EXPECT_EQ(offset, int(junk));
    EXPECT_EQ(cursor, buf.data());

    // No header in the bytes; a header in the last four bytes is not looked at.
    std::vector<unsigned char> none(64, 0x55);
    none[60] = 0xFF;
    none[61] = 0xFB;
    none[62] = 0x90;
    cursor = none.data();
    EXPECT_EQ(dec.decodeFrame(&offset, &cursor, int(none.size()), pcm.data()), 1);
    EXPECT_EQ(cursor, none.data());
}

// After skipped bytes a header is taken only when the frame it implies ends at a header of the same
// rate or beyond the bytes given; at offset 0 it is taken as it is.
TEST(Mp3Sync, ScanChecksTheNextHeaderAfterSkippedBytes) {
    const std::vector<unsigned char> fake48k = silentFrame(0xFB, 0x94, 0x00, 384);  // 128 kbit/s, 48 kHz
    const std::vector<unsigned char> real44k = silentFrame(0xFB, 0x90, 0x00, 417);
    std::vector<unsigned char> buf = {0x00};
    buf.insert(buf.end(), fake48k.begin(), fake48k.end());
    buf.insert(buf.end(), real44k.begin(), real44k.end());
    std::vector<short> pcm(2304);
    mp3Decoder dec;
    unsigned char* cursor = buf.data();
    int offset = -1;
    EXPECT_EQ(dec.decodeFrame(&offset, &cursor, int(buf.size()), pcm.data()), 0);
    EXPECT_EQ(offset, 1 + 384);
    EXPECT_EQ(cursor, buf.data() + buf.size());
    // The same bytes cut before the next header: the first header is taken.
    cursor = buf.data();
    EXPECT_EQ(dec.decodeFrame(&offset, &cursor, 1 + 384 + 3, pcm.data()), 0);
    EXPECT_EQ(offset, 1);
    // At offset 0 no check is made.
    cursor = buf.data() + 1;
    EXPECT_EQ(dec.decodeFrame(&offset, &cursor, int(buf.size()) - 1, pcm.data()), 0);
    EXPECT_EQ(offset, 0);
    EXPECT_EQ(cursor, buf.data() + 1 + 384);
}

// Streams of other kinds (MPEG-2 and 2.5, Layer II, free format) carry payload bytes that pass the
// MPEG-1 Layer III header test. Fed whole to the scanning decoder, such a false header is only
// taken when the frame it implies is followed by another header of the same rate (or by the end of
// the bytes), so no frame of loud garbage comes out.
TEST(Mp3Sync, ScanTakesNoFalseHeadersInOtherStreamKinds) {
    REQUIRE_TOOL("sox");
    REQUIRE_TOOL("lame");
    REQUIRE_TOOL("ffmpeg");
    testsupport::TempDir dir;
    const std::string wav = testsupport::shellQuote(dir.file("s.wav"));
    ASSERT_EQ(testsupport::run("sox -n -r 44100 -c 2 " + wav +
                               " synth 20 pluck 220 pluck 330 : synth 10 whitenoise vol 0.7 : synth 10 square 110 vol 0.8"),
              0);
    struct Kind {
        const char* name;
        const char* command;  // %s: output file
    };
    const Kind kinds[] = {
        {"mpeg2_22k", "lame --quiet -b 64 --resample 22.05 IN OUT"},
        {"mpeg2_24k_mono", "lame --quiet -b 48 -m m --resample 24 IN OUT"},
        {"mpeg25_11k", "lame --quiet -b 32 --resample 11.025 IN OUT"},
        {"mpeg25_8k", "lame --quiet -b 16 --resample 8 IN OUT"},
        {"layer2_192k", "ffmpeg -loglevel error -y -i IN -c:a mp2 -b:a 192k -f mp2 OUT"},
        {"layer2_48k_mono", "ffmpeg -loglevel error -y -i IN -ac 1 -ar 48000 -c:a mp2 -b:a 96k -f mp2 OUT"},
        {"free_format_400k", "lame --quiet --freeformat -b 400 IN OUT"},
        {"free_format_500k_48k", "lame --quiet --freeformat -b 500 --resample 48 IN OUT"},
    };
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.name);
        std::string command = k.command;
        const std::string out = testsupport::shellQuote(dir.file(std::string(k.name) + ".bin"));
        command.replace(command.find("IN"), 2, wav);
        command.replace(command.find("OUT"), 3, out);
        ASSERT_EQ(testsupport::run(command), 0);
        std::vector<uint8_t> stream = testsupport::readFile(dir.file(std::string(k.name) + ".bin"));
        ASSERT_GT(stream.size(), 50000u);
        mp3Decoder dec;
        std::vector<short> pcm(2304);
        unsigned char* cursor = stream.data();
        unsigned char* const end = stream.data() + stream.size();
        int decoded = 0, loud = 0;
        for (;;) {
            int offset = -1;
            unsigned char* const before = cursor;
            const int rc = dec.decodeFrame(&offset, &cursor, int(end - cursor), pcm.data());
            if (rc == 2 || cursor == before) break;  // the last frame does not fit, or no header left
            if (rc != 0) continue;
            ++decoded;
            int peak = 0;
            for (short v : pcm) peak = std::max(peak, std::abs(int(v)));
            if (peak >= 8192) ++loud;
        }
        std::printf("%-22s %zu bytes: %d frames taken, %d of them loud\n", k.name, stream.size(), decoded, loud);
        EXPECT_EQ(loud, 0);
    }
}

class Mp3Stream : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testsupport::haveTool("lame") || !testsupport::haveTool("sox") || !testsupport::haveTool("mpg123"))
            GTEST_SKIP() << "lame, sox or mpg123 missing";
        ASSERT_TRUE(mp3test::makeStream(dir.path(), "s", "plucks", 2, "-b 128 -m j"));
        stream = testsupport::readFile(dir.file("s.mp3"));
        frames = mp3test::walkFrames(stream);
        ASSERT_GT(frames.size(), 40u);
        reference = decodeRange(fresh, 0, frames.size(), nullptr);
    }
    // Decodes frames [from, to) with dec; results go to rcs when given.
    std::vector<short> decodeRange(mp3Decoder& dec, size_t from, size_t to, std::vector<int>* rcs) {
        std::vector<short> out;
        std::vector<short> pcm(2304);
        for (size_t i = from; i < to; ++i) {
            unsigned char* cursor = &stream[frames[i].offset];
            std::fill(pcm.begin(), pcm.end(), short(0x4242));
            const int rc = dec.decodeFrame(nullptr, &cursor, frames[i].bytes, pcm.data());
            EXPECT_EQ(cursor, &stream[frames[i].offset] + frames[i].bytes);
            if (rcs) rcs->push_back(rc);
            out.insert(out.end(), pcm.begin(), pcm.end());
        }
        return out;
    }
    testsupport::TempDir dir;
    std::vector<uint8_t> stream;
    std::vector<mp3test::FrameSpan> frames;
    mp3Decoder fresh;
    std::vector<short> reference;
};

TEST_F(Mp3Stream, ResetThenSeekRefusesMissingReservoirThenConverges) {
    // Find a frame well inside the stream that refers back into the reservoir.
    size_t k = 20;
    while (k < frames.size() && mp3test::readFacts(&stream[frames[k].offset]).mainDataBegin == 0) ++k;
    ASSERT_LT(k + 4, frames.size());
    mp3Decoder dec;
    (void)decodeRange(dec, 0, 10, nullptr);
    dec.reset();
    dec.reset();  // a second reset changes nothing
    std::vector<int> rcs;
    const std::vector<short> out = decodeRange(dec, k, frames.size(), &rcs);
    EXPECT_EQ(rcs[0], 1) << "main data before what the reservoir holds";
    size_t firstGood = 1;
    while (firstGood < rcs.size() && rcs[firstGood] != 0) ++firstGood;
    ASSERT_LT(firstGood, 3u) << "the reservoir refills within a frame or two";
    for (size_t i = firstGood; i < rcs.size(); ++i) EXPECT_EQ(rcs[i], 0);
    // Two frames after the first decoded one the synthesis histories agree bit for bit with a
    // continuous decode (the overlap spans one granule, the polyphase history 16 slots).
    const size_t from = (firstGood + 2) * 2304;
    ASSERT_LT(from, out.size());
    EXPECT_TRUE(std::equal(out.begin() + long(from), out.end(), reference.begin() + long(k * 2304 + from)));
}

TEST_F(Mp3Stream, ResetGivesAFreshDecoder) {
    mp3Decoder dec;
    (void)decodeRange(dec, 0, frames.size() / 2, nullptr);
    dec.reset();
    EXPECT_EQ(decodeRange(dec, 0, frames.size(), nullptr), reference);
    // A reset after a frame refused at the reservoir test still clears the state.
    mp3Decoder other;
    size_t k = 10;
    while (mp3test::readFacts(&stream[frames[k].offset]).mainDataBegin == 0) ++k;
    std::vector<int> rcs;
    (void)decodeRange(other, k, k + 1, &rcs);
    ASSERT_EQ(rcs[0], 1);
    other.reset();
    EXPECT_EQ(decodeRange(other, 0, frames.size(), nullptr), reference);
}

TEST_F(Mp3Stream, CutMainDataAndCorruptionFailWithoutOverrun) {
    // Frames handed over short give 2 and do not move the cursor.
    mp3Decoder dec;
    std::vector<short> pcm(2304 + 4, 0x3333);
    unsigned char* cursor = &stream[frames[3].offset];
    EXPECT_EQ(dec.decodeFrame(nullptr, &cursor, frames[3].bytes - 1, pcm.data()), 2);
    EXPECT_EQ(cursor, &stream[frames[3].offset]);
    // Random bytes over the main data: every result is 0 or 1 and nothing past the output changes.
    std::vector<uint8_t> damaged = stream;
    uint32_t seed = 12345;
    for (size_t i = 0; i < frames.size(); ++i)
        for (size_t j = frames[i].offset + 36; j < frames[i].offset + size_t(frames[i].bytes); j += 7) {
            seed = seed * 1664525u + 1013904223u;
            damaged[j] = uint8_t(seed >> 24);
        }
    for (const auto& f : frames) {
        unsigned char* p = &damaged[f.offset];
        const int rc = dec.decodeFrame(nullptr, &p, f.bytes, pcm.data());
        EXPECT_TRUE(rc == 0 || rc == 1);
        for (int g = 2304; g < 2308; ++g) ASSERT_EQ(pcm[g], 0x3333);
    }
}

}  // namespace
