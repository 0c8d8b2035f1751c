// A local file that another program truncates while it is open: in each reading mode the reader
// serves only bytes the file still holds (equal to what it held), and the stream ends at the new
// end without a signal. Through the decoder front over WAV files made by sox (mapped whole and
// through the window), and through the WAV reader over the read buffer.
#include "decoder/OrvaneDecoder.h"
#include "decoder/OrvaneDecoderWave.h"
#include "decoder/audiofilereader.h"
#include "tests/support/TestSupport.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <random>
#include <unistd.h>

namespace {

using Orvane::localAudioFileReader;

void truncateFile(const std::string& path, int64_t size) {
    // Another descriptor, as another program would have.
    int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, off_t(size)), 0);
    ::close(fd);
}

// Body offset of the first "data" chunk of a RIFF file.
int64_t dataOffset(const std::vector<uint8_t>& wav) {
    for (size_t i = 12; i + 8 <= wav.size(); i++)
        if (std::memcmp(wav.data() + i, "data", 4) == 0) return int64_t(i) + 8;
    return -1;
}

// Reader level: random reads before and after the truncation, in each mode. In read-buffer mode
// the buffer keeps what it read before the truncation (a copy, served as it was): there the
// reads before it stay inside the buffer's first fill and the new end lies beyond it.
struct ShrinkCase {
    const char* name;
    int mode;            // 0 whole mapping, 1 window mapping, 2 read buffer
    int readsBefore;     // reads in [0, beforeLimit)
    int beforeLimit;
    int64_t newSize;     // -1: half the file plus 333 bytes
};

void PrintTo(const ShrinkCase& c, std::ostream* os) { *os << c.name; }

class ShrinkingReader : public ::testing::TestWithParam<ShrinkCase> {};

TEST_P(ShrinkingReader, ServesOnlyWhatTheFileStillHolds) {
    const ShrinkCase& c = GetParam();
    testsupport::TempDir dir;
    std::mt19937 rng(41);
    std::vector<uint8_t> bytes(3 * 1048576 + 4321);
    for (auto& b : bytes) b = uint8_t(rng());
    std::vector<uint8_t> stored = bytes;
    if (c.mode == 2)
        for (auto& b : stored) b ^= Orvane::storageMask;
    const std::string path = dir.file("shrinking.bin");
    ASSERT_TRUE(testsupport::writeFile(path, stored.data(), stored.size()));
    const int len = int(bytes.size());
    const int64_t newSize = c.newSize < 0 ? len / 2 + 333 : c.newSize;

    localAudioFileReader r;
    Orvane::audioFormatHelp hint{};
    ASSERT_EQ(r.open(path.c_str(), c.mode == 0, c.mode == 2 ? Orvane::maskedFileHint() : &hint, 0, 0, nullptr), 0);
    ASSERT_EQ(r.mode(), c.mode);
    auto read = [&](int offset, int want, bool after) {
        unsigned char* data = nullptr;
        int n = want, status = 0;
        const int res = r.readAudioBytesUnaligned(&data, offset, &n, &status);
        ASSERT_TRUE(res == 1 || res == 2) << "offset " << offset << " bytes " << want << " status " << status;
        ASSERT_GE(n, 0);
        ASSERT_LE(n, want);
        if (after) {
            ASSERT_LE(int64_t(offset) + (n ? n : 0), std::max<int64_t>(newSize, offset)) << "offset " << offset;
            // A short answer is the end of the stream.
            if (n < want) {
                ASSERT_EQ(res, 2);
            }
        } else {
            ASSERT_EQ(n, std::min(want, len - offset));
        }
        if (n) {
            ASSERT_EQ(std::memcmp(data, bytes.data() + offset, size_t(n)), 0) << "offset " << offset;
        }
    };
    for (int i = 0; i < c.readsBefore; i++) {
        const int offset = std::uniform_int_distribution<int>(0, c.beforeLimit - 1)(rng);
        read(offset, std::uniform_int_distribution<int>(1, std::min(4000, c.beforeLimit - offset))(rng), false);
    }
    truncateFile(path, newSize);
    for (int i = 0; i < 400; i++) {
        int offset = std::uniform_int_distribution<int>(0, len - 1)(rng);
        if (i % 3 == 0) offset = std::max(0, int(newSize) - std::uniform_int_distribution<int>(0, 70000)(rng));
        read(offset, std::uniform_int_distribution<int>(1, i % 9 == 0 ? 200000 : 6000)(rng), true);
    }
    // Sequentially the stream ends exactly at the new end.
    int offset = 0, result = 1;
    while (result == 1) {
        unsigned char* data = nullptr;
        int n = 40000, status = 0;
        result = r.readAudioBytesUnaligned(&data, offset, &n, &status);
        ASSERT_TRUE(result == 1 || result == 2) << status;
        offset += n;
    }
    EXPECT_EQ(offset, newSize);
    EXPECT_EQ(r.mode(), 2);
}

const ShrinkCase kShrinkCases[] = {
    {"WholeMappingToHalf", 0, 50, 3 * 1048576, -1},
    {"WholeMappingToZero", 0, 50, 3 * 1048576, 0},
    {"WholeMappingInsideTheFirstPage", 0, 20, 4000, 1000},
    {"WindowMappingInsideTheWindow", 1, 50, 1048576, 700001},
    {"WindowMappingBeyondTheWindow", 1, 50, 1048576, -1},
    {"WindowMappingToZero", 1, 50, 1048576, 0},
    {"ReadBufferBeyondTheBuffer", 2, 50, 200000, -1},
};
INSTANTIATE_TEST_SUITE_P(Modes, ShrinkingReader, ::testing::ValuesIn(kShrinkCases),
                         [](const ::testing::TestParamInfo<ShrinkCase>& i) { return std::string(i.param.name); });

// Decoder level: a WAV is decoded for a while, truncated, and decoded on to the end.
struct FrontCase {
    const char* name;
    double seconds;         // 10 s is mapped whole, 160 s (27 MiB) through the window
    int framesBefore;       // decoded before the truncation
    double keepFraction;    // of the data bytes the file keeps (plus 3 bytes: a partial frame)
};

void PrintTo(const FrontCase& c, std::ostream* os) { *os << c.name; }

class ShrinkingWav : public ::testing::TestWithParam<FrontCase> {};

std::vector<int16_t> decodeRest(Orvane::Decoder& d, int* last) {
    std::vector<int16_t> out;
    std::vector<int16_t> buf(8192 * 2);
    int r;
    while ((r = d.decodeAudio(buf.data(), 4096)) > 0) out.insert(out.end(), buf.begin(), buf.begin() + size_t(r) * 2);
    *last = r;
    return out;
}

TEST_P(ShrinkingWav, DecodingEndsAtTheNewEnd) {
    REQUIRE_TOOL("sox");
    const FrontCase& c = GetParam();
    testsupport::TempDir dir;
    const std::string path = dir.file("tone.wav");
    char cmd[512];
    std::snprintf(cmd, sizeof cmd, "sox -D -n -r 44100 -c 2 -b 16 %s synth %.1f sine 300:5000 vol 0.5 2>/dev/null",
                  path.c_str(), c.seconds);
    ASSERT_EQ(testsupport::run(cmd), 0);
    const std::vector<uint8_t> wav = testsupport::readFile(path);
    const int64_t body = dataOffset(wav);
    ASSERT_GT(body, 0);
    const int64_t dataBytes = int64_t(wav.size()) - body;
    const int64_t newSize = body + int64_t(double(dataBytes) * c.keepFraction) + 3;
    const int64_t framesLeft = (newSize - body) / 4;
    const int16_t* reference = reinterpret_cast<const int16_t*>(wav.data() + body);

    Orvane::Decoder d;
    ASSERT_EQ(d.open(path.c_str()), 0);
    ASSERT_EQ(d.getFormat(), 3);
    std::vector<int16_t> decoded;
    std::vector<int16_t> buf(8192 * 2);
    while (int64_t(decoded.size() / 2) < c.framesBefore) {
        const int r = d.decodeAudio(buf.data(), 4096);
        ASSERT_GT(r, 0);
        decoded.insert(decoded.end(), buf.begin(), buf.begin() + size_t(r) * 2);
    }
    truncateFile(path, newSize);
    int last = 1;
    std::vector<int16_t> rest = decodeRest(d, &last);
    decoded.insert(decoded.end(), rest.begin(), rest.end());
    EXPECT_TRUE(last == 0 || last == -3) << last;
    const int64_t frames = int64_t(decoded.size() / 2);
    // Everything decoded before the truncation stays; after it, nothing past the new end.
    EXPECT_EQ(frames, std::max<int64_t>(framesLeft, (c.framesBefore + 4095) / 4096 * 4096));
    ASSERT_LE(frames * 4, dataBytes);
    EXPECT_EQ(std::memcmp(decoded.data(), reference, size_t(frames) * 4), 0);
    // Seeking back and decoding again stays inside the new end.
    ASSERT_TRUE(d.setPositionPrecise(0));
    std::vector<int16_t> again = decodeRest(d, &last);
    EXPECT_TRUE(last == 0 || last == -3) << last;
    EXPECT_EQ(int64_t(again.size() / 2), framesLeft);
    if (!again.empty()) {
        EXPECT_EQ(std::memcmp(again.data(), reference, std::min(again.size() * 2, size_t(framesLeft) * 4)), 0);
    }
}

const FrontCase kFrontCases[] = {
    {"WholeMappingToHalf", 10.0, 40000, 0.5},
    {"WholeMappingBehindThePosition", 10.0, 200000, 0.1},
    {"WholeMappingToTheHeader", 10.0, 4096, 0.0},
    {"WindowMappingInsideTheWindow", 160.0, 40000, 0.02},
    {"WindowMappingFarAhead", 160.0, 300000, 0.6},
};
INSTANTIATE_TEST_SUITE_P(Files, ShrinkingWav, ::testing::ValuesIn(kFrontCases),
                         [](const ::testing::TestParamInfo<FrontCase>& i) { return std::string(i.param.name); });

// The WAV reader over the read buffer (a masked file): the short read at the new end ends the
// stream with the frames before it.
TEST(ShrinkingWavReadBuffer, ShortReadEndsTheStream) {
    REQUIRE_TOOL("sox");
    testsupport::TempDir dir;
    const std::string plain = dir.file("tone.wav");
    ASSERT_EQ(testsupport::run("sox -D -n -r 44100 -c 2 -b 16 " + plain + " synth 10 sine 440 vol 0.5 2>/dev/null"), 0);
    std::vector<uint8_t> wav = testsupport::readFile(plain);
    const int64_t body = dataOffset(wav);
    ASSERT_GT(body, 0);
    std::vector<uint8_t> masked = wav;
    for (auto& b : masked) b ^= Orvane::storageMask;
    const std::string path = dir.file("masked.wav");
    ASSERT_TRUE(testsupport::writeFile(path, masked.data(), masked.size()));

    localAudioFileReader source;
    ASSERT_EQ(source.open(path.c_str(), true, Orvane::maskedFileHint(), 0, 0, nullptr), 0);
    ASSERT_EQ(source.mode(), 2);
    Orvane::waveFile codec;
    int duration = 0;
    unsigned rate = 0, fpc = 0, end = 0;
    bool readError = false;
    Orvane::audioFormatHelp hint{};
    ASSERT_TRUE(codec.open(&source, 0, &hint, &duration, &rate, &fpc, &end, false, &readError));
    int position = 0;
    ASSERT_EQ(codec.seek(0, true, &position), Orvane::Decoder_OK);
    std::vector<int16_t> out(40000 * 2);
    unsigned frames = 1024;
    ASSERT_EQ(codec.decode(out.data(), &frames), Orvane::Decoder_OK);
    const int64_t newSize = 1048576 + 1;
    truncateFile(path, newSize);
    int64_t total = frames;
    int r = Orvane::Decoder_OK;
    while (r == Orvane::Decoder_OK) {
        frames = 40000;
        r = codec.decode(out.data(), &frames);
        if (frames) {
            ASSERT_EQ(std::memcmp(out.data(), wav.data() + body + total * 4, size_t(frames) * 4), 0) << total;
        }
        total += frames;
    }
    EXPECT_TRUE(r == Orvane::Decoder_EndOfFile || r == Orvane::Decoder_Error) << r;
    EXPECT_EQ(total, (newSize - body) / 4);
}

}  // namespace
