// Decoder metadata on tagged MP3 files made at test time (make_metadata_corpus.py): lame's and
// ffmpeg's own ID3v2.3, 2.4 and ID3v1.1 tags, mutagen-written frames that exercise the artist and
// title rules, the tempo, pictures and frames handed to the caller, and hand-made ID3v2.2,
// "TAG+" and malformed tags. Expected values follow the decoder's rules (TPE2 preferred, the
// lowest other digit next; TRCK read as ISO-8859-1 text, so other encodings give 0; ID3v1 text
// raw; surrogates dropped), which differ from mutagen's and ffprobe's on purpose.
#include "decoder/OrvaneDecoder.h"
#include "tests/support/CaseNames.h"
#include "tests/support/TestSupport.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using Orvane::Decoder;

struct Corpus {
    testsupport::TempDir dir;
    bool made = false;
    Corpus() {
        made = testsupport::run(testsupport::python() + " " +
                                testsupport::shellQuote(testsupport::sourceDir() + "/tests/decoder/make_metadata_corpus.py") +
                                " " + testsupport::shellQuote(dir.path())) == 0;
    }
};

Corpus& corpus() {
    static Corpus c;
    return c;
}

std::string text(char* t) {
    std::string s = t ? t : "<null>";
    std::free(t);
    return s;
}

// The frames handed to the caller, by name, and the metadata gathered on the way.
struct Parsed {
    std::vector<std::string> handed;
    std::string artist, title, album;
    int track = 0;
    float bpm = 0;
    std::vector<uint8_t> image;
    std::string comment;
};

Parsed parse(Decoder& d, bool skipImages = false) {
    Parsed p;
    d.startParsingID3Frames(skipImages, 1 << 20);
    while (int n = d.readNextID3Frame()) {
        char name[5] = {};
        const int id = d.getID3FrameName();
        std::memcpy(name, &id, 4);
        p.handed.push_back(name);
        if (!std::strcmp(name, "COMM") && n <= 31)
            p.comment = reinterpret_cast<const char*>(d.getID3FrameData());
    }
    p.artist = text(d.getArtist(true));
    p.title = text(d.getTitle(true));
    p.album = text(d.getAlbum(true));
    p.track = d.getTrackIndex();
    p.bpm = d.getBPM();
    if (void* image = d.getImage(true)) {
        const uint8_t* b = static_cast<const uint8_t*>(image);
        p.image.assign(b, b + d.getImageSizeBytes());
        std::free(image);
    }
    return p;
}

struct TagCase {
    const char* name;
    const char* file;
    const char* artist;
    const char* title;
    const char* album;
    int track;
    float bpm;
    const char* image;  // fixture file holding the expected picture, or null
    std::vector<std::string> handed;
};

const std::string kTitle30(30, 'T');

const TagCase kCases[] = {
    // UTF-16 texts; lame writes TRCK in UTF-16 too, which gives no track.
    {"lame_v23", "lame_v23.mp3", "Lame Artist", "Lame Title", "Lame Album", 0, 0, "cover.bin", {"TSSE", "TLEN"}},
    // Trailing ID3v1.1: the comment comes as a frame, the track from its last byte.
    {"lame_v1", "lame_v1.mp3", "Lame Artist", "Lame Title", "Lame Album", 7, 0, nullptr, {"COMM"}},
    {"ffmpeg_v23_utf16", "ffmpeg_v23.mp3", "\xC3\x84rtist \xE2\x9C\x93", "T\xC3\xAFtle", "Album", 3, 0, nullptr, {"TSSE"}},
    // ID3v2.4 UTF-8: texts copied, the UTF-8 TRCK gives 0.
    {"ffmpeg_v24_utf8", "ffmpeg_v24.mp3", "\xC3\x84rtist \xE2\x9C\x93", "T\xC3\xAFtle", "Album", 0, 0, nullptr, {"TSSE"}},
    // TPE1 first, TPE3, then TPE2 (UTF-16 with a surrogate pair): TPE2 wins, the pair dropped;
    // TIT1 then TIT3: TIT1; ISO-8859-1 0xE9 as C3 A9; the last of two pictures.
    {"rules_v23", "rules_v23.mp3", "AB band", "group", "Caf\xC3\xA9", 5, 128.5f, "cover.bin", {"TXXX", "COMM"}},
    {"rules_v24", "rules_v24.mp3", "AB band", "group", "Caf\xC3\xA9", 5, 128.5f, "cover.bin", {"TXXX", "COMM"}},
    // ID3v2.2: TAL is not the album frame of the walk and is handed on.
    {"v22", "v22.mp3", "Old Artist", "Old Title", "<null>", 9, 0, "cover.bin", {"TAL"}},
    // The ID3v1 field runs on into its extension where it fills all 30 bytes.
    {"tagplus", "tagplus.mp3", "Artist", "TTTTTTTTTTTTTTTTTTTTTTTTTTTTTTExtended title part", "Album", 0, 0, nullptr, {}},
    // A frame running past its tag ends the walk: what came before stays.
    {"frame_past_tag", "frame_past_tag.mp3", "Kept", "<null>", "<null>", 0, 0, nullptr, {}},
    // A tag after the audio; its last frame, a picture, ends the file.
    {"trailing_v23", "trailing_v23.mp3", "<null>", "Trailing", "<null>", 0, 0, "small.bin", {}},
    {"trailing_unterminated", "trailing_unterminated.mp3", "<null>", "Trailing", "<null>", 0, 0, nullptr, {}},
};

using casenames::PrintTo;
class Tags : public ::testing::TestWithParam<TagCase> {};

TEST_P(Tags, FollowTheDecodersRules) {
    REQUIRE_TOOL("lame");
    REQUIRE_TOOL("ffmpeg");
    REQUIRE_TOOL("sox");
    ASSERT_TRUE(corpus().made) << "make_metadata_corpus.py failed (python3-mutagen?)";
    const TagCase& c = GetParam();
    // Opened from memory, an exact copy, so that a read past the end of the file is an error
    // under the sanitizers.
    const std::vector<uint8_t> file = testsupport::readFile(corpus().dir.file(c.file));
    ASSERT_FALSE(file.empty());
    void* bytes = std::malloc(file.size());
    std::memcpy(bytes, file.data(), file.size());
    {
        Decoder d;
        ASSERT_EQ(d.open(corpus().dir.file(c.file).c_str()), 0);
        Decoder m;
        ASSERT_EQ(m.openAudioFileInMemory(bytes, unsigned(file.size())), 0);
        for (Decoder* dec : {&d, &m}) {
            SCOPED_TRACE(dec == &d ? "file" : "memory");
            const Parsed p = parse(*dec);
            EXPECT_EQ(p.artist, c.artist);
            EXPECT_EQ(p.title, c.title);
            EXPECT_EQ(p.album, c.album);
            EXPECT_EQ(p.track, c.track);
            EXPECT_FLOAT_EQ(p.bpm, c.bpm);
            EXPECT_EQ(p.handed, c.handed);
            if (c.image) {
                EXPECT_EQ(p.image, testsupport::readFile(corpus().dir.file(c.image)));
            } else {
                EXPECT_TRUE(p.image.empty());
            }
            if (!std::strcmp(c.name, "lame_v1")) {
                EXPECT_EQ(p.comment, "Note");
            }
            // The walk runs once per open.
            dec->startParsingID3Frames(false, 1 << 20);
            EXPECT_EQ(dec->readNextID3Frame(), 0);
        }
    }
    std::free(bytes);
}

INSTANTIATE_TEST_SUITE_P(Files, Tags, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<TagCase>& i) { return std::string(i.param.name); });

// Decodes the first `frames` stereo frames.
std::vector<short> firstFrames(Decoder& d, int frames) {
    std::vector<short> out, buf(size_t(d.getFramesPerChunk() + 8192) * 2);
    while (int(out.size()) < 2 * frames) {
        const int r = d.decodeAudio(buf.data(), d.getFramesPerChunk());
        if (r <= 0) break;
        out.insert(out.end(), buf.begin(), buf.begin() + 2 * r);
    }
    out.resize(std::min(out.size(), size_t(2 * frames)));
    return out;
}

TEST(TagOpen, LeadingTagsMoveTheStartAndBadVersionsAreRefused) {
    REQUIRE_TOOL("lame");
    ASSERT_TRUE(corpus().made);
    Decoder plain;
    ASSERT_EQ(plain.open(corpus().dir.file("plain.mp3").c_str()), 0);
    const std::vector<short> reference = firstFrames(plain, 20000);
    ASSERT_EQ(reference.size(), 40000u);
    for (const char* f : {"rules_v24.mp3", "v22.mp3", "frame_past_tag.mp3", "tagplus.mp3", "trailing_v23.mp3"}) {
        SCOPED_TRACE(f);
        Decoder d;
        ASSERT_EQ(d.open(corpus().dir.file(f).c_str()), 0);
        EXPECT_EQ(firstFrames(d, 20000), reference);
        EXPECT_EQ(d.getDurationFrames(), plain.getDurationFrames());
    }
    for (const char* f : {"revision1.mp3", "version5.mp3"}) {
        Decoder d;
        EXPECT_EQ(d.open(corpus().dir.file(f).c_str()), 1003) << f;
    }
}

// Decodes everything.
std::vector<short> allFrames(Decoder& d) { return firstFrames(d, 1 << 28); }

TEST(QuickTime, PlainStreamsUnwrapWithTheirKeysAndStopAtTheMediaEnd) {
    REQUIRE_TOOL("lame");
    ASSERT_TRUE(corpus().made);
    Decoder plain;
    ASSERT_EQ(plain.open(corpus().dir.file("long.mp3").c_str()), 0);
    const std::vector<short> reference = allFrames(plain);
    ASSERT_GT(reference.size(), 2u * 44100 * 3);
    const struct {
        const char* file;
        const char* artist;
        const char* title;
    } cases[] = {
        // The display name's key and item both second; its value UTF-16.
        {"qt_mp3.mov", "QT Artist", "QT T\xC3\xAFtle"},
        // Metadata before the media data is not read.
        {"qt_moov_first.mov", "<null>", "<null>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        Decoder d;
        ASSERT_EQ(d.open(corpus().dir.file(c.file).c_str()), 0);
        EXPECT_EQ(d.getFormat(), 0);
        EXPECT_EQ(d.getDurationFrames(), plain.getDurationFrames());
        EXPECT_EQ(allFrames(d), reference) << "the stream, and nothing of the atoms after it";
        d.parseAllID3Frames(false, 1 << 20);
        EXPECT_EQ(text(d.getArtist(true)), c.artist);
        EXPECT_EQ(text(d.getTitle(true)), c.title);
        EXPECT_EQ(d.getAlbum(false), nullptr);
    }
}

// M4A item lists through the decoder front: "©ART" is the artist ("aART" is not read), the
// comment (at most 30 bytes, or the genre when there is none) comes as a comment frame, the track
// from "trkn", the tempo from a 16-bit "tmpo", the cover as stored.
TEST(M4AItems, ComeFromTheReader) {
    REQUIRE_TOOL("ffmpeg");
    ASSERT_TRUE(corpus().made);
    const struct {
        const char* file;
        const char* artist;
        const char* title;
        const char* album;
        const char* comment;
        int track;
        float bpm;
        const char* image;
    } cases[] = {
        {"ffmpeg_items.m4a", "FF Artist", "FF T\xC3\xAFtle", "FF Album", "A comment that runs past thirt", 4, 0,
         "cover.png"},
        {"mutagen_items.m4a", "Mu \xC3\x84rtist", "Mu Title", "Mu Album", "Ambient", 3, 124, "second.bin"},
        {"ap_items.m4a", "AP Artist", "AP Title", "AP Album", "AP note", 2, 90, "cover.png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        if (!std::strcmp(c.file, "ap_items.m4a") && !testsupport::haveTool("AtomicParsley")) continue;
        Decoder d;
        ASSERT_EQ(d.open(corpus().dir.file(c.file).c_str()), 0);
        ASSERT_EQ(d.getFormat(), 1);
        Parsed p = parse(d);
        EXPECT_EQ(p.artist, c.artist);
        EXPECT_EQ(p.title, c.title);
        EXPECT_EQ(p.album, c.album);
        EXPECT_EQ(p.handed, std::vector<std::string>{"COMM"});
        EXPECT_EQ(p.comment, c.comment);
        EXPECT_EQ(p.track, c.track);
        EXPECT_FLOAT_EQ(p.bpm, c.bpm);
        EXPECT_EQ(p.image, testsupport::readFile(corpus().dir.file(c.image)));
        EXPECT_EQ(d.readNextID3Frame(), 0);
        // Skipped pictures.
        Decoder s;
        ASSERT_EQ(s.open(corpus().dir.file(c.file).c_str()), 0);
        EXPECT_TRUE(parse(s, true).image.empty());
        // The audio still decodes from the start after the cover was read.
        std::vector<short> buf(size_t(d.getFramesPerChunk() + 8192) * 2);
        EXPECT_GT(d.decodeAudio(buf.data(), d.getFramesPerChunk()), 0);
    }
}

TEST(TagOpen, OwnershipAndSkippedPictures) {
    REQUIRE_TOOL("lame");
    ASSERT_TRUE(corpus().made);
    Decoder d;
    ASSERT_EQ(d.open(corpus().dir.file("rules_v23.mp3").c_str()), 0);
    d.parseAllID3Frames(true, 1 << 20);
    EXPECT_EQ(d.getImage(false), nullptr) << "pictures skipped";
    char* kept = d.getArtist(false);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(d.getArtist(false), kept) << "without ownership the decoder keeps it";
    char* taken = d.getArtist(true);
    EXPECT_EQ(taken, kept);
    EXPECT_EQ(d.getArtist(true), nullptr);
    std::free(taken);
    // A new open starts from nothing.
    ASSERT_EQ(d.open(corpus().dir.file("plain.mp3").c_str()), 0);
    d.parseAllID3Frames(false, 1 << 20);
    EXPECT_EQ(d.getTitle(false), nullptr);
    EXPECT_EQ(d.getTrackIndex(), 0);
}

}  // namespace
