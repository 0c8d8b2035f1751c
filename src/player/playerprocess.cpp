// The player's audio-thread engine: the open hand-over, the public fields' take-up, the commands
// of the ring, seeking, loops and the region end, the read side (read list around the playhead),
// the tempo split between resampler and time stretcher, and the rendering with its fades.
//
// Everything here but the constructor, the destructor and open runs on the audio thread while it
// holds the open lock (state 3, or 4 for the hand-over); open runs on a control thread holding it
// in state 1. Nothing in a block allocates, locks or calls the system: audio arrives in pooled
// buffers, lists share them by reference.
#include "OrvaneAudioBuffers.h"
#include "OrvaneDenormals.h"
#include "OrvaneSharedFields.h"
#include "FX/OrvaneCompressor.h"
#include "FX/OrvaneLimiter.h"
#include "mixer/OrvaneMixer.h"
#include "player/OrvaneAdvancedAudioPlayer.h"
#include "player/playerInternals.h"
#include "player/playercache.h"
#include "player/playerstems.h"
#include "player/playerthreads.h"
#include "timeStretching/OrvaneResampler.h"
#include "timeStretching/OrvaneTimeStretching.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <strings.h>

namespace Orvane {

namespace {

constexpr auto relaxed = std::memory_order_relaxed;

// 64-frame fades: out = cos²(πk/128), in = sin²(πk/128).
struct FadeTables {
    float out[64], in[64];
    FadeTables() {
        for (int k = 0; k < 64; k++) {
            const double c = std::cos(M_PI * k / 128.0), s = std::sin(M_PI * k / 128.0);
            out[k] = float(c * c);
            in[k] = float(s * s);
        }
    }
};
const FadeTables fades;

// Silence fed to the resamplers for slice pieces without audio.
const int16_t silence16[4096 * 2] = {};

float finiteOr0(float v) { return std::isfinite(v) ? v : 0.0f; }

}  // namespace

// How a start waits for the sync source: not at all, in step with it (beat-aligned at the next
// block where the sync runs), or from the sync target frame (playSynchronizedToPosition).
enum class SyncStart : uint8_t { None, InStep, FromTarget };

struct processorInternals {
    AdvancedAudioPlayer* player;
    readwriteByPublicMethodsStruct* rw;
    readonlyByPublicMethodsStruct* ro;
    pcmProviderPair* currentPair;
    threadedPcmProviderPair* threadedPair;
    memoryPcmProviderPair* memoryPair;

    AudiopointerList* readList;
    // Cache points: audio kept for later jumps (the first answer after every jump goes into an
    // anonymous one, id 255).
    AudiopointerList** cachePointLists;
    uint8_t* cachePointIds;
    uint64_t* cachePointLastUsed;
    unsigned int cachePointCount;
    TimeStretching* stretcher;
    Resampler* resamplers[4];

    double inverseDurationMs;
    // An HLS stream's duration at open is its playlist's whole seconds: reads go on past it
    // until the reader has answered its exact end.
    bool durationEstimated;
    int bufferedMargin, readMinimum, readChunkFrames, shadowMinimum, chunkFrames;

    double targetStretchRate, targetResamplerRate, appliedStretchRate, appliedResamplerRate;
    double inverseTempo, tempo, bendTempo, bpm;
    float rateRatio, inverseRateRatio;
    int pitchShiftCents;
    bool timeStretchingEnabled;
    float formantCorrection;

    float lastLeft[4], lastRight[4], lastVolume[4];
    float keptLeft[4], keptRight[4];
    bool silentBefore, stopFadeRequest;

    double outputFramesPerMs, msPerOutputFrame;
    int frames60ms;
    unsigned int outputSamplerate, sourceSamplerate;

    // Deferred loop.
    bool deferredLoop;
    int deferredStart, deferredEnd, deferredCount;

    float minimumRate, maximumRate;
    double positionFrames;
    int position;
    double firstBeatMs;
    int blockFrames, loopCountLeft;
    unsigned int readAheadSeconds;
    uint64_t frameClock;
    int syncWaitFrames, stereoPairs, syncTargetFrame;
    int bendFramesLeft;
    float bendMaxPercent;
    unsigned int bendHoldMs;
    uint64_t bendStartTime;
    bool bendFaster;
    bool tempoSyncPending, bendByStretch;
    bool playing, reverse, declickNext, scratching;
    // Scratch and brake.
    double scratchVelocity, scratchPositionMs;
    float releaseVelocity, brakePerFrame;
    bool syncStartOnRelease, scratchCommandSeen;
    bool jumpedThisBlock, scratchEndedThisBlock;
    SyncStart syncStartState;
    cacheRequestState cache;
    stemsMasteringState stems;

    // Slip: where the playhead would be without the scratch or reverse (source frames), running
    // on at the speed the slip started with; slipList holds the audio from there on, filled by
    // the shadow provider. slipFramesLeft counts output frames (-1: the slip's reading ended,
    // INT_MAX: unlimited).
    AudiopointerList* slipList;
    double slipSpeed, slipPosition;
    int slipFramesLeft;
    int slipRequestStart;  // the start of the shadow request in flight (INT_MAX: continue)
    bool slipActive;

    // Jog wheel. Times are jog-clock values (output frames, advanced by every block).
    double jogMsPerTick;
    uint64_t jogClock, jogLastTickTime, jogTickInterval, jogStopTime, jogLastBendTime, jogReleaseTime, jogQuietTime;
    int jogTicksSinceTouch, jogTicksThisBlock, jogTickAccumulator, scratchCounter;
    bool jogMoved, jogTouched, jogFirstTickPending, jogParameterMode, jogHasLastTick, jogQuietSet;

    // The block's sync inputs (the sync source's tempo, ms since its beat, phase and quantum).
    double syncBpm, syncMsSince, syncPhase, syncQuantum;
    // A command 7 or 18 of this block asked for its own quantum rather than defaultQuantum.
    bool syncOwnQuantumThisBlock;
    // A jump or loop waiting for the next quantum boundary: the command to post when the
    // playhead reaches syncEventFrame.
    bool syncEventPending;
    double syncEventFrame;
    uint32_t syncEventType;
    uint64_t syncEventArguments[4];
};

namespace {

using PI = processorInternals;

SyncMode syncModeOf(PI* pi) { return SyncMode(sharedLoad(pi->player->syncMode)); }

void setBeatPhase(PI* pi) {
    readonlyByPublicMethodsStruct* ro = pi->ro;
    const double bpm = pi->bpm;
    if (!std::isfinite(bpm) || !(bpm > 10)) {
        ro->quantum.store(0, relaxed);
        ro->beatIndex.store(0, relaxed);
        ro->msElapsedSinceLastBeat.store(-1, relaxed);
        ro->phase.store(-1, relaxed);
        return;
    }
    const double p = ro->positionMs.load(relaxed);
    const double beat = 60000.0 / bpm;
    double q = sharedLoad(pi->player->defaultQuantum);
    if (!(q > 0)) q = 1;
    const int ls = ro->loopStartFrame.load(relaxed), le = ro->loopEndFrame.load(relaxed);
    if (pi->rw->looping.load(relaxed) && le != INT_MAX && ls < le) {
        q = std::round(double(le - ls) * ro->msPerFrame.load(relaxed) / beat);
        if (!(q > 0)) q = 1;
    }
    ro->quantum.store(q, relaxed);
    const double d = p - pi->firstBeatMs;
    const double x = d / (q * beat);
    double ph = x - std::trunc(x);
    if (ph < 0) ph += 1;
    ro->phase.store(ph, relaxed);
    const double e = d < 0 ? d + 4 * beat : d;
    const double n = std::floor(e / beat);
    float bi = float(std::fmod(n, 4.0)) + 1.0f + float((e - n * beat) / beat);
    ro->beatIndex.store(bi < 1 ? 0 : bi, relaxed);
    ro->msElapsedSinceLastBeat.store((p - (pi->firstBeatMs + n * beat)) * pi->inverseTempo, relaxed);
}

void showPosition(PI* pi, double ms) {
    if (!std::isfinite(ms)) return;
    pi->rw->displayPositionMs.store(ms, relaxed);
    pi->ro->positionMs.store(ms, relaxed);
    const double pct = ms * pi->inverseDurationMs;
    if (std::isfinite(pct)) pi->rw->displayPositionPercent.store(float(pct), relaxed);
    if (!pi->slipActive) pi->rw->slipReturnPositionMs.store(ms, relaxed);
    setBeatPhase(pi);
}

// The list (the read list, else a cache point) that holds frame and enough after it.
AudiopointerList* positionBuffered(PI* pi, int frame) {
    const int duration = pi->ro->durationFrames.load(relaxed);
    const long long neededEnd = std::min<long long>((long long)frame + pi->bufferedMargin, (long long)duration - 1);
    auto holds = [&](AudiopointerList* l) {
        return l->getLengthFrames() > 0 && l->getPositionFrames() <= frame && l->getNextPositionFrames() >= neededEnd;
    };
    if (holds(pi->readList)) return pi->readList;
    for (unsigned i = 0; i < pi->cachePointCount; i++) {
        if (holds(pi->cachePointLists[i])) {
            pi->cachePointLastUsed[i] = pi->frameClock;
            return pi->cachePointLists[i];
        }
    }
    return nullptr;
}

// Element arrays sized at construction (a list's room is its initial capacity + 8): the read
// list holds the reads of a read-ahead of up to 60 s (about eight per second of it, besides the
// first), the slip list a copy of it; a cache point one read or a copy of a short read list.
constexpr int readListElements = 1024 + 8;
constexpr int cachePointElements = 32 + 8;

// The point a fill with this id goes to: the point with the id; else the first empty one; else
// the anonymous point used longest ago; else the last one.
unsigned cachePointIndex(PI* pi, uint8_t id) {
    unsigned chosen = pi->cachePointCount;
    if (id != 255)
        for (unsigned i = 0; i < pi->cachePointCount && chosen == pi->cachePointCount; i++)
            if (pi->cachePointIds[i] == id) chosen = i;
    for (unsigned i = 0; i < pi->cachePointCount && chosen == pi->cachePointCount; i++)
        if (pi->cachePointLists[i]->getLengthFrames() <= 0) chosen = i;
    if (chosen == pi->cachePointCount) {
        uint64_t oldest = pi->frameClock;
        for (unsigned i = 0; i < pi->cachePointCount; i++)
            if (pi->cachePointIds[i] == 255 && pi->cachePointLastUsed[i] < oldest) {
                oldest = pi->cachePointLastUsed[i];
                chosen = i;
            }
    }
    if (chosen == pi->cachePointCount) chosen = pi->cachePointCount - 1;
    return chosen;
}

// That point, cleared, with its id and age set.
AudiopointerList* cachePointToWrite(PI* pi, uint8_t id) {
    const unsigned chosen = cachePointIndex(pi, id);
    pi->cachePointLists[chosen]->clear();
    pi->cachePointIds[chosen] = id;
    pi->cachePointLastUsed[chosen] = pi->frameClock;
    return pi->cachePointLists[chosen];
}

bool repositionReadList(PI* pi, int frame) {
    readonlyByPublicMethodsStruct* ro = pi->ro;
    const int le = ro->loopEndFrame.load(relaxed), ls = ro->loopStartFrame.load(relaxed);
    if (frame == le) frame = pi->reverse ? frame - 1 : ls;
    else if (frame > le) frame = ls;
    pi->position = frame;
    pi->positionFrames = frame;
    showPosition(pi, double(frame) * ro->msPerFrame.load(relaxed));
    AudiopointerList* holder = positionBuffered(pi, frame);
    if (holder == pi->readList) return true;
    pi->readList->clear();
    if (!holder) return false;
    holder->copyAllBuffersTo(pi->readList);
    return true;
}

void resetResamplers(PI* pi) {
    for (int i = 0; i < pi->stereoPairs; i++) pi->resamplers[i]->reset();
}

void resetJogCounters(PI* pi) {
    pi->jogTicksSinceTouch = 0;
    pi->jogTickInterval = pi->jogStopTime = pi->jogLastTickTime = 0;
    pi->jogHasLastTick = false;
}

bool seekTo(PI* pi, int frame, bool synchronisedStart) {
    if (pi->scratching) {
        resetJogCounters(pi);
        pi->scratchCounter = 0;
        pi->scratchPositionMs = double(frame) * pi->ro->msPerFrame.load(relaxed);
    }
    pi->stretcher->reset();
    pi->declickNext = false;
    resetResamplers(pi);
    if (synchronisedStart) pi->syncStartState = SyncStart::InStep;
    return repositionReadList(pi, frame);
}

// ---- Slip ----------------------------------------------------------------------------------

// Starts a slip of `ms` milliseconds of output (4294967295: unlimited) from the playhead, at the
// current tempo. Nothing while a slip is active.
void startSlip(PI* pi, unsigned int ms) {
    if (pi->slipActive) return;
    pi->slipPosition = pi->positionFrames;
    pi->slipList->clear();
    pi->readList->copyAllBuffersTo(pi->slipList);
    pi->slipSpeed = double(pi->rateRatio) * pi->targetStretchRate * pi->targetResamplerRate;
    pi->slipActive = true;
    pi->slipRequestStart = INT_MAX;
    pi->rw->slipping.store(true, relaxed);
    pi->slipFramesLeft = ms == 4294967295u ? INT_MAX : int(std::min(double(ms) * pi->outputFramesPerMs, 2147483646.0));
}

void dropSlip(PI* pi) {
    pi->slipList->clear();
    pi->slipActive = false;
    pi->rw->slipping.store(false, relaxed);
}

// Ends a slip: while its reading has not ended (its length not run out, no jump since), the
// playhead returns to the slip position with the audio the slip list holds.
void endSlip(PI* pi) {
    if (!pi->slipActive) return;
    if (pi->slipFramesLeft >= 0 && pi->slipList->getLengthFrames() > 0) {
        pi->position = int(std::floor(pi->slipPosition));
        pi->positionFrames = pi->slipPosition;
        showPosition(pi, pi->slipPosition * pi->ro->msPerFrame.load(relaxed));
        pi->stretcher->reset();
        resetResamplers(pi);
        pi->declickNext = false;
        pi->readList->clear();
        pi->slipList->copyAllBuffersTo(pi->readList);
        pi->jumpedThisBlock = true;  // the next block crossfades from the last output frame
    }
    pi->slipFramesLeft = -1;
    dropSlip(pi);
}

// A shadow answer while no cache request is served: a slip's audio continues the slip list
// (from the request's start when the list is empty); an answer that does not continue it is
// dropped.
void takeSlipAnswer(PI* pi, const readThreadOutput& r) {
    if (!pi->slipActive || pi->slipFramesLeft <= 0 || !r.hasAudio) return;
    AudiopointerlistElement e = r.element;
    AudiopointerList* l = pi->slipList;
    const int n = l->getLengthFrames() > 0 ? l->getNextPositionFrames()
                                            : (pi->slipRequestStart != INT_MAX ? pi->slipRequestStart : e.positionFrames);
    const long long first = (long long)n - e.positionFrames;
    if (first >= 0 && first < e.lastFrame) {
        e.firstFrame = int(first);
        e.positionFrames = n;
        l->append(&e);
    }
}

// The shadow job while a slip is active, after a successful startRequest: the audio ahead of
// the slip position (true: sent). A slip whose reading ended (its length ran out, or a jump)
// ends here, without a return. False (nothing for the slip to read): the request is the
// caller's, for a cache request or to cancel.
bool slipShadowJob(PI* pi, pcmProvider* sp) {
    if (!pi->slipActive) return false;
    if (pi->slipFramesLeft < 0) {
        dropSlip(pi);
        return false;
    }
    AudiopointerList* l = pi->slipList;
    const int length = l->getLengthFrames();
    if (pi->readChunkFrames - length < pi->shadowMinimum) return false;
    const int e = length > 0 ? l->getNextPositionFrames() : int(std::floor(pi->slipPosition));
    const bool contiguous = e == sp->response.positionFrames;
    pi->slipRequestStart = contiguous ? INT_MAX : e;
    sp->request.startFrame = pi->slipRequestStart;
    sp->request.frames = std::max(pi->chunkFrames, pi->readChunkFrames + (contiguous ? 0 : pi->chunkFrames) - length);
    sp->request.hlsAutoSwitch = sharedLoad(pi->player->hlsAutoSwitch);
    sp->request.hlsMaxDownloadAttempts = sharedLoad(pi->player->hlsMaxDownloadAttempts);
    sp->request.hlsBufferingSeconds = sharedLoad(pi->player->hlsBufferingSeconds);
    sp->sendRequest();
    return true;
}

// Once per block, before rendering: the slip position runs on (folded into the region at its
// end) and the slip list drops what lies behind it.
void advanceSlip(PI* pi) {
    if (!pi->slipActive) return;
    readonlyByPublicMethodsStruct* ro = pi->ro;
    if (pi->slipFramesLeft != INT_MAX) pi->slipFramesLeft = std::max(-1, pi->slipFramesLeft - pi->blockFrames);
    const double next = pi->slipPosition + double(pi->blockFrames) * pi->slipSpeed;
    const int ls = ro->loopStartFrame.load(relaxed), le = ro->loopEndFrame.load(relaxed);
    if (next >= double(le) && le > ls) {
        pi->slipPosition = double(ls) + std::fmod(next - double(le), double(le - ls));
        pi->slipList->clear();
    } else {
        pi->slipPosition = next;
    }
    AudiopointerList* l = pi->slipList;
    if (l->getLengthFrames() > 0) {
        const double behind = std::floor(pi->slipPosition) - double(l->getPositionFrames());
        if (behind > 0) l->removeFromStart(int(std::min(behind, double(l->getLengthFrames()))));
    }
    pi->rw->slipReturnPositionMs.store(pi->slipPosition * ro->msPerFrame.load(relaxed), relaxed);
}

// Stores the split of the tempo between resampler (a) and stretcher (b).
void setSpeed(PI* pi, double a, double b) {
    if (!std::isfinite(a) || !std::isfinite(b)) return;
    b = std::clamp(b, double(pi->minimumRate), double(pi->maximumRate));
    a = std::clamp(a, 0.05, double(AdvancedAudioPlayer::MaxPlaybackRate));
    if (b != pi->targetStretchRate) {
        pi->targetStretchRate = b;
        if (!pi->scratching) pi->appliedStretchRate = b;
    }
    if (a != pi->targetResamplerRate) {
        pi->targetResamplerRate = a;
        if (!pi->scratching) pi->appliedResamplerRate = a;
    }
}

int syncTarget(PI* pi, double msSince, double beatMs, double g, double m, double* msDifference, int low, int high,
               int reference, bool useDefaultQuantum);

void setTempo(PI* pi, double rate, double seenRate) {
    pi->timeStretchingEnabled = sharedLoad(pi->player->timeStretchingEnabled);
    double r = std::isfinite(rate) ? rate : pi->tempo;
    if (r < 0.00001) r = 0.00001;
    if (!pi->scratching && pi->bendFramesLeft != -1) {
        // A bend in progress keeps its speed; the new tempo applies when it ends.
        pi->tempo = r;
        sharedWriteBack(pi->player->playbackRate, seenRate, r);
        pi->inverseTempo = 1.0 / r;
        return;
    }
    if (pi->tempoSyncPending && syncModeOf(pi) == SyncMode::TempoAndBeat && std::isfinite(pi->bpm) && pi->bpm > 10) {
        // A bend has ended: what it moved this player against the sync source is kept as the
        // bend offset, which later beat-aligned starts and jumps keep (resetBendMsOffset
        // re-aligns).
        double d = 0;
        if (syncTarget(pi, pi->syncMsSince, 60000.0 / pi->bpm, pi->syncQuantum, pi->syncPhase, &d, INT_MAX, INT_MAX, INT_MAX,
                       false) != INT_MAX)
            pi->rw->bendOffsetMs.store(std::fabs(d) > 2 ? d : 0, relaxed);
    }
    pi->tempoSyncPending = false;
    if (!pi->scratching) {
        const double mn = pi->minimumRate, mx = pi->maximumRate;
        if (pi->timeStretchingEnabled) {
            if (r > mx) setSpeed(pi, r / mx, mx);
            else if (r < mn) setSpeed(pi, r / mn, mn);
            else setSpeed(pi, 1, r);
        } else {
            setSpeed(pi, r, 1);
        }
    }
    pi->tempo = r;
    sharedWriteBack(pi->player->playbackRate, seenRate, r);
    pi->bendTempo = r;
    pi->inverseTempo = 1.0 / r;
}

// A temporary bend tempo: the split changes, the tempo stays.
void setBendTempo(PI* pi, double r) {
    pi->tempoSyncPending = true;
    if (pi->scratching || !std::isfinite(r)) return;
    if (r < 0.00001) r = 0.00001;
    const double mn = pi->minimumRate, mx = pi->maximumRate, rate = pi->tempo;
    if (sharedLoad(pi->player->timeStretchingEnabled)) {
        if (r > mx) setSpeed(pi, r / mx, mx);
        else if (r < mn) setSpeed(pi, r / mn, mn);
        else if (pi->bendByStretch) setSpeed(pi, 1, r);
        else setSpeed(pi, r / rate, rate);
    } else {
        if (pi->bendByStretch) setSpeed(pi, rate, r / rate);
        else setSpeed(pi, r, 1);
    }
}

// A pitch bend (command 9, and its renewal while held): the tempo moves by maxPercent for the
// hold, at once for holds under 40 ms, else 4 % of the way per call; a hold of 1000 ms or more
// renews itself every 60 ms until it is ended.
void pitchBend(PI* pi, float p, bool byStretch, bool faster, unsigned int holdMs, bool fromJog = false) {
    if (!pi->playing || pi->scratching || !std::isfinite(p)) return;
    unsigned int hold = holdMs;
    if (holdMs == 4294967295u) {
        hold = 100;
        p = std::clamp(p, 0.01f, 0.5f);
    } else {
        p = std::clamp(p, 0.01f, 0.3f);
    }
    if (!fromJog) pi->bendMaxPercent = p;  // the jog keeps its own maximum, set by its ticks
    pi->bendByStretch = byStretch;
    pi->bendHoldMs = hold;
    const int holdFrames = int(std::min(double(hold) * pi->outputFramesPerMs, 2147483646.0));  // holds of days
    if (hold <= 999 && faster == pi->bendFaster && pi->bendFramesLeft != -1 &&
        pi->frameClock - pi->bendStartTime < uint64_t(holdFrames)) {
        pi->bendFramesLeft = holdFrames;
        return;
    }
    pi->bendFaster = faster;
    const double target = (faster ? 1.0 + p : 1.0 - p) * pi->tempo;
    const double before = pi->bendTempo;
    if (hold < 40) {
        pi->bendTempo = target;
    } else {
        const double next = pi->bendTempo + double(0.04f) * (target - pi->tempo);
        pi->bendTempo = faster ? std::min(next, target) : std::max(next, target);
    }
    if (pi->bendTempo != before) setBendTempo(pi, pi->bendTempo);
    if (hold > 999) {
        pi->bendFramesLeft = int(60 * pi->outputFramesPerMs);
        pi->bendStartTime = 0;
    } else {
        pi->bendFramesLeft = holdFrames;
        pi->bendStartTime = pi->frameClock;
    }
}

void endBend(PI* pi) {
    pi->bendFramesLeft = -1;
    const double t = pi->tempo;
    setTempo(pi, t, sharedLoad(pi->player->playbackRate));
}

// Bend expiry, once per block.
void bendExpiry(PI* pi) {
    if (pi->bendFramesLeft < 0) return;
    pi->bendFramesLeft -= pi->blockFrames;
    if (pi->bendFramesLeft > 0) return;
    pi->bendFramesLeft = -1;
    if (pi->bendHoldMs >= 1000) pitchBend(pi, pi->bendMaxPercent, pi->bendByStretch, pi->bendFaster, pi->bendHoldMs);
    else endBend(pi);
}

void handleNewDuration(PI* pi, int frames, double ms) {
    readonlyByPublicMethodsStruct* ro = pi->ro;
    const int previous = ro->durationFrames.load(relaxed);
    // A live source has no duration until it ends: then it reports the length it played, and
    // the track ends there as a finished stream's does.
    if (ro->isLive.load(relaxed) && frames == INT_MAX) {
        ro->durationFrames.store(INT_MAX, relaxed);
        ro->durationMs.store(-1, relaxed);
        pi->inverseDurationMs = 0;
    } else {
        ro->durationFrames.store(frames, relaxed);
        ro->durationMs.store(ms, relaxed);
        pi->inverseDurationMs = ms > 0 ? 1.0 / ms : 0;
    }
    const double pct = pi->inverseDurationMs * ro->positionMs.load(relaxed);
    if (std::isfinite(pct)) pi->rw->displayPositionPercent.store(float(pct), relaxed);
    const int r = int(pi->sourceSamplerate);
    const int s = ro->isHLS.load(relaxed) ? 2 : int(pi->readAheadSeconds);
    int h = std::max(frames, r / 8);
    if (h < 64) h = 64;
    const int q = h >> 2;
    const long long aheadL = r < 2048 ? 4096 : (long long)r * s;
    const int ahead = int(std::min<long long>(aheadL, INT_MAX));
    pi->shadowMinimum = std::min(r / 4, q);
    pi->readMinimum = std::min({r / 8, ahead / 4, q});
    pi->bufferedMargin = std::min(r / 2, q);
    pi->readChunkFrames = std::min(h, ahead);
    const int le = ro->loopEndFrame.load(relaxed);
    if (frames < le || (previous == le && !pi->rw->looping.load(relaxed))) ro->loopEndFrame.store(frames, relaxed);
}

void resetBeforeOpen(PI* pi) {
    pi->targetStretchRate = pi->targetResamplerRate = 1.0;
    pi->bendTempo = 1.0;
    pi->bendFramesLeft = -1;
    pi->bendMaxPercent = 0;
    pi->bendHoldMs = 0;
    pi->bendStartTime = 0;
    pi->bendFaster = false;
    pi->bendByStretch = true;
    pi->tempoSyncPending = false;
    pi->scratching = false;
    pi->scratchVelocity = pi->scratchPositionMs = 0;
    pi->releaseVelocity = pi->brakePerFrame = 0;
    pi->syncStartOnRelease = pi->scratchCommandSeen = false;
    pi->bufferedMargin = 4096;
    pi->readMinimum = 2048;
    pi->readChunkFrames = 8192;
    pi->shadowMinimum = 0;
    pi->chunkFrames = 0;
    for (int i = 0; i < 4; i++) {
        pi->lastLeft[i] = pi->lastRight[i] = 0;
        pi->keptLeft[i] = pi->keptRight[i] = 0;
        pi->lastVolume[i] = 1.0f;
    }
    pi->silentBefore = true;
    pi->stopFadeRequest = false;
    pi->deferredLoop = false;
    pi->syncEventPending = false;
    pi->readList->clear();
    for (unsigned i = 0; i < pi->cachePointCount; i++) {
        pi->cachePointLists[i]->clear();
        pi->cachePointIds[i] = 255;
        pi->cachePointLastUsed[i] = 0;
    }
    pi->cache.reset();
    pi->positionFrames = 0;
    pi->position = 0;
    pi->firstBeatMs = 0;
    pi->loopCountLeft = 0;
    pi->frameClock = 0;
    pi->syncWaitFrames = 0;
    pi->syncTargetFrame = 0;
    pi->playing = pi->reverse = pi->declickNext = false;
    pi->syncStartState = SyncStart::None;
    pi->stereoPairs = 1;
    pi->ro->jogParameter.store(2000000, relaxed);
    pi->slipList->clear();
    pi->slipSpeed = 1.0;
    pi->slipPosition = 0;
    pi->slipFramesLeft = INT_MAX;
    pi->slipRequestStart = INT_MAX;
    pi->slipActive = false;
    pi->jogMsPerTick = 1.0;
    pi->jogClock = pi->jogLastTickTime = pi->jogTickInterval = pi->jogStopTime = 0;
    pi->jogLastBendTime = pi->jogReleaseTime = pi->jogQuietTime = 0;
    pi->jogTicksSinceTouch = pi->jogTicksThisBlock = pi->jogTickAccumulator = pi->scratchCounter = 0;
    pi->jogMoved = pi->jogTouched = pi->jogFirstTickPending = pi->jogParameterMode = false;
    pi->jogHasLastTick = pi->jogQuietSet = false;
}

void setOutputRate(PI* pi, unsigned int rate) {
    pi->outputSamplerate = rate;
    pi->outputFramesPerMs = rate * 0.001;
    pi->msPerOutputFrame = pi->outputFramesPerMs > 0 ? 1.0 / pi->outputFramesPerMs : 0;
    pi->frames60ms = int(rate * 0.06);
    const float ratio = rate ? float(pi->sourceSamplerate) / float(rate) : 1.0f;
    pi->rateRatio = (pi->sourceSamplerate == rate || !std::isfinite(ratio) || ratio <= 0) ? 1.0f : ratio;
    pi->inverseRateRatio = 1.0f / pi->rateRatio;
}

#include "player/playerstems.inc"

// Open hand-over: the pair's open has finished.
void handOver(PI* pi) {
    readonlyByPublicMethodsStruct* ro = pi->ro;
    const readThreadOpenOutput& out = pi->currentPair->openOutput;
    flushStemsMastering(pi);
    if (out.openErrorCode != 0) {
        ro->openErrorCode.store(out.openErrorCode, relaxed);
        ro->latestEvent.store(2, std::memory_order_release);
        return;
    }
    handOverStems(pi, out);
    ro->audioStartMs.store(out.audioStartMs, relaxed);
    ro->audioEndMs.store(out.audioEndMs, relaxed);
    ro->isLive.store(out.isLive, relaxed);
    pi->chunkFrames = out.framesPerChunk;
    pi->sourceSamplerate = unsigned(out.samplerate);
    ro->bufferedStartPercent.store(out.bufferedStartPercent, relaxed);
    ro->bufferedEndPercent.store(out.bufferedEndPercent, relaxed);
    ro->hlsBitsPerSecond.store(unsigned(out.currentBps), relaxed);
    const double fpm = pi->sourceSamplerate * 0.001;
    ro->framesPerMs.store(fpm, relaxed);
    ro->msPerFrame.store(fpm > 0 ? 1.0 / fpm : 0, relaxed);
    pi->durationEstimated = ro->isHLS.load(relaxed) && !out.isLive;
    handleNewDuration(pi, out.durationFrames, out.durationSeconds * 1000.0);
    setOutputRate(pi, pi->outputSamplerate);
    const double start = double(pi->sourceSamplerate) * double(ro->negativeSeconds.load(relaxed));
    ro->loopStartFrame.store(int(-std::min(start, 2147483647.0)), relaxed);
    pi->stretcher->reset();
    pi->stretcher->setStereoPairs(unsigned(pi->stereoPairs), true);
    for (auto* r : pi->resamplers) {
        r->reset();
        sharedStore(r->rate, pi->rateRatio);
    }
    pi->bendFramesLeft = -1;
    const double seen = sharedLoad(pi->player->playbackRate);
    setTempo(pi, seen, seen);
    ro->waitingForBuffering.store(true, relaxed);
    ro->latestEvent.store(10, std::memory_order_release);
}

void pickUpFields(PI* pi) {
    AdvancedAudioPlayer* p = pi->player;
    {
        const SharedTake<float> f(p->formantCorrection);
        if (f.differsFrom(pi->formantCorrection)) {
            float v = std::isfinite(f.seen) ? std::clamp(f.seen, 0.0f, 1.0f) : 0.0f;
            pi->formantCorrection = f.writeBack(v);
            sharedStore(pi->stretcher->formantCorrection, v);
        }
    }
    const unsigned int rate = sharedLoad(p->outputSamplerate);
    if (rate != pi->outputSamplerate && rate > 0) {
        setOutputRate(pi, rate);
        pi->appliedResamplerRate = pi->targetResamplerRate;
        sharedStore(pi->stretcher->samplerate, rate);
        setStemsMasteringRate(pi, rate);
    }
    {
        const SharedTake<double> fb(p->firstBeatMs);
        if (fb.differsFrom(pi->firstBeatMs)) {
            double v = fb.seen;
            if (!std::isfinite(v) || (!pi->ro->isLive.load(relaxed) && v > pi->ro->durationMs.load(relaxed) - 1)) v = 0;
            pi->firstBeatMs = fb.writeBack(v);
            setBeatPhase(pi);
        }
    }
    {
        const double seen = sharedLoad(p->playbackRate);
        const bool tse = sharedLoad(p->timeStretchingEnabled);
        if (!(seen == pi->tempo) || tse != pi->timeStretchingEnabled) setTempo(pi, seen, seen);
    }
    {
        const SharedTake<double> b(p->originalBPM);
        if (b.differsFrom(pi->bpm)) {
            if (std::isfinite(b.seen)) {
                double v = b.seen > 300 ? 300 : (b.seen < 20 ? 0 : b.seen);
                pi->bpm = b.writeBack(v);
            } else {
                b.writeBack(pi->bpm);
            }
            setBeatPhase(pi);  // the beat position follows a new grid at once, also while paused
        }
    }
    {
        const SharedTake<int> c(p->pitchShiftCents);
        if (c.differsFrom(pi->pitchShiftCents)) pi->pitchShiftCents = c.writeBack(std::clamp(c.seen, -2400, 2400));
    }
}

#include "player/playercache.inc"

// ---- Read side -----------------------------------------------------------------------------

void collectResponses(PI* pi) {
    if (!pi->currentPair) return;
    readonlyByPublicMethodsStruct* ro = pi->ro;
    pcmProvider* rp = pi->currentPair->readProvider;
    if (rp->hasResponse()) {
        const readThreadOutput& r = rp->response;
        // The provider's text is freed by the next open: the player keeps its own copy (no
        // allocation here), valid until the next open.
        if (r.fullyDownloadedPath && !ro->fullyDownloadedFilePath.load(relaxed)) {
            std::strncpy(ro->fullyDownloadedFilePathText, r.fullyDownloadedPath, sizeof ro->fullyDownloadedFilePathText - 1);
            ro->fullyDownloadedFilePathText[sizeof ro->fullyDownloadedFilePathText - 1] = 0;
            ro->fullyDownloadedFilePath.store(ro->fullyDownloadedFilePathText, std::memory_order_release);
        }
        ro->bufferedStartPercent.store(r.bufferedStartPercent, relaxed);
        ro->bufferedEndPercent.store(r.bufferedEndPercent, relaxed);
        ro->hlsBitsPerSecond.store(unsigned(r.currentBps), relaxed);
        ro->waitingForBuffering.store(r.waitingForBuffering, relaxed);
        if (r.durationChanged) {
            pi->durationEstimated = false;
            handleNewDuration(pi, r.durationFrames, r.durationMs);
        }
        if (r.readProblem) ro->latestEvent.store(3, relaxed);
        if (r.hasAudio) {
            AudiopointerlistElement e = r.element;
            AudiopointerList* l = pi->readList;
            const int n = l->getNextPositionFrames();
            if (l->getLengthFrames() == 0 || n == INT_MAX) {
                l->clear();
                l->append(&e);
                cachePointToWrite(pi, 255)->append(&e);
            } else if (pi->reverse) {
                const int s = l->getPositionFrames();
                if (e.positionFrames < s && e.lastFrame >= s - e.positionFrames) {
                    e.lastFrame = s - e.positionFrames;
                    l->insert(&e);
                }
            } else {
                const int first = n - e.positionFrames;
                if (first >= 0 && first < e.lastFrame) {
                    e.firstFrame = first;
                    e.positionFrames = n;
                    l->append(&e);
                }
            }
        }
        if (r.dropList) {
            ro->latestEvent.store(3, relaxed);
            pi->readList->clear();
        }
        rp->finishResponse();
    }
    collectShadowResponse(pi);
}

void makeReadJob(PI* pi) {
    if (!pi->currentPair) return;
    pcmProvider* rp = pi->currentPair->readProvider;
    if (!rp->startRequest()) return;
    readonlyByPublicMethodsStruct* ro = pi->ro;
    AudiopointerList* l = pi->readList;
    const int duration = ro->durationFrames.load(relaxed);
    const int readEnd = pi->durationEstimated ? INT_MAX : duration;
    const bool hls = ro->isHLS.load(relaxed);
    const int half = pi->readChunkFrames / 2;
    const bool empty = l->getLengthFrames() == 0;
    const int s = empty ? INT_MAX : l->getPositionFrames(), n = empty ? INT_MAX : l->getNextPositionFrames();
    const int p = pi->position;
    long long from, count;
    if (empty || p < s || p > n) {
        ro->waitingForBuffering.store(true, relaxed);
        l->clear();
        from = (pi->reverse || !hls) ? (long long)p - half : p;
        count = pi->readChunkFrames;
    } else if (pi->reverse) {
        from = (long long)p - half;
        count = (long long)s - from;
    } else {
        from = std::min(n, readEnd);
        count = std::min<long long>((long long)p + half, readEnd) - from;
    }
    if (count <= 0) {
        if (ro->bufferedEndPercent.load(relaxed) >= 1) {
            rp->cancelRequest();
            return;
        }
        count = 0;
        from = INT_MAX;
    } else if (count < pi->readMinimum) {
        const bool more = pi->reverse ? (pi->readMinimum < p - s || pi->readMinimum < from)
                                      : (pi->readMinimum < (long long)n - p || pi->readMinimum < readEnd - from);
        if (more) {
            if (ro->bufferedEndPercent.load(relaxed) >= 1) {
                rp->cancelRequest();
                return;
            }
            count = 0;
            from = INT_MAX;
        }
    }
    int start = INT_MAX;
    if (from != INT_MAX) {
        const long long d = from - rp->response.positionFrames;
        if (d < 0 || d >= pi->chunkFrames) {
            start = int(from);
            count += pi->chunkFrames;
        }
    }
    rp->request.startFrame = start;
    rp->request.frames = int(std::min<long long>(count, INT_MAX));
    rp->request.hlsAutoSwitch = sharedLoad(pi->player->hlsAutoSwitch);
    rp->request.hlsMaxDownloadAttempts = sharedLoad(pi->player->hlsMaxDownloadAttempts);
    rp->request.hlsBufferingSeconds = sharedLoad(pi->player->hlsBufferingSeconds);
    rp->sendRequest();
}

void trimReadList(PI* pi) {
    AudiopointerList* l = pi->readList;
    if (l->getLengthFrames() == 0) return;
    const int duration = pi->ro->durationFrames.load(relaxed);
    if (pi->reverse) {
        if (l->getPositionFrames() >= 1) {
            const long long keepEnd = std::min<long long>((long long)pi->position + pi->readChunkFrames / 2, duration);
            const long long beyond = (long long)l->getNextPositionFrames() - keepEnd;
            if (beyond > 0) l->removeFromEnd(int(std::min<long long>(beyond, l->getLengthFrames())));
        }
    } else if (l->getNextPositionFrames() < duration) {
        const long long before = (long long)pi->position - pi->readChunkFrames / 2 - l->getPositionFrames();
        if (before > 0) l->removeFromStart(int(std::min<long long>(before, l->getLengthFrames())));
    }
}

// ---- Commands ------------------------------------------------------------------------------

void clearPending(PI* pi) {
    pi->cache.jumpWasPending = pi->cache.jumpPending;
    pi->cache.jumpPending = false;
    pi->deferredLoop = false;
    pi->syncEventPending = false;
    pi->ro->msRemainingToSyncEvent.store(0, relaxed);
}

void stopNow(PI* pi) {
    pi->playing = false;
    pi->rw->playing.store(false, relaxed);
    pi->bendFramesLeft = -1;
    pi->tempoSyncPending = false;
}

void startScratch(PI* pi, unsigned int slipMs, bool stop) {
    sharedStore(pi->stretcher->preciseStart, false);
    if (!pi->scratching) {
        pi->rw->playIntent.store(pi->playing, relaxed);
        pi->scratchPositionMs = pi->ro->positionMs.load(relaxed);
        pi->stretcher->reset();
        pi->declickNext = false;
        repositionReadList(pi, int(pi->positionFrames));
    }
    if (slipMs != 0) startSlip(pi, slipMs);
    else pi->slipFramesLeft = -1;
    pi->bendFramesLeft = -1;
    pi->tempoSyncPending = false;
    pi->scratching = true;
    pi->rw->scratching.store(true, relaxed);
    pi->scratchVelocity = 0;
    pi->releaseVelocity = 0;
    if (stop) stopNow(pi);
}

void endScratch(PI* pi, bool returnToState, bool synchronisedStart) {
    sharedStore(pi->stretcher->preciseStart, true);
    if (!pi->scratching) return;
    endSlip(pi);
    pi->scratching = false;
    pi->rw->scratching.store(false, relaxed);
    pi->scratchVelocity = 0;
    if (returnToState) {
        pi->appliedResamplerRate = pi->targetResamplerRate;
        pi->appliedStretchRate = pi->targetStretchRate;
    }
    const bool intent = pi->rw->playIntent.load(relaxed);
    if (synchronisedStart && intent) {
        pi->rw->playing.store(false, relaxed);
        pi->playing = false;
        pi->syncStartState = SyncStart::InStep;
    } else {
        pi->rw->playing.store(intent, relaxed);
        pi->playing = intent;
    }
    pi->bendFramesLeft = -1;
    pi->tempoSyncPending = false;
    pi->reverse = false;
    pi->rw->reverse.store(false, relaxed);
}

// A scratch speed (the scratch command's, the brake's): smoothing below 1 moves the current
// speed only part of the way; outside the stretcher's range, or before a scratch command was
// seen, the resampler alone plays it.
// mode: INT_MAX for the scratch command, a brake and a release; the jog's distance to its
// target (ms) otherwise: a slow, steady jog is smoothed towards the current speed.
void scratchSpeed(PI* pi, double pitch, float smoothing = 1.0f, int mode = INT_MAX) {
    if (!std::isfinite(pitch) || !std::isfinite(smoothing)) return;
    pi->bendFramesLeft = -1;
    pi->tempoSyncPending = false;
    if (pitch == 0) {
        stopNow(pi);
        pi->scratchVelocity = 0;
        return;
    }
    double v = std::fabs(pitch);
    if (mode != INT_MAX) {
        if ((pitch < 0) == pi->reverse && v >= 0.05 && v <= 3) {
            pi->scratchCounter += pi->blockFrames;
            if (mode <= 149 && pi->scratchCounter >= int(pi->outputSamplerate / 16))
                v = v * 0.03 + double(sharedLoad(pi->resamplers[0]->rate)) / pi->rateRatio * 0.97;
        } else {
            pi->scratchCounter = 0;
        }
    } else if (smoothing < 1.0f) {
        const double sm = std::max({0.05, double(smoothing), pi->blockFrames * 10.0 / std::max(1u, pi->sourceSamplerate)});
        v = v * sm + double(sharedLoad(pi->resamplers[0]->rate)) * (1 - sm) / pi->rateRatio;
    }
    v = std::clamp(v, 0.05, double(AdvancedAudioPlayer::MaxPlaybackRate));
    pi->scratchVelocity = v;
    if (pi->scratchCommandSeen && pi->timeStretchingEnabled && v > 0.1) {
        if (v > pi->maximumRate) {
            pi->appliedResamplerRate = v / pi->maximumRate;
            pi->appliedStretchRate = pi->maximumRate;
        } else if (v < pi->minimumRate) {
            pi->appliedResamplerRate = v / pi->minimumRate;
            pi->appliedStretchRate = pi->minimumRate;
        } else {
            pi->appliedResamplerRate = 1;
            pi->appliedStretchRate = v;
        }
    } else {
        pi->appliedResamplerRate = v;
        pi->appliedStretchRate = 1;
    }
    pi->reverse = pitch < 0;
    pi->rw->reverse.store(pi->reverse, relaxed);
    pi->playing = true;
}

// The brake of a decelerating pause: the speed falls by the same step every frame to 0, then the
// scratch ends and the pause takes effect.
void brake(PI* pi) {
    if (!pi->scratching || pi->releaseVelocity == 0) return;
    float v = pi->releaseVelocity;
    if (pi->brakePerFrame != 0) {
        v = std::max(0.0f, v - pi->brakePerFrame * float(pi->blockFrames));
    } else {
        // A released jog glides: slowly while fast, faster below the normal speed, then stops.
        const float n = float(pi->blockFrames / 32 + 1);
        if (std::fabs(v) > 1) v *= std::pow(0.999f, n);
        else if (std::fabs(v) > 0.5f) v *= std::pow(0.99f, n);
        else v = 0;
    }
    if (pi->reverse && 500.0 - double(pi->ro->negativeSeconds.load(relaxed)) * 1000.0 >= std::trunc(pi->ro->positionMs.load(relaxed)))
        v = 0;
    pi->releaseVelocity = v;
    if (v != 0) {
        scratchSpeed(pi, v);
        return;
    }
    pi->brakePerFrame = 0;
    endScratch(pi, true, pi->syncStartOnRelease);
    pi->syncStartOnRelease = false;
    const double t = pi->tempo;
    setTempo(pi, t, sharedLoad(pi->player->playbackRate));
    pi->scratchEndedThisBlock = true;
}

// ---- Jog wheel -----------------------------------------------------------------------------

// Ends a jog scratch at once (its platter held still), back to the state before the touch.
void endJogScratchNow(PI* pi) {
    endScratch(pi, true, false);
    pi->bendFramesLeft = -1;
    pi->tempoSyncPending = false;
    pi->syncStartOnRelease = false;
    const double t = pi->tempo;
    setTempo(pi, t, sharedLoad(pi->player->playbackRate));
    pi->scratchEndedThisBlock = true;
}

void jogTouchBegin(PI* pi, const commandJogTouchBegin& c) {
    pi->jogMsPerTick = c.ticksPerTurn != 0 ? 1800.0 / c.ticksPerTurn : 0;
    pi->jogTicksThisBlock = 0;
    resetJogCounters(pi);
    pi->jogReleaseTime = 0;
    pi->jogQuietSet = false;
    pi->releaseVelocity = 0;
    pi->scratchCounter = 0;
    pi->jogMoved = false;
    pi->jogTouched = true;
    pi->jogFirstTickPending = true;
    pi->scratchCommandSeen = false;
    pi->jogParameterMode = c.mode == int(JogMode::Parameter);
    if (c.mode == int(JogMode::Scratch)) startScratch(pi, c.scratchSlipMs, true);
}

// Release: a deceleration up to 500 is the release speed itself; otherwise a moving platter
// glides on from its speed (faster for a flick, a deceleration above 500) and a still one ends
// the scratch now.
void jogTouchEnd(PI* pi, const commandJogTouchEnd& c) {
    pi->jogMoved = pi->jogTouched = false;
    pi->jogStopTime = 0;
    const float d = c.decelerate;
    if (d != 0 && !(d > 500)) {
        pi->brakePerFrame = 0;
        pi->releaseVelocity = d;
        pi->syncStartOnRelease = c.synchronisedStart;
    } else if (pi->scratching) {
        if (!c.synchronisedStart && !pi->playing) {
            endJogScratchNow(pi);
        } else {
            double v = pi->scratchVelocity;
            if (d > 500) {
                if (v > 6) v *= 3;
                else if (v > 3) v *= 1.5;
            }
            v = std::clamp(v, 0.5, double(AdvancedAudioPlayer::MaxPlaybackRate));
            pi->brakePerFrame = 0;
            pi->releaseVelocity = float(pi->reverse ? -v : v);
            pi->syncStartOnRelease = c.synchronisedStart;
        }
    } else {
        pi->releaseVelocity = 0;
        pi->syncStartOnRelease = false;
    }
    pi->jogQuietTime = pi->jogReleaseTime = pi->jogClock;
    pi->jogQuietSet = true;
}

// A tick: counted always; the first tick of a block also times the wheel. Ticks that keep
// coming within 1/32 s of a release (the wheel still turning) are ignored.
void jogTick(PI* pi, const commandJogTick& c) {
    if (pi->jogQuietSet && pi->jogClock <= pi->jogQuietTime + pi->outputSamplerate / 32) {
        pi->jogQuietTime = pi->jogClock;
        return;
    }
    if (!pi->jogTouched) {
        if (c.parameterMode && !pi->jogMoved) {
            pi->bendFramesLeft = -1;
            pi->tempoSyncPending = false;
            const double t = pi->tempo;
            setTempo(pi, t, sharedLoad(pi->player->playbackRate));
        }
        pi->jogParameterMode = c.parameterMode;
    }
    pi->bendMaxPercent = c.bendMaxPercent;
    pi->bendByStretch = c.byStretch;
    pi->bendHoldMs = c.holdMs;
    pi->jogTickAccumulator += c.ticks;
    pi->jogTicksSinceTouch += c.ticks;
    pi->jogTicksThisBlock += c.ticks;
    if (pi->jogMoved) return;
    pi->jogMoved = true;
    const uint64_t sixty = uint64_t(std::max(pi->frames60ms, 1));
    const uint64_t since = pi->jogClock - pi->jogLastTickTime;
    if (pi->jogFirstTickPending) pi->jogTickInterval = pi->jogHasLastTick ? since : sixty / 16;
    else pi->jogTickInterval = pi->jogHasLastTick ? std::max(since, sixty) : sixty;
    pi->jogLastTickTime = pi->jogClock;
    pi->jogHasLastTick = true;
}

// Once per block, after the brake and release: the jog's parameter value, the scratch that
// follows the wheel (its speed from the distance to where the ticks put the playhead), the
// bend of an untouched wheel while playing, and the jog clock.
void jogBlock(PI* pi) {
    readonlyByPublicMethodsStruct* ro = pi->ro;
    if (pi->jogParameterMode && pi->jogMoved) ro->jogParameter.store(pi->jogTicksThisBlock * pi->jogMsPerTick, relaxed);
    if (pi->scratching && pi->releaseVelocity == 0) {
        if (pi->jogMoved) {
            const double positionMs = ro->positionMs.load(relaxed);
            const double target = pi->jogTicksSinceTouch * pi->jogMsPerTick + pi->scratchPositionMs;
            const double diff = target - positionMs;
            if (target >= 0 && std::fabs(diff) > 900) {
                resetJogCounters(pi);
                pi->scratchPositionMs = positionMs;
            } else {
                const double span = double(pi->jogTickInterval) * ro->msPerFrame.load(relaxed);
                const double velocity = span > 0 ? diff / span : 0;
                if ((velocity > 0 && pi->jogTicksThisBlock > 0) || (velocity < 0 && pi->jogTicksThisBlock < 0)) {
                    if (pi->jogFirstTickPending) {
                        pi->jogFirstTickPending = false;
                        scratchSpeed(pi, velocity > 0 ? 0.01 : -0.01);
                    } else {
                        scratchSpeed(pi, velocity, 1.0f, int(std::min(std::fabs(diff), 1e9)));
                    }
                }
                pi->jogStopTime = pi->jogClock + pi->jogTickInterval;
            }
        } else if (pi->jogStopTime != 0 && pi->jogClock >= pi->jogStopTime) {
            // The wheel stopped turning under the hand: so does the playhead.
            resetJogCounters(pi);
            pi->scratchPositionMs = ro->positionMs.load(relaxed);
            pi->bendFramesLeft = -1;
            pi->tempoSyncPending = false;
            stopNow(pi);
            pi->scratchVelocity = 0;
        }
    } else if (!pi->scratching && pi->jogMoved && pi->playing && !pi->jogParameterMode &&
               pi->jogClock > pi->jogReleaseTime + pi->outputSamplerate / 2) {
        // (A wheel in parameter mode gives its value and leaves the tempo alone.)
        bool bent = true;
        if (pi->bendFramesLeft == -1) {
            pitchBend(pi, pi->bendMaxPercent * 0.1f, pi->bendByStretch, pi->jogTickAccumulator > 0, 50, true);
        } else if (pi->jogClock >= pi->jogLastBendTime + pi->outputSamplerate / 32) {
            const double elapsed = double(pi->jogClock - pi->jogLastBendTime) * pi->msPerOutputFrame;
            const float speed = std::round(float(10.0 * pi->jogTickAccumulator * pi->jogMsPerTick / elapsed)) * 0.1f;
            pitchBend(pi, std::fabs(speed) * pi->bendMaxPercent, pi->bendByStretch, speed >= 0, 50, true);
        } else {
            bent = false;
        }
        if (bent) {
            pi->jogLastBendTime = pi->jogClock;
            pi->jogTickAccumulator = 0;
        }
    }
    pi->jogTicksThisBlock = 0;
    pi->jogMoved = false;
    pi->jogClock += uint64_t(pi->blockFrames);
}

// ---- Jumps and loops at the next quantum boundary ------------------------------------------

// Whether a synchronised jump or loop can wait for the next quantum boundary: beat sync on, the
// block's sync phase and quantum usable, a beat grid and a default quantum.
bool canWaitForQuantum(PI* pi) {
    const double ph = pi->syncPhase, q = pi->syncQuantum, D = sharedLoad(pi->player->defaultQuantum);
    return syncModeOf(pi) == SyncMode::TempoAndBeat && std::isfinite(ph) && ph >= 0 && ph <= 1 && std::isfinite(q) &&
           q > 0 && std::isfinite(pi->bpm) && pi->bpm > 10 && std::isfinite(D) && D > 0;
}

// Stores a command (its wait flag already cleared, its re-posted flag set) to be posted when
// the playhead reaches the next boundary of the default quantum on this track's grid.
template <typename T>
void waitForQuantum(PI* pi, uint32_t type, const T& command) {
    readonlyByPublicMethodsStruct* ro = pi->ro;
    const double quantumMs = 60000.0 / pi->bpm * sharedLoad(pi->player->defaultQuantum);
    const double boundary =
        std::ceil((ro->positionMs.load(relaxed) - pi->firstBeatMs) / quantumMs) * quantumMs + pi->firstBeatMs;
    pi->syncEventFrame = boundary * ro->framesPerMs.load(relaxed);
    std::memset(pi->syncEventArguments, 0, sizeof pi->syncEventArguments);
    static_assert(sizeof(T) <= sizeof pi->syncEventArguments);
    std::memcpy(pi->syncEventArguments, &command, sizeof command);
    pi->syncEventType = type;
    pi->syncEventPending = true;
}

// After the position update (and at a loop's wrap, forced): posts the waiting command once the
// playhead has reached its boundary, else shows the time left (ms of output at the current
// speed).
void handleSyncEvent(PI* pi, bool force) {
    if (!pi->syncEventPending) return;
    readonlyByPublicMethodsStruct* ro = pi->ro;
    if (!force && pi->syncEventFrame > pi->positionFrames) {
        const double ms = (pi->syncEventFrame - pi->positionFrames) * pi->msPerOutputFrame * pi->inverseRateRatio * pi->inverseTempo;
        ro->msRemainingToSyncEvent.store(std::isfinite(ms) ? ms : 0, relaxed);
        return;
    }
    postCommand(pi->rw, pi->syncEventType, pi->syncEventArguments, sizeof pi->syncEventArguments);
    ro->msRemainingToSyncEvent.store(0, relaxed);
    pi->syncEventPending = false;
}

void executeJump(PI* pi, const commandJump& c) {
    readonlyByPublicMethodsStruct* ro = pi->ro;
    const double f = c.ms * ro->framesPerMs.load(relaxed);
    // A finite but huge ms is clamped here, to the region plus one frame, so the wrap rules at
    // the region's ends still apply.
    const double lo = double(ro->loopStartFrame.load(relaxed)) - 1, hi = double(ro->loopEndFrame.load(relaxed)) + 1;
    const int target = int(std::clamp(std::isfinite(f) ? f : 0.0, std::max(lo, -2147483648.0), std::min(hi, 2147483647.0)));
    clearPending(pi);
    const bool jumpedBefore = pi->jumpedThisBlock;
    pi->slipFramesLeft = -1;
    if (!c.useDefaultQuantum) pi->syncOwnQuantumThisBlock = true;
    pi->jumpedThisBlock = !c.synchronisedStart;
    if (c.andStop) {
        stopNow(pi);
        pi->syncWaitFrames = 0;
        ro->msRemainingToSyncStart.store(0, relaxed);
        seekTo(pi, target, false);
        pi->stopFadeRequest = true;
        return;
    }
    if (!pi->ro->isHLS.load(relaxed) && pi->playing && c.synchronisedStart && c.waitForQuantum && canWaitForQuantum(pi)) {
        commandJump later = c;
        later.waitForQuantum = false;
        later.reposted = true;
        waitForQuantum(pi, cmdJump, later);
        cachePosition(pi, target, 255, false);  // buffered by the time the boundary comes
        return;
    }
    if (jumpWaitsForCache(pi, target, c.synchronisedStart)) {
        pi->jumpedThisBlock = jumpedBefore;  // nothing jumped yet: no crossfade
        return;
    }
    seekTo(pi, target, c.synchronisedStart);
}

void executeLoop(PI* pi, const commandLoop& c) {
    readonlyByPublicMethodsStruct* ro = pi->ro;
    const int sx = c.startFrame;
    const int e0 = c.endFrame;
    const int e = std::min(e0, ro->durationFrames.load(relaxed));
    const int p = pi->position;
    // The loop in force is shortened while the playhead is inside it.
    const int ls = ro->loopStartFrame.load(relaxed), le = ro->loopEndFrame.load(relaxed);
    const bool shrinking = pi->rw->looping.load(relaxed) && ls >= 0 && ls <= p && p <= le && sx == ls && e < le;
    clearPending(pi);
    if (!c.useDefaultQuantum) pi->syncOwnQuantumThisBlock = true;
    bool jump = c.jumpToStart;
    if (!jump && e0 != INT_MAX) {
        if (p >= e) jump = true;
        else if (p < sx) {
            AudiopointerList* l = pi->readList;
            const bool covered = pi->playing && !pi->reverse && l->getLengthFrames() > 0 && l->getPositionFrames() <= p &&
                                 l->getNextPositionFrames() >= sx;
            jump = !covered;
        }
    }
    if (e0 != INT_MAX && e <= sx) return;  // an empty region (no duration yet): refused
    if (jump && pi->playing) {
        // A synchronised jump into the loop (or a shortened loop the playhead is already past):
        // in step with the sync source, at the next quantum boundary when asked (always for the
        // shortened loop).
        int target = sx;
        const bool past = shrinking && p >= e;
        const bool synchronised = past || c.synchronisedStart;
        if (synchronised && syncModeOf(pi) == SyncMode::TempoAndBeat) {
            if ((past || c.waitForQuantum) && canWaitForQuantum(pi)) {
                commandLoop later = c;
                later.waitForQuantum = false;
                later.reposted = true;
                waitForQuantum(pi, cmdLoop, later);
                cacheLoopEnds(pi, sx, e, c.pointId);
                return;
            }
            if (!c.reposted && std::isfinite(pi->bpm) && pi->bpm > 10) {
                double d = 0;
                const int t = syncTarget(pi, pi->syncMsSince, 60000.0 / pi->bpm, pi->syncQuantum, pi->syncPhase, &d, sx, e,
                                         c.useDefaultQuantum ? sx : INT_MAX, false);
                if (t != INT_MAX) target = t;
            }
        }
        if (loopJumpWaitsForCache(pi, target, sx, e, e0, int(c.count), synchronised, c.pointId)) return;
        ro->loopStartFrame.store(sx, relaxed);
        ro->loopEndFrame.store(e, relaxed);
        pi->loopCountLeft = int(c.count);
        setBeatPhase(pi);
        seekTo(pi, target, synchronised);
        pi->jumpedThisBlock = true;
        cacheLoopEnds(pi, sx, e, c.pointId);
        return;
    }
    if (pi->playing && std::isfinite(pi->bpm) && pi->bpm > 10) {
        const double ahead = double(sx) * ro->msPerFrame.load(relaxed) - ro->positionMs.load(relaxed);
        if (ahead > 0 && ahead < 30000.0 / pi->bpm) {
            pi->deferredLoop = true;
            pi->deferredStart = sx;
            pi->deferredEnd = e;
            pi->deferredCount = int(c.count);
            return;
        }
    }
    cacheLoopEnds(pi, sx, e, c.pointId);
    ro->loopStartFrame.store(sx, relaxed);
    ro->loopEndFrame.store(e, relaxed);
    pi->loopCountLeft = int(c.count);
    setBeatPhase(pi);
    if (jump) seekTo(pi, sx, c.synchronisedStart);
    else if (c.synchronisedStart) pi->syncStartState = SyncStart::InStep;
}

template <typename T>
T argumentsAs(const uint64_t* args) {
    static_assert(sizeof(T) <= 32);
    T value;
    std::memcpy(&value, args, sizeof value);
    return value;
}

void execute(PI* pi, uint32_t type, const uint64_t* args) {
    readwriteByPublicMethodsStruct* rw = pi->rw;
    readonlyByPublicMethodsStruct* ro = pi->ro;
    switch (type) {
    case cmdMediaServicesReset:
        if (pi->currentPair) {
            pi->currentPair->readProvider->request.mediaServicesReset.store(true, relaxed);
            pi->currentPair->shadowProvider->request.mediaServicesReset.store(true, relaxed);
        }
        break;
    case cmdPlay:
        if (pi->brakePerFrame != 0) {
            endScratch(pi, true, false);
            pi->brakePerFrame = 0;
            pi->releaseVelocity = 0;
            pi->scratchEndedThisBlock = true;
        }
        if (!pi->jogTouched) {
            rw->playing.store(true, relaxed);
            pi->playing = true;
        }
        if (pi->syncStartState == SyncStart::FromTarget) pi->syncStartState = SyncStart::None;
        break;
    case cmdPause: {
        const auto c = argumentsAs<commandPause>(args);
        // Whether it plays forward is read before the pause clears playing.
        const bool forward = pi->playing && !pi->reverse;
        if (c.slipMs == 0) {
            rw->playing.store(false, relaxed);
            pi->playing = false;
        }
        pi->bendFramesLeft = -1;
        pi->tempoSyncPending = false;
        pi->syncStartState = SyncStart::None;
        pi->syncWaitFrames = 0;
        ro->msRemainingToSyncStart.store(0, relaxed);
        if (forward && !pi->scratching && c.decelerateSeconds > 0) {
            startScratch(pi, c.slipMs, false);
            pi->releaseVelocity = float(pi->tempo);
            pi->brakePerFrame = float(pi->tempo / (double(pi->outputSamplerate) * c.decelerateSeconds));
        }
        pi->syncStartOnRelease = false;
        break;
    }
    case cmdPlaySynchronized:
        if (pi->brakePerFrame != 0) {
            endScratch(pi, true, false);
            pi->brakePerFrame = 0;
            pi->releaseVelocity = 0;
            pi->scratchEndedThisBlock = true;
        }
        if (!pi->jogTouched) pi->syncStartState = SyncStart::InStep;
        else if (pi->syncStartState == SyncStart::FromTarget) pi->syncStartState = SyncStart::None;
        break;
    case cmdPlayToPosition: {
        const double ms = argumentsAs<double>(args);
        pi->syncStartState = SyncStart::FromTarget;
        const double f = ms * ro->framesPerMs.load(relaxed);
        pi->syncTargetFrame = int(std::clamp(std::isfinite(f) ? f : 0.0, -2147483648.0, 2147483646.0));
        break;
    }
    case cmdJump: executeJump(pi, argumentsAs<commandJump>(args)); break;
    case cmdReverse: {
        const auto c = argumentsAs<commandReverse>(args);
        rw->reverse.store(c.reverse, relaxed);
        if (pi->reverse != c.reverse) {
            pi->reverse = c.reverse;
            // The read list and the stretcher hold audio for the other direction's steps.
            pi->stretcher->reset();
            resetResamplers(pi);
            pi->declickNext = false;
            pi->jumpedThisBlock = true;
        }
        if (c.slipMs != 0) startSlip(pi, c.slipMs);
        else endSlip(pi);
        break;
    }
    case cmdLoop: executeLoop(pi, argumentsAs<commandLoop>(args)); break;
    case cmdCachedJump: executeCachedJump(pi); break;
    case cmdCachePosition: {
        const auto c = argumentsAs<commandPosition>(args);
        executeCachePosition(pi, c.ms, c.pointId);
        break;
    }
    case cmdPitchBend: {
        const auto c = argumentsAs<commandPitchBend>(args);
        pitchBend(pi, c.maxPercent, c.byStretch, c.faster, c.holdMs);
        break;
    }
    case cmdEndPitchBend: endBend(pi); break;
    case cmdStartScratch: {
        const auto c = argumentsAs<commandStartScratch>(args);
        startScratch(pi, c.slipMs, c.stopImmediately);
        pi->scratchCommandSeen = true;
        break;
    }
    case cmdEndScratch:
        endScratch(pi, argumentsAs<commandEndScratch>(args).returnToStateBeforeScratch, false);
        pi->scratchEndedThisBlock = true;
        break;
    case cmdScratch: {
        const auto c = argumentsAs<commandScratch>(args);
        if (pi->scratching) scratchSpeed(pi, c.pitch, c.smoothing);
        break;
    }
    case cmdJogTouchBegin: jogTouchBegin(pi, argumentsAs<commandJogTouchBegin>(args)); break;
    case cmdJogTouchEnd: jogTouchEnd(pi, argumentsAs<commandJogTouchEnd>(args)); break;
    case cmdJogTick: jogTick(pi, argumentsAs<commandJogTick>(args)); break;
    default: break;
    }
}

void executeCommands(PI* pi) {
    drainCommands(pi->rw, [](void* ctx, uint32_t type, const uint64_t* args) { execute(static_cast<PI*>(ctx), type, args); },
                  pi);
}

void startNow(PI* pi) {
    pi->syncWaitFrames = 0;
    pi->ro->msRemainingToSyncStart.store(0, relaxed);
    pi->ro->msRemainingToSyncEvent.store(0, relaxed);
    pi->deferredLoop = false;
    pi->syncEventPending = false;
    pi->syncStartState = SyncStart::None;
    pi->rw->playing.store(true, relaxed);
    pi->rw->playIntent.store(true, relaxed);
    pi->playing = true;
}

double fraction(double x) { return x - std::trunc(x); }

// The source frame to jump to so that this player's phase matches the sync source's, INT_MAX
// for none; *msDifference gets how far (track ms) the source is ahead.
int syncTarget(PI* pi, double msSince, double beatMs, double g, double m, double* msDifference, int low, int high,
               int reference, bool useDefaultQuantum) {
    readonlyByPublicMethodsStruct* ro = pi->ro;
    *msDifference = 0;
    if (!(m >= 0 && m <= 1) || !std::isfinite(m) || !(g > 0) || !std::isfinite(g)) {
        if (msSince < 0) return INT_MAX;
        // The source's ms since its beat are real time; this track's beat lasts beatMs of track
        // time, beatMs / tempo of real time.
        m = msSince * pi->tempo / beatMs;
        if (m > 1) return INT_MAX;
        g = 1;
    }
    double o = ro->phase.load(relaxed), q = ro->quantum.load(relaxed);
    if (q <= 0 || o < 0) return INT_MAX;
    const double D = sharedLoad(pi->player->defaultQuantum);
    if (useDefaultQuantum && D > 0) {
        o = fraction(q / D * o);
        q = D;
    }
    if (q > g) o = fraction(q / g * o);
    else if (g > q) {
        m = fraction(m * g / q);
        g = q;
    }
    double t = m - o;
    if (m > o && t >= 0.5) t -= 1;
    else if (m <= o && o - m >= 0.5) t += 1;
    const double d = g * beatMs * t;
    *msDifference = d;
    const double qms = q * beatMs;
    const double mpf = ro->msPerFrame.load(relaxed);
    double v = (reference == INT_MAX ? ro->positionMs.load(relaxed) : reference * mpf) -
               pi->rw->bendOffsetMs.load(relaxed) + d;
    if (low != INT_MAX) {
        const double w = low * mpf - v;
        if (w > 0) v += std::ceil(w / qms) * qms;
    } else if (!pi->rw->looping.load(relaxed) && v < -beatMs) {
        v += qms;
    }
    if (high != INT_MAX) {
        const double w = v - high * mpf;
        if (w > 0) v -= std::ceil(w / qms) * qms;
    }
    if (v < ro->durationMs.load(relaxed) - 2) {
        const double f = v * ro->framesPerMs.load(relaxed);
        return f > -2147483648.0 && f < 2147483647.0 ? int(f) : INT_MAX;
    }
    return INT_MAX;
}

void synchronisedStart(PI* pi, double syncToBpm, double msSince, double syncPhase, double syncQuantum) {
    if (pi->scratching) return;
    readonlyByPublicMethodsStruct* ro = pi->ro;
    if (pi->syncStartState == SyncStart::FromTarget) {
        pi->syncWaitFrames = 0;
        ro->msRemainingToSyncStart.store(0, relaxed);
        ro->msRemainingToSyncEvent.store(0, relaxed);
        pi->deferredLoop = false;
        pi->syncEventPending = false;
        const bool ok = seekTo(pi, pi->syncTargetFrame, false);
        pi->rw->playIntent.store(ok, relaxed);
        pi->rw->playing.store(ok, relaxed);
        pi->playing = ok;
        if (ok) {
            pi->syncStartState = SyncStart::None;
            pi->jumpedThisBlock = true;
        }
        return;
    }
    const SyncMode mode = syncModeOf(pi);
    const bool usable = std::isfinite(syncToBpm) && syncToBpm > 0 && std::isfinite(pi->tempo * pi->bpm) &&
                        pi->tempo * pi->bpm > 0 && std::isfinite(pi->bpm) && pi->bpm > 0;
    if (mode == SyncMode::Off || !usable) {
        if (pi->syncStartState == SyncStart::InStep) startNow(pi);
        return;
    }
    if (pi->tempo * pi->bpm != syncToBpm) {
        double R = syncToBpm / pi->bpm;
        if (sharedLoad(pi->player->halfDoubleTempoMatch) && R > 0 && R < 5) {
            if (R < 0.6) R *= 2;
            else if (R > 1.4) R *= 0.5;
        }
        if (R != pi->tempo) setTempo(pi, R, sharedLoad(pi->player->playbackRate));
    }
    if (pi->syncStartState != SyncStart::InStep) return;
    pi->syncWaitFrames = 0;
    ro->msRemainingToSyncStart.store(0, relaxed);
    ro->msRemainingToSyncEvent.store(0, relaxed);
    pi->deferredLoop = false;
    pi->syncEventPending = false;
    if (pi->bendFramesLeft != -1 || mode != SyncMode::TempoAndBeat) {
        startNow(pi);
        return;
    }
    const double beatMs = 60000.0 / pi->bpm;
    double d = 0;
    const int target =
        syncTarget(pi, msSince, beatMs, syncQuantum, syncPhase, &d, INT_MAX, INT_MAX, INT_MAX, !pi->syncOwnQuantumThisBlock);
    if (target == INT_MAX) {
        startNow(pi);
        return;
    }
    const double quantum = sharedLoad(pi->player->defaultQuantum);
    if (!pi->playing && d < 0 && d > -beatMs * quantum / 2) {
        // This player is ahead: it waits, as silence, for the source to come level (the track
        // ms of the difference last 1 / tempo as long in real time).
        pi->stretcher->reset();
        resetResamplers(pi);
        pi->declickNext = false;
        startNow(pi);  // clears the wait: set it after
        pi->syncWaitFrames = int(-d * pi->inverseTempo * pi->outputFramesPerMs);
        ro->msRemainingToSyncStart.store(pi->syncWaitFrames * pi->msPerOutputFrame, relaxed);
        return;
    }
    if (positionBuffered(pi, target)) {
        if (seekTo(pi, target, true)) {
            pi->jumpedThisBlock = true;
            pi->syncStartState = SyncStart::None;
        }
        const SyncStart keep = pi->syncStartState;
        startNow(pi);
        pi->syncStartState = keep;
    } else {
        startNow(pi);
        pi->syncStartState = SyncStart::InStep;
    }
}

// ---- Rendering -----------------------------------------------------------------------------

void backToZero(unsigned int frames, float* lastLeft, float* lastRight, float* output, bool mix) {
    const float l = finiteOr0(*lastLeft), r = finiteOr0(*lastRight);
    for (unsigned int k = 0; k < frames; k++) {
        const float g = 1.0f - float(k) / float(frames);
        if (mix) {
            output[2 * k] += l * g;
            output[2 * k + 1] += r * g;
        } else {
            output[2 * k] = l * g;
            output[2 * k + 1] = r * g;
        }
    }
    *lastLeft = *lastRight = 0;
}

enum StepEnd { stepsDone, stepsStopped, stepsUnderrun };

// Region end after a step moved the playhead. Returns false when the step loop ends (stopped or
// underrun, in *end).
bool regionEnd(PI* pi, StepEnd* end) {
    readwriteByPublicMethodsStruct* rw = pi->rw;
    readonlyByPublicMethodsStruct* ro = pi->ro;
    const int ls = ro->loopStartFrame.load(relaxed), le = ro->loopEndFrame.load(relaxed);
    if (pi->reverse) {
        if (pi->position > ls) return true;
        if (sharedLoad(pi->player->reverseToForwardAtLoopStart)) {
            rw->reverse.store(false, relaxed);
            pi->reverse = false;
            return true;
        }
        if (!rw->looping.load(relaxed)) {
            stopNow(pi);
            *end = stepsStopped;
            return false;
        }
        if (positionBuffered(pi, le - 1)) {
            repositionReadList(pi, le);
            pi->declickNext = pi->playing;
            return true;
        }
        *end = stepsStopped;
        return false;
    }
    if (pi->position < le) return true;
    if (rw->looping.load(relaxed)) {
        handleSyncEvent(pi, true);  // a jump or loop waiting for the boundary goes at the wrap
        bool repeat = true;
        if (pi->loopCountLeft != 0) {
            if (pi->loopCountLeft == 1) {
                // The last pass: the region returns to the whole track and the loop ends.
                repeat = false;
                rw->looping.store(false, relaxed);
                const double start = double(pi->sourceSamplerate) * double(ro->negativeSeconds.load(relaxed));
                ro->loopStartFrame.store(int(-std::min(start, 2147483647.0)), relaxed);
                ro->loopEndFrame.store(ro->durationFrames.load(relaxed), relaxed);
                setBeatPhase(pi);
            }
            pi->loopCountLeft--;
        }
        if (repeat) {
            if (!repositionReadList(pi, ls)) {
                *end = stepsUnderrun;
                return false;
            }
            pi->declickNext = pi->playing;
        }
        return true;
    }
    if (!sharedLoad(pi->player->isLoopingEnabled)) {
        stopNow(pi);
        rw->playIntent.store(false, relaxed);
        rw->eofRecently.store(true, relaxed);
    } else {
        rw->eofRecently.store(false, relaxed);
    }
    if (!pi->playing) {
        *end = stepsStopped;
        return false;
    }
    if (!repositionReadList(pi, std::max(ls, 0))) {
        *end = stepsUnderrun;
        return false;
    }
    pi->declickNext = true;
    return true;
}

// Feeds the stretcher until its output holds `wanted` frames. Returns how the steps ended.
StepEnd renderSteps(PI* pi, int wanted, float target, bool ramping) {
    readonlyByPublicMethodsStruct* ro = pi->ro;
    TimeStretching* ts = pi->stretcher;
    AudiopointerList* out = ts->outputList;
    const bool highQuality = pi->rw->scratching.load(relaxed) || target <= 0.5f;
    const uint8_t quality = sharedLoad(pi->player->stretchQuality);
    StepEnd end = stepsDone;
    while (out->getLengthFrames() < wanted) {
        AudiopointerList* l = pi->readList;
        const int ls = ro->loopStartFrame.load(relaxed), le = ro->loopEndFrame.load(relaxed);
        if (pi->reverse ? pi->position <= ls : pi->position >= le) return stepsStopped;
        if (l->getLengthFrames() == 0) return stepsUnderrun;
        const float rate0 = sharedLoad(pi->resamplers[0]->rate);
        const float r = std::min(rate0, target);
        const int need = ts->getNumberOfInputFramesNeeded();
        const double est = double(wanted - out->getLengthFrames()) * r * sharedLoad(ts->rate);
        int n = std::max(int(std::min(est, 1e9)), need);
        if (need >= 1) n = std::min(n, int(r * need + 1));
        n = std::min(n, 4096);
        int take = n;
        if (!pi->reverse && le - pi->position < take) take = le - pi->position;
        if (pi->reverse && pi->position - ls < take) take = pi->position - ls;
        if (take < 1) take = 1;
        const int s = l->getPositionFrames(), next = l->getNextPositionFrames();
        const long long from = pi->reverse ? (long long)pi->position - take : pi->position;
        if (from < s || from + take > next) return stepsUnderrun;
        const int m = r < 1.0f ? int(float(take) / r) : take;
        const float increment = ramping ? (target - rate0) / float(take) : 0.0f;
        AudiopointerlistElement e{};
        for (int i = 0; i < pi->stereoPairs; i++) {
            e.buffers[i] = AudiobufferPool::getBuffer(unsigned(m) * 8u + 1024u);
            if (!e.buffers[i]) {
                for (int j = 0; j < i; j++) AudiobufferPool::releaseBuffer(e.buffers[j]);
                return stepsUnderrun;
            }
        }
        pi->appliedResamplerRate = pi->appliedStretchRate = 0;
        if (!l->makeSlice(int(from - s), take)) {
            for (int i = 0; i < pi->stereoPairs; i++) AudiobufferPool::releaseBuffer(e.buffers[i]);
            return stepsUnderrun;
        }
        int produced = 0;
        for (int i = 0; i < pi->stereoPairs; i++) {
            float* dst = static_cast<float*>(e.buffers[i]);
            int made = 0, len = 0;
            // Reverse: the slice's pieces from the last backwards, each read backwards.
            if (pi->reverse) l->forwardToLastSliceBuffer();
            else l->rewindSlice();
            for (;;) {
                len = 0;
                void* item = pi->reverse ? l->prevSliceItem(&len, nullptr, i) : l->nextSliceItem(&len, nullptr, i);
                if (!item && len <= 0) break;
                const int16_t* src = item ? static_cast<const int16_t*>(item) : silence16;
                made += pi->resamplers[i]->process(src, dst + size_t(made) * 2, len, pi->reverse, highQuality, increment);
            }
            if (i == 0) produced = made;
        }
        const int stepStart = pi->position;
        pi->position += pi->reverse ? -take : take;
        if (ramping) {
            for (int i = 0; i < pi->stereoPairs; i++) sharedStore(pi->resamplers[i]->rate, target);
            ramping = false;
        }
        e.firstFrame = 0;
        e.lastFrame = produced;
        e.positionFrames = stepStart;
        e.sourceFrames = float(pi->reverse ? -take : take);
        if (pi->declickNext) {
            pi->declickNext = false;
            const int t = std::min(produced, 8);
            for (int i = 0; i < pi->stereoPairs; i++) {
                float* d = static_cast<float*>(e.buffers[i]);
                for (int j = 0; j < t; j++) {
                    const float w = float(j + 1) / float(t);
                    d[2 * j] = pi->keptLeft[i] * (1.0f - w) + d[2 * j] * w;
                    d[2 * j + 1] = pi->keptRight[i] * (1.0f - w) + d[2 * j + 1] * w;
                }
            }
        }
        if (!pi->reverse && pi->position >= le && produced > 0) {
            for (int i = 0; i < pi->stereoPairs; i++) {
                const float* d = static_cast<const float*>(e.buffers[i]);
                pi->keptLeft[i] = d[2 * (produced - 1)];
                pi->keptRight[i] = d[2 * (produced - 1) + 1];
            }
        }
        sharedStore(ts->quality, quality);
        if (produced > 0) {
            ts->advancedProcess(&e);
        } else {
            for (int i = 0; i < pi->stereoPairs; i++) AudiobufferPool::releaseBuffer(e.buffers[i]);
        }
        if (!regionEnd(pi, &end)) return end;
    }
    return end;
}

}  // namespace

playerProcess::playerProcess(readwriteByPublicMethodsStruct* rw, readonlyByPublicMethodsStruct* ro,
                             AdvancedAudioPlayer* player, uint8_t cachePointCount, unsigned int readAheadSeconds, float minimumRate,
                             float maximumRate, bool stems) {
    pi = new processorInternals();
    pi->player = player;
    pi->rw = rw;
    pi->ro = ro;
    pi->minimumRate = minimumRate;
    pi->maximumRate = maximumRate;
    const unsigned int rate = sharedLoad(player->outputSamplerate);
    pi->stretcher = new TimeStretching(rate, minimumRate);
    if (stems) {
        // Sized for four pairs now: the hand-over of a stems source then allocates nothing.
        pi->stretcher->setStereoPairs(4, true);
        createStemsMastering(pi, rate);
    }
    for (auto& r : pi->resamplers) r = new Resampler();
    pi->readAheadSeconds = readAheadSeconds == 0 ? 1 : readAheadSeconds == 1 ? 2 : std::min(readAheadSeconds, 60u);
    pi->readList = new AudiopointerList(4, readListElements - 8);
    pi->slipList = new AudiopointerList(4, readListElements - 8);
    pi->cachePointCount = unsigned(cachePointCount) + 3;
    pi->cachePointLists = new AudiopointerList*[pi->cachePointCount];
    for (unsigned i = 0; i < pi->cachePointCount; i++) pi->cachePointLists[i] = new AudiopointerList(4, cachePointElements - 8);
    pi->cachePointIds = new uint8_t[pi->cachePointCount];
    pi->cachePointLastUsed = new uint64_t[pi->cachePointCount];
    pi->cache.recordCount = 4 * pi->cachePointCount;
    pi->cache.records = new cachePositionRequest[pi->cache.recordCount];
    pi->blockFrames = 512;
    pi->timeStretchingEnabled = sharedLoad(player->timeStretchingEnabled);
    const double pr = sharedLoad(player->playbackRate);
    pi->inverseTempo = std::isfinite(pr) && pr > 0 ? 1.0 / pr : 1.0;
    pi->tempo = 1;
    pi->bpm = 0;
    pi->sourceSamplerate = rate;
    setOutputRate(pi, rate);
    pi->threadedPair = new threadedPcmProviderPair(readAheadSeconds == 0);
    pi->memoryPair = new memoryPcmProviderPair();
    pi->currentPair = nullptr;
    resetBeforeOpen(pi);
}

playerProcess::~playerProcess() {
    delete pi->threadedPair;
    delete pi->memoryPair;
    delete pi->readList;
    delete pi->slipList;
    for (unsigned i = 0; i < pi->cachePointCount; i++) delete pi->cachePointLists[i];
    delete[] pi->cachePointLists;
    delete[] pi->cachePointIds;
    delete[] pi->cachePointLastUsed;
    delete[] pi->cache.records;
    delete pi->stretcher;
    for (auto* r : pi->resamplers) delete r;
    destroyStemsMastering(pi);
    delete pi;
}

void playerProcess::open(bool wasStems, const char* path, int offset, int length, httpRequest* request, bool measureStart,
                         bool measureEnd) {
    if (wasStems && pi->stems.compressor) pi->stems.flushPending = true;
    resetBeforeOpen(pi);
    if (pi->currentPair) pi->currentPair->close();
    pi->currentPair = (path && strncasecmp(path, "memory://raw_pcm_16.", 20) == 0)
                          ? static_cast<pcmProviderPair*>(pi->memoryPair)
                          : static_cast<pcmProviderPair*>(pi->threadedPair);
    readThreadOpenInput& in = pi->currentPair->openInput;
    in.offset = offset;
    in.length = length;
    in.isHLS = pi->ro->isHLS.load(relaxed);
    in.isStems = pi->stems.compressor != nullptr;
    in.measureStart = measureStart;
    in.measureEnd = measureEnd;
    in.hlsLiveLatencySeconds = sharedLoad(pi->player->hlsLiveLatencySeconds);
    in.hlsAutoSwitch = sharedLoad(pi->player->hlsAutoSwitch);
    in.hlsMaxDownloadAttempts = sharedLoad(pi->player->hlsMaxDownloadAttempts);
    in.hlsBufferingSeconds = sharedLoad(pi->player->hlsBufferingSeconds);
    pi->currentPair->open(path, request);
}

bool playerProcess::processAUTHREAD(float** outputs, bool mix, unsigned int frames, const float* volumes,
                                    double syncToBpm, double syncToMsElapsedSinceLastBeat, bool eightChannels,
                                    double syncToPhase, double syncToQuantum) {
    readwriteByPublicMethodsStruct* rw = pi->rw;
    readonlyByPublicMethodsStruct* ro = pi->ro;
    ro->jogParameter.store(2000000, relaxed);
    OpenLockState lock = rw->openLock.load(std::memory_order_acquire);
    if (lock != OpenLockState::Idle) {
        // Claim a pending hand-over; an open that comes meanwhile waits for this short step.
        if (lock == OpenLockState::Pending &&
            rw->openLock.compare_exchange_strong(lock, OpenLockState::HandOver, std::memory_order_acq_rel, relaxed)) {
            if (pi->currentPair && pi->currentPair->openFinished()) {
                handOver(pi);
                rw->openLock.store(OpenLockState::Idle, std::memory_order_release);
            } else {
                rw->openLock.store(OpenLockState::Pending, std::memory_order_release);
            }
        }
        return false;
    }
    if (!rw->openLock.compare_exchange_strong(lock, OpenLockState::InBlock, std::memory_order_acq_rel, relaxed)) return false;
    DenormalGuard denormals;
    struct Unlock {
        std::atomic<OpenLockState>& l;
        ~Unlock() { l.store(OpenLockState::Idle, std::memory_order_release); }
    } unlock{rw->openLock};
    // The engine's own state is touched only under the lock (open resets it in state 1).
    pi->blockFrames = int(frames);
    pi->frameClock += frames;

    if (rw->lastReportedEvent.load(relaxed) == 10 && ro->fullyDownloadedFilePath.load(relaxed))
        ro->latestEvent.store(11, std::memory_order_release);
    pi->syncBpm = syncToBpm;
    pi->syncMsSince = syncToMsElapsedSinceLastBeat;
    pi->syncPhase = syncToPhase;
    pi->syncQuantum = syncToQuantum;
    pickUpFields(pi);
    if ((pi->stereoPairs < 2) == eightChannels) return false;
    for (int i = 0; i < pi->stereoPairs; i++)
        if (!std::isfinite(volumes[i])) return false;
    pi->jumpedThisBlock = pi->scratchEndedThisBlock = false;
    pi->syncOwnQuantumThisBlock = false;

    collectResponses(pi);
    executeCommands(pi);
    synchronisedStart(pi, syncToBpm, syncToMsElapsedSinceLastBeat, syncToPhase, syncToQuantum);
    brake(pi);
    jogBlock(pi);
    bendExpiry(pi);

    // Rate of the block: the playback speed is floored (and gated below) before the sample-rate
    // ratio is applied, so a low-rate source rendered at a high output rate keeps its speed.
    ro->pitchBendPercent.store(float(pi->bendTempo * pi->inverseTempo), relaxed);
    float target = sharedLoad(pi->resamplers[0]->rate);
    bool ramping = false;
    if (pi->appliedResamplerRate != 0) {
        const float t = float(std::max(0.05, pi->appliedResamplerRate)) * pi->rateRatio;
        if (std::isfinite(t)) {
            target = t;
            if (!pi->scratching) {
                for (int i = 0; i < pi->stereoPairs; i++) sharedStore(pi->resamplers[i]->rate, t);
            } else {
                ramping = true;
            }
        }
    }

    advanceSlip(pi);

    const int F = int(frames);
    int P = 0, U = 0;
    bool stopTail = false, decay = false, wrote = true;
    if (pi->syncWaitFrames >= F) {
        pi->syncWaitFrames -= F;
        ro->msRemainingToSyncStart.store(pi->syncWaitFrames * pi->msPerOutputFrame, relaxed);
    } else if (pi->syncWaitFrames > 0) {
        P = pi->syncWaitFrames;
        U = F - P;
        pi->syncWaitFrames = 0;
        ro->msRemainingToSyncStart.store(0, relaxed);
        pi->syncStartState = SyncStart::InStep;
    } else if (pi->playing) {
        U = F;
    } else if (pi->silentBefore) {
        U = 0;
    } else if (pi->stopFadeRequest) {
        decay = true;
    } else {
        U = pi->scratchEndedThisBlock ? 0 : 64;
        stopTail = true;
    }
    pi->stopFadeRequest = false;

    StepEnd end = stepsDone;
    // Where the output stood before the steps (a wrap in them moves positionFrames to the
    // region's start).
    const double framesBefore = pi->positionFrames;
    if (U > 0) {
        ro->msRemainingToSyncStart.store(0, relaxed);
        const double sr = pi->appliedStretchRate;
        if (sr != 0) sharedStore(pi->stretcher->rate, float(sr));
        sharedStore(pi->stretcher->pitchShiftCents, pi->scratching ? 0 : pi->pitchShiftCents);
        end = renderSteps(pi, U, target, ramping);
        if (pi->appliedResamplerRate != 0) {
            for (int i = 0; i < pi->stereoPairs; i++) sharedStore(pi->resamplers[i]->rate, target);
            pi->appliedResamplerRate = 0;
        }
    }
    trimReadList(pi);

    AudiopointerList* out = pi->stretcher->outputList;
    const int held = out->getLengthFrames();
    // A playing block that cannot be fed is an underrun; a stop tail renders what it can.
    if (U > 0 && end == stepsUnderrun && held < U && !stopTail) decay = true;
    if (decay || (U == 0 && !stopTail)) {
        ro->msRemainingToSyncEvent.store(0, relaxed);
        pi->deferredLoop = false;
        pi->syncEventPending = false;
        if (pi->silentBefore || !decay) {
            for (int i = 0; i < pi->stereoPairs; i++) pi->lastLeft[i] = pi->lastRight[i] = 0;
            wrote = false;
        } else {
            for (int i = 0; i < pi->stereoPairs; i++)
                backToZero(frames, &pi->lastLeft[i], &pi->lastRight[i], outputs[i], mix);
            pi->silentBefore = true;
        }
    } else {
        const int produced = std::min(U, held);
        // With mix on, the player's own signal is rendered and faded in pooled scratch buffers
        // and then added, so that fades never touch the caller's audio.
        float* own[4] = {};
        for (int i = 0; i < pi->stereoPairs; i++) own[i] = outputs[i];
        if (mix) {
            for (int i = 0; i < pi->stereoPairs; i++) {
                own[i] = static_cast<float*>(AudiobufferPool::getBuffer(frames * 8u));
                if (!own[i]) {
                    for (int j = 0; j < i; j++) AudiobufferPool::releaseBuffer(own[j]);
                    for (int j = 0; j < pi->stereoPairs; j++)
                        backToZero(frames, &pi->lastLeft[j], &pi->lastRight[j], outputs[j], true);
                    pi->silentBefore = true;
                    makeReadJob(pi);
                    makeShadowJob(pi);
                    return true;
                }
            }
        }
        if (P > 0)
            for (int i = 0; i < pi->stereoPairs; i++) std::memset(own[i], 0, size_t(P) * 8);
        if (produced > 0) {
            const float gate = pi->rateRatio * 0.05f;
            out->makeSlice(0, produced);
            const int slicePosition = out->getSlicePositionFrames();
            double sourceSum = 0;
            for (int i = 0; i < pi->stereoPairs; i++) {
                float v = volumes[i];
                if (sharedLoad(pi->resamplers[0]->rate) <= gate || pi->scratchEndedThisBlock) v = 0;
                float step = 0;
                if (pi->silentBefore) pi->lastVolume[i] = v;
                else {
                    step = (v - pi->lastVolume[i]) / float(produced);
                    if (!std::isfinite(step)) step = 0;
                }
                float gain = pi->lastVolume[i];
                out->rewindSlice();
                float* dst = own[i] + size_t(P) * 2;
                for (;;) {
                    int len = 0;
                    float src = 0;
                    void* item = out->nextSliceItem(&len, &src, i);
                    if (!item && len <= 0) break;
                    if (item) ChangeVolume(static_cast<const float*>(item), dst, gain, step, unsigned(len));
                    else std::memset(dst, 0, size_t(len) * 8);
                    gain += step * float(len);
                    dst += size_t(len) * 2;
                    if (i == 0) sourceSum += src;
                }
                pi->lastVolume[i] = v;
            }
            // Position: fold into the region while looping, past its end when playing forward,
            // before its start in reverse (a playhead still on its way into the region is left).
            long long np = (long long)slicePosition + (long long)sourceSum;
            const int ls = ro->loopStartFrame.load(relaxed), le = ro->loopEndFrame.load(relaxed);
            if (rw->looping.load(relaxed) && le > ls) {
                const bool past = pi->reverse ? np < ls : np > le;
                if (past) np = std::clamp<long long>(pi->reverse ? le - (ls - np) : np - le + ls, ls, le);
                // A wrap while beat-synced: the region's length need not be whole beats of the
                // source, so the next block re-aligns with it by a jump.
                const bool wrapped = pi->reverse ? double(np) > framesBefore : double(np) < framesBefore;
                if (wrapped && !pi->scratching && syncModeOf(pi) == SyncMode::TempoAndBeat)
                    pi->syncStartState = SyncStart::InStep;
            }
            pi->positionFrames = double(np);
            showPosition(pi, double(np) * ro->msPerFrame.load(relaxed));
            out->removeFromStart(produced);
            if (pi->deferredLoop && pi->positionFrames >= pi->deferredStart) {
                ro->loopStartFrame.store(pi->deferredStart, relaxed);
                ro->loopEndFrame.store(pi->deferredEnd, relaxed);
                pi->loopCountLeft = pi->deferredCount;
                setBeatPhase(pi);
                pi->deferredLoop = false;
            }
            handleSyncEvent(pi, false);
        }
        for (int i = 0; i < pi->stereoPairs; i++) {
            float* o = own[i];
            if (P + produced < F || stopTail) {
                {
                    if (produced <= 63) {
                        const float l = finiteOr0(pi->lastLeft[i]), r = finiteOr0(pi->lastRight[i]);
                        for (int k = 0; k < 64; k++) {
                            o[2 * k] = l * fades.out[k];
                            o[2 * k + 1] = r * fades.out[k];
                        }
                        std::memset(o + 128, 0, size_t(F - 64) * 8);
                    } else {
                        const int a = pi->scratchEndedThisBlock ? 0 : P + produced - 64;
                        for (int k = 0; k < 64; k++) {
                            o[2 * (a + k)] *= fades.out[k];
                            o[2 * (a + k) + 1] *= fades.out[k];
                        }
                        if (a + 64 < F) std::memset(o + size_t(a + 64) * 2, 0, size_t(F - a - 64) * 8);
                    }
                }
                pi->lastLeft[i] = pi->lastRight[i] = 0;
            } else if (pi->silentBefore) {
                const int a = std::min(P, F - 64);
                for (int k = 0; k < 64; k++) {
                    o[2 * (a + k)] *= fades.in[k];
                    o[2 * (a + k) + 1] *= fades.in[k];
                }
                pi->lastLeft[i] = o[2 * (F - 1)];
                pi->lastRight[i] = o[2 * (F - 1) + 1];
            } else {
                if (pi->jumpedThisBlock) {
                    const float l = finiteOr0(pi->lastLeft[i]), r = finiteOr0(pi->lastRight[i]);
                    for (int k = 0; k < 64; k++) {
                        o[2 * k] = l * fades.out[k] + o[2 * k] * fades.in[k];
                        o[2 * k + 1] = r * fades.out[k] + o[2 * k + 1] * fades.in[k];
                    }
                }
                pi->lastLeft[i] = o[2 * (F - 1)];
                pi->lastRight[i] = o[2 * (F - 1) + 1];
            }
        }
        pi->silentBefore = (P + produced < F || stopTail);
        if (stopTail && pi->scratching && !pi->playing) {
            // A scratch came to rest: the wheel's zero moves to here and the next movement
            // starts from the slowest speed.
            pi->scratchPositionMs = ro->positionMs.load(relaxed);
            pi->jogTicksSinceTouch = 0;
            for (int i = 0; i < pi->stereoPairs; i++) sharedStore(pi->resamplers[i]->rate, pi->rateRatio * 0.05f);
            pi->stretcher->reset();
            resetResamplers(pi);
            pi->declickNext = false;
        }
        if (mix) {
            for (int i = 0; i < pi->stereoPairs; i++) {
                Add1(own[i], outputs[i], frames * 2u);
                AudiobufferPool::releaseBuffer(own[i]);
            }
        }
    }
    makeReadJob(pi);
    makeShadowJob(pi);
    return wrote;
}

void playerProcess::processSTEMSMaster(float* input, float* output, unsigned int frames, float volume) {
    masterStems(pi, input, output, frames, volume);
}

}  // namespace Orvane
