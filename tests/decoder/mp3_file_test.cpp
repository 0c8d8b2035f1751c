// The MP3 container reader against a lame-made corpus (make_mp3_corpus.py): decoding through the
// decoder front against mpg123's float output, the frame table against ffprobe's packets, the
// duration rules, precise seeks against a continuous decode, memory chains (whole and growing),
// streams that are not MPEG-1 Layer III, and the reader's own edge cases on a byte source whose
// availability the test controls.
#include "decoder/OrvaneAudioInMemory.h"
#include "decoder/OrvaneDecoder.h"
#include "decoder/OrvaneDecoderMP3.h"
#include "tests/support/TestSupport.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <sstream>

namespace {

using Orvane::mp3File;

constexpr int kChunk = 1152;

// A byte source over a vector: `available` bytes are there; with `growing` the rest is still
// arriving (reads past it answer 0), else the source is complete. Offsets in `failing` answer -1.
class MemorySource final : public Orvane::audioDataProvider {
public:
    explicit MemorySource(std::vector<uint8_t> b, bool growingSource = false, size_t avail = 0)
        : bytes(std::move(b)), available(growingSource ? avail : bytes.size()) {
        length = int32_t(bytes.size());
        grow(0);
    }
    void grow(size_t more) {
        available = std::min(bytes.size(), available + more);
        fullyAvailable = available == bytes.size();
        stillGrowing = !fullyAvailable;
    }
    int open(const char*, bool, Orvane::audioFormatHelp*, int, int, Orvane::httpRequest*) override { return 0; }
    void close() override {}
    int readAudioBytesUnaligned(unsigned char** data, int offset, int* n, int* status) override {
        if (offset < 0 || *n < 0 || failing.count(offset)) {
            *n = 0;
            if (status) *status = 1014;
            return -1;
        }
        lastReadOffset = offset;
        *data = bytes.data() + std::min(size_t(offset), bytes.size());
        if (size_t(offset) + size_t(*n) >= available) {
            if (stillGrowing) return 0;
            *n = int(available - std::min(size_t(offset), available));
            return 2;
        }
        return 1;
    }
    std::vector<uint8_t> bytes;
    size_t available;
    std::set<int> failing;
};

struct Opened {
    bool ok;
    int duration = 0;
    unsigned int rate = 0, perChunk = 0, end = 0;
    bool readError = false;
};

// The reader keeps the address of o.duration: o must outlive it.
bool openReader(Opened& o, mp3File& r, MemorySource& s, unsigned int start = 0, bool metaOnly = false,
                Orvane::audioFormatHelp* hint = nullptr) {
    o = Opened{};
    o.ok = r.open(&s, start, hint, &o.duration, &o.rate, &o.perChunk, &o.end, metaOnly, &o.readError);
    return o.ok;
}

struct Stream {
    std::string name;
    unsigned int rate;
    int channels;
    bool info;
    int xingFrames;
    std::string signal;
};

class Mp3Corpus : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        for (const char* tool : {"lame", "mpg123", "ffprobe", "ffmpeg"})
            if (!testsupport::haveTool(tool)) return;
        dir = new testsupport::TempDir();
        const std::string cmd = testsupport::python() + " " +
                                testsupport::shellQuote(testsupport::sourceDir() + "/tests/decoder/make_mp3_corpus.py") +
                                " " + testsupport::shellQuote(dir->file(""));
        if (testsupport::run(cmd) != 0) return;
        std::ifstream manifest(dir->file("manifest.txt"));
        Stream s;
        int info;
        while (manifest >> s.name >> s.rate >> s.channels >> info >> s.xingFrames >> s.signal) {
            s.info = info != 0;
            streams.push_back(s);
        }
    }
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
        streams.clear();
    }
    void SetUp() override {
        if (streams.empty()) GTEST_SKIP() << "lame, mpg123, ffmpeg or the corpus script missing";
    }
    static std::string path(const std::string& name, const char* ext) { return dir->file(name + ext); }
    static std::vector<uint32_t> packets(const std::string& name) {
        std::ifstream f(path(name, ".pkt"));
        std::vector<uint32_t> out;
        uint32_t v;
        while (f >> v) out.push_back(v);
        return out;
    }
    static std::vector<float> reference(const std::string& name) {
        std::vector<uint8_t> raw = testsupport::readFile(path(name, ".ref"));
        std::vector<float> out(raw.size() / 4);
        std::memcpy(out.data(), raw.data(), out.size() * 4);
        return out;
    }
    static std::vector<int16_t> decodeAll(Orvane::Decoder& d, unsigned step = 4096) {
        std::vector<int16_t> out, buf(size_t(step + 8192) * 2);
        int r;
        while ((r = d.decodeAudio(buf.data(), step)) > 0) out.insert(out.end(), buf.begin(), buf.begin() + size_t(r) * 2);
        EXPECT_EQ(r, 0);
        return out;
    }
    static const Stream* find(const std::string& name) {
        for (const Stream& s : streams)
            if (s.name == name) return &s;
        return nullptr;
    }
    static testsupport::TempDir* dir;
    static std::vector<Stream> streams;
};
testsupport::TempDir* Mp3Corpus::dir = nullptr;
std::vector<Stream> Mp3Corpus::streams;

// Every stream through the decoder front: format, rate, the duration rule and the decoded samples
// against mpg123's float output clipped to 16 bits. The reference starts at the first audio frame;
// ours carries lame's Info frame (decoded as silence) in front of it, or, without an Info frame,
// silences the first 576 frames of frame 0.
TEST_F(Mp3Corpus, DecodesThroughTheFrontWithinTheBound) {
    for (const Stream& s : streams) {
        SCOPED_TRACE(s.name);
        Orvane::Decoder d;
        ASSERT_EQ(d.open(path(s.name, ".mp3").c_str()), 0);
        EXPECT_EQ(d.getFormat(), 0);
        EXPECT_EQ(d.getSamplerate(), s.rate);
        EXPECT_EQ(d.getFramesPerChunk(), 1152u);
        const size_t packetCount = packets(s.name).size();
        EXPECT_EQ(d.getDurationFrames(), int(packetCount + (s.info ? 1 : 0)) * kChunk);
        const std::vector<int16_t> ours = decodeAll(d);
        ASSERT_EQ(ours.size(), size_t(d.getDurationFrames()) * 2);
        const std::vector<float> ref = reference(s.name);
        const size_t oursStart = s.info ? kChunk : kChunk / 2;
        const size_t refStart = s.info ? 0 : kChunk / 2;
        for (size_t i = 0; i < size_t(kChunk / 2) * 2; ++i) ASSERT_EQ(ours[i], 0) << "frame 0's first half is silence";
        const size_t frames = std::min(ours.size() / 2 - oursStart, ref.size() / size_t(s.channels) - refStart);
        ASSERT_GT(frames, size_t(packetCount - 2) * kChunk);
        double err = 0, worst = 0;
        for (size_t f = 0; f < frames; ++f)
            for (int c = 0; c < 2; ++c) {
                const double r = ref[(refStart + f) * size_t(s.channels) + size_t(s.channels == 1 ? 0 : c)];
                const double e = double(ours[(oursStart + f) * 2 + size_t(c)]) - r;
                err += e * e;
                worst = std::max(worst, std::fabs(e));
            }
        const double rms = std::sqrt(err / double(frames * 2));
        std::printf("%-22s rms %.3f LSB, max %.2f LSB over %zu frames\n", s.name.c_str(), rms, worst, frames);
        // Loud tonal signals (the square wave at 0.9 of full scale, the sweep at -3 dBFS) are held to
        // the same bound: the synthesis rounding must not grow with the level.
        EXPECT_LE(rms, 0.32);
        EXPECT_LE(worst, 2.0);
    }
}

// The frame table is ffprobe's packets, with lame's Info frame in front where there is one (after
// the ID3v2 tag, which the full open walks over as bytes between frames).
TEST_F(Mp3Corpus, FrameTableIsTheStreamsPackets) {
    for (const Stream& s : streams) {
        SCOPED_TRACE(s.name);
        MemorySource src(testsupport::readFile(path(s.name, ".mp3")));
        mp3File r;
        Opened o;
        openReader(o, r, src);
        ASSERT_TRUE(o.ok);
        const std::vector<uint32_t> pkt = packets(s.name);
        ASSERT_EQ(r.indexedFrames(), pkt.size() + (s.info ? 1 : 0));
        EXPECT_TRUE(r.indexComplete());
        const uint32_t* table = r.frameOffsets() + (s.info ? 1 : 0);
        EXPECT_TRUE(std::equal(pkt.begin(), pkt.end(), table));
        if (s.info) {
            EXPECT_EQ(r.frameOffsets()[0] + uint32_t(Orvane::mp3FrameBytes(&src.bytes[r.frameOffsets()[0]], 6)), pkt[0]);
        }
        // The audio ends at the last frame, or at the ID3v1 tag lame appends with tag options.
        const bool tag = s.name.find("id3") != std::string::npos;
        EXPECT_EQ(o.end, tag ? src.bytes.size() - 128 : src.bytes.size());
        EXPECT_EQ(o.perChunk, 1152u);
    }
}

// Metadata only: the frame count at offset 0 without a trailing tag; the Info count where a
// trailing tag or a start offset (the ID3v2 tag) says so.
TEST_F(Mp3Corpus, MetadataOnlyDuration) {
    for (const Stream& s : streams) {
        SCOPED_TRACE(s.name);
        Orvane::Decoder d;
        ASSERT_EQ(d.open(path(s.name, ".mp3").c_str(), true), 0);
        EXPECT_EQ(d.getSamplerate(), s.rate);
        const int packetCount = int(packets(s.name).size());
        const bool tag = s.name.find("id3") != std::string::npos;
        EXPECT_EQ(d.getDurationFrames(), tag ? s.xingFrames * kChunk : (packetCount + (s.info ? 1 : 0)) * kChunk);
        // A reader opened for metadata has no frame table: decoding it ends at once.
        std::vector<int16_t> buf(size_t(4096 + 8192) * 2);
        EXPECT_EQ(d.decodeAudio(buf.data(), 4096), 0);
        EXPECT_TRUE(d.setPositionPrecise(3000));
        EXPECT_EQ(d.decodeAudio(buf.data(), 4096), 0);
    }
    const Stream* id3 = find("cbr128_id3_44k");
    ASSERT_TRUE(id3);
    MemorySource src(testsupport::readFile(path(id3->name, ".mp3")));
    ASSERT_EQ(std::memcmp(src.bytes.data(), "ID3", 3), 0);
    const unsigned tagEnd = 10 + (src.bytes[6] << 21 | src.bytes[7] << 14 | src.bytes[8] << 7 | src.bytes[9]);
    mp3File r;
    Opened o;
    openReader(o, r, src, tagEnd, true);
    ASSERT_TRUE(o.ok);
    EXPECT_EQ(o.duration, id3->xingFrames * kChunk);
    EXPECT_EQ(o.rate, 44100u);
}

// Without an Info count the metadata-only open estimates the duration from the average length of
// the first frames: for CBR streams (padding makes lengths differ by a byte) within one MPEG frame
// of the counted duration, whether the audio ends at a trailing tag or starts at an offset.
TEST_F(Mp3Corpus, MetadataOnlyEstimateOfCbrStreams) {
    for (const char* name : {"cbr96_notag_44k", "cbr32_mono_32k"}) {
        SCOPED_TRACE(name);
        const std::vector<uint8_t> stream = testsupport::readFile(path(name, ".mp3"));
        const int counted = int(packets(name).size()) * kChunk;
        std::vector<uint8_t> tagged = stream;
        tagged.insert(tagged.end(), {'T', 'A', 'G'});
        tagged.resize(tagged.size() + 125, 0);
        std::vector<uint8_t> behind(4000 + stream.size(), 0);
        std::copy(stream.begin(), stream.end(), behind.begin() + 4000);
        for (auto [bytes, start] : {std::pair<const std::vector<uint8_t>*, unsigned>{&tagged, 0}, {&behind, 4000}}) {
            MemorySource src(*bytes);
            mp3File r;
            Opened o;
            ASSERT_TRUE(openReader(o, r, src, start, true));
            EXPECT_NEAR(o.duration, counted, kChunk) << "start " << start;
            if (start == 0) {
                EXPECT_EQ(o.end, stream.size());
            }
        }
    }
}

// Precise seeks give the samples of a continuous decode, from the position on.
TEST_F(Mp3Corpus, PreciseSeeksMatchAContinuousDecode) {
    for (const Stream& s : streams) {
        SCOPED_TRACE(s.name);
        Orvane::Decoder d;
        ASSERT_EQ(d.open(path(s.name, ".mp3").c_str()), 0);
        const std::vector<int16_t> whole = decodeAll(d);
        const int duration = d.getDurationFrames();
        const int last = duration - kChunk;
        std::vector<int16_t> buf(size_t(4096 + 8192) * 2);
        for (int target : {0, 1151, 1152, 5 * 1152 + 100, 11 * 1152 + 7, last - 3 * 1152 + 1, last, last + 700}) {
            SCOPED_TRACE(target);
            ASSERT_TRUE(d.setPositionPrecise(target));
            EXPECT_EQ(d.getPositionFrames(), target);
            const int got = d.decodeAudio(buf.data(), 4096);
            ASSERT_GT(got, 0);
            ASSERT_LE(size_t(target + got) * 2, whole.size());
            EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + got * 2, whole.begin() + size_t(target) * 2));
            EXPECT_EQ(d.getPositionFrames(), target + got);
        }
    }
}

// Encoded files in memory: a whole chain, and a chain that grows while it is read, both give the
// file's samples.
TEST_F(Mp3Corpus, MemoryChainsWholeAndGrowing) {
    for (const char* name : {"cbr128_joint_44k", "vbr0_44k", "cbr32_mono_32k"}) {
        SCOPED_TRACE(name);
        std::vector<uint8_t> file = testsupport::readFile(path(name, ".mp3"));
        Orvane::Decoder ref;
        ASSERT_EQ(ref.open(path(name, ".mp3").c_str()), 0);
        const std::vector<int16_t> whole = decodeAll(ref);

        Orvane::Decoder d;
        ASSERT_EQ(d.openAudioFileInMemory(file.data(), unsigned(file.size())), 0);
        EXPECT_EQ(d.getFormat(), 0);
        EXPECT_EQ(decodeAll(d), whole);

        // The whole file decoded into a raw PCM chain.
        void* pcm = Orvane::Decoder::decodeToAudioInMemory(file.data(), unsigned(file.size()));
        ASSERT_NE(pcm, nullptr);
        EXPECT_EQ(Orvane::AudioInMemory::getSamplerate(pcm), find(name)->rate);
        ASSERT_EQ(Orvane::AudioInMemory::getSize(pcm), unsigned(whole.size() / 2));
        EXPECT_EQ(std::memcmp(Orvane::AudioInMemory::selfContainedData(pcm), whole.data(), whole.size() * 2), 0);
        Orvane::AudioInMemory::releaseAndFreeIfLast(pcm);

        // The size announced up front, or not known until the chain completes (the front then
        // reopens the reader on the whole stream and seeks back).
        for (unsigned announced : {unsigned(file.size()), 0u}) {
            SCOPED_TRACE(announced);
            void* chain = Orvane::AudioInMemory::create(1, 0, announced, false);
            ASSERT_TRUE(chain);
            size_t fed = 0;
            auto feed = [&] {
                const size_t n = std::min<size_t>(1500, file.size() - fed);
                if (n == 0) return false;
                void* piece = std::malloc(n);
                std::memcpy(piece, file.data() + fed, n);
                Orvane::AudioInMemory::append(chain, piece, unsigned(n));
                fed += n;
                if (fed == file.size()) Orvane::AudioInMemory::complete(chain);
                return true;
            };
            Orvane::Decoder g;
            int status;
            while ((status = g.openMemory(chain)) == 7) ASSERT_TRUE(feed());
            ASSERT_EQ(status, 0);
            std::vector<int16_t> out, buf(size_t(4096 + 8192) * 2);
            int r, idle = 0;
            while ((r = g.decodeAudio(buf.data(), 4096)) != 0) {
                ASSERT_GE(r, -1);
                if (r > 0) out.insert(out.end(), buf.begin(), buf.begin() + size_t(r) * 2);
                else ASSERT_TRUE(feed() || ++idle < 4) << "buffering with every byte at hand";
            }
            EXPECT_EQ(g.getDurationFrames(), int(whole.size() / 2));
            EXPECT_EQ(out, whole);
            Orvane::AudioInMemory::release(chain);
        }
    }
}

// MPEG-2, MPEG-2.5, Layer II and free-format streams are not taken: with no platform decoder the
// front answers unknown format.
TEST_F(Mp3Corpus, OtherMpegStreamsAreLeftToTheFallback) {
    std::ifstream list(dir->file("rejected.txt"));
    std::string name;
    int seen = 0;
    while (list >> name) {
        SCOPED_TRACE(name);
        ++seen;
        MemorySource src(testsupport::readFile(path(name, ".mp3")));
        for (bool metaOnly : {false, true}) {
            mp3File r;
            Opened o;
            EXPECT_FALSE(openReader(o, r, src, 0, metaOnly));
        }
        Orvane::Decoder d;
        EXPECT_EQ(d.open(path(name, ".mp3").c_str()), 1005);
    }
    EXPECT_EQ(seen, 4);
}

// A growing source read by the reader itself: decode answers -7 past the indexed frames until the
// bytes arrive, the table and duration grow, and the result is the complete decode.
TEST_F(Mp3Corpus, GrowingSourceConverges) {
    for (const char* name : {"cbr96_notag_44k", "vbr5_32k"}) {
        SCOPED_TRACE(name);
        std::vector<uint8_t> file = testsupport::readFile(path(name, ".mp3"));
        MemorySource full(file);
        mp3File whole;
        Opened wholeOpened;
        ASSERT_TRUE(openReader(wholeOpened, whole, full));
        std::vector<short> expect, got, buf(size_t(kChunk) * 2 * 4);
        int pos = 0;
        ASSERT_EQ(whole.seek(0, true, &pos), Orvane::Decoder_OK);
        for (;;) {
            unsigned n = kChunk * 4;
            const int r = whole.decode(buf.data(), &n);
            expect.insert(expect.end(), buf.begin(), buf.begin() + n * 2);
            if (r != Orvane::Decoder_OK) break;
        }

        MemorySource src(file, true, 4000);
        mp3File r;
        Opened o;
        openReader(o, r, src);
        ASSERT_TRUE(o.ok);
        EXPECT_EQ(o.end, 0u);
        // A position beyond the frames indexed so far cannot be placed yet.
        EXPECT_EQ(r.seek(60 * kChunk, true, &pos), Orvane::Decoder_BufferingNeeded);
        EXPECT_EQ(pos, Orvane::kPositionNotKnown);
        ASSERT_EQ(r.seek(0, true, &pos), Orvane::Decoder_OK);
        unsigned indexed = r.indexedFrames();
        int buffering = 0, result;
        do {
            unsigned n = kChunk * 4;
            result = r.decode(buf.data(), &n);
            got.insert(got.end(), buf.begin(), buf.begin() + n * 2);
            if (result == Orvane::Decoder_BufferingNeeded) {
                ++buffering;
                EXPECT_EQ(n, 0u);
                src.grow(3000);
            }
            EXPECT_GE(r.indexedFrames(), indexed);
            indexed = r.indexedFrames();
        } while (result != Orvane::Decoder_EndOfFile);
        EXPECT_GT(buffering, 3);
        EXPECT_TRUE(r.indexComplete());
        EXPECT_EQ(got, expect);
        EXPECT_EQ(o.duration, int(whole.indexedFrames()) * kChunk) << "the estimate of a CBR stream is exact";
    }
}

// ---------------------------------------------------------------------------------------------
// Crafted cases.

std::vector<uint8_t> firstFrames(const std::vector<uint8_t>& stream, int frames, size_t from = 0) {
    size_t pos = from;
    for (int i = 0; i < frames; ++i) pos += size_t(Orvane::mp3FrameBytes(&stream[pos], 6));
    return std::vector<uint8_t>(stream.begin() + long(from), stream.begin() + long(pos));
}

TEST_F(Mp3Corpus, FrameCountsAndShortFiles) {
    const std::vector<uint8_t> plain = testsupport::readFile(path("cbr96_notag_44k", ".mp3"));
    const std::vector<uint8_t> info = testsupport::readFile(path("cbr64_dual_44k", ".mp3"));
    const int infoDuration = find("cbr64_dual_44k")->xingFrames * kChunk;
    std::vector<uint8_t> tagged = firstFrames(info, 3);
    tagged.insert(tagged.end(), {'T', 'A', 'G'});
    tagged.resize(tagged.size() + 125, ' ');
    std::vector<uint8_t> behindTag(1100, 0);
    const std::vector<uint8_t> three = firstFrames(info, 3);
    behindTag.insert(behindTag.end(), three.begin(), three.end());
    struct {
        const char* name;
        std::vector<uint8_t> bytes;
        unsigned start;
        bool metaOnly, ok;
        int duration;
    } cases[] = {
        {"2 frames fail", firstFrames(plain, 2), 0, false, false, 0},
        {"3 frames open", firstFrames(plain, 3), 0, false, true, 3456},
        // Shorter than one 1088-byte window: the window read is clamped to the source's end.
        {"2 frames fail, metadata only", firstFrames(plain, 2), 0, true, false, 0},
        {"3 frames open, metadata only", firstFrames(plain, 3), 0, true, true, 3456},
        {"Info frame before a trailing tag, metadata only", tagged, 0, true, true, infoDuration},
        {"Info frame in the last partial window, metadata only", behindTag, 1100, true, true, infoDuration},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        MemorySource src(c.bytes);
        mp3File r;
        Opened o;
        openReader(o, r, src, c.start, c.metaOnly);
        EXPECT_EQ(o.ok, c.ok);
        EXPECT_EQ(o.perChunk, 1152u);
        if (c.ok) {
            EXPECT_EQ(o.duration, c.duration);
        }
    }
}

TEST_F(Mp3Corpus, JunkTagsAndVotes) {
    const std::vector<uint8_t> stream = testsupport::readFile(path("cbr128_joint_44k", ".mp3"));
    auto withJunk = [&](size_t junk) {
        std::vector<uint8_t> v(junk, 0x11);
        v.insert(v.end(), stream.begin(), stream.end());
        return v;
    };
    // Junk up to half of the scanned region (here the whole file, junk included) is walked over;
    // more fails.
    for (auto [junk, ok] : {std::pair<size_t, bool>{20000, true}, {stream.size() - 100, true}, {stream.size() + 100, false}}) {
        SCOPED_TRACE(junk);
        MemorySource src(withJunk(junk));
        mp3File r;
        Opened o;
        EXPECT_EQ(openReader(o, r, src), ok);
    }
    // Trailing tags end the audio.
    for (auto [tag, back] : {std::pair<const char*, size_t>{"TAG", 128}, {"TAG+", 355}}) {
        std::vector<uint8_t> v = stream;
        const size_t at = v.size();
        v.resize(at + back, 0);
        std::memcpy(&v[at], tag, std::strlen(tag));
        MemorySource src(v);
        mp3File r;
        Opened o;
        openReader(o, r, src);
        ASSERT_TRUE(o.ok);
        EXPECT_EQ(o.end, v.size() - back) << tag;
    }
    // Sample rate by majority, ties to 44100.
    auto frames = [](int rateIndex, int n) {
        std::vector<uint8_t> v;
        for (int i = 0; i < n; ++i) {
            const uint8_t h[4] = {0xFF, 0xFB, uint8_t(0x90 | rateIndex << 2), 0xC0};
            std::vector<uint8_t> f(2000, 0);
            std::memcpy(f.data(), h, 4);
            f.resize(size_t(Orvane::mp3FrameBytes(f.data(), 6)));
            v.insert(v.end(), f.begin(), f.end());
        }
        return v;
    };
    struct {
        int a, b, c;
        unsigned rate;
    } votes[] = {{3, 3, 0, 44100}, {3, 4, 0, 48000}, {0, 3, 3, 44100}, {1, 2, 3, 32000}, {2, 0, 1, 44100}};
    for (auto& v : votes) {
        std::vector<uint8_t> s = frames(0, v.a), b = frames(1, v.b), c = frames(2, v.c);
        s.insert(s.end(), b.begin(), b.end());
        s.insert(s.end(), c.begin(), c.end());
        MemorySource src(s);
        mp3File r;
        Opened o;
        openReader(o, r, src);
        ASSERT_TRUE(o.ok);
        EXPECT_EQ(o.rate, v.rate) << v.a << "/" << v.b << "/" << v.c;
        const unsigned counts[3] = {unsigned(v.a), unsigned(v.b), unsigned(v.c)};
        EXPECT_EQ(Orvane::mp3MajorityRate(counts), v.rate);
    }
}

// A frame table handed in by the media-library source is taken over as it is.
TEST_F(Mp3Corpus, TableFromTheHintBlock) {
    const std::vector<uint8_t> stream = testsupport::readFile(path("cbr128_joint_44k", ".mp3"));
    const std::vector<uint32_t> pkt = packets("cbr128_joint_44k");
    Orvane::audioFormatHelp hint{};
    hint.formatHint = 0;
    hint.samplerate = 44100;
    hint.offsetCount = int(pkt.size());
    hint.offsetTable = static_cast<uint32_t*>(std::malloc((pkt.size() + 1) * 4));
    std::copy(pkt.begin(), pkt.end(), hint.offsetTable);
    hint.offsetTable[pkt.size()] = uint32_t(stream.size());
    MemorySource src(stream);
    mp3File r;
    Opened o;
    openReader(o, r, src, 0, false, &hint);
    ASSERT_TRUE(o.ok);
    EXPECT_EQ(hint.offsetTable, nullptr);
    EXPECT_EQ(o.duration, int(pkt.size()) * kChunk);
    EXPECT_EQ(o.end, stream.size());
    EXPECT_EQ(r.indexedFrames(), pkt.size());
    int pos;
    ASSERT_EQ(r.seek(1152 * 5 + 100, true, &pos), Orvane::Decoder_OK);
    EXPECT_EQ(pos, 5860);
    std::vector<short> buf(2304 * 2);
    unsigned n = 1152;
    EXPECT_EQ(r.decode(buf.data(), &n), Orvane::Decoder_OK);
    EXPECT_EQ(n, 1052u);
}

// Up to seven frames that cannot be read are dropped from a request; the eighth gives -8 with no
// frames and the position unchanged. The stream has no bit reservoir, so a dropped frame does not
// take its neighbours with it.
TEST_F(Mp3Corpus, FailureBudget) {
    const std::string mp3 = dir->file("nores.mp3"), wav = dir->file("nores.wav");
    ASSERT_EQ(testsupport::run("sox -n -r 44100 -c 2 -b 16 " + wav + " synth 2 pluck 220 pluck 330 vol 0.5 2>/dev/null"), 0);
    ASSERT_EQ(testsupport::run("lame --quiet --nores -b 128 " + wav + " " + mp3), 0);
    const std::vector<uint8_t> stream = testsupport::readFile(mp3);
    for (int bad : {7, 8}) {
        SCOPED_TRACE(bad);
        MemorySource src(stream);
        mp3File r;
        Opened o;
        ASSERT_TRUE(openReader(o, r, src));
        std::vector<short> clean(size_t(kChunk) * 2 * 16), out(clean.size());
        int pos;
        ASSERT_EQ(r.seek(20 * kChunk, false, &pos), Orvane::Decoder_OK);
        unsigned n = kChunk * 16;
        ASSERT_EQ(r.decode(clean.data(), &n), Orvane::Decoder_OK);
        ASSERT_EQ(n, unsigned(kChunk) * 16);

        for (int i = 0; i < bad; ++i) src.failing.insert(int(r.frameOffsets()[21 + 2 * i]));
        ASSERT_EQ(r.seek(20 * kChunk, false, &pos), Orvane::Decoder_OK);
        n = kChunk * 16;
        const int result = r.decode(out.data(), &n);
        if (bad == 7) {
            EXPECT_EQ(result, Orvane::Decoder_OK);
            EXPECT_EQ(n, unsigned(kChunk) * 16);
            // Frame 20 comes out as before; the frames after a gap differ by the missing overlap.
            EXPECT_TRUE(std::equal(out.begin(), out.begin() + kChunk * 2, clean.begin()));
        } else {
            EXPECT_EQ(result, Orvane::Decoder_Error);
            EXPECT_EQ(n, 0u);
            src.failing.clear();
            n = kChunk * 16;
            ASSERT_EQ(r.decode(out.data(), &n), Orvane::Decoder_OK);
            EXPECT_EQ(out, clean) << "the call was rewound and decodes again from frame 20";
        }
    }
}

}  // namespace

namespace {

// FLAC files of white noise (sox, a new random seed each run): the reader takes none of them,
// whole, still arriving or for metadata only. Noise holds a valid-looking header every ~40000
// bytes; a stream starts only where headers follow each other frame after frame.
TEST(Mp3Detection, NoiseFlacIsNotTakenForMp3) {
    REQUIRE_TOOL("sox");
    testsupport::TempDir dir;
    constexpr int kFiles = 200;
    ASSERT_EQ(testsupport::run("cd " + testsupport::shellQuote(dir.path()) + " && for i in $(seq " +
                               std::to_string(kFiles) +
                               "); do sox -n -r 44100 -c 2 -b 16 $i.flac synth 0.5 whitenoise || exit 1; done"),
              0);
    int taken[3] = {0, 0, 0};
    for (int i = 1; i <= kFiles; ++i) {
        const std::string name = dir.file(std::to_string(i) + ".flac");
        std::vector<uint8_t> bytes = testsupport::readFile(name);
        ASSERT_GT(bytes.size(), 10000u);
        for (int how = 0; how < 3; ++how) {
            MemorySource src(bytes, how == 1, how == 1 ? bytes.size() / 2 : 0);
            mp3File r;
            Opened o;
            if (openReader(o, r, src, 0, how == 2)) ++taken[how];
        }
    }
    EXPECT_EQ(taken[0], 0) << "whole";
    EXPECT_EQ(taken[1], 0) << "still arriving";
    EXPECT_EQ(taken[2], 0) << "metadata only";
}

}  // namespace
