// Tags and descriptive metadata: the leading and trailing tag checks of the decoder front's open
// (ID3v2.2 to 2.4, ID3v1 and its extended "TAG+" block, QuickTime files wrapping a plain MP3 or
// ADTS stream, with their "keys"/"ilst" artist and title) and the metadata operations of Decoder:
// the ID3v2 frame walk, the ID3v1 fields, text conversion, pictures and the getters.
#include "decoder/OrvaneDecoder.h"
#include "decoder/OrvaneAppleCodec.h"
#include "decoder/OrvaneDecoderAAC.h"
#include "decoder/OrvaneDecoderInternals.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace Orvane {

namespace {

// A test for the extended ID3v1 block needs the three bytes at 227 to 229, so 230 bytes are the
// fewest that let it run.
constexpr int kHeadBytes = 230;     // bytes looked at for a tag at the start or the audio end
// Caps sizes at 2^28, one more than the largest value four 7-bit bytes can hold. Adding a tag
// offset or the 10 header bytes to a capped size is then far less likely to overflow an int.
constexpr int kSizeCap = 0x10000000;

// Each byte is widened before its shift; as a plain int, a first byte of 0x80 or more would be
// shifted into the sign bit.
uint32_t bigEndian32(const unsigned char* b) {
    return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | uint32_t(b[3]);
}

// The source need not be terminated: exactly n bytes are copied and a zero is added. The memory
// comes from malloc because the metadata slots are released with std::free. Null when allocation
// fails.
char* newText(const void* bytes, size_t n) {
    char* t = static_cast<char*>(std::malloc(n + 1));
    if (!t) return nullptr;
    std::memcpy(t, bytes, n);
    t[n] = 0;
    return t;
}

// The slot takes ownership of `text` and its previous text is freed, so pointers to the old text
// become invalid. A null `text` empties the slot.
void replaceText(char** slot, char* text) {
    std::free(*slot);
    *slot = text;
}

// Puts the source's read position back to `offset` (a read of no bytes).
void putReadPositionBack(audioDataProvider* source, int offset) {
    unsigned char* data = nullptr;
    int bytes = 0, status = 0;
    (void)source->readAudioBytesUnaligned(&data, offset, &bytes, &status);
}

// The null test keeps an absent media library reader from matching a null current source.
bool mediaLibrarySource(const decoderInternals* in) {
    return in->mediaLibraryReader && in->current == in->mediaLibraryReader;
}

// The tag found in `b` (n bytes) at `offset`, when one starts there.
void takeID3v1(decoderInternals* in, const unsigned char* b, int n, int offset) {
    in->tagVersion = 1;
    in->tagOffset = offset;
    // The extended block takes 227 bytes and the plain 128-byte tag follows it, giving 355. The
    // second "TAG" at 227 tells it from a plain tag whose title merely starts with '+'. With fewer
    // than 230 bytes the tag counts as plain.
    in->tagSize = b[3] == '+' && n >= kHeadBytes && !std::memcmp(b + 227, "TAG", 3) ? 355 : 128;
}

// UTF-16 units to UTF-8 (surrogates and U+FFFF dropped), ending at a zero unit.
char* utf16ToUtf8(const unsigned char* p, int units, bool bigEndian) {
    // One 16-bit unit becomes at most three UTF-8 bytes, so 10 units need at most 31 bytes with
    // the terminator.
    char* out = static_cast<char*>(std::malloc(size_t(units) * 3 + 1));
    if (!out) return nullptr;
    int n = 0;
    for (int i = 0; i < units; ++i) {
        const unsigned u = bigEndian ? unsigned(p[2 * i]) << 8 | p[2 * i + 1] : unsigned(p[2 * i + 1]) << 8 | p[2 * i];
        if (u == 0) break;
        if (u < 0x80) {
            out[n++] = char(u);
        } else if (u < 0x800) {
            out[n++] = char(0xC0 | u >> 6);
            out[n++] = char(0x80 | (u & 0x3F));
        } else if (u != 0xFFFF && (u < 0xD800 || u > 0xDFFF)) {
            // Three-byte form: U+20AC gives E2 82 AC. Both halves of a surrogate pair fail the
            // range test above, so characters beyond U+FFFF vanish from the text instead of
            // becoming invalid UTF-8.
            out[n++] = char(0xE0 | u >> 12);
            out[n++] = char(0x80 | ((u >> 6) & 0x3F));
            out[n++] = char(0x80 | (u & 0x3F));
        }
    }
    out[n] = 0;
    return out;
}

// ISO-8859-1 to UTF-8, ending at a zero byte.
char* latin1ToUtf8(const unsigned char* p, int bytes) {
    char* out = static_cast<char*>(std::malloc(size_t(bytes) * 2 + 1));
    if (!out) return nullptr;
    int n = 0;
    for (int i = 0; i < bytes && p[i]; ++i) {
        if (p[i] < 0x80) {
            out[n++] = char(p[i]);
        } else {
            // Byte E9 becomes C3 A9. A byte never grows to more than two, which is what the
            // allocation above counts on.
            out[n++] = char(0xC0 | p[i] >> 6);
            out[n++] = char(0x80 | (p[i] & 0x3F));
        }
    }
    out[n] = 0;
    return out;
}

// Text of ID3 frame data from `offset` (the encoding byte first), or null.
char* id3Text(const unsigned char* data, int length, int offset) {
    if (!data || offset < 0) return nullptr;
    const int m = length - offset;
    // At least two bytes must follow the encoding byte; shorter data counts as no text, and
    // callers then leave their slot as it was.
    if (m <= 2) return nullptr;
    const unsigned char* p = data + offset;
    switch (p[0]) {
        case 1:
            if (m < 6) return nullptr;
            // The byte order mark sits at p[1] and p[2]: FE FF selects big-endian, anything else
            // is read as little-endian. The text starts after it, so 11 bytes of data hold (11 -
            // 3) / 2 = 4 units; an odd last byte is dropped.
            return utf16ToUtf8(p + 3, (m - 3) / 2, p[1] == 0xFE && p[2] == 0xFF);
        case 2:
            if (m < 4) return nullptr;
            return utf16ToUtf8(p + 1, (m - 1) / 2, true);
        case 3: {
            // Copied as stored; a terminator in the text ends it.
            const void* end = std::memchr(p + 1, 0, size_t(m - 1));
            return newText(p + 1, end ? size_t(static_cast<const unsigned char*>(end) - (p + 1)) : size_t(m - 1));
        }
        // Encoding 0 and unknown encoding values are both read as ISO-8859-1.
        default: return latin1ToUtf8(p + 1, m - 1);
    }
}

// Fills only slots that are still empty, so text from a tag wins and a repeated call changes
// nothing. The fallback is copied because freeMetadata frees the QuickTime texts and the ordinary
// slots separately.
void addQuickTimeFallbacks(decoderMetadata& m) {
    auto fill = [](char** slot, const char* fallback) {
        if (fallback && !*slot) *slot = newText(fallback, std::strlen(fallback));
    };
    fill(&m.artist, m.qtArtist);
    fill(&m.album, m.qtAlbum);
    fill(&m.title, m.qtTitle);
}

// The int holds the identifier's bytes in file order, so it is compared as bytes and the machine's
// byte order plays no part. Three-letter names match because readNextID3Frame zeroes frameName
// before copying them in.
bool idIs(int name, const char* id) {
    char s[4];
    std::memcpy(s, &name, 4);
    return !std::strncmp(s, id, 4);
}

// The ID3v1 tag of `tagSize` bytes (128, or 355 with the extended block before it).
void parseID3v1(decoderInternals* in) {
    decoderMetadata& m = in->meta;
    unsigned char b[355];
    int status = 0;
    // Both are set before the read, so a failed read leaves parsing finished with nothing to hand
    // out.
    m.parsingStarted = true;
    m.frameState = 2;
    if (in->tagSize > 355 || !in->current->readStrictCopy(b, in->tagOffset, in->tagSize, &status)) return;
    if (in->tagSize == 128) {
        auto field = [&](int at, char** slot) {
            // A field whose first byte is zero leaves its slot alone. All 30 bytes are copied,
            // since a full field has no terminator of its own; a shorter one ends at its own zero.
            if (b[at]) replaceText(slot, newText(b + at, 30));
        };
        field(3, &m.title);
        field(33, &m.artist);
        field(63, &m.album);
        std::memcpy(m.commentBuffer, b + 97, 30);
        m.commentBuffer[30] = 0;
        // ID3v1.1 layout: a zero at comment byte 28 marks byte 29 as the track number. Tag bytes
        // 125 = 0 and 126 = 7 therefore give track 7.
        if (m.commentBuffer[28] == 0 && m.commentBuffer[29] >= 1 && m.commentBuffer[29] <= 127)
            m.trackIndex = m.commentBuffer[29];
        // Leaves the comment as one pending "COMM" frame; state 1 makes the next readNextID3Frame
        // call deliver it without touching the source.
        m.frameData = m.commentBuffer;
        std::memcpy(&m.frameName, "COMM", 4);
        m.frameState = 1;
        return;
    }
    // Extended: the ID3v1 field (30 bytes) followed by its 60-byte extension.
    auto field = [&](int at, int extended, char** slot) {
        if (!b[at]) return;
        // 30 base bytes, 60 extension bytes and the terminator make 91. When the base part is
        // shorter than 30 characters, its own zero ends the string before the extension.
        char* t = static_cast<char*>(std::malloc(91));
        if (!t) return;
        std::memcpy(t, b + at, 30);
        std::memcpy(t + 30, b + extended, 60);
        t[90] = 0;
        replaceText(slot, t);
    };
    // The plain tag starts at 227, so its title at 3 lies at 230. The extensions follow the four
    // bytes "TAG+" in steps of 60: 4, 64, 124. This path leaves frameState at 2, so no comment
    // frame is handed out.
    field(230, 4, &m.title);
    field(260, 64, &m.artist);
    field(290, 124, &m.album);
}

// Prepares the walk that readNextID3Frame continues: where the first frame starts, how long frame
// headers are and where the last one may begin. A failed header read ends the walk at once, with
// the QuickTime texts filling the gaps and the read position restored.
void startID3v2(decoderInternals* in) {
    decoderMetadata& m = in->meta;
    audioDataProvider* source = in->current;
    unsigned char h[16];
    int status = 0;
    m.parsingStarted = true;
    if (!source->readStrictCopy(h, in->tagOffset, 16, &status)) {
        addQuickTimeFallbacks(m);
        putReadPositionBack(source, m.savedReadOffset);
        m.frameState = 2;
        return;
    }
    m.frameState = 0;
    m.framePosition = in->tagOffset + 10;
    const int v = in->tagVersion;
    if (v == 2) {
        // ID3v2.2 frame headers are a three-letter name and a three-byte size. Later versions have
        // a four-letter name, a four-byte size and two flag bytes.
        m.frameHeaderLength = 6;
        m.frameIdLength = 3;
        m.digitIndex = 2;
    } else {
        m.frameHeaderLength = 10;
        m.frameIdLength = 4;
        m.digitIndex = 3;
        if (h[5] & 0x40) {  // extended header, kept inside the tag
            int x = id3PackedLength(h[3], h + 10, false);
            // The size comes from the file, so it is clamped before it moves the frame position.
            // With a tag of 100 bytes, x is at most 76 and a version 3 walk starts no later than
            // byte 90 of the tag.
            if (x > in->tagSize - 24) x = in->tagSize - 24;
            if (x < 0) x = 0;
            // In version 3 the extended size leaves out its own four bytes, in version 4 it
            // includes them. With x = 6 the first frame is at 20 for version 3 and at 16 for
            // version 4, counted from the tag's start.
            m.framePosition = in->tagOffset + (v == 3 ? 14 : 10) + x;
        }
    }
    // A frame may start only before this point, which leaves room for its header and at least one
    // byte of data. A 1000-byte tag at offset 0 gives 989, or 993 with the shorter version 2
    // headers.
    m.framesEnd = in->tagOffset + in->tagSize - (m.frameHeaderLength + 1);
    const int length = source->length;
    // When the source ends before the tag claims to, the walk is bounded by the source instead. A
    // length of 0 or less counts as unknown and sets no bound.
    if (length > 0 && length < m.framesEnd) m.framesEnd = length - (m.frameHeaderLength + 1);
    // 0xFF is above any digit, so the first usable artist or title frame is accepted whatever its
    // number.
    m.artistPriority = m.titlePriority = 0xFF;
}

// An artist or title candidate ("TPE1".."TPE4", "TIT1".."TIT3" and their ID3v2.2 forms): the
// digit 2 wins over the others in any order; among the others the lowest, the first of equals.
void takeCandidate(decoderMetadata& m, unsigned char digit, unsigned char* priority, char** slot) {
    // TPE3, TPE1, TPE2 in that order replace one another, and after TPE2 nothing does. TPE1
    // followed by TPE3 keeps TPE1.
    if (*priority == 2 || !(digit == '2' || static_cast<unsigned char>(digit - '0') < *priority)) return;
    // The priority changes only once the text exists, so a frame without usable text does not shut
    // out a later one.
    if (char* t = id3Text(m.frameData, m.frameDataLength, 0)) {
        *priority = static_cast<unsigned char>(digit - '0');
        replaceText(slot, t);
    }
}

// A decimal integer after leading white space, the digits wrapping at 32 bits.
int32_t leadingInteger(const char* s) {
    while (*s == ' ' || (*s >= '\t' && *s <= '\r')) ++s;
    bool negative = false;
    if (*s == '+' || *s == '-') negative = *s++ == '-';
    uint32_t v = 0;
    // Stops at the first character that is no digit, so "7/12" gives 7. Unsigned arithmetic makes
    // overlong numbers wrap instead of overflowing a signed int.
    for (; *s >= '0' && *s <= '9'; ++s) v = v * 10 + uint32_t(*s - '0');
    return static_cast<int32_t>(negative ? 0u - v : v);
}

// A picture frame ("APIC" after its encoding byte, "PIC" after its encoding byte, format and
// type): the description's terminator must lie within the first 128 bytes of the frame after
// those, and the picture runs from there to the frame's end.
void takePicture(decoderMetadata& m, bool v22) {
    const unsigned char* d = m.frameData;
    const int n = m.frameDataLength;
    // "PIC" has a three-letter format and a type byte at fixed places after the encoding byte.
    // "APIC" has a zero-terminated MIME type there, whose length is found below.
    const int skip = v22 ? 5 : 1;
    if (!d || n <= skip) return;
    const unsigned char* w = d + skip;
    const int window = n - skip < 128 ? n - skip : 128;
    int at = 0;
    if (!v22) {
        const void* mimeEnd = std::memchr(w, 0, size_t(window));
        if (!mimeEnd) return;
        // With "image/png" the zero is at 9 and the type at 10, so the description starts at 11.
        // If that description is empty, its zero at 11 puts the picture at 12.
        at = int(static_cast<const unsigned char*>(mimeEnd) - w) + 2;  // the type byte after the zero
    }
    const bool wide = d[0] == 1 || d[0] == 2;
    int start = -1;
    if (wide) {
        // Steps by whole units from the description's start, so the zero high byte of one
        // character and the zero low byte of its neighbour are not taken for the terminator. The
        // other encodings end at a single zero byte.
        for (int i = at; i + 1 < window; i += 2)
            if (!w[i] && !w[i + 1]) {
                start = i + 2;
                break;
            }
    } else {
        for (int i = at; i < window; ++i)
            if (!w[i]) {
                start = i + 1;
                break;
            }
    }
    // Also turns away a picture that would start exactly at the window's end.
    if (start < 0 || start >= window) return;
    const int size = n - skip - start;
    if (size <= 0) return;
    // A copy is needed because frameData is replaced as the walk goes on, while the image stays in
    // its slot until it is freed or handed over. A later picture frame replaces an earlier one.
    unsigned char* copy = static_cast<unsigned char*>(std::malloc(size_t(size)));
    if (!copy) return;
    std::memcpy(copy, w + start, size_t(size));
    std::free(m.image);
    m.image = copy;
    m.imageSize = size;
}

// Frames the walk uses itself: true when `name` is one (whatever its size).
bool consumeFrame(decoderInternals* in, const unsigned char* header, int n, int dataOffset) {
    decoderMetadata& m = in->meta;
    const bool v22 = m.frameIdLength == 3;
    const int name = m.frameName;
    auto readData = [&]() {
        int status = 0;
        // A failed read leaves frameData null; the frame still counts as consumed and the walk
        // goes on.
        m.frameData = in->current->readStrictUnaligned(dataOffset, n, nullptr, &status);
        return m.frameData != nullptr;
    };
    // The digit is the last letter of the name: byte 3 of "TPE1", byte 2 of "TP1".
    const unsigned char digit = header[m.digitIndex];
    const bool artist = v22 ? !std::memcmp(header, "TP", 2) && digit >= '1' && digit <= '4'
                            : !std::memcmp(header, "TPE", 3) && digit >= '1' && digit <= '4';
    const bool title = v22 ? !std::memcmp(header, "TT", 2) && digit >= '1' && digit <= '3'
                           : !std::memcmp(header, "TIT", 3) && digit >= '1' && digit <= '3';
    if (artist || title) {
        if (n >= 2 && n <= 8191 && readData())
            takeCandidate(m, digit, artist ? &m.artistPriority : &m.titlePriority, artist ? &m.artist : &m.title);
        return true;
    }
    if (!v22 && idIs(name, "TALB")) {
        // Unlike artist and title there is no priority here: the last album frame with usable text
        // wins.
        if (n >= 2 && n <= 8191 && readData())
            if (char* t = id3Text(m.frameData, n, 0)) replaceText(&m.album, t);
        return true;
    }
    if (v22 ? idIs(name, "TRK\0") : idIs(name, "TRCK")) {
        if (n >= 1 && readData()) {
            char text[32];
            const int k = n < 31 ? n : 31;
            std::memcpy(text, m.frameData, size_t(k));
            text[k] = 0;
            // Leading zero bytes, among them the encoding byte 0, would end the string before its
            // digits. As spaces they are skipped by leadingInteger: 00 "7/12" becomes " 7/12" and
            // gives track 7.
            for (int i = 0; i < k && !text[i]; ++i) text[i] = ' ';
            const int32_t track = leadingInteger(text);
            if (track >= 0 && track <= 2147483646) m.trackIndex = track;
        }
        return true;
    }
    if (v22 ? idIs(name, "TBP\0") : idIs(name, "TBPM")) {
        if (n >= 2 && n <= 1023 && readData()) {
            char text[1024];
            // Skips the encoding byte. The limit of 1023 keeps the n - 1 copied bytes and the
            // terminator within the 1024-byte buffer.
            std::memcpy(text, m.frameData + 1, size_t(n - 1));
            text[n - 1] = 0;
            m.bpm = std::strtof(text, nullptr);
        }
        return true;
    }
    if (v22 ? idIs(name, "PIC\0") : idIs(name, "APIC")) {
        // With skipImages the data is not read, yet the frame is still consumed, so the caller of
        // the walk does not receive pictures either way.
        if (!m.skipImages && n >= 65 && n <= 1048575 && readData()) takePicture(m, v22);
        return true;
    }
    return false;
}

// Raw PCM and HLS sources have no tag to read here; the public metadata calls test this first and
// answer with 0, null or no action.
bool readingForbidden(const decoderInternals* in) { return in->rawPcm.active || in->hlsReader; }

// QuickTime metadata: one walk over the atoms behind the media data.
struct qtParseStruct {
    // Shared by all levels of the atom walk. The slots point into the decoder's metadata, and a
    // key index of -1 means that the key has not been found.
    audioDataProvider* provider;
    char** artistSlot;
    char** titleSlot;
    char** albumSlot;  // never filled by the walk
    // 64 bits wide because a position plus a 32-bit atom size can exceed an int.
    int64_t atomPosition;
    int artistKeyIndex = -1;
    int titleKeyIndex = -1;
    int itemIndex = 0;
};

// A value of type 1 (UTF-8) or 2 (UTF-16, big-endian) as new UTF-8 text, else null.
char* qtMetaDup(const unsigned char* value, unsigned char type, int length) {
    if (length < 0) return nullptr;
    if (type == 1) return newText(value, size_t(length));
    if (type == 2) return utf16ToUtf8(value, length / 2, true);
    return nullptr;
}

// True when `name` (n bytes, at least 1) equals `key` or a leading part of it.
bool keyNameMatches(const unsigned char* name, int n, const char* key) {
    // The lower bound on n matters: a comparison of zero bytes would match any key.
    return n >= 1 && size_t(n) <= std::strlen(key) && !std::memcmp(name, key, size_t(n));
}

// The "keys" body: entries {size, namespace, name}; each must lie wholly inside the body.
void parseQTKeys(qtParseStruct& q, const unsigned char* body, int64_t bodyBytes, uint32_t atomSize) {
    // The body starts with four bytes of version and flags and a four-byte entry count. The count
    // is file data, so the loop below is also bounded by the bytes present.
    if (bodyBytes < 8 || atomSize <= 16) return;
    const uint32_t count = bigEndian32(body + 4);
    int64_t e = 8;
    for (uint32_t i = 0; i < count && e + 8 <= bodyBytes; ++i) {
        const uint32_t entry = bigEndian32(body + e);
        // A size below 8 could not hold the entry's own header: the name length would wrap and the
        // walk might stop advancing.
        if (entry < 8 || e + entry > bodyBytes) break;
        const unsigned char* name = body + e + 8;
        const int n = int(entry - 8);
        if (keyNameMatches(name, n, "com.apple.quicktime.artist")) q.artistKeyIndex = int(i);
        else if (keyNameMatches(name, n, "com.apple.quicktime.displayname")) q.titleKeyIndex = int(i);
        e += entry;
    }
}

// The "ilst" body: the n-th item belongs to the n-th key; each item is taken to hold one value
// atom {size, "data", type indicator, locale, value}, which must lie inside the body.
void parseQTItems(qtParseStruct& q, const unsigned char* body, int64_t bodyBytes) {
    for (int64_t o = 0; o + 24 <= bodyBytes; ++q.itemIndex) {
        // Within an item, the value atom's size is at 8, its type indicator at 16 to 19 and the
        // value at 24. With d = 21 the value has 5 bytes and the next item starts 29 bytes further
        // on.
        const uint32_t d = bigEndian32(body + o + 8);
        if (d < 16 || o + 8 + int64_t{d} > bodyBytes) break;
        // A nonzero byte among the first three marks a type that is not read. The item is still
        // stepped over and counted, which keeps later items matched to their keys.
        if (!body[o + 16] && !body[o + 17] && !body[o + 18]) {
            char** slot = q.itemIndex == q.artistKeyIndex ? q.artistSlot
                          : q.itemIndex == q.titleKeyIndex ? q.titleSlot
                                                            : nullptr;
            if (slot)
                if (char* t = qtMetaDup(body + o + 24, body[o + 19], int(d - 16))) replaceText(slot, t);
        }
        o += int64_t{d} + 8;
    }
}

// These atoms hold further atoms directly after their 8-byte header, so the walk enters them
// instead of reading them whole. The type is not terminated, hence the four-byte compare.
bool qtContainer(const unsigned char* type) {
    for (const char* c : {"moov", "udta", "meta", "mdia", "minf", "stbl"})
        if (!std::memcmp(type, c, 4)) return true;
    return false;
}

// Walks the atoms from q.atomPosition up to `limit`; containers at most 16 deep.
void parseQTAtoms(qtParseStruct& q, int64_t limit, int depth = 0) {
    while (q.atomPosition < limit) {
        const int64_t at = q.atomPosition;
        unsigned char h[8];
        int status = 0;
        // The source takes int offsets, so the walk stops where a header would reach beyond that
        // range.
        if (at + 8 > INT32_MAX || !q.provider->readStrictCopy(h, int(at), 8, &status)) return;
        const uint32_t size = bigEndian32(h);
        // Stops this level at sizes that cannot cover the header; with size 0 the position would
        // never move on.
        if (size < 8) return;
        const int64_t end = at + size;
        q.atomPosition = at + 8;
        if (qtContainer(h + 4)) {
            if (depth < 16) parseQTAtoms(q, end, depth + 1);
        } else if (size <= 4095 && (!std::memcmp(h + 4, "keys", 4) ||
                                    (!std::memcmp(h + 4, "ilst", 4) && (q.artistKeyIndex >= 0 || q.titleKeyIndex >= 0)))) {
            if (const unsigned char* body = q.provider->readStrictUnaligned(int(at + 8), int(size - 8), nullptr, &status)) {
                if (h[4] == 'k') parseQTKeys(q, body, size - 8, size);
                else parseQTItems(q, body, size - 8);
            }
        }
        // Continues at the atom's end however far a nested walk got, so a broken child does not
        // stop its later siblings.
        q.atomPosition = end;
    }
}

// A QuickTime file ("ftyp" with the brand "qt  ") whose first media data of at least 32769 bytes
// is a plain MP3 or ADTS stream (a sync word at its start): reads the metadata behind it, moves
// the start into it and bounds the container readers at its end. Other media data is left to the
// platform decoder, the file whole. 0 to go on (b then holds the 230 bytes at the new start),
// 1 no such media data, or a status.
int unwrapQuickTime(decoderInternals* in, unsigned char* b, int* startOffset) {
    audioDataProvider* source = in->current;
    int64_t at = 0;
    for (;;) {
        // With an unknown length the search for the media data is given up after the first 1 MiB.
        const int64_t limit = source->length > 0 ? source->length : 1048576;
        unsigned char h[8];
        bool notYet = false;
        int status = 0;
        // Ten bytes cover the atom header and the two sync bytes read after it. Bytes that have
        // not arrived give statusBuffering, so that the open can be tried again; other failures
        // count as no such media data.
        if (at + 10 > INT32_MAX || !source->readStrictCopy(h, int(at), 8, &notYet, &status))
            return notYet ? statusBuffering : 1;
        const uint32_t size = bigEndian32(h);
        const int64_t end = at + size;
        if (!std::memcmp(h + 4, "mdat", 4) && size >= 32769) {
            unsigned char sync[2];
            if (!source->readStrictCopy(sync, int(at + 8), 2, &notYet, &status)) return notYet ? statusBuffering : 1;
            if (sync[0] != 0xFF || (sync[1] & 0xE0) != 0xE0) return 1;
            // The metadata lies behind the media data, so a source that is still growing is not
            // searched for it.
            if (!source->stillGrowing) {
                qtParseStruct q{source, &in->meta.qtArtist, &in->meta.qtTitle, &in->meta.qtAlbum, end};
                parseQTAtoms(q, source->length);
            }
            *startOffset = int(at + 8);
            const unsigned char* d = source->readStrictUnaligned(*startOffset, kHeadBytes, &notYet, &status);
            if (!d) return notYet ? statusBuffering : statusID3ReadError;
            std::memcpy(b, d, kHeadBytes);
            // The view is bound only when the file goes on after the media data or its length is
            // unknown; otherwise the source's own end is already the right one.
            if (end <= INT32_MAX && (source->length <= 0 || end < source->length)) in->mediaView.bind(source, int32_t(end));
            return 0;
        }
        // An atom of size 0 would repeat forever, and one reaching the limit leaves nothing to
        // search.
        if (size == 0 || end >= limit) return 1;
        at = end;
    }
}

}  // namespace

// Reads four bytes at b and picks the size format by version. ID3v2.3 frame sizes are plain 32-bit
// numbers, while tag headers use 7 bits per byte: 00 00 02 01 is 513 plain and 257 packed.
int id3PackedLength(unsigned char version, const unsigned char* b, bool tagHeader) {
    const uint32_t plain = bigEndian32(b);
    const auto capped = [](uint32_t v) { return v >= uint32_t(kSizeCap) ? kSizeCap : int(v); };
    if (version == 3 && !tagHeader) return capped(plain);
    // Packed bytes never have their top bit set, so one that does shows the size was stored
    // plainly.
    if (version == 4 && ((b[0] | b[1] | b[2] | b[3]) & 0x80)) return capped(plain);
    // Version 2 frame sizes have three bytes; the shift drops the fourth, which already belongs to
    // the frame's data.
    if (version == 2 && !tagHeader) return int(plain >> 8);
    return capped(((uint32_t(b[0]) * 128 + b[1]) * 128 + b[2]) * 128 + b[3]);
}

// `mediaEnd` is an offset in the whole file, as are the offsets passed to reads; nothing is
// shifted. A null source detaches the view, and follow is then skipped because it would
// dereference it.
void mediaDataView::bind(audioDataProvider* whole, int32_t mediaEnd) {
    source = whole;
    end = mediaEnd;
    if (source) follow();
}

// A view is attached with bind and cannot open anything itself.
int mediaDataView::open(const char*, bool, audioFormatHelp*, int, int, httpRequest*) { return statusFileOpenError; }

// Mirrors the source's state into the view's own fields, which readers access directly. It must
// run again after each read, since a download's length and flags change. The length never exceeds
// the bound, and an unknown one becomes the bound.
void mediaDataView::follow() {
    length = source->length > 0 && source->length < end ? source->length : end;
    fullyAvailable = source->fullyAvailable;
    stillGrowing = source->stillGrowing;
    lengthUnknown = source->lengthUnknown;
    disconnected = source->disconnected;
    bytesPerSecond = source->bytesPerSecond;
    lastReadOffset = source->lastReadOffset;
}

int mediaDataView::readAudioBytesUnaligned(unsigned char** data, int offset, int* bytes, int* status) {
    int want = *bytes;
    // With the bound at 1000, a request for 230 bytes at 900 is cut to 100. At or beyond the bound
    // it becomes a read of no bytes at the bound itself.
    if (offset >= end) want = 0;
    else if (want > end - offset) want = end - offset;
    int got = want;
    const int r = source->readAudioBytesUnaligned(data, offset < end ? offset : end, &got, status);
    follow();
    *bytes = got;
    // A result of 1 becomes 2 once the bytes delivered reach the bound; other results pass through
    // unchanged.
    return r == 1 && (offset >= end || offset + got >= end) ? 2 : r;
}

// Runs before a container reader is chosen: finds a leading tag and sets *startOffset to the bytes
// to skip. Returns 0 to go on, also when there is no tag, or a status that stops the open; the
// hint's items are freed on those stopping paths.
int getID3Skip(decoderInternals* in, int* startOffset) {
    *startOffset = 0;
    in->mediaView.bind(nullptr, 0);
    audioDataProvider* source = in->current;
    unsigned char* data = nullptr;
    int bytes = kHeadBytes, status = 0;
    const int r = source->readAudioBytesUnaligned(&data, 0, &bytes, &status);
    if (r == 0) {
        freeFormatHelpItems(&in->hint);
        return statusBuffering;
    }
    if (r < 0) {
        // A read error stops the open here only for the progressive reader, and only when it came
        // with a status. For other sources the open goes on without a tag.
        if (source == in->progressiveReader && status) {
            freeFormatHelpItems(&in->hint);
            return status;
        }
        return 0;
    }
    if (bytes < kHeadBytes || !data) return 0;
    // A local copy, because unwrapQuickTime replaces it with the bytes at the new start for the
    // tests below.
    unsigned char b[kHeadBytes];
    std::memcpy(b, data, kHeadBytes);
    if (!std::memcmp(b + 4, "ftyp", 4) && !std::memcmp(b + 8, "qt  ", 4)) {
        const int unwrapped = unwrapQuickTime(in, b, startOffset);
        // The start offset is still 0 here, so the file is passed on whole.
        if (unwrapped == 1) return 0;
        if (unwrapped != 0) {
            freeFormatHelpItems(&in->hint);
            return unwrapped;
        }
    }
    if (mediaLibrarySource(in)) return 0;
    if (!std::memcmp(b, "ID3", 3)) {
        const unsigned char v = b[3];
        in->tagOffset = 0;
        if (v >= 2 && v <= 4) {
            in->tagVersion = v;
            if (b[4] != 0) {
                freeFormatHelpItems(&in->hint);
                return statusID3VersionError;
            }
            // The stored size leaves out the 10-byte tag header: a stored 257 makes the audio
            // start at 267.
            in->tagSize = id3PackedLength(v, b + 6, true) + 10;
            *startOffset += in->tagSize;
        } else {
            freeFormatHelpItems(&in->hint);
            return statusID3VersionError;
        }
    } else if (!std::memcmp(b, "TAG", 3)) {
        takeID3v1(in, b, kHeadBytes, 0);
        *startOffset += in->tagSize;
    }
    return 0;
}

// Looks for a trailing tag where the container reader says the audio ends. It does nothing when a
// leading tag was found, when the length is unknown or when no bytes follow the audio. The read
// position is put back afterwards.
void handleEndID3(decoderInternals* in, unsigned int audioEndOffset) {
    audioDataProvider* source = in->current;
    if (!source || mediaLibrarySource(in) || in->tagSize > 0) return;
    const int64_t length = source->length, end = audioEndOffset;
    if (length <= 0 || end <= 0 || end >= length) return;
    const int remembered = source->lastReadOffset;
    unsigned char* data = nullptr;
    // A tail shorter than 230 bytes is read as far as it goes: a lone 128-byte tag gives 128
    // bytes, too few for the extended test in takeID3v1.
    int bytes = int(length - end < kHeadBytes ? length - end : kHeadBytes), status = 0;
    const int r = source->readAudioBytesUnaligned(&data, int(end), &bytes, &status);
    if ((r == 1 || r == 2) && data && bytes >= 7) {
        unsigned char b[kHeadBytes];
        std::memcpy(b, data, size_t(bytes));
        if (!std::memcmp(b, "TAG", 3)) {
            takeID3v1(in, b, bytes, int(end));
        } else if (!std::memcmp(b, "ID3", 3) && b[3] >= 2 && b[3] <= 4 && b[4] == 0 && bytes >= 10) {
            in->tagVersion = b[3];
            in->tagOffset = int(end);
            in->tagSize = id3PackedLength(b[3], b + 6, true) + 10;
        }
    }
    putReadPositionBack(source, remembered);
}

// Texts handed over with ownership have left null in their slots, so they are not freed here. The
// reset clears parsingStarted too, which lets the next file be parsed.
void freeMetadata(decoderInternals* in) {
    decoderMetadata& m = in->meta;
    std::free(m.artist);
    std::free(m.title);
    std::free(m.album);
    std::free(m.image);
    std::free(m.qtArtist);
    std::free(m.qtTitle);
    std::free(m.qtAlbum);
    m = decoderMetadata{};
    in->mediaView.bind(nullptr, 0);
    in->tagVersion = 0;
    in->tagOffset = 0;
    in->tagSize = 0;
}

namespace {

char* copyOf(const char* text) { return text ? newText(text, std::strlen(text)) : nullptr; }

// The item list the M4A reader collected while opening: texts, the comment (or the genre when
// there is none) as a comment frame, track, tempo and the cover, read from the source.
void takeM4AItems(decoderInternals* in, const aacFile& file) {
    decoderMetadata& m = in->meta;
    replaceText(&m.artist, copyOf(file.artist()));
    replaceText(&m.album, copyOf(file.album()));
    replaceText(&m.title, copyOf(file.title()));
    m.frameState = 2;
    if (const char* note = file.comment() ? file.comment() : file.genre()) {
        // Clearing the whole buffer ends a shortened text and leaves byte 28 zero for short ones;
        // readNextID3Frame derives the reported length from that byte.
        std::memset(m.commentBuffer, 0, sizeof m.commentBuffer);
        if (*note) {
            std::memcpy(m.commentBuffer, note, std::min<size_t>(std::strlen(note), 30));
            m.frameData = m.commentBuffer;
            std::memcpy(&m.frameName, "COMM", 4);
            m.frameState = 1;
        }
    }
    m.trackIndex = file.track();
    addQuickTimeFallbacks(m);
    m.bpm = float(file.tempo());
    if (!m.skipImages && file.coverByteSize() > 0) {
        audioDataProvider* source = in->current;
        int status = 0;
        const unsigned char* cover =
            source->readStrictUnaligned(int(file.coverByteOffset()), file.coverByteSize(), nullptr, &status);
        if (cover) {
            if (void* copy = std::malloc(size_t(file.coverByteSize()))) {
                std::memcpy(copy, cover, size_t(file.coverByteSize()));
                std::free(m.image);
                m.image = static_cast<unsigned char*>(copy);
                m.imageSize = file.coverByteSize();
            }
        }
        // Reading the cover moved the source away from the audio, so its position is restored.
        putReadPositionBack(source, m.savedReadOffset);
    }
    m.parsingStarted = true;
}

}  // namespace

// Runs once per opened file. A tag goes first, then the platform decoder's metadata, then the M4A
// items, and last the QuickTime texts alone. In the ID3v2 case this only prepares the walk; the
// texts arrive as readNextID3Frame is called.
void Decoder::startParsingID3Frames(bool skipImages, unsigned int maxFrameBytes) {
    decoderInternals* in = internals;
    decoderMetadata& m = in->meta;
    if (m.parsingStarted || readingForbidden(in) || !in->current) return;
    m.skipImages = skipImages;
    m.maxFrameBytes = maxFrameBytes;
    // Remembered before anything is read, so that the walk can put the source back where playback
    // left it.
    m.savedReadOffset = in->current->lastReadOffset;
    if (in->tagSize > 31 && (in->codec || in->metaOnly)) {
        if (in->tagVersion == 1) parseID3v1(in);
        else startID3v2(in);
        return;
    }
    if (in->format == decoderFormatPlatform && in->codec) {
        unsigned int size = 0;
        // The codec writes texts, comment and tempo straight into the metadata. The picture it
        // returns is owned here, so it must be freed when images are not wanted.
        void* art = static_cast<appleCodec*>(in->codec)->readmeta(&size, &m.artist, &m.title, &m.album,
                                                                  reinterpret_cast<char*>(m.commentBuffer), &m.bpm);
        if (art && m.skipImages) {
            std::free(art);
        } else if (art) {
            std::free(m.image);
            m.image = static_cast<unsigned char*>(art);
            m.imageSize = int(size);
        }
        m.parsingStarted = true;
        m.frameState = 2;
        return;
    }
    if (in->format == decoderFormatAAC && in->codec) {
        takeM4AItems(in, *static_cast<const aacFile*>(in->codec));
        return;
    }
    addQuickTimeFallbacks(m);
    m.parsingStarted = true;
    m.frameState = 2;
}

// Returns the size of the next frame that the walk does not use itself, or 0 at the end. State 0
// is walking, 1 a pending comment, 2 finished. Call it until it gives 0: only then are the read
// position restored and the QuickTime fallbacks applied.
int Decoder::readNextID3Frame() {
    decoderInternals* in = internals;
    decoderMetadata& m = in->meta;
    if (readingForbidden(in) || m.frameState == 2) return 0;
    if (m.frameState == 1) {
        m.frameState = 2;
        m.frameData = m.commentBuffer;
        std::memcpy(&m.frameName, "COMM", 4);
        // With byte 28 zero the text has at most 28 characters, 29 bytes with the terminator;
        // otherwise the full 30 characters give 31.
        return m.commentBuffer[28] ? 31 : 29;
    }
    audioDataProvider* source = in->current;
    const int tagEnd = in->tagOffset + in->tagSize;
    while (m.framePosition < m.framesEnd) {
        unsigned char h[16];
        int status = 0;
        if (!source->readStrictCopy(h, m.framePosition, 16, &status)) break;
        const int n = id3PackedLength(in->tagVersion, h + m.frameIdLength, false);
        m.frameDataLength = n;
        if (n == 0) break;  // padding
        // A frame must end inside the tag and inside the source.
        const int64_t frameEnd = int64_t{m.framePosition} + m.frameHeaderLength + n;
        if (frameEnd > tagEnd || (source->length > 0 && frameEnd > source->length)) break;
        m.frameName = 0;
        std::memcpy(&m.frameName, h, size_t(m.frameIdLength));
        const int dataOffset = m.framePosition + m.frameHeaderLength;
        // Advanced before the frame is handled, so each way of skipping it below still moves the
        // walk on.
        m.framePosition = int(frameEnd);
        if (consumeFrame(in, h, n, dataOffset)) continue;
        // On a source not yet fully available, frames above the caller's limit are passed over
        // rather than read. With a limit of 1000, a frame of 5000 bytes is skipped there but
        // returned from a complete source.
        if (!source->fullyAvailable && (n < 1 || unsigned(n) > m.maxFrameBytes)) continue;
        m.frameData = source->readStrictUnaligned(dataOffset, n, nullptr, &status);
        if (m.frameData) return n;
    }
    m.frameState = 2;
    putReadPositionBack(source, m.savedReadOffset);
    addQuickTimeFallbacks(m);
    return 0;
}

int Decoder::getID3FrameName() { return readingForbidden(internals) ? 0 : internals->meta.frameName; }
int Decoder::getID3FrameDataLengthBytes() {
    return readingForbidden(internals) ? 0 : internals->meta.frameDataLength;
}
// The data stays owned by the decoder side; use it before the next readNextID3Frame call, which
// may replace the pointer.
void* Decoder::getID3FrameData() {
    return readingForbidden(internals) ? nullptr : const_cast<unsigned char*>(internals->meta.frameData);
}

// The byte at `offset` is taken as the encoding byte and the text is read after it. The caller
// owns the returned text; null means there was none.
char* Decoder::getID3FrameAsString(int offset) {
    if (readingForbidden(internals)) return nullptr;
    const decoderMetadata& m = internals->meta;
    return id3Text(m.frameData, m.frameDataLength, offset);
}

// Frames the walk returns are dropped here; what remains is the artist, title, album, track, tempo
// and picture it collected. The loop ends because each round either advances the frame position or
// finishes the walk.
void Decoder::parseAllID3Frames(bool skipImages, unsigned int maxFrameBytes) {
    if (readingForbidden(internals)) return;
    startParsingID3Frames(skipImages, maxFrameBytes);
    while (readNextID3Frame() != 0) {
    }
}

namespace {

// With takeOwnership the slot is emptied: the caller must release the memory with std::free, and a
// second call gives null. Without it the pointer stays the decoder's and is valid until the slot
// is replaced or freed.
template <typename T>
T* handOver(const decoderInternals* in, T** slot, bool takeOwnership) {
    if (in->rawPcm.active || in->hlsReader) return nullptr;
    T* v = *slot;
    if (takeOwnership) *slot = nullptr;
    return v;
}

}  // namespace

char* Decoder::getArtist(bool takeOwnership) { return handOver(internals, &internals->meta.artist, takeOwnership); }
char* Decoder::getTitle(bool takeOwnership) { return handOver(internals, &internals->meta.title, takeOwnership); }
char* Decoder::getAlbum(bool takeOwnership) { return handOver(internals, &internals->meta.album, takeOwnership); }
void* Decoder::getImage(bool takeOwnership) { return handOver(internals, &internals->meta.image, takeOwnership); }
// Taking the image does not reset its size, so the size can be asked for before or after getImage.
int Decoder::getImageSizeBytes() { return readingForbidden(internals) ? 0 : internals->meta.imageSize; }
float Decoder::getBPM() { return readingForbidden(internals) ? 0 : internals->meta.bpm; }
int Decoder::getTrackIndex() { return readingForbidden(internals) ? 0 : internals->meta.trackIndex; }

}  // namespace Orvane
