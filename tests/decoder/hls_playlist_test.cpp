// The HLS playlist parser over hand-made playlists, reference resolution against the examples of
// RFC 3986 (section 5.4), and the merge of reloaded live playlists.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>

#include "decoder/OrvaneHLSPlaylist.h"
#include "tests/support/CaseNames.h"
#include "tests/support/TestSupport.h"

using namespace Orvane;

namespace {

using casenames::PrintTo;

M3U8 parse(const std::string& text, const char* url = "http://h.test/a/b/list.m3u8") {
    return M3U8(url, text.data(), text.size());
}

// RFC 3986, 5.4.1 and 5.4.2, against the base given there.
struct resolveCase {
    // Becomes part of the test's name, where gtest accepts only letters, digits and underscores
    // and needs each name to be unique within the table.
    const char* name;
    const char* reference;
    const char* expected;
};

const resolveCase kResolve[] = {
    {"scheme_only", "g:h", "g:h"},
    {"sibling", "g", "http://a/b/c/g"},
    {"dot_slash", "./g", "http://a/b/c/g"},
    {"trailing_slash", "g/", "http://a/b/c/g/"},
    {"absolute_path", "/g", "http://a/g"},
    {"network_path", "//g", "http://g"},
    {"query_only", "?y", "http://a/b/c/d;p?y"},
    {"with_query", "g?y", "http://a/b/c/g?y"},
    {"fragment_dropped", "g#s", "http://a/b/c/g"},
    {"params", ";x", "http://a/b/c/;x"},
    {"empty", "", "http://a/b/c/d;p?q"},
    {"dot", ".", "http://a/b/c/"},
    {"dotdot", "..", "http://a/b/"},
    {"dotdot_g", "../g", "http://a/b/g"},
    {"dotdot_dotdot", "../..", "http://a/"},
    {"dotdot_dotdot_g", "../../g", "http://a/g"},
    {"above_root", "../../../g", "http://a/g"},
    {"dot_in_absolute", "/./g", "http://a/g"},
    {"dotdot_in_absolute", "/../g", "http://a/g"},
    {"trailing_dot_name", "g.", "http://a/b/c/g."},
    {"leading_dot_name", ".g", "http://a/b/c/.g"},
    {"dots_inside", "./g/.", "http://a/b/c/g/"},
    {"dotdot_inside", "g/../h", "http://a/b/c/h"},
    {"query_keeps_dots", "g?y/./x", "http://a/b/c/g?y/./x"},
    {"scheme_http_relative", "http:g", "http:g"},
    {"colon_in_query", "seg.ts?u=http://x/y", "http://a/b/c/seg.ts?u=http://x/y"},
};

class ResolveTest : public ::testing::TestWithParam<resolveCase> {};

TEST_P(ResolveTest, MatchesRfc3986) {
    EXPECT_EQ(fullurl("http://a/b/c/d;p?q", GetParam().reference), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Rfc3986, ResolveTest, ::testing::ValuesIn(kResolve),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HlsResolve, BaseWithQueryAndSlashInIt) {
    // The base's query is not part of its path: its '/' is never a cut point.
    EXPECT_EQ(fullurl("http://h/a/list.m3u8?token=x/y", "seg1.ts"), "http://h/a/seg1.ts");
    // A base that ends in '/' is already a directory and keeps its last component.
    EXPECT_EQ(fullurl("http://h/a/b/", "seg.ts"), "http://h/a/b/seg.ts");
    // The file scheme has an empty host, and its three slashes must survive: /tmp/x/ less one
    // level is /tmp/.
    EXPECT_EQ(fullurl("file:///tmp/x/list.m3u8", "../s.ts"), "file:///tmp/s.ts");
    // A base without a scheme gives an empty string rather than the bare reference, so callers can
    // tell that nothing was resolved.
    EXPECT_EQ(fullurl("not a url", "s.ts"), "");
}

// One playlist and what its segments must read back as.
struct segmentCase {
    const char* name;
    const char* text;
    const char* urls;       // segment URLs joined by spaces
    // A segment without a byte range reads back as 0@0, so every kept segment adds one entry here.
    const char* ranges;     // "length@offset" per segment, joined by spaces ("" when none)
    // Compared as text, which lets a case hold numbers beyond 32 bits, such as 8589934592.
    const char* sequences;  // sequence numbers joined by spaces
    int kind;
};

// A byte range without an offset continues where the previous one ended: 1000@500 ends at 1500, so
// a following 200 becomes 200@1500. Dropped entries differ in numbering: a refused file: URL still
// uses up its sequence number, so b.ts after it is 1, while an #EXTINF with no URI uses none and
// the next segment stays at 0.
const segmentCase kSegments[] = {
    {"durations_and_zero_duration", "#EXTM3U\n#EXTINF:10.0,\na.ts\n#EXTINF:5.5,\nb.ts\n#EXTINF:0,\nc.ts\n",
     "http://h.test/a/b/a.ts http://h.test/a/b/b.ts", "0@0 0@0", "0 1", hlsLive},
    {"media_sequence", "#EXT-X-MEDIA-SEQUENCE:7\n#EXTINF:1,\na.ts\n#EXT-X-PLAYLIST-TYPE:EVENT\n#EXTINF:1,\nb.ts\n",
     "http://h.test/a/b/a.ts http://h.test/a/b/b.ts", "0@0 0@0", "7 8", hlsEvent},
    {"media_sequence_after_a_segment_ignored", "#EXTINF:1,\na.ts\n#EXT-X-MEDIA-SEQUENCE:9\n#EXTINF:1,\nb.ts\n",
     "http://h.test/a/b/a.ts http://h.test/a/b/b.ts", "0@0 0@0", "0 1", hlsLive},
    {"media_sequence_zero", "#EXT-X-MEDIA-SEQUENCE:0\n#EXTINF:1,\na.ts\n", "http://h.test/a/b/a.ts", "0@0", "0", hlsLive},
    {"media_sequence_64_bit", "#EXT-X-MEDIA-SEQUENCE:8589934592\n#EXTINF:1,\na.ts\n#EXTINF:1,\nb.ts\n",
     "http://h.test/a/b/a.ts http://h.test/a/b/b.ts", "0@0 0@0", "8589934592 8589934593", hlsLive},
    {"byterange_after_extinf",
     "#EXTINF:1,\n#EXT-X-BYTERANGE:1000@500\nall.ts\n#EXTINF:1,\n#EXT-X-BYTERANGE:200\nall.ts\n",
     "http://h.test/a/b/all.ts http://h.test/a/b/all.ts", "1000@500 200@1500", "0 1", hlsLive},
    {"byterange_before_first_extinf", "#EXT-X-BYTERANGE:300@0\n#EXTINF:1,\nall.ts\n#EXT-X-BYTERANGE:300\n#EXTINF:1,\nall.ts\n",
     "http://h.test/a/b/all.ts http://h.test/a/b/all.ts", "300@0 300@300", "0 1", hlsLive},
    {"byterange_applies_once", "#EXTINF:1,\n#EXT-X-BYTERANGE:10@20\nx.ts\n#EXTINF:1,\ny.ts\n",
     "http://h.test/a/b/x.ts http://h.test/a/b/y.ts", "10@20 0@0", "0 1", hlsLive},
    {"byterange_bad_values", "#EXTINF:1,\n#EXT-X-BYTERANGE:0@5\n#EXT-X-BYTERANGE:-3\nx.ts\n", "http://h.test/a/b/x.ts",
     "0@0", "0", hlsLive},
    {"extinf_without_uri_dropped", "#EXTINF:1,\n#EXTINF:2,\nb.ts\n#EXTINF:3,\n", "http://h.test/a/b/b.ts", "0@0", "0",
     hlsLive},
    {"endlist_wins_over_event", "#EXT-X-PLAYLIST-TYPE:EVENT\n#EXTINF:1,\na.ts\n#EXT-X-ENDLIST\n",
     "http://h.test/a/b/a.ts", "0@0", "0", hlsFinished},
    {"vod", "#EXT-X-PLAYLIST-TYPE:VOD\n#EXTINF:1,\na.ts\n", "http://h.test/a/b/a.ts", "0@0", "0", hlsFinished},
    {"crlf_and_lowercase_tags", "#extm3u\r\n#extinf:2.5,title\r\nseg%201.ts\r\n#ext-x-endlist\r\n",
     "http://h.test/a/b/seg%201.ts", "0@0", "0", hlsFinished},
    {"backslash_joins_lines", "#EXTINF:1,\\\nTitle\na.ts\n", "http://h.test/a/b/a.ts", "0@0", "0", hlsLive},
    {"remote_playlist_names_file", "#EXTINF:1,\nfile:///etc/passwd\n#EXTINF:1,\nb.ts\n", "http://h.test/a/b/b.ts", "0@0",
     "1", hlsLive},
    {"absolute_and_network_path", "#EXTINF:1,\nhttps://cdn.test/x.aac\n#EXTINF:1,\n//o.test/y.ts\n#EXTINF:1,\n/z.ts\n",
     "https://cdn.test/x.aac http://o.test/y.ts http://h.test/z.ts", "0@0 0@0 0@0", "0 1 2", hlsLive},
    {"no_header_needed", "#EXTINF:4,\n../x/seg.ts\n", "http://h.test/a/x/seg.ts", "0@0", "0", hlsLive},
};

// Flattens one field of all segments into a single string, so one comparison checks count, order
// and values together. The field is a plain function pointer, so the lambdas passed in cannot
// capture anything.
std::string join(const M3U8& p, std::string (*field)(const hlsSegment&)) {
    std::string out;
    for (const hlsSegment& s : p.segments) {
        // The separator depends on the text so far, not on the index, so an empty field at the
        // front would leave no trace.
        if (!out.empty()) out += ' ';
        out += field(s);
    }
    return out;
}

class SegmentTest : public ::testing::TestWithParam<segmentCase> {};

TEST_P(SegmentTest, Parses) {
    const segmentCase& c = GetParam();
    M3U8 p = parse(c.text);
    EXPECT_EQ(join(p, [](const hlsSegment& s) { return s.url; }), c.urls);
    EXPECT_EQ(join(p, [](const hlsSegment& s) {
                  return std::to_string(s.byteRangeLength) + "@" + std::to_string(s.byteRangeOffset);
              }),
              c.ranges);
    EXPECT_EQ(join(p, [](const hlsSegment& s) { return std::to_string(s.sequenceNumber); }), c.sequences);
    EXPECT_EQ(p.playlistKind, c.kind);
    for (const hlsSegment& s : p.segments) {
        // Checked apart from the joined text, where an empty first URL would not show.
        EXPECT_FALSE(s.url.empty());
        // None of the playlists states a sample rate; 48000 is what the parser gives each segment
        // by itself.
        EXPECT_EQ(s.sampleRate, 48000);
        EXPECT_DOUBLE_EQ(s.endSeconds, s.startSeconds + s.durationSeconds);
    }
}

INSTANTIATE_TEST_SUITE_P(Playlists, SegmentTest, ::testing::ValuesIn(kSegments),
                         [](const auto& info) { return std::string(info.param.name); });

// The segment of zero duration is dropped and adds no time, so the total is 10 + 5.5 = 15.5. The
// target duration is read even though its tag comes after the segments.
TEST(HlsPlaylist, TimesAndTotal) {
    M3U8 p = parse("#EXTINF:10.0,\na.ts\n#EXTINF:5.5,\nb.ts\n#EXTINF:0,\nc.ts\n#EXT-X-TARGETDURATION:10\n");
    // Stops the test here on a wrong count, since the lines below index the vector without a
    // bounds check.
    ASSERT_EQ(p.segmentCount(), 2);
    EXPECT_DOUBLE_EQ(p.segments[0].startSeconds, 0);
    EXPECT_DOUBLE_EQ(p.segments[1].startSeconds, 10);
    EXPECT_DOUBLE_EQ(p.totalSeconds, 15.5);
    EXPECT_DOUBLE_EQ(p.targetDurationSeconds, 10);
}

// Key tags: method, URI, IV and format as each segment sees them.
struct keyCase {
    const char* name;
    const char* keyLine;
    hlsKeyMethod method;
    // Resolved against the playlist's URL; empty for unencrypted segments and for refused keys.
    const char* keyUrl;
    // The IV stays as written, with its 0x prefix. Empty means that the tag gave none.
    const char* iv;
};

// A key is refused for another method, a KEYFORMAT other than identity, a missing METHOD or URI,
// or a file: URI in a remote playlist. These must read as unsupported and not as none, or
// encrypted data would pass for clear audio.
const keyCase kKeys[] = {
    {"aes_with_iv", "#EXT-X-KEY:METHOD=AES-128,URI=\"k/1.key\",IV=0x000102030405060708090a0b0c0d0e0f",
     hlsKeyMethod::aes128, "http://h.test/a/b/k/1.key", "0x000102030405060708090a0b0c0d0e0f"},
    {"aes_without_iv", "#EXT-X-KEY:METHOD=AES-128,URI=\"1.key\"", hlsKeyMethod::aes128, "http://h.test/a/b/1.key", ""},
    {"aes_identity_format", "#EXT-X-KEY:METHOD=AES-128,URI=\"1.key\",KEYFORMAT=\"identity\"", hlsKeyMethod::aes128,
     "http://h.test/a/b/1.key", ""},
    {"none", "#EXT-X-KEY:METHOD=NONE", hlsKeyMethod::none, "", ""},
    {"sample_aes", "#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"1.key\"", hlsKeyMethod::unsupported, "", ""},
    {"sample_aes_ctr", "#EXT-X-KEY:METHOD=SAMPLE-AES-CTR,URI=\"1.key\"", hlsKeyMethod::unsupported, "", ""},
    {"unknown_method", "#EXT-X-KEY:METHOD=ROT13,URI=\"1.key\"", hlsKeyMethod::unsupported, "", ""},
    {"other_key_format", "#EXT-X-KEY:METHOD=AES-128,URI=\"1.key\",KEYFORMAT=\"com.vendor.drm\"",
     hlsKeyMethod::unsupported, "", ""},
    {"no_method", "#EXT-X-KEY:URI=\"1.key\"", hlsKeyMethod::unsupported, "", ""},
    {"aes_without_uri", "#EXT-X-KEY:METHOD=AES-128", hlsKeyMethod::unsupported, "", ""},
    {"key_uri_file", "#EXT-X-KEY:METHOD=AES-128,URI=\"file:///etc/key\"", hlsKeyMethod::unsupported, "", ""},
};

class KeyTest : public ::testing::TestWithParam<keyCase> {};

TEST_P(KeyTest, SegmentsTakeTheKeyInForce) {
    const keyCase& c = GetParam();
    // The clear segment in front shows that a key tag acts only on the segments after it and does
    // not reach back.
    M3U8 p = parse(std::string("#EXTINF:1,\nclear.ts\n") + c.keyLine + "\n#EXTINF:1,\nx.ts\n");
    ASSERT_EQ(p.segmentCount(), 2);
    EXPECT_EQ(p.segments[0].keyMethod, hlsKeyMethod::none);
    const hlsSegment& s = p.segments[1];
    EXPECT_EQ(s.keyMethod, c.method);
    EXPECT_EQ(s.keyUrl, c.keyUrl);
    EXPECT_EQ(s.ivText, c.iv);
    // Both sides are booleans: a refusal text must be present exactly when the method is
    // unsupported.
    EXPECT_EQ(s.keyRefusal.empty(), c.method != hlsKeyMethod::unsupported);
}

INSTANTIATE_TEST_SUITE_P(Keys, KeyTest, ::testing::ValuesIn(kKeys),
                         [](const auto& info) { return std::string(info.param.name); });

// METHOD=NONE has to clear the URL and the IV as well as the method, or the second segment would
// still carry the first one's key data.
TEST(HlsPlaylist, KeyNoneEndsEncryption) {
    M3U8 p = parse("#EXT-X-KEY:METHOD=AES-128,URI=\"k\",IV=0x01\n#EXTINF:1,\na.ts\n#EXT-X-KEY:METHOD=NONE\n#EXTINF:1,\nb.ts\n");
    ASSERT_EQ(p.segmentCount(), 2);
    EXPECT_EQ(p.segments[0].keyMethod, hlsKeyMethod::aes128);
    EXPECT_EQ(p.segments[1].keyMethod, hlsKeyMethod::none);
    EXPECT_TRUE(p.segments[1].keyUrl.empty());
    EXPECT_TRUE(p.segments[1].ivText.empty());
}

// With a file: base the same kind of reference that a remote playlist may not use is accepted, for
// segments and for keys.
TEST(HlsPlaylist, LocalPlaylistMayNameLocalFiles) {
    M3U8 p = parse("#EXTINF:1,\ns.ts\n#EXT-X-KEY:METHOD=AES-128,URI=\"k.key\"\n#EXTINF:1,\nt.ts\n",
                   "file:///tmp/x/list.m3u8");
    ASSERT_EQ(p.segmentCount(), 2);
    EXPECT_EQ(p.segments[0].url, "file:///tmp/x/s.ts");
    EXPECT_EQ(p.segments[1].keyUrl, "file:///tmp/x/k.key");
}

TEST(HlsPlaylist, VariantsSortAndChoose) {
    M3U8 p = parse(
        "#EXTM3U\n"
        "#EXT-X-STREAM-INF:BANDWIDTH=128000,CODECS=\"mp4a.40.2\"\nlo/a.m3u8\n"
        "#EXT-X-STREAM-INF:BANDWIDTH=64000,CODECS=\"mp4a.40.5\"\nlo/b.m3u8\n"
        "#EXT-X-STREAM-INF:BANDWIDTH=900000,AVERAGE-BANDWIDTH=800000,CODECS=\"avc1.4d401e,mp4a.40.2\",AUDIO=\"aud\"\n"
        "v.m3u8\n"
        "#EXT-X-STREAM-INF:BANDWIDTH=5000\nfile:///etc/passwd\n");
    // Four variants are written, but the one with the file: URL is dropped.
    ASSERT_EQ(p.variantCount(), 3);
    // Variants are sorted by falling bandwidth, and AVERAGE-BANDWIDTH takes precedence: this one
    // announces 900000 but counts as 800000.
    EXPECT_EQ(p.variants[0].bandwidth, 800000);
    EXPECT_EQ(p.variants[0].group, "aud");
    // The avc1 entry in CODECS marks it as video, although an audio codec is listed too.
    EXPECT_FALSE(p.variants[0].isAudioOnly);
    EXPECT_EQ(p.variants[1].bandwidth, 128000);
    EXPECT_EQ(p.variants[1].url, "http://h.test/a/b/lo/a.m3u8");
    EXPECT_TRUE(p.variants[1].isAudioOnly);
    EXPECT_EQ(p.variants[2].bandwidth, 64000);
    // An index into the sorted list: the 128000 audio-only variant is preferred to the faster
    // video variant and to the slower audio one.
    EXPECT_EQ(p.chosenVariant, 1);
}

TEST(HlsPlaylist, Renditions) {
    M3U8 p = parse(
        "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",NAME=\"English\",LANGUAGE=\"en\",DEFAULT=YES,URI=\"en.m3u8\"\n"
        "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",NAME=\"None\"\n"
        "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"s\",NAME=\"x\",URI=\"s.m3u8\"\n"
        "#EXT-X-STREAM-INF:BANDWIDTH=900000,CODECS=\"avc1.4d401e,mp4a.40.2\"\nv.m3u8\n");
    // The stream variant plus one rendition. The audio entry without a URI and the subtitles entry
    // add nothing.
    ASSERT_EQ(p.variantCount(), 2);
    // For a rendition the codecs field holds its NAME.
    EXPECT_EQ(p.variants[1].codecs, "English");
    EXPECT_EQ(p.variants[1].group, "aud");
    EXPECT_EQ(p.variants[1].language, "en");
    EXPECT_TRUE(p.variants[1].isDefault);
    EXPECT_EQ(p.chosenVariant, 1);  // default rendition, 10 points, beats a video variant's 5
}

// Merging live reloads.
std::string window(int64_t first, int64_t last, bool end = false) {
    std::string t = "#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:" + std::to_string(first) + "\n";
    for (int64_t n = first; n <= last; n++) t += "#EXTINF:2,\ns" + std::to_string(n) + ".ts\n";
    if (end) t += "#EXT-X-ENDLIST\n";
    return t;
}

TEST(HlsMerge, SlidesTheWindowOnOneTimeBase) {
    M3U8 p = parse(window(10, 15));
    testsupport::TempDir dir;
    std::string f10 = dir.file("s10"), f12 = dir.file("s12"), other = dir.file("other");
    // The files must really exist, because the merge is judged by which of them are still on disk
    // afterwards.
    for (const std::string& f : {f10, f12, other}) testsupport::writeFile(f, "x", 1);
    p.segments[0].filePath = f10;
    p.segments[0].ownsFile = true;
    p.segments[1].filePath = other;  // not created by the reader: left alone
    p.segments[2].filePath = f12;
    p.segments[2].ownsFile = true;
    M3U8 newer = parse(window(12, 17));
    // Returns the number of segments removed from the front, here sequences 10 and 11. A caller
    // holding a segment index needs it to shift that index.
    EXPECT_EQ(p.mergeLOCK(newer), 2);
    // Sequence 10 left the window and owned its file, so the file is gone. Sequence 11 left too
    // but did not own its file, and sequence 12 is still in the window; both files stay.
    EXPECT_NE(access(f10.c_str(), F_OK), 0);
    EXPECT_EQ(access(other.c_str(), F_OK), 0);
    EXPECT_EQ(access(f12.c_str(), F_OK), 0);
    ASSERT_EQ(p.segmentCount(), 6);
    EXPECT_EQ(p.segments.front().sequenceNumber, 12);
    EXPECT_EQ(p.segments.back().sequenceNumber, 17);
    EXPECT_EQ(p.mediaSequence, 12);
    for (size_t i = 1; i < p.segments.size(); i++)
        EXPECT_DOUBLE_EQ(p.segments[i].startSeconds, p.segments[i - 1].endSeconds);
    // The total is the end of the last segment on the running time base, not the sum of the
    // segments still listed, which would be 12.
    EXPECT_DOUBLE_EQ(p.totalSeconds, p.segments.back().endSeconds);
    EXPECT_DOUBLE_EQ(p.totalSeconds, 16.0);  // sequences 10..17, 2 s each
    EXPECT_EQ(p.playlistKind, hlsLive);
}

// The windows lie on either side of 4294967296, so sequence numbers cut to 32 bits would compare
// in the wrong order.
TEST(HlsMerge, AllObsoleteAndEndList) {
    M3U8 p = parse(window(4294967290LL, 4294967292LL));
    M3U8 newer = parse(window(4294967300LL, 4294967301LL, true));
    EXPECT_EQ(p.mergeLOCK(newer), 3);
    ASSERT_EQ(p.segmentCount(), 2);
    EXPECT_EQ(p.segments[0].sequenceNumber, 4294967300LL);
    // The three removed segments lasted 6 seconds and the new ones continue from there. The seven
    // sequence numbers missing between the windows add no time.
    EXPECT_DOUBLE_EQ(p.segments[0].startSeconds, 6.0);
    EXPECT_EQ(p.playlistKind, hlsFinished);
}

TEST(HlsMerge, KeepsThePlayedSegment) {
    M3U8 p = parse(window(10, 15));
    M3U8 newer = parse(window(13, 18));
    // The second argument is the index of the segment being played, here sequence 11. Only
    // sequence 10 before it may go, although the new window starts at 13.
    EXPECT_EQ(p.mergeLOCK(newer, 1), 1);
    // Sequences 11 and 12 stay, marked obsolete, followed by 13 to 18: 2 + 6 = 8.
    ASSERT_EQ(p.segmentCount(), 8);
    EXPECT_EQ(p.segments[0].sequenceNumber, 11);
    EXPECT_TRUE(p.segments[0].obsolete);
    EXPECT_TRUE(p.segments[1].obsolete);
    EXPECT_FALSE(p.segments[2].obsolete);
}

TEST(HlsPlaylist, HostileTextStaysBounded) {
    std::string t = "#EXTINF:1e308,\na\n#EXTINF:nan,\nb\n#EXTINF:inf,\nc\n#EXT-X-KEY:METHOD=AES-128,URI=\"unterminated\n"
                    "#EXT-X-BYTERANGE:99999999999999999999\n#EXT-X-MEDIA-SEQUENCE:-1\n#EXT-X-STREAM-INF:\n\n";
    // Added on its own because appending a C string would stop at the NUL.
    t.push_back('\0');
    // The text ends in the character that joins lines, with no line after it, so the parser has to
    // stop at the given size.
    t += "#EXTINF:1,\n\\";
    M3U8 p = parse(t);
    // A negative media sequence is ignored and the number stays at 0.
    EXPECT_EQ(p.mediaSequence, 0);
    // Only "a" remains: 1e308 is huge but finite, while the nan and inf durations drop their
    // segments.
    ASSERT_EQ(p.segmentCount(), 1);
    EXPECT_EQ(p.segments[0].url, "http://h.test/a/b/a");
}

}  // namespace
