// The HLS reader: opening (playlists, variant choice, the downloader's start), the decode path
// over prepared segments with resampling to 48 kHz, seeking, variant switching and live latency.
#include "decoder/hlsreader.h"

#include "OrvaneHome.h"
#include "OrvaneStatus.h"
#include "decoder/OrvaneAACDecoder.h"
#include "decoder/OrvaneDecoderInterfaces.h"
#include "decoder/OrvaneHLSInternals.h"
#include "decoder/OrvaneMP3Decoder.h"
#include "net/OrvaneHTTP.h"
#include "net/OrvaneSecureWipe.h"
#include "timeStretching/OrvaneResampler.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

namespace Orvane {

namespace {

// An AAC frame decoder; *sbrSeen points at its flag of SBR payloads seen.
musicFlowDecoder* newAACFrameDecoder(bool probeOnly, bool** sbrSeen) {
    auto* d = new aacDecoder(probeOnly);
    *sbrSeen = &d->sbrSeen;
    return d;
}

// PCM frames one compressed frame yields.
int32_t framesOfCodec(int32_t codec) { return codec == hlsCodecMP3 ? 1152 : codec == hlsCodecAACSBR ? 2048 : 1024; }

// The AAC frame decoder (made by newAACFrameDecoder) yields the frames of the segment's codec.
void announceAACFrames(musicFlowDecoder* d, int32_t codec) {
    // The downcast holds only for a decoder made by newAACFrameDecoder. An MP3 segment leaves the
    // block length of the idle AAC decoder as it was.
    if (d && codec != hlsCodecMP3) static_cast<aacDecoder*>(d)->framesPerBlock = framesOfCodec(codec);
}

// The largest count framesOfCodec returns. decodeBuffer and the resampling buffers are sized from
// it, so a codec with longer frames must raise it first.
constexpr int32_t kMaxFramesPerFrame = 2048;

// Copies the decoder's settings for the downloader.
void syncSettings(hlsreaderInternals* in) {
    // The settings are plain fields of the owning decoder. The downloader runs on another thread
    // and gets them through these atomics, so a changed setting reaches it at the next open,
    // decode or seek.
    in->maxDownloadAttempts.store(in->maxDownloadAttemptsSetting, std::memory_order_relaxed);
    in->bufferingSeconds.store(in->bufferingSecondsSetting, std::memory_order_relaxed);
}

bool downloadsFailed(hlsreaderInternals* in) {
    // A setting of 0 or less counts as 1. Without that, 0 failures would already satisfy the
    // comparison and decoding would answer -2 before anything had failed.
    return in->failedDownloads.load(std::memory_order_relaxed) >= std::max(1, in->maxDownloadAttemptsSetting);
}

// The live-latency skip: playback starts at the latency target; segments before it leave the
// window. Never moves the play segment backwards.
void skipSegmentsWhenLiveForLowLatencyLOCK(hlsreaderInternals* in) {
    // The caller holds playlistLock, as for the other functions whose names end in LOCK.
    M3U8* p = in->currentPlaylist;
    if (!in->isLive || p->segmentCount() < 2) return;
    int32_t target = hlsLiveTargetLOCK(in);
    if (target <= in->playSegment) return;
    for (int32_t i = 0; i < target; i++) p->segments[size_t(i)].obsolete = true;
    in->playSegment = target;
    // The maximum keeps a download start that is already past the target from being pulled back to
    // it.
    in->downloadStart = std::max(in->downloadStart, target);
}

// Only leaves a note under the lock. The paths through decodeAudio and switchToAlternative wake
// the downloader afterwards. A finished playlist gains no more segments, so it is not asked for
// again.
void requestReloadLOCK(hlsreaderInternals* in) {
    if (in->currentPlaylist->playlistKind != hlsFinished) in->reloadPlaylist = in->currentPlaylist;
}

// First index of `p` whose sequence number is at least `sequence` (the count when none).
int32_t indexOfSequence(const M3U8* p, int64_t sequence) {
    // Relies on sequence numbers rising along the list. With segments 7, 8 and 9, asking for 8
    // gives 1, and asking for 10 gives 3, which callers read as "past the last segment".
    int32_t i = 0;
    while (i < p->segmentCount() && p->segments[size_t(i)].sequenceNumber < sequence) i++;
    return i;
}

// Ends the open segment and finds its successor by sequence number, not by adding 1 to
// playSegment: a reload or a variant switch may have changed the indices while the segment was
// playing. A segmentFrames of 0 makes decodeAudio open the next one. Takes playlistLock, so it
// must not be called with the lock held.
void closeSegment(hlsreaderInternals* in) {
    in->segmentFrames = 0;
    in->frameIndex = 0;
    std::lock_guard<std::mutex> lock(in->playlistLock);
    in->playSegment = indexOfSequence(in->currentPlaylist, in->openSequence + 1);
}

// Opens the segment at playSegment: Decoder_OK, Decoder_EndOfFile or Decoder_BufferingNeeded.
int getCurrentFile(hlsreaderInternals* in) {
    // Stays 0 on every path that fails, so the next decodeAudio call tries to open the segment
    // again. What decoding needs is copied out under the lock, and the file is then read without
    // holding it up.
    in->segmentFrames = 0;
    in->currentFrameOffsets.reset();
    std::string path;
    int32_t audioOffset = 0, audioBytes = 0, frameCount = 0, rate = hlsOutputRate, perChunk = 0, codec = 0;
    {
        std::lock_guard<std::mutex> lock(in->playlistLock);
        M3U8* p = in->currentPlaylist;
        bool ended = p->playlistKind == hlsFinished;
        if (in->isLive && !ended) {
            // After a stall the live window may have moved on, so the latency target is applied
            // again and playback rejoins there instead of staying further behind.
            if (in->waitingForSegment) {
                in->waitingForSegment = false;
                skipSegmentsWhenLiveForLowLatencyLOCK(in);
            }
            // At or beyond the target little of the window is left to play, so newer segments are
            // asked for before they run out.
            if (in->playSegment >= hlsLiveTargetLOCK(in)) requestReloadLOCK(in);
        }
        // Segments that left the window before they were fetched are never fetched: go on.
        while (in->playSegment < p->segmentCount() && p->segments[size_t(in->playSegment)].obsolete &&
               p->segments[size_t(in->playSegment)].filePath.empty())
            in->playSegment++;
        if (in->playSegment >= p->segmentCount()) {
            if (!ended) {
                in->waitingForSegment = true;
                return Decoder_BufferingNeeded;
            }
            // Provisional when decodeAudio has already produced frames in this call, because
            // positionFrames does not count them yet. decodeAudio sets both values again once it
            // has added them.
            in->durationFrames = in->positionFrames.load(std::memory_order_relaxed);
            in->streamDurationSeconds = double(in->durationFrames) / hlsOutputRate;
            return Decoder_EndOfFile;
        }
        const hlsSegment& s = p->segments[size_t(in->playSegment)];
        if (s.filePath.empty()) {
            in->waitingForSegment = true;
            return Decoder_BufferingNeeded;
        }
        path = s.filePath;
        // The reader keeps its own handle on the offsets, since the segment entry may be used only
        // while the lock is held.
        in->currentFrameOffsets = s.frameOffsets;
        in->openSequence = s.sequenceNumber;
        audioOffset = s.audioOffset, audioBytes = s.audioBytes, frameCount = s.frameCount;
        rate = s.sampleRate, perChunk = s.framesPerChunk, codec = s.codec;
    }
    // The file is read whole: a merge may delete it once the segment has left the window.
    bool ok = false;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        // Sixteen zeroed bytes follow the audio, so a decoder that reads a little past the last
        // frame still finds memory of this buffer.
        in->segmentData.resize(size_t(audioBytes) + 16);
        ok = std::fseek(f, audioOffset, SEEK_SET) == 0 &&
             std::fread(in->segmentData.data(), 1, size_t(audioBytes), f) == size_t(audioBytes);
        std::memset(in->segmentData.data() + audioBytes, 0, 16);
        std::fclose(f);
    }
    // A file that cannot be read in full is treated like one not yet fetched: decodeAudio reports
    // buffering and the next call tries again.
    if (!ok || !in->currentFrameOffsets || rate <= 0) {
        in->waitingForSegment = true;
        return Decoder_BufferingNeeded;
    }
    in->segmentFrames = frameCount;
    in->segmentCodec = codec;
    in->segmentRate = rate;
    announceAACFrames(in->aacFrameDecoder, codec);
    // Decoder state carries over between segments of one codec, which keeps the joins continuous.
    // It is dropped only when the codec value changes, and that includes a change between AAC with
    // and without SBR.
    if (codec != in->currentCodec) {
        in->mp3FrameDecoder->reset();
        if (in->aacFrameDecoder) in->aacFrameDecoder->reset();
        in->currentCodec = codec;
    }
    // Input frames consumed per output frame: 44100 Hz gives 0.91875. Equal rates give exactly 1.
    in->resampler->rate = rate == hlsOutputRate ? 1.0f : float(rate) / float(hlsOutputRate);
    // One compressed frame resampled: at most frames / rate + 1 output frames, plus a guard.
    int32_t need = int32_t(std::ceil(double(kMaxFramesPerFrame) * hlsOutputRate / rate)) + 4;
    // For 44100 Hz the need is 2230 + 4 = 2234 frames, which fits the initial 4096. For 22050 Hz
    // it is 4459 + 4 = 4463, so the buffers grow. They never shrink. Assigning wipes chunkBuffer,
    // so this function may run only when pendingFrames is 0, which both callers ensure.
    if (need > in->chunkCapacity) {
        in->chunkCapacity = need;
        in->resampleScratch.assign(size_t(need) * 2, 0.0f);
        in->chunkBuffer.assign(size_t(need) * 2, 0);
    }
    // A chunk length of 0 means it is not known, and the last known value stays.
    if (perChunk > 0) in->lastChunkFrames = perChunk;
    in->waitingForSegment = false;
    return Decoder_OK;
}

// Decodes compressed frame `index` of the open segment into decodeBuffer.
bool decodeFrame(hlsreaderInternals* in, int32_t index, bool* end) {
    *end = false;
    // Running past the last frame is reported through *end, so that callers can tell it from a
    // frame that merely fails to decode.
    if (index >= in->segmentFrames) {
        *end = true;
        return false;
    }
    // The table has one entry more than there are frames, the last being the end of the data.
    // Offsets {0, 417, 835} describe two frames, and frame 1 covers bytes 417 to 834.
    const std::vector<int32_t>& offsets = *in->currentFrameOffsets;
    int32_t at = offsets[size_t(index)], next = offsets[size_t(index) + 1];
    int32_t total = offsets.back();
    unsigned char* cursor = in->segmentData.data() + at;
    int sync = 0;
    if (in->segmentCodec == hlsCodecMP3) {
        // Main data may come from earlier frames: the decoder scans from this frame's header.
        int bytes = std::min(2048, total - at);
        if (bytes < 6) return false;
        return in->mp3FrameDecoder->decodeFrame(&sync, &cursor, bytes, in->decodeBuffer.data()) == musicFlowFrameDecoded;
    }
    int bytes = next - at;
    // An AAC frame is handed over with exactly its own bytes. A size outside these limits counts
    // as undecodable, and decodeChunk turns that into silence.
    if (!in->aacFrameDecoder || bytes < 4 || bytes > 1048576) return false;
    return in->aacFrameDecoder->decodeFrame(&sync, &cursor, bytes, in->decodeBuffer.data()) == musicFlowFrameDecoded;
}

musicFlowDecoder* decoderOf(hlsreaderInternals* in) {
    return in->segmentCodec == hlsCodecMP3 ? in->mp3FrameDecoder : in->aacFrameDecoder;
}

// The AAC decoder may be null, in which case there is nothing to reset.
void resetCurrentDecoder(hlsreaderInternals* in) {
    if (musicFlowDecoder* d = decoderOf(in)) d->reset();
}

// Decodes the frames before frameIndex after a seek so that the decoder's state (overlap, bit
// reservoir) is in place. False when the segment ended meanwhile.
bool prime(hlsreaderInternals* in) {
    // Works backwards, then forwards. For frame 20 it tries frames 18 down to 9, each on a freshly
    // reset decoder, until one decodes, then decodes from the one after it up to 19. If none
    // decodes it starts at frame 8. The output is discarded, since decodeChunk overwrites
    // decodeBuffer with frame 20.
    resetCurrentDecoder(in);
    int32_t n = in->frameIndex;
    int32_t start = std::max(n, 2) - 2, floor = std::max(n, 12) - 12;
    int32_t from = start;
    bool end = false;
    if (start > floor) {
        from = floor;
        // A frame that decodes straight after a reset is taken as a usable starting point. One
        // that fails may depend on earlier frames, so the search goes one further back.
        for (int32_t i = start; i > floor; i--) {
            if (decodeFrame(in, i, &end)) {
                from = i + 1;
                break;
            }
            if (end) return false;
            resetCurrentDecoder(in);
        }
    }
    for (int32_t i = from; i < n; i++) {
        if (!decodeFrame(in, i, &end)) {
            if (end) return false;
            // A failure here does not stop priming: the decoder starts afresh with the next frame.
            resetCurrentDecoder(in);
        }
    }
    return true;
}

// One compressed frame into chunkBuffer at 48 kHz, with the start silence applied; the frames it
// yields (0 when the segment ended).
int32_t decodeChunk(hlsreaderInternals* in) {
    bool end = false;
    int32_t m = framesOfCodec(in->segmentCodec);
    if (!decodeFrame(in, in->frameIndex, &end)) {
        if (end) return 0;
        std::memset(in->decodeBuffer.data(), 0, size_t(m) * 4);  // an undecodable frame is silence
    }
    // Silence goes through the resampler as well, so an undecodable frame still takes up its time
    // and the audio after it is not shifted.
    int32_t o = in->resampler->process16(in->decodeBuffer.data(), in->resampleScratch.data(), in->chunkBuffer.data(),
                                         m, false, false, 0.0f);
    o = std::min(o, in->chunkCapacity);
    in->lastChunkFrames = std::max(in->lastChunkFrames, o);
    // The decoders' first output frames are their start-up transient.
    int64_t c = in->framesSinceStart;
    int32_t silent = 0;
    // The count is in compressed frames and runs on across segments. With 1152-frame MP3 chunks
    // the first is silent and then 576 frames of the second. With 1024-frame AAC chunks the first
    // two are silent and then 64 frames of the third.
    if (in->segmentCodec == hlsCodecMP3) silent = c == 0 ? o : c == 1 ? o / 2 : 0;
    else silent = c <= 1 ? o : c == 2 ? o / 16 : 0;
    std::memset(in->chunkBuffer.data(), 0, size_t(silent) * 4);
    in->frameIndex++;
    in->framesSinceStart++;
    return o;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

hlsreaderInternals::~hlsreaderInternals() {
    // Variant playlists first, then the master: each deletes the files of its segments.
    variantPlaylists.clear();
    masterPlaylist.reset();
    delete mp3FrameDecoder;
    delete aacFrameDecoder;
    delete aacProbeDecoder;
    // The key bytes are wiped before their memory is released, so they do not linger on the heap.
    for (hlsKey& k : keys) secureWipe(k.key.data(), k.key.size());
}

// The index of the last segment starting no later than liveLatencySeconds before the end. With six
// 10-second segments from 0 and a latency of 20, that point is 40 seconds and the result is 4. A
// negative latency, or a playlist that ends sooner than the latency, gives 0. Call it with
// playlistLock held.
int32_t hlsLiveTargetLOCK(const hlsreaderInternals* in) {
    const M3U8* p = in->currentPlaylist;
    double from = p->totalSeconds - double(in->liveLatencySeconds);
    if (in->liveLatencySeconds < 0 || from <= 0) return 0;
    int32_t target = 0;
    for (int32_t i = 0; i < p->segmentCount(); i++)
        if (p->segments[size_t(i)].startSeconds <= from) target = i;
    return target;
}

// Measures the unbroken run of fetched segments from downloadStart, stopping at the first without
// a file. In a 100-second stream, a start at 20 seconds with two 10-second segments fetched gives
// 0.2 to 0.4. Live streams, an unknown duration and a start past the last segment give 0 for both.
// Call it with playlistLock held.
void hlsUpdatePercentsLOCK(hlsreaderInternals* in) {
    const M3U8* p = in->currentPlaylist;
    if (in->isLive || in->streamDurationSeconds <= 0 || in->downloadStart >= p->segmentCount()) {
        in->bufferedStartPercent = in->bufferedEndPercent = 0;
        return;
    }
    size_t i = size_t(in->downloadStart);
    double start = p->segments[i].startSeconds, end = start;
    for (; i < p->segments.size() && !p->segments[i].filePath.empty(); i++) end = p->segments[i].endSeconds;
    in->bufferedStartPercent = float(std::min(start, in->streamDurationSeconds) / in->streamDurationSeconds);
    in->bufferedEndPercent = float(std::min(end, in->streamDurationSeconds) / in->streamDurationSeconds);
}

hlsreader::hlsreader(bool& autoSwitch, int& maxDownloadAttempts, int& bufferingSeconds, httpRequest* request)
    : internals(new hlsreaderInternals(autoSwitch, maxDownloadAttempts, bufferingSeconds)) {
    hlsreaderInternals* in = internals;
    // The reader keeps its own copy, so the caller's request need not outlive this call.
    if (request) in->customRequest.reset(request->copy(nullptr));
    in->mp3FrameDecoder = new mp3Decoder();
    in->aacFrameDecoder = newAACFrameDecoder(false, &in->aacProbeSbrSeen);
    // Must come after the line above: both calls write the same pointer, and it has to end up at
    // the flag of the probe decoder.
    in->aacProbeDecoder = newAACFrameDecoder(true, &in->aacProbeSbrSeen);
    in->resampler = std::make_unique<Resampler>();
    in->probeBuffer.assign(4096, 0);
    // Two samples per frame for stereo, with some room to spare at the end.
    in->decodeBuffer.assign(size_t(kMaxFramesPerFrame) * 2 + 64, 0);
    in->chunkCapacity = 4096;
    in->resampleScratch.assign(size_t(in->chunkCapacity) * 2, 0.0f);
    in->chunkBuffer.assign(size_t(in->chunkCapacity) * 2, 0);
    syncSettings(in);
}

hlsreader::~hlsreader() {
    hlsreaderInternals* in = internals;
    const bool threadRuns = in->threadStarted;
    // Without a downloader nobody else would free the state, so it is deleted here. This covers a
    // reader never opened and one whose open failed.
    if (!threadRuns) {
        delete in;
        return;
    }
    // Signalled with the lock held: the downloader frees the state (the condition variable with
    // it) as soon as it sees the flag.
    std::lock_guard<std::mutex> lock(in->wakeLock);
    in->stopRequested = true;
    in->wakeRequested = true;
    in->wakeSignal.notify_all();
}

int hlsreader::open(const char* url, signed char liveLatencySeconds) {
    hlsreaderInternals* in = internals;
    if (!url) return statusPathNull;
    if (in->masterPlaylist) return statusDecoderOutOfMemory;  // one open per reader
    syncSettings(in);
    const char* temp = OrvaneCommonData.tempFolderPath.load(std::memory_order_acquire);
    if (!temp) return statusNoTempFolder;
    in->tempFolder = temp;
    in->liveLatencySeconds = liveLatencySeconds;

    // Fetches one playlist, blocking the caller's thread. Anything but a 200 answer gives null
    // with the reason in *status, which open returns for the master and ignores for a single
    // variant.
    auto fetch = [in](const char* u, int* status) -> std::unique_ptr<M3U8> {
        std::unique_ptr<httpRequest> request(hlsMakeRequest(in, u));
        if (!request) {
            *status = statusOutOfMemory;
            return nullptr;
        }
        hlsClock::time_point start = hlsClock::now();
        std::unique_ptr<httpResponse> response(request->sendBlocking(nullptr, nullptr, nullptr, false, nullptr));
        *status = int(response->statusCode);
        if (response->statusCode != 200) return nullptr;
        if (response->bodySize > 0) hlsMeasureRate(in, response->bodySize, start);
        // The size is clamped before the conversion, because a negative one would become a huge
        // unsigned length.
        return std::make_unique<M3U8>(u, reinterpret_cast<const char*>(response->body), size_t(std::max(0, response->bodySize)));
    };
    int status = 0;
    std::unique_ptr<M3U8> master = fetch(url, &status);
    if (!master) return status;
    in->failedDownloads.store(0, std::memory_order_relaxed);
    // Moving the owning pointer later does not move the playlist itself, so this raw pointer stays
    // valid. If the URL names a playlist without variants, it is the one that gets played.
    M3U8* current = master.get();
    if (master->variantCount() > 0) {
        // Slots match the master's variant list index for index. One that failed to load stays
        // null, so every use of a slot has to check it.
        in->variantPlaylists.resize(size_t(master->variantCount()));
        int32_t firstKind = -1;
        for (size_t i = 0; i < in->variantPlaylists.size(); i++) {
            int variantStatus = 0;
            in->variantPlaylists[i] = fetch(master->variants[i].url.c_str(), &variantStatus);
            if (!in->variantPlaylists[i]) continue;
            in->playlistCount++;
            int32_t kind = in->variantPlaylists[i]->playlistKind;
            if (firstKind < 0) firstKind = kind;
            else if ((kind == hlsFinished) != (firstKind == hlsFinished)) {
                in->variantPlaylists.clear();
                return statusInvalidHLSStream;
            }
        }
        if (in->playlistCount == 0) {
            in->variantPlaylists.clear();
            return statusEmptyHLSStream;
        }
        // The chosen variant, or the first that loaded when its playlist failed.
        int32_t chosen = master->chosenVariant;
        // The search below ends because at least one playlist has loaded by now.
        if (!in->variantPlaylists[size_t(chosen)]) {
            chosen = 0;
            while (!in->variantPlaylists[size_t(chosen)]) chosen++;
        }
        in->currentVariant = chosen;
        current = in->variantPlaylists[size_t(chosen)].get();
        master->playlistKind = current->playlistKind;
    }
    in->isLive = current->playlistKind != hlsFinished;
    if (in->isLive) {
        in->durationFrames = kPositionNotKnown;
        in->streamDurationSeconds = 44739;
    } else {
        in->streamDurationSeconds = current->totalSeconds;
        // Whole seconds only: 12.7 seconds become 12 * 48000 = 576000 frames, while
        // streamDurationSeconds keeps 12.7. Reaching the end replaces both with the decoded
        // length.
        in->durationFrames = int64_t(std::floor(current->totalSeconds)) * hlsOutputRate;
    }
    {
        std::lock_guard<std::mutex> lock(in->playlistLock);
        in->currentPlaylist = current;
        in->masterPlaylist = std::move(master);
        skipSegmentsWhenLiveForLowLatencyLOCK(in);
        hlsUpdatePercentsLOCK(in);
    }
    if (createInternalThread(hlsDownloaderThread, in) != 0) {
        // Taking the playlists back leaves currentPlaylist null, which makes decodeAudio and seek
        // return at once.
        std::lock_guard<std::mutex> lock(in->playlistLock);
        in->variantPlaylists.clear();
        in->masterPlaylist.reset();
        in->currentPlaylist = nullptr;
        return statusDecoderOutOfMemory;
    }
    // Set only once the thread exists, since the destructor uses it to decide who frees the state.
    in->threadStarted = true;
    return 0;
}

int hlsreader::decodeAudio(short* output, int numberOfFrames) {
    hlsreaderInternals* in = internals;
    syncSettings(in);
    if (!in->currentPlaylist || numberOfFrames <= 0) return 0;
    if (downloadsFailed(in)) return -2;
    if (in->isLive) {
        // Counts the frames asked for, not those delivered, so the reload timer keeps running
        // while the stream is buffering.
        in->framesSinceReload += numberOfFrames;
        if (in->reloadFailed.load(std::memory_order_relaxed)) return -1;
        std::lock_guard<std::mutex> lock(in->playlistLock);
        const M3U8* p = in->currentPlaylist;
        double window = p->segments.empty() ? p->targetDurationSeconds
                                             : p->totalSeconds - p->segments.front().startSeconds;
        // A reload is due after one window's length of requested audio: a 60-second window gives
        // 2880000 frames.
        if (double(in->framesSinceReload) > hlsOutputRate * window) {
            in->framesSinceReload = 0;
            requestReloadLOCK(in);
        }
    }
    // Switching down when the measured rate falls below the variant's bandwidth.
    if (in->autoSwitchSetting && in->playlistCount > 0) {
        const std::vector<hlsVariant>& v = in->masterPlaylist->variants;
        int64_t bps = in->currentBps.load(std::memory_order_relaxed);
        // A rate of 0 means nothing has been measured yet, so no switch is made.
        if (bps > 0 && bps < v[size_t(in->currentVariant)].bandwidth) {
            int32_t best = -1;
            for (size_t i = 0; i < v.size(); i++) {
                if (!in->variantPlaylists[i] || bps - v[i].bandwidth < 0) continue;
                // The smallest gap wins, which is the highest bandwidth that still fits. At 900000
                // bits per second, variants of 2000000, 800000 and 300000 lead to the one of
                // 800000. If none fits, the current variant stays.
                if (best < 0 || bps - v[i].bandwidth < bps - v[size_t(best)].bandwidth) best = int32_t(i);
            }
            // playlistLock must be free here, because switchToAlternative takes it itself.
            if (best >= 0) switchToAlternative(best);
        }
    }

    int64_t produced = 0;
    int result = 0;
    bool ended = false;
    while (produced < numberOfFrames) {
        if (in->pendingFrames > 0) {
            // Chunks and requests need not line up: of a 1152-frame chunk a request for 1000 takes
            // 1000, and the other 152 wait in chunkBuffer for the next call.
            int32_t n = int32_t(std::min<int64_t>(in->pendingFrames, numberOfFrames - produced));
            std::memcpy(output + produced * 2, in->chunkBuffer.data() + size_t(in->pendingStart) * 2, size_t(n) * 4);
            in->pendingStart += n;
            in->pendingFrames -= n;
            produced += n;
            continue;
        }
        if (in->segmentFrames <= 0) {
            int r = getCurrentFile(in);
            if (r != Decoder_OK) {
                ended = r == Decoder_EndOfFile;
                result = ended ? 0 : -1;
                break;
            }
        }
        if (in->seekPending) {
            // Cleared before priming, so a segment that turns out too short is not primed for
            // again. The next one then starts at its first frame, and what is left of framesToSkip
            // still applies.
            in->seekPending = false;
            if (!prime(in)) {
                closeSegment(in);
                continue;
            }
        }
        int32_t o = decodeChunk(in);
        // Closing resets the segment's counters but leaves chunkBuffer alone, so the frames just
        // decoded are still delivered below.
        if (in->frameIndex >= in->segmentFrames) closeSegment(in);
        if (o <= 0) continue;
        int32_t from = 0;
        if (in->framesToSkip > 0) {
            // The skip may span several chunks: 1500 frames over chunks of 1024 drop the whole
            // first chunk and 476 frames of the second.
            int32_t skip = int32_t(std::min<int64_t>(in->framesToSkip, o));
            in->framesToSkip -= skip;
            from = skip;
        }
        in->pendingStart = from;
        in->pendingFrames = o - from;
    }
    in->positionFrames.fetch_add(produced, std::memory_order_relaxed);
    if (ended) {
        // The end was found after this call's frames: they belong to the stream's length.
        std::lock_guard<std::mutex> lock(in->playlistLock);
        in->durationFrames = in->positionFrames.load(std::memory_order_relaxed);
        in->streamDurationSeconds = double(in->durationFrames) / hlsOutputRate;
    }
    // The position has moved on, so the downloader gets a chance to fetch further ahead.
    hlsWakeDownloader(in);
    // Frames already written take precedence over the end or a stall. The next call meets the same
    // condition with nothing produced and reports it then.
    return produced > 0 ? int(produced) : result;
}

int hlsreader::seek(int frame, bool precise) {
    hlsreaderInternals* in = internals;
    syncSettings(in);
    if (!in->currentPlaylist || in->isLive || frame < 0) return kPositionNotKnown;
    if (frame == in->positionFrames.load(std::memory_order_relaxed)) return frame;
    bool downloaded;
    {
        std::lock_guard<std::mutex> lock(in->playlistLock);
        const M3U8* p = in->currentPlaylist;
        double seconds = double(frame) / hlsOutputRate;
        int32_t index = 0;
        // Each segment includes its start and excludes its end, so a position on a boundary
        // belongs to the later segment.
        while (index < p->segmentCount() && !(p->segments[size_t(index)].startSeconds <= seconds &&
                                              seconds < p->segments[size_t(index)].endSeconds))
            index++;
        if (index >= p->segmentCount()) return kPositionNotKnown;
        const hlsSegment& s = p->segments[size_t(index)];
        int64_t segStart = int64_t(s.startSeconds * hlsOutputRate);
        int64_t chunk = 0;
        if (s.framesPerChunk > 0) {
            // With a segment starting at frame 480000 and chunks of 1024, frame 485000 falls in
            // chunk 4, which begins at 484096, leaving 904 frames to skip. If the chunk length is
            // unknown, chunk stays 0 and the skip is counted from the segment's start.
            chunk = (frame - segStart) / s.framesPerChunk;
            // Refusals up to here come before any change to the playback state, so a rejected seek
            // leaves playback where it was.
            if (chunk >= s.frameCount) return kPositionNotKnown;
        }
        in->segmentFrames = 0;
        in->pendingFrames = 0;
        // Seeking clears the failure count, so decoding can go on after it had answered -2.
        in->failedDownloads.store(0, std::memory_order_relaxed);
        // getCurrentFile does not touch frameIndex, so this choice also holds when decodeAudio
        // opens the segment later.
        in->frameIndex = int32_t(chunk);
        in->downloadStart = in->playSegment = index;
        int64_t position = segStart + chunk * s.framesPerChunk;
        if (!precise && position == frame) {
            in->framesSinceStart = 0;
            in->framesToSkip = 0;
        } else {
            in->framesToSkip = std::max<int64_t>(0, frame - position);
            position = frame;
        }
        in->positionFrames.store(position, std::memory_order_relaxed);
        in->seekPending = true;
        downloaded = !s.filePath.empty();
        hlsUpdatePercentsLOCK(in);
    }
    hlsWakeDownloader(in);
    // A segment already on disk is opened at once, so a failure shows in the result. Otherwise the
    // new position is returned straight away and decodeAudio reports buffering until the file
    // arrives.
    if (downloaded) {
        int32_t index = in->frameIndex;
        if (getCurrentFile(in) != Decoder_OK) return kPositionNotKnown;
        in->frameIndex = index;
    }
    return getPositionFrames();
}

void hlsreader::switchToAlternative(int index) {
    hlsreaderInternals* in = internals;
    {
        std::lock_guard<std::mutex> lock(in->playlistLock);
        if (index == in->currentVariant || index < 0 || size_t(index) >= in->variantPlaylists.size() ||
            !in->variantPlaylists[size_t(index)])
            return;
        // The open segment is held whole in memory and plays to its end, so with sequence 41 open
        // the new variant takes over at 42. With none open, the segment about to be played is
        // looked up instead, or the number after the last one.
        const M3U8* old = in->currentPlaylist;
        // Variants share their sequence numbers: go on with the segment after the one playing.
        int64_t next = in->segmentFrames > 0 ? in->openSequence + 1
                       : in->playSegment < old->segmentCount() ? old->segments[size_t(in->playSegment)].sequenceNumber
                       : old->segmentCount() ? old->segments.back().sequenceNumber + 1
                                             : 0;
        in->currentVariant = index;
        in->currentPlaylist = in->variantPlaylists[size_t(index)].get();
        in->playSegment = indexOfSequence(in->currentPlaylist, next);
        in->downloadStart = in->playSegment;
        // The new variant's window may be older than the one just left, so it is refreshed
        // straight away.
        if (in->isLive) requestReloadLOCK(in);
        hlsUpdatePercentsLOCK(in);
    }
    hlsWakeDownloader(in);
}

int hlsreader::getDurationFrames() { return int(std::min<int64_t>(internals->durationFrames, kPositionNotKnown)); }
double hlsreader::getDurationSeconds() { return internals->streamDurationSeconds; }
int hlsreader::getCurrentBps() { return internals->currentBps.load(std::memory_order_relaxed); }
unsigned int hlsreader::getFramesPerChunk() { return unsigned(internals->lastChunkFrames); }
int hlsreader::getPositionFrames() {
    // Stops one short of kPositionNotKnown, so that a very long position is not mistaken for an
    // unknown one.
    return int(std::min<int64_t>(internals->positionFrames.load(std::memory_order_relaxed), kPositionNotKnown - 1));
}
float hlsreader::getBufferedStartPercent() {
    // The percentages are written under this lock by hlsUpdatePercentsLOCK, so they are read under
    // it too.
    std::lock_guard<std::mutex> lock(internals->playlistLock);
    return internals->bufferedStartPercent;
}
float hlsreader::getBufferedEndPercent() {
    std::lock_guard<std::mutex> lock(internals->playlistLock);
    return internals->bufferedEndPercent;
}
const hlsVariant* hlsreader::getAlternatives(int* count) {
    M3U8* master = internals->masterPlaylist.get();
    *count = master ? master->variantCount() : 0;
    // A reader not yet opened and a stream without variants both give null with a count of 0.
    return master && master->variantCount() ? master->variants.data() : nullptr;
}
int hlsreader::getCurrentAlternative() {
    std::lock_guard<std::mutex> lock(internals->playlistLock);
    return internals->currentVariant;
}
const char* hlsreader::failureText() {
    std::lock_guard<std::mutex> lock(internals->playlistLock);
    return internals->failureText.c_str();
}

}  // namespace Orvane
