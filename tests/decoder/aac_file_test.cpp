// The AAC container reader against ffmpeg-made M4A (moov last and first), ADTS and a five-track
// stems file: frame tables equal ffprobe's packet positions and counts, item-list metadata, the
// sample entry's object type and core rate, the ADTS scan's end, pre-roll and seeks. Frames are
// decoded by the stand-in decoder (AACDecoderStub.cpp), which marks each frame with its address.
#include "decoder/OrvaneDecoderAAC.h"
#include "tests/decoder/AACDecoderStub.h"
#include "tests/support/TestSupport.h"

#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <sstream>

namespace {

using Orvane::aacFile;
using testsupport::shellQuote;

// A byte source over a vector: `available` bytes are there; the rest is still arriving (reads
// past it answer 0) until grow() brings it.
class MemorySource final : public Orvane::audioDataProvider {
public:
    // The length is that of the whole file even while only part of it has arrived. grow(0) adds
    // nothing but sets the two flags from the clamped count, so they agree with it from the start.
    explicit MemorySource(std::vector<uint8_t> b, size_t avail = SIZE_MAX) : bytes(std::move(b)) {
        length = int32_t(bytes.size());
        available = std::min(avail, bytes.size());
        grow(0);
    }
    // The count stops at the size of the vector. Once it gets there stillGrowing drops, and reads
    // at the end answer 2 instead of 0.
    void grow(size_t more) {
        available = std::min(bytes.size(), available + more);
        fullyAvailable = available == bytes.size();
        stillGrowing = !fullyAvailable;
    }
    int open(const char*, bool, Orvane::audioFormatHelp*, int, int, Orvane::httpRequest*) override { return 0; }
    void close() override {}
    // Answers 1 for a full read, 2 at the end with *n cut to what is left, 0 while the bytes are
    // still arriving, and -1 for a negative offset or count. The data pointer goes straight into
    // the vector without a copy, which lets the seek test turn frame addresses back into file
    // offsets.
    int readAudioBytesUnaligned(unsigned char** data, int offset, int* n, int* status) override {
        if (offset < 0 || *n < 0) {
            *n = 0;
            if (status) *status = 1014;
            return -1;
        }
        lastReadOffset = offset;
        *data = bytes.data() + std::min(size_t(offset), bytes.size());
        // A read that ends exactly at the available count also takes this branch. With 100 bytes
        // there, 10 bytes from offset 90 answer 0 while the source grows, and 2 with *n still 10
        // once it is complete.
        if (size_t(offset) + size_t(*n) >= available) {
            if (stillGrowing) return 0;
            *n = int(available - std::min(size_t(offset), available));
            return 2;
        }
        return 1;
    }
    std::vector<uint8_t> bytes;
    size_t available = 0;
};

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
void putBe32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24), p[1] = uint8_t(v >> 16), p[2] = uint8_t(v >> 8), p[3] = uint8_t(v);
}
// Offset of the first atom of `type` (its size field), searched as bytes.
size_t findAtom(const std::vector<uint8_t>& bytes, const char* type) {
    // The search starts at 4 because the size field stands before the type, and the result points
    // at that field. It compares raw bytes instead of walking the atoms, so nested ones are found
    // without their parents. 0 stands for not found.
    for (size_t i = 4; i + 4 <= bytes.size(); ++i)
        if (!std::memcmp(&bytes[i], type, 4)) return i - 4;
    return 0;
}

// Receives what the reader's open writes through its pointers, so that a test can check each value
// afterwards.
struct Opened {
    bool ok = false;
    int duration = 0;
    unsigned int rate = 0, perChunk = 0, end = 0;
    bool readError = false;
    Orvane::audioFormatHelp hint{};
};

// The format hint starts at 100, so a reader that turns the file down shows by changing it to 4.
// Later seek and decode calls take no source, so the source must outlive the reader.
void openReader(Opened& o, aacFile& r, MemorySource& s, unsigned int start = 0, bool metaOnly = false) {
    o.hint.formatHint = 100;
    o.ok = r.open(&s, start, &o.hint, &o.duration, &o.rate, &o.perChunk, &o.end, metaOnly, &o.readError);
}

// ffprobe's packet byte positions of one audio stream.
std::vector<uint32_t> packetPositions(const std::string& path, int stream = 0) {
    // The stream number counts audio streams only: in a file whose first track is text, a:0 is the
    // file's track 1. For ADTS a position is the start of the frame's header, not of its payload.
    const std::string out = testsupport::capture("ffprobe -v error -select_streams a:" + std::to_string(stream) +
                                                 " -show_entries packet=pos -of csv=p=0 " + shellQuote(path));
    std::vector<uint32_t> v;
    std::istringstream in(out);
    // Blank lines are skipped because std::stoul throws on an empty string.
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) v.push_back(uint32_t(std::stoul(line)));
    return v;
}

class AACFileTest : public ::testing::Test {
protected:
    // The stub's controls are globals shared by the tests of the process, so they are cleared
    // here; a failAll left on would make the next open or decode fail.
    void SetUp() override {
        if (!testsupport::haveTool("ffmpeg") || !testsupport::haveTool("ffprobe")) GTEST_SKIP() << "ffmpeg missing";
        aacstub::failAll = false;
        aacstub::decoded.clear();
    }
    // The extra arguments are pasted in unquoted so that the shell splits them. A failure is
    // reported with EXPECT, since the ASSERT macros cannot be used in a function that returns a
    // value.
    std::string make(const std::string& name, const std::string& args, double seconds = 2.0, int channels = 2) {
        const std::string out = dir.file(name);
        const std::string cmd = "ffmpeg -v error -y -f lavfi -i " +
                                shellQuote("sine=frequency=440:sample_rate=44100:duration=" + std::to_string(seconds)) +
                                " -ac " + std::to_string(channels) + " " + args + " " + shellQuote(out);
        EXPECT_EQ(testsupport::run(cmd), 0) << cmd;
        return out;
    }
    testsupport::TempDir dir;
};

// Each file is opened twice at most: once in full, to compare the table with ffprobe's packets,
// and, for M4A, once more for the metadata alone.
TEST_F(AACFileTest, FrameTablesEqualFfprobePackets) {
    struct Case {
        const char* name;
        std::string path;
        int headerBytes;  // ADTS: the table points past each header
    } cases[] = {
        {"m4a moov last", make("last.m4a", "-c:a aac -b:a 128k"), 0},
        {"m4a moov first", make("first.m4a", "-c:a aac -b:a 96k -movflags +faststart"), 0},
        {"m4a mono 48k", make("mono.m4a", "-ar 48000 -c:a aac -b:a 64k", 1.5, 1), 0},
        {"adts", make("s.aac", "-c:a aac -b:a 128k -f adts"), 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint32_t> want = packetPositions(c.path);
        // Two seconds at 44.1 kHz make over 80 packets, so fewer than 10 means that ffmpeg or
        // ffprobe gave no usable output, and the comparison below would prove little.
        ASSERT_GE(want.size(), 10u);
        MemorySource s(testsupport::readFile(c.path));
        aacFile r(0);
        Opened o;
        openReader(o, r, s);
        ASSERT_TRUE(o.ok);
        EXPECT_EQ(o.perChunk, 1024u);
        EXPECT_EQ(r.indexedFrames(), want.size());
        // The count check above does not stop the test when it fails, so the loop is bounded by
        // the shorter of the two tables.
        for (size_t i = 0; i < std::min<size_t>(want.size(), r.indexedFrames()); ++i)
            ASSERT_EQ(r.frameOffsets()[i], want[i] + unsigned(c.headerBytes)) << "frame " << i;
        // The duration is in sample frames and counts whole packets, 1024 for each, so it can
        // exceed the length of the sine that was encoded.
        EXPECT_EQ(o.duration, int(want.size()) * 1024);
        EXPECT_TRUE(r.indexComplete());
        // ADTS has no sample table to take a count from, so the metadata-only open is checked for
        // M4A alone.
        if (c.headerBytes) continue;
        // Metadata only: the duration from the sample count, no table.
        aacFile m(0);
        Opened mo;
        openReader(mo, m, s, 0, true);
        ASSERT_TRUE(mo.ok);
        EXPECT_EQ(mo.duration, int(want.size()) * 1024);
        EXPECT_EQ(m.indexedFrames(), 0u);
    }
}

TEST_F(AACFileTest, StemsFileChoosesTheTrackAndKeepsTheJSON) {
    // Five tracks of different lengths, then a "stem" atom appended inside moov/udta by hand.
    std::string inputs, maps;
    // The tracks last 1.0, 1.25, 1.5, 1.75 and 2.0 s, so their frame counts differ and a reader
    // that chose the wrong track fails on the count already.
    for (int i = 0; i < 5; ++i) {
        inputs += " -f lavfi -i " + shellQuote("sine=frequency=" + std::to_string(300 + 100 * i) +
                                               ":sample_rate=44100:duration=" + std::to_string(1.0 + 0.25 * i));
        maps += " -map " + std::to_string(i) + ":a";
    }
    const std::string path = dir.file("stems.m4a");
    ASSERT_EQ(testsupport::run("ffmpeg -v error -y" + inputs + maps + " -c:a aac -b:a 96k " + shellQuote(path)), 0);
    const std::vector<uint8_t> plain = testsupport::readFile(path);
    // moov is the last top-level atom of ffmpeg's output: a udta with the stem atom is appended to it.
    auto withStem = [&](const std::string& json) {
        const std::vector<uint8_t>& bytes = plain;
        size_t moov = 0;
        // Each step adds the atom's own size and so lands on the next top-level header. The check
        // below needs moov to end with the file: bytes added there leave the media data in place,
        // and the chunk offsets stay right.
        for (size_t at = 0; at + 8 <= bytes.size(); at += be32(&bytes[at]))
            if (!std::memcmp(&bytes[at + 4], "moov", 4)) moov = at;
        EXPECT_EQ(moov + be32(&bytes[moov]), bytes.size());
        return testsupport::withStemAtom(plain, json);
    };
    const std::string json = R"({"version":1,"mastering_dsp":{},"stems":[{"name":"a"},{"name":"b"},{"name":"c"},{"name":"d"}]})";
    const std::vector<uint8_t> bytes = withStem(json);
    ASSERT_TRUE(testsupport::writeFile(path, bytes.data(), bytes.size()));

    for (int track : {0, 3, 4}) {
        SCOPED_TRACE(track);
        const std::vector<uint32_t> want = packetPositions(path, track);
        MemorySource s(bytes);
        aacFile r(track);
        Opened o;
        openReader(o, r, s);
        ASSERT_TRUE(o.ok);
        EXPECT_EQ(r.tracks(), 5);
        EXPECT_EQ(r.chosenTrack(), track);
        ASSERT_NE(r.stemsJSONText(), nullptr);
        EXPECT_EQ(std::string(r.stemsJSONText()), json);
        EXPECT_EQ(r.stemsDescription(), r.stemsJSONText());  // what the decoder front hands on
        ASSERT_EQ(r.indexedFrames(), want.size());
        for (size_t i = 0; i < want.size(); ++i) ASSERT_EQ(r.frameOffsets()[i], want[i]) << i;
    }
    // A stem atom of 4096 bytes or more is ignored, one without a "stems" key dropped: the file
    // plays its first AAC track and has no stems description.
    std::string padded = json;
    // Spaces before the closing brace keep the JSON valid while the text grows to 4096 - 8 = 4088
    // bytes. With the atom's 8-byte header that makes exactly 4096, the smallest size that is
    // ignored.
    padded.insert(padded.size() - 1, std::string(4096 - 8 - json.size(), ' '));
    for (const std::string& text : {padded, std::string(R"({"tracks":[1,2,3,4]})")}) {
        SCOPED_TRACE(text.size());
        MemorySource s(withStem(text));
        // Track 3 is asked for on purpose: without a stems description the request must fall back
        // to track 0.
        aacFile r(3);
        Opened o;
        openReader(o, r, s);
        ASSERT_TRUE(o.ok);
        EXPECT_EQ(r.tracks(), 0);
        EXPECT_EQ(r.chosenTrack(), 0);
        EXPECT_EQ(r.stemsJSONText(), nullptr);
        EXPECT_EQ(r.stemsDescription(), nullptr);
        EXPECT_EQ(r.indexedFrames(), packetPositions(path, 0).size());
    }
}

TEST_F(AACFileTest, TextTrackFirstPlaysTheAudioTrack) {
    const std::string srt = dir.file("s.srt");
    const std::string text = "1\n00:00:00,000 --> 00:00:01,000\nhello\n\n2\n00:00:01,000 --> 00:00:02,000\nthere\n";
    ASSERT_TRUE(testsupport::writeFile(srt, text.data(), text.size()));
    const std::string path = dir.file("text.m4a");
    ASSERT_EQ(testsupport::run("ffmpeg -v error -y -i " + shellQuote(srt) + " -f lavfi -i " +
                               shellQuote("sine=frequency=440:sample_rate=44100:duration=2") +
                               " -map 0:s -map 1:a -c:s mov_text -c:a aac " + shellQuote(path)),
              0);
    const std::vector<uint32_t> want = packetPositions(path);
    MemorySource s(testsupport::readFile(path));
    aacFile r(0);
    Opened o;
    openReader(o, r, s);
    ASSERT_TRUE(o.ok);
    // Track 0 was asked for, but that is the subtitle track, so the reader has to move on to track
    // 1. The positions above come from the first audio stream, which is the same track.
    EXPECT_EQ(r.chosenTrack(), 1);
    ASSERT_EQ(r.indexedFrames(), want.size());
    for (size_t i = 0; i < want.size(); ++i) ASSERT_EQ(r.frameOffsets()[i], want[i]) << i;
}

// The key is matched without regard to case, six members count as 4, and an array that is not
// closed, a missing key or text that is not JSON gives 0.
TEST(AACStemJson, MemberCounts) {
    struct {
        const char* text;
        int members;
    } cases[] = {
        {R"({"stems":[1,2,3,4]})", 4},
        {R"({"STEMS":[{},{}], "x":null})", 2},
        {R"({"stems":[1,2,3,4,5,6]})", 4},
        {R"({"other":[1,2]})", 0},
        {R"({"stems":[1,2)", 0},
        {"not json", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(aacFile::parseStemJson(c.text), c.members) << c.text;
}

TEST_F(AACFileTest, ItemListMetadata) {
    const std::string path = make("meta.m4a",
                                  "-c:a aac -metadata title=Tïtle -metadata artist=Someone -metadata album=Album "
                                  "-metadata track=7/12 -metadata genre=Jazz -metadata comment=Note");
    MemorySource s(testsupport::readFile(path));
    aacFile r(0);
    Opened o;
    openReader(o, r, s);
    ASSERT_TRUE(o.ok);
    ASSERT_NE(r.title(), nullptr);
    EXPECT_STREQ(r.title(), "Tïtle");
    ASSERT_NE(r.artist(), nullptr);
    EXPECT_STREQ(r.artist(), "Someone");
    ASSERT_NE(r.album(), nullptr);
    EXPECT_STREQ(r.album(), "Album");
    ASSERT_NE(r.genre(), nullptr);
    EXPECT_STREQ(r.genre(), "Jazz");
    ASSERT_NE(r.comment(), nullptr);
    EXPECT_STREQ(r.comment(), "Note");
    // The tag holds 7/12; only the number before the slash is reported.
    EXPECT_EQ(r.track(), 7);

    // A "trkn" atom too short for the number (its size field cut to 20, 8 bytes short) is not read.
    std::vector<uint8_t> bytes = testsupport::readFile(path);
    const size_t trkn = findAtom(bytes, "trkn");
    ASSERT_GT(trkn, 0u);
    ASSERT_GE(be32(&bytes[trkn]), 32u);
    // Only the size field changes and the number's bytes stay where they are, so a reader that
    // ignored the atom's size would still report 7 instead of 0.
    putBe32(&bytes[trkn], 20);
    MemorySource cut(bytes);
    aacFile c(0);
    Opened co;
    openReader(co, c, cut);
    ASSERT_TRUE(co.ok);
    EXPECT_EQ(c.track(), 0);
}

TEST_F(AACFileTest, SampleEntriesThatAreNotAACGoToThePlatformDecoder) {
    struct {
        const char* name;
        std::string args;
    } cases[] = {
        {"mp3 in mp4", "-c:a libmp3lame -b:a 128k -f mp4"},
        {"alac", "-c:a alac -f mp4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The first three letters of the case name give each case its own file, mp3.mp4 and
        // ala.mp4.
        const std::string path = make(std::string(c.name).substr(0, 3) + ".mp4", c.args);
        MemorySource s(testsupport::readFile(path));
        aacFile r(0);
        Opened o;
        openReader(o, r, s);
        EXPECT_FALSE(o.ok);
        // openReader set the hint to 100, so 4 can only have been written by the open that refused
        // the file.
        EXPECT_EQ(o.hint.formatHint, 4);
    }
}

// In HE-AAC the core runs at half the output rate, so 44.1 kHz files open at 22050, 32 kHz at
// 16000 and 48 kHz at 24000. The last column is the ADTS header that the table skips, 0 for M4A.
TEST_F(AACFileTest, SharedHEAACFilesOpenWithTheCoreRate) {
    const std::string base = testsupport::testdataDir() + "/heaac/";
    struct {
        const char* name;
        unsigned int coreRate;
        unsigned int headerBytes;
    } cases[] = {
        {"heaac-44k-stereo.m4a", 22050, 0},        {"heaac-44k-stereo-explicit.m4a", 22050, 0},
        {"heaacv2-44k.m4a", 22050, 0},             {"heaacv2-44k-explicit.m4a", 22050, 0},
        {"heaacv2-44k-explicit-bc.m4a", 22050, 0}, {"heaac-44k-stereo.aac", 22050, 7},
        {"heaac-32k-stereo.aac", 16000, 7},        {"heaac-48k-mono.aac", 24000, 7},
        {"heaacv2-44k.aac", 22050, 7},
    };
    for (const auto& c : cases) {
        const char* name = c.name;
        SCOPED_TRACE(name);
        std::vector<uint8_t> bytes = testsupport::readFile(base + name);
        if (bytes.empty()) GTEST_SKIP() << "shared test data missing";
        MemorySource s(bytes);
        aacFile r(0);
        Opened o;
        openReader(o, r, s);
        ASSERT_TRUE(o.ok);
        // The stand-in probe sees no SBR: the core plays at its own rate.
        EXPECT_EQ(o.rate, c.coreRate);
        const std::vector<uint32_t> want = packetPositions(base + name);
        ASSERT_EQ(r.indexedFrames(), want.size());
        for (size_t i = 0; i < want.size(); ++i) ASSERT_EQ(r.frameOffsets()[i], want[i] + c.headerBytes) << i;
    }
}

TEST_F(AACFileTest, AdtsScanReachesAHeaderInTheLastSevenBytes) {
    std::vector<uint8_t> bytes = testsupport::readFile(make("t.aac", "-c:a aac -f adts", 1.0));
    ASSERT_GT(bytes.size(), 100u);
    // A header-only frame (7 bytes) at the very end.
    std::vector<uint8_t> tail(bytes.begin(), bytes.begin() + 7);
    // The 13-bit frame length lies in the low 2 bits of byte 3, all of byte 4 and the top 3 bits
    // of byte 5. For a length of 7 the first two parts are 0 and the last is 7, while the
    // neighbouring bits are kept.
    tail[3] = uint8_t(tail[3] & 0xFC);
    tail[4] = 0;
    tail[5] = uint8_t((7 << 5) | (tail[5] & 0x1F));
    ASSERT_EQ(Orvane::adtsFrameBytes(tail.data(), 7), 7);
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    MemorySource s(bytes);
    aacFile r(0);
    Opened o;
    openReader(o, r, s);
    ASSERT_TRUE(o.ok);
    // The end includes the 7 added bytes, which holds only if the scan still reads a header with
    // nothing behind it.
    EXPECT_EQ(o.end, bytes.size());
}

// One decode from start to end serves as the reference; each precise seek must then give the same
// samples from its target on.
TEST_F(AACFileTest, PrerollAndPreciseSeekMatchTheContinuousDecode) {
    const std::string path = make("seek.m4a", "-c:a aac -b:a 128k", 3.0);
    MemorySource s(testsupport::readFile(path));
    aacFile r(0);
    Opened o;
    openReader(o, r, s);
    ASSERT_TRUE(o.ok);
    const int total = o.duration;
    std::vector<short> all(size_t(total) * 2), buf(4096 * 2);
    int pos = 0, got = 0;
    ASSERT_EQ(r.seek(0, true, &pos), Orvane::Decoder_OK);
    for (;;) {
        unsigned int frames = 4096;
        const int rc = r.decode(buf.data(), &frames);
        // The samples are copied before the return code is looked at, because the call that
        // reports the end of the file may still deliver frames. The count goes in as the room in
        // the buffer and comes back as what was written.
        std::copy(buf.begin(), buf.begin() + frames * 2, all.begin() + got * 2);
        got += int(frames);
        if (rc != Orvane::Decoder_OK) {
            EXPECT_EQ(rc, Orvane::Decoder_EndOfFile);
            break;
        }
    }
    ASSERT_EQ(got, total);
    // Frames 0 and 1 and the first 64 frames of frame 2 are silent.
    for (int i = 0; i < 2048 + 64; ++i) ASSERT_EQ(all[size_t(i) * 2], 0) << i;
    // The stub writes the low 15 bits of the frame's address plus the sample index. At index 64
    // that lies between 64 and 32831 and is not 0 as a short either, so a 0 here would mean that
    // the output is still muted.
    EXPECT_NE(all[size_t(2048 + 64) * 2], 0);

    // The targets are the first sample of frame 10, one inside it, the last sample of frame 2
    // (3071), the second sample of the file, and one 5 samples before the end.
    for (int target : {10 * 1024, 10 * 1024 + 333, 3 * 1024 - 1, 1, total - 5}) {
        SCOPED_TRACE(target);
        aacstub::decoded.clear();
        ASSERT_EQ(r.seek(target, true, &pos), Orvane::Decoder_OK);
        EXPECT_EQ(pos, target);
        unsigned int frames = 2048;
        const int rc = r.decode(buf.data(), &frames);
        EXPECT_TRUE(rc == Orvane::Decoder_OK || rc == Orvane::Decoder_EndOfFile);
        const int frame = target / 1024;
        // Primed with the (up to) two frames before the target's, then the target's.
        const int primed = std::min(frame, 2);
        ASSERT_GT(aacstub::decoded.size(), size_t(primed));
        // For target 3071 the frame is 2 and two are primed, so frames 0, 1 and 2 must have been
        // decoded in that order. For target 1 nothing comes before, and only frame 0 is expected.
        // Subtracting the start of the source's bytes turns an address into a file offset.
        for (int k = 0; k <= primed; ++k)
            EXPECT_EQ(aacstub::decoded[size_t(k)] - s.bytes.data(), int(r.frameOffsets()[frame - primed + k])) << k;
        // Only the frames delivered are compared, so the target near the end does not read past
        // the reference.
        for (unsigned i = 0; i < frames; ++i)
            ASSERT_EQ(buf[i * 2], all[size_t(target + int(i)) * 2]) << i;
    }
}

TEST_F(AACFileTest, UndecodableFramesGiveAnErrorOnTheEighth) {
    const std::string path = make("bad.m4a", "-c:a aac", 1.0);
    MemorySource s(testsupport::readFile(path));
    aacFile r(0);
    Opened o;
    openReader(o, r, s);
    ASSERT_TRUE(o.ok);
    int pos = 0;
    ASSERT_EQ(r.seek(0, false, &pos), Orvane::Decoder_OK);
    // Set only after the open and the seek, because failAll makes probes fail as well and the file
    // has to open first.
    aacstub::failAll = true;
    // Room for 20 frames, so the buffer is not full before the eighth failure ends the call.
    unsigned int frames = 1024 * 20;
    std::vector<short> buf(size_t(frames) * 2);
    EXPECT_EQ(r.decode(buf.data(), &frames), Orvane::Decoder_Error);
    EXPECT_EQ(frames, 0u);
    aacstub::failAll = false;
}

// Counts that claim more entries than their atoms hold are read as far as the atoms go; object
// types other than AAC go to the platform decoder.
TEST_F(AACFileTest, SampleTableFieldsAreBoundedAndTheObjectTypeIsRead) {
    // With moov in front, the byte searches for its atoms start ahead of the audio data, which
    // could hold the same four letters by chance.
    const std::string path = make("bounds.m4a", "-c:a aac -b:a 96k -movflags +faststart", 1.5);
    const std::vector<uint8_t> original = testsupport::readFile(path);
    const std::vector<uint32_t> want = packetPositions(path);
    // The object type byte: 0x40 followed by the audio stream type 0x15 in the esds atom; the
    // AudioSpecificConfig starts after the decoder-specific tag 5 and its length bytes.
    const size_t esds = findAtom(original, "esds");
    ASSERT_GT(esds, 0u);
    size_t oti = esds;
    while (oti + 1 < original.size() && !(original[oti] == 0x40 && original[oti + 1] == 0x15)) ++oti;
    // Between the object type and tag 5 lie 13 bytes: the type itself, the stream type, 3 bytes of
    // buffer size and two 4-byte bit rates.
    size_t asc = oti + 13;
    ASSERT_EQ(original[asc], 5);
    // A length byte with its top bit set is followed by another one. The loop stops on the last of
    // them, and the increment after it moves to the first byte of the configuration, whose top 5
    // bits are the object type.
    for (++asc; original[asc] & 0x80; ++asc) {}
    ++asc;
    ASSERT_EQ(original[asc] >> 3, 2);  // AAC-LC
    struct Case {
        const char* name;
        // The offsets are passed in because a lambda that becomes a plain function pointer cannot
        // capture them. The patches to the configuration keep the low 3 bits of its first byte,
        // which belong to the sampling rate and not to the object type.
        void (*patch)(std::vector<uint8_t>&, size_t oti, size_t asc);
        bool opens;
        int hint;
    } cases[] = {
        {"unchanged", [](std::vector<uint8_t>&, size_t, size_t) {}, true, 100},
        {"stsz count huge", [](std::vector<uint8_t>& b, size_t, size_t) { putBe32(&b[findAtom(b, "stsz") + 16], 0x7FFFFFF0u); }, true, 100},
        {"stco count huge", [](std::vector<uint8_t>& b, size_t, size_t) { putBe32(&b[findAtom(b, "stco") + 12], 0x3FFFFFF0u); }, true, 100},
        {"stsc count huge", [](std::vector<uint8_t>& b, size_t, size_t) { putBe32(&b[findAtom(b, "stsc") + 12], 0x2FFFFFF0u); }, true, 100},
        {"stsc first chunk 0", [](std::vector<uint8_t>& b, size_t, size_t) { putBe32(&b[findAtom(b, "stsc") + 16], 0); }, true, 100},
        {"mpeg-2 aac lc", [](std::vector<uint8_t>& b, size_t o, size_t) { b[o] = 0x67; }, true, 100},
        {"mp3 object type", [](std::vector<uint8_t>& b, size_t o, size_t) { b[o] = 0x6B; }, false, 4},
        {"aac main object", [](std::vector<uint8_t>& b, size_t, size_t a) { b[a] = uint8_t((1 << 3) | (b[a] & 7)); }, false, 4},
        {"explicit sbr", [](std::vector<uint8_t>& b, size_t, size_t a) { b[a] = uint8_t((5 << 3) | (b[a] & 7)); }, true, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes = original;
        c.patch(bytes, oti, asc);
        MemorySource s(bytes);
        aacFile r(0);
        Opened o;
        openReader(o, r, s);
        EXPECT_EQ(o.ok, c.opens);
        EXPECT_EQ(o.hint.formatHint, c.hint);
        if (!c.opens) continue;
        // This holds for the explicit SBR case too, since the stub's probe reports no SBR and the
        // core rate is kept.
        EXPECT_EQ(o.rate, 44100u);
        // The inflated counts and the zero first chunk must give the very table that the untouched
        // file gives.
        ASSERT_EQ(r.indexedFrames(), want.size());
        for (size_t i = 0; i < want.size(); ++i) ASSERT_EQ(r.frameOffsets()[i], want[i]) << i;
    }
}

// A growing ADTS source: the frames that arrive after the open are indexed and played.
TEST_F(AACFileTest, GrowingAdtsTableIsExtended) {
    const std::string path = make("grow.aac", "-c:a aac -b:a 128k -f adts", 30.0);
    const std::vector<uint32_t> want = packetPositions(path);
    {
        // The open scans 256 KiB: before they are there it asks for more.
        MemorySource early(testsupport::readFile(path), 20000);
        aacFile r(0);
        Opened o;
        openReader(o, r, early);
        EXPECT_FALSE(o.ok);
        EXPECT_TRUE(o.readError);
    }
    // 300000 bytes cover the scan of 262144 but not the whole file, so the open succeeds with an
    // index that is still incomplete.
    MemorySource s(testsupport::readFile(path), 300000);
    ASSERT_GT(s.bytes.size(), 400000u);
    aacFile r(0);
    Opened o;
    openReader(o, r, s);
    ASSERT_TRUE(o.ok);
    EXPECT_FALSE(r.indexComplete());
    EXPECT_LT(r.indexedFrames(), want.size());
    int pos = 0;
    ASSERT_EQ(r.seek(0, false, &pos), Orvane::Decoder_OK);
    std::vector<short> buf(2048 * 2);
    int total = 0, rc = Orvane::Decoder_OK;
    // The guard ends the loop if the reader stops making progress, so a fault shows as a failed
    // check instead of a test that hangs.
    for (int guard = 0; guard < 100000 && rc != Orvane::Decoder_EndOfFile; ++guard) {
        unsigned int frames = 2048;
        rc = r.decode(buf.data(), &frames);
        total += int(frames);
        // Data arrives only when the reader asks for it, 3000 bytes at a time, so the index has to
        // be extended many times and often with a frame cut in two.
        if (rc == Orvane::Decoder_BufferingNeeded) s.grow(3000);
        else ASSERT_TRUE(rc == Orvane::Decoder_OK || rc == Orvane::Decoder_EndOfFile) << rc;
    }
    EXPECT_TRUE(r.indexComplete());
    ASSERT_EQ(r.indexedFrames(), want.size());
    for (size_t i = 0; i < want.size(); ++i) ASSERT_EQ(r.frameOffsets()[i], want[i] + 7) << i;
    // Frames lost or played twice where the data ran out would change this total.
    EXPECT_EQ(total, int(want.size()) * 1024);
    EXPECT_EQ(o.duration, int(want.size()) * 1024);
}

}  // namespace
