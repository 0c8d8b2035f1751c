// HLS segment preparation against ffmpeg and openssl: segments are made at test time by ffmpeg
// (transport streams with MP3, AAC and a video stream beside the audio, packed ADTS and MP3) and
// encrypted by `openssl enc -aes-128-cbc`; the demultiplexed audio is compared with ffmpeg's own
// stream copy, frame counts with ffprobe's packet counts, decryption with `openssl enc -d -nopad`.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "decoder/OrvaneHLSSegment.h"
#include "tests/support/CaseNames.h"
#include "tests/support/TestSupport.h"

using namespace Orvane;
using testsupport::run;
using testsupport::shellQuote;

namespace {

using casenames::PrintTo;

// One row per playlist IV case. An empty `text` makes the reader fall back to `sequence`;
// otherwise `text` decides and `sequence` is ignored.
struct ivCase {
    const char* name;
    const char* text;
    int64_t sequence;
    const char* hex;  // expected IV, or "" when refused
};

// Short values are right-aligned big-endian: "0x1ff" fills only the last two bytes, 01 ff, and
// "0xabc" gives 0a bc. The too_long row would fit in 128 bits by value, so it pins refusal by
// digit count. The 64-bit sequence needs more than 32 bits and would expose a narrowing
// conversion.
const ivCase kIVs[] = {
    {"last_digit_one", "0x00000000000000000000000000000001", 0, "00000000000000000000000000000001"},
    {"msb_first", "0X0102030405060708090a0b0c0d0e0F10", 0, "0102030405060708090a0b0c0d0e0f10"},
    {"short_right_aligned", "0x1ff", 0, "000000000000000000000000000001ff"},
    {"odd_digits", "0xabc", 0, "00000000000000000000000000000abc"},
    {"sequence_5", "", 5, "00000000000000000000000000000005"},
    {"sequence_64_bit", "", 0x123456789aLL, "0000000000000000000000123456789a"},
    {"no_prefix", "000102", 0, ""},
    {"too_long", "0x000000000000000000000000000000001", 0, ""},
    {"not_hex", "0x00g1", 0, ""},
    {"prefix_only", "0x", 0, ""},
};

class IvTest : public ::testing::TestWithParam<ivCase> {};

TEST_P(IvTest, Reads) {
    unsigned char iv[16];
    const ivCase& c = GetParam();
    bool ok = hlsSegmentIV(c.text, c.sequence, iv);
    // An empty expected string stands for refusal, and then `iv` is not looked at.
    EXPECT_EQ(ok, *c.hex != 0);
    if (ok) {
        // Room for 32 digits and the terminator. Each snprintf writes two digits and a NUL that
        // the next one overwrites; the last NUL lands at index 32.
        char hex[33];
        for (int i = 0; i < 16; i++) std::snprintf(hex + 2 * i, 3, "%02x", iv[i]);
        EXPECT_STREQ(hex, c.hex);
    }
}

// gtest accepts only unique parameter names made of letters, digits and underscores, so the `name`
// fields must stay that way.
INSTANTIATE_TEST_SUITE_P(Segments, IvTest, ::testing::ValuesIn(kIVs),
                         [](const auto& info) { return std::string(info.param.name); });

class HlsSegment : public ::testing::Test {
protected:
    // `temp` is a folder of its own inside `dir`, so listing it shows only downloads and what the
    // HLS functions leave, not ffmpeg's files. The trailing slash matters, because file names are
    // appended to it directly.
    void SetUp() override {
        // GTEST_SKIP returns from SetUp and keeps the test body from running.
        if (!testsupport::haveTool("ffmpeg") || !testsupport::haveTool("openssl")) GTEST_SKIP() << "ffmpeg/openssl";
        temp = dir.file("OrvaneAAP") + "/";
        mkdir(temp.c_str(), 0700);
    }
    // `args` goes to the shell unquoted so that it can hold several options; callers must quote
    // input paths themselves. A failed run is recorded but the path is still returned, so later
    // checks may fail as a consequence.
    std::string ffmpeg(const std::string& args, const std::string& name) {
        std::string out = dir.file(name);
        EXPECT_EQ(run("ffmpeg -nostdin -v error -y " + args + " " + shellQuote(out)), 0) << args;
        return out;
    }
    // The file name depends on the rate alone: a second call in one test with the same rate and
    // another length overwrites the first tone.
    std::string tone(int rate, double seconds = 3) {
        return ffmpeg("-f lavfi -i sine=f=440:d=" + std::to_string(seconds) + " -ar " + std::to_string(rate) + " -ac 2",
                      "tone" + std::to_string(rate) + ".wav");
    }
    // A copy of `file` in the temporary folder, as the downloader leaves it.
    std::string downloaded(const std::string& file) {
        std::string copy;
        // Returns the open stream and stores its path in `copy`. The stream must be closed before
        // the path is handed on, or buffered bytes could be missing from the file.
        std::FILE* f = hlsCreateTempFile(temp.c_str(), "", &copy);
        std::vector<uint8_t> bytes = testsupport::readFile(file);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        return copy;
    }
    // Counts the opening [PACKET lines; the closing [/PACKET] lines don't match the pattern.
    // Selecting audio streams keeps video packets out of the count.
    int packets(const std::string& file) {
        return std::stoi(testsupport::capture("ffprobe -v error -select_streams a -show_packets " + shellQuote(file) +
                                              " | grep -c '^\\[PACKET'"));
    }
    testsupport::TempDir dir;
    std::string temp;
};

// One segment kind: how ffmpeg makes it and what the preparation must find.
struct prepCase {
    const char* name;
    int rate;
    const char* encode;     // ffmpeg output options
    const char* extension;
    // Codec is 0 for MP3 and 1 for AAC. The expected `framesPerChunk` values equal samples per
    // frame * 48000 / rate, rounded down: 1152 * 48000 / 44100 = 1253.9 gives 1253, and 1024 *
    // 48000 / 32000 gives 1536.
    int codec, sampleRate, framesPerChunk;
    const char* copyFormat;  // ffmpeg's stream copy of the audio to compare with ("" none)
};

// ts_video_then_aac maps the video first, so the audio has to be found by its type and not by
// being the first stream. The Xing and ID3 options stop ffmpeg's MP3 muxer from adding an info
// frame or tag, which would break the byte comparison.
const prepCase kPrep[] = {
    {"ts_mp3_48k", 48000, "-c:a libmp3lame -b:a 128k -f mpegts", "ts", 0, 48000, 1152, "-f mp3 -write_xing 0 -id3v2_version 0"},
    {"ts_mp3_44k", 44100, "-c:a libmp3lame -b:a 128k -f mpegts", "ts", 0, 44100, 1253, "-f mp3 -write_xing 0 -id3v2_version 0"},
    {"ts_aac_48k", 48000, "-c:a aac -aac_pns 0 -f mpegts", "ts", 1, 48000, 1024, "-f adts"},
    {"ts_aac_32k", 32000, "-c:a aac -aac_pns 0 -f mpegts", "ts", 1, 32000, 1536, "-f adts"},
    {"ts_video_then_aac", 44100,
     "-f lavfi -i testsrc=s=64x48:d=3 -map 1:v -map 0:a -c:v mpeg2video -c:a aac -aac_pns 0 -f mpegts", "ts", 1, 44100,
     1114, "-f adts"},
    {"packed_adts_22k", 22050, "-c:a aac -aac_pns 0 -f adts", "aac", 1, 22050, 2229, ""},
    {"packed_mp3_32k", 32000, "-c:a libmp3lame -b:a 64k -f mp3 -write_xing 0 -id3v2_version 0", "mp3", 0, 32000, 1728, ""},
};

// Uses WithParamInterface because HlsSegment already derives from Test; TestWithParam would bring
// in a second Test base.
class PrepTest : public HlsSegment, public ::testing::WithParamInterface<prepCase> {};

TEST_P(PrepTest, MatchesFfmpeg) {
    const prepCase& c = GetParam();
    std::string segment = ffmpeg("-i " + shellQuote(tone(c.rate)) + " " + c.encode, std::string("seg.") + c.extension);
    std::string input = downloaded(segment);
    hlsPreparedSegment out;
    unsigned char probeBuffer[4096];
    ASSERT_TRUE(hlsPrepareSegment(input, temp.c_str(), nullptr, nullptr, probeBuffer, &out));
    EXPECT_EQ(out.codec, c.codec);
    EXPECT_EQ(out.sampleRate, c.sampleRate);
    EXPECT_EQ(out.framesPerChunk, c.framesPerChunk);
    EXPECT_EQ(out.frameCount, packets(segment));
    // The offsets are boundaries: frame i runs from entry i to entry i + 1, so n frames need n + 1
    // entries. This is an ASSERT because front() and back() need a non-empty vector.
    ASSERT_EQ(out.frameOffsets.size(), size_t(out.frameCount) + 1);
    EXPECT_EQ(out.frameOffsets.front(), 0);
    EXPECT_EQ(out.frameOffsets.back(), out.audioBytes);
    // Strictly rising offsets mean that no frame is empty.
    for (size_t i = 1; i < out.frameOffsets.size(); i++) EXPECT_LT(out.frameOffsets[i - 1], out.frameOffsets[i]);
    // Only the prepared file is left in the temporary folder, and it is there.
    std::vector<std::string> left = testsupport::listFolder(temp);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(temp + left[0], out.filePath);
    std::vector<uint8_t> audio = testsupport::readFile(out.filePath);
    // The file holds `audioOffset` bytes, then the audio, and nothing after it.
    EXPECT_EQ(audio.size(), size_t(out.audioOffset + out.audioBytes));
    if (*c.copyFormat) {
        std::string copy = ffmpeg("-i " + shellQuote(segment) + " -map 0:a -c copy " + c.copyFormat, "copy.bin");
        EXPECT_TRUE(testsupport::readFile(copy) == audio) << "demultiplexed audio differs from ffmpeg's stream copy";
    }
    // The prepared file is left to the caller to delete.
    unlink(out.filePath.c_str());
}

INSTANTIATE_TEST_SUITE_P(Segments, PrepTest, ::testing::ValuesIn(kPrep),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HlsSegment, Id3TagBeforePackedAdts) {
    std::string adts = ffmpeg("-i " + shellQuote(tone(44100, 1)) + " -c:a aac -f adts", "seg.aac");
    // An ID3 header is 10 bytes and its last four bytes give the body size, 7 bits each. Here that
    // is 52, so the tag takes 62 bytes and the first ADTS frame starts at offset 62.
    std::vector<uint8_t> bytes = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 52};
    bytes.resize(62, 0);
    std::vector<uint8_t> body = testsupport::readFile(adts);
    bytes.insert(bytes.end(), body.begin(), body.end());
    std::string tagged = dir.file("tagged.aac");
    testsupport::writeFile(tagged, bytes.data(), bytes.size());
    hlsPreparedSegment out;
    ASSERT_TRUE(hlsPrepareSegment(downloaded(tagged), temp.c_str(), nullptr, nullptr, nullptr, &out));
    EXPECT_EQ(out.audioOffset, 62);
    EXPECT_EQ(out.frameCount, packets(adts));
    EXPECT_EQ(out.audioBytes, int32_t(body.size()));
    unlink(out.filePath.c_str());
}

TEST_F(HlsSegment, NothingFromNoiseOrHostilePackets) {
    std::vector<uint8_t> noise(50000);
    // A fixed seed gives the same noise on every run. The top byte is used because the low bits of
    // such a generator repeat after short periods.
    uint32_t x = 12345;
    for (uint8_t& b : noise) b = uint8_t((x = x * 1103515245u + 12345u) >> 24);
    std::string f = dir.file("noise");
    testsupport::writeFile(f, noise.data(), noise.size());
    hlsPreparedSegment out;
    EXPECT_FALSE(hlsPrepareSegment(downloaded(f), temp.c_str(), nullptr, nullptr, nullptr, &out));

    // Packets whose pointer field, section lengths, program-info length and PES header length all
    // point past the packet; a PES packet of length 0. Nothing may be read outside a packet.
    std::vector<uint8_t> ts;
    // Builds one 188-byte packet: `head` first, `fill` for the rest. In the heads, 0x47 is the
    // sync byte and the next two carry the start flag and PID, so 0x41 0x00 is PID 256 and 0x41
    // 0x01 is PID 257. The tables come before the PES packets because they announce PID 257 as
    // audio.
    auto packet = [&](std::initializer_list<uint8_t> head, uint8_t fill) {
        std::vector<uint8_t> p(188, fill);
        std::copy(head.begin(), head.end(), p.begin());
        ts.insert(ts.end(), p.begin(), p.end());
    };
    // The pointer byte sits at index 4, so the section would start at 5 + 183 = 188, the first
    // byte after the packet.
    packet({0x47, 0x40, 0x00, 0x10, 183}, 0xFF);                                           // pointer past the end
    packet({0x47, 0x40, 0x00, 0x10, 0, 0x00, 0xB3, 0xFF, 0, 1, 0xC1, 0, 0, 0, 1, 0xE1, 0}, 0xFF);  // PAT, PMT PID 256
    packet({0x47, 0x41, 0x00, 0x10, 0, 0x02, 0xB3, 0xFF, 0, 1, 0xC1, 0, 0, 0xE1, 0, 0xFF, 0xFF}, 0x0F);  // huge info
    // The stream entry names type 0x0F on PID 257, but its info length is 0xFFF = 4095 in a
    // section of only 23 bytes.
    packet({0x47, 0x41, 0x00, 0x10, 0, 0x02, 0xB0, 0x17, 0, 1, 0xC1, 0, 0, 0xE1, 0, 0xF0, 0, 0x0F, 0xE1, 1, 0xFF, 0xFF},
           0);                                                                             // ES info past the CRC
    packet({0x47, 0x41, 0x01, 0x10, 0, 0, 1, 0xC0, 0, 0, 0x80, 0x80, 5}, 0xFF);             // PES length 0
    packet({0x47, 0x41, 0x01, 0x30, 200}, 0xFF);                                           // adaptation field too long
    // The PES payload would start at 4 + 9 + 250 = 263, beyond the 188 bytes.
    packet({0x47, 0x41, 0x01, 0x10, 0, 0, 1, 0xC0, 0x10, 0, 0x80, 0x80, 0xFA}, 0xFF);       // header past the packet
    std::vector<unsigned char> audio;
    int32_t codec = 1;
    // Success here doesn't mean audio was found: the result is true with an empty buffer, and
    // hlsPrepareSegment refuses the same bytes below.
    EXPECT_TRUE(hlsDemuxTransportStream(ts.data(), ts.size(), &audio, &codec));
    EXPECT_TRUE(audio.empty());
    f = dir.file("hostile.ts");
    testsupport::writeFile(f, ts.data(), ts.size());
    EXPECT_FALSE(hlsPrepareSegment(downloaded(f), temp.c_str(), nullptr, nullptr, nullptr, &out));
    // Covers both refused inputs: a failed preparation also removes the downloaded file.
    EXPECT_TRUE(testsupport::listFolder(temp).empty());
}

TEST_F(HlsSegment, DecryptsLikeOpenssl) {
    const char* keyHex = "000102030405060708090a0b0c0d0e0f";
    const char* ivHex = "00000000000000000000000000000007";
    std::string segment = ffmpeg("-i " + shellQuote(tone(48000, 2)) + " -c:a libmp3lame -f mpegts", "clear.ts");
    std::string encrypted = dir.file("enc.ts"), reference = dir.file("ref.ts");
    ASSERT_EQ(run(std::string("openssl enc -aes-128-cbc -K ") + keyHex + " -iv " + ivHex + " -in " + shellQuote(segment) +
                  " -out " + shellQuote(encrypted)),
              0);
    // With -nopad the reference keeps the padding bytes at its end, so hlsDecryptSegment has to
    // keep them too. The frame count below shows that preparation copes with that tail.
    ASSERT_EQ(run(std::string("openssl enc -d -aes-128-cbc -nopad -K ") + keyHex + " -iv " + ivHex + " -in " +
                  shellQuote(encrypted) + " -out " + shellQuote(reference)),
              0);
    unsigned char key[16], iv[16];
    // Gives the bytes 00 to 0f, the same key as `keyHex`; sequence 7 likewise produces `ivHex`.
    for (int i = 0; i < 16; i++) key[i] = uint8_t(i);
    ASSERT_TRUE(hlsSegmentIV("", 7, iv));
    std::string path = downloaded(encrypted);
    // hlsDecryptSegment replaces `path` with the decrypted file's name, so the old name is saved
    // for the checks.
    std::string input = path;
    ASSERT_TRUE(hlsDecryptSegment(&path, temp.c_str(), key, iv));
    EXPECT_NE(path, input);
    EXPECT_NE(access(input.c_str(), F_OK), 0);  // the encrypted download is gone
    EXPECT_EQ(path.compare(0, temp.size(), temp), 0);
    EXPECT_TRUE(testsupport::readFile(path) == testsupport::readFile(reference));
    hlsPreparedSegment out;
    ASSERT_TRUE(hlsPrepareSegment(path, temp.c_str(), nullptr, nullptr, nullptr, &out));
    EXPECT_EQ(out.frameCount, packets(segment));
    unlink(out.filePath.c_str());
    EXPECT_TRUE(testsupport::listFolder(temp).empty());
}

TEST_F(HlsSegment, CutsAnIgnoredRange) {
    std::vector<uint8_t> bytes(3000);
    // Neighbouring bytes differ and the pattern repeats only every 256 bytes, so a cut that is off
    // by a few bytes can't match.
    for (size_t i = 0; i < bytes.size(); i++) bytes[i] = uint8_t(i * 7);
    std::string f = dir.file("whole");
    testsupport::writeFile(f, bytes.data(), bytes.size());
    std::string path = downloaded(f);
    // The arguments are offset and length: 500 and 1000 keep bytes 500 to 1499. The cut file takes
    // the place of the whole one, in `path` and in the folder.
    ASSERT_TRUE(hlsCutRange(&path, temp.c_str(), 500, 1000));
    EXPECT_TRUE(testsupport::readFile(path) == std::vector<uint8_t>(bytes.begin() + 500, bytes.begin() + 1500));
    EXPECT_EQ(testsupport::listFolder(temp).size(), 1u);
    std::string again = path;
    // The file is now exactly 1000 bytes, the requested length, so it counts as already cut
    // although it is shorter than offset plus length.
    ASSERT_TRUE(hlsCutRange(&path, temp.c_str(), 500, 1000));  // already the range: kept
    EXPECT_EQ(path, again);
    // 1000 bytes are neither the 5000 asked for nor enough to reach offset 2000. The call fails
    // and deletes the file.
    EXPECT_FALSE(hlsCutRange(&path, temp.c_str(), 2000, 5000));
    EXPECT_TRUE(testsupport::listFolder(temp).empty());
}

}  // namespace
