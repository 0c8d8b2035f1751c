// The decoder front: routing of sources and formats, silence before the start, seeks past the
// end, the edge-silence scans on files with known pads (made by sox), chains in memory read
// across nodes, and the readers' chunk-walk faults (sizes near 2^32, rate 0, short extensible fmt).
#include "decoder/OrvaneDecoder.h"
#include "decoder/OrvaneDecoderWave.h"
#include "decoder/audiofilereader.h"
#include "tests/support/TestSupport.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <random>

namespace {

class Front : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testsupport::haveTool("sox")) GTEST_SKIP() << "sox missing";
        wav = dir.file("tone.wav");
        ASSERT_EQ(testsupport::run("sox -D -n -r 44100 -c 2 -b 16 " + wav + " synth 0.5 sine 440 vol 0.5 2>/dev/null"), 0);
    }
    std::vector<int16_t> decodeAll(Orvane::Decoder& d, unsigned step = 4096) {
        std::vector<int16_t> out, buf((step + 8192) * 2);
        int r;
        while ((r = d.decodeAudio(buf.data(), step)) > 0) out.insert(out.end(), buf.begin(), buf.begin() + size_t(r) * 2);
        EXPECT_EQ(r, 0);
        return out;
    }
    testsupport::TempDir dir;
    std::string wav;
};

TEST_F(Front, RoutingTable) {
    std::vector<uint8_t> file = testsupport::readFile(wav);
    std::string renamed = dir.file("really-a-wav.mp3");
    ASSERT_TRUE(testsupport::writeFile(renamed, file.data(), file.size()));
    std::vector<uint8_t> noise(4000);
    std::mt19937 rng(1);
    for (auto& b : noise) b = uint8_t(rng());
    std::string random = dir.file("noise.wav");
    ASSERT_TRUE(testsupport::writeFile(random, noise.data(), noise.size()));
    std::string fifteen = dir.file("fifteen.wav");
    ASSERT_TRUE(testsupport::writeFile(fifteen, file.data(), 15));
    struct {
        const char* name;
        const char* path;
        int status;
        int format;
    } cases[] = {
        {"WAV named .mp3 opens as WAV", renamed.c_str(), 0, 3},
        {"random bytes", random.c_str(), 1005, -1},
        {"15-byte file", fifteen.c_str(), 1008, -1},
        {"null path", nullptr, 1001, -1},
        {"missing file", "/nonexistent/x.wav", 1006, -1},
        {"unregistered encoded chain", "memory://audiofile.4096", 1001, -1},
        {"unregistered raw chain", "memory://raw_pcm_16.0x7fff0000", 1001, -1},
        {"chain address 0", "memory://AUDIOFILE.0", 1001, -1},
        {"chain address overflow", "memory://audiofile.999999999999999999999999", 1001, -1},
    };
    Orvane::Decoder d;
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(d.open(c.path), c.status);
        if (c.format >= 0) {
            EXPECT_EQ(d.getFormat(), c.format);
            EXPECT_EQ(d.getDurationFrames(), 22050);
        } else {
            short out[8192];
            EXPECT_EQ(d.decodeAudio(out, 10), -3);  // nothing open
        }
    }
    EXPECT_STREQ(Orvane::Decoder::statusCodeToString(1005), "Unknown file format.");
    EXPECT_STREQ(Orvane::Decoder::statusCodeToString(1013), "Open error.");
    EXPECT_STREQ(Orvane::Decoder::statusCodeToString(424242), "Decoder Error");
    EXPECT_EQ(d.openMemory(nullptr), 1001);
}

TEST_F(Front, NegativeSeekGivesSilenceFirstAndSeeksPastTheEndStay) {
    Orvane::Decoder d;
    ASSERT_EQ(d.open(wav.c_str()), 0);
    std::vector<int16_t> ref = decodeAll(d);
    ASSERT_EQ(ref.size(), 22050u * 2);
    ASSERT_TRUE(d.setPositionPrecise(-4410));
    EXPECT_EQ(d.getPositionFrames(), -4410);
    std::vector<int16_t> got = decodeAll(d, 1000);
    ASSERT_EQ(got.size(), (22050u + 4410u) * 2);
    for (size_t i = 0; i < 4410 * 2; i++) ASSERT_EQ(got[i], 0);
    EXPECT_TRUE(std::equal(ref.begin(), ref.end(), got.begin() + 4410 * 2));
    // At or past the duration: true, the position stays.
    ASSERT_TRUE(d.setPositionQuick(1000));
    EXPECT_TRUE(d.setPositionPrecise(22050));
    EXPECT_TRUE(d.setPositionQuick(500000));
    EXPECT_EQ(d.getPositionFrames(), 1000);
}

TEST_F(Front, EdgeScansFindKnownPads) {
    std::string padded = dir.file("padded.aiff");
    // 1000 frames of digital silence before, 2345 after a second of noise.
    ASSERT_EQ(testsupport::run("sox -D -n -r 48000 -c 2 -b 24 " + padded +
                               " synth 1 whitenoise vol 0.5 pad 1000s 2345s 2>/dev/null"),
              0);
    Orvane::Decoder d;
    ASSERT_EQ(d.open(padded.c_str()), 0);
    int duration = d.getDurationFrames();
    ASSERT_EQ(duration, 48000 + 3345);
    std::vector<int16_t> pcm = decodeAll(d);
    // The scans agree with a plain look at the decoded samples.
    int first = -1, last = -1;
    for (int i = 0; i < duration; i++)
        if (std::abs(pcm[size_t(i) * 2]) > 32 || std::abs(pcm[size_t(i) * 2 + 1]) > 32) {
            if (first < 0) first = i;
            last = i;
        }
    EXPECT_NEAR(first, 1000, 3);
    EXPECT_NEAR(last + 1, 48000 + 1000, 3);
    EXPECT_EQ(d.getAudioStartFrame(0, 0), first);
    EXPECT_EQ(d.getAudioEndFrame(0, 0), last + 1);
    // Limits: nothing audible in the first 900 frames; the end scan bounded to the last 1000.
    EXPECT_EQ(d.getAudioStartFrame(900, 0), 0);
    EXPECT_EQ(d.getAudioEndFrame(1000, 0), duration - 1000);
}

// sox writes COMM first; the same file with COMM moved to the end (plain AIFF: an 18-byte body that
// ends the file; AIFF-C: the compression type and name at the end) decodes to the same samples.
TEST_F(Front, AiffWithCommAsTheLastChunk) {
    Orvane::Decoder plain;
    ASSERT_EQ(plain.open(wav.c_str()), 0);
    const std::vector<int16_t> ref = decodeAll(plain);
    for (const char* ext : {"aiff", "aifc"}) {
        SCOPED_TRACE(ext);
        const std::string made = dir.file(std::string("made.") + ext);
        ASSERT_EQ(testsupport::run("sox -D " + wav + " " + made + " 2>/dev/null"), 0);
        const std::vector<uint8_t> file = testsupport::readFile(made);
        ASSERT_GT(file.size(), 12u);
        auto be32 = [](const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; };
        std::vector<uint8_t> comm, others;
        for (size_t pos = 12; pos + 8 <= file.size();) {
            const size_t end = std::min(file.size(), pos + 8 + be32(&file[pos + 4]) + (be32(&file[pos + 4]) & 1));
            std::vector<uint8_t>& to = std::memcmp(&file[pos], "COMM", 4) == 0 ? comm : others;
            to.insert(to.end(), file.begin() + long(pos), file.begin() + long(end));
            pos = end;
        }
        ASSERT_FALSE(comm.empty());
        if (std::string(ext) == "aiff") ASSERT_EQ(be32(&comm[4]), 18u);
        else ASSERT_GE(be32(&comm[4]), 22u);
        std::vector<uint8_t> moved(file.begin(), file.begin() + 12);
        moved.insert(moved.end(), others.begin(), others.end());
        moved.insert(moved.end(), comm.begin(), comm.end());
        ASSERT_EQ(moved.size(), file.size());
        const std::string last = dir.file(std::string("comm-last.") + ext);
        ASSERT_TRUE(testsupport::writeFile(last, moved.data(), moved.size()));
        Orvane::Decoder d;
        ASSERT_EQ(d.open(last.c_str()), 0);
        EXPECT_EQ(d.getSamplerate(), 44100u);
        EXPECT_EQ(decodeAll(d), ref);
    }
}

TEST_F(Front, EncodedChainsAcrossNodesAndGrowing) {
    std::vector<uint8_t> file = testsupport::readFile(wav);
    Orvane::Decoder plain;
    ASSERT_EQ(plain.open(wav.c_str()), 0);
    std::vector<int16_t> ref = decodeAll(plain);

    // The file in nodes of odd sizes: reads spanning nodes are copied together.
    void* chain = Orvane::AudioInMemory::create(1, 0, unsigned(file.size()), false);
    size_t at = 0;
    for (size_t n : {size_t(7), size_t(30), size_t(4093), size_t(40000)}) {
        void* part = std::malloc(n);
        std::memcpy(part, file.data() + at, n);
        Orvane::AudioInMemory::append(chain, part, unsigned(n));
        at += n;
    }
    // Not complete yet: the rest is missing, so the open must wait (7) or reads answer buffering.
    Orvane::Decoder d;
    int st = d.openMemory(chain);
    ASSERT_TRUE(st == 0 || st == 7) << st;
    if (st == 0) {
        std::vector<int16_t> buf((4096 + 8192) * 2);
        int r;
        while ((r = d.decodeAudio(buf.data(), 4096)) > 0) {}
        EXPECT_EQ(r, -1);
    }
    void* rest = std::malloc(file.size() - at);
    std::memcpy(rest, file.data() + at, file.size() - at);
    Orvane::AudioInMemory::append(chain, rest, unsigned(file.size() - at));
    Orvane::AudioInMemory::complete(chain);
    ASSERT_EQ(d.openMemory(chain), 0);
    EXPECT_EQ(d.getDurationFrames(), 22050);
    EXPECT_TRUE(decodeAll(d, 777) == ref);
    Orvane::AudioInMemory::release(chain);
    ASSERT_EQ(d.open(nullptr), 1001);
    ASSERT_EQ(d.open(wav.c_str()), 0);  // the memory view is closed: the chain is freed
    EXPECT_EQ(d.openMemory(chain), 1001);

    // Bytes held by the caller.
    EXPECT_EQ(d.openAudioFileInMemory(file.data(), unsigned(file.size())), 0);
    EXPECT_TRUE(decodeAll(d, 5000) == ref);
    uint8_t junk[64] = {1, 2, 3};
    EXPECT_EQ(Orvane::Decoder::decodeToAudioInMemory(junk, sizeof junk), nullptr);
}

// A chain that starts without a known length (size 0, not complete) opens and plays what is
// there; once the host announces the size and completes it, the front rebuilds its reader on the
// same source (the hint block kept from the open) and goes on from where it stood.
TEST_F(Front, GrowingChainReconnectsWhenItsLengthBecomesKnown) {
    std::vector<uint8_t> file = testsupport::readFile(wav);
    Orvane::Decoder plain;
    ASSERT_EQ(plain.open(wav.c_str()), 0);
    std::vector<int16_t> ref = decodeAll(plain);

    void* chain = Orvane::AudioInMemory::create(1, 0, 0, false);
    size_t half = file.size() / 2;
    void* first = std::malloc(half);
    std::memcpy(first, file.data(), half);
    Orvane::AudioInMemory::append(chain, first, unsigned(half));
    Orvane::Decoder d;
    ASSERT_EQ(d.openMemory(chain), 0);
    std::vector<int16_t> got, buf((1000 + 8192) * 2);
    int r;
    while ((r = d.decodeAudio(buf.data(), 1000)) > 0) got.insert(got.end(), buf.begin(), buf.begin() + size_t(r) * 2);
    ASSERT_EQ(r, -1);  // waiting for the rest
    ASSERT_GT(got.size(), 0u);
    int position = d.getPositionFrames();
    EXPECT_EQ(position, int(got.size() / 2));

    void* rest = std::malloc(file.size() - half);
    std::memcpy(rest, file.data() + half, file.size() - half);
    Orvane::AudioInMemory::append(chain, rest, unsigned(file.size() - half));
    Orvane::AudioInMemory::setSize(chain, unsigned(file.size()));
    Orvane::AudioInMemory::complete(chain);
    while ((r = d.decodeAudio(buf.data(), 1000)) > 0) got.insert(got.end(), buf.begin(), buf.begin() + size_t(r) * 2);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(d.getDurationFrames(), 22050);
    EXPECT_EQ(d.getPositionFrames(), 22050);
    EXPECT_TRUE(got == ref);
    // The rebuilt reader seeks like the first one.
    ASSERT_TRUE(d.setPositionPrecise(100));
    ASSERT_EQ(d.decodeAudio(buf.data(), 1000), 1024);
    EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + 2048, ref.begin() + 200));
    Orvane::AudioInMemory::release(chain);
    ASSERT_EQ(d.open(wav.c_str()), 0);
}

// A decoder that stands before frame 0 (silence still to play) when it reconnects keeps that
// position: after a seek to -500, 500 silent frames come first, then the file from frame 0 (not
// the file 500 frames early). The source learns the announced size on its next read, so the
// reconnect comes with the first decode after the seek.
TEST_F(Front, ReconnectKeepsTheSilenceBeforeTheStart) {
    std::vector<uint8_t> file = testsupport::readFile(wav);
    Orvane::Decoder plain;
    ASSERT_EQ(plain.open(wav.c_str()), 0);
    std::vector<int16_t> ref = decodeAll(plain);
    for (int lead : {500, 1, 4096, 5000}) {
        SCOPED_TRACE(lead);
        void* chain = Orvane::AudioInMemory::create(1, 0, 0, false);
        void* data = std::malloc(file.size());
        std::memcpy(data, file.data(), file.size());
        Orvane::AudioInMemory::append(chain, data, unsigned(file.size()));
        Orvane::Decoder d;
        ASSERT_EQ(d.openMemory(chain), 0);
        Orvane::AudioInMemory::setSize(chain, unsigned(file.size()));
        Orvane::AudioInMemory::complete(chain);
        std::vector<int16_t> buf((1000 + 8192) * 2);
        ASSERT_GT(d.decodeAudio(buf.data(), 1000), 0);
        ASSERT_TRUE(d.setPositionPrecise(-lead));
        std::vector<int16_t> got = decodeAll(d, 1000);
        ASSERT_EQ(got.size(), ref.size() + size_t(lead) * 2);
        EXPECT_TRUE(std::all_of(got.begin(), got.begin() + lead * 2, [](int16_t v) { return v == 0; }));
        EXPECT_TRUE(std::equal(ref.begin(), ref.end(), got.begin() + lead * 2));
        Orvane::AudioInMemory::release(chain);
        ASSERT_EQ(d.open(wav.c_str()), 0);
    }
}

// A chain made by create and completed before its first node has no data after its header: a
// view must not read its announced size from there (only createSelfContained chains are laid
// out that way). Once the node is appended the chain reads normally.
TEST_F(Front, ChainCompletedBeforeItsFirstNodeIsNotSelfContained) {
    std::vector<uint8_t> file = testsupport::readFile(wav);
    Orvane::Decoder plain;
    ASSERT_EQ(plain.open(wav.c_str()), 0);
    std::vector<int16_t> ref = decodeAll(plain);

    void* encoded = Orvane::AudioInMemory::create(1, 0, unsigned(file.size()), true);
    Orvane::Decoder d;
    EXPECT_NE(d.openMemory(encoded), 0);
    void* copy = std::malloc(file.size());
    std::memcpy(copy, file.data(), file.size());
    Orvane::AudioInMemory::append(encoded, copy, unsigned(file.size()));
    ASSERT_EQ(d.openMemory(encoded), 0);
    EXPECT_TRUE(decodeAll(d, 1000) == ref);

    void* raw = Orvane::AudioInMemory::create(1, 44100, 100000, true);
    ASSERT_EQ(d.openMemory(raw), 0);
    short out[4096 * 2];
    EXPECT_EQ(d.decodeAudio(out, 4096), -3);  // complete, and nothing in it
    EXPECT_EQ(d.getAudioStartFrame(0, 0), 0);
    EXPECT_EQ(d.getAudioEndFrame(0, 0), -1);

    Orvane::AudioInMemory::release(encoded);
    Orvane::AudioInMemory::release(raw);
    ASSERT_EQ(d.open(wav.c_str()), 0);  // both views let their chains go: freed
}

// A hand-made WAV header over a memory source.
class bytesSource final : public Orvane::audioDataProvider {
public:
    explicit bytesSource(std::vector<uint8_t> b) : bytes(std::move(b)) {
        length = int32_t(bytes.size());
        fullyAvailable = true;
    }
    int open(const char*, bool, Orvane::audioFormatHelp*, int, int, Orvane::httpRequest*) override { return 0; }
    void close() override {}
    int readAudioBytesUnaligned(unsigned char** data, int offset, int* n, int*) override {
        if (offset < 0 || *n < 0) return -1;
        lastReadOffset = offset;
        if (offset >= length) {
            *n = 0;
            return 2;
        }
        int r = 1;
        if (int64_t(offset) + *n >= length) {
            *n = length - offset;
            r = 2;
        }
        *data = bytes.data() + offset;
        return r;
    }
    std::vector<uint8_t> bytes;
};

void put32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; i++) b.push_back(uint8_t(v >> (8 * i)));
}
void put16(std::vector<uint8_t>& b, uint32_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void putId(std::vector<uint8_t>& b, const char* id) {
    for (int i = 0; i < 4; i++) b.push_back(uint8_t(id[i]));
}

std::vector<uint8_t> makeWav(uint16_t tag, uint32_t fmtSize, uint32_t rate, uint16_t bits, bool tagBeforeData,
                             uint32_t junkSize = 0) {
    std::vector<uint8_t> b;
    putId(b, "RIFF");
    put32(b, 0);
    putId(b, "WAVE");
    if (junkSize) {
        putId(b, "junk");
        put32(b, junkSize);
        // A small chunk gets its body and, when odd, the pad byte; a huge one only its header.
        if (junkSize < 1000)
            for (uint32_t i = 0; i < junkSize + (junkSize & 1); i++) b.push_back(0);
    }
    auto fmt = [&] {
        putId(b, "fmt ");
        put32(b, fmtSize);
        size_t start = b.size();
        put16(b, tag);
        put16(b, 2);
        put32(b, rate);
        put32(b, rate * 2 * bits / 8);
        put16(b, 2 * bits / 8);
        put16(b, bits);
        if (fmtSize >= 40) {
            put16(b, 22);
            put16(b, bits);
            put32(b, 3);
            put16(b, 1);  // sub-format PCM
            const uint8_t tail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
            for (uint8_t t : tail) b.push_back(t);
        }
        while (b.size() - start < fmtSize) b.push_back(0);
    };
    if (tagBeforeData) fmt();
    putId(b, "data");
    put32(b, 4000);
    for (int i = 0; i < 4000; i++) b.push_back(uint8_t(i));
    if (!tagBeforeData) fmt();
    return b;
}

TEST(WaveChunks, HeaderFaultsAreRefusedOrHandedOn) {
    struct {
        const char* name;
        std::vector<uint8_t> bytes;
        bool opens;
        int dataChunkOffset;
    } cases[] = {
        {"plain 16-bit", makeWav(1, 16, 44100, 16, true), true, 44},
        {"extensible PCM sub-format", makeWav(0xFFFE, 40, 44100, 16, true), true, 68},
        {"extensible fmt shorter than 40 bytes", makeWav(0xFFFE, 18, 44100, 16, true), false, 46},
        {"rate 0", makeWav(1, 16, 0, 16, true), false, 44},
        {"rate 7999", makeWav(1, 16, 7999, 16, true), false, 44},
        {"rate 384001", makeWav(1, 16, 384001, 16, true), false, 44},
        {"rate 384000", makeWav(1, 16, 384000, 16, true), true, 44},
        {"8-bit", makeWav(1, 16, 44100, 8, true), false, 44},
        {"MPEG Layer III tag before data", makeWav(0x55, 16, 44100, 16, true), false, 44},
        {"MPEG Layer III tag after data", makeWav(0x55, 16, 44100, 16, false), false, 0},
        {"chunk size near 2^32", makeWav(1, 16, 44100, 16, true, 0xFFFFFFF0u), false, -1},
        {"odd chunk skips its pad byte", makeWav(1, 16, 44100, 16, true, 3), true, 56},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        bytesSource src(c.bytes);
        Orvane::waveFile w;
        Orvane::audioFormatHelp hint{};
        int duration = 0;
        unsigned rate = 0, fpc = 0, end = 0;
        bool readError = false;
        EXPECT_EQ(w.open(&src, 0, &hint, &duration, &rate, &fpc, &end, false, &readError), c.opens);
        EXPECT_EQ(w.dataChunkOffset, c.dataChunkOffset);
        if (c.opens) {
            EXPECT_EQ(duration, 1000);
        }
    }
}

}  // namespace

namespace {

TEST(AiffRate, EightyBitRates) {
    struct {
        uint8_t bytes[10];
        unsigned rate;
    } cases[] = {
        {{0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}, 44100},
        {{0x40, 0x0E, 0xBB, 0x80, 0, 0, 0, 0, 0, 0}, 48000},
        {{0x40, 0x11, 0xBB, 0x80, 0, 0, 0, 0, 0, 0}, 384000},
        {{0x40, 0x0B, 0xFA, 0x00, 0, 0, 0, 0, 0, 0}, 8000},
        {{0x40, 0x0D, 0xAC, 0x44, 0x80, 0, 0, 0, 0, 0}, 22050},  // 22050.25: a fraction below a half rounds down
        {{0x40, 0x1F, 0x80, 0, 0, 0, 0, 0, 0, 0}, 0},            // 2^32: not representable
    };
    for (auto& c : cases) EXPECT_EQ(Orvane::aiffFile::convertExtended(c.bytes), c.rate);
}

}  // namespace
