// Base64, PEM and URL decoding.
#include "net/OrvaneCoding.h"

#include <cstdlib>
#include <cstring>

namespace Orvane {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

struct DecodeTable {
    unsigned char v[256];
    constexpr DecodeTable() : v() {
        for (int i = 0; i < 256; i++) v[i] = 64;
        for (int i = 0; i < 64; i++) v[static_cast<unsigned char>(kAlphabet[i])] = static_cast<unsigned char>(i);
    }
};
constexpr DecodeTable kDecode;

constexpr char kPrivateBegin[] = "-----BEGIN RSA PRIVATE KEY-----\n";
constexpr char kPrivateEnd[] = "-----END RSA PRIVATE KEY-----\n";
constexpr char kPublicBegin[] = "-----BEGIN PUBLIC KEY-----\n";
constexpr char kPublicEnd[] = "-----END PUBLIC KEY-----\n";

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
}

}  // namespace

int32_t base64EncodeGetMaxOutputBytes(int32_t length) { return (length + 2) / 3 * 4 + 1; }

int32_t base64Encode(const unsigned char* in, int32_t length, char* out, bool lineBreaks) {
    int32_t o = 0, line = 0;
    auto put = [&](char c) {
        out[o++] = c;
        if (lineBreaks && ++line == 64) {
            out[o++] = '\n';
            line = 0;
        }
    };
    int32_t i = 0;
    for (; i + 3 <= length; i += 3) {
        const uint32_t v = uint32_t(in[i]) << 16 | uint32_t(in[i + 1]) << 8 | in[i + 2];
        put(kAlphabet[v >> 18]);
        put(kAlphabet[(v >> 12) & 63]);
        put(kAlphabet[(v >> 6) & 63]);
        put(kAlphabet[v & 63]);
    }
    if (length - i == 1) {
        const uint32_t v = uint32_t(in[i]) << 16;
        put(kAlphabet[v >> 18]);
        put(kAlphabet[(v >> 12) & 63]);
        put('=');
        put('=');
    } else if (length - i == 2) {
        const uint32_t v = uint32_t(in[i]) << 16 | uint32_t(in[i + 1]) << 8;
        put(kAlphabet[v >> 18]);
        put(kAlphabet[(v >> 12) & 63]);
        put(kAlphabet[(v >> 6) & 63]);
        put('=');
    }
    if (lineBreaks && line > 0) out[o++] = '\n';
    out[o] = 0;
    return o;
}

int32_t base64Decode(const char* input, unsigned char* output, const unsigned char* table) {
    const unsigned char* t = table ? table : kDecode.v;
    const auto* in = reinterpret_cast<const unsigned char*>(input);
    int32_t count = 0;
    while (t[in[count]] <= 63) count++;
    // Reads run ahead of writes (4 characters give 3 bytes), so decoding onto the input is safe.
    int32_t o = 0, i = 0;
    for (; i + 4 <= count; i += 4) {
        const uint32_t v = uint32_t(t[in[i]]) << 18 | uint32_t(t[in[i + 1]]) << 12 | uint32_t(t[in[i + 2]]) << 6 |
                           t[in[i + 3]];
        output[o++] = uint8_t(v >> 16);
        output[o++] = uint8_t(v >> 8);
        output[o++] = uint8_t(v);
    }
    const int32_t rest = count - i;
    if (rest >= 2) {
        uint32_t v = uint32_t(t[in[i]]) << 18 | uint32_t(t[in[i + 1]]) << 12;
        if (rest == 3) v |= uint32_t(t[in[i + 2]]) << 6;
        output[o++] = uint8_t(v >> 16);
        if (rest == 3) output[o++] = uint8_t(v >> 8);
    }
    output[o] = 0;
    return o;
}

int32_t PEMtoDER(char* text) {
    // The payload starts after the begin boundary line, wherever it stands; explanatory text
    // before it is skipped.
    char* begin = std::strstr(text, "-----BEGIN");
    if (!begin) {
        text[0] = 0;
        return 0;
    }
    char* nl = std::strchr(begin, '\n');
    if (!nl) {
        text[0] = 0;
        return 0;
    }
    char* w = text;
    char* lastBreak = nullptr;
    for (const char* r = nl + 1; *r; r++) {
        if (*r == '\t' || *r == '\n' || *r == '\r') {
            lastBreak = w;
            continue;
        }
        *w++ = *r;
    }
    // Whatever follows the last break is dropped.
    *(lastBreak ? lastBreak : w) = 0;
    return base64Decode(text, reinterpret_cast<unsigned char*>(text));
}

char* DERtoPEM(const unsigned char* der, int32_t length, bool privateKey) {
    if (length < 0) return nullptr;
    const int64_t groups = (int64_t(length) + 2) / 3;
    if (groups >= (int64_t(1) << 29)) return nullptr;
    const int64_t chars = groups * 4;
    const size_t bytes = size_t(chars + chars / 64 + 65);
    auto* out = static_cast<char*>(std::malloc(bytes));
    if (!out) return nullptr;
    const char* b = privateKey ? kPrivateBegin : kPublicBegin;
    const char* e = privateKey ? kPrivateEnd : kPublicEnd;
    size_t o = std::strlen(b);
    std::memcpy(out, b, o);
    o += size_t(base64Encode(der, length, out + o, true));
    std::memcpy(out + o, e, std::strlen(e) + 1);
    return out;
}

char* urlDecode(const char* input, char* output) {
    const char* r = input;
    char* w = output;
    while (*r) {
        if (*r == '+') {
            *w++ = ' ';
            r++;
        } else if (*r == '%') {
            if (!r[1] || !r[2]) break;
            *w++ = char(hexValue(r[1]) << 4 | hexValue(r[2]));
            r += 3;
        } else {
            *w++ = *r++;
        }
    }
    *w = 0;
    return w;
}

}  // namespace Orvane
