// HLS playlist parsing (RFC 8216, section 4), reference resolution (RFC 3986, section 5) and the
// merge of a reloaded live playlist.
#include "decoder/OrvaneHLSPlaylist.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <strings.h>
#include <unistd.h>

namespace Orvane {

// ---------------------------------------------------------------------------------------------
// References (RFC 3986).

namespace {

// The views point into the string given to splitUri, which must outlive them. The flags tell an
// absent component from an empty one: "a?" has a query of length zero, and fullurl must write its
// '?' again.
struct uriParts {
    std::string_view scheme, authority, path, query;
    bool hasScheme = false, hasAuthority = false, hasQuery = false;
};

// Splits a URI reference into its components (RFC 3986, appendix B); the fragment is dropped,
// since it is never sent to a server.
uriParts splitUri(std::string_view s) {
    uriParts u;
    if (size_t hash = s.find('#'); hash != std::string_view::npos) s = s.substr(0, hash);
    // A colon ends a scheme only when a letter comes first and letters, digits, '+', '-' or '.'
    // fill the rest. In "seg/a:1.ts" the slash breaks that rule, so the whole text stays a
    // relative path.
    size_t colon = s.find(':');
    if (colon != std::string_view::npos && colon > 0 && std::isalpha(static_cast<unsigned char>(s[0]))) {
        bool ok = true;
        for (size_t i = 1; i < colon && ok; i++) {
            unsigned char c = static_cast<unsigned char>(s[i]);
            ok = std::isalnum(c) || c == '+' || c == '-' || c == '.';
        }
        if (ok) {
            u.scheme = s.substr(0, colon);
            u.hasScheme = true;
            s = s.substr(colon + 1);
        }
    }
    if (s.substr(0, 2) == "//") {
        s = s.substr(2);
        size_t end = s.find_first_of("/?");
        u.authority = s.substr(0, end);
        u.hasAuthority = true;
        s = end == std::string_view::npos ? std::string_view() : s.substr(end);
    }
    size_t question = s.find('?');
    if (question != std::string_view::npos) {
        u.query = s.substr(question + 1);
        u.hasQuery = true;
        s = s.substr(0, question);
    }
    u.path = s;
    return u;
}

// RFC 3986, 5.2.4.
std::string removeDotSegments(std::string_view path) {
    // Whole segments move from the front of `in` to the end of `out`, and a ".." takes the last
    // one back. For "/a/b/../c", `out` grows to "/a/b", falls back to "/a" at "/../" and ends as
    // "/a/c".
    std::string in(path), out;
    auto dropLastSegment = [&out] {
        size_t slash = out.rfind('/');
        // With no slash left, `out` is emptied, so surplus ".." segments stop at the root: "/../a"
        // gives "/a".
        out.erase(slash == std::string::npos ? 0 : slash);
    };
    while (!in.empty()) {
        if (in.compare(0, 3, "../") == 0) in.erase(0, 3);
        else if (in.compare(0, 2, "./") == 0) in.erase(0, 2);
        else if (in.compare(0, 3, "/./") == 0) in.erase(0, 2);
        else if (in == "/.") in = "/";
        else if (in.compare(0, 4, "/../") == 0) {
            // Three of the four characters go; the remaining slash begins the next segment.
            in.erase(0, 3);
            dropLastSegment();
        } else if (in == "/..") {
            in = "/";
            dropLastSegment();
        } else if (in == "." || in == "..") in.clear();
        else {
            // The search starts at 1 so that a leading slash travels with its segment. For "//a"
            // this moves a lone "/", which keeps the empty segment.
            size_t next = in.find('/', 1);
            if (next == std::string::npos) next = in.size();
            out.append(in, 0, next);
            in.erase(0, next);
        }
    }
    return out;
}

bool equalsNoCase(std::string_view a, std::string_view b) {
    // The sizes are compared first because strncasecmp would otherwise accept a mere prefix, and
    // because views carry no terminator to stop at.
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

bool startsNoCase(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && strncasecmp(s.data(), prefix.data(), prefix.size()) == 0;
}

}  // namespace

std::string fullurl(std::string_view base, std::string_view reference) {
    uriParts b = splitUri(base), r = splitUri(reference);
    if (!b.hasScheme) return {};
    std::string path;
    std::string_view authority, query;
    bool hasAuthority, hasQuery;
    std::string_view scheme = b.scheme;
    if (r.hasScheme) {
        scheme = r.scheme;
        authority = r.authority, hasAuthority = r.hasAuthority;
        path = removeDotSegments(r.path);
        query = r.query, hasQuery = r.hasQuery;
    } else {
        if (r.hasAuthority) {
            authority = r.authority, hasAuthority = true;
            path = removeDotSegments(r.path);
            query = r.query, hasQuery = r.hasQuery;
        } else {
            // An empty path means the base resource itself, so the base path is kept without dot
            // removal, and the base query too unless the reference brings its own.
            if (r.path.empty()) {
                path = std::string(b.path);
                if (r.hasQuery) query = r.query, hasQuery = true;
                else query = b.query, hasQuery = b.hasQuery;
            } else {
                if (r.path[0] == '/') {
                    path = removeDotSegments(r.path);
                } else {
                    std::string merged;
                    if (b.hasAuthority && b.path.empty()) merged = "/";
                    else if (size_t slash = b.path.rfind('/'); slash != std::string_view::npos)
                        merged = std::string(b.path.substr(0, slash + 1));
                    merged.append(r.path);
                    path = removeDotSegments(merged);
                }
                query = r.query, hasQuery = r.hasQuery;
            }
            authority = b.authority, hasAuthority = b.hasAuthority;
        }
    }
    std::string out(scheme);
    out += ':';
    if (hasAuthority) {
        out += "//";
        out.append(authority);
    }
    out += path;
    if (hasQuery) {
        out += '?';
        out.append(query);
    }
    return out;
}

bool isHttpUrl(std::string_view url) { return startsNoCase(url, "http://") || startsNoCase(url, "https://"); }

// The path is cleared even when the file is not owned, so a second call does nothing. An empty
// path is also what the downloader takes as "not fetched yet".
void removeOwnedFile(std::string& path, bool& owned) {
    if (owned && !path.empty()) unlink(path.c_str());
    path.clear();
    owned = false;
}

// ---------------------------------------------------------------------------------------------
// Parsing.

namespace {

// One attribute of an attribute list (RFC 8216, 4.2); a quoted value without its quotes.
struct attribute {
    std::string_view name, value;
};

// Reads up to 32 attributes from `list`. Leading spaces of a name are skipped; a quoted value may
// hold commas; the list ends at its end or at an attribute without '='.
size_t parseAttributes(std::string_view list, attribute* out, size_t capacity) {
    // The results are views into `list`, and attributes beyond `capacity` are ignored.
    // METHOD=AES-128,URI="a,b" gives two entries, the second with the value a,b.
    size_t count = 0;
    while (!list.empty() && count < capacity) {
        size_t equals = list.find('=');
        if (equals == std::string_view::npos) break;
        std::string_view name = list.substr(0, equals);
        while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
        while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
        list.remove_prefix(equals + 1);
        std::string_view value;
        if (!list.empty() && list.front() == '"') {
            size_t close = list.find('"', 1);
            if (close == std::string_view::npos) {
                // An unclosed quote takes the rest of the line as its value, and so ends the list.
                value = list.substr(1);
                list = {};
            } else {
                value = list.substr(1, close - 1);
                list.remove_prefix(close + 1);
                // Text between the closing quote and the next comma is skipped, so that it cannot
                // become part of the next name.
                size_t comma = list.find(',');
                list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
            }
        } else {
            size_t comma = list.find(',');
            value = list.substr(0, comma);
            list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
        }
        out[count++] = {name, value};
    }
    return count;
}

// The first of several equal names wins. A missing attribute and an empty one both give an empty
// view; `found` is for callers that must tell them apart, as keyTag does for METHOD and KEYFORMAT.
std::string_view attributeValue(const attribute* list, size_t count, std::string_view name, bool* found = nullptr) {
    for (size_t i = 0; i < count; i++)
        if (equalsNoCase(list[i].name, name)) {
            if (found) *found = true;
            return list[i].value;
        }
    if (found) *found = false;
    return {};
}

// A decimal integer of the whole text, in [minimum, maximum].
bool readInteger(std::string_view text, int64_t minimum, int64_t maximum, int64_t* value) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    int64_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // Comparing `end` refuses trailing text, so "6.5" is not read as 6, and `ec` reports overflow.
    // On failure *value is left alone, which lets streamInf ignore the result and keep its zeros.
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return false;
    if (v < minimum || v > maximum) return false;
    *value = v;
    return true;
}

constexpr int64_t kMaxCount = INT64_MAX;

// What the tags seen so far say about the segment whose URI comes next.
struct pendingSegment {
    bool expected = false;  // an accepted EXTINF waits for its URI line
    double duration = 0;
    bool hasRange = false;
    int64_t rangeLength = 0;
    int64_t rangeOffset = -1;  // -1: continues after the previous segment
};

// Unlike pendingSegment, which each segment URI uses up, this stays in force for all following
// segments until another key tag replaces it. `refusal` is the text the downloader reports when
// the method is unsupported.
struct keyInForce {
    hlsKeyMethod method = hlsKeyMethod::none;
    std::string url, iv, refusal;
};

// Takes the playlist line by line and writes straight into it. Tags only gather state; a segment
// or a stream variant is stored when its URI line arrives, whereas a media tag carries its own URI
// and is stored at once.
struct parser {
    parser(M3U8& p, bool r) : playlist(p), remote(r) {}
    M3U8& playlist;
    bool remote;
    pendingSegment pending;
    keyInForce key;
    int64_t position = 0;  // segments completed (sequence number offset)
    bool endList = false;
    bool variantExpected = false;
    hlsVariant pendingVariant;

    // A resolved reference, or empty when it may not be used from this playlist.
    std::string resolve(std::string_view reference) const {
        std::string url = fullurl(playlist.playlistUrl, reference);
        // A playlist loaded over HTTP may name only http and https resources; a playlist from
        // elsewhere may name any URL that resolves.
        if (remote && !isHttpUrl(url)) return {};
        return url;
    }

    void segmentUri(std::string_view line) {
        pendingSegment p = pending;
        // Cleared before the checks below, so that a refused segment does not hand its duration or
        // range to the next one.
        pending = pendingSegment();
        // Refused URIs are counted too, which keeps later sequence numbers right: with a media
        // sequence of 100 and the second URI refused, the third segment is still 102.
        int64_t index = position++;
        std::string url = resolve(line);
        if (url.empty()) return;
        hlsSegment s;
        s.url = std::move(url);
        s.durationSeconds = p.duration;
        s.startSeconds = playlist.totalSeconds;
        playlist.totalSeconds += p.duration;
        s.endSeconds = s.startSeconds + p.duration;
        if (p.hasRange) {
            s.byteRangeLength = p.rangeLength;
            // A range without an offset continues where the last stored segment's range ends:
            // offset 1000 and length 500 before it give 1500.
            if (p.rangeOffset >= 0) s.byteRangeOffset = p.rangeOffset;
            else if (!playlist.segments.empty()) {
                const hlsSegment& previous = playlist.segments.back();
                s.byteRangeOffset = previous.byteRangeOffset + previous.byteRangeLength;
            }
        }
        s.keyMethod = key.method;
        s.keyUrl = key.url;
        s.ivText = key.iv;
        s.keyRefusal = key.refusal;
        s.sequenceNumber = playlist.mediaSequence + index;
        playlist.segments.push_back(std::move(s));
    }

    void variantUri(std::string_view line) {
        variantExpected = false;
        pendingVariant.url = resolve(line);
        if (!pendingVariant.url.empty()) playlist.variants.push_back(std::move(pendingVariant));
        // The move leaves the strings in an unspecified state, and a refused URL leaves the old
        // attributes in place; a fresh value covers both.
        pendingVariant = hlsVariant();
    }

    void extinf(std::string_view value) {
        std::string_view text = value.substr(0, value.find(','));
        while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
        double d = 0;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
        // from_chars also reads "inf" and "nan". Both are refused, because either would spoil
        // totalSeconds and with it the start of each later segment.
        if (ec != std::errc() || text.empty() || !(d > 0) || !std::isfinite(d)) return;
        // A second EXTINF before a URI replaces the first: that segment has no URI and is dropped.
        pending.expected = true;
        pending.duration = d;
    }

    // Both numbers are checked before anything is stored, so a malformed tag leaves the pending
    // state as it was. "1000@200" means 1000 bytes from offset 200. The tag may stand before or
    // after EXTINF, since both only fill `pending`.
    void byteRange(std::string_view value) {
        size_t at = value.find('@');
        int64_t length = 0, offset = -1;
        if (!readInteger(value.substr(0, at), 1, kMaxCount, &length)) return;
        if (at != std::string_view::npos && !readInteger(value.substr(at + 1), 0, kMaxCount, &offset)) return;
        pending.hasRange = true;
        pending.rangeLength = length;
        pending.rangeOffset = offset;
    }

    void keyTag(std::string_view list) {
        attribute a[32];
        size_t n = parseAttributes(list, a, 32);
        bool hasMethod = false, hasFormat = false;
        std::string_view method = attributeValue(a, n, "METHOD", &hasMethod);
        std::string_view format = attributeValue(a, n, "KEYFORMAT", &hasFormat);
        std::string_view uri = attributeValue(a, n, "URI");
        // Starts from nothing, so that no IV or URL of the previous key survives. METHOD=NONE ends
        // here, and the segments that follow are plain.
        key = keyInForce();
        if (hasMethod && equalsNoCase(method, "NONE")) return;
        // Unsupported until every check has passed. Segments under a refused key are still listed,
        // carrying the reason, so the downloader can report it instead of preparing encrypted
        // bytes as audio.
        key.method = hlsKeyMethod::unsupported;
        if (!hasMethod) key.refusal = "key without METHOD";
        else if (!equalsNoCase(method, "AES-128")) key.refusal = "encryption method " + std::string(method);
        else if (hasFormat && !equalsNoCase(format, "identity")) key.refusal = "key format " + std::string(format);
        else if (uri.empty()) key.refusal = "AES-128 key without URI";
        else if ((key.url = resolve(uri)).empty()) key.refusal = "key URI that this playlist may not name";
        else {
            key.method = hlsKeyMethod::aes128;
            // May be empty; the downloader hands this text to hlsSegmentIV together with the
            // sequence number.
            key.iv = std::string(attributeValue(a, n, "IV"));
        }
    }

    void mediaTag(std::string_view list) {
        attribute a[32];
        size_t n = parseAttributes(list, a, 32);
        if (!equalsNoCase(attributeValue(a, n, "TYPE"), "AUDIO")) return;
        std::string_view uri = attributeValue(a, n, "URI");
        if (uri.empty()) return;
        hlsVariant v;
        v.url = resolve(uri);
        if (v.url.empty()) return;
        v.codecs = attributeValue(a, n, "NAME");
        v.language = attributeValue(a, n, "LANGUAGE");
        v.group = attributeValue(a, n, "GROUP-ID");
        v.isDefault = equalsNoCase(attributeValue(a, n, "DEFAULT"), "YES");
        playlist.variants.push_back(std::move(v));
    }

    void streamInf(std::string_view list) {
        attribute a[32];
        size_t n = parseAttributes(list, a, 32);
        pendingVariant = hlsVariant();
        int64_t bandwidth = 0, average = 0;
        readInteger(attributeValue(a, n, "BANDWIDTH"), 1, kMaxCount, &bandwidth);
        readInteger(attributeValue(a, n, "AVERAGE-BANDWIDTH"), 1, kMaxCount, &average);
        // The average rate is preferred when given. With neither attribute readable the bandwidth
        // is 0, which earns no bandwidth points in scoreOf.
        pendingVariant.bandwidth = average > 0 ? average : bandwidth;
        pendingVariant.group = attributeValue(a, n, "AUDIO");
        std::string_view codecs = attributeValue(a, n, "CODECS");
        pendingVariant.codecs = codecs;
        // One codec only: "mp4a.40.2" counts as audio, while "mp4a.40.2,avc1.4d401e" does not
        // because of its comma.
        pendingVariant.isAudioOnly = startsNoCase(codecs, "mp4a") && codecs.find(',') == std::string_view::npos;
        variantExpected = true;
    }

    void line(std::string_view l) {
        if (l.empty()) return;
        if (l[0] != '#') {
            // A pending segment goes before a pending variant, and a URI that no tag announced is
            // ignored.
            if (pending.expected) segmentUri(l);
            else if (variantExpected) variantUri(l);
            return;
        }
        // Matches a prefix without regard to case and leaves the rest in `value`. The names
        // include their colon where they take a value, so "#EXT-X-MEDIA:" cannot catch
        // "#EXT-X-MEDIA-SEQUENCE:".
        auto tag = [&](std::string_view name, std::string_view* value) {
            if (!startsNoCase(l, name)) return false;
            *value = l.substr(name.size());
            return true;
        };
        std::string_view v;
        int64_t number = 0;
        if (tag("#EXTINF:", &v)) extinf(v);
        else if (tag("#EXT-X-ENDLIST", &v)) endList = true;
        else if (tag("#EXT-X-PLAYLIST-TYPE:", &v)) {
            if (equalsNoCase(v, "VOD")) playlist.playlistKind = hlsFinished;
            else if (equalsNoCase(v, "EVENT")) playlist.playlistKind = hlsEvent;
        } else if (tag("#EXT-X-MEDIA-SEQUENCE:", &v)) {
            // Only before the first segment (RFC 8216, 4.3.3.2): numbers then always increase.
            if (position == 0 && !pending.expected && readInteger(v, 0, kMaxCount, &number))
                playlist.mediaSequence = number;
        } else if (tag("#EXT-X-TARGETDURATION:", &v)) {
            if (readInteger(v, 0, 86400, &number)) playlist.targetDurationSeconds = double(number);
        } else if (tag("#EXT-X-BYTERANGE:", &v)) byteRange(v);
        else if (tag("#EXT-X-KEY:", &v)) keyTag(v);
        else if (tag("#EXT-X-MEDIA:", &v)) mediaTag(v);
        else if (tag("#EXT-X-STREAM-INF:", &v)) streamInf(v);
    }
};

// Audio-only weighs more than default, and bandwidth adds at most 5, cut to a whole number. With a
// highest rate of 256000, an audio-only variant at 64000 scores 15 + 1 = 16 and beats a default
// one at 256000 with 10 + 5 = 15.
int32_t scoreOf(const hlsVariant& v, int64_t highest) {
    int32_t score = (v.isDefault ? 10 : 0) + (v.isAudioOnly ? 15 : 0);
    if (v.bandwidth > 0 && highest > 0) score += int32_t(5.0f * float(v.bandwidth) / float(highest));
    return score;
}

}  // namespace

M3U8::M3U8(const char* url, const char* text, size_t length) : playlistUrl(url ? url : "") {
    // remote() reads playlistUrl, which the initializer list has already set.
    parser p(*this, remote());
    // A backslash right before a line break (or before the CR of CR LF) joins the next line.
    std::string body(text ? text : "", text ? length : 0);
    for (size_t i = 0; i < body.size(); i++) {
        if (body[i] != '\n') continue;
        size_t j = i;
        if (j > 0 && body[j - 1] == '\r') j--;
        if (j > 0 && body[j - 1] == '\\') {
            // Overwritten with spaces rather than erased, so the indices of this loop stay valid;
            // with the line feed gone, the split below sees one line.
            for (size_t k = j - 1; k <= i; k++) body[k] = ' ';
        }
    }
    // The lines are views into `body`, which must not change from here on.
    std::string_view rest(body);
    while (!rest.empty()) {
        size_t lf = rest.find('\n');
        std::string_view l = rest.substr(0, lf);
        rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
        if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
        p.line(l);
    }
    // Applied after all lines, so an end tag wins over a playlist type of EVENT wherever the two
    // stand.
    if (p.endList) playlistKind = hlsFinished;

    if (!variants.empty()) {
        // Puts the highest bandwidth first, where `highest` is read, and keeps the playlist's
        // order among equals. chosenVariant indexes this sorted list.
        std::stable_sort(variants.begin(), variants.end(),
                         [](const hlsVariant& a, const hlsVariant& b) { return a.bandwidth > b.bandwidth; });
        int64_t highest = variants.front().bandwidth;
        int32_t best = -1;
        for (size_t i = 0; i < variants.size(); i++) {
            int32_t s = scoreOf(variants[i], highest);
            // Scores start at 0, so the first variant always beats -1. On a tie the earlier one
            // stays, which is the one with the higher or equal bandwidth.
            if (s > best) {
                best = s;
                chosenVariant = int32_t(i);
            }
        }
    }
}

M3U8::~M3U8() {
    for (hlsSegment& s : segments) removeOwnedFile(s.filePath, s.ownsFile);
}

bool M3U8::remote() const { return isHttpUrl(playlistUrl); }

// The caller holds the playlist lock and must lower its segment indices by the returned count.
// `newer` is used up. Example: segments 10 to 14 are held, `newer` has 12 to 16 and keepFrom is 1.
// Then 10 and 11 become obsolete, only 10 is removed, 15 and 16 are appended, and 1 is returned.
int32_t M3U8::mergeLOCK(M3U8& newer, int32_t keepFrom) {
    if (newer.mediaSequence > mediaSequence) {
        for (hlsSegment& s : segments) {
            // Sequence numbers rise along the list, so the first one still in the window ends the
            // search. Obsolete segments that stay are passed over when the downloader chooses.
            if (s.sequenceNumber >= newer.mediaSequence) break;
            s.obsolete = true;
        }
        mediaSequence = newer.mediaSequence;
    }
    // A negative keepFrom would turn into a huge size_t, hence the clamp to 0. INT32_MAX, passed
    // for a playlist not in use, allows any leading obsolete segment to go.
    size_t limit = std::min<size_t>(segments.size(), size_t(std::max<int32_t>(keepFrom, 0)));
    size_t removed = 0;
    while (removed < limit && segments[removed].obsolete) removed++;
    // The files go first, while the entries still hold their paths. Only a leading run is removed,
    // so all remaining indices shift by the same amount.
    for (size_t i = 0; i < removed; i++) removeOwnedFile(segments[i].filePath, segments[i].ownsFile);
    segments.erase(segments.begin(), segments.begin() + std::ptrdiff_t(removed));

    const bool any = !segments.empty();
    const int64_t last = any ? segments.back().sequenceNumber : INT64_MIN;
    for (hlsSegment& s : newer.segments) {
        // Segments already held keep their downloaded file and their times. When the list is
        // empty, everything in `newer` is taken.
        if (any && s.sequenceNumber <= last) continue;
        hlsSegment moved = std::move(s);
        // Leaves nothing owned in `newer`, whose destructor would otherwise be free to delete a
        // file that now belongs to the moved segment.
        s = hlsSegment();
        // One time base: a moved segment starts where this playlist ends.
        moved.startSeconds = totalSeconds;
        // totalSeconds is not lowered when segments are removed, so the times of kept segments
        // stay valid: at a total of 50, a 10-second segment runs from 50 to 60.
        moved.endSeconds = totalSeconds + moved.durationSeconds;
        totalSeconds = moved.endSeconds;
        segments.push_back(std::move(moved));
    }
    // An end tag in the reloaded text thus turns a live playlist into a finished one.
    playlistKind = newer.playlistKind;
    if (newer.targetDurationSeconds > 0) targetDurationSeconds = newer.targetDurationSeconds;
    return int32_t(removed);
}

}  // namespace Orvane
