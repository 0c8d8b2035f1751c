// The local file reader in its three modes against pread, byte for byte; windows of the file;
// reads past the end and at negative offsets; the open error codes and the extension hint.
#include "decoder/audiofilereader.h"
#include "tests/support/TestSupport.h"

#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <random>
#include <unistd.h>

namespace {

#ifdef ORVANE_SANITIZE_BUILD
// Each mode runs this many reads twice, once on the whole file and once on a window: 800 in a
// sanitizer build, 6000 otherwise.
constexpr int kReads = 400;
#else
constexpr int kReads = 3000;
#endif

using Orvane::localAudioFileReader;

// gtest builds a new fixture for each test, so both files are written anew every time. `bytes` is
// the reference: openMode picks the file and arguments for a mode, and the tests compare what the
// reader returns with `bytes` at the same offset, plus the start of the window if there is one.
class LocalReader : public ::testing::Test {
protected:
    void SetUp() override {
        std::mt19937 rng(17);
        // Larger than the 1 MiB first window and the 256 KiB buffer, not a multiple of a page.
        bytes.resize(3 * 1048576 + 12345);
        for (auto& b : bytes) b = uint8_t(rng());
        path = dir.file("data.bin");
        ASSERT_TRUE(testsupport::writeFile(path, bytes.data(), bytes.size()));
        // The same bytes stored masked, read through the buffer.
        std::vector<uint8_t> masked = bytes;
        // XOR with the same mask undoes itself, so a reader that unmasks returns the contents of
        // `bytes`, and the read buffer is checked against the same reference as the mappings.
        for (auto& b : masked) b ^= Orvane::storageMask;
        maskedPath = dir.file("masked.bin");
        ASSERT_TRUE(testsupport::writeFile(maskedPath, masked.data(), masked.size()));
    }
    // Opens in a mode: 0 whole mapping, 1 window mapping, 2 read buffer; offset/length a window.
    void openMode(localAudioFileReader& r, int mode, int offset = 0, int length = 0) {
        Orvane::audioFormatHelp hint{};
        hint.formatHint = 100;
        // Mode 2 is reached through the masked file and its hint; modes 0 and 1 differ only in the
        // fullRead argument. The check of r.mode() below proves that the reader took the path the
        // test is about.
        Orvane::audioFormatHelp* h = mode == 2 ? Orvane::maskedFileHint() : &hint;
        ASSERT_EQ(r.open(mode == 2 ? maskedPath.c_str() : path.c_str(), mode == 0, h, offset, length, nullptr), 0);
        ASSERT_EQ(r.mode(), mode);
    }
    testsupport::TempDir dir;
    std::vector<uint8_t> bytes;
    std::string path, maskedPath;
};

// Files larger than 25 MiB are not mapped whole even with fullRead.
TEST_F(LocalReader, WholeMappingUpTo25MiB) {
    std::string big = dir.file("big.bin");
    int fd = ::open(big.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // 26214400 is 25 * 1048576, the largest size still mapped whole.
    ASSERT_EQ(ftruncate(fd, 26214400), 0);
    ::close(fd);
    localAudioFileReader r;
    ASSERT_EQ(r.open(big.c_str(), true, nullptr, 0, 0, nullptr), 0);
    EXPECT_EQ(r.mode(), 0);
    // Opened without O_TRUNC, so the file only grows by the one byte that takes it over the limit;
    // the same open call then gives mode 1.
    fd = ::open(big.c_str(), O_WRONLY);
    ASSERT_EQ(ftruncate(fd, 26214401), 0);
    ::close(fd);
    ASSERT_EQ(r.open(big.c_str(), true, nullptr, 0, 0, nullptr), 0);
    EXPECT_EQ(r.mode(), 1);
    EXPECT_EQ(r.length, 26214401);
}

// A file whose length does not fit the source's 32-bit length is refused (1007); a window of it
// that fits opens and reads from the right file offset. The files are sparse: nothing is written.
TEST_F(LocalReader, LengthsBeyond32BitsAreRefused) {
    std::string big = dir.file("huge.bin");
    int fd = ::open(big.c_str(), O_CREAT | O_RDWR | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // One more than INT32_MAX. The file is made 4096 bytes longer still.
    const int64_t size = int64_t(1) << 31;
    if (ftruncate(fd, off_t(size) + 4096) != 0) {
        ::close(fd);
        GTEST_SKIP() << "no sparse file of 2 GiB here";
    }
    const unsigned char mark[4] = {'o', 'r', 'v', 'n'};
    ASSERT_EQ(pwrite(fd, mark, 4, off_t(size) - 100), 4);
    localAudioFileReader r;
    EXPECT_EQ(r.open(big.c_str(), true, nullptr, 0, 0, nullptr), 1007);
    EXPECT_EQ(r.open(big.c_str(), false, nullptr, 0, 0, nullptr), 1007);
    // The window starts at 2147483548, which still fits an int, and only its own length of 4 has
    // to fit the reader. Read offsets count from the start of the window, so the mark is found at
    // 0.
    ASSERT_EQ(r.open(big.c_str(), true, nullptr, int(size - 100), 4, nullptr), 0);
    EXPECT_EQ(r.length, 4);
    unsigned char* data = nullptr;
    int n = 4, status = 0;
    ASSERT_EQ(r.readAudioBytesUnaligned(&data, 0, &n, &status), 2);
    ASSERT_EQ(n, 4);
    EXPECT_EQ(std::memcmp(data, mark, 4), 0);
    // One byte less than 2 GiB fits.
    ASSERT_EQ(ftruncate(fd, off_t(size) - 1), 0);
    ::close(fd);
    ASSERT_EQ(r.open(big.c_str(), true, nullptr, 0, 0, nullptr), 0);
    EXPECT_EQ(r.length, INT32_MAX);
    EXPECT_EQ(r.mode(), 1);
    n = 100;
    // From offset 2147483548 the file has 99 bytes left. Offset plus the 100 requested is
    // 2147483648, one more than an int holds, so the end must be detected without a 32-bit sum.
    ASSERT_EQ(r.readAudioBytesUnaligned(&data, int(size - 100), &n, &status), 2);
    ASSERT_EQ(n, 99);
    EXPECT_EQ(std::memcmp(data, mark, 4), 0);
    r.close();
}

class LocalReaderModes : public LocalReader, public ::testing::WithParamInterface<int> {};

TEST_P(LocalReaderModes, RandomReadsEqualPread) {
    int mode = GetParam();
    for (int window = 0; window < 2; window++) {
        SCOPED_TRACE(window ? "window of the file" : "whole file");
        // 70001 is 17 * 4096 + 369, so the window does not begin on a page boundary. It ends at
        // 2167930, well before the file's end at 3158073, so the end the reader reports has to be
        // the window's.
        int base = window ? 70001 : 0;
        int len = window ? 2 * 1048576 + 777 : int(bytes.size());
        localAudioFileReader r;
        openMode(r, mode, base, window ? len : 0);
        ASSERT_EQ(r.length, len);
        std::mt19937 rng(23 + mode);
        // In read-buffer mode a request serves at most 229376 bytes (more: 1014).
        int most = mode == 2 ? 229376 : 1500000;
        for (int i = 0; i < kReads; i++) {
            int offset = std::uniform_int_distribution<int>(0, len - 1)(rng);
            // Every seventh read, except the first, starts up to 40000 bytes before the previous
            // one, to cover short steps back as well as jumps to anywhere. The max keeps the
            // offset from going negative.
            if (i % 7 == 0 && i) offset = std::max(0, r.lastReadOffset - std::uniform_int_distribution<int>(0, 40000)(rng));
            int n = std::uniform_int_distribution<int>(0, i % 10 == 0 ? most : 5000)(rng);
            // The call overwrites n with the count delivered, so the request is kept for the
            // checks.
            int want = n;
            unsigned char* data = nullptr;
            int status = 0;
            int res = r.readAudioBytesUnaligned(&data, offset, &n, &status);
            int64_t left = int64_t(len) - offset;
            // 2 means that the request reaches or passes the end, 1 that bytes remain after it.
            // With len 3158073 and offset 3158000, a request for 73 bytes gives 2 and one for 72
            // gives 1; a request for 0 gives 1, as offset stays below len.
            ASSERT_EQ(res, int64_t(offset) + want >= len ? 2 : 1) << "offset " << offset << " bytes " << want << " status " << status;
            ASSERT_EQ(n, int(std::min<int64_t>(want, left)));
            EXPECT_EQ(r.lastReadOffset, offset);
            if (n) {
                ASSERT_EQ(std::memcmp(data, bytes.data() + base + offset, size_t(n)), 0) << "offset " << offset;
            }
        }
    }
}

TEST_P(LocalReaderModes, EndsAndNegativeOffsets) {
    int mode = GetParam();
    localAudioFileReader r;
    openMode(r, mode);
    int len = r.length;
    unsigned char* data = nullptr;
    int status = 0;
    int n = 100;
    ASSERT_EQ(r.readAudioBytesUnaligned(&data, len - 40, &n, &status), 2);
    EXPECT_EQ(n, 40);
    EXPECT_EQ(std::memcmp(data, bytes.data() + len - 40, 40), 0);
    n = 100;
    // A read exactly at the end is no error: it gives the end code with no bytes, and still moves
    // lastReadOffset.
    EXPECT_EQ(r.readAudioBytesUnaligned(&data, len, &n, &status), 2);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(r.lastReadOffset, len);
    n = 10;
    EXPECT_EQ(r.readAudioBytesUnaligned(&data, len + 5000000, &n, &status), 2);
    EXPECT_EQ(n, 0);
    // INT32_MIN has no positive counterpart in an int, so it also covers code that would negate
    // the offset.
    for (int offset : {-1, -100, INT32_MIN}) {
        n = 50;
        // Cleared before each call, so a nonzero value afterwards was set by this call.
        status = 0;
        EXPECT_EQ(r.readAudioBytesUnaligned(&data, offset, &n, &status), -1) << offset;
        EXPECT_NE(status, 0);
    }
    n = -5;
    EXPECT_EQ(r.readAudioBytesUnaligned(&data, 10, &n, &status), -1);
    if (mode == 2) {
        // More than the buffer serves forwards.
        n = 229377;
        status = 0;
        EXPECT_EQ(r.readAudioBytesUnaligned(&data, 40000, &n, &status), -1);
        EXPECT_EQ(status, 1014);
    }
}

// The parameter is the index, so the names must stay in the order of openMode's mode numbers.
std::string modeName(const ::testing::TestParamInfo<int>& i) {
    const char* names[] = {"WholeMapping", "WindowMapping", "ReadBuffer"};
    return names[i.param];
}
INSTANTIATE_TEST_SUITE_P(Modes, LocalReaderModes, ::testing::Values(0, 1, 2), modeName);

TEST_F(LocalReader, WindowsPastTheEnd) {
    localAudioFileReader r;
    int size = int(bytes.size());
    // Here the mode only sets fullRead, so both ways of mapping must refuse and clip windows
    // alike.
    for (int mode : {0, 1}) {
        // Starting at or past the end: refused (mapping there would fault on access).
        EXPECT_EQ(r.open(path.c_str(), mode == 0, nullptr, size, 100, nullptr), 1007);
        EXPECT_EQ(r.open(path.c_str(), mode == 0, nullptr, size + 100000, 100, nullptr), 1007);
        // Running past the end: clipped to the file.
        ASSERT_EQ(r.open(path.c_str(), mode == 0, nullptr, size - 1000, 5000000, nullptr), 0);
        EXPECT_EQ(r.length, 1000);
        unsigned char* data = nullptr;
        int n = 5000, status = 0;
        EXPECT_EQ(r.readAudioBytesUnaligned(&data, 0, &n, &status), 2);
        ASSERT_EQ(n, 1000);
        EXPECT_EQ(std::memcmp(data, bytes.data() + size - 1000, 1000), 0);
    }
}

TEST_F(LocalReader, OpenCodesAndExtensionHint) {
    localAudioFileReader r;
    EXPECT_EQ(r.open(nullptr, true, nullptr, 0, 0, nullptr), 1001);
    EXPECT_EQ(r.open(dir.file("none.wav").c_str(), true, nullptr, 0, 0, nullptr), 1006);
    // 16 bytes is the smallest file accepted. The order matters: the length checked after the loop
    // is that of the second file.
    for (int size : {15, 16}) {
        std::string p = dir.file(size == 15 ? "s15.bin" : "s16.bin");
        ASSERT_TRUE(testsupport::writeFile(p, bytes.data(), size_t(size)));
        EXPECT_EQ(r.open(p.c_str(), true, nullptr, 0, 0, nullptr), size == 15 ? 1008 : 0);
    }
    EXPECT_EQ(r.length, 16);
    r.close();
    EXPECT_EQ(r.length, 0);
    struct {
        const char* name;
        int hint;
    } cases[] = {{"a.MP3", 0}, {"b.m4a", 1}, {"c.AAC", 1}, {"d.wav", 2}, {"e.aif", 3}, {"f.AIFF", 3},
                 {"g.aifc", 3}, {"h.flac", 77}};
    for (auto& c : cases) {
        std::string p = dir.file(c.name);
        ASSERT_TRUE(testsupport::writeFile(p, bytes.data(), 100));
        Orvane::audioFormatHelp hint{};
        // 77 is none of the codes expected from an extension, so it shows whether open replaced
        // the hint. The contents are the same random bytes for each name, so the hint can only
        // come from the extension, in either case of letters; "h.flac" leaves it alone.
        hint.formatHint = 77;
        EXPECT_EQ(r.open(p.c_str(), true, &hint, 0, 0, nullptr), 0);
        EXPECT_EQ(hint.formatHint, c.hint) << c.name;
    }
}

}  // namespace
