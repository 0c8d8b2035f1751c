#include "OrvaneHome.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

std::atomic<int32_t> backgroundThread{0};

// Constant-initialised: every atomic starts at zero before any static constructor runs.
OrvaneCommonDataRecord OrvaneCommonData{};

// ---------------------------------------------------------------------------------------------
// File helpers.

namespace {

// Writes all of `bytes`, retrying short writes and interrupted calls.
bool writeAll(int fd, const char* data, size_t bytes) {
    while (bytes > 0) {
        ssize_t n = ::write(fd, data, bytes);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return false;
        data += n;
        bytes -= size_t(n);
    }
    return true;
}

}  // namespace

bool copyfile(const char* source, const char* destination) {
    if (!source || !destination) return false;
    int in = ::open(source, O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    struct stat sourceStat;
    if (::fstat(in, &sourceStat) != 0) {
        ::close(in);
        return false;
    }

    // Open without truncating first: when both paths name one file, truncating would destroy
    // the source before it is read. O_EXCL tells whether this call created the destination.
    bool created = true;
    int out = ::open(destination, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (out < 0 && errno == EEXIST) {
        // The name exists: a file, or a symbolic link (perhaps to nothing yet, whose target a
        // plain open creates). What this opens is never counted as created.
        created = false;
        out = ::open(destination, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    }
    if (out < 0) {
        ::close(in);
        return false;
    }
    struct stat destinationStat{};
    bool ok = ::fstat(out, &destinationStat) == 0;
    if (ok && destinationStat.st_dev == sourceStat.st_dev && destinationStat.st_ino == sourceStat.st_ino) ok = false;
    // Only regular files are truncated; a device (such as /dev/null) is written as it is.
    if (ok && S_ISREG(destinationStat.st_mode) && ::ftruncate(out, 0) != 0) ok = false;

    char buffer[1024];
    while (ok) {
        ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        if (n == 0) break;
        if (!writeAll(out, buffer, size_t(n))) ok = false;
    }
    if (::close(out) != 0) ok = false;  // delayed write errors (NFS, quotas) show up here
    ::close(in);
    // O_CREAT | O_EXCL only ever makes a regular file (and refuses to follow a symbolic link), so
    // what is removed here is the partial file of this call.
    if (!ok && created && S_ISREG(destinationStat.st_mode)) ::unlink(destination);
    return ok;
}

void movefile(const char* source, const char* destination) {
    if (!source || !destination) return;
    (void)std::rename(source, destination);
}

// ---------------------------------------------------------------------------------------------
// Library threads.

namespace {

struct ThreadStart {
    void* (*function)(void*);
    void* argument;
};

void* threadTrampoline(void* raw) {
    ThreadStart start = *static_cast<ThreadStart*>(raw);
    delete static_cast<ThreadStart*>(raw);
    start.function(start.argument);
    // A thread function that returns instead of ending itself is ended the same way, so that it
    // is neither left counted nor left joinable.
    destroyInternalThread();
}

}  // namespace

int createInternalThread(void* (*function)(void*), void* argument) {
    if (!function) return EINVAL;
    ThreadStart* start = new (std::nothrow) ThreadStart{function, argument};
    if (!start) return ENOMEM;
    backgroundThread.fetch_add(1);
    pthread_t thread;
    int result = pthread_create(&thread, nullptr, threadTrampoline, start);
    if (result != 0) {
        // No thread runs: undo the count so that the teardown does not wait for it.
        backgroundThread.fetch_sub(1);
        delete start;
    }
    return result;
}

void destroyInternalThread() {
    backgroundThread.fetch_sub(1);
    pthread_detach(pthread_self());
    pthread_exit(nullptr);
}

namespace Orvane {

void setCurrentThreadName(const char* name) {
    if (!name) return;
    // The kernel keeps 16 bytes with the terminating zero.
    char shortName[16];
    size_t length = std::strlen(name);
    if (length > 15) {
        length = 15;
        // Do not cut a UTF-8 sequence: step back over continuation bytes and their lead byte.
        if ((static_cast<unsigned char>(name[length]) & 0xC0) == 0x80) {
            while (length > 0 && (static_cast<unsigned char>(name[length]) & 0xC0) == 0x80) --length;
        }
    }
    std::memcpy(shortName, name, length);
    shortName[length] = 0;
    pthread_setname_np(pthread_self(), shortName);
}

bool setCurrentThreadPriority(ThreadPriority priority, int belowMaximum) {
    pthread_t self = pthread_self();
    sched_param param{};
    switch (priority) {
        case ThreadPriority::RealTime: {
            int maximum = sched_get_priority_max(SCHED_FIFO);
            int minimum = sched_get_priority_min(SCHED_FIFO);
            if (maximum < 0 || minimum < 0) return false;
            int wanted = maximum - (belowMaximum > 0 ? belowMaximum : 0);
            param.sched_priority = wanted < minimum ? minimum : wanted;
            if (pthread_setschedparam(self, SCHED_FIFO, &param) == 0) return true;
            // Refused (no CAP_SYS_NICE or RLIMIT_RTPRIO): stay on the time-sharing policy.
            param.sched_priority = 0;
            pthread_setschedparam(self, SCHED_OTHER, &param);
            return false;
        }
        case ThreadPriority::Lowest: {
            param.sched_priority = 0;
            if (pthread_setschedparam(self, SCHED_IDLE, &param) == 0) return true;
            // The nice value of one thread: on Linux setpriority takes a thread id.
            return setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 19) == 0;
        }
        case ThreadPriority::Default:
        default:
            param.sched_priority = 0;
            return pthread_setschedparam(self, SCHED_OTHER, &param) == 0;
    }
}

int32_t runningInternalThreads() { return backgroundThread.load(); }

// ---------------------------------------------------------------------------------------------
// Status texts.

const char* statusCodeToString(int code, const char* defaultText) {
    switch (code) {
        case statusOutOfMemory: return "Out of memory.";
        case statusFileError: return "File open/read/write error.";
        case statusNetworkError: return "Network socket error. No internet?";
        case statusInvalidResponse: return "Invalid server response.";
        case statusTooManyRedirections: return "Too many redirections.";
        case statusCanceled: return "Canceled.";
        case statusBuffering: return "Buffering...";
        default: break;
    }
    if (code >= 200 && code <= 299) return "OK";
    if (code >= 300 && code <= 399) return "Redirection.";
    switch (code) {
        case 400: return "Bad request.";
        case 401: return "Unauthorized.";
        case 402: return "Payment required.";
        case 403: return "Forbidden.";
        case 404: return "Not found.";
        case 405: return "Method not allowed.";
        case 406: return "Not acceptable.";
        case 407: return "Proxy authentication failed.";
        case 408: return "Request timeout.";
        case 409: return "Conflict.";
        case 410: return "Gone.";
        case 411: return "Length required.";
        case 412: return "Precondition failed.";
        case 413: return "Payload too large.";
        case 414: return "URI too long.";
        case 415: return "Unsupported media type.";
        case 416: return "Range not satisfiable.";
        case 417: return "Expectation failed.";
        case 501: return "Not implemented.";
        case 502: return "Bad gateway.";
        case 503: return "Service unavailable.";
        case 504: return "Gateway timeout.";
        case 505: return "HTTP version not supported.";
        default: break;
    }
    if (code >= 418 && code <= 499) return "Client error.";
    if (code == 500 || (code >= 506 && code <= 599)) return "Server error.";
    return defaultText;
}

// ---------------------------------------------------------------------------------------------
// Shared state and teardown.

void lockCommonData() {
    for (;;) {
        int32_t expected = 0;
        if (OrvaneCommonData.spinLock.compare_exchange_strong(expected, 1, std::memory_order_acquire,
                                                              std::memory_order_relaxed))
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

void unlockCommonData() { OrvaneCommonData.spinLock.exchange(0, std::memory_order_release); }

void DynamicInit() { OrvaneCommonData.userCount.fetch_add(1); }

void DynamicDestroy() {
    lockCommonData();
    if (OrvaneCommonData.userCount.fetch_sub(1) - 1 > 0) {
        unlockCommonData();
        return;
    }
    // Last user: the pool's threads end when they see poolRunning cleared.
    OrvaneCommonData.poolRunning.exchange(0);
    // Sequentially consistent loads stand in for the fence before each test.
    while (backgroundThread.load() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    OrvaneCommonDataRecord& d = OrvaneCommonData;
    for (auto& block : d.blocks) std::free(block.exchange(nullptr));
    std::free(d.freeRing.exchange(nullptr));
    std::free(d.pageState.exchange(nullptr));
    std::free(d.pageBytesUsed.exchange(nullptr));
    for (auto& window : d.fftWindows) std::free(window.exchange(nullptr));
    std::free(d.tempFolderPath.exchange(nullptr));
    for (auto& gain : d.fftWindowGains) gain.store(0.0f);
    d.userCount.store(0);
    d.freeRingWriteIndex.store(0);
    d.freeRingCount.store(0);
    d.poolRunning.store(0);
    d.poolTotalBytes.store(0);
    // Last: zeroing the lock word releases it (sequentially consistent, after every other store).
    d.spinLock.store(0);
}

}  // namespace Orvane
