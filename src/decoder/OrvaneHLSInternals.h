#pragma once
// The HLS reader's state, shared by the decode path (hlsreader.cpp, the caller's thread) and the
// downloader thread (OrvaneHLSDownloader.cpp). Which lock guards what is written at each field.
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "decoder/OrvaneHLSPlaylist.h"
#include "net/OrvaneHTTP.h"
#include "timeStretching/OrvaneResampler.h"

namespace Orvane {

class musicFlowDecoder;

using hlsClock = std::chrono::steady_clock;

// Output rate of the reader.
inline constexpr int32_t hlsOutputRate = 48000;

struct hlsKey {
    std::string url;
    std::array<unsigned char, 16> key;
};

struct hlsreaderInternals {
    // Settings of the owning decoder, copied on the caller's thread at every call into these
    // atomics, which the downloader reads.
    bool& autoSwitchSetting;
    int& maxDownloadAttemptsSetting;
    int& bufferingSecondsSetting;
    std::atomic<int32_t> maxDownloadAttempts{100};
    std::atomic<int32_t> bufferingSeconds{86400};

    std::mutex wakeLock;               // guards the downloader's sleep and stopRequested
    std::condition_variable wakeSignal;
    bool stopRequested = false;        // wakeLock
    bool wakeRequested = false;        // wakeLock: a reason to look for work again
    bool downloaderWaiting = false;    // wakeLock

    std::mutex playlistLock;           // guards the playlists, their segments and the fields marked LOCK
    std::unique_ptr<M3U8> masterPlaylist;
    std::vector<std::unique_ptr<M3U8>> variantPlaylists;  // one slot per variant; empty for a media playlist
    M3U8* currentPlaylist = nullptr;   // LOCK
    M3U8* reloadPlaylist = nullptr;    // LOCK: a live playlist to fetch again
    int32_t playSegment = 0;           // LOCK: index in currentPlaylist of the segment to decode
    int32_t downloadStart = 0;         // LOCK: the downloader looks for work from here
    float bufferedStartPercent = 0;    // LOCK
    float bufferedEndPercent = 0;      // LOCK
    std::string failureText;           // LOCK: why downloads stopped; written once, then kept
    hlsClock::time_point nextReloadAt; // downloader only
    hlsClock::time_point retryAt;      // downloader only: back-off after a failure

    std::unique_ptr<httpRequest> customRequest;
    std::string tempFolder;
    std::vector<hlsKey> keys;          // downloader only; wiped when freed

    // Decoding (the caller's thread only).
    musicFlowDecoder* mp3FrameDecoder = nullptr;
    musicFlowDecoder* aacFrameDecoder = nullptr;  // null while the AAC decoder is not built
    musicFlowDecoder* aacProbeDecoder = nullptr;  // downloader only
    bool* aacProbeSbrSeen = nullptr;
    std::unique_ptr<Resampler> resampler;
    std::vector<unsigned char> probeBuffer;       // downloader only, 4096 bytes
    std::vector<unsigned char> segmentData;       // the open segment's audio bytes
    std::shared_ptr<const std::vector<int32_t>> currentFrameOffsets;
    std::vector<short> decodeBuffer;              // one compressed frame's PCM (2048 stereo frames)
    std::vector<float> resampleScratch;           // float frames of one resampled chunk
    std::vector<short> chunkBuffer;               // one resampled chunk
    int32_t chunkCapacity = 0;                    // frames chunkBuffer and resampleScratch hold
    int32_t pendingStart = 0, pendingFrames = 0;  // resampled frames not yet handed out
    int32_t segmentFrames = 0;                    // compressed frames of the open segment; 0 none
    int32_t frameIndex = 0;
    int32_t segmentCodec = 0, segmentRate = hlsOutputRate;
    int64_t openSequence = 0;                     // sequence number of the open segment
    int32_t currentCodec = 0;
    int32_t lastChunkFrames = 1024;
    int64_t framesSinceStart = 0;
    int64_t framesToSkip = 0;
    int64_t framesSinceReload = 0;
    int64_t durationFrames = 0;
    double streamDurationSeconds = 0;
    int32_t currentVariant = 0;
    int32_t playlistCount = 0;
    signed char liveLatencySeconds = -1;
    bool isLive = false;         // opened as a live or event stream
    bool threadStarted = false;  // the downloader runs and owns this record
    bool seekPending = false;
    bool waitingForSegment = true;

    // Both threads.
    std::atomic<int64_t> positionFrames{0};
    std::atomic<int32_t> failedDownloads{0};
    std::atomic<int32_t> currentBps{0};
    std::atomic<int32_t> lastDownloadBytes{0};
    std::atomic<bool> reloadFailed{false};

    hlsreaderInternals(bool& autoSwitch, int& attempts, int& buffering)
        : autoSwitchSetting(autoSwitch), maxDownloadAttemptsSetting(attempts), bufferingSecondsSetting(buffering) {}
    ~hlsreaderInternals();
};

// The downloader thread's body (argument: the state, which it frees when it ends).
void* hlsDownloaderThread(void* state);
// Wakes the downloader (a new position, a reload request, a consumed segment, a switch).
void hlsWakeDownloader(hlsreaderInternals* in);
// A request for `url` built from the custom request template.
httpRequest* hlsMakeRequest(hlsreaderInternals* in, const char* url);
// The measured rate (bits per second) after a transfer of `bytes` bytes in `ms` milliseconds
// (under 1 counts as 1): up to 10 MiB it is blended with the previous rate, weighted by the
// previous transfer's size `lastBytes`; larger transfers replace it.
int32_t hlsBlendedRate(int64_t bytes, int64_t ms, int32_t lastBytes, int32_t currentBps);
// Blends a transfer of `bytes` bytes that took from `start` to now into the measured rate.
void hlsMeasureRate(hlsreaderInternals* in, int64_t bytes, hlsClock::time_point start);
// The buffered range from downloadStart over the unbroken run of downloaded segments.
void hlsUpdatePercentsLOCK(hlsreaderInternals* in);
// The live-latency start: the last segment that starts at most the latency before the window's
// end (0 when the latency is off or the window is shorter).
int32_t hlsLiveTargetLOCK(const hlsreaderInternals* in);

}  // namespace Orvane
