// One HTTP/1.1 exchange on the calling thread (or a library thread of its own): "file://" URLs,
// the request text, redirections, the response header, and the body into memory or a temporary
// file, with progress, cancelling and the storage scrambling.
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "OrvaneHTTP.h"
#include "OrvaneHome.h"
#include "OrvaneSocket.h"
#include "OrvaneTLS.h"

namespace Orvane {

namespace {

constexpr unsigned headerBufferBytes = 16384;
constexpr unsigned writeBufferBytes = 1048576;
constexpr unsigned memoryWindowBytes = 4096;
// Pacing of plain-connection body reads: on a slow stream (fewer than smallReadBytes per pause
// on average since the body began) a read that came back small is followed by a pause, so that
// the bytes gather and a slow stream costs few reads, writes, flushes and progress calls. A faster
// link is read without pausing: a pause after every read would hold it to one read per pause.
constexpr int smallReadBytes = 65536;
constexpr useconds_t smallReadPause = 50000;  // 50 ms
// The first allocation of a memory body; it grows as bytes arrive, so a Content-Length the server
// chose never sizes an allocation by itself.
constexpr uint64_t initialBodyCapacityLimit = 64u << 20;
constexpr const char* multipartBoundary = "----------------------------147378324523452346641449";
constexpr const char* multipartEpilogue = "\r\n----------------------------147378324523452346641449--\r\n";

std::atomic<int32_t> filenameIndex{0};

// One connection of the exchange: a plain socket, or a TLS connection for "https://" URLs (whose
// handshake runs inside the first write, with the time-out given to connect).
class nethandler {
public:
    explicit nethandler(bool https) : ssl(https ? new SSL() : nullptr) {}
    ~nethandler() {
        netClose(socketFd);
        delete ssl;
    }
    nethandler(const nethandler&) = delete;
    nethandler& operator=(const nethandler&) = delete;

    // host is bare (an IPv6 literal without brackets).
    bool blockingConnect(const char* host, unsigned port, int timeoutSeconds) {
        if (!ssl) return netConnect(&socketFd, host, int(port), timeoutSeconds);
        writeTimeoutSeconds = timeoutSeconds;
        const bool v6 = std::strchr(host, ':') != nullptr;
        std::string hostAndPort;
        hostAndPort.reserve(std::strlen(host) + 8);
        if (v6) hostAndPort += '[';
        hostAndPort += host;
        if (v6) hostAndPort += ']';
        hostAndPort += ':';
        hostAndPort += std::to_string(port);
        return ssl->connect(hostAndPort.c_str(), timeoutSeconds);
    }
    int blockingRead(void* buffer, int size, int timeoutSeconds) {
        if (ssl) return ssl->read(buffer, size, timeoutSeconds);
        return netRecv(socketFd, static_cast<unsigned char*>(buffer), size, timeoutSeconds);
    }
    // Writes data, then, when file is given, the file in pieces through scratch and the trailer.
    bool blockingWrite(const void* data, int length, FILE* file, const char* trailer, char* scratch) {
        if (length > 0 && !send(static_cast<const unsigned char*>(data), length)) return false;
        if (!file) return true;
        for (;;) {
            size_t n = std::fread(scratch, 1, headerBufferBytes, file);
            if (n > 0 && !send(reinterpret_cast<unsigned char*>(scratch), int(n))) return false;
            if (n < headerBufferBytes) break;
        }
        return send(reinterpret_cast<const unsigned char*>(trailer), int(std::strlen(trailer)));
    }
    bool isPlain() const { return !ssl; }

private:
    bool send(const unsigned char* data, int length) {
        if (ssl) return ssl->write(data, length, writeTimeoutSeconds) > 0;
        return netSend(socketFd, data, length) >= 0;
    }
    SSL* ssl;
    int socketFd = -1;
    int writeTimeoutSeconds = 0;
};

char* findCaseInsensitive(char* text, const char* lowercasePattern) {
    size_t n = std::strlen(lowercasePattern);
    for (char* p = text; *p; p++) {
        size_t i = 0;
        while (i < n && p[i] && (p[i] >= 'A' && p[i] <= 'Z' ? p[i] + 32 : p[i]) == lowercasePattern[i]) i++;
        if (i == n) return p;
    }
    return nullptr;
}

bool startsWithCaseInsensitive(const char* text, const char* lowercasePattern) {
    for (; *lowercasePattern; text++, lowercasePattern++) {
        char c = *text >= 'A' && *text <= 'Z' ? char(*text + 32) : *text;
        if (c != *lowercasePattern) return false;
    }
    return true;
}

bool isCredentialHeader(const char* key) {
    for (const char* name : {"authorization", "proxy-authorization", "cookie"}) {
        if (key && std::strlen(key) == std::strlen(name) && startsWithCaseInsensitive(key, name)) return true;
    }
    return false;
}

bool isQueryMethod(const char* method) {
    if (!method) return false;
    return (startsWithCaseInsensitive(method, "get") && !method[3]) ||
           (startsWithCaseInsensitive(method, "delete") && !method[6]);
}

// The parts of a URL the exchange connects with.
struct Target {
    bool tls = false;
    std::string origin;  // scheme, "://" and host with port as written
    std::string host;
    unsigned port = 80;
    std::string path;
};

// False for a host that could smuggle text into the request line or the Host header.
bool splitURL(const char* url, Target* t) {
    const char* mark = std::strstr(url, "://");
    const char* hostStart = url;
    if (mark) {
        t->tls = mark - url == 5 && startsWithCaseInsensitive(url, "https");
        hostStart = mark + 3;
    }
    const char* slash = std::strchr(hostStart, '/');
    std::string host = slash ? std::string(hostStart, size_t(slash - hostStart)) : std::string(hostStart);
    t->origin = std::string(url, size_t(hostStart - url)) + host;
    std::string path = slash ? slash : "/";
    t->port = t->tls ? 443 : 80;
    // An IPv6 literal stands in brackets; the port follows the last ':' after them.
    size_t colon = host.rfind(':');
    if (!host.empty() && host[0] == '[') {
        size_t close = host.find(']');
        if (close == std::string::npos || (close + 1 < host.size() && host[close + 1] != ':')) return false;
        colon = close + 1 < host.size() ? close + 1 : std::string::npos;
    }
    if (colon != std::string::npos) {
        long port = std::strtol(host.c_str() + colon + 1, nullptr, 10);
        if (port <= 0 || port > 65535) return false;
        t->port = unsigned(port);
        host.resize(colon);
    }
    if (!host.empty() && host[0] == '[') host = host.substr(1, host.size() - 2);
    if (host.empty()) return false;
    for (unsigned char c : host)
        if (c <= 0x20 || c == 0x7F) return false;
    // Control bytes and spaces would end the request line: percent-encode them ('%' stays).
    t->path.clear();
    for (unsigned char c : path) {
        if (c <= 0x20 || c == 0x7F) {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02x", c);
            t->path += escaped;
        } else {
            t->path += char(c);
        }
    }
    t->host = host;
    return true;
}

// The new URL a Location value names, seen from the current URL; empty when it cannot be formed.
std::string resolveLocation(const std::string& current, std::string value) {
    if (startsWithCaseInsensitive(value.c_str(), "http://") || startsWithCaseInsensitive(value.c_str(), "https://"))
        return value;
    size_t question = value.find('?');
    if (question != std::string::npos) value.resize(question);
    size_t mark = current.find("://");
    size_t hostEnd = mark == std::string::npos ? std::string::npos : current.find('/', mark + 3);
    if (value[0] == '/') {
        if (mark == std::string::npos) return std::string();
        return current.substr(0, hostEnd) + "/" + value.substr(1);
    }
    std::string base = current;
    size_t slash = base.rfind('/');
    if (slash != std::string::npos && (hostEnd == std::string::npos || slash >= hostEnd)) base.resize(slash);
    size_t i = 0;
    while (i < value.size() && !base.empty()) {
        if (value[i] == '/') {
            i++;
        } else if (value.compare(i, 2, "./") == 0) {
            i += 2;
        } else if (value.compare(i, 3, "../") == 0) {
            i += 3;
            size_t s = base.rfind('/');
            // Never climb above the host.
            if (s != std::string::npos && hostEnd != std::string::npos && s >= hostEnd) base.resize(s);
            else if (s == std::string::npos) {
                base.resize(1);
                break;
            }
        } else {
            break;
        }
    }
    return base + "/" + value.substr(i);
}

// A new temporary file of the folder; its path goes to *path.
FILE* createTemporaryFile(const char* folder, char** path) {
    size_t n = std::strlen(folder);
    bool separator = n && (folder[n - 1] == '/' || folder[n - 1] == '\\');
    int index = filenameIndex.fetch_add(1, std::memory_order_relaxed);
    char* name = nullptr;
    if (!printToString(&name, int(n) + 32, separator ? "%sfile%iXXXXXX" : "%s/file%iXXXXXX", folder, index))
        return nullptr;
    std::free(*path);
    *path = name;
    int fd = mkstemp(name);
    if (fd < 0) return nullptr;
    FILE* f = fdopen(fd, "wb");
    if (!f) {
        close(fd);
        unlink(name);
    }
    return f;
}

void scramble(unsigned char* bytes, size_t n) {
    for (size_t i = 0; i < n; i++) bytes[i] ^= httpStorageMask;
}

// Ensures room for extra more bytes after used; false (buffer released) when out of memory.
bool growIfNeeded(unsigned char** buffer, uint64_t used, uint64_t* capacity, uint64_t extra) {
    if (used + extra <= *capacity) return true;
    uint64_t want = used + extra + memoryWindowBytes;
    auto* grown = want <= SIZE_MAX ? static_cast<unsigned char*>(std::realloc(*buffer, size_t(want))) : nullptr;
    if (!grown) {
        std::free(*buffer);
        *buffer = nullptr;
        return false;
    }
    *buffer = grown;
    *capacity = want;
    return true;
}

void parseHeaderLines(char* header, httpDataList& list) {
    char* line = std::strstr(header, "\r\n");
    while (line) {
        line += 2;
        char* end = std::strstr(line, "\r\n");
        char* colon = std::strchr(line, ':');
        if (!end || !colon || colon > end) break;
        char* key = strndup(line, size_t(colon - line));
        char* value = strndup(colon + 1, size_t(end - colon - 1));
        auto* d = static_cast<httpData*>(std::calloc(1, sizeof(httpData)));
        if (!key || !value || !d) {
            std::free(key);
            std::free(value);
            std::free(d);
            break;
        }
        d->key = key;
        d->value = value;
        d->keyMode = d->valueMode = httpDataOwned;
        if (list.last) list.last->next = d;
        else list.first = d;
        list.last = d;
        line = end;
    }
}

// The decimal value after "\r\ncontent-length:" and its blanks, saturated to 64 bits; 0 absent.
uint64_t declaredLength(char* header) {
    char* at = findCaseInsensitive(header, "\r\ncontent-length:");
    if (!at) return 0;
    const char* p = at + 17;
    while (*p == ' ' || *p == '\t') p++;
    uint64_t v = 0;
    for (; *p >= '0' && *p <= '9'; p++) v = v > (UINT64_MAX - 9) / 10 ? UINT64_MAX : v * 10 + uint64_t(*p - '0');
    return v;
}

struct Exchange {
    httpRequest* request;
    httpResponse* response;
    httpProgressCallback progress;
    void* clientData;
    const char* tempFolder;
    bool flushEachWrite;
    httpLogCallback log;
    bool scrambling;
    long uploadSize = 0;
    bool uploadOpened = false;

    httpResponse* finish(uint32_t status) {
        response->statusCode = status;
        if (progress && status != statusCanceled) progress(clientData, request, response);
        return response;
    }

    httpResponse* localFile(const char* path);
    bool buildHeaderText(OrvString& text, bool dropCredentials, FILE** upload, int* status);
    httpResponse* run();
};

httpResponse* Exchange::localFile(const char* path) {
    FILE* f = std::fopen(path, "rb");
    if (!f) return finish(statusFileError);
    long size = -1;
    if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
    if (size < 0 || uint64_t(size) > request->maxBodyBytes || std::fseek(f, 0, SEEK_SET) != 0) {
        std::fclose(f);
        return finish(statusFileError);
    }
    uint32_t status = statusFileError;
    if (tempFolder) {
        // A copy the caller may delete, never the caller's own file.
        FILE* out = createTemporaryFile(tempFolder, &response->filePath);
        auto* piece = out ? static_cast<unsigned char*>(std::malloc(writeBufferBytes)) : nullptr;
        long copied = 0;
        if (piece) {
            size_t n;
            while ((n = std::fread(piece, 1, writeBufferBytes, f)) > 0) {
                if (scrambling) scramble(piece, n);
                if (std::fwrite(piece, 1, n, out) != n) break;
                copied += long(n);
            }
        }
        bool complete = out && piece && copied == size;
        if (out && std::fclose(out) != 0) complete = false;
        if (!complete && response->filePath) unlink(response->filePath);
        std::free(piece);
        status = complete ? 200 : !piece && out ? statusOutOfMemory : statusFileError;
        if (complete) response->receivedBytes = response->contentLength = uint32_t(size);
        response->bodySize = complete ? int32_t(size) : 0;
    } else {
        response->body = static_cast<unsigned char*>(std::malloc(size_t(size) + 1));
        if (!response->body) {
            status = statusOutOfMemory;
        } else {
            size_t n = std::fread(response->body, 1, size_t(size), f);
            response->body[n] = 0;
            response->receivedBytes = response->contentLength = uint32_t(n);
            response->bodySize = int32_t(n);
            status = 200;
        }
    }
    std::fclose(f);
    return finish(status);
}

bool Exchange::buildHeaderText(OrvString& text, bool dropCredentials, FILE** upload, int* status) {
    *status = statusOutOfMemory;
    for (const httpData* d = request->headerList.first; d; d = d->next) {
        if (dropCredentials && isCredentialHeader(d->key)) continue;
        const char* key = d->key ? d->key : "";
        const char* value = d->value ? d->value : "";
        if (!text.append(unsigned(std::strlen(key) + std::strlen(value) + 4), "%s:%s\r\n", key, value)) return false;
    }
    if (request->noCache && !text.append(64, "Cache-Control: no-cache, no-store, must-revalidate\r\n")) return false;
    if (!text.append(32, "Accept-Encoding: identity\r\n")) return false;
    bool query = request->dataList.first && isQueryMethod(request->method);
    if (request->postFilePath) {
        // Opened once: a header text rebuilt for a redirection keeps the first size and the
        // file is not sent again.
        if (!uploadOpened) {
            uploadOpened = true;
            *upload = std::fopen(request->postFilePath, "rb");
            long size = -1;
            if (*upload && std::fseek(*upload, 0, SEEK_END) == 0) size = std::ftell(*upload);
            if (size < 0 || size >= 0x80000000L || std::fseek(*upload, 0, SEEK_SET) != 0) {
                *status = statusFileError;
                return false;
            }
            uploadSize = size;
        }
        OrvString preamble;
        for (const httpData* d = request->dataList.first; d; d = d->next) {
            const char* key = d->key ? d->key : "";
            const char* value = d->value ? d->value : "";
            if (!preamble.append(unsigned(std::strlen(key) + std::strlen(value)) + 128,
                                 "%s\r\nContent-Disposition: form-data; name=\"%s\"\r\n\r\n%s\r\n", multipartBoundary,
                                 key, value))
                return false;
        }
        const char* name = request->postFileName;
        if (!name) {
            name = request->postFilePath;
            for (const char* p = request->postFilePath; *p; p++)
                if (*p == '/' || *p == '\\') name = p + 1;
        }
        if (!preamble.append(unsigned(std::strlen(name)) + 192,
                             "%s\r\nContent-Disposition: form-data; name=\"userfile\"; filename=\"%s\"\r\n"
                             "Content-Type: application/octet-stream\r\n\r\n",
                             multipartBoundary, name))
            return false;
        long total = uploadSize + long(preamble.length) + long(std::strlen(multipartEpilogue));
        if (!text.append(preamble.length + 192,
                         "Connection: Close\r\nContent-Type: multipart/form-data; boundary=%s\r\nContent-Length: "
                         "%li\r\n\r\n%s",
                         multipartBoundary + 2, total, preamble.buffer))
            return false;
    } else if (request->customContent && request->customContentType && !query) {
        if (!text.append(unsigned(std::strlen(request->customContentType) + std::strlen(request->customContent)) + 96,
                         "Connection: Close\r\nContent-Type: %s\r\nContent-Length: %u\r\n\r\n%s",
                         request->customContentType, request->customContentLength, request->customContent))
            return false;
    } else if (request->dataList.first && !query) {
        char* form = urlencodedData(request->dataList.first, true);
        bool ok = form && text.append(unsigned(std::strlen(form)) + 96,
                                      "Connection: Close\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                                      "Content-Length: %zu\r\n\r\n%s",
                                      std::strlen(form), form);
        std::free(form);
        if (!ok) return false;
    } else if (!text.append(32, "Connection: Close\r\n\r\n")) {
        return false;
    }
    return true;
}

httpResponse* Exchange::run() {
    if (!request->url) return finish(statusNetworkError);
    if (startsWithCaseInsensitive(request->url, "file://")) return localFile(request->url + 7);

    FILE* upload = nullptr;
    OrvString headerText;
    int status = 0;
    bool dropCredentials = false;
    if (!buildHeaderText(headerText, dropCredentials, &upload, &status)) {
        if (upload) std::fclose(upload);
        return finish(uint32_t(status));
    }
    bool query = request->dataList.first && isQueryMethod(request->method);
    char* queryText = query ? urlencodedData(request->dataList.first, false) : nullptr;
    auto* header = static_cast<char*>(std::malloc(headerBufferBytes));
    std::string current = request->url;
    unsigned allowedRedirects = unsigned(request->maxRedirects) <= 1 ? 0 : unsigned(request->maxRedirects) - 1;
    unsigned redirects = 0;
    nethandler* connection = nullptr;
    uint32_t serverStatus = 0;
    uint64_t length = 0;
    bool chunked = false;
    response->statusCode = 200;

    auto fail = [&](uint32_t code) {
        delete connection;
        if (upload) std::fclose(upload);
        std::free(queryText);
        std::free(header);
        return finish(code);
    };
    if ((query && !queryText) || !header) return fail(statusOutOfMemory);

    for (bool fromLocation = false;; fromLocation = true) {
        Target target;
        if (!splitURL(current.c_str(), &target)) return fail(fromLocation ? statusInvalidResponse : statusNetworkError);
        bool defaultPort = target.port == (target.tls ? 443u : 80u);
        const bool v6 = target.host.find(':') != std::string::npos;
        std::string hostField = v6 ? "[" : "";
        hostField += target.host;
        if (v6) hostField += ']';
        if (!defaultPort) hostField += ':' + std::to_string(target.port);
        OrvString text;
        if (!text.append(unsigned(target.path.size() + hostField.size() + headerText.length +
                                  (queryText ? std::strlen(queryText) : 0) + std::strlen(request->method) + 32),
                         "%s %s%s%s HTTP/1.1\r\nHost: %s\r\n%s", request->method, target.path.c_str(),
                         queryText ? "?" : "", queryText ? queryText : "", hostField.c_str(), headerText.buffer))
            return fail(statusOutOfMemory);
        if (log) log(clientData, text.buffer);

        delete connection;
        connection = new nethandler(target.tls);
        if (!connection->blockingConnect(target.host.c_str(), target.port, request->timeoutSeconds))
            return fail(statusNetworkError);
        bool written = connection->blockingWrite(text.buffer, int(text.length), upload, multipartEpilogue, header);
        if (upload) {
            std::fclose(upload);
            upload = nullptr;
        }
        if (!written) return fail(statusNetworkError);

        // The header ends at a line feed that follows a line feed with only carriage returns
        // between; it must fit the buffer with its NUL.
        unsigned used = 0;
        int lineFeeds = 0;
        for (;;) {
            if (used == headerBufferBytes - 1) return fail(statusInvalidResponse);
            unsigned char c = 0;
            if (connection->blockingRead(&c, 1, request->timeoutSeconds) < 1) return fail(statusNetworkError);
            header[used++] = char(c);
            if (c == '\n') {
                if (++lineFeeds == 2) break;
            } else if (c != '\r') {
                lineFeeds = 0;
            }
        }
        header[used] = 0;
        if (used < 13 || !startsWithCaseInsensitive(header, "http/1.") || (header[7] != '0' && header[7] != '1') ||
            header[8] != ' ')
            return fail(statusInvalidResponse);
        // Three digits: anything else would pass as 0 (success) or as a library status.
        if (!std::isdigit(static_cast<unsigned char>(header[9])) || !std::isdigit(static_cast<unsigned char>(header[10])) ||
            !std::isdigit(static_cast<unsigned char>(header[11])) || header[9] == '0')
            return fail(statusInvalidResponse);
        serverStatus = uint32_t((header[9] - '0') * 100 + (header[10] - '0') * 10 + (header[11] - '0'));
        if (log) log(clientData, header);

        if (request->acceptAnyStatus) {
            response->statusCode = serverStatus;
        } else if (serverStatus == 304 || serverStatus < 200 || serverStatus > 307) {
            return fail(serverStatus);
        } else if (serverStatus < 300) {
            response->statusCode = 200;
        }
        if (serverStatus >= 300 && serverStatus <= 399) {
            if (redirects == allowedRedirects) return fail(statusTooManyRedirections);
            char* at = findCaseInsensitive(header + 12, "\r\nlocation:");
            char* end = at ? std::strstr(at + 11, "\r\n") : nullptr;
            if (!end) return fail(statusInvalidResponse);
            redirects++;
            const char* value = at + 11;
            while (value < end && (*value == ' ' || *value == '\t')) value++;
            if (value == end) return fail(statusInvalidResponse);
            std::string next = resolveLocation(current, std::string(value, size_t(end - value)));
            if (next.empty()) return fail(statusInvalidResponse);
            Target to;
            bool sameOrigin = splitURL(next.c_str(), &to) && to.tls == target.tls && to.port == target.port &&
                              strcasecmp(to.host.c_str(), target.host.c_str()) == 0;
            if (!sameOrigin && !dropCredentials) {
                // Credentials were meant for the first origin; every other header goes along.
                dropCredentials = true;
                OrvString rebuilt;
                if (!buildHeaderText(rebuilt, true, &upload, &status)) return fail(uint32_t(status));
                std::swap(headerText.buffer, rebuilt.buffer);
                std::swap(headerText.length, rebuilt.length);
                std::swap(headerText.capacity, rebuilt.capacity);
            }
            current = next;
            continue;
        }
        parseHeaderLines(header, response->headerList);
        length = declaredLength(header);
        response->contentLength = uint32_t(std::min<uint64_t>(length, UINT32_MAX));
        chunked = findCaseInsensitive(header, "\r\ntransfer-encoding: chunked") ||
                  findCaseInsensitive(header, "\r\ntransfer-encoding:  chunked") ||
                  findCaseInsensitive(header, "\r\ntransfer-encoding:chunked");
        break;
    }
    std::free(queryText);
    queryText = nullptr;
    std::free(header);
    header = nullptr;

    // Body.
    const uint64_t maxBody = request->maxBodyBytes;
    FILE* file = nullptr;
    unsigned char* writeBuffer = nullptr;
    uint64_t capacity = 0;
    uint64_t received = 0;
    response->bodySize = int32_t(std::min<uint64_t>(length, INT32_MAX));
    auto endBody = [&](uint32_t code) {
        delete connection;
        connection = nullptr;
        if (file) std::fclose(file);
        std::free(writeBuffer);
        if (code != 200 && !(request->acceptAnyStatus && code == serverStatus)) {
            if (response->filePath) unlink(response->filePath);
            std::free(response->body);
            response->body = nullptr;
            return finish(code);
        }
        if (tempFolder) {
            response->bodySize = int32_t(std::min<uint64_t>(received, INT32_MAX));
        } else if (request->chunkStreaming) {
            std::free(response->body);
            response->body = nullptr;
        } else {
            if (!growIfNeeded(&response->body, received, &capacity, 1)) return finish(statusOutOfMemory);
            response->body[received] = 0;
            response->bodySize = int32_t(std::min<uint64_t>(received, INT32_MAX));
        }
        return finish(code);
    };
    if (tempFolder) {
        file = createTemporaryFile(tempFolder, &response->filePath);
        if (!file) return endBody(response->filePath ? statusFileError : statusOutOfMemory);
        writeBuffer = static_cast<unsigned char*>(std::malloc(writeBufferBytes));
        if (!writeBuffer) return endBody(statusOutOfMemory);
    } else {
        capacity = request->chunkStreaming ? writeBufferBytes
                                           : std::min(std::min(length, maxBody), initialBodyCapacityLimit) + memoryWindowBytes;
        response->body = static_cast<unsigned char*>(std::malloc(size_t(capacity)));
        if (!response->body) return endBody(statusOutOfMemory);
    }
    const bool streaming = !tempFolder && request->chunkStreaming;

    uint32_t result = 7;
    const auto bodyStart = std::chrono::steady_clock::now();
    // True while the body arrives more slowly than smallReadBytes per pause.
    auto slowStream = [&] {
        auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - bodyStart);
        return double(elapsed.count()) * smallReadBytes > double(received) * smallReadPause;
    };
    bool complete = false;  // a chunked body ended by its last chunk, or a body of known length
    for (;;) {
        uint64_t piece = 0;
        if (chunked) {
            char line[64];
            int n = 0;
            bool ended = false;
            while (n < 63) {
                unsigned char c = 0;
                if (connection->blockingRead(&c, 1, request->timeoutSeconds) < 1) break;
                if (c == '\n') {
                    ended = true;
                    break;
                }
                line[n++] = char(c);
            }
            if (n && line[n - 1] == '\r') n--;
            line[n] = 0;
            // A missing or malformed size line cuts the body short; size 0 is the last chunk.
            if (!ended || !n) break;
            long long size = std::strtoll(line, nullptr, 16);
            if (size <= 0) {
                complete = received > 0;
                break;
            }
            piece = uint64_t(size);
        } else {
            piece = length ? length : tempFolder || streaming ? writeBufferBytes : memoryWindowBytes;
        }

        bool stop = false;
        while (piece > 0 && !stop) {
            uint64_t want = std::min<uint64_t>(piece, writeBufferBytes);
            if (maxBody - received < want) want = maxBody - received;
            unsigned char* into;
            if (tempFolder) {
                into = writeBuffer;
            } else if (streaming) {
                into = response->body;
            } else {
                if (!growIfNeeded(&response->body, received, &capacity, want)) return endBody(statusOutOfMemory);
                into = response->body + received;
            }
            int n = connection->blockingRead(into, int(want), request->timeoutSeconds);
            if (n == 0) {
                stop = true;
                if (!chunked && !length) complete = true;  // a clean close ends a close-delimited body
                break;
            }
            if (n < 0) return endBody(statusNetworkError);
            if (streaming) response->bodySize = n;
            if (tempFolder) {
                if (scrambling) scramble(writeBuffer, size_t(n));
                if (std::fwrite(writeBuffer, 1, size_t(n), file) != size_t(n)) return endBody(statusFileError);
                if (flushEachWrite) std::fflush(file);
            }
            received += uint64_t(n);
            piece -= uint64_t(n);
            response->receivedBytes = uint32_t(std::min<uint64_t>(received, UINT32_MAX));
            if (received >= maxBody) {
                response->receivedBytes = uint32_t(maxBody);
                return endBody(length && received < length ? statusNetworkError : 200);
            }
            response->statusCode = 7;
            if (progress && !progress(clientData, request, response)) return endBody(statusCanceled);
            if (connection->isPlain() && piece > 0 && n < smallReadBytes && slowStream()) usleep(smallReadPause);
        }
        if (stop && chunked) break;
        if (!chunked) {
            if (length) complete = received >= length;
            else complete = true;  // the window is full
            break;
        }
        // The chunk's closing line end: CR LF or a bare LF.
        unsigned char c = 0;
        int n = connection->blockingRead(&c, 1, request->timeoutSeconds);
        if (n == 1 && c == '\r') n = connection->blockingRead(&c, 1, request->timeoutSeconds);
        if (n < 1 || c != '\n') break;
    }
    if (request->acceptAnyStatus && serverStatus != 200) result = serverStatus;
    else result = complete ? 200 : statusNetworkError;
    return endBody(result);
}

struct AsyncRecord {
    httpRequest* request;
    httpProgressCallback progress;
    void* clientData;
    char* tempFolder;
    bool flushEachWrite;
    httpLogCallback log;
};

void* httpRequestThread(void* argument) {
    auto* record = static_cast<AsyncRecord*>(argument);
    sched_param param = {};
    param.sched_priority = sched_get_priority_min(SCHED_OTHER);
    pthread_setschedparam(pthread_self(), SCHED_OTHER, &param);
    delete record->request->sendBlocking(record->progress, record->clientData, record->tempFolder,
                                         record->flushEachWrite, record->log);
    delete record->request;
    std::free(record->tempFolder);
    delete record;
    destroyInternalThread();
}

}  // namespace

httpResponse* httpRequest::sendBlocking(httpProgressCallback progress, void* clientData, const char* tempFolder,
                                        bool flushAfterEachWrite, httpLogCallback log) {
    if (timeoutSeconds == 0) timeoutSeconds = 1;
    bool scrambling = log == ORVANE_HTTP_SCRAMBLE;
    Exchange exchange{this,       new httpResponse, progress, clientData, tempFolder, flushAfterEachWrite,
                      scrambling ? nullptr : log, scrambling};
    return exchange.run();
}

int httpRequest::sendAsync(httpProgressCallback progress, void* clientData, const char* tempFolder,
                           bool flushAfterEachWrite, httpLogCallback log) {
    auto* record = new AsyncRecord{this, progress, clientData, tempFolder ? strdup(tempFolder) : nullptr,
                                   flushAfterEachWrite, log};
    int started = createInternalThread(httpRequestThread, record);
    if (started != 0) {
        delete this;
        std::free(record->tempFolder);
        delete record;
    }
    return started;
}

}  // namespace Orvane
