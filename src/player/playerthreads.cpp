// The PCM providers, their pairs and the "AudioPlayer Read" / "AudioPlayer Shadow" threads.
//
// The audio thread and a provider's worker meet only in the provider's request state (changed by
// compare-and-swap, acquire/release) and its wake word: the audio thread sets the word and posts
// a wake-up (no mutex); the worker takes the word by exchange before it sleeps, so a wake-up
// posted at any moment after its last iteration is never lost.
#include "player/playerthreads.h"

#include "OrvaneHome.h"
#include "decoder/OrvaneAudioInMemory.h"
#include "decoder/OrvaneDecoder.h"
#include "net/OrvaneHTTP.h"
#include "net/OrvaneJSON.h"

#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <thread>

namespace Orvane {

namespace {

// As a request's start frame this value means no seek: the decoder or reader goes on from where it
// stands. The HLS open also compares a duration with it to recognise a live stream.
constexpr int continuePosition = kPositionNotKnown;

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Largest read a provider makes: its pool buffer of (frames + chunk) x 4 + 16384 bytes must fit
// the pool's largest buffer, else the request would answer empty for ever.
int capReadFrames(int frames, unsigned int framesPerChunk) {
    // The inverse of the buffer size computed in serveRead. Were the pool's maximum 1,000,000
    // bytes and a chunk 1152 frames, the cap would be 245,904 - 1152 = 244,752 frames, whose
    // buffer is exactly 1,000,000 bytes. The 64-bit arithmetic lets the result go below zero
    // instead of wrapping.
    int64_t most = (int64_t(AudiobufferPool::maximumBufferBytes) - 16384) / 4 - int64_t(framesPerChunk);
    // A chunk too large for the pool gives a cap of zero or less; one frame keeps the request
    // non-empty.
    if (most < 1) most = 1;
    return frames > most ? int(most) : frames;
}

// Overwrites the buffer pointers without returning them to the pool, so an element that may still
// hold buffers must go through releaseElement first.
void clearResponse(readThreadOutput& r) {
    r.fullyDownloadedPath = nullptr;
    std::memset(&r.element, 0, sizeof r.element);
    r.durationMs = 0;
    r.durationFrames = 0;
    r.positionFrames = 0;
    r.bufferedStartPercent = r.bufferedEndPercent = 0;
    r.currentBps = 0;
    r.readProblem = r.durationChanged = r.hasAudio = r.dropList = r.waitingForBuffering = false;
}

// Returns the element's buffers to the pool. Nulling each pointer keeps a later call, such as the
// one in finishResponse after an answer without audio, from returning the same buffer twice.
void releaseElement(AudiopointerlistElement& e) {
    for (void*& b : e.buffers) {
        AudiobufferPool::releaseBuffer(b);
        b = nullptr;
    }
    e.firstFrame = e.lastFrame = e.positionFrames = 0;
    e.sourceFrames = 0;
}

// Puts a request back to no seek and zero frames, with the same HLS settings that the pair's
// constructor gives openInput.
void clearRequest(readThreadInput& q) {
    q.startFrame = continuePosition;
    q.frames = 0;
    q.hlsMaxDownloadAttempts = 100;
    q.hlsBufferingSeconds = 86400;
    q.hlsAutoSwitch = true;
    q.mediaServicesReset.store(false, std::memory_order_relaxed);
}

// `value` at `key` when it is a number (double or integer); else the target is left.
void jsonToFloat(json* node, const char* key, float* target) {
    json* v = node ? node->atKey(key) : nullptr;
    if (!v) return;
    if (v->type == jtypeDouble) *target = float(v->value.d);
    else if (v->type == jtypeInt) *target = float(v->value.i);
}

// The default hooks take the description from the opened file itself and use one path for all
// stems, so only the index passed to Decoder::open tells the stems apart.
const char* codecStemsDescription(Decoder* d, const char*) { return d->getStemsJSONString(); }
const char* stemOnSourcePath(const char* path, int) { return path; }
const stemsSourceHooks defaultStemsHooks{codecStemsDescription, stemOnSourcePath};
// Atomic because the table may be replaced while a read worker is opening a source. Only the
// pointer is kept, so a custom table must stay alive as long as it can be loaded here.
std::atomic<const stemsSourceHooks*> stemsHooks{&defaultStemsHooks};

}  // namespace

// Reads a stems description into the open result; false leaves the source a plain one.
bool readStemsDescription(const char* text, readThreadOpenOutput* out) {
    // This is not a template, so the branch not taken is still compiled: the json names must be
    // declared even in a build without the reader.
    if constexpr (jsonReaderAvailable) {
        // Copies at most room - 1 bytes and always ends the text: a color of 40 bytes going into
        // 32 keeps its first 31.
        auto copyText = [](char* to, size_t room, const char* from) {
            size_t n = std::strlen(from);
            if (n > room - 1) n = room - 1;
            std::memcpy(to, from, n);
            to[n] = 0;
        };
        if (!text) return false;
        json* root = json::parse(text, nullptr, false);
        if (!root) return false;
        json* stems = root->atKey("stems");
        json* entry = stems && stems->type == jtypeArray ? stems->child : nullptr;
        json* first[4] = {};
        int count = 0;
        // Takes the first four entries in array order and ignores later ones. An array of three
        // leaves count at 3, and the description is refused.
        for (; entry && count < 4; entry = entry->next) first[count++] = entry;
        if (count < 4) {
            root->dealloc();
            return false;
        }
        // The result is first written here, after every check that can refuse the description, so
        // a false return leaves it untouched.
        out->isStems = true;
        for (int i = 0; i < 4; i++) {
            // Texts are copied because the nodes go away with the tree at dealloc. A missing name
            // or color leaves the zeros that clear() put there.
            if (json* name = first[i]->stringAtKey("name")) copyText(out->stemNames[i], 128, name->value.string);
            if (json* color = first[i]->stringAtKey("color")) copyText(out->stemColors[i], 32, color->value.string);
        }
        if (json* dsp = root->atKey("mastering_dsp")) {
            json* c = dsp->atKey("compressor");
            json* on = c ? c->boolAtKey("enabled") : nullptr;
            // A compressor without "enabled", or with it false, is skipped whole, so its other
            // values are not read and the result keeps the defaults from clear().
            if (on && on->value.i) {
                out->compressorEnabled = true;
                // Each key is optional: an absent or non-numeric one leaves the default, for
                // example a ratio of 1.5 or an attack of 0.003.
                jsonToFloat(c, "threshold", &out->threshold);
                jsonToFloat(c, "input_gain", &out->input_gain);
                jsonToFloat(c, "output_gain", &out->output_gain);
                jsonToFloat(c, "dry_wet", &out->dry_wet);
                jsonToFloat(c, "ratio", &out->ratio);
                jsonToFloat(c, "attack", &out->attack);
                jsonToFloat(c, "release", &out->release);
                jsonToFloat(c, "hp_cutoff", &out->hp_cutoff);
            }
            json* l = dsp->atKey("limiter");
            on = l ? l->boolAtKey("enabled") : nullptr;
            if (on && on->value.i) {
                out->limiterEnabled = true;
                jsonToFloat(l, "release", &out->limiterRelease);
                jsonToFloat(l, "threshold", &out->limiterThreshold);
                jsonToFloat(l, "ceiling", &out->limiterCeiling);
            }
        }
        root->dealloc();
        return true;
    } else {
        (void)text;
        (void)out;
        return false;
    }
}

void setStemsSourceHooks(const stemsSourceHooks* hooks) {
    stemsHooks.store(hooks ? hooks : &defaultStemsHooks, std::memory_order_release);
}

// Zeroes the struct bytewise and then sets the defaults that are not zero, so no member may own
// memory or need a constructor. A new member starts at zero unless it is added to the list below.
void readThreadOpenOutput::clear() {
    std::memset(static_cast<void*>(this), 0, sizeof *this);
    ratio = 1.5f;
    attack = 0.003f;
    release = 0.3f;
    hp_cutoff = 1.0f;
    limiterRelease = 0.05f;
}

pcmProvider::pcmProvider() : internals(nullptr) {
    clearResponse(response);
    clearRequest(request);
}

pcmProvider::~pcmProvider() = default;

pcmProviderPair::pcmProviderPair() {
    // Null path and request pointers let the first open free and delete the previous ones without
    // a special case.
    std::memset(static_cast<void*>(&openInput), 0, sizeof openInput);
    openInput.hlsMaxDownloadAttempts = 100;
    openInput.hlsBufferingSeconds = 86400;
    openInput.hlsAutoSwitch = true;
    openInput.hlsLiveLatencySeconds = -1;
    openOutput.clear();
}

// ---------------------------------------------------------------------------------------------
// Threaded provider

// Request states of a threaded provider, changed only by compare-and-swap. The request fields
// belong to the audio thread in Filling, the response fields to the worker in Sent and Decoding
// and to the audio thread in Answered.
enum class RequestState : int {
    Idle = 0,      // startRequest: to Filling
    Filling = 1,   // sendRequest: to Sent (and wake the worker); cancelRequest: to Idle
    Sent = 2,      // the worker takes it: to Decoding
    // An open also takes this state for a moment while it returns the buffers of a leftover
    // answer.
    Decoding = 3,  // the worker answers: to Answered
    Answered = 4,  // hasResponse true; finishResponse: to Idle, or Finished when the list was dropped
    Finished = 5,  // the provider takes no more requests
};

// What the audio thread and one provider's worker share, together with the decoders. While the
// workers run, the decoders are touched only by the provider's own worker.
struct pcmProviderInternals {
    std::atomic<int> wake{0};            // 1: the worker has something to look at
    threadedPcmProviderPair* owner;      // the pair, when it runs without threads; else null
    // 1 for a plain source, 4 once every stem has opened. Loops over the decoders run to this
    // count.
    int decoderCount = 1;
    // Owned. The first one speaks for the source: position, duration, buffering and the result of
    // a read come from it, and the others follow.
    Decoder* decoders[4] = {};
    // Reads in a row that gave no frames; audio, a wait for data or a changed duration sets it
    // back to zero.
    int emptyReads = 0;
    std::atomic<RequestState> requestState{RequestState::Idle};
    bool isShadow;

    // The word is set before the notify, because a woken waiter looks at the value again and
    // sleeps on if it is still 0. Several signals merge into one wake-up, so a worker must look at
    // the states and never count wake-ups.
    void signal() {
        wake.store(1, std::memory_order_release);
        wake.notify_one();
    }
    // Worker: sleeps until the wake word is set, then takes it.
    void waitForWork() {
        while (wake.exchange(0, std::memory_order_acq_rel) == 0) wake.wait(0, std::memory_order_acquire);
    }
    // The count goes back to 1 along with the pointers, so that a plain source opened after a
    // stems source is not read as four decoders.
    void deleteDecoders() {
        for (Decoder*& d : decoders) {
            delete d;
            d = nullptr;
        }
        decoderCount = 1;
    }
};

namespace {

class threadedPcmProvider final : public pcmProvider {
public:
    // A non-null owner makes hasResponse do the work inline; the pair also sets it later when its
    // threads could not be started.
    threadedPcmProvider(bool isShadow, threadedPcmProviderPair* owner) {
        internals = new pcmProviderInternals;
        internals->owner = owner;
        internals->isShadow = isShadow;
    }
    // Runs after the pair has waited for its workers, so nobody else is using the state. An answer
    // that was never finished still holds pool buffers, which go back here.
    ~threadedPcmProvider() override {
        if (internals->requestState.load(std::memory_order_acquire) == RequestState::Answered)
            releaseElement(response.element);
        internals->deleteDecoders();
        delete internals;
    }
    // Succeeds only from Idle, so one request at a time is in flight. On false the caller must not
    // write the request fields, which may be in the worker's hands.
    bool startRequest() override {
        RequestState expected = RequestState::Idle;
        if (internals->requestState.compare_exchange_strong(expected, RequestState::Filling, std::memory_order_acq_rel))
            return true;
        // The failed exchange has left the state it found in expected. A request that is sent but
        // not yet taken gets another wake-up; a spare one costs the worker a single empty
        // iteration.
        if (expected == RequestState::Sent) internals->signal();
        return false;
    }
    // Takes back a request that was started but not sent. Once it is sent the exchange fails, and
    // the answer has to be finished in the normal way.
    void cancelRequest() override {
        RequestState expected = RequestState::Filling;
        internals->requestState.compare_exchange_strong(expected, RequestState::Idle, std::memory_order_acq_rel);
    }
    // The exchange publishes the request fields: whatever was written during Filling is visible to
    // the worker that takes Sent in serveRead.
    void sendRequest() override {
        RequestState expected = RequestState::Filling;
        if (internals->requestState.compare_exchange_strong(expected, RequestState::Sent, std::memory_order_acq_rel))
            internals->signal();
    }
    bool hasResponse() override {
        // Without threads the poll itself opens or decodes, so this call can last as long as that
        // work, including its sleeps.
        if (threadedPcmProviderPair* owner = internals->owner) {
            if (internals->isShadow) owner->shadowIteration();
            else owner->readIteration();
        }
        return internals->requestState.load(std::memory_order_acquire) == RequestState::Answered;
    }
    void finishResponse() override {
        if (internals->requestState.load(std::memory_order_acquire) != RequestState::Answered) return;
        // Read before the state changes, because from Idle on a new request can be sent and the
        // worker may overwrite the response. The buffers are returned before that point for the
        // same reason.
        bool drop = response.dropList;
        releaseElement(response.element);
        RequestState expected = RequestState::Answered;
        // After a dropped list the provider goes to Finished, where startRequest keeps failing
        // until the next open brings it back to Idle.
        internals->requestState.compare_exchange_strong(expected, drop ? RequestState::Finished : RequestState::Idle,
                                                        std::memory_order_acq_rel);
    }

    pcmProviderInternals* state() { return internals; }
};

}  // namespace

// The pair's private side of an open. The exchanges on openState order access to it: open writes
// the snapshot, then the read worker uses it, then the shadow worker.
struct threadedPcmProviderPairInternals {
    readThreadOpenInput input;         // snapshot of openInput taken by open
    // Kept apart so that the shadow open does not overwrite the measurements and format in
    // openOutput; only its error code is carried over.
    readThreadOpenOutput shadowOutput; // the shadow open's own result
    bool shadowCloseOnly = false;      // written by the read worker before state 13, read after it
    // Set by an open that waits for the one in progress: a decoder open that keeps answering
    // "Buffering" (or a measurement waiting for data) gives up, so the new open never waits
    // for a source that may never arrive. Cleared once the new open has the pair.
    std::atomic<bool> superseded{false};
};

namespace {

threadedPcmProvider* threaded(pcmProvider* p) { return static_cast<threadedPcmProvider*>(p); }

// Opens one provider's decoders for the pair's current open input (threadedPcmProviderOpen).
void openProviderDecoders(threadedPcmProviderPair* pair, threadedPcmProvider* provider, const readThreadOpenInput& in,
                          bool measureStart, bool measureEnd, readThreadOpenOutput* out,
                          const std::atomic<bool>& superseded) {
    // With workers running, the provider's own iteration calls this, and that same iteration
    // serves its reads, so no read can be using the decoders deleted here.
    pcmProviderInternals* s = provider->state();
    s->deleteDecoders();
    s->emptyReads = 0;
    // A response still pending, or a provider finished after a dropped download, is taken back
    // (its buffers released) so that every open starts from an idle provider.
    for (;;) {
        // The audio thread may finish an answer at the same moment. A failed exchange therefore
        // starts over with a fresh look at the state instead of acting on the old one.
        RequestState st = s->requestState.load(std::memory_order_acquire);
        if (st == RequestState::Answered || st == RequestState::Finished) {
            // While Decoding is held, startRequest fails and hasResponse is false, so the audio
            // thread starts nothing new on this provider until its buffers are back.
            if (!s->requestState.compare_exchange_strong(st, RequestState::Decoding, std::memory_order_acq_rel))
                continue;
            releaseElement(provider->response.element);
            s->requestState.store(RequestState::Idle, std::memory_order_release);
        } else if (st == RequestState::Sent) {
            // A request sent for the previous source is dropped unanswered; the provider is idle
            // again and can take a new one.
            if (!s->requestState.compare_exchange_strong(st, RequestState::Idle, std::memory_order_acq_rel)) continue;
        }
        break;
    }
    // A seek or media reset meant for the previous source must not reach the new decoders.
    provider->request.startFrame = continuePosition;
    provider->request.mediaServicesReset.store(false, std::memory_order_relaxed);
    clearResponse(provider->response);
    out->clear();
    // A null path is a close: the decoders are already gone and the result is cleared, with no
    // error set.
    if (!in.path) return;

    auto stopped = [&] {
        return pair->stopThreads.load(std::memory_order_acquire) || superseded.load(std::memory_order_acquire);
    };
    // Owned here until the open has succeeded: every early exit frees what was made.
    std::unique_ptr<Decoder> d;
    // Replacing the decoder deletes the one before it. The HLS settings are applied before any
    // open call, and serveRead refreshes them with each request.
    auto newDecoder = [&] {
        d.reset(new Decoder());
        d->hlsAutoSwitch = in.hlsAutoSwitch;
        d->hlsMaxDownloadAttempts = in.hlsMaxDownloadAttempts;
        d->hlsBufferingSeconds = in.hlsBufferingSeconds;
    };
    newDecoder();
    std::unique_ptr<Decoder> stems[3];
    bool stemsSource = false;
    if (in.isHLS) {
        int status = d->openHLS(in.path, in.hlsLiveLatencySeconds, in.request);
        // The status is returned at once; unlike a file, a stream is not retried here while
        // buffering.
        if (status) {
            out->openErrorCode = status;
            return;
        }
        if (d->getDurationFrames() < 512) out->openErrorCode = statusSourceTooShort;
        if (d->getDurationFrames() == continuePosition) out->isLive = true;
    } else {
        // A stems source's first decoder plays the first stem. A file with a stems description
        // that does not name four stems plays plain: from its mix, opened again for that.
        const stemsSourceHooks* hooks = stemsHooks.load(std::memory_order_acquire);
        int stemsIndex = in.isStems ? 1 : 0;
        int status;
        // At most two passes. A description with three stems gives: open with index 1, description
        // refused, new decoder, open with index 0, leave at the status check. Without any
        // description text the decoder opened with index 1 is kept and plays alone.
        for (;;) {
            status = d->open(in.path, false, in.offset, in.length, stemsIndex, in.request);
            // Polls every 100 ms until the source opens, fails or the open is given up. With
            // threads this holds up only the worker; without them, the thread that drives the
            // pair.
            while (status == statusBuffering && !stopped()) {
                sleepMs(100);
                status = d->open(in.path, false, in.offset, in.length, stemsIndex, in.request);
            }
            if (status || stemsIndex == 0) break;
            // The description can come from the decoder itself, so it is asked for only after a
            // successful open.
            const char* text = hooks->description(d.get(), in.path);
            stemsSource = readStemsDescription(text, out);
            if (stemsSource || !text) break;
            stemsIndex = 0;
            newDecoder();
        }
        if (status == statusBuffering) {
            out->openErrorCode = status;  // given up for a newer open or the pair's end
            return;
        }
        if (status) {
            out->openErrorCode = status;
            return;
        }
        // At 44,100 Hz, 512 frames are about 11.6 ms.
        if (d->getDurationFrames() < 512) {
            out->openErrorCode = statusSourceTooShort;
            return;
        }
        unsigned int rate = d->getSamplerate();
        // A sample rate of zero skips both measurements, since it is the divisor that turns frames
        // into milliseconds.
        if (measureStart && rate) {
            int r;
            while ((r = d->getAudioStartFrame(10 * rate, 0)) == -1 && !stopped()) sleepMs(100);
            // A result of 22,050 at 44,100 Hz is stored as 500 ms. Zero or a given-up search
            // leaves the 0 from clear().
            if (r > 0) out->audioStartMs = double(r) * 1000.0 / rate;
        }
        if (measureEnd && rate) {
            // The search for the end may move the decoder, so the position is kept here and put
            // back afterwards; otherwise the first read could start near the end.
            int position = d->getPositionFrames();
            int r;
            while ((r = d->getAudioEndFrame(0, 0)) == -1 && !stopped()) sleepMs(100);
            if (r > 0) out->audioEndMs = double(r) * 1000.0 / rate;
            d->setPositionPrecise(position);
        }
        // The measuring loops also end when the open is given up, with no usable result. This
        // check turns that into a failed open instead of passing it off as a finished one.
        if (stopped()) {
            out->openErrorCode = statusBuffering;
            return;
        }
        // The first decoder already holds stem 1, so these take 2, 3 and 4. One failure fails the
        // whole open, and the unique pointers free the stems opened before it.
        if (stemsSource) {
            for (int i = 0; i < 3; i++) {
                stems[i].reset(new Decoder());
                const char* stemPath = hooks->stemPath(in.path, i + 2);
                int st = stems[i]->open(stemPath, false, in.offset, in.length, i + 2, in.request);
                if (st) {
                    out->openErrorCode = st;
                    return;
                }
            }
            s->decoderCount = 4;
        }
    }
    // Nothing below can fail, so ownership passes to the provider here. For a plain source the
    // stems are null and so are decoders 1 to 3.
    for (int i = 0; i < 3; i++) s->decoders[i + 1] = stems[i].release();
    s->decoders[0] = d.release();
    Decoder* first = s->decoders[0];
    out->samplerate = int(first->getSamplerate());
    out->durationFrames = first->getDurationFrames();
    out->durationSeconds = first->getDurationSeconds();
    out->framesPerChunk = int(first->getFramesPerChunk());
    out->bufferedStartPercent = first->getBufferedStartPercent();
    out->bufferedEndPercent = first->getBufferedEndPercent();
    out->currentBps = first->getCurrentBps();
}

// Serves one read request (threadedPcmProviderThreadReadFunc).
void serveRead(threadedPcmProvider* provider) {
    pcmProviderInternals* s = provider->state();
    RequestState expected = RequestState::Sent;
    // Failing is normal: the worker is also woken for opens and by repeated signals, and then
    // finds no request to serve.
    if (!s->requestState.compare_exchange_strong(expected, RequestState::Decoding, std::memory_order_acq_rel)) return;
    readThreadInput& rq = provider->request;
    readThreadOutput& rs = provider->response;
    Decoder* d0 = s->decoders[0];
    // Only these three flags start afresh with each read. The downloaded path, the waiting flag
    // and the durations keep their values from earlier answers until they change or an open clears
    // them.
    rs.hasAudio = rs.readProblem = rs.durationChanged = false;
    // A closed provider still answers, without audio, so that whoever polls for the response is
    // not left waiting.
    if (!d0) {
        rs.bufferedStartPercent = rs.bufferedEndPercent = 0;
        rs.currentBps = 0;
        s->requestState.store(RequestState::Answered, std::memory_order_release);
        return;
    }
    // The request's settings are read only after the state says the request is complete.
    d0->hlsAutoSwitch = rq.hlsAutoSwitch;
    d0->hlsMaxDownloadAttempts = rq.hlsMaxDownloadAttempts;
    d0->hlsBufferingSeconds = rq.hlsBufferingSeconds;
    // Taken by exchange, so one reset reconnects the decoders once, and a flag raised after this
    // point stays for the next request.
    if (rq.mediaServicesReset.exchange(false, std::memory_order_acq_rel))
        for (int i = 0; i < s->decoderCount; i++)
            if (s->decoders[i]) s->decoders[i]->reconnectToMediaserver();
    rs.bufferedStartPercent = d0->getBufferedStartPercent();
    rs.bufferedEndPercent = d0->getBufferedEndPercent();
    rs.currentBps = d0->getCurrentBps();
    if (const char* path = d0->getFullyDownloadedPath()) rs.fullyDownloadedPath = path;
    int durationBefore = d0->getDurationFrames();

    bool positioned = true;
    if (rq.startFrame != continuePosition) {
        // Only the first decoder's result decides. If it cannot seek, nothing is decoded and the
        // answer carries just its position.
        positioned = d0->setPositionQuick(rq.startFrame);
        for (int i = 1; i < s->decoderCount; i++)
            if (s->decoders[i]) s->decoders[i]->setPositionQuick(rq.startFrame);
    }
    if (positioned) {
        int result = 0;
        bool decoded = false;
        if (rq.frames >= 1) {
            unsigned int chunk = d0->getFramesPerChunk();
            int frames = capReadFrames(rq.frames, chunk);
            // Four bytes hold one stereo frame of 16-bit samples. For 512 frames and a chunk of
            // 1152 this gives 1664 x 4 + 16,384 = 23,040 bytes.
            unsigned int bytes = unsigned((int64_t(frames) + chunk) * 4 + 16384);
            bool haveAll = true;
            for (int i = 0; i < s->decoderCount; i++) {
                rs.element.buffers[i] = AudiobufferPool::getBuffer(bytes);
                if (!rs.element.buffers[i]) haveAll = false;
            }
            // All buffers or none: a partial set goes back to the pool. The answer is empty, but
            // emptyReads is not raised, so a short pool is never mistaken for the end of the
            // source.
            if (!haveAll) {
                releaseElement(rs.element);
                rs.positionFrames = d0->getPositionFrames();
                s->requestState.store(RequestState::Answered, std::memory_order_release);
                return;
            }
            // Taken before decoding, which moves the decoder: the element carries the position of
            // its first frame, while the response carries the one after the read.
            int p = d0->getPositionFrames();
            result = d0->decodeAudio(static_cast<short*>(rs.element.buffers[0]), unsigned(frames));
            int delivered = result > 0 ? result : 0;
            for (int i = 1; i < s->decoderCount; i++) {
                short* out = static_cast<short*>(rs.element.buffers[i]);
                int r = s->decoders[i] ? s->decoders[i]->decodeAudio(out, unsigned(frames)) : 0;
                if (r < 0) r = 0;
                // A stem that gives fewer frames than the first is filled up with silence to keep
                // all four aligned. With 512 delivered and 500 from this stem, clearing starts at
                // sample 1000 and covers 12 x 4 = 48 bytes. Frames beyond the first stem's count
                // are ignored.
                if (r < delivered) std::memset(out + size_t(r) * 2, 0, size_t(delivered - r) * 4);
            }
            rs.element.firstFrame = 0;
            rs.element.lastFrame = delivered;
            rs.element.positionFrames = p;
            rs.element.sourceFrames = 0;
            decoded = true;
        }
        rs.positionFrames = d0->getPositionFrames();
        int duration = d0->getDurationFrames();
        // Seeking or decoding can teach the decoder a new duration, which is reported only in the
        // answer where it changed.
        if (duration != durationBefore) {
            rs.durationChanged = true;
            rs.durationFrames = duration;
            rs.durationMs = d0->getDurationSeconds() * 1000.0;
        }
        if (decoded) {
            if (result > 0) {
                s->emptyReads = 0;
                rs.hasAudio = true;
                rs.waitingForBuffering = false;
            } else if (result == -2) {
                s->emptyReads = 0;
                rs.waitingForBuffering = rs.readProblem = true;
            } else if (result == -1) {
                s->emptyReads = 0;
                rs.waitingForBuffering = true;
                // The answer is held back for 30 ms, which slows down a caller that asks again as
                // soon as it is answered.
                sleepMs(30);
            } else {
                if (rs.durationChanged) {
                    // A source whose duration is still changing is not treated as finished, so the
                    // count starts again.
                    s->emptyReads = 0;
                } else if (rs.bufferedEndPercent < 1.0f && !rs.fullyDownloadedPath) {
                    // With the source only partly buffered, the 101st empty read in a row gives up
                    // on it; finishResponse then moves the provider to Finished.
                    if (++s->emptyReads > 100) rs.dropList = true;
                } else if (result == 0 && ++s->emptyReads > 100) {
                    // The source is wholly there, yet 101 reads in a row gave nothing, so it ends
                    // earlier than its stated duration. The current position becomes the duration:
                    // 441,000 frames at 44,100 Hz are reported as 10,000 ms.
                    unsigned int rate = d0->getSamplerate();
                    rs.durationFrames = rs.positionFrames;
                    rs.durationMs = rate ? double(rs.positionFrames) * 1000.0 / rate : 0;
                    rs.durationChanged = true;
                    s->emptyReads = 0;
                }
            }
            // An answer without audio carries no buffers, so the pool gets them back now and not
            // at finishResponse.
            if (!rs.hasAudio) releaseElement(rs.element);
        }
    } else {
        rs.positionFrames = d0->getPositionFrames();
    }
    // The last step of a read: the release store makes the response visible to the audio thread,
    // which owns it from here on.
    s->requestState.store(RequestState::Answered, std::memory_order_release);
}

void* readThreadMain(void* argument) {
    threadedPcmProviderPair* pair = static_cast<threadedPcmProviderPair*>(argument);
    setCurrentThreadName("AudioPlayer Read");
    (void)setCurrentThreadPriority(ThreadPriority::RealTime, 1);
    pcmProviderInternals* s = threaded(pair->readProvider)->state();
    while (!pair->stopThreads.load(std::memory_order_acquire)) {
        // Work comes before the first sleep, so an open or request made before the thread got
        // going is picked up at once.
        pair->readIteration();
        s->waitForWork();
    }
    // The pair may be freed as soon as the count drops: nothing of it is touched after.
    pair->runningThreads.fetch_sub(1, std::memory_order_acq_rel);
    destroyInternalThread();
}

// The same loop for the shadow provider. Having its own thread lets it decode while the read
// worker is busy with an open or a long read.
void* shadowThreadMain(void* argument) {
    threadedPcmProviderPair* pair = static_cast<threadedPcmProviderPair*>(argument);
    setCurrentThreadName("AudioPlayer Shadow");
    (void)setCurrentThreadPriority(ThreadPriority::RealTime, 2);
    pcmProviderInternals* s = threaded(pair->shadowProvider)->state();
    while (!pair->stopThreads.load(std::memory_order_acquire)) {
        pair->shadowIteration();
        s->waitForWork();
    }
    pair->runningThreads.fetch_sub(1, std::memory_order_acq_rel);
    destroyInternalThread();
}

void stopAndWait(threadedPcmProviderPair* pair) {
    // Set before the signals, so that a woken worker sees it. It also ends the polling loops of an
    // open in progress.
    pair->stopThreads.store(true, std::memory_order_release);
    // The first 20 rounds take about 2 ms in all. Both workers are signalled again in each round,
    // which does no harm to one that has already ended, since the providers still exist.
    for (int round = 0;; round++) {
        threaded(pair->readProvider)->state()->signal();
        threaded(pair->shadowProvider)->state()->signal();
        if (pair->runningThreads.load(std::memory_order_acquire) <= 0) break;
        // Idle workers end within microseconds; one busy decoding is waited for in 10 ms steps.
        if (round < 20) std::this_thread::sleep_for(std::chrono::microseconds(100));
        else sleepMs(10);
    }
}

}  // namespace

threadedPcmProviderPair::threadedPcmProviderPair(bool withoutThreads) : pairInternals(new threadedPcmProviderPairInternals) {
    std::memset(static_cast<void*>(&pairInternals->input), 0, sizeof pairInternals->input);
    pairInternals->shadowOutput.clear();
    noThreads = withoutThreads;
    readProvider = new threadedPcmProvider(false, noThreads ? this : nullptr);
    shadowProvider = new threadedPcmProvider(true, noThreads ? this : nullptr);
    if (noThreads) return;
    // Counted before they start: a pair destroyed at once still waits for both.
    runningThreads.store(2, std::memory_order_release);
    // A thread that did not start will never count itself down, so its share is taken back here;
    // otherwise the destructor would wait for ever.
    if (createInternalThread(readThreadMain, this) != 0) runningThreads.fetch_sub(1, std::memory_order_acq_rel);
    if (createInternalThread(shadowThreadMain, this) != 0) runningThreads.fetch_sub(1, std::memory_order_acq_rel);
    if (runningThreads.load(std::memory_order_acquire) < 2) {
        // Without both workers the pair runs its decoders inline.
        stopAndWait(this);
        // Left set, the flag would make every later inline open give up as soon as it had to wait.
        stopThreads.store(false, std::memory_order_release);
        noThreads = true;
        // Set only after the surviving worker has ended, so that a provider is never driven by a
        // worker and a caller at once.
        threaded(readProvider)->state()->owner = this;
        threaded(shadowProvider)->state()->owner = this;
    }
}

threadedPcmProviderPair::~threadedPcmProviderPair() {
    // Must come first: the workers use the providers, their decoders and the open input, which are
    // all freed below. In a pair without threads the count is zero and this returns in its first
    // round.
    stopAndWait(this);
    delete readProvider;
    delete shadowProvider;
    std::free(openInput.path);
    if constexpr (httpClientAvailable) delete openInput.request;
    delete pairInternals;
}

// Waits until any earlier open has left the pair, hands over the new source and returns. With
// threads the result is not ready yet: openOutput may be read once openFinished returns true.
void threadedPcmProviderPair::open(const char* path, httpRequest* request) {
    PairOpenState expected = PairOpenState::Idle;
    if (openState.load(std::memory_order_acquire) != PairOpenState::Idle)
        pairInternals->superseded.store(true, std::memory_order_release);
    while (!openState.compare_exchange_strong(expected, PairOpenState::Opening, std::memory_order_acq_rel)) {
        // A failed exchange overwrites expected with the state it found, so it is set back before
        // the next try.
        expected = PairOpenState::Idle;
        if (noThreads) {
            // Nobody else drives a pair without threads, so the open in progress is carried to its
            // end here.
            readIteration();
            shadowIteration();
        } else {
            threaded(readProvider)->state()->signal();
            threaded(shadowProvider)->state()->signal();
            sleepMs(10);
        }
    }
    // Cleared only now that the earlier open has ended; any sooner and that open could miss the
    // request to give up.
    pairInternals->superseded.store(false, std::memory_order_release);
    std::free(openInput.path);
    // The pair keeps its own copy, so the caller's string may go away after the call. A null path
    // makes this open a close.
    openInput.path = path ? strdup(path) : nullptr;
    if constexpr (httpClientAvailable) {
        delete openInput.request;
        openInput.request = request && path ? request->copy(path) : nullptr;
    } else {
        (void)request;
        openInput.request = nullptr;
    }
    // The workers read a snapshot: the player may fill openInput for the next open meanwhile.
    pairInternals->input = openInput;
    // The snapshot copies the path and request pointers, not what they point to. Both stay valid
    // for the workers because the next open frees them only after it has found the pair Idle. This
    // store publishes the snapshot.
    openState.store(PairOpenState::ReadToOpen, std::memory_order_release);
    // Only the read worker is woken; it wakes the shadow worker when its own part is done.
    threaded(readProvider)->state()->signal();
}

// Without threads one call performs both halves of a waiting open, read first and then shadow. A
// pair that has never been opened also counts as finished.
bool threadedPcmProviderPair::openFinished() {
    if (noThreads) {
        readIteration();
        shadowIteration();
    }
    return openState.load(std::memory_order_acquire) == PairOpenState::Idle;
}

// One step of the read worker: a waiting open goes first and ends the step, otherwise a pending
// read is served.
void threadedPcmProviderPair::readIteration() {
    PairOpenState expected = PairOpenState::ReadToOpen;
    if (openState.compare_exchange_strong(expected, PairOpenState::ReadOpening, std::memory_order_acq_rel)) {
        const readThreadOpenInput& in = pairInternals->input;
        openProviderDecoders(this, threaded(readProvider), in, in.measureStart, in.measureEnd, &openOutput,
                             pairInternals->superseded);
        // The shadow provider always follows, on its own worker (which may be serving a read
        // on its decoders until it takes the state): a close, a failed open or an HLS stream
        // closes its decoders, so that it never answers with the previous source's audio.
        pairInternals->shadowCloseOnly = in.isHLS || openOutput.openErrorCode || !in.path;
        // Publishes openOutput and shadowCloseOnly to the shadow worker, so both must be complete
        // before this store.
        openState.store(PairOpenState::ShadowToOpen, std::memory_order_release);
        threaded(shadowProvider)->state()->signal();
        return;
    }
    serveRead(threaded(readProvider));
}

void threadedPcmProviderPair::shadowIteration() {
    PairOpenState expected = PairOpenState::ShadowToOpen;
    if (openState.compare_exchange_strong(expected, PairOpenState::ShadowOpening, std::memory_order_acq_rel)) {
        readThreadOpenInput in = pairInternals->input;
        if (pairInternals->shadowCloseOnly) in.path = nullptr;  // a view: the pair keeps owning path
        // The measurements are not repeated: the read provider has already stored them in
        // openOutput.
        openProviderDecoders(this, threaded(shadowProvider), in, false, false, &pairInternals->shadowOutput,
                             pairInternals->superseded);
        // A shadow failure fails the whole open. Copying only a nonzero code keeps the read
        // provider's own error from being wiped out when the shadow merely closes.
        if (pairInternals->shadowOutput.openErrorCode) openOutput.openErrorCode = pairInternals->shadowOutput.openErrorCode;
        // Ends the open for both providers: whoever then sees Idle in openFinished also sees the
        // complete openOutput.
        openState.store(PairOpenState::Idle, std::memory_order_release);
        return;
    }
    serveRead(threaded(shadowProvider));
}

// ---------------------------------------------------------------------------------------------
// Memory provider and pair

namespace {

// Answers from PCM already in memory, so it needs no worker: hasResponse does the read on the
// calling thread. Both providers of a pair share the list, but each has its own reader and so its
// own position.
class memoryPcmProvider final : public pcmProvider {
public:
    explicit memoryPcmProvider(bufferList* sharedList) : reader(sharedList), list(sharedList) {}
    ~memoryPcmProvider() override { releaseElement(response.element); }

    bool startRequest() override { return true; }
    void sendRequest() override {
        // Cleared before pending is set, so that the first poll of the new request does the read.
        answered = false;
        pending.store(true, std::memory_order_release);
    }
    void cancelRequest() override { pending.store(false, std::memory_order_release); }
    bool hasResponse() override {
        if (!pending.load(std::memory_order_acquire)) return false;
        // Answered once per request: a second poll before finishResponse must not read again.
        if (!answered) {
            answer();
            answered = true;
        }
        return true;
    }
    void finishResponse() override {
        releaseElement(response.element);
        pending.store(false, std::memory_order_release);
    }

    void reset() {
        releaseElement(response.element);
        clearResponse(response);
        clearRequest(request);
        pending.store(false, std::memory_order_release);
        answered = false;
        reader.detach();
        lastDuration = 0;
    }

    pcm16 reader;
    // Not owned: the pair deletes it after both providers.
    bufferList* list;
    std::atomic<bool> pending{false};
    bool answered = false;
    // The duration last reported, so that durationChanged is raised once for each change and not
    // in every answer.
    unsigned int lastDuration = 0;

private:
    void answer() {
        releaseElement(response.element);
        clearResponse(response);
        // Brings the list up to date before its buffered ratio and duration are taken for this
        // answer.
        list->update();
        response.bufferedEndPercent = list->bufferedRatio;
        if (request.startFrame != continuePosition) reader.seek(request.startFrame);
        if (request.frames > 0 && reader.active) {
            int frames = request.frames;
            // A frame is 4 bytes here too, but without the extra room of the threaded provider. A
            // larger request is cut short, and lastFrame tells how much came.
            int most = int(AudiobufferPool::maximumBufferBytes / 4);
            if (frames > most) frames = most;
            void* buffer = AudiobufferPool::getBuffer(unsigned(frames) * 4);
            // If the pool has no buffer the answer has no audio and the reader does not advance,
            // so the next request can read the same frames.
            if (buffer) {
                int position = reader.position;
                int r = reader.read(static_cast<short*>(buffer), unsigned(frames));
                if (r <= 0) {
                    AudiobufferPool::releaseBuffer(buffer);
                } else {
                    response.element.buffers[0] = buffer;
                    response.element.firstFrame = 0;
                    response.element.lastFrame = r;
                    response.element.positionFrames = position;
                    response.hasAudio = true;
                }
            }
        }
        response.positionFrames = reader.position;
        if (list->durationFrames != lastDuration) {
            lastDuration = list->durationFrames;
            response.durationChanged = true;
            // The list counts in unsigned, the response in int: 3,000,000,000 frames are reported
            // as 2,147,483,647 instead of turning negative.
            response.durationFrames = int(lastDuration > unsigned(INT_MAX) ? unsigned(INT_MAX) : lastDuration);
            response.durationMs = list->durationSeconds * 1000.0;
        }
    }
};

memoryPcmProvider* memoryProvider(pcmProvider* p) { return static_cast<memoryPcmProvider*>(p); }

}  // namespace

memoryPcmProviderPair::memoryPcmProviderPair() : list(new bufferList()) {
    noThreads = true;
    readProvider = new memoryPcmProvider(list);
    shadowProvider = new memoryPcmProvider(list);
}

memoryPcmProviderPair::~memoryPcmProviderPair() {
    // The providers go first, because their readers were built on the list.
    delete readProvider;
    delete shadowProvider;
    delete list;
    std::free(openInput.path);
}

// Completes before it returns, with openOutput filled in; openState is not touched and the request
// is ignored.
void memoryPcmProviderPair::open(const char* path, httpRequest*) {
    openOutput.clear();
    // The readers are detached before the list they read from is reset.
    memoryProvider(readProvider)->reset();
    memoryProvider(shadowProvider)->reset();
    list->reset(4, nullptr);
    std::free(openInput.path);
    openInput.path = path ? strdup(path) : nullptr;
    if (!path) return;
    // The path itself carries the address of the PCM data. An address of zero, a list that refuses
    // it or either reader failing to open ends in the same cleanup below.
    uintptr_t address = AudioInMemory::parseAddress(path, "memory://raw_pcm_16.");
    if (!address || !list->reset(4, reinterpret_cast<void*>(address)) || !memoryProvider(readProvider)->reader.open(path) ||
        !memoryProvider(shadowProvider)->reader.open(path)) {
        // Undoes whatever part succeeded, so a failed open leaves both readers detached and the
        // list reset, as after a close.
        memoryProvider(readProvider)->reader.detach();
        memoryProvider(shadowProvider)->reader.detach();
        list->reset(4, nullptr);
        openOutput.openErrorCode = statusPathNull;
        return;
    }
    // Both providers start out knowing this duration, so their first answer does not report it as
    // a change.
    memoryProvider(readProvider)->lastDuration = memoryProvider(shadowProvider)->lastDuration = list->durationFrames;
    unsigned int rate = list->samplerate;
    openOutput.samplerate = int(rate);
    openOutput.durationFrames = int(list->durationFrames > unsigned(INT_MAX) ? unsigned(INT_MAX) : list->durationFrames);
    openOutput.framesPerChunk = 4096;
    openOutput.bufferedEndPercent = list->bufferedRatio;
    openOutput.durationSeconds = rate ? double(list->durationFrames) / rate : 0;
    pcm16& reader = memoryProvider(readProvider)->reader;
    if (openInput.measureStart) {
        int r = reader.getAudioStartFrame(int(10 * rate), 0);
        // Zero and negative results both become 0. A start at frame 4800 with 48,000 Hz gives 100
        // ms.
        openOutput.audioStartMs = r >= 1 ? double(r) * 1000.0 / rate : 0;
    }
    if (openInput.measureEnd) {
        int r = reader.getAudioEndFrame(0, -12);
        openOutput.audioEndMs = r >= 1 ? double(r) * 1000.0 / rate : 0;
    }
}

}  // namespace Orvane
