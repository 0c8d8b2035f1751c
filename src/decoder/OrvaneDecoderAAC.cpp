// The AAC container reader: MP4 atom walk and sample tables, ADTS header scan, the SBR probe,
// frame-exact seeking with a pre-roll of up to two frames.
#include "decoder/OrvaneDecoderAAC.h"

#include "decoder/OrvaneAACDecoder.h"
#include "decoder/OrvaneFrameSkip.h"
#include "net/OrvaneJSON.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace Orvane {

// A rate's place in this table is its MPEG-4 sampling frequency index, the 4-bit number that ADTS
// headers and codec configurations carry, so the order must stay as it is: index 4 is 44100.
// Indexes above 11 are refused before the table is read.
const unsigned int mpeg4SampleRates[12] = {96000, 88200, 64000, 48000, 44100, 32000,
                                          24000, 22050, 16000, 12000, 11025, 8000};

namespace {

// Bounds walkState's track array. Tracks past this number are counted but not walked, so loops
// over the array must use the smaller of the two counts.
constexpr int kMaxTracks = 64;
// Enough for the size, the type and a long size, and for the look into an "mdat" body at byte 20
// for a nested "mdat" type, which ends exactly at byte 24.
constexpr int kAtomHeaderRead = 24;
constexpr int kMaxFrameBytes = 1024 * 1024;
// Entries by which append() grows the frame table, so indexing a long ADTS source does not
// reallocate on each frame.
constexpr int kTableStep = 4096;
// Bytes looked through at open when an ADTS source is not fully at hand or just its metadata is
// wanted. extendADTS() indexes later frames as they arrive.
constexpr int kADTSGrowingScan = 256 * 1024;
constexpr int kMaxTextAtom = 8191;
constexpr int kMaxStemAtom = 4095;
constexpr int kMaxDepth = 16;
constexpr int64_t kMaxTableBytes = 64 * 1024 * 1024;
constexpr int kSilentFrames = 2;        // frames 0 and 1: encoder delay
constexpr int kFadeFrames = 64;         // silent PCM frames at the start of frame 2
constexpr int kPrerollFrames = 2;
// How many frames before the target decode() may go back to find one that decodes, when the frame
// at the usual pre-roll distance does not.
constexpr int kPrerollSearch = 12;
constexpr int kFormatHintPlatform = 4;
constexpr int kFormatHintAAC = 1;

uint32_t be32(const unsigned char* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

bool sameType(const unsigned char* p, const char* type) { return std::memcmp(p, type, 4) == 0; }

// Gives -1 for a rate that is not in the table. Callers test for that before they use the result
// as an index.
int rateIndexOf(unsigned int rate) {
    for (int i = 0; i < 12; ++i)
        if (mpeg4SampleRates[i] == rate) return i;
    return -1;
}

// What the sample entry says about the coding: accepted AAC with its core frequency index (-1
// when the entry carries no AudioSpecificConfig), or not AAC.
struct entryVerdict {
    // Separates an entry without a decoder configuration, which is still taken as AAC, from one
    // whose configuration was read and turned down, which goes to the platform decoder.
    bool seen = false;    // an "mp4a" entry with a decoder configuration was read
    bool aac = false;
    int coreIndex = -1;
};

// Reads the descriptor length (up to four 7-bit groups) at *p; false past `end`.
bool descriptorLength(const unsigned char** p, const unsigned char* end, uint32_t* length) {
    *length = 0;
    // Each byte adds 7 bits, high group first, and its top bit says that another follows: 0x81
    // 0x00 gives 1 << 7 | 0 = 128. After the fourth byte the length is taken as it stands, even if
    // that bit is set.
    for (int i = 0; i < 4; ++i) {
        if (*p >= end) return false;
        const unsigned char b = *(*p)++;
        *length = *length << 7 | (b & 0x7F);
        if (!(b & 0x80)) return true;
    }
    return true;
}

struct bitReader {
    const unsigned char* p;
    int bits;  // available
    int at = 0;
    // Takes bits from the highest of each byte downwards. Where the bytes run out, the missing low
    // bits of the result are zeros and the position stays at the end.
    uint32_t read(int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i, ++at) {
            if (at >= bits) return v << (n - i);
            v = v << 1 | ((p[at >> 3] >> (7 - (at & 7))) & 1);
        }
        return v;
    }
    bool over() const { return at > bits; }
};

// The object type and the core sampling frequency index of an AudioSpecificConfig of `length`
// bytes, ISO/IEC 14496-3 1.6.2.1; -2 when the index is none of the twelve.
int configCoreIndex(const unsigned char* p, uint32_t length, int* aot) {
    bitReader br{p, int(length) * 8};
    *aot = int(br.read(5));
    // Object type 31 is an escape: six more bits give the type, counted from 32. Frequency index
    // 15 is likewise an escape for a 24-bit rate, which has to be one of the table's. The bytes
    // 0x12 0x10 need neither: 00010 is type 2 and 0100 is index 4, 44100 Hz.
    if (*aot == 31) *aot = 32 + int(br.read(6));
    int index = int(br.read(4));
    if (index == 15) index = rateIndexOf(br.read(24));
    return !br.over() && index >= 0 && index <= 11 ? index : -2;
}

// The object type of an "esds" body (version and flags first), ISO/IEC 14496-1 7.2.6.5/6, and the
// core sampling frequency index of its AudioSpecificConfig, ISO/IEC 14496-3 1.6.2.1.
entryVerdict readESDS(const unsigned char* p, const unsigned char* end) {
    entryVerdict v;
    // Set before any parsing, so a descriptor that breaks off early comes back as seen but not
    // AAC, and openMP4() hands the track to the platform decoder instead of guessing.
    v.seen = true;
    if (end - p < 4) return v;
    p += 4;
    uint32_t length = 0;
    // Tag 3 opens the elementary stream descriptor: a 2-byte ID and a flags byte follow its
    // length. The flags announce optional fields that have to be stepped over to reach the next
    // tag: two bytes for 0x80, a length byte and its text for 0x40, two bytes for 0x20.
    if (p >= end || *p++ != 3 || !descriptorLength(&p, end, &length) || end - p < 3) return v;
    const unsigned char flags = p[2];
    p += 3;
    if (flags & 0x80) p += 2;
    if (flags & 0x40) {
        if (p >= end) return v;
        p += 1 + *p;
    }
    if (flags & 0x20) p += 2;
    // Tag 4 is the decoder configuration, with 13 fixed bytes that begin with the object type. The
    // codec's own configuration, tag 5, comes right after them.
    if (p >= end || *p++ != 4 || !descriptorLength(&p, end, &length) || end - p < 13) return v;
    const unsigned char objectType = p[0];
    p += 13;
    // These defaults apply when there is no tag 5: the entry then passes as plain AAC (type 2)
    // with its core index unknown, and the caller falls back on the container's rate. A
    // configuration with an unusable index gives -2 instead, which rejects the entry.
    int coreIndex = -1, aot = 2;
    if (p < end && *p == 5) {
        ++p;
        if (descriptorLength(&p, end, &length) && length >= 2 && uint32_t(end - p) >= length)
            coreIndex = configCoreIndex(p, length, &aot);
    }
    if (objectType == 0x40) v.aac = coreIndex != -2 && (aot == 2 || aot == 5 || aot == 29);
    else if (objectType >= 0x66 && objectType <= 0x68) v.aac = coreIndex != -2;
    v.coreIndex = coreIndex >= 0 ? coreIndex : -1;
    return v;
}

}  // namespace

// Returns the length of the whole ADTS frame, header included, or 0 when the bytes are no header
// this reader takes. The mask 0xF6 leaves out the MPEG version bit and the checksum bit, so both
// versions pass with or without a checksum, while the layer bits must be 0. The low two bits of
// byte 6 must be 0 as well: one AAC frame per ADTS frame.
int adtsFrameBytes(const unsigned char* h, int available) {
    if (available < 7 || h[0] != 0xFF || (h[1] & 0xF6) != 0xF0 || (h[6] & 3) != 0) return 0;
    if (((h[2] >> 2) & 0xF) > 11) return 0;
    // The length is 13 bits spread over three bytes. With h[3] & 3 = 0, h[4] = 0x2E and h[5] =
    // 0x7F it is 0x2E << 3 | 3 = 371. A length shorter than the header itself is refused, so a
    // scan that adds the result always moves forward.
    const int length = (h[3] & 3) << 11 | h[4] << 3 | h[5] >> 5;
    return length >= adtsHeaderBytes(h) ? length : 0;
}

// What one walk over the atoms has learned. All recursion levels of walkAtoms() share one object,
// so a flag set deep inside, such as stop, ends the outer levels too. Open then picks the
// container and the track from it.
struct aacFile::walkState {
    // Where a track's sample tables lie, not their contents: positions are absolute in the source,
    // and -1 means not seen. The entry counts are already cut to what the atom and the source can
    // hold, so they may be used to size buffers.
    struct trackTables {
        uint32_t sampleCount = 0;
        uint32_t uniformSize = 0;
        int64_t sizeTable = -1;
        uint32_t sizeEntries = 0;  // entries the stsz atom holds
        uint32_t chunkCount = 0;
        int64_t chunkTable = -1;
        uint32_t firstChunkOffset = 0;
        uint32_t stscCount = 0;
        int64_t stscTable = -1;
        bool mp4a = false;
        entryVerdict entry;
    };
    trackTables track[kMaxTracks];
    int tracks = 0;     // "trak" atoms seen
    int current = -1;   // track the tables go to
    int64_t mdatStart = 0, mdatEnd = 0;
    int rateIndex = -1;
    int stemMembers = 0;
    // Known atom types met so far. open() takes the source for MP4 when there is more than one.
    int recognised = 0;
    bool alac = false, haveMdat = false, haveStts = false, haveStsz = false;
    unsigned everything = 0;  // bits of the metadata items read
    bool metaOnly = false, notYet = false, stop = false;
    int sttsFramesPerFrame = 0;
    int64_t sttsTotal = 0;
    // The least that playback needs: media data, an accepted time table, a size table and a sample
    // rate.
    bool audioComplete() const { return haveMdat && haveStts && haveStsz && rateIndex >= 0; }
    // Takes either a table index (below 12) or a rate in Hz. 44100 gives index 4, while a time
    // scale such as 600 is not in the table and leaves the earlier choice alone.
    void offerRate(uint32_t value) {
        if (value < 12) rateIndex = int(value);
        else if (rateIndexOf(value) >= 0) rateIndex = rateIndexOf(value);
    }
};

aacFile::aacFile(int stems) : stemsIndex(stems) { decoder = new aacDecoder(false); }

// The frame table is released with free(), so it has to come from malloc or realloc, also when it
// was taken over from a format hint.
aacFile::~aacFile() {
    std::free(frameTable);
    for (char* t : {artistText, titleText, albumText, stemsJSON, commentText, genreText}) std::free(t);
    delete decoder;
}

namespace {

// Atom text has no terminator, so one is added here. The result is null when memory runs out, and
// the caller owns it.
char* copyText(const unsigned char* bytes, size_t n) {
    char* t = static_cast<char*>(std::malloc(n + 1));
    if (!t) return nullptr;
    std::memcpy(t, bytes, n);
    t[n] = 0;
    return t;
}

// Takes over `text` and frees what the field held, so when a tag occurs twice the later one stays.
void replaceText(char** field, char* text) {
    std::free(*field);
    *field = text;
}

// Counts the members of a JSON value without the JSON reader: a strict recursive scan that gives
// -1 on malformed text. `*members` is set for the value under "stems" at the top level.
struct jsonScan {
    const char* p;
    int depth = 0;
    void space() {
        while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') ++p;
    }
    // Reads a quoted string and leaves p behind the closing quote. The character after a backslash
    // is taken as it is, so an escaped quote does not end the string. The copy is lower-cased,
    // which makes the key comparison below ignore case.
    bool string(std::string* out) {
        if (*p != '"') return false;
        ++p;
        while (*p && *p != '"') {
            if (*p == '\\') {
                if (!*++p) return false;
            }
            if (out) out->push_back(char(std::tolower(static_cast<unsigned char>(*p))));
            ++p;
        }
        if (*p != '"') return false;
        ++p;
        return true;
    }
    // Parses one value; its member or element count to *count.
    bool value(int* count) {
        // Caps the recursion so that deeply nested text cannot exhaust the stack. Failing paths
        // may return without lowering depth again, because a failure ends the whole scan.
        if (++depth > 64) return false;
        space();
        int n = 0;
        bool ok = true;
        if (*p == '{' || *p == '[') {
            const char close = *p == '{' ? '}' : ']';
            const bool object = *p == '{';
            ++p;
            space();
            if (*p == close) {
                ++p;
            } else {
                for (;;) {
                    space();
                    if (object) {
                        std::string key;
                        if (!string(&key)) return false;
                        space();
                        if (*p++ != ':') return false;
                        int inner = 0;
                        if (!value(&inner)) return false;
                        // The inner call has put depth back, so 1 here means the outermost object.
                        // The first "stems" key found there counts, and one nested deeper or
                        // repeated is ignored.
                        if (depth == 1 && key == "stems" && stems < 0) stems = inner;
                    } else {
                        int inner = 0;
                        // A comma leads back here for another value, so a closing bracket right
                        // after a comma fails as an empty number and the text counts as malformed.
                        if (!value(&inner)) return false;
                    }
                    ++n;
                    space();
                    if (*p == ',') {
                        ++p;
                        continue;
                    }
                    if (*p++ != close) return false;
                    break;
                }
            }
        } else if (*p == '"') {
            ok = string(nullptr);
        } else if (!std::strncmp(p, "true", 4) || !std::strncmp(p, "null", 4)) {
            p += 4;
        } else if (!std::strncmp(p, "false", 5)) {
            p += 5;
        } else {
            const char* start = p;
            while (*p == '-' || *p == '+' || *p == '.' || *p == 'e' || *p == 'E' || (*p >= '0' && *p <= '9')) ++p;
            ok = p != start;
        }
        --depth;
        *count = n;
        return ok;
    }
    int stems = -1;
};

}  // namespace

// Gives the number of stems described, from 0 to 4, and 0 for null or unparsable text. Both
// branches cap at 4, so six members still give 4. Callers read any positive answer as "this is a
// stems file".
int aacFile::parseStemJson(const char* text) {
    if (!text) return 0;
    if constexpr (jsonReaderAvailable) {
        json* root = json::parse(text, nullptr, false);
        if (!root) return 0;
        int n = 0;
        if (json* s = root->atKey("stems"))
            for (json* c = s->child; c && n < 4; c = c->next) ++n;
        root->dealloc();
        return n;
    } else {
        jsonScan scan{text};
        int n = 0;
        if (!scan.value(&n)) return 0;
        scan.space();
        // Anything but white space behind the value makes the text malformed. A text without
        // "stems" leaves -1 in the scan, which the clamp turns into 0.
        if (*scan.p) return 0;
        return std::clamp(scan.stems, 0, 4);
    }
}

// Walks the atoms from `from` to `end` and calls itself for containers. Findings go into w and
// into the tag fields, and the callers do not use the return value. Atoms it does not know are
// stepped over by their size.
bool aacFile::walkAtoms(walkState& w, int64_t from, int64_t end, int depth) {
    const int64_t length = provider->length;
    int64_t pos = from;
    int status = 0;
    while (pos < end && !w.stop) {
        if (length > 0 && pos + kAtomHeaderRead >= length) break;
        unsigned char h[kAtomHeaderRead];
        // Failing here has two meanings: with notYet the bytes are still to come, so the whole
        // walk stops and open asks for a retry. Without it this level simply ends and what was
        // found so far counts.
        if (!provider->readStrictCopy(h, int(pos), kAtomHeaderRead, &w.notYet, &status)) {
            if (w.notYet) w.stop = true;
            break;
        }
        int64_t size = be32(h);
        int header = 8;
        // A size of 1 means that a longer size field follows the type, so the body starts at byte
        // 16 instead of 8. A size of 0 means that the atom runs to the end of the source.
        if (size == 1) {
            size = be32(h + 12);
            header = 16;
        } else if (size == 0) {
            size = length - pos;
        }
        // With no usable size there is nothing to jump over, so the walk tries again one byte
        // later. Without this step it would stay at the same position for good.
        if (size <= 0) {
            ++pos;
            continue;
        }
        const unsigned char* type = h + 4;
        const int64_t body = pos + header, atomEnd = pos + size;
        // Reads within the current atom's body and fails for a range that leaves it, so a damaged
        // count or a short atom cannot pull in bytes of its neighbour.
        auto readAt = [&](int64_t offset, void* out, int n) {
            if (offset < body || offset + n > atomEnd) return false;
            return provider->readStrictCopy(out, int(offset), n, &w.notYet, &status);
        };
        // Entries of a table from `table` to the atom's end, within the source (or, while its
        // length is not known, within kMaxTableBytes).
        auto countIn = [&](int64_t table, int entryBytes) {
            const int64_t limit = std::min(atomEnd, length > 0 ? length : table + kMaxTableBytes);
            return limit > table ? uint32_t((limit - table) / entryBytes) : 0u;
        };
        // Null outside a "trak" atom. The branches that fill tables test it, so sample tables
        // found elsewhere are ignored.
        walkState::trackTables* t = w.current >= 0 ? &w.track[w.current] : nullptr;
        unsigned char b[16];

        if (sameType(type, "moov") || sameType(type, "mdia") || sameType(type, "minf") || sameType(type, "stbl") ||
            sameType(type, "udta") || sameType(type, "ilst")) {
            ++w.recognised;
            if (depth < kMaxDepth) walkAtoms(w, body, atomEnd, depth + 1);
        } else if (sameType(type, "trak")) {
            ++w.recognised;
            // A track beyond the array is still counted, but its children are not walked, since
            // they would have no place to go. Clearing current afterwards keeps later atoms from
            // writing into the finished track.
            if (w.tracks < kMaxTracks) {
                w.current = w.tracks;
                if (depth < kMaxDepth) walkAtoms(w, body, atomEnd, depth + 1);
            }
            ++w.tracks;
            w.current = -1;
        } else if (sameType(type, "meta")) {
            // Unlike the containers above, "meta" has 4 bytes of version and flags before its
            // children.
            if (depth < kMaxDepth) walkAtoms(w, body + 4, atomEnd, depth + 1);
        } else if (sameType(type, "mvhd")) {
            ++w.recognised;
            if (size >= 24 && readAt(body + 12, b, 4)) w.offerRate(be32(b));
        } else if (sameType(type, "stsd")) {
            ++w.recognised;
            // Entry count, then the first entry: size, format, 6 reserved bytes, the data
            // reference, 8 version bytes, channels, sample size, 4 more, the 16.16 rate at 40.
            if (readAt(body + 4, b, 4) && be32(b) > 0 && readAt(body + 8, b, 8)) {
                const int64_t entry = body + 8, entryEnd = std::min<int64_t>(entry + be32(b), atomEnd);
                if (sameType(b + 4, "mp4a") && t) {
                    t->mp4a = true;
                    // The decoder configuration: an "esds" atom among the entry's children
                    // (after 28 bytes of version 0 fields, 44 of version 1, 64 of version 2).
                    unsigned char version[2];
                    if (readAt(entry + 16, version, 2)) {
                        const int v = version[1];
                        // Counted from the start of the entry, which adds its 8 bytes of size and
                        // format to the field lengths given above: 8 + 28 = 36, 8 + 44 = 52 and 8
                        // + 64 = 72.
                        const int64_t children = entry + (v == 1 ? 52 : v == 2 ? 72 : 36);
                        for (int64_t c = children; c + 8 <= entryEnd;) {
                            unsigned char ch[8];
                            if (!readAt(c, ch, 8)) break;
                            const int64_t csize = be32(ch);
                            // A child smaller than its own header would hold the loop in place or
                            // send it backwards, and one that passes the entry's end is damaged.
                            // Either way the entry stays without a decoder configuration.
                            if (csize < 8 || c + csize > entryEnd) break;
                            if (sameType(ch + 4, "esds") && csize <= 4096) {
                                std::vector<unsigned char> e(size_t(csize - 8));
                                if (readAt(c + 8, e.data(), int(e.size())))
                                    t->entry = readESDS(e.data(), e.data() + e.size());
                                break;
                            }
                            c += csize;
                        }
                    }
                } else if (sameType(b + 4, "alac")) {
                    w.alac = true;
                    // For playback the answer is already settled, as open() sends ALAC to the
                    // platform decoder. A metadata-only open walks on to collect the tags.
                    if (!w.metaOnly) return true;
                }
                if (w.rateIndex < 0 && readAt(body + 40, b, 4)) w.offerRate(be32(b) >> 16);
            }
        } else if (sameType(type, "stts")) {
            ++w.recognised;
            uint32_t count = 0;
            // The count is cut to the entries that fit into the atom before the buffer is sized,
            // so a false count cannot ask for a huge allocation.
            if (readAt(body + 4, b, 4) && (count = std::min(be32(b), countIn(body + 8, 8))) > 0) {
                std::vector<unsigned char> pairs(size_t(count) * 8);
                if (readAt(body + 8, pairs.data(), int(pairs.size()))) {
                    // Counts and deltas are 32-bit: the sums of counts fit, the total saturates.
                    int64_t total = 0, samples = 0, d1024 = 0;
                    for (uint32_t i = 0; i < count; ++i) {
                        const int64_t n = be32(&pairs[size_t(i) * 8]), delta = be32(&pairs[size_t(i) * 8 + 4]);
                        const uint64_t product = uint64_t(n) * uint64_t(delta);
                        // Adds up to INT64_MAX and stays there. The test is made before the
                        // addition, because signed overflow would be undefined.
                        total = product > uint64_t(INT64_MAX - total) ? INT64_MAX : total + int64_t(product);
                        samples += n;
                        if (delta == 1024) d1024 += n;
                    }
                    const int64_t average = samples ? total / samples : 0;
                    // Decides whether the timing looks like AAC: at least half the samples last
                    // 1024 units, or the average is within 255 of 1024 or 2048. An average of 2048
                    // fits a stream timed at its SBR output rate. framesPerFrame still starts at
                    // the plain value and is doubled once a decoded frame has shown SBR.
                    if (d1024 * 2 >= samples || std::abs(average - 1024) <= 255 || std::abs(average - 2048) <= 255) {
                        framesPerFrame = aacFramesPerAACFrame;
                        w.haveStts = true;
                    } else if (w.metaOnly) {
                        *durationFrames = int(std::min<int64_t>(total, INT32_MAX));
                        // Other timing is good enough for a duration: it is the sum of the table.
                        // The value 1 tells openMP4() that *durationFrames is already final.
                        framesPerFrame = 1;
                    }
                }
            }
        } else if (sameType(type, "stsz")) {
            ++w.recognised;
            if (t && readAt(body + 4, b, 8)) {
                // A uniform size other than 0 applies to all samples and no table follows.
                // Otherwise the 4-byte sizes start 12 bytes into the body.
                t->uniformSize = be32(b);
                t->sampleCount = be32(b + 4);
                if (!t->uniformSize) {
                    t->sizeTable = body + 12;
                    t->sizeEntries = countIn(body + 12, 4);
                }
                w.haveStsz = true;
            }
        } else if (sameType(type, "stsc")) {
            if (t && readAt(body + 4, b, 4)) {
                t->stscCount = std::min(be32(b), countIn(body + 8, 12));
                t->stscTable = body + 8;
            }
        } else if (sameType(type, "stco")) {
            if (t && readAt(body + 4, b, 4)) {
                t->chunkCount = std::min(be32(b), countIn(body + 8, 4));
                t->chunkTable = body + 8;
                // Kept for tracks without a sample-to-chunk table, whose samples are then taken as
                // one contiguous row that starts here.
                if (t->chunkCount && readAt(body + 8, b, 4)) t->firstChunkOffset = be32(b);
            }
        } else if (sameType(type, "mdat")) {
            ++w.recognised;
            if (size >= 65) {
                w.mdatStart = body;
                // Some files put an empty 8-byte "wide" atom in front of a second "mdat" header
                // inside the body. The samples then start 16 bytes later. The test for an 8-byte
                // header must come before the last comparison, which would otherwise read past the
                // 24 bytes in h.
                if (sameType(h + header + 4, "wide") && be32(h + header) == 8 && header == 8 &&
                    sameType(h + header + 12, "mdat"))
                    w.mdatStart += 16;
                w.mdatEnd = w.mdatStart + size - header;
                w.haveMdat = true;
            }
        } else if (type[0] == 0xA9 && (sameType(type + 1, "ART") || sameType(type + 1, "nam") ||
                                       sameType(type + 1, "alb") || sameType(type + 1, "gen") ||
                                       sameType(type + 1, "cmt"))) {
            ++w.recognised;
            // The text starts at byte 24, after the atom header, the "data" header and the type
            // and locale, 8 bytes each. At least one byte of text must remain, and the upper limit
            // bounds the allocation.
            if (size >= 25 && size <= kMaxTextAtom) {
                std::vector<unsigned char> text(size_t(size - 24));
                if (readAt(pos + 24, text.data(), int(text.size()))) {
                    char* copy = copyText(text.data(), text.size());
                    const char c = char(type[1]);
                    // The second character of the type is enough to choose the field, since the
                    // condition above let just these five types through. Case matters: 'A' is the
                    // artist and 'a' the album.
                    char** field = c == 'A' ? &artistText : c == 'n' ? &titleText : c == 'a' ? &albumText
                                                          : c == 'g' ? &genreText : &commentText;
                    replaceText(field, copy);
                    w.everything |= c == 'A' ? 1u : c == 'n' ? 2u : c == 'a' ? 4u : c == 'g' ? 8u : 16u;
                }
            }
        } else if (sameType(type, "trkn")) {
            // "data" header (8), type and locale (8), then reserved 16 bits and the number at 26:
            // the 32-bit read at 24 needs 28 bytes.
            if (size >= 28 && readAt(pos + 24, b, 4) && be32(b) != 0xFFFFFFFFu) trackNumber = int(be32(b));
        } else if (sameType(type, "tmpo")) {
            ++w.recognised;
            // The tempo is the last 2 of the 26 bytes. A 4-byte read at 22 ends exactly at the
            // atom's end and takes two locale bytes as its upper half: with these at zero, 00 00
            // 00 80 gives 128.
            if (size == 26 && readAt(pos + 22, b, 4)) {
                bpm = int(be32(b));
                w.everything |= 32u;
            }
        } else if (sameType(type, "covr")) {
            ++w.recognised;
            if (size >= 25) {
                // Notes where the picture lies and how long it is. Its bytes are not read during
                // the walk.
                coverOffset = unsigned(pos + 24);
                coverSize = int(size - 24);
                w.everything |= 64u;
            }
        } else if (sameType(type, "stem")) {
            if (size > header && size <= kMaxStemAtom) {
                std::vector<unsigned char> text(size_t(size - header));
                if (readAt(body, text.data(), int(text.size()))) {
                    char* copy = copyText(text.data(), text.size());
                    w.stemMembers = copy ? parseStemJson(copy) : 0;
                    // The text is kept when it describes at least one stem and freed otherwise, so
                    // stemMembers above 0 goes together with a stored description.
                    if (w.stemMembers > 0) replaceText(&stemsJSON, copy);
                    else std::free(copy);
                }
            }
        }
        // Catches a failed read in the branches above and one from a nested walk, since w is
        // shared. Going on would treat an atom that has not arrived as if it were absent.
        if (w.notYet) {
            w.stop = true;
            break;
        }
        pos = atomEnd;
        // Once playback has what it needs, a source still arriving is not walked further, as a
        // read of missing bytes would turn a possible open into a retry.
        if (w.audioComplete() && !provider->fullyAvailable) w.stop = true;
        // 127 is all seven metadata bits: 1 artist, 2 title, 4 album, 8 genre, 16 comment, 32
        // tempo and 64 cover.
        if (w.metaOnly && w.audioComplete() && w.everything == 127u) w.stop = true;
    }
    return true;
}

// Adds a frame start to the index. One entry more than the capacity is allocated, so
// frameTable[frameCount] always has room for the end offset that gives the last frame its size.
// When memory runs out the old table stays valid.
bool aacFile::append(uint32_t offset) {
    if (frameCount >= tableCapacity) {
        const unsigned int capacity = frameCount + kTableStep;
        void* grown = std::realloc(frameTable, size_t(capacity + 1) * sizeof(uint32_t));
        if (!grown) return false;
        frameTable = static_cast<uint32_t*>(grown);
        tableCapacity = capacity;
    }
    frameTable[frameCount++] = offset;
    return true;
}

// Tries a ready-made index from the hint first, then walks the atoms and goes on as MP4 or as
// ADTS. A false result has three forms: *readError set means retry when more has arrived, the
// platform value in the hint means another decoder should play it, and neither means that the
// source is not playable here.
bool aacFile::open(audioDataProvider* source, unsigned int startOffset, audioFormatHelp* hint, int* duration,
                   unsigned int* samplerate, unsigned int* framesPerChunk, unsigned int* audioEndOffset, bool metaOnly,
                   bool* readError) {
    *duration = 0;
    *framesPerChunk = 0;
    // Both pointers are kept: later decode() and seek() calls read through the provider and
    // correct the duration through durationFrames, so the two must stay valid as long as this
    // object is used.
    provider = source;
    durationFrames = duration;
    if (startOffset > unsigned(INT32_MAX)) return false;

    if (hint && source->fullyAvailable && source->length > 0 && hint->formatHint == kFormatHintAAC &&
        rateIndexOf(unsigned(hint->samplerate)) >= 0 && hint->offsetCount > 0 && hint->offsetTable)
        return openFromHint(hint, samplerate, framesPerChunk, audioEndOffset);

    walkState w;
    w.metaOnly = metaOnly;
    walkAtoms(w, startOffset, INT64_MAX, 0);
    if (w.notYet) {
        *readError = true;
        return false;
    }
    if (w.alac && !metaOnly) {
        if (hint) hint->formatHint = kFormatHintPlatform;
        return false;
    }
    // A single match may come about by chance in raw ADTS bytes, whereas an MP4 source has several
    // of the known atoms.
    if (w.recognised <= 1) return openADTS(startOffset, samplerate, framesPerChunk, audioEndOffset, metaOnly, readError);
    return openMP4(w, hint, samplerate, framesPerChunk, audioEndOffset, metaOnly);
}

bool aacFile::openFromHint(audioFormatHelp* hint, unsigned int* samplerate, unsigned int* framesPerChunk,
                           unsigned int* audioEndOffset) {
    // The track's rate may be the output rate of an SBR stream: the core rate is the codec
    // configuration's (an AudioSpecificConfig, or an elementary stream descriptor holding one).
    int rateIndex = rateIndexOf(unsigned(hint->samplerate));
    if (hint->magicCookie && hint->magicCookieSize >= 2) {
        const unsigned char* cookie = hint->magicCookie;
        int core = -1;
        // Tag 3 marks an elementary stream descriptor. readESDS() expects the 4 bytes of version
        // and flags that precede it in an "esds" atom, so four zeros are put in front.
        if (cookie[0] == 3) {
            std::vector<unsigned char> body(4, 0);
            body.insert(body.end(), cookie, cookie + hint->magicCookieSize);
            core = readESDS(body.data(), body.data() + body.size()).coreIndex;
        } else {
            int aot = 0;
            core = configCoreIndex(cookie, uint32_t(hint->magicCookieSize), &aot);
            if (aot != 2 && aot != 5 && aot != 29) core = -1;  // not a configuration this reader plays
        }
        if (core >= 0) rateIndex = core;
    }
    decoder->sampleRateIndex = rateIndex;
    if (hint->stemsJSON && parseStemJson(hint->stemsJSON) > 0) {
        stemsIndex = 0;
        trackCount = 5;
        replaceText(&stemsJSON, copyText(reinterpret_cast<const unsigned char*>(hint->stemsJSON),
                                         std::strlen(hint->stemsJSON)));
    } else {
        trackCount = 1;
    }
    // Ownership moves here and the hint's pointer is cleared, so the table is not freed twice. It
    // must hold offsetCount + 1 entries, the last being the end offset, because a frame's size is
    // the distance to the next entry.
    frameTable = hint->offsetTable;
    hint->offsetTable = nullptr;
    frameCount = unsigned(hint->offsetCount);
    tableCapacity = frameCount;
    tableComplete = true;
    // Unlike finish(), a probe that could not read the frame does not fail the open: it counts as
    // no SBR. With SBR both the rate and the frames per AAC frame double, so a core rate of 22050
    // plays at 44100.
    const int s = openIsSBR();
    framesPerFrame = s == 2 ? 2 * aacFramesPerAACFrame : aacFramesPerAACFrame;
    decoder->framesPerBlock = framesPerFrame;
    *framesPerChunk = unsigned(framesPerFrame);
    *durationFrames = int(std::min<int64_t>(int64_t(framesPerFrame) * frameCount, INT32_MAX));
    *samplerate = mpeg4SampleRates[rateIndex] * (s == 2 ? 2 : 1);
    *audioEndOffset = unsigned(provider->length);
    return true;
}

int aacFile::playedTrack(const walkState& w) const {
    const int known = std::min(w.tracks, kMaxTracks);
    if (known == 0) return 0;
    // In a stems file the caller's index picks the track, clamped to those that exist. In other
    // files it is track 0, or the first "mp4a" track when track 0 is something else, such as
    // video.
    if (w.stemMembers > 0) return std::clamp(stemsIndex, 0, known - 1);
    if (known > 1 && !w.track[0].mp4a)
        for (int i = 1; i < known; ++i)
            if (w.track[i].mp4a) return i;
    return 0;
}

// The first sample where the frame table would place it: the first chunk of the track's first
// sample-to-chunk run, or the start of the contiguous table, with its size from the size table.
bool aacFile::firstSampleIsSBR(const walkState& w, int track) {
    // Serves the metadata-only open, where no frame table is built. A read that fails gives false,
    // which leaves the core rate in place.
    const walkState::trackTables& t = w.track[track];
    int status = 0;
    bool notYet = false;
    unsigned char b[4];
    int64_t at = 0;
    const walkState::trackTables* sizes = &t;
    if (t.stscCount && t.chunkCount) {
        if (!provider->readStrictCopy(b, int(t.stscTable), 4, &notYet, &status)) return false;
        // Chunks count from 1, so a damaged 0 is raised to 1 and the table position is first - 1.
        const uint32_t first = std::max<uint32_t>(be32(b), 1);
        if (first > t.chunkCount || !provider->readStrictCopy(b, int(t.chunkTable + 4 * int64_t(first - 1)), 4, &notYet, &status))
            return false;
        at = be32(b);
    } else {
        const walkState::trackTables& t0 = w.track[0];
        at = w.mdatStart;
        if (t0.chunkCount && t0.firstChunkOffset > w.mdatStart && t0.firstChunkOffset < w.mdatEnd) at = t0.firstChunkOffset;
        // The contiguous layout starts from track 0's first chunk, so the size has to come from
        // track 0 too.
        sizes = &t0;
    }
    uint32_t size = sizes->uniformSize;
    if (!size) {
        if (!sizes->sizeEntries || !provider->readStrictCopy(b, int(sizes->sizeTable), 4, &notYet, &status)) return false;
        size = be32(b);
    }
    return probeSBR(at, size) == 2;
}

bool aacFile::openMP4(walkState& w, audioFormatHelp* hint, unsigned int* samplerate, unsigned int* framesPerChunk,
                      unsigned int* audioEndOffset, bool metaOnly) {
    const int known = std::min(w.tracks, kMaxTracks);
    if (metaOnly) {
        if (known == 0 || w.track[0].sampleCount == 0 || framesPerFrame == 0) return false;
        // The duration was already taken from the time table, which happens for timing that does
        // not look like AAC.
        if (framesPerFrame == 1) return true;
        uint32_t smallest = 0;
        // The shortest track that has samples sets the duration, so tracks of unequal length are
        // not reported as longer than all of them can play.
        for (int i = 0; i < known; ++i)
            if (w.track[i].sampleCount && (!smallest || w.track[i].sampleCount < smallest)) smallest = w.track[i].sampleCount;
        // Rate and frames per AAC frame as playback finds them for an AAC track: the core rate,
        // doubled when the first access unit of the track to play carries SBR.
        const int played = playedTrack(w);
        const walkState::trackTables& t = w.track[played];
        const int rateIndex = t.entry.coreIndex >= 0 ? t.entry.coreIndex : w.rateIndex;
        // A track without an AAC entry keeps the plain frame count and *samplerate is not touched.
        if (t.mp4a && (!t.entry.seen || t.entry.aac) && rateIndex >= 0) {
            decoder->sampleRateIndex = rateIndex;
            *samplerate = mpeg4SampleRates[rateIndex];
            if (firstSampleIsSBR(w, played)) {
                framesPerFrame = 2 * aacFramesPerAACFrame;
                *samplerate *= 2;
            }
        }
        *durationFrames = int(std::min<int64_t>(int64_t(smallest) * framesPerFrame, INT32_MAX));
        return true;
    }
    if (known == 0) return false;

    // The track to play.
    const int chosen = playedTrack(w);
    if (w.stemMembers > 0) {
        trackCount = w.tracks;
    } else {
        trackCount = w.track[0].stscCount ? 0 : 1;
        stemsIndex = chosen;
    }
    const walkState::trackTables& t = w.track[chosen];
    // The coding comes from the sample entry: anything but AAC goes to the platform decoder.
    if (!t.mp4a || (t.entry.seen && !t.entry.aac)) {
        if (hint) hint->formatHint = kFormatHintPlatform;
        return false;
    }
    // The core rate is the AudioSpecificConfig's; the movie time scale and the entry's rate only
    // stand in when the entry carries none.
    const int rateIndex = t.entry.coreIndex >= 0 ? t.entry.coreIndex : w.rateIndex;
    if (rateIndex < 0 || !w.haveMdat || !w.haveStts || !w.haveStsz) return false;
    decoder->sampleRateIndex = rateIndex;
    *samplerate = mpeg4SampleRates[rateIndex];

    // The chosen track's samples, as many as its size table holds; of a uniform size, as many as
    // fit into the source (or the media data while the source's length is not known).
    uint32_t count = t.sampleCount;
    if (!t.uniformSize) count = std::min(count, t.sizeEntries);
    else
        count = uint32_t(std::min<int64_t>(
            count, (provider->length > 0 ? provider->length : w.mdatEnd - w.mdatStart) / t.uniformSize));
    if (count < 3) return false;
    frameCount = count;
    tableCapacity = count;
    // One entry more than there are samples, for the end offset behind the last one.
    frameTable = static_cast<uint32_t*>(std::malloc(size_t(count + 1) * sizeof(uint32_t)));
    if (!frameTable) return false;

    // While the length is unknown no sample can lie beyond it, so the checks below let everything
    // pass.
    const int64_t length = provider->length > 0 ? provider->length : INT64_MAX;
    int status = 0;
    bool notYet = false;
    std::vector<unsigned char> sizes;
    if (!t.uniformSize) {
        sizes.resize(size_t(count) * 4);
        if (!provider->readStrictCopy(sizes.data(), int(t.sizeTable), int(sizes.size()), &notYet, &status)) return false;
    }
    auto sampleSize = [&](uint32_t i) { return t.uniformSize ? t.uniformSize : be32(&sizes[size_t(i) * 4]); };

    uint32_t written = 0;
    int64_t reached = 0;
    if (t.stscCount && t.chunkCount) {
        std::vector<unsigned char> runs(size_t(t.stscCount) * 12), chunks(size_t(t.chunkCount) * 4);
        if (!provider->readStrictCopy(runs.data(), int(t.stscTable), int(runs.size()), &notYet, &status) ||
            !provider->readStrictCopy(chunks.data(), int(t.chunkTable), int(chunks.size()), &notYet, &status))
            return false;
        uint32_t sample = 0;
        bool beyond = false;
        reached = be32(chunks.data());
        for (uint32_t r = 0; r < t.stscCount && !beyond && written < count; ++r) {
            // First chunks count from 1, rise and stay within the chunk table.
            const uint32_t first = std::clamp<uint32_t>(be32(&runs[r * 12]), 1, t.chunkCount + 1);
            // A run lasts until the next run's first chunk, the last one until the end of the
            // chunk table. With six chunks and the runs (1, 3 samples) and (5, 2 samples), chunks
            // 1 to 4 hold 3 samples and chunks 5 and 6 hold 2, which makes 16. The clamp to
            // `first` turns a run that goes backwards into an empty one.
            const uint32_t next =
                r + 1 < t.stscCount ? std::clamp<uint32_t>(be32(&runs[(r + 1) * 12]), first, t.chunkCount + 1)
                                    : t.chunkCount + 1;
            const uint32_t perChunk = be32(&runs[r * 12 + 4]);
            for (uint32_t c = first; c < next && !beyond && written < count; ++c) {
                int64_t at = be32(&chunks[size_t(c - 1) * 4]);
                for (uint32_t k = 0; k < perChunk && written < count; ++k, ++sample) {
                    const int64_t end = at + sampleSize(sample);
                    // A sample that passes the end of the source ends the whole placement, so a
                    // truncated file is indexed up to its last complete sample.
                    if (end > length) {
                        beyond = true;
                        break;
                    }
                    frameTable[written++] = uint32_t(at);
                    at = end;
                }
                reached = at;
            }
        }
    } else {
        const walkState::trackTables& t0 = w.track[0];
        int64_t at = w.mdatStart;
        if (t0.chunkCount && t0.firstChunkOffset > w.mdatStart && t0.firstChunkOffset < w.mdatEnd) at = t0.firstChunkOffset;
        for (; written < count; ++written) {
            const int64_t end = at + sampleSize(written);
            if (end > length) break;
            frameTable[written] = uint32_t(at);
            at = end;
        }
        if (written < 3) return false;
        reached = at;
    }
    // Table entries are 32-bit offsets, so media data that reaches beyond that range cannot be
    // indexed.
    if (reached > UINT32_MAX) return false;
    // Samples without a place get the end offset and are therefore empty. With 100 samples of
    // which 90 were placed, entries 90 to 100 are equal: finish() drops the ten empty frames but
    // still counts them in the duration.
    for (uint32_t i = written; i <= count; ++i) frameTable[i] = uint32_t(reached);
    *audioEndOffset = unsigned(reached);
    tableComplete = true;
    return finish(samplerate, framesPerChunk, -1);
}

// SBR probe, duration and the removal of empty frames, shared by both containers. `estimate`:
// the stream's AAC frames when known otherwise than by the table (-1: the frames kept).
bool aacFile::finish(unsigned int* samplerate, unsigned int* framesPerChunk, int64_t estimate) {
    // 0 means that the first frame could not be read, and then neither the rate nor the frame
    // length would be known.
    const int s = openIsSBR();
    if (s == 0) return false;
    framesPerFrame = s == 2 ? 2 * aacFramesPerAACFrame : aacFramesPerAACFrame;
    decoder->framesPerBlock = framesPerFrame;  // every frame yields what the table counts
    if (s == 2) *samplerate *= 2;
    *framesPerChunk = unsigned(framesPerFrame);
    // Compacts the table in place, which works because kept never passes i. The offsets 10, 20,
    // 20, 35 describe three frames of which the second is empty: they become 10, 20 and the end
    // offset 35.
    unsigned int kept = 0;
    for (unsigned int i = 0; i < frameCount; ++i)
        if (frameTable[i] != frameTable[i + 1]) frameTable[kept++] = frameTable[i];
    frameTable[kept] = frameTable[frameCount];
    // The duration counts the empty frames too: they stand for their time in the stream.
    *durationFrames =
        int(std::min<int64_t>(int64_t(framesPerFrame) * (estimate < 0 ? frameCount : estimate), INT32_MAX));
    frameCount = kept;
    return kept >= 4;
}

bool aacFile::openADTS(unsigned int startOffset, unsigned int* samplerate, unsigned int* framesPerChunk,
                       unsigned int* audioEndOffset, bool metaOnly, bool* readError) {
    const int64_t length = provider->length;
    // A complete source is indexed to its end and the table is final. Otherwise a first window is
    // scanned and the duration is estimated.
    const bool all = provider->fullyAvailable && length > 0 && !metaOnly;
    // The last header starts 7 bytes before the end at the latest.
    const int64_t end = all ? length - 7 + 1 : int64_t(startOffset) + kADTSGrowingScan;
    trackCount = 1;
    // Headers found per rate index. The most frequent one wins, so a few false headers do not set
    // the sample rate.
    unsigned int votes[12] = {};
    int64_t pos = startOffset, skipped = 0;
    int status = 0;
    while (pos < end) {
        unsigned char h[8] = {};
        bool notYet = false;
        // Seven bytes make a header; the eighth is read where the source has it.
        if (!provider->readStrictCopy(h, int(pos), 7, &notYet, &status)) {
            if (notYet) {
                *readError = true;
                return false;
            }
            break;
        }
        const int n = adtsFrameBytes(h, 7);
        if (!n) {
            ++pos;
            // Bytes that start no header are skipped one by one, up to a quarter of the range. In
            // the 262144-byte window the open fails at skipped byte 65537, which keeps other kinds
            // of data from passing as ADTS.
            if (++skipped > (end - int64_t(startOffset)) / 4) return false;
            continue;
        }
        ++votes[(h[2] >> 2) & 0xF];
        // The entry points behind the header, at the data the decoder takes. The distance to the
        // next entry thus covers this frame's data and the next frame's header.
        if (!append(uint32_t(pos + adtsHeaderBytes(h)))) return false;
        pos += n;
    }
    if (frameCount < 3) return false;
    int best = 0;
    for (int i = 1; i < 12; ++i)
        if (votes[i] > votes[best]) best = i;
    decoder->sampleRateIndex = best;
    *samplerate = mpeg4SampleRates[best];
    frameTable[frameCount] = uint32_t(pos);
    tableComplete = all;
    *audioEndOffset = unsigned(pos);
    int64_t estimate = -1;
    if (!all) {
        // extendADTS() goes on from here.
        scanOffset = pos;
        const float average = float(frameTable[frameCount] - frameTable[0]) / float(frameCount);
        // Estimates the frames from the bytes and the average frame size: 1,000,000 bytes at 400
        // bytes a frame give 2500. With an unknown length the estimate is 0, and raiseDuration()
        // lifts the duration as playback advances.
        estimate = length > 0 && average > 0 ? int64_t(float(length - int64_t(startOffset)) / average) : 0;
    }
    return finish(samplerate, framesPerChunk, estimate);
}

// A growing ADTS source: indexes the headers that arrived since the last call.
void aacFile::extendADTS() {
    // Nothing to do once the table is complete, which the MP4 and hint paths set at open.
    if (tableComplete || scanOffset < 0 || !frameTable) return;
    int status = 0;
    for (;;) {
        unsigned char h[8];
        bool notYet = false;
        if (!provider->readStrictCopy(h, int(scanOffset), 7, &notYet, &status)) {
            // The table is final when the source has stopped growing and no header fits any more.
            // As long as bytes may still come, the scan is tried again on the next call.
            if (!notYet && !provider->stillGrowing) tableComplete = true;
            break;
        }
        const int n = adtsFrameBytes(h, 7);
        if (!n) {
            ++scanOffset;
            continue;
        }
        // The frame is indexed once all of it is there.
        unsigned char* bytes = nullptr;
        int want = n;
        const int answer = provider->readAudioBytesUnaligned(&bytes, int(scanOffset), &want, &status);
        // A frame that has only partly arrived is left for the next call. scanOffset has not
        // moved, so its header is read again then.
        if ((answer != 1 && answer != 2) || want < n) break;
        const uint32_t endEntry = uint32_t(scanOffset + n);
        // append() overwrites the old end offset with the new frame's start, and the line after it
        // puts the new end into the spare entry. The order matters, because frameCount moves in
        // between.
        if (!append(uint32_t(scanOffset + adtsHeaderBytes(h)))) break;
        frameTable[frameCount] = endEntry;
        scanOffset += n;
    }
    raiseDuration();
}

void aacFile::raiseDuration() {
    if (tableComplete || !durationFrames) return;
    // Applies while the table is incomplete and the duration is an estimate: it must not fall
    // behind the position already reached. It is raised here but never lowered.
    const int64_t reached = int64_t(framesPerFrame) * std::max<int64_t>(currentFrame, 0);
    if (reached > *durationFrames) *durationFrames = int(std::min<int64_t>(reached, INT32_MAX));
}

int aacFile::openIsSBR() {
    if (!frameCount || !frameTable) return 0;
    return probeSBR(frameTable[0], int64_t(frameTable[1]) - frameTable[0]);
}

// Decodes one access unit without output to see whether it carries SBR: 2 if so, 1 if not or if it
// did not decode, 0 if its bytes could not be had. The reset afterwards keeps the probe from
// leaving state behind for the real first frame.
int aacFile::probeSBR(int64_t offset, int64_t size) {
    if (size < 0 || size > kMaxFrameBytes || offset < 0 || offset > INT32_MAX) return 0;
    unsigned char* bytes = nullptr;
    int n = int(size), status = 0;
    const int answer = provider->readAudioBytesUnaligned(&bytes, int(offset), &n, &status);
    // A partial frame of a growing source could hide its SBR data, so it counts as unreadable
    // rather than as plain AAC.
    if (answer == 1 && n < size && provider->stillGrowing) return 0;
    if (answer != 1 && answer != 2) return 0;
    std::vector<unsigned char> copy(bytes, bytes + std::min<int64_t>(n, size));
    unsigned char* cursor = copy.data();
    const int result = decoder->decodeFrame(nullptr, &cursor, int(copy.size()), nullptr);
    int s = 1;
    if (result == musicFlowFrameDecoded && decoder->sbrSeen) s = 2;
    decoder->reset();
    return s;
}

int aacFile::seek(int frame, bool precise, int* newPosition) {
    if (frame < 0) frame = 0;
    if (framesPerFrame <= 0) return Decoder_Error;  // not opened
    const int target = frame / framesPerFrame;
    extendADTS();
    // The target is beyond what has been indexed so far. While the source grows this is a matter
    // of waiting, otherwise the position goes to the end.
    if (!tableComplete && unsigned(target) >= frameCount) {
        raiseDuration();
        if (provider->stillGrowing) {
            *newPosition = kPositionNotKnown;
            return Decoder_BufferingNeeded;
        }
        *newPosition = *durationFrames;
        return Decoder_EndOfFile;
    }
    // A seek within the frame that is next anyway keeps the decoder's state and needs no pre-roll.
    // After any other jump that state belongs to different audio.
    if (target != currentFrame) {
        currentFrame = target;
        needsPreroll = true;
    }
    if (!provider->fullyAvailable && frameCount > 0) {
        // Asks for the frame where the pre-roll will begin, not for the target, since decode()
        // needs that one first. The result is clamped to the frames in the table.
        const unsigned int probe = std::min(unsigned(std::max(target - kPrerollFrames, 0)), frameCount - 1);
        unsigned char* bytes = nullptr;
        int n = 0, status = 0;
        const int answer = provider->readAudioBytesUnaligned(&bytes, int(frameTable[probe]), &n, &status);
        raiseDuration();
        if (answer != 1 && answer != 2) {
            *newPosition = kPositionNotKnown;
            return answer == 0 ? Decoder_BufferingNeeded : Decoder_Error;
        }
    }
    if (precise) {
        // The frames between the start of the AAC frame and the wanted one are dropped by
        // decode(). With 1024 frames per AAC frame, frame 5000 lies in AAC frame 4 and 5000 - 4096
        // = 904 are skipped.
        skipFrames = frame - framesPerFrame * currentFrame;
        *newPosition = frame;
    } else {
        skipFrames = 0;
        *newPosition = framesPerFrame * currentFrame;
    }
    return Decoder_OK;
}

// Decodes the frame at `index` into output, which needs room for one whole frame. On false, notYet
// means wait for more bytes, endOfStream means that nothing follows, and neither means a bad frame
// that the caller may pass over. endOfStream can also come with true, when the source ended with
// this frame.
bool aacFile::decodeFrame(short* output, int index, bool* endOfStream, bool* notYet) {
    *endOfStream = *notYet = false;
    if (!frameTable || index < 0 || unsigned(index) >= frameCount) {
        if (tableComplete || !frameTable) *endOfStream = true;
        else *notYet = true;
        return false;
    }
    // The distance to the next entry may take in bytes that lie between two chunks. A negative or
    // oversized distance counts as a bad frame, not as the end.
    const int64_t size = int64_t(frameTable[index + 1]) - frameTable[index];
    if (size < 0 || size > kMaxFrameBytes) return false;
    unsigned char* bytes = nullptr;
    int n = int(size), status = 0;
    const int answer = provider->readAudioBytesUnaligned(&bytes, int(frameTable[index]), &n, &status);
    if (answer == 0) {
        *notYet = true;
        return false;
    }
    if (answer == 2) *endOfStream = true;
    else if (answer != 1) return false;
    else if (n < size && provider->stillGrowing) {
        *notYet = true;
        return false;
    }
    unsigned char* cursor = bytes;
    const int result = decoder->decodeFrame(nullptr, &cursor, std::min<int>(n, int(size)), output);
    if (result == musicFlowFrameDecoded) return true;
    if (result == musicFlowNeedMoreBytes && provider->stillGrowing) *notYet = true;
    return false;
}

int aacFile::decode(short* output, unsigned int* frames) {
    extendADTS();
    if (unsigned(currentFrame) >= frameCount) {
        *frames = 0;
        if (tableComplete) return Decoder_EndOfFile;
        raiseDuration();
        return provider->stillGrowing ? Decoder_BufferingNeeded : Decoder_EndOfFile;
    }
    bool endOfStream = false, notYet = false;
    if (needsPreroll) {
        needsPreroll = false;
        decoder->reset();
        // Looks for a frame to start from, going back from two before the target to eleven before
        // it. For frame 100 it tries 98, then 97, down to 89. If 98 decodes, 99 follows and the
        // decoder is ready for 100. If none decodes, it starts at 88. The sound goes to output and
        // is overwritten afterwards.
        const int c = currentFrame, start = std::max(c - kPrerollFrames, 0), bound = std::max(c - kPrerollSearch, 0);
        int from = start;
        if (start > bound) {
            from = bound;
            for (int i = start; i > bound; --i) {
                if (decodeFrame(output, i, &endOfStream, &notYet)) {
                    from = i + 1;
                    break;
                }
                if (notYet) break;
                decoder->reset();
            }
        }
        for (int i = from; i < c && !notYet; ++i)
            if (!decodeFrame(output, i, &endOfStream, &notYet) && !notYet) decoder->reset();
        if (notYet) {
            *frames = 0;
            // Set again so that the next call repeats the pre-roll from the beginning, since the
            // one just broken off left the decoder half prepared.
            needsPreroll = true;
            return Decoder_BufferingNeeded;
        }
        // The pre-roll may have touched the end of the source. That must not end the call before
        // the target frame is decoded.
        endOfStream = false;
    }

    // Whole AAC frames that fit the request: 4096 frames at 2048 each make 2. The loop below runs
    // at least once even for 0, so output must always have room for one full chunk.
    int want = int(*frames / unsigned(framesPerFrame));
    *frames = 0;
    // Remembered so that a call that delivers nothing can return to where it began.
    const int entryFrame = currentFrame, entrySkip = skipFrames;
    int failures = 0;
    short* out = output;
    do {
        if (decodeFrame(out, currentFrame, &endOfStream, &notYet)) {
            // Encoder delay is written as silence and not cut off, so frame positions stay a plain
            // multiple of framesPerFrame.
            if (currentFrame < kSilentFrames) std::memset(out, 0, size_t(framesPerFrame) * 2 * sizeof(short));
            else if (currentFrame == kSilentFrames) std::memset(out, 0, size_t(kFadeFrames) * 2 * sizeof(short));
            const int kept = keepAfterSkip(out, framesPerFrame, &skipFrames);
            // With a negative answer nothing of this frame is kept and it does not count towards
            // the request, so the loop goes on to the next one.
            if (kept >= 0) {
                out += size_t(kept) * 2;
                *frames += unsigned(kept);
                --want;
            }
            ++currentFrame;
            if (endOfStream) {
                raiseDuration();
                // The frames decoded up to here are already counted in *frames, so the end may be
                // reported together with sound.
                return Decoder_EndOfFile;
            }
            continue;
        }
        if (notYet) {
            if (*frames == 0) {
                // Failed frames were passed over before the bytes ran out, so the decoder's state
                // no longer fits the restored position and has to be rebuilt.
                if (currentFrame != entryFrame) needsPreroll = true;
                currentFrame = entryFrame;
                skipFrames = entrySkip;
                return Decoder_BufferingNeeded;
            }
            // Something was already delivered, so the call succeeds with fewer frames than asked
            // for, and the next one meets the missing bytes.
            raiseDuration();
            return Decoder_OK;
        }
        if (endOfStream) {
            ++currentFrame;
            const int64_t reached = int64_t(framesPerFrame) * currentFrame;
            // The true end is now known. With a complete table the duration can only come down to
            // it, and with an incomplete one it can only go up.
            if (tableComplete ? reached < *durationFrames : reached > *durationFrames)
                *durationFrames = int(std::min<int64_t>(reached, INT32_MAX));
            return Decoder_EndOfFile;
        }
        ++currentFrame;
        // Starts afresh after the first bad frame of a call. Further failures in the same call do
        // not reset again but count towards the limit below.
        if (failures++ == 0) decoder->reset();
        if (failures >= aacFailuresPerCallMaximum) {
            // Too many bad frames: the position goes back to where the call began, and the frames
            // written so far are reported as 0.
            currentFrame = entryFrame;
            skipFrames = entrySkip;
            needsPreroll = true;
            *frames = 0;
            return Decoder_Error;
        }
    } while (want > 0);
    raiseDuration();
    return Decoder_OK;
}

}  // namespace Orvane
