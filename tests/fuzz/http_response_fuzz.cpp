// libFuzzer entry for the HTTP client's response side: a listener on 127.0.0.1 answers every
// connection with the input's bytes (after the first) and closes; the first byte picks the
// request's options (redirects allowed, body into a file or memory, any status accepted, chunk
// streaming). The exchange must end with a final status, a memory body NUL-terminated after its
// bytes, never more bytes than arrived, and no file left behind by a failed download.
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "net/OrvaneHTTP.h"
#include "net/OrvaneSocket.h"

namespace {

std::mutex replyLock;
std::string reply;
int port = 0;
char folder[] = "/tmp/orvane-http-fuzz-XXXXXX";

void serve(int listener) {
    for (;;) {
        int fd = -1;
        if (!Orvane::netAccept(listener, &fd, nullptr)) continue;
        std::string request;
        unsigned char piece[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
            int n = Orvane::netRecv(fd, piece, sizeof piece, 2);
            if (n <= 0) break;
            request.append(reinterpret_cast<char*>(piece), size_t(n));
        }
        std::string bytes;
        {
            std::lock_guard<std::mutex> lock(replyLock);
            bytes = reply;
        }
        Orvane::netSend(fd, reinterpret_cast<const unsigned char*>(bytes.data()), int(bytes.size()));
        Orvane::netClose(fd);
    }
}

void start() {
    int listener = -1;
    if (!Orvane::netBind(&listener, "127.0.0.1", 0)) __builtin_trap();
    sockaddr_in a = {};
    socklen_t n = sizeof a;
    getsockname(listener, reinterpret_cast<sockaddr*>(&a), &n);
    port = ntohs(a.sin_port);
    if (!mkdtemp(folder)) __builtin_trap();
    std::thread(serve, listener).detach();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool started = (start(), true);
    (void)started;
    if (size < 1) return 0;
    const uint8_t options = data[0];
    {
        std::lock_guard<std::mutex> lock(replyLock);
        reply.assign(reinterpret_cast<const char*>(data + 1), size - 1);
    }
    char url[64];
    std::snprintf(url, sizeof url, "http://127.0.0.1:%d/fuzz", port);
    Orvane::httpRequest request(url);
    request.timeoutSeconds = 1;
    request.maxRedirects = options & 1 ? 3 : 0;
    request.acceptAnyStatus = options & 4;
    request.chunkStreaming = options & 8;
    request.maxBodyBytes = options & 16 ? 100 : 1u << 20;
    const bool toFile = options & 2;
    Orvane::httpResponse* r = request.sendBlocking(nullptr, nullptr, toFile ? folder : nullptr, false, nullptr);
    if (r->statusCode == 0 || r->statusCode == 7) __builtin_trap();
    const bool kept = r->statusCode == 200 || (request.acceptAnyStatus && r->statusCode > 7);
    if (kept && (r->bodySize < 0 || uint32_t(r->bodySize) > r->receivedBytes)) __builtin_trap();
    if (r->body && !kept) __builtin_trap();
    if (r->body && r->body[r->bodySize] != 0) __builtin_trap();
    if (r->filePath) {
        struct stat st;
        bool exists = stat(r->filePath, &st) == 0;
        if (exists && !kept) __builtin_trap();
        if (exists && uint64_t(st.st_size) != r->receivedBytes) __builtin_trap();
        unlink(r->filePath);
    }
    delete r;
    return 0;
}
