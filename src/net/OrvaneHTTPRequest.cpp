// The request and response records, their key/value lists, the request-text buffer and URL
// encoding.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "OrvaneHTTP.h"

namespace Orvane {

namespace {

// Modes under which a list entry frees its text. httpDataCopy counts as owned because appendPair
// has by then swapped the caller's pointer for a strdup of it; a text under a mode not named here
// is borrowed and must outlive the entry.
bool owns(httpDataMode mode) { return mode == httpDataOwned || mode == httpDataOwnedToo || mode == httpDataCopy; }

void freeList(httpDataList& list) {
    for (httpData* d = list.first; d;) {
        // The link is read before the node is freed. Nodes come from calloc in appendPair, hence
        // free and not delete.
        httpData* next = d->next;
        if (owns(d->keyMode)) std::free(d->key);
        if (owns(d->valueMode)) std::free(d->value);
        std::free(d);
        d = next;
    }
    list.first = list.last = nullptr;
}

// Appends at the tail, so entries keep the order in which they were added. Copy mode duplicates
// the text; other modes store the caller's pointer as it is. If the node cannot be allocated, the
// result is null, the list is unchanged and the caller still owns any text it meant to hand over.
httpData* appendPair(httpDataList& list, const char* key, httpDataMode keyMode, const char* value,
                     httpDataMode valueMode) {
    auto* d = static_cast<httpData*>(std::calloc(1, sizeof(httpData)));
    if (!d) return nullptr;
    d->key = keyMode == httpDataCopy && key ? strdup(key) : const_cast<char*>(key);
    d->value = valueMode == httpDataCopy && value ? strdup(value) : const_cast<char*>(value);
    d->keyMode = keyMode;
    d->valueMode = valueMode;
    if (list.last) list.last->next = d;
    else list.first = d;
    list.last = d;
    return d;
}

// A copied list entry owns its own texts where the source owned them.
void copyList(httpDataList& to, const httpDataList& from) {
    // Owned texts are added again in copy mode, so the two lists free separate strings. Borrowed
    // texts stay shared and must outlive both lists.
    for (const httpData* d = from.first; d; d = d->next)
        appendPair(to, d->key, owns(d->keyMode) ? httpDataCopy : d->keyMode, d->value,
                   owns(d->valueMode) ? httpDataCopy : d->valueMode);
}

char* formatted(int maxLength, const char* format, va_list args) {
    if (maxLength < 0) return nullptr;
    // Widening to size_t before adding the spare 8 keeps the sum from overflowing int. Longer text
    // is cut: maxLength 10 allocates 18 bytes, room for 17 characters and the terminator.
    char* text = static_cast<char*>(std::malloc(size_t(maxLength) + 8));
    if (text) std::vsnprintf(text, size_t(maxLength) + 8, format, args);
    return text;
}

char* copyOrNull(const char* text) { return text ? strdup(text) : nullptr; }

void replaceText(char** field, const char* text) {
    std::free(*field);
    *field = copyOrNull(text);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Request-text buffer.

OrvString::OrvString() {
    buffer = static_cast<char*>(std::malloc(1024));
    if (buffer) {
        capacity = 1024;
        buffer[0] = 0;
    }
}

OrvString::~OrvString() { std::free(buffer); }

// Ensures room for `room` more bytes, terminator included, after the current text. Sizes are
// rounded up to multiples of 1024 (length 0, room 3000 gives 3072) and summed in 64 bits so they
// cannot wrap before the UINT32_MAX check. It also makes the first allocation if the constructor's
// failed.
bool OrvString::makeroom(unsigned room) {
    uint64_t want = uint64_t(length) + room;
    if (buffer && want < capacity) return true;
    want = (want + 1023) / 1024 * 1024;
    if (want == 0) want = 1024;
    if (want > UINT32_MAX) return false;
    // The result is held apart from buffer, so a failed realloc leaves the old text and capacity
    // valid.
    char* grown = static_cast<char*>(std::realloc(buffer, size_t(want)));
    if (!grown) return false;
    if (!buffer) grown[0] = 0;
    buffer = grown;
    capacity = uint32_t(want);
    return true;
}

bool OrvString::append(unsigned room, const char* format, ...) {
    for (;;) {
        if (!makeroom(room)) return false;
        // vsnprintf uses up the argument list, so every pass must start it afresh.
        va_list args;
        va_start(args, format);
        int n = std::vsnprintf(buffer + length, capacity - length, format, args);
        va_end(args);
        if (n < 0) {
            // A formatting error discards the text appended earlier as well, not just this piece.
            length = 0;
            buffer[0] = 0;
            return false;
        }
        if (uint64_t(n) < capacity - length) {
            length += uint32_t(n);
            return true;
        }
        // The room given was too small: the text was cut. Grow to the whole text and format again.
        buffer[length] = 0;
        // n excludes the terminator, hence the 1. With capacity 1024, length 1000 and a
        // 100-character text given room 10, the first pass is cut; room becomes 101, the buffer
        // grows to 2048, and the second pass fits, leaving length 1100.
        room = unsigned(n) + 1;
    }
}

bool printToString(char** target, int maxLength, const char* format, ...) {
    va_list args;
    va_start(args, format);
    // The new text is built before the old is freed, so *target may itself be one of the
    // arguments, and it is untouched on failure.
    char* text = formatted(maxLength, format, args);
    va_end(args);
    if (!text) return false;
    std::free(*target);
    *target = text;
    return true;
}

char* urlEncode(const char* text, char* out, bool form) {
    static const char hex[] = "0123456789abcdef";
    // Bytes are read unsigned so that c >> 4 stays a valid index into hex for values from 0x80 up.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; p++) {
        unsigned char c = *p;
        bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '.' || c == '_' || c == '~';
        if (unreserved) {
            *out++ = char(c);
        } else if (form && c == ' ') {
            *out++ = '+';
        } else {
            *out++ = '%';
            *out++ = hex[c >> 4];
            *out++ = hex[c & 15];
        }
    }
    *out = 0;
    // Points at the terminator, so the next call can continue writing there, as urlencodedData
    // does.
    return out;
}

char* urlencodedData(const httpData* list, bool form) {
    if (!list) return nullptr;
    size_t total = 0;
    for (const httpData* d = list; d; d = d->next)
        total += (d->key ? std::strlen(d->key) : 0) + (d->value ? std::strlen(d->value) : 0) + 1;
    // Encoding can triple a byte. The 1 counted per pair triples too, which covers its '=' and
    // '&'. For "a" and "b c" the total is 5, so 16 bytes hold "a=b%20c". The caller frees the
    // result.
    char* text = static_cast<char*>(std::malloc(3 * total + 1));
    if (!text) return nullptr;
    char* w = text;
    *w = 0;
    for (const httpData* d = list; d; d = d->next) {
        if (d != list) *w++ = '&';
        w = urlEncode(d->key ? d->key : "", w, form);
        *w++ = '=';
        w = urlEncode(d->value ? d->value : "", w, form);
    }
    return text;
}

// ---------------------------------------------------------------------------------------------
// Request and response.

httpRequest::httpRequest(const char* text) : url(copyOrNull(text)) {}
httpRequest::httpRequest(char* text) : url(copyOrNull(text)) {}

httpRequest::httpRequest(int maxLength, const char* format, ...) {
    va_list args;
    va_start(args, format);
    url = formatted(maxLength, format, args);
    va_end(args);
}

httpRequest::~httpRequest() {
    std::free(url);
    std::free(postFilePath);
    std::free(postFileName);
    std::free(customContentType);
    std::free(customContent);
    freeList(dataList);
    freeList(headerList);
}

void httpRequest::setURL(const char* text) { replaceText(&url, text); }

void httpRequest::setURL(int maxLength, const char* format, ...) {
    std::free(url);
    va_list args;
    va_start(args, format);
    url = formatted(maxLength, format, args);
    va_end(args);
}

void httpRequest::setCustomContent(const char* contentType, const char* content, unsigned contentLength) {
    replaceText(&customContentType, contentType);
    replaceText(&customContent, content);
    customContentLength = contentLength;
}

void httpRequest::addFileToPost(const char* path, const char* fileName) {
    replaceText(&postFilePath, path);
    replaceText(&postFileName, fileName);
}

httpData* httpRequest::addData(const char* key, httpDataMode keyMode, const char* value, httpDataMode valueMode) {
    return appendPair(dataList, key, keyMode, value, valueMode);
}

httpData* httpRequest::addHeader(const char* key, httpDataMode keyMode, const char* value, httpDataMode valueMode) {
    return appendPair(headerList, key, keyMode, value, valueMode);
}

// Splits a header line at its first colon: "Host: x" gives key "Host" and value " x", leading
// space kept. A line that ends before a colon, or starts with one, gives null.
httpData* httpRequest::addFullHeader(const char* line) {
    if (!line) return nullptr;
    size_t keyLength = 0;
    const char* value = nullptr;
    for (size_t i = 0; i < 256; i++) {
        if (!line[i]) return nullptr;
        if (line[i] == ':') {
            keyLength = i;
            value = line + i + 1;
            break;
        }
    }
    if (!value) {
        // The loop met 256 non-zero characters, so index 256 is still inside the string or is its
        // terminator.
        if (!line[256]) return nullptr;
        keyLength = 255;
        value = line + 256;
    }
    if (!keyLength) return nullptr;
    char* key = strndup(line, keyLength);
    if (!key) return nullptr;
    // Ownership of the strndup result passes to the list entry; if no entry was made, it must be
    // freed here.
    httpData* d = addHeader(key, httpDataOwned, value, httpDataCopy);
    if (!d) std::free(key);
    return d;
}

// The caller owns the returned request. A null newURL keeps the current URL, and borrowed list
// texts are shared with this request, so they must outlive both.
httpRequest* httpRequest::copy(const char* newURL) {
    auto* r = new httpRequest(newURL ? newURL : url);
    if (postFilePath) r->addFileToPost(postFilePath, postFileName);
    r->method = method;
    r->timeoutSeconds = timeoutSeconds;
    r->maxRedirects = maxRedirects;
    r->maxBodyBytes = maxBodyBytes;
    r->noCache = noCache;
    copyList(r->dataList, dataList);
    copyList(r->headerList, headerList);
    return r;
}

httpResponse::~httpResponse() {
    std::free(body);
    std::free(filePath);
    freeList(headerList);
}

}  // namespace Orvane
