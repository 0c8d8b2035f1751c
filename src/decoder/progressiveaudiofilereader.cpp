// The progressive download: the process-wide list of downloads (one per URL, each with its own
// thread), the readers of the growing files and their hand-over to the local file reader.
//
// The download thread and the readers meet only in the downloader record: the list links and the
// reader lists under one process-wide mutex; the progress, lengths, rate, status and the finished
// flag as atomics, published with release after the bytes they announce are flushed to the file,
// and taken by each reader with acquire on its own thread.
#include "decoder/progressiveaudiofilereader.h"

#include "OrvaneHome.h"
#include "OrvaneMemory.h"
#include "decoder/audiofilereader.h"
#include "net/OrvaneHTTP.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

namespace Orvane {

namespace {

constexpr int readBufferBytes = 262144;  // 256 KiB, filled with one file read
constexpr int64_t frontMargin = 32768;   // readers stay this far behind the written front
constexpr auto lingerStep = std::chrono::milliseconds(500);

struct progressiveDownloader {
    // Under the list mutex.
    progressiveDownloader* next = nullptr;
    progressiveReaderInternals* readers = nullptr;
    bool cancelled = false;  // the transfer was stopped for want of readers: never attached to again

    // Set before the thread starts, then the thread's own.
    char* url = nullptr;
    httpRequest* request = nullptr;
    bool masked = false;  // stored masked: how every reader of this download must read it
    float inverseTotal = 0;
    std::chrono::steady_clock::time_point rateStart{};  // the rate window's start, unset before the first block
    int64_t rateStartBytes = 0;

    // Written by the thread, read by the readers.
    std::atomic<char*> filePath{nullptr};  // owned; freed only after the last reader has gone
    std::atomic<int64_t> totalBytes{0};    // the announced length, 0 until announced
    std::atomic<int64_t> writtenBytes{0};  // bytes flushed to the file
    std::atomic<float> progress{0};
    std::atomic<int> bytesPerSecond{0};
    std::atomic<int> status{0};            // 0 or the failure of the transfer
    std::atomic<bool> done{false};         // the whole file is written and closed
};

std::mutex& listMutex() {
    static std::mutex m;
    return m;
}
progressiveDownloader* downloaders = nullptr;  // under listMutex, in the order they started

}  // namespace

struct progressiveReaderInternals {
    progressiveReaderInternals* next = nullptr;  // in the downloader's reader list (list mutex)
    progressiveDownloader* downloader = nullptr;
    float* bufferedStartPercent;
    float* bufferedEndPercent;
    localAudioFileReader* localReader;
    progressiveCompletionCallback completion;
    void* userData;
    unsigned char* readBuffer = nullptr;
    char* url = nullptr;
    char* finishedPath = nullptr;  // owned copy handed to the completion callback
    int fd = -1;
    int64_t bufferStart = 0, bufferEnd = 0;
    bool fullRead = false;
    bool masked = false;
    bool handedOver = false;
};

namespace {

// A request whose first header is the loader's asks for the download to be stored masked.
bool asksMaskedStorage(const httpRequest* request) {
    const httpData* first = request ? request->headerList.first : nullptr;
    return first && first->key && std::strcmp(first->key, "QeldLoader") == 0;
}

void lowerThreadPriority() {
    // The lowest priority of the time-sharing policy: the download yields to everything else.
    sched_param param{};
    pthread_setschedparam(pthread_self(), SCHED_OTHER, &param);
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 19);
}

// Called by the exchange after each block written and flushed, and once with the final result.
bool downloadProgress(void* clientData, httpRequest*, httpResponse* response) {
    auto* d = static_cast<progressiveDownloader*>(clientData);
    if (!d->filePath.load(std::memory_order_relaxed) && response->filePath) {
        char* copy = strdup(response->filePath);
        if (copy) d->filePath.store(copy, std::memory_order_release);
    }
    int64_t total = d->totalBytes.load(std::memory_order_relaxed);
    if (!total && response->contentLength) {
        total = response->contentLength;
        d->inverseTotal = 1.0f / float(total);
        d->totalBytes.store(total, std::memory_order_release);
    }
    int64_t received = response->receivedBytes;
    int64_t written = total ? std::min(received, total) : received;
    d->progress.store(float(received) * d->inverseTotal, std::memory_order_relaxed);
    // The rate over windows of at least a second, timed by the monotonic clock: a window is
    // closed by the first block after its second, however late a busy machine lets that come.
    const auto now = std::chrono::steady_clock::now();
    if (d->rateStart == std::chrono::steady_clock::time_point{}) {
        d->rateStart = now;
        d->rateStartBytes = received;
    } else if (now - d->rateStart >= std::chrono::seconds(1)) {
        const double seconds = std::chrono::duration<double>(now - d->rateStart).count();
        const double perSecond = double(std::max<int64_t>(0, received - d->rateStartBytes)) / seconds;
        d->bytesPerSecond.store(int(std::min<double>(perSecond, INT_MAX)), std::memory_order_relaxed);
        d->rateStart = now;
        d->rateStartBytes = received;
    }
    // The exchange flushed these bytes before calling: a reader that sees the count finds them.
    d->writtenBytes.store(written, std::memory_order_release);
    std::lock_guard<std::mutex> lock(listMutex());
    bool anyReader = d->readers != nullptr;
    if (!anyReader && response->statusCode == 7) d->cancelled = true;
    return anyReader;
}

void* downloadThread(void* argument) {
    auto* d = static_cast<progressiveDownloader*>(argument);
    setCurrentThreadName("Progressive Download");
    lowerThreadPriority();

    httpRequest* request = d->request ? d->request->copy(d->url) : new httpRequest(static_cast<const char*>(d->url));
    bool masked = false;
    if (request) {
        if (!d->request) {
            request->timeoutSeconds = 60;
            request->maxRedirects = 20;
        }
        request->maxBodyBytes = UINT32_MAX;
        masked = d->masked;
    }
    d->status.store(0, std::memory_order_relaxed);
    const char* folder = OrvaneCommonData.tempFolderPath.load(std::memory_order_acquire);
    httpResponse* response = request ? request->sendBlocking(downloadProgress, d, folder, true,
                                                             masked ? ORVANE_HTTP_SCRAMBLE : nullptr)
                                     : nullptr;
    if (!response) {
        d->status.store(statusOutOfMemory, std::memory_order_release);
    } else {
        if (response->filePath && !d->filePath.load(std::memory_order_relaxed)) {
            d->filePath.store(response->filePath, std::memory_order_release);
            response->filePath = nullptr;
        }
        if (response->statusCode != 200) {
            d->status.store(int(response->statusCode), std::memory_order_release);
        } else if (d->filePath.load(std::memory_order_relaxed)) {
            d->writtenBytes.store(response->receivedBytes, std::memory_order_relaxed);
            d->progress.store(1.0f, std::memory_order_relaxed);
            d->done.store(true, std::memory_order_release);
        } else {
            d->status.store(500, std::memory_order_release);
        }
    }
    delete response;
    delete request;

    // Linger while readers are attached; the last one to go lets the file go.
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(listMutex());
            if (!d->readers) {
                for (progressiveDownloader** p = &downloaders; *p; p = &(*p)->next) {
                    if (*p == d) {
                        *p = d->next;
                        break;
                    }
                }
                break;
            }
        }
        std::this_thread::sleep_for(lingerStep);
    }
    if (char* path = d->filePath.load(std::memory_order_relaxed)) {
        unlink(path);
        std::free(path);
    }
    delete d->request;
    std::free(d->url);
    delete d;
    destroyInternalThread();
}

void detach(progressiveReaderInternals* in) {
    progressiveDownloader* d = in->downloader;
    if (!d) return;
    std::lock_guard<std::mutex> lock(listMutex());
    for (progressiveReaderInternals** p = &d->readers; *p; p = &(*p)->next) {
        if (*p == in) {
            *p = in->next;
            break;
        }
    }
    in->next = nullptr;
    in->downloader = nullptr;
}

}  // namespace

int progressiveDownloadCount() {
    std::lock_guard<std::mutex> lock(listMutex());
    int n = 0;
    for (progressiveDownloader* d = downloaders; d; d = d->next) n++;
    return n;
}

progressiveAudioFileReader::progressiveAudioFileReader(float* bufferedStartPercent, float* bufferedEndPercent,
                                                       localAudioFileReader* localReader,
                                                       progressiveCompletionCallback completion, void* userData)
    : internals(new progressiveReaderInternals{}) {
    internals->bufferedStartPercent = bufferedStartPercent;
    internals->bufferedEndPercent = bufferedEndPercent;
    internals->localReader = localReader;
    internals->completion = completion;
    internals->userData = userData;
    length = 0;
    fullyAvailable = false;
}

progressiveAudioFileReader::~progressiveAudioFileReader() {
    close();
    std::free(internals->finishedPath);
    delete internals;
}

namespace {

// Takes the download's state into the reader's own fields.
void takeProgress(progressiveAudioFileReader* r, progressiveReaderInternals* in) {
    progressiveDownloader* d = in->downloader;
    if (!d || in->handedOver) return;
    bool done = d->done.load(std::memory_order_acquire);
    int64_t written = d->writtenBytes.load(std::memory_order_acquire);
    int64_t total = d->totalBytes.load(std::memory_order_acquire);
    r->bytesPerSecond = d->bytesPerSecond.load(std::memory_order_relaxed);
    if (done) {
        *in->bufferedEndPercent = 1.0f;
        r->length = int32_t(std::min<int64_t>(written, INT32_MAX));
        r->lengthUnknown = false;
    } else if (written > 0) {
        // Without an announced length the total is not known until the end: 0, as for every
        // source (the bytes received so far would read as the end of the file).
        *in->bufferedEndPercent = d->progress.load(std::memory_order_relaxed);
        r->length = int32_t(std::min<int64_t>(total, INT32_MAX));
        r->lengthUnknown = total == 0;
    }
}

// The read buffer and the handle of the growing file.
void releaseGrowingFile(progressiveReaderInternals* in) {
    alignedFree(in->readBuffer);
    in->readBuffer = nullptr;
    if (in->fd >= 0) ::close(in->fd);
    in->fd = -1;
    in->bufferStart = in->bufferEnd = 0;
}

// Opens the local reader on the finished file; true when it serves from now on.
bool handOver(progressiveAudioFileReader* r, progressiveReaderInternals* in) {
    progressiveDownloader* d = in->downloader;
    const char* path = d ? d->filePath.load(std::memory_order_acquire) : nullptr;
    if (!path) return false;
    if (!in->finishedPath || std::strcmp(in->finishedPath, path) != 0) {
        std::free(in->finishedPath);
        in->finishedPath = strdup(path);
        if (!in->finishedPath) return false;
    }
    audioFormatHelp plain{};
    int status = in->localReader->open(in->finishedPath, in->fullRead, in->masked ? maskedFileHint() : &plain, 0, 0,
                                       nullptr);
    freeFormatHelpItems(&plain);
    if (status) return false;
    in->handedOver = true;
    r->length = in->localReader->length;
    r->fullyAvailable = true;
    r->stillGrowing = false;
    r->lengthUnknown = false;
    *in->bufferedEndPercent = 1.0f;
    releaseGrowingFile(in);
    if (in->completion) in->completion(in->userData, in->finishedPath);
    return true;
}

}  // namespace

int progressiveAudioFileReader::open(const char* path, bool fullRead, audioFormatHelp*, int, int,
                                     httpRequest* request) {
    progressiveReaderInternals* in = internals;
    if (!OrvaneCommonData.tempFolderPath.load(std::memory_order_acquire)) return statusNoTempFolder;
    if (!path) return statusPathNull;
    if (!fullRead) return statusMetadataOnlyOpen;
    if (in->url && std::strcmp(in->url, path) == 0) {
        // Nothing changes; a finished download is announced again to a decoder that forgot it.
        if (in->handedOver && in->completion && in->finishedPath) in->completion(in->userData, in->finishedPath);
        return 0;
    }

    close();
    std::free(in->finishedPath);
    in->finishedPath = nullptr;
    in->url = strdup(path);
    if (!in->url) return statusDecoderOutOfMemory;
    length = 0;
    lastReadOffset = 0;
    fullyAvailable = false;
    stillGrowing = true;
    lengthUnknown = false;
    disconnected = false;
    bytesPerSecond = 0;
    in->fullRead = fullRead;

    progressiveDownloader* started = nullptr;
    {
        std::lock_guard<std::mutex> lock(listMutex());
        progressiveDownloader* d = downloaders;
        progressiveDownloader** tail = &downloaders;
        // A live download, or a failed one while it still has readers to share its failure with.
        for (; d; tail = &d->next, d = d->next)
            if (!d->cancelled && !(d->readers == nullptr && d->status.load(std::memory_order_acquire) != 0) &&
                std::strcmp(d->url, path) == 0)
                break;
        if (!d) {
            d = new progressiveDownloader();
            d->url = strdup(path);
            d->request = request ? request->copy(path) : nullptr;
            d->masked = asksMaskedStorage(request);
            if (!d->url || (request && !d->request)) {
                delete d->request;
                std::free(d->url);
                delete d;
                return statusDecoderOutOfMemory;
            }
            *tail = d;
            started = d;
        }
        in->next = d->readers;
        d->readers = in;
        in->downloader = d;
        // The file is stored as the first reader's request asked: a later reader reads it so.
        in->masked = d->masked;
    }
    if (started && createInternalThread(downloadThread, started) != 0) {
        // No thread: nobody else can have found it yet without a thread to end it, so take it
        // back out of the list with this reader.
        std::lock_guard<std::mutex> lock(listMutex());
        for (progressiveDownloader** p = &downloaders; *p; p = &(*p)->next) {
            if (*p == started) {
                *p = started->next;
                break;
            }
        }
        for (progressiveReaderInternals* r = started->readers; r; r = r->next) r->downloader = nullptr;
        in->next = nullptr;
        std::free(in->url);
        in->url = nullptr;
        delete started->request;
        std::free(started->url);
        delete started;
        return statusDecoderOutOfMemory;
    }

    *in->bufferedStartPercent = 0;
    *in->bufferedEndPercent = in->downloader->progress.load(std::memory_order_relaxed);
    length = int32_t(std::min<int64_t>(in->downloader->totalBytes.load(std::memory_order_acquire), INT32_MAX));
    takeProgress(this, in);
    if (int status = in->downloader->status.load(std::memory_order_acquire)) return status;
    if (in->downloader->done.load(std::memory_order_acquire) && handOver(this, in)) {
        stillGrowing = false;
        lengthUnknown = false;
    }
    return 0;
}

void progressiveAudioFileReader::close() {
    progressiveReaderInternals* in = internals;
    detach(in);
    if (in->handedOver) in->localReader->close();
    in->handedOver = false;
    releaseGrowingFile(in);
    std::free(in->url);
    in->url = nullptr;
    length = 0;
    fullyAvailable = false;
}

int progressiveAudioFileReader::readAudioBytesUnaligned(unsigned char** data, int offset, int* bytes, int* status) {
    progressiveReaderInternals* in = internals;
    takeProgress(this, in);
    if (!in->handedOver && in->downloader && in->downloader->done.load(std::memory_order_acquire)) handOver(this, in);
    if (in->handedOver) {
        stillGrowing = false;
        lengthUnknown = false;
        int r = in->localReader->readAudioBytesUnaligned(data, offset, bytes, status);
        lastReadOffset = in->localReader->lastReadOffset;
        return r;
    }
    progressiveDownloader* d = in->downloader;
    if (!d) {
        *bytes = 0;
        if (status) *status = statusFileOpenError;
        return -1;
    }
    if (int failure = d->status.load(std::memory_order_acquire)) {
        *bytes = 0;
        if (status) *status = failure;
        if (failure == statusNetworkError) disconnected = true;
        return -1;
    }
    int n = *bytes;
    if (offset < 0 || n < 0) {
        *bytes = 0;
        if (status) *status = statusReadBufferError;
        return -1;
    }
    const int64_t front = d->writtenBytes.load(std::memory_order_acquire) - frontMargin;
    if (length >= 1 && offset >= length) {
        *bytes = 0;
        *data = nullptr;
        lastReadOffset = length;
        return 2;
    }
    // The request is served whole or not at all, as by every other source: a read cut at the
    // front would look like the end of the file (or, cut inside a frame, like a decoded nothing)
    // to the codec. Only the end of the file cuts it, and the read buffer's size.
    if (n > readBufferBytes) n = readBufferBytes;
    int result = 1;
    if (length >= 1 && int64_t(offset) + n >= length) {
        n = length - offset;
        result = 2;
    }
    if (int64_t(offset) + n > front) {
        *bytes = 0;
        return 0;
    }
    if (in->fd < 0 || !in->readBuffer) {
        const char* path = d->filePath.load(std::memory_order_acquire);
        if (in->fd < 0 && path) in->fd = ::open(path, O_RDONLY | O_CLOEXEC);
        if (!in->readBuffer) in->readBuffer = static_cast<unsigned char*>(alignedAllocZeroed(readBufferBytes));
        if (in->fd < 0 || !in->readBuffer) {
            *bytes = 0;
            if (status) *status = statusFileOpenError;
            return -1;
        }
    }
    if (offset >= in->bufferStart && int64_t(offset) + n <= in->bufferEnd) {
        *data = in->readBuffer + (offset - in->bufferStart);
        *bytes = n;
        lastReadOffset = offset;
        return result;
    }
    // Fills the buffer as far as the front allows: the reads that follow are served from it.
    const int64_t want = std::min<int64_t>(front - offset, readBufferBytes);
    int64_t got = 0;
    while (got < want) {
        ssize_t k = pread(in->fd, in->readBuffer + got, size_t(want - got), off_t(offset + got));
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) break;
        got += k;
    }
    if (got < want) {
        // The file holds less than the download announced: not yet.
        in->bufferStart = in->bufferEnd = 0;
        *bytes = 0;
        return 0;
    }
    if (in->masked)
        for (int64_t i = 0; i < got; i++) in->readBuffer[i] ^= storageMask;
    in->bufferStart = offset;
    in->bufferEnd = offset + got;
    *data = in->readBuffer;
    *bytes = n;
    lastReadOffset = offset;
    return result;
}

}  // namespace Orvane
