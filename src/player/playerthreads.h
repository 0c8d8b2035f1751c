#pragma once
// PCM providers: the player's audio thread posts small read requests (a number of frames from a
// start frame) and collects the answers later as pooled buffers. A pair serves one open source
// with a read provider (the play position) and a shadow provider (cache points, slip), each with
// its own decoders. The threaded pair decodes on the "AudioPlayer Read" and "AudioPlayer Shadow"
// threads (or, without read-ahead, inside the audio thread's own calls); the memory pair answers
// at once from raw 16-bit PCM held in memory.
//
// Threads: the audio thread calls the pcmProvider operations; it never takes a mutex and at most
// posts a wake-up. The pair's open, close, constructor and destructor are control-thread calls.
// From a pair's open until its openFinished answers true the audio thread makes no call on either
// provider (the player holds its open lock meanwhile): the open takes back a pending answer and
// resets both providers' requests and responses.
#include "OrvaneAudioBuffers.h"

#include <atomic>
#include <cstdint>

namespace Orvane {

class httpRequest;
class bufferList;
class Decoder;

// Where a stems source's parts come from, beside its first decoder (opened on the source's path
// with stem index 1): the stems description text (JSON; null: a plain source) and the path each
// further stem decoder opens with its stem index (2-4). By default the description is the
// codec's (the M4A "stem" atom's text) and every stem opens the source's own path. Tests install
// their own to build stems sources from separate files. Reader threads call them while they
// open; install before any open.
struct stemsSourceHooks {
    const char* (*description)(Decoder* first, const char* path);
    const char* (*stemPath)(const char* path, int stemsIndex);
};
// Null: the defaults. The hooks must outlive every open that may use them.
void setStemsSourceHooks(const stemsSourceHooks* hooks);

// Answer of a provider (owned by the worker in request states 2-3, by the audio thread in 4).
struct readThreadOutput {
    const char* fullyDownloadedPath;  // not owned
    AudiopointerlistElement element;  // one pooled buffer per stereo pair, firstFrame 0
    double durationMs;
    int durationFrames;
    int positionFrames;               // the decoder's position after the request
    float bufferedStartPercent, bufferedEndPercent;
    int currentBps;
    bool readProblem, durationChanged, hasAudio, dropList, waitingForBuffering;
};

// Request of the audio thread (its own in request state 1).
struct readThreadInput {
    int startFrame;   // 2147483647: continue where the decoder stands
    int frames;       // below 1: only seek
    int hlsMaxDownloadAttempts;
    int hlsBufferingSeconds;
    bool hlsAutoSwitch;
    // Set by the audio thread in any state after the platform's media services were reset; the
    // worker takes it by exchange.
    std::atomic<bool> mediaServicesReset;
};

struct pcmProviderInternals;

class pcmProvider {
public:
    readThreadOutput response;
    readThreadInput request;

    // Audio thread: true when a request may be filled (then exactly one of sendRequest or
    // cancelRequest follows); false while busy (a worker that has a request waiting is woken).
    virtual bool startRequest() = 0;
    virtual void cancelRequest() = 0;
    virtual void sendRequest() = 0;
    // Audio thread: true when `response` holds the answer; then read it, take references to the
    // buffers and call finishResponse.
    virtual bool hasResponse() = 0;
    virtual void finishResponse() = 0;
    virtual ~pcmProvider();

protected:
    pcmProvider();
    pcmProviderInternals* internals;
};

// The open request the player fills before open (copied at the start of each open).
struct readThreadOpenInput {
    httpRequest* request;  // owned copy of the caller's request, URL set to the path, or null
    char* path;            // owned copy
    int offset, length;    // byte window of the file, 0 = whole
    int hlsMaxDownloadAttempts, hlsBufferingSeconds;
    bool isHLS, isStems, measureStart, measureEnd;
    signed char hlsLiveLatencySeconds;
    bool hlsAutoSwitch;
};

// The open result, valid once openFinished answers true.
struct readThreadOpenOutput {
    char stemNames[4][128];
    char stemColors[4][32];
    float threshold, input_gain, output_gain, dry_wet, ratio, attack, release, hp_cutoff;
    bool compressorEnabled;
    float limiterRelease, limiterThreshold, limiterCeiling;
    bool limiterEnabled;
    double audioStartMs, audioEndMs, durationSeconds;
    float bufferedStartPercent, bufferedEndPercent;
    int samplerate, framesPerChunk, currentBps, openErrorCode, durationFrames;
    bool isLive, isStems;

    // All zero except the mastering start values.
    void clear();
};

// Reads a stems description (JSON, keys without regard to case) into an open result that holds
// its start values: true when its "stems" array has at least 4 entries (the first 4 give the stem
// names and colours, cut to 127 and 31 bytes), with the "mastering_dsp" compressor and limiter
// settings of an "enabled" one (missing numbers keep their start values); false for a null
// text, a text that does not parse or fewer entries, and nothing is changed then.
bool readStemsDescription(const char* text, readThreadOpenOutput* out);

// Open states of a threaded pair: they order the opening thread, the read worker and the shadow
// worker. A memory pair stays Idle.
enum class PairOpenState : int {
    Idle = 0,            // no open running; openFinished answers true
    Opening = 10,        // open replaces the path and request
    ReadToOpen = 11,     // the read worker takes it
    ReadOpening = 12,    // the read worker opens its decoders; then Idle (HLS, error, close) or ShadowToOpen
    ShadowToOpen = 13,   // the shadow worker takes it
    ShadowOpening = 14,  // the shadow worker opens its decoders; then Idle
};

class pcmProviderPair {
public:
    readThreadOpenInput openInput;
    readThreadOpenOutput openOutput;
    pcmProvider* readProvider = nullptr;
    pcmProvider* shadowProvider = nullptr;
    std::atomic<int> runningThreads{0};
    std::atomic<PairOpenState> openState{PairOpenState::Idle};
    std::atomic<bool> stopThreads{false};
    bool noThreads = false;

    // Control thread: starts opening `path` (null: close); returns at once (threaded pair) or
    // when done (memory pair). The player fills openInput's numbers and flags before. Once a
    // close or a failed open has finished, neither provider holds a decoder or answers audio.
    virtual void open(const char* path, httpRequest* request) = 0;
    void close() { open(nullptr, nullptr); }
    // True when the last open has finished; openOutput is then valid.
    virtual bool openFinished() = 0;
    virtual ~pcmProviderPair() = default;

protected:
    pcmProviderPair();
};

struct threadedPcmProviderPairInternals;

class threadedPcmProviderPair final : public pcmProviderPair {
public:
    // noThreads: the decoders run inside hasResponse and openFinished.
    explicit threadedPcmProviderPair(bool noThreads);
    // Stops both threads (flag, wake, wait) and frees everything.
    ~threadedPcmProviderPair() override;
    void open(const char* path, httpRequest* request) override;
    bool openFinished() override;

    // One step of the read or shadow worker (run by the threads, or inline without threads).
    void readIteration();
    void shadowIteration();

private:
    threadedPcmProviderPairInternals* pairInternals;
};

class memoryPcmProviderPair final : public pcmProviderPair {
public:
    memoryPcmProviderPair();
    ~memoryPcmProviderPair() override;
    // 1001 in openOutput.openErrorCode when the path is not a usable raw-PCM chain of this process.
    void open(const char* path, httpRequest* request) override;
    bool openFinished() override { return true; }

private:
    bufferList* list;
};

}  // namespace Orvane
