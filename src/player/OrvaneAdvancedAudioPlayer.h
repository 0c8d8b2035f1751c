#pragma once
// The advanced audio player: one track at a time (a local file, in-memory audio, later the
// network sources), rendered into interleaved stereo float blocks at a variable rate.
//
// Two kinds of caller:
// - control threads (any thread, any number) write the public fields and call the methods; no
//   method but open (and the destructor) waits, each writes flags and posts a command into a
//   256-slot ring that the audio thread drains at the start of its next block;
// - one audio thread calls processStereo once per block.
//
// Public fields: every access, by every thread, goes through sharedLoad / sharedStore
// (OrvaneSharedFields.h). The audio thread reads each once per block and writes a clamped value
// back by compare-and-exchange from the value it read, so a value stored meanwhile stays.
#include <cstdint>

namespace Orvane {

class httpRequest;
struct PlayerInternals;

// What a jog wheel does: scratch (touching it holds the playhead, turning it moves it), bend the
// tempo while playing (turning an untouched wheel), or give a value (getJogParameter).
enum class JogMode : int { Scratch = 0, PitchBend = 1, Parameter = 2 };

// The values of syncMode: no sync, tempo only, tempo and beat.
enum class SyncMode : int { Off = 0, Tempo = 1, TempoAndBeat = 2 };

class AdvancedAudioPlayer {
public:
    static constexpr int HLSDownloadEverything = 86401;
    static constexpr int HLSDownloadRemaining = 86400;
    static constexpr float MaxPlaybackRate = 20.0f;

    unsigned int outputSamplerate;
    double playbackRate = 1.0;
    bool timeStretchingEnabled = true;
    float formantCorrection = 0.0f;
    double originalBPM = 0.0;
    bool halfDoubleTempoMatch = false;
    double firstBeatMs = 0.0;
    double defaultQuantum = 1.0;
    int syncMode = 0;  // a SyncMode
    double syncToBpm = 0.0;
    double syncToMsElapsedSinceLastBeat = -1.0;
    double syncToPhase = -1.0;
    double syncToQuantum = -1.0;
    int pitchShiftCents = 0;
    bool isLoopingEnabled = false;
    bool reverseToForwardAtLoopStart = false;
    bool hlsAutoSwitch = true;
    signed char hlsLiveLatencySeconds = -1;
    int hlsMaxDownloadAttempts = 100;
    int hlsBufferingSeconds = HLSDownloadRemaining;
    uint8_t stretchQuality = 1;

    // readAheadSeconds 0: no reader threads (the decoders run inside the audio thread's calls).
    AdvancedAudioPlayer(unsigned int outputSamplerate, uint8_t cachePointCount, unsigned int readAheadSeconds,
                        unsigned int negativeSeconds, float minimumTimestretchingRate,
                        float maximumTimestretchingRate, bool enableStems);
    // The caller must have stopped calling the render methods.
    ~AdvancedAudioPlayer();
    AdvancedAudioPlayer(const AdvancedAudioPlayer&) = delete;
    AdvancedAudioPlayer& operator=(const AdvancedAudioPlayer&) = delete;

    // Starts opening a source; the outcome arrives through getLatestEvent (10 opened, 2 failed)
    // and getOpenErrorCode. Waits only while the audio thread is inside a block or another open
    // resets state; an open whose hand-over is still pending is superseded.
    void open(const char* path, int offset, int length, httpRequest* request = nullptr,
              bool measureAudioStart = false, bool measureAudioEnd = false);
    void open(const char* path, httpRequest* request = nullptr, bool measureAudioStart = false,
              bool measureAudioEnd = false) {
        open(path, 0, 0, request, measureAudioStart, measureAudioEnd);
    }
    void openHLS(const char* url, httpRequest* request = nullptr);
    // audioInMemory: a chain of AudioInMemory (decoder/OrvaneAudioInMemory.h).
    void openMemory(void* audioInMemory, bool measureAudioStart = false, bool measureAudioEnd = false);
    // Copies the frames into a chain of the player's own; the caller keeps its buffer.
    void openPCM16AudioInMemory(const int16_t* pcm, unsigned int samplerate, unsigned int frames,
                                bool measureAudioStart = false, bool measureAudioEnd = false);

    void play();
    void playSynchronized();
    void playSynchronizedToPosition(double ms);
    void pause(float decelerateSeconds = 0.0f, unsigned int slipMs = 0);
    void togglePlayback();
    void onMediaserverInterrupt();
    // Clears the bend offset (getBendOffsetMs) and, while playing, re-aligns with the sync source.
    void resetBendMsOffset();

    // synchronisedStart: the jump lands in step with the sync source (syncMode 2). With
    // preferWaitingForSynchronisedStart as well, while playing and with the sync source's phase and
    // quantum given, it waits for the next boundary of defaultQuantum beats on this track's grid
    // (getMsRemainingToSyncEvent counts down); a later jump or loop cancels it. The same holds for
    // loop and loopBetween with a jump.
    void setPosition(double ms, bool andStop, bool synchronisedStart, bool forceDefaultQuantum = false,
                     bool preferWaitingForSynchronisedStart = false);
    void seek(double percent);
    // Keeps the audio around ms in a cache point (pointId 255: an anonymous one; a named point
    // keeps its id until the next open), so that a later jump there needs no read. Refused for an
    // HLS stream or a non-finite ms. The shadow reader fills it off the audio thread.
    void cachePosition(double ms, uint8_t pointId);

    void loop(double startMs, double lengthMs, bool jumpToStartMs, uint8_t pointId, bool synchronisedStart,
              unsigned int numLoops = 0, bool forceDefaultQuantum = false,
              bool preferWaitingForSynchronisedStart = false);
    void loopBetween(double startMs, double endMs, bool jumpToStartMs, uint8_t pointId, bool synchronisedStart,
                     unsigned int numLoops = 0, bool forceDefaultQuantum = false,
                     bool preferWaitingForSynchronisedStart = false);
    void exitLoop(bool synchronisedStart = false);
    bool msInLoop(double ms);

    // slipMs (not 0) starts a slip: the position runs on underneath at the tempo for that many ms
    // (4294967295: until it ends), and playing forward again without a slip returns to it.
    void setReverse(bool reverse, unsigned int slipMs = 0);
    // A temporary tempo bend by maxPercent (0.01 to 0.3; to 0.5 for a held bend, holdMs
    // 4294967295, which lasts until endContinuousPitchBend); byStretch keeps the pitch.
    void pitchBend(float maxPercent, bool timeStretch, bool faster, unsigned int holdMs);
    void endContinuousPitchBend();
    // The current bend factor (1: none).
    float getCurrentPitchBendPercent();
    // With beat sync on: how far (ms) the sync source was ahead of this player when the last
    // bend ended (0 within 2 ms); beat-aligned starts and jumps keep this offset until
    // resetBendMsOffset clears it and re-aligns.
    double getBendOffsetMs();
    // Scratching (refused for an HLS stream); slipMs as for setReverse, the return comes with
    // endScratch. A slip that runs out, or a jump, ends the slip without a return.
    void startScratch(unsigned int slipMs, bool stopImmediately);
    void endScratch(bool returnToStateBeforeScratch);
    // pitch: playback speed while scratching (negative: backwards, 0: stopped).
    void scratch(double pitch, float smoothing);
    bool isScratching();
    bool isPerformingSlip();

    // Jog wheel (refused for an HLS stream; the float arguments must be finite). ticksPerTurn:
    // ticks of one turn, which moves the playhead 1800 ms. A release's decelerate up to 500 is
    // the speed it spins on with (negative: backwards); 0, or above 500 (a flick, faster),
    // lets a moving platter glide on from its speed. synchronisedStart: the playback after the
    // release starts in step with the sync source.
    void jogTouchBegin(int ticksPerTurn, JogMode mode, unsigned int scratchSlipMs);
    void jogTouchEnd(float decelerate, bool synchronisedStart);
    // value: ticks turned (negative backwards). An untouched wheel while playing bends by up to
    // bendMaxPercent; parameterMode makes the ticks a value for getJogParameter.
    void jogTick(int value, bool bendStretch, float bendMaxPercent, unsigned int bendHoldMs, bool parameterMode);
    // The parameter-mode value of the last block (ticks × ms per tick), 2000000 when none.
    double getJogParameter();
    // Where playback continues when the slip ends (the display position while no slip runs).
    double afterSlipModeWillJumpBackToPositionMs();

    float getBufferedStartPercent();
    float getBufferedEndPercent();
    double getPositionMs();
    double getDisplayPositionMs();
    float getDisplayPositionPercent();
    int getDisplayPositionSeconds();
    double getDurationMs();
    unsigned int getDurationSeconds();
    double getAudioStartMs();
    double getAudioEndMs();
    bool isLooping();
    bool isPlaying();
    bool isReverse();
    bool isWaitingForBuffering();
    bool isStems();
    // A stem's name and colour from the stems description, or null for an index above 3; texts
    // the player owns, valid from event 10 until the next open.
    const char* getStemName(uint8_t index);
    const char* getStemColor(uint8_t index);
    // The HLS reader's measured download rate, bits per second.
    unsigned int getCurrentHLSBPS();
    int getOpenErrorCode();
    // The local file a download was completed into (event 11), or null; a copy the player owns,
    // valid until the next open.
    const char* getFullyDownloadedFilePath();
    double getCurrentBpm();
    double getMsElapsedSinceLastBeat();
    float getBeatIndex();
    double getPhase();
    double getQuantum();
    double getMsRemainingToSyncEvent();
    // Beat helpers over originalBPM and firstBeatMs (a first beat below -1 counts as 0); any
    // thread. Without a grid (originalBPM below 10, or not a number) closestBeatIndex answers 0
    // and closestBeatMs the position itself.
    // closestBeatIndex: 1..4, the beat of the bar of four the position lies in (positions before
    // the first beat count back from it); 0 also for a non-finite position.
    uint8_t closestBeatIndex(double ms);
    // closestBeatMs: the nearest beat (beatIndex 0), or the nearest beat `beatIndex` (1..4) of a
    // bar of four, in ms, a tie taking the later one; a previous bar's beat before the first beat
    // is never taken, and a negative result moves on by beats (bars) until it is not negative.
    double closestBeatMs(double ms, uint8_t beatIndex);
    // By how many ms the given phase (0..1 of `quantum` beats) is ahead of this player's phase
    // (negative: behind), wrapped into half a quantum; 0 when this player has no phase. An
    // unusable phase or quantum counts as phase 0 of a one-beat quantum.
    double getMsDifference(double phase, double quantum);
    // Each change of the event code is returned once; 0 when nothing changed since.
    unsigned int getLatestEvent();
    // Returns and clears the end-of-track flag.
    bool eofRecently();

    // Audio thread: one block of numberOfFrames interleaved stereo frames. False when nothing was
    // written (with mix off the caller clears the buffer): null output, fewer than 64 frames, no
    // source handed over, an open in progress, a non-finite volume, or silence after silence.
    bool processStereo(float* output, bool mix, unsigned int numberOfFrames, float volume = 1.0f);

    // Audio thread: one block into four stereo outputs, for a stems source (any other source
    // answers false, as processStereo does for a stems source).
    bool process8Channels(float* output0, float* output1, float* output2, float* output3, bool mix,
                          unsigned int numberOfFrames, float volume0, float volume1, float volume2, float volume3);
    // Audio thread, after the render call: the stems mastering chain over the caller's mix of the
    // four stems (input, interleaved stereo, is compressed in place; the limiter writes output).
    // Nothing for a source that is not a stems source.
    void processSTEMSMaster(float* input, float* output, unsigned int numberOfFrames, float volume);

    static const char* statusCodeToString(int code);

    // The process-wide folder for downloads: the first usable path given, without trailing "/",
    // plus "/OrvaneAAP/". The folder is created with mode 0700 and emptied of regular files; a
    // folder that exists as a symbolic link, as something other than a folder, or that belongs
    // to another user, is refused and nothing is stored (opens that need a folder then fail with
    // 1015). Null: the folder is emptied and removed and the stored path cleared (callers must
    // not be using the path then). Control threads.
    static void setTempFolder(const char* path);
    static const char* getTempFolderPath();

private:
    bool post(uint32_t type, const void* arguments, unsigned int bytes);
    void loopCommon(double startMs, int endFrame, bool jump, uint8_t pointId, bool synchronisedStart,
                    unsigned int count, bool forceDefaultQuantum, bool preferWaiting);
    PlayerInternals* internals;
};

}  // namespace Orvane
