// The "HLS downloader" thread of one HLS stream: live reloads, the choice of the next segment,
// keys (in memory only), segment transfers with the rate measurement, decryption, preparation and
// publication. Failures are counted per stream and per segment and retried after a back-off of
// about a target duration, so that the count reaches its limit in bounded time.
#include "OrvaneHome.h"
#include "decoder/OrvaneHLSInternals.h"
#include "decoder/OrvaneHLSSegment.h"
#include "net/OrvaneHTTP.h"
#include "net/OrvaneSecureWipe.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <thread>
#include <unistd.h>

namespace Orvane {

namespace {

using std::chrono::milliseconds;

// The wait after a failed transfer or reload: a target duration, bounded so that the attempts
// limit is reached in reasonable time.
milliseconds backoffOf(const M3U8* p) {
    double seconds = std::clamp(p->targetDurationSeconds, 0.25, 2.0);
    return milliseconds(int64_t(seconds * 1000));
}

struct transferWatch {
    hlsreaderInternals* in;
    const M3U8* playlist;
    int32_t downloadStart;
};

// Cancels a segment transfer when the listener switched variant, sought elsewhere, or the stream
// is being torn down.
bool downloadCallback(void* clientData, httpRequest*, httpResponse*) {
    auto* w = static_cast<transferWatch*>(clientData);
    {
        std::lock_guard<std::mutex> lock(w->in->wakeLock);
        if (w->in->stopRequested) return false;
    }
    std::lock_guard<std::mutex> lock(w->in->playlistLock);
    return w->in->currentPlaylist == w->playlist && w->in->downloadStart == w->downloadStart;
}

bool stopRequested(hlsreaderInternals* in) {
    std::lock_guard<std::mutex> lock(in->wakeLock);
    return in->stopRequested;
}

// Sleeps until woken, or until `until` when it is set.
void sleepUntil(hlsreaderInternals* in, hlsClock::time_point until, bool timed) {
    std::unique_lock<std::mutex> lock(in->wakeLock);
    in->downloaderWaiting = true;
    auto ready = [in] { return in->stopRequested || in->wakeRequested; };
    if (timed) in->wakeSignal.wait_until(lock, until, ready);
    else in->wakeSignal.wait(lock, ready);
    in->wakeRequested = false;
    in->downloaderWaiting = false;
}

// One failed attempt: counted for the stream and the segment, retried after the back-off. A
// permanent failure (a refused key method) takes the stream to the limit at once.
void countFailure(hlsreaderInternals* in, M3U8* p, int32_t index, int64_t sequence, const std::string& why,
                  bool permanent) {
    int32_t limit = std::max(1, in->maxDownloadAttempts.load(std::memory_order_relaxed));
    int32_t failed = in->failedDownloads.load(std::memory_order_relaxed);
    in->failedDownloads.store(permanent ? std::max(failed, limit) : failed + 1, std::memory_order_relaxed);
    {
        std::lock_guard<std::mutex> lock(in->playlistLock);
        if (index >= 0 && index < p->segmentCount() && p->segments[size_t(index)].sequenceNumber == sequence)
            p->segments[size_t(index)].failures++;
        if (in->failedDownloads.load(std::memory_order_relaxed) >= limit && in->failureText.empty())
            in->failureText = why;
    }
    in->retryAt = hlsClock::now() + backoffOf(p);
}

std::unique_ptr<httpResponse> fetchToMemory(hlsreaderInternals* in, const std::string& url) {
    std::unique_ptr<httpRequest> request(hlsMakeRequest(in, url.c_str()));
    if (!request) return std::make_unique<httpResponse>();
    return std::unique_ptr<httpResponse>(request->sendBlocking(nullptr, nullptr, nullptr, false, nullptr));
}

// Reloads a live playlist and merges it into the one in use.
void reload(hlsreaderInternals* in, M3U8* playlist, const std::string& url) {
    std::unique_ptr<httpResponse> response = fetchToMemory(in, url);
    hlsClock::time_point now = hlsClock::now();
    if (response->statusCode != 200) {
        if (response->statusCode >= 400) in->reloadFailed.store(true, std::memory_order_relaxed);
        countFailure(in, playlist, -1, 0, "HLS: the playlist " + url + " could not be reloaded (status " +
                                              std::to_string(response->statusCode) + ").", false);
        in->nextReloadAt = now + backoffOf(playlist);
        return;
    }
    in->reloadFailed.store(false, std::memory_order_relaxed);
    M3U8 newer(url.c_str(), reinterpret_cast<const char*>(response->body), size_t(std::max(0, response->bodySize)));
    std::lock_guard<std::mutex> lock(in->playlistLock);
    int32_t before = playlist->segmentCount();
    bool current = in->currentPlaylist == playlist;
    // The segment being played and everything after it stay, whatever left the window.
    int32_t removed = playlist->mergeLOCK(newer, current ? in->playSegment : INT32_MAX);
    if (in->reloadPlaylist == playlist) in->reloadPlaylist = nullptr;
    if (current) {
        in->playSegment -= removed;
        in->downloadStart = std::max(0, in->downloadStart - removed);
    }
    // An unchanged playlist is asked for again after half a target duration (RFC 8216, 6.3.4).
    bool grew = playlist->segmentCount() - before + removed > 0;
    in->nextReloadAt = grew ? now : now + milliseconds(int64_t(std::max(0.1, playlist->targetDurationSeconds / 2) * 1000));
}

struct candidate {
    M3U8* playlist = nullptr;
    int32_t index = -1;
    hlsSegment copy;  // url, key, IV, range and sequence number at the time of the choice
    int32_t downloadStart = 0;
};

// Chooses the next segment to fetch, or none.
bool chooseLOCK(hlsreaderInternals* in, candidate* c) {
    M3U8* p = in->currentPlaylist;
    int32_t b = std::max(1, in->bufferingSeconds.load(std::memory_order_relaxed));
    double limit = 0;
    bool live = p->playlistKind != hlsFinished || in->isLive;
    if (live) b = 86400;
    else limit = double(in->positionFrames.load(std::memory_order_relaxed) / hlsOutputRate + b);
    int32_t found = -1;
    for (int32_t i = std::max(0, in->downloadStart); i < p->segmentCount(); i++) {
        const hlsSegment& s = p->segments[size_t(i)];
        if (!live && s.startSeconds > limit) break;
        if (s.filePath.empty() && !s.obsolete) {
            found = i;
            break;
        }
    }
    if (found < 0 && b == 86401)
        for (int32_t i = 0; i < p->segmentCount() && found < 0; i++)
            if (p->segments[size_t(i)].filePath.empty() && !p->segments[size_t(i)].obsolete) found = i;
    if (found < 0) return false;
    const hlsSegment& s = p->segments[size_t(found)];
    c->playlist = p;
    c->index = found;
    c->copy.url = s.url;
    c->copy.keyUrl = s.keyUrl;
    c->copy.ivText = s.ivText;
    c->copy.keyRefusal = s.keyRefusal;
    c->copy.keyMethod = s.keyMethod;
    c->copy.byteRangeLength = s.byteRangeLength;
    c->copy.byteRangeOffset = s.byteRangeOffset;
    c->copy.sequenceNumber = s.sequenceNumber;
    c->downloadStart = in->downloadStart;
    return true;
}

// The key of a segment, from the cache or fetched once.
bool keyOf(hlsreaderInternals* in, const std::string& url, unsigned char key[16], int* status) {
    for (const hlsKey& k : in->keys)
        if (k.url == url) {
            std::memcpy(key, k.key.data(), 16);
            return true;
        }
    std::unique_ptr<httpResponse> response = fetchToMemory(in, url);
    *status = int(response->statusCode);
    bool ok = response->statusCode == 200 && response->body && response->bodySize >= 16;
    if (ok) {
        hlsKey k{url, {}};
        std::memcpy(k.key.data(), response->body, 16);
        std::memcpy(key, response->body, 16);
        in->keys.push_back(k);
        secureWipe(k.key.data(), 16);
    }
    if (response->body) secureWipe(response->body, size_t(std::max(0, response->bodySize)));
    return ok;
}

// Fetches, decrypts and prepares one segment, then publishes it.
void fetchSegment(hlsreaderInternals* in, candidate& c) {
    const hlsSegment& s = c.copy;
    const std::string what = "HLS: segment " + s.url;
    if (s.keyMethod == hlsKeyMethod::unsupported) {
        countFailure(in, c.playlist, c.index, s.sequenceNumber, "HLS: " + s.keyRefusal + " is not supported.", true);
        return;
    }
    unsigned char key[16], iv[16];
    if (s.keyMethod == hlsKeyMethod::aes128) {
        int status = 0;
        if (!hlsSegmentIV(s.ivText, s.sequenceNumber, iv)) {
            countFailure(in, c.playlist, c.index, s.sequenceNumber, "HLS: the IV " + s.ivText + " cannot be read.", true);
            return;
        }
        if (!keyOf(in, s.keyUrl, key, &status)) {
            countFailure(in, c.playlist, c.index, s.sequenceNumber,
                         "HLS: the key " + s.keyUrl + " could not be loaded (status " + std::to_string(status) + ").",
                         false);
            return;
        }
    }
    std::unique_ptr<httpRequest> request(hlsMakeRequest(in, s.url.c_str()));
    if (!request) return countFailure(in, c.playlist, c.index, s.sequenceNumber, what + ": out of memory.", false);
    char range[64];
    if (s.byteRangeLength > 0) {
        std::snprintf(range, sizeof range, "bytes=%lld-%lld", static_cast<long long>(s.byteRangeOffset),
                      static_cast<long long>(s.byteRangeOffset + s.byteRangeLength - 1));
        request->addHeader("Range", httpDataNotOwned, range, httpDataCopy);
    }
    request->maxRedirects = 60;
    transferWatch watch{in, c.playlist, c.downloadStart};
    hlsClock::time_point start = hlsClock::now();
    std::unique_ptr<httpResponse> response(
        request->sendBlocking(downloadCallback, &watch, in->tempFolder.c_str(), false, nullptr));
    if (response->statusCode != 200 || !response->filePath) {
        if (response->filePath) unlink(response->filePath);
        if (response->statusCode == statusCanceled) return;  // a seek or switch: not a failure
        countFailure(in, c.playlist, c.index, s.sequenceNumber,
                     what + " could not be loaded (status " + std::to_string(response->statusCode) + ").", false);
        return;
    }
    if (response->bodySize > 0) hlsMeasureRate(in, response->bodySize, start);
    std::string path = response->filePath;
    bool ok = true;
    // A server that ignored the Range header (or a local file) sent the whole resource.
    if (s.byteRangeLength > 0) ok = hlsCutRange(&path, in->tempFolder.c_str(), s.byteRangeOffset, s.byteRangeLength);
    if (ok && s.keyMethod == hlsKeyMethod::aes128) ok = hlsDecryptSegment(&path, in->tempFolder.c_str(), key, iv);
    secureWipe(key, sizeof key);
    hlsPreparedSegment prepared;
    ok = ok && hlsPrepareSegment(path, in->tempFolder.c_str(), in->aacProbeDecoder, in->aacProbeSbrSeen,
                                 in->probeBuffer.data(), &prepared);
    if (!ok) {
        countFailure(in, c.playlist, c.index, s.sequenceNumber, what + " holds no MP3 or AAC audio.", false);
        return;
    }
    std::lock_guard<std::mutex> lock(in->playlistLock);
    M3U8* p = c.playlist;
    if (c.index >= p->segmentCount() || p->segments[size_t(c.index)].sequenceNumber != s.sequenceNumber ||
        !p->segments[size_t(c.index)].filePath.empty()) {
        unlink(prepared.filePath.c_str());  // the segment left meanwhile
        return;
    }
    hlsSegment& target = p->segments[size_t(c.index)];
    target.filePath = std::move(prepared.filePath);
    target.ownsFile = true;
    target.audioOffset = prepared.audioOffset;
    target.audioBytes = prepared.audioBytes;
    target.frameCount = prepared.frameCount;
    target.codec = prepared.codec;
    target.sampleRate = prepared.sampleRate;
    target.framesPerChunk = prepared.framesPerChunk;
    target.frameOffsets = std::make_shared<const std::vector<int32_t>>(std::move(prepared.frameOffsets));
    in->failedDownloads.store(0, std::memory_order_relaxed);
    if (p == in->currentPlaylist) hlsUpdatePercentsLOCK(in);
}

}  // namespace

httpRequest* hlsMakeRequest(hlsreaderInternals* in, const char* url) {
    return in->customRequest ? in->customRequest->copy(url) : new httpRequest(url);
}

int32_t hlsBlendedRate(int64_t bytes, int64_t ms, int32_t lastBytes, int32_t currentBps) {
    ms = std::max<int64_t>(1, ms);  // a transfer under a millisecond counts as one
    double bps = double(bytes) * 8000.0 / double(ms);
    if (bytes <= 10485760 && lastBytes > 0) {
        double w = double(lastBytes) / double(lastBytes + bytes);
        bps = bps * (1 - w) + double(currentBps) * w;
    }
    return int32_t(std::min(bps, double(INT32_MAX)));
}

void hlsMeasureRate(hlsreaderInternals* in, int64_t bytes, hlsClock::time_point start) {
    int64_t ms = std::chrono::duration_cast<milliseconds>(hlsClock::now() - start).count();
    in->currentBps.store(hlsBlendedRate(bytes, ms, in->lastDownloadBytes.load(std::memory_order_relaxed),
                                        in->currentBps.load(std::memory_order_relaxed)),
                         std::memory_order_relaxed);
    in->lastDownloadBytes.store(int32_t(std::min<int64_t>(bytes, INT32_MAX)), std::memory_order_relaxed);
}

void hlsWakeDownloader(hlsreaderInternals* in) {
    {
        std::lock_guard<std::mutex> lock(in->wakeLock);
        in->wakeRequested = true;
    }
    in->wakeSignal.notify_all();
}

void* hlsDownloaderThread(void* state) {
    auto* in = static_cast<hlsreaderInternals*>(state);
    setCurrentThreadName("HLS downloader");
    // The default policy's own priority on a machine with cores to spare, else the lowest.
    unsigned cores = std::thread::hardware_concurrency();
    setCurrentThreadPriority(cores >= 3 && cores <= 4096 ? ThreadPriority::Default : ThreadPriority::Lowest);
    in->failedDownloads.store(0, std::memory_order_relaxed);
    in->nextReloadAt = in->retryAt = hlsClock::now();
    while (!stopRequested(in)) {
        hlsClock::time_point now = hlsClock::now();
        M3U8* reloadTarget = nullptr;
        std::string reloadUrl;
        candidate c;
        bool haveCandidate = false;
        bool reloadWaiting = false;
        int32_t limit = std::max(1, in->maxDownloadAttempts.load(std::memory_order_relaxed));
        bool exhausted = in->failedDownloads.load(std::memory_order_relaxed) >= limit;
        {
            std::lock_guard<std::mutex> lock(in->playlistLock);
            if (in->reloadPlaylist && !exhausted) {
                if (now >= in->nextReloadAt) {
                    reloadTarget = in->reloadPlaylist;
                    reloadUrl = reloadTarget->playlistUrl;
                } else {
                    reloadWaiting = true;
                }
            }
            if (!reloadTarget && !exhausted) haveCandidate = chooseLOCK(in, &c);
        }
        if (reloadTarget) {
            reload(in, reloadTarget, reloadUrl);
            continue;
        }
        // After a failure the next attempt waits out the back-off; a seek clears the count.
        if (haveCandidate && in->failedDownloads.load(std::memory_order_relaxed) > 0 && now < in->retryAt) {
            sleepUntil(in, in->retryAt, true);
            continue;
        }
        if (!haveCandidate) {
            // Nothing to do: sleep until woken (or until a reload is due).
            sleepUntil(in, in->nextReloadAt, reloadWaiting);
            continue;
        }
        fetchSegment(in, c);
    }
    delete in;
    return nullptr;
}

}  // namespace Orvane
