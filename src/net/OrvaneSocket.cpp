// Plain TCP sockets on POSIX: resolution on a helper thread so that it ends at the caller's
// deadline, non-blocking connects to every address in turn, poll for readiness (select cannot
// watch descriptors of 1024 and more) and sends that never raise SIGPIPE.
#include "OrvaneSocket.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace Orvane {

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds left until the deadline for poll (-1: no deadline); 0 once it has passed.
int msLeft(bool hasDeadline, Clock::time_point deadline) {
    if (!hasDeadline) return -1;
    // The cast truncates, so less than a millisecond left counts as 0 and poll returns without
    // waiting.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? int(left) : 0;
}

// One resolution, shared by the caller and the resolving thread: whichever leaves last frees it,
// so a caller whose deadline passed returns at once and the thread finishes on its own.
struct Resolution {
    // Guards done, error and result, which the resolving thread writes and the waiting caller
    // reads.
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    int error = 0;
    addrinfo* result = nullptr;
    ~Resolution() {
        // Frees a list nobody took, as when the caller gave up before the lookup ended.
        if (result) freeaddrinfo(result);
    }
};

// getaddrinfo has no timeout of its own, so it runs on a detached thread while the caller waits
// only until the deadline. Returns a list the caller must release with freeaddrinfo, or null on a
// failed lookup, a passed deadline or a thread that could not start.
addrinfo* resolve(const char* host, int port, bool hasDeadline, Clock::time_point deadline) {
    auto state = std::make_shared<Resolution>();
    // Copies for the thread, which may still be running after the caller has returned and host is
    // gone.
    std::string name = host, service = std::to_string(port);
    try {
        std::thread([state, name, service] {
            addrinfo hints = {};
            hints.ai_family = AF_UNSPEC;
            hints.ai_socktype = SOCK_STREAM;
            hints.ai_protocol = IPPROTO_TCP;
            addrinfo* result = nullptr;
            int error = getaddrinfo(name.c_str(), service.c_str(), &hints, &result);
            std::lock_guard<std::mutex> lock(state->mutex);
            state->error = error;
            state->result = result;
            state->done = true;
            state->finished.notify_all();
        }).detach();
    } catch (...) {
        return nullptr;
    }
    std::unique_lock<std::mutex> lock(state->mutex);
    // The predicate covers spurious wake-ups and a lookup that finished before the wait began.
    if (hasDeadline) state->finished.wait_until(lock, deadline, [&] { return state->done; });
    else state->finished.wait(lock, [&] { return state->done; });
    if (!state->done || state->error) return nullptr;
    addrinfo* result = state->result;
    // Takes ownership of the list. Without this the Resolution destructor would free it under the
    // caller.
    state->result = nullptr;
    return result;
}

// A non-blocking connect to one address that ends by the deadline; the socket or -1.
int connectOne(const addrinfo* a, bool hasDeadline, Clock::time_point deadline) {
    int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) return -1;
    if (connect(fd, a->ai_addr, a->ai_addrlen) == 0) return fd;
    // EINPROGRESS is the normal answer of a non-blocking connect; other errors rule this address
    // out.
    if (errno != EINPROGRESS) {
        close(fd);
        return -1;
    }
    // Goes round again only when a signal interrupts poll, each time with the time still left, so
    // signals cannot stretch the deadline.
    for (;;) {
        pollfd p = {fd, POLLOUT, 0};
        int ready = poll(&p, 1, msLeft(hasDeadline, deadline));
        if (ready < 0 && errno == EINTR) continue;
        int error = 0;
        socklen_t length = sizeof error;
        // A refused connection also makes the socket ready, so SO_ERROR has to tell success from
        // failure. On a timeout ready is 0 and the socket is closed below.
        if (ready == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0) return fd;
        close(fd);
        return -1;
    }
}

bool wouldBlock(int socket, int error) {
    int flags = fcntl(socket, F_GETFL, 0);
    // EAGAIN counts as would-block only on a non-blocking socket; on a blocking one errorCode
    // reports netErrorOther.
    return flags >= 0 && (flags & O_NONBLOCK) && (error == EAGAIN || error == EWOULDBLOCK);
}

int errorCode(int socket) {
    // Saved first, because the fcntl call in wouldBlock can overwrite errno.
    int error = errno;
    if (error == EINTR) return netErrorInterrupted;
    if (error == EPIPE || error == ECONNRESET) return netErrorBrokenPipe;
    if (wouldBlock(socket, error)) return netErrorWouldBlock;
    return netErrorOther;
}

}  // namespace

bool netConnect(int* socketOut, const char* host, int port, int timeoutSeconds) {
    *socketOut = -1;
    if (!host || !*host) return false;
    bool hasDeadline = timeoutSeconds > 0;
    // One deadline serves lookup and all connects: with 10 seconds, a lookup of 4 leaves 6 for the
    // addresses together. Without a limit the value is never consulted.
    Clock::time_point deadline = Clock::now() + std::chrono::seconds(hasDeadline ? timeoutSeconds : 0);
    addrinfo* addresses = resolve(host, port, hasDeadline, deadline);
    int fd = -1;
    for (const addrinfo* a = addresses; a && fd < 0; a = a->ai_next) {
        // Stops before opening another socket once the time is used up.
        if (hasDeadline && !msLeft(true, deadline)) break;
        fd = connectOne(a, hasDeadline, deadline);
    }
    if (addresses) freeaddrinfo(addresses);
    if (fd < 0) return false;
    // connectOne leaves the socket non-blocking, while callers are promised a blocking one.
    netSetBlocking(fd);
    *socketOut = fd;
    return true;
}

int netRecv(int socket, unsigned char* buffer, int size, int timeoutSeconds) {
    if (timeoutSeconds > 0) {
        pollfd p = {socket, POLLIN, 0};
        // Hang-ups and socket errors also make poll return 1; the read below then reports them. A
        // result of 0 means the time ran out. Without a timeout this step is skipped and read
        // itself blocks on a blocking socket.
        int ready = poll(&p, 1, timeoutSeconds * 1000);
        if (ready < 0 && errno == EINTR) return netErrorInterrupted;
        if (ready != 1) return netErrorOther;
    }
    // A negative size would turn into a huge size_t, so it becomes 0. A read of 0 bytes returns 0,
    // just like the end of the stream.
    ssize_t n = read(socket, buffer, size_t(size > 0 ? size : 0));
    return n >= 0 ? int(n) : errorCode(socket);
}

int netSend(int socket, const unsigned char* data, int length) {
    int sent = 0;
    while (sent < length) {
        // MSG_NOSIGNAL turns a broken connection into EPIPE instead of a SIGPIPE that would end
        // the process by default.
        ssize_t n = send(socket, data + sent, size_t(length - sent), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errorCode(socket);
        // send may accept only part: of 1000 bytes it may take 600, and the next round sends the
        // remaining 400.
        sent += int(n);
    }
    return sent;
}

void netClose(int socket) {
    // Lets callers pass the -1 of a socket that was never opened.
    if (socket < 0) return;
    shutdown(socket, SHUT_RDWR);
    close(socket);
}

bool netBind(int* socketOut, const char* host, int port) {
    *socketOut = -1;
    if (port < 0 || port > 99999) return false;
    char service[8];
    std::snprintf(service, sizeof service, "%d", port);
    addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    // With a null host, AI_PASSIVE makes getaddrinfo return the wildcard address; without it the
    // result would be loopback.
    hints.ai_flags = host ? 0 : AI_PASSIVE;
    addrinfo* addresses = nullptr;
    if (getaddrinfo(host, service, &hints, &addresses) != 0) return false;
    bool bound = false;
    // The first address that binds and listens wins, so the caller gets one socket even when host
    // has several addresses.
    for (const addrinfo* a = addresses; a && !bound; a = a->ai_next) {
        int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) continue;
        int on = 1;
        // SO_REUSEADDR must be set before bind. It lets a restarted server take its port again
        // while old connections are in TIME_WAIT.
        if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 && bind(fd, a->ai_addr, a->ai_addrlen) == 0 &&
            listen(fd, 10) == 0) {
            *socketOut = fd;
            bound = true;
        } else {
            close(fd);
        }
    }
    freeaddrinfo(addresses);
    return bound;
}

bool netAccept(int listeningSocket, int* socketOut, void* addressOut) {
    sockaddr_storage peer = {};
    socklen_t length = sizeof peer;
    // On failure socketOut is left as it was, unlike in netConnect and netBind, which set it to -1
    // first.
    int fd = accept4(listeningSocket, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
    if (fd < 0) return false;
    *socketOut = fd;
    if (addressOut) {
        // The peer's family decides the size, so addressOut needs room for 16 bytes unless the
        // listener is known to be IPv4.
        if (peer.ss_family == AF_INET)
            std::memcpy(addressOut, &reinterpret_cast<sockaddr_in*>(&peer)->sin_addr, 4);
        else
            std::memcpy(addressOut, &reinterpret_cast<sockaddr_in6*>(&peer)->sin6_addr, 16);
    }
    return true;
}

void netSetBlocking(int socket) {
    int flags = fcntl(socket, F_GETFL, 0);
    // Changes just the one bit and keeps the other status flags; if they cannot be read, the
    // socket stays as it is.
    if (flags >= 0) fcntl(socket, F_SETFL, flags & ~O_NONBLOCK);
}

void netSetNonBlocking(int socket) {
    int flags = fcntl(socket, F_GETFL, 0);
    if (flags >= 0) fcntl(socket, F_SETFL, flags | O_NONBLOCK);
}

}  // namespace Orvane
