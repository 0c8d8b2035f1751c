// JSON tree: reader, writer, lookups and editing.
#include "OrvaneJSON.h"

#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace Orvane {

// 10^-1 .. 10^-17: the places a fraction digit can stand in.
static const double mul[17] = {1e-1, 1e-2,  1e-3,  1e-4,  1e-5,  1e-6,  1e-7,  1e-8, 1e-9,
                               1e-10, 1e-11, 1e-12, 1e-13, 1e-14, 1e-15, 1e-16, 1e-17};

namespace {

constexpr int maxDigits = 43;
constexpr int maxFractionPlaces = 17;
// An exponent beyond this changes nothing: 10^64 is 0 modulo 2^64 and a digit past the 17th
// fraction place contributes nothing, so the accumulator saturates here instead of wrapping.
constexpr int exponentLimit = 100000;

// Zeroed memory makes the links, key and value null, so an item that is only partly filled can be
// handed to dealloc, which releases it with free.
json* newItem() { return static_cast<json*>(std::calloc(1, sizeof(json))); }

int foldASCII(int c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

// Keys match without regard to ASCII letter case; bytes of 0x80 and above must be equal. A null
// key matches nothing, not even another null.
bool keysEqual(const char* a, const char* b) {
    if (!a || !b) return false;
    for (;; a++, b++) {
        int x = foldASCII(static_cast<unsigned char>(*a)), y = foldASCII(static_cast<unsigned char>(*b));
        if (x != y) return false;
        if (!x) return true;
    }
}

// Every byte from 1 to 32 counts as blank, more than JSON's four. Without the unsigned cast, bytes
// of UTF-8 text could come out negative and be skipped too.
const char* skipBlanks(const char* p) {
    while (*p && static_cast<unsigned char>(*p) <= 32) p++;
    return p;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Four hexadecimal digits at p (all present), or -1.
int readHex4(const char* p) {
    // The text 00e9 gives 0, 0, 14 and then 14 * 16 + 9 = 233.
    int v = 0;
    for (int i = 0; i < 4; i++) {
        int h = hexValue(p[i]);
        if (h < 0) return -1;
        v = v * 16 + h;
    }
    return v;
}

// Stops at the first NUL, so text that ends within the count is not read past its end.
bool haveChars(const char* p, int count) {
    for (int i = 0; i < count; i++)
        if (!p[i]) return false;
    return true;
}

char* writeUTF8(char* out, unsigned cp) {
    if (cp < 0x80) *out++ = char(cp);
    else if (cp < 0x800) {
        *out++ = char(0xC0 | (cp >> 6));
        *out++ = char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        *out++ = char(0xE0 | (cp >> 12));
        *out++ = char(0x80 | ((cp >> 6) & 0x3F));
        *out++ = char(0x80 | (cp & 0x3F));
    } else {
        *out++ = char(0xF0 | (cp >> 18));
        *out++ = char(0x80 | ((cp >> 12) & 0x3F));
        *out++ = char(0x80 | ((cp >> 6) & 0x3F));
        *out++ = char(0x80 | (cp & 0x3F));
    }
    return out;
}

// Decodes the string body at p into out (null: only counts); returns the position after it and
// the decoded length in *length. Both passes skip exactly the same characters, so the count made
// first bounds the text written second even where an escape swallows the closing quote.
const char* decodeString(const char* p, char* out, size_t* length) {
    char buffer[4];
    size_t n = 0;
    auto emit = [&](const char* bytes, size_t count) {
        if (out) std::memcpy(out + n, bytes, count);
        n += count;
    };
    auto emitCodePoint = [&](unsigned cp) { emit(buffer, size_t(writeUTF8(buffer, cp) - buffer)); };
    while (*p && *p != '"') {
        if (*p != '\\') {
            emit(p++, 1);
            continue;
        }
        p++;
        if (!*p) break;  // a final backslash gives nothing
        char c = *p++;
        switch (c) {
        case 'b': emit("\b", 1); break;
        case 'f': emit("\f", 1); break;
        case 'n': emit("\n", 1); break;
        case 'r': emit("\r", 1); break;
        case 't': emit("\t", 1); break;
        case 'u': {
            if (!haveChars(p, 4)) {
                while (*p) p++;
                break;
            }
            int cp = readHex4(p);
            p += 4;
            // An escaped zero would end the C string early, so it is dropped, as are invalid
            // digits (-1) and a low surrogate with no high one before it.
            if (cp <= 0 || (cp >= 0xDC00 && cp <= 0xDFFF)) break;
            if (cp >= 0xD800 && cp <= 0xDBFF) {
                // A high surrogate without a valid partner is dropped. p has not moved past what
                // follows it, so that text is decoded on its own in the next turn.
                if (p[0] != '\\' || p[1] != 'u' || !haveChars(p + 2, 4)) break;
                int low = readHex4(p + 2);
                if (low < 0xDC00 || low > 0xDFFF) break;
                p += 6;
                // D83D followed by DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
                emitCodePoint(0x10000u + ((unsigned(cp) - 0xD800u) << 10) + (unsigned(low) - 0xDC00u));
                break;
            }
            emitCodePoint(unsigned(cp));
            break;
        }
        // Quote, backslash and slash stand for themselves, and so does the character after an
        // unknown escape.
        default: emit(&c, 1); break;
        }
    }
    if (*p == '"') p++;
    *length = n;
    return p;
}

// Reads the string whose opening quote is at p; the text is accepted unterminated.
const char* parseString(const char* p, char** out) {
    // The first pass measures, the second writes into a block of exactly that size plus the NUL. A
    // failed allocation returns null, which the callers treat like malformed text. The block in
    // *out belongs to the item it is stored in.
    size_t length = 0;
    decodeString(p + 1, nullptr, &length);
    char* text = static_cast<char*>(std::malloc(length + 1));
    if (!text) return nullptr;
    p = decodeString(p + 1, text, &length);
    text[length] = 0;
    *out = text;
    return p;
}

// Collects the digits without the point, then places the point by the exponent. Within the digit
// limit the item becomes an integer when no nonzero digit is left behind the point, otherwise a
// double: 2.0 and 12.5e1 are the integers 2 and 125, 12.5e-1 is the double 1.25.
const char* parseNumber(json* item, const char* p) {
    bool negative = false;
    if (*p == '-') {
        negative = true;
        p++;
    }
    char digits[maxDigits];
    int count = 0, intDigits = 0;
    bool saturated = false, fraction = false, hasExponent = false;
    // digits holds the values 0 to 9, not characters. Digits beyond the limit are still consumed
    // from the text but just set saturated.
    auto take = [&](char c) {
        if (count < maxDigits) digits[count++] = char(c - '0');
        else saturated = true;
    };
    // A leading zero stands alone, as JSON demands: in 012 the number ends after the 0, and the
    // caller then meets the 1.
    if (*p == '0') {
        take(*p++);
    } else {
        while (*p >= '0' && *p <= '9') take(*p++);
    }
    intDigits = count;
    if (*p == '.') {
        p++;
        if (*p >= '0' && *p <= '9') fraction = true;
        while (*p >= '0' && *p <= '9') take(*p++);
    }
    int exponent = 0;
    if (*p == 'e' || *p == 'E') {
        hasExponent = true;
        p++;
        bool expNegative = false;
        if (*p == '+' || *p == '-') expNegative = *p++ == '-';
        while (*p >= '0' && *p <= '9') {
            // Checked before the multiplication, so the value stays below 1000000 and cannot
            // overflow int, while the remaining digits are still skipped.
            if (exponent < exponentLimit) exponent = exponent * 10 + (*p - '0');
            p++;
        }
        if (expNegative) exponent = -exponent;
    }
    if (saturated) {
        if (fraction) {
            item->type = jtypeDouble;
            item->value.d = negative ? -1.7976931348623157e308 : 1.7976931348623157e308;
        } else {
            item->type = jtypeInt;
            item->value.i = negative ? INT64_MIN : INT64_MAX;
        }
        return p;
    }
    // The whole number is digits[0..count) with the point after `point` digits.
    int point = intDigits + exponent;
    item->type = jtypeInt;
    // The arithmetic is unsigned, so a value too large for 64 bits wraps modulo 2^64 instead of
    // being undefined.
    auto accumulate = [&](int from, int to) {
        uint64_t v = 0;
        for (int k = from; k < to; k++) v = v * 10u + uint64_t(digits[k]);
        return v;
    };
    // No digit lies behind the point. Missing places become factors of ten: 12e3 has count 2 and
    // point 5, so 12 is multiplied by ten three times.
    if ((!fraction && !hasExponent) || point >= count) {
        uint64_t v = accumulate(0, count);
        // 10^64 is 0 modulo 2^64: further factors change nothing.
        for (int k = count; k < point && k < count + 64; k++) v *= 10u;
        // Negating while unsigned makes -9223372036854775808 come out as INT64_MIN without signed
        // overflow.
        item->value.i = int64_t(negative ? 0u - v : v);
        return p;
    }
    int intEnd = point > 0 ? point : 0;
    bool nonZeroFraction = false;
    for (int k = intEnd; k < count; k++) nonZeroFraction |= digits[k] != 0;
    uint64_t whole = accumulate(0, intEnd);
    if (!nonZeroFraction) {
        item->value.i = int64_t(negative ? 0u - whole : whole);
        return p;
    }
    // Digits at fraction places 1..17 count; the value is the double nearest to that decimal.
    double value = 0;
    // 5e-3 has one digit and point -2, which gives three fraction places; places before digits[0]
    // read as 0, so the text built below becomes 0.005.
    int lastPlace = count - point < maxFractionPlaces ? count - point : maxFractionPlaces;
    if (intEnd <= 19) {
        char text[64];
        int n = 0;
        for (int k = 0; k < intEnd; k++) text[n++] = char('0' + digits[k]);
        if (!intEnd) text[n++] = '0';
        text[n++] = '.';
        for (int place = 1; place <= lastPlace; place++) {
            int k = point + place - 1;
            text[n++] = char('0' + (k >= 0 ? digits[k] : 0));
        }
        // from_chars ignores the locale, takes an end pointer instead of a NUL, and rounds once to
        // the nearest double; summing powers of ten would round at each step.
        std::from_chars(text, text + n, value);
    } else {
        value = double(whole);
        for (int place = 1; place <= lastPlace; place++) {
            int k = point + place - 1;
            if (k >= 0) value += digits[k] * mul[place - 1];
        }
    }
    item->type = jtypeDouble;
    item->value.d = negative ? -value : value;
    return p;
}

const char* parseValue(json* item, const char* p, int depth);

// Links child after last (null: as the first child); returns child, the new last.
json* linkAfter(json* parent, json* last, json* child) {
    child->prev = last;
    if (last) last->next = child;
    else parent->child = child;
    return child;
}

const char* parseArray(json* item, const char* p, int depth) {
    item->type = jtypeArray;
    p = skipBlanks(p + 1);
    if (*p == ']') return p + 1;
    json* last = nullptr;
    for (;;) {
        json* child = newItem();
        if (!child) return nullptr;
        // The child is linked before it is parsed, so on a failure json::parse releases it
        // together with the root.
        last = linkAfter(item, last, child);
        p = parseValue(child, skipBlanks(p), depth + 1);
        if (!p) return nullptr;
        p = skipBlanks(p);
        if (*p == ']') return p + 1;
        if (*p != ',') return nullptr;
        p++;
    }
}

const char* parseObject(json* item, const char* p, int depth) {
    item->type = jtypeObject;
    p = skipBlanks(p + 1);
    if (*p == '}') return p + 1;
    json* last = nullptr;
    for (;;) {
        p = skipBlanks(p);
        if (*p != '"') return nullptr;
        json* child = newItem();
        if (!child) return nullptr;
        // The child is not linked yet, so a failure below has to release it here. The steps share
        // p: once it is null the later ones are skipped.
        p = parseString(p, &child->key);
        if (p) p = skipBlanks(p);
        if (p && *p != ':') p = nullptr;
        if (p) p = parseValue(child, skipBlanks(p + 1), depth + 1);
        if (!p) {
            child->dealloc();
            return nullptr;
        }
        bool duplicateKey = false;
        // The first of two equal keys wins, and case is ignored: {"a":1,"A":2} keeps 1. The later
        // value is parsed in full and then released. The search makes large objects cost time
        // quadratic in their number of keys.
        for (json* c = item->child; c && !duplicateKey; c = c->next) duplicateKey = keysEqual(c->key, child->key);
        if (duplicateKey) {
            child->dealloc();
        } else {
            last = linkAfter(item, last, child);
        }
        p = skipBlanks(p);
        if (*p == '}') return p + 1;
        if (*p != ',') return nullptr;
        p++;
    }
}

const char* parseValue(json* item, const char* p, int depth) {
    // The root has depth 0 and each array or object adds one. The limit bounds the recursion
    // through parseArray and parseObject.
    if (depth > jsonMaxDepth) return nullptr;
    // Just the prefix is compared; what follows the word is judged by the caller, so [nullx] fails
    // in parseArray at the x.
    if (!std::strncmp(p, "null", 4)) {
        item->type = jtypeNull;
        return p + 4;
    }
    if (!std::strncmp(p, "false", 5)) {
        item->type = jtypeBool;
        item->value.i = 0;
        return p + 5;
    }
    if (!std::strncmp(p, "true", 4)) {
        item->type = jtypeBool;
        item->value.i = 1;
        return p + 4;
    }
    if (*p == '"') {
        item->type = jtypeString;
        return parseString(p, &item->value.string);
    }
    if (*p == '-' || (*p >= '0' && *p <= '9')) return parseNumber(item, p);
    if (*p == '[') return parseArray(item, p, depth);
    if (*p == '{') return parseObject(item, p, depth);
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Printing.

}  // namespace

// Growing output text. A failed allocation sets failed, after which every put does nothing; single
// writes need no check, since printValue reports the flag at its end.
struct printInfo {
    char* text = nullptr;
    size_t capacity = 0;
    size_t length = 0;
    bool failed = false;

    // Room for `bytes` more and the NUL: grows in steps of 2048 bytes.
    bool reserve(size_t bytes) {
        if (failed) return false;
        if (length + bytes + 1 <= capacity) return true;
        size_t want = capacity ? capacity : 2048;
        while (want < length + bytes + 1) want += 2048;
        // When realloc fails the old block stays valid and stays in text, so json::print can still
        // free it.
        char* grown = static_cast<char*>(std::realloc(text, want));
        if (!grown) {
            failed = true;
            return false;
        }
        text = grown;
        capacity = want;
        return true;
    }
    void put(const char* s, size_t n) {
        if (!reserve(n)) return;
        std::memcpy(text + length, s, n);
        length += n;
        text[length] = 0;
    }
    void put(const char* s) { put(s, std::strlen(s)); }
    void put(char c) { put(&c, 1); }
    void tabs(int count) {
        for (int i = 0; i < count; i++) put('\t');
    }
};

namespace {

void printString(printInfo& out, const char* s) {
    if (!s) {
        out.put("null");
        return;
    }
    out.put('"');
    const unsigned char* p = reinterpret_cast<const unsigned char*>(s);
    while (*p) {
        unsigned char c = *p;
        const char* escape = nullptr;
        switch (c) {
        case '"': escape = "\\\""; break;
        case '\\': escape = "\\\\"; break;
        case '\b': escape = "\\b"; break;
        case '\f': escape = "\\f"; break;
        case '\n': escape = "\\n"; break;
        case '\r': escape = "\\r"; break;
        case '\t': escape = "\\t"; break;
        default: break;
        }
        if (escape) {
            out.put(escape);
            p++;
        } else if (c < 0x20) {
            char u[8];
            std::snprintf(u, sizeof u, "\\u%04x", c);
            out.put(u);
            p++;
        } else if (c >= 0x80) {
            // The first byte gives the length. The check that follows stops at the first byte that
            // is not a continuation, the NUL included, so a sequence cut off by the end of the
            // text is not read past it.
            int continuation = c >= 0xC0 && c <= 0xDF ? 1 : c >= 0xE0 && c <= 0xEF ? 2 : c >= 0xF0 && c <= 0xF7 ? 3 : 0;
            bool complete = continuation > 0;
            for (int k = 1; complete && k <= continuation; k++) complete = (p[k] & 0xC0) == 0x80;
            if (complete) {
                out.put(reinterpret_cast<const char*>(p), size_t(continuation) + 1);
                p += continuation + 1;
            } else {
                // A byte that begins no complete sequence is taken as the code point of the same
                // number: E9 becomes C3 A9.
                char two[2] = {char(0xC0 | (c >> 6)), char(0x80 | (c & 0x3F))};
                out.put(two, 2);
                p++;
            }
        } else {
            out.put(char(c));
            p++;
        }
    }
    out.put('"');
}

bool isContainer(const json* item) { return item->type == jtypeArray || item->type == jtypeObject; }

// Returns false when the tree is too deep or memory ran out, and json::print then returns null.
// memberValue says that the key is already on the line, so an array or object must not indent its
// opening bracket.
bool printValue(printInfo& out, const json* item, int depth, bool formatted, bool memberValue) {
    if (depth > jsonMaxDepth) return false;
    char number[64];
    switch (item->type) {
    case jtypeNull: out.put("null"); break;
    case jtypeBool: out.put(item->value.i ? "true" : "false"); break;
    case jtypeInt:
        std::snprintf(number, sizeof number, "%lld", static_cast<long long>(item->value.i));
        out.put(number);
        break;
    case jtypeDouble: {
        double d = item->value.d;
        if (!std::isfinite(d)) {
            out.put("null");  // JSON has no NaN or infinity
            break;
        }
        double m = std::fabs(d);
        // Both forms keep six decimals, so a third prints as 0.333333. %e takes over where %f
        // would round small values away, and zero falls under it too.
        std::snprintf(number, sizeof number, m < 1e-6 || m > 1e9 ? "%e" : "%f", d);
        out.put(number);
        break;
    }
    case jtypeString: printString(out, item->value.string); break;
    case jtypeArray: {
        if (formatted && !memberValue) out.tabs(depth);
        out.put('[');
        if (!item->child) {
            out.put(']');
            break;
        }
        bool lines = false;
        // One nested array or object puts every element on a line of its own; an array of plain
        // values stays on one line, as in [ 1, 2 ].
        for (const json* c = item->child; c; c = c->next) lines |= isContainer(c);
        const char separator = lines ? '\n' : ' ';
        if (formatted) out.put(separator);
        for (const json* c = item->child; c; c = c->next) {
            if (!printValue(out, c, depth + 1, formatted, false)) return false;
            if (c->next) out.put(',');
            if (formatted) out.put(separator);
        }
        if (formatted && lines) out.tabs(depth);
        out.put(']');
        break;
    }
    case jtypeObject: {
        if (formatted && !memberValue) out.tabs(depth);
        out.put('{');
        if (!item->child) {
            out.put('}');
            break;
        }
        if (formatted) out.put('\n');
        for (const json* c = item->child; c; c = c->next) {
            if (formatted) out.tabs(depth + 1);
            // A missing key is written as an empty string, because printString would turn null
            // into a bare word that is no JSON key.
            printString(out, c->key ? c->key : "");
            out.put(formatted ? ": " : ":");
            if (!printValue(out, c, depth + 1, formatted, true)) return false;
            if (c->next) out.put(',');
            if (formatted) out.put('\n');
        }
        if (formatted) out.tabs(depth);
        out.put('}');
        break;
    }
    }
    return !out.failed;
}

json* lastChild(json* parent) {
    json* c = parent->child;
    while (c && c->next) c = c->next;
    return c;
}

// The end is found by walking the children, so adding n items one at a time takes time quadratic
// in n. The item's old links are overwritten, so it must not belong to another list.
void append(json* parent, json* item) {
    item->next = nullptr;
    json* last = lastChild(parent);
    item->prev = last;
    if (last) last->next = item;
    else parent->child = item;
}

// item must be a child of parent: with no prev, parent->child is redirected. Clearing its links
// matters because dealloc follows next and would release the former siblings.
void unlink(json* parent, json* item) {
    if (item->prev) item->prev->next = item->next;
    else parent->child = item->next;
    if (item->next) item->next->prev = item->prev;
    item->next = item->prev = nullptr;
}

// The reference shares the children and string of item, and isReference keeps dealloc from
// releasing them. item therefore has to outlive the reference. The key is not taken over.
json* referenceTo(const json* item) {
    json* ref = newItem();
    if (!ref) return nullptr;
    ref->child = item->child;
    ref->value = item->value;
    ref->type = item->type;
    ref->isReference = true;
    return ref;
}

json* duplicateItem(const json* item, bool recurse, int depth) {
    if (depth > jsonMaxDepth) return nullptr;
    json* copy = newItem();
    if (!copy) return nullptr;
    copy->type = item->type;
    copy->value = item->value;
    if (item->type == jtypeString) {
        copy->value.string = item->value.string ? strdup(item->value.string) : nullptr;
        if (item->value.string && !copy->value.string) {
            std::free(copy);
            return nullptr;
        }
    }
    if (item->key && !(copy->key = strdup(item->key))) {
        copy->dealloc();
        return nullptr;
    }
    if (recurse) {
        // One failed child gives up the whole copy. References are copied as full items, since
        // isReference stays zero in the copy.
        for (const json* c = item->child; c; c = c->next) {
            json* d = duplicateItem(c, true, depth + 1);
            if (!d) {
                copy->dealloc();
                return nullptr;
            }
            append(copy, d);
        }
    }
    return copy;
}

// Callers must end the keys with a null const char*, the sole mark of the end. The first key that
// is not found ends the walk with null and leaves the rest unread.
json* followPath(json* item, const char* key, va_list args) {
    json* at = item->atKey(key);
    while (at) {
        const char* nextKey = va_arg(args, const char*);
        if (!nextKey) break;
        at = at->atKey(nextKey);
    }
    return at;
}

json* withType(json* item, jtype type) {
    if (!item || item->type != type) return nullptr;
    // A string item without text is reported as not found, so a caller that gets a string item can
    // rely on its text.
    if (type == jtypeString && !item->value.string) return nullptr;
    return item;
}

// When make fails, the array built so far is returned, so it may hold fewer than count items. A
// count of 0 or less gives an empty array.
template <typename T, typename Make>
json* makeArray(const T* values, int count, Make make) {
    json* array = json::createArray();
    if (!array) return nullptr;
    for (int i = 0; i < count; i++) {
        json* item = make(values[i]);
        if (!item) break;
        append(array, item);
    }
    return array;
}

}  // namespace

// Without strict the text after the value is ignored and endOut points right behind the value;
// with strict just blanks may follow and endOut points at the NUL. On failure null is returned and
// endOut is left unchanged.
json* json::parse(const char* text, const char** endOut, bool strict) {
    if (!text) return nullptr;
    json* root = newItem();
    if (!root) return nullptr;
    const char* end = parseValue(root, skipBlanks(text), 0);
    if (end && strict) {
        end = skipBlanks(end);
        if (*end) end = nullptr;
    }
    if (!end) {
        root->dealloc();
        return nullptr;
    }
    if (endOut) *endOut = end;
    return root;
}

char* json::print(bool formatted) {
    printInfo out;
    // reserve(0) allocates the buffer up front. The returned text comes from realloc, and the
    // caller has to free it.
    if (!out.reserve(0) || !printValue(out, this, 0, formatted, false)) {
        std::free(out.text);
        return nullptr;
    }
    return out.text;
}

void json::minify(char* text) {
    if (!text) return;
    char* w = text;
    char* p = text;
    while (*p) {
        char c = *p;
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            p++;
        } else if (c == '/' && p[1] == '/') {
            while (*p && *p != '\n') p++;
        } else if (c == '/' && p[1] == '*') {
            // The opening star may also close: "/*/" is a whole comment.
            p++;
            while (*p && !(p[0] == '*' && p[1] == '/')) p++;
            // An unterminated comment ends the text here; stepping over two more characters would
            // pass the NUL.
            if (!*p) break;
            p += 2;
        } else if (c == '"') {
            *w++ = *p++;
            while (*p && *p != '"') {
                // The character after a backslash is copied without a look at it, so an escaped
                // quote does not end the string.
                if (*p == '\\') {
                    *w++ = *p++;
                    if (!*p) break;
                }
                *w++ = *p++;
            }
            if (!*p) break;
            *w++ = *p++;
        } else {
            *w++ = *p++;
        }
    }
    *w = 0;
}

// The whole chain from this item on is released, later siblings included, so an item inside a list
// has to be unlinked first.
void json::dealloc() {
    // Iterative: a node's children are spliced into the chain right after it, so any depth is
    // released without recursion.
    json* item = this;
    while (item) {
        if (!item->isReference && item->child) {
            json* last = item->child;
            while (last->next) last = last->next;
            // For A with children x and y and next sibling B the chain becomes A, x, y, B. A
            // reference is not spliced, as its children belong to the original.
            last->next = item->next;
            item->next = item->child;
        }
        json* following = item->next;
        if (!item->isReference && item->type == jtypeString) std::free(item->value.string);
        std::free(item->key);
        std::free(item);
        item = following;
    }
}

int json::getArraySize() {
    int n = 0;
    for (json* c = child; c; c = c->next) n++;
    return n;
}

// An index of 0 or less gives the first child, one past the end null.
json* json::atIndex(int index) {
    json* c = child;
    while (c && index-- > 0) c = c->next;
    return c;
}

json* json::atKey(const char* name) {
    for (json* c = child; c; c = c->next)
        if (keysEqual(c->key, name)) return c;
    return nullptr;
}

// A first match of another type gives null; later children with an equal key are not tried.
json* json::atKeyWithType(const char* name, jtype t) { return withType(atKey(name), t); }
json* json::nullAtKey(const char* name) { return atKeyWithType(name, jtypeNull); }
json* json::boolAtKey(const char* name) { return atKeyWithType(name, jtypeBool); }
json* json::intAtKey(const char* name) { return atKeyWithType(name, jtypeInt); }
json* json::doubleAtKey(const char* name) { return atKeyWithType(name, jtypeDouble); }
json* json::stringAtKey(const char* name) { return atKeyWithType(name, jtypeString); }
json* json::arrayAtKey(const char* name) { return atKeyWithType(name, jtypeArray); }
json* json::objectAtKey(const char* name) { return atKeyWithType(name, jtypeObject); }

json* json::atKeyRecursive(const char* name, ...) {
    va_list args;
    va_start(args, name);
    json* at = followPath(this, name, args);
    va_end(args);
    return at;
}

json* json::atKeyWithTypeRecursive(jtype t, const char* name, ...) {
    va_list args;
    va_start(args, name);
    json* at = followPath(this, name, args);
    va_end(args);
    return withType(at, t);
}

// va_start has to stand in the variadic function itself, so the macro writes out each method in
// full instead of forwarding to a common one.
#define ORVANE_JSON_TYPED_PATH(function, jt)        \
    json* json::function(const char* name, ...) {   \
        va_list args;                               \
        va_start(args, name);                       \
        json* at = followPath(this, name, args);    \
        va_end(args);                               \
        return withType(at, jt);                    \
    }
ORVANE_JSON_TYPED_PATH(nullAtKeyRecursive, jtypeNull)
ORVANE_JSON_TYPED_PATH(boolAtKeyRecursive, jtypeBool)
ORVANE_JSON_TYPED_PATH(intAtKeyRecursive, jtypeInt)
ORVANE_JSON_TYPED_PATH(doubleAtKeyRecursive, jtypeDouble)
ORVANE_JSON_TYPED_PATH(stringAtKeyRecursive, jtypeString)
ORVANE_JSON_TYPED_PATH(arrayAtKeyRecursive, jtypeArray)
ORVANE_JSON_TYPED_PATH(objectAtKeyRecursive, jtypeObject)
#undef ORVANE_JSON_TYPED_PATH

json* json::createNull() { return newItem(); }

json* json::createBool(bool v) {
    json* item = newItem();
    if (item) {
        item->type = jtypeBool;
        item->value.i = v ? 1 : 0;
    }
    return item;
}

json* json::createInteger(long long v) {
    json* item = newItem();
    if (item) {
        item->type = jtypeInt;
        item->value.i = v;
    }
    return item;
}

json* json::createDouble(double v) {
    json* item = newItem();
    if (item) {
        item->type = jtypeDouble;
        item->value.d = v;
    }
    return item;
}

// A null text gives a string item without text, which prints as null and which stringAtKey does
// not return.
json* json::createString(const char* text) {
    json* item = newItem();
    if (!item) return nullptr;
    item->type = jtypeString;
    if (text && !(item->value.string = strdup(text))) {
        std::free(item);
        return nullptr;
    }
    return item;
}

json* json::createArray() {
    json* item = newItem();
    if (item) item->type = jtypeArray;
    return item;
}

json* json::createObject() {
    json* item = newItem();
    if (item) item->type = jtypeObject;
    return item;
}

json* json::createIntArray(const int* values, int count) {
    return makeArray(values, count, [](int v) { return createInteger(v); });
}
json* json::createLongLongIntArray(const long long* values, int count) {
    return makeArray(values, count, [](long long v) { return createInteger(v); });
}
json* json::createFloatArray(const float* values, int count) {
    return makeArray(values, count, [](float v) { return createDouble(double(v)); });
}
json* json::createDoubleArray(const double* values, int count) {
    return makeArray(values, count, [](double v) { return createDouble(v); });
}
json* json::createStringArray(const char** values, int count) {
    return makeArray(values, count, [](const char* v) { return createString(v); });
}

// The array takes over the item and releases it in its own dealloc. A null item, such as a failed
// create call gives, is ignored.
void json::addToArray(json* item) {
    if (item) append(this, item);
}

// The old key is freed before name is copied, so name must not point into it. No check is made for
// an equal key: both entries stay, and atKey finds the earlier one.
void json::addToObject(const char* name, json* item) {
    if (!item) return;
    std::free(item->key);
    item->key = name ? strdup(name) : nullptr;
    append(this, item);
}

void json::addReferenceToArray(json* item) {
    if (json* ref = item ? referenceTo(item) : nullptr) append(this, ref);
}

void json::addReferenceToObject(const char* name, json* item) {
    if (json* ref = item ? referenceTo(item) : nullptr) addToObject(name, ref);
}

// The detached item keeps its key and belongs to the caller, who has to release it or add it
// elsewhere.
json* json::detachFromArray(int index) {
    json* c = atIndex(index);
    if (c) unlink(this, c);
    return c;
}

json* json::detachFromObject(const char* name) {
    json* c = atKey(name);
    if (c) unlink(this, c);
    return c;
}

void json::deleteFromArray(int index) {
    if (json* c = detachFromArray(index)) c->dealloc();
}

void json::deleteFromObject(const char* name) {
    if (json* c = detachFromObject(name)) c->dealloc();
}

static void replaceItem(json* parent, json* old, json* item) {
    item->next = old->next;
    item->prev = old->prev;
    if (item->next) item->next->prev = item;
    if (item->prev) item->prev->next = item;
    else parent->child = item;
    // Without this, dealloc would run on into the siblings that are still in use.
    old->next = old->prev = nullptr;
    old->dealloc();
}

void json::replaceInArray(int index, json* item) {
    if (!item) return;
    json* old = atIndex(index);
    if (!old) {
        // item is consumed even when there is nothing to replace, so the caller must not release
        // it in either case.
        item->dealloc();
        return;
    }
    replaceItem(this, old, item);
}

void json::replaceInObject(const char* name, json* item) {
    if (!item) return;
    json* old = atKey(name);
    if (!old) {
        item->dealloc();
        return;
    }
    std::free(item->key);
    // The lookup ignored case, but the new key takes the spelling of name.
    item->key = name ? strdup(name) : nullptr;
    replaceItem(this, old, item);
}

// The copy keeps the key, has no siblings and is owned by the caller; without recurse it has no
// children.
json* json::duplicate(bool recurse) { return duplicateItem(this, recurse, 0); }

}  // namespace Orvane
