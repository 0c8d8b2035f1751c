#pragma once
// The player's shared state block (control threads and the audio thread), its command ring and
// the audio-thread engine. Private to the player.
#include "OrvaneAudioBuffers.h"

#include <atomic>
#include <climits>
#include <cstdint>

namespace Orvane {

class AdvancedAudioPlayer;
class httpRequest;
class pcmProviderPair;
class threadedPcmProviderPair;
class memoryPcmProviderPair;
class TimeStretching;
class Resampler;

// One ring slot. `word` carries the claimed index (high 32 bits), the type (bits 8-15) and the
// slot state (bits 0-1): free for the claim of that index, being written by it, or published by
// it. The arguments are published by the release store of `word` and read after its acquire
// load; a slot is written only by the poster whose claim moved the word from free to writing,
// so a late poster of an earlier claim can neither overwrite a newer command nor leave a stale
// one (its claim no longer matches the word).
struct CommandSlot {
    std::atomic<uint64_t> word;
    std::atomic<uint64_t> arguments[4];
};

enum SlotState : uint64_t { slotFree = 0, slotWriting = 1, slotPublished = 2 };

inline uint64_t slotWord(uint32_t index, uint32_t type, SlotState state) {
    return (uint64_t(index) << 32) | (uint64_t(type & 0xff) << 8) | uint64_t(state);
}

constexpr unsigned int commandRingSize = 256;

// Open lock states.
enum class OpenLockState : int {
    Idle = 0,
    Opening = 1,   // open resets state (control thread)
    Pending = 2,   // opened, hand-over pending
    InBlock = 3,   // the audio thread is inside a block
    HandOver = 4,  // the audio thread takes over a finished open
};

struct readwriteByPublicMethodsStruct {
    CommandSlot ring[commandRingSize];
    std::atomic<uint32_t> readIndex;   // only the audio thread writes it (release)
    std::atomic<uint32_t> writeIndex;  // claimed by posters (compare-and-exchange)
    // Set by open: the write index at its reset; bit 32 marks it pending. The audio thread skips
    // the claims before it.
    std::atomic<uint64_t> skipTo;
    std::atomic<double> bendOffsetMs, displayPositionMs, slipReturnPositionMs;
    std::atomic<float> displayPositionPercent;
    std::atomic<OpenLockState> openLock;
    std::atomic<uint32_t> lastReportedEvent;
    std::atomic<bool> eofRecently, playing, playIntent, slipping, scratching, reverse, looping;
};

struct readonlyByPublicMethodsStruct {
    char stemNames[4][128];
    char stemColors[4][32];
    // Points into fullyDownloadedFilePathText once the source is fully downloaded (published
    // with release after the text is written); null after every open.
    std::atomic<const char*> fullyDownloadedFilePath;
    char fullyDownloadedFilePathText[4096];
    std::atomic<double> msElapsedSinceLastBeat, phase, quantum, msRemainingToSyncStart, msRemainingToSyncEvent,
        positionMs, audioStartMs, audioEndMs, framesPerMs, msPerFrame, jogParameter, durationMs;
    std::atomic<float> bufferedStartPercent, bufferedEndPercent, beatIndex, pitchBendPercent;
    std::atomic<uint32_t> negativeSeconds, hlsBitsPerSecond;
    std::atomic<int> openErrorCode, durationFrames, loopStartFrame, loopEndFrame;
    std::atomic<uint32_t> latestEvent;
    std::atomic<bool> waitingForBuffering, isStems, isHLS, isLive;
};

// Argument areas of the commands (32 bytes at most; natural alignment, a double first).
struct commandPause { float decelerateSeconds; uint32_t slipMs; };
struct commandJump { double ms; bool andStop, synchronisedStart, useDefaultQuantum, waitForQuantum, reposted; };
struct commandReverse { uint32_t slipMs; bool reverse; };
struct commandPitchBend { float maxPercent; uint32_t holdMs; bool byStretch, faster; };
struct commandStartScratch { uint32_t slipMs; bool stopImmediately; };
struct commandEndScratch { bool returnToStateBeforeScratch; };
struct commandScratch { double pitch; float smoothing; };
struct commandPosition { double ms; uint8_t pointId; };
struct commandJogTouchBegin { int32_t ticksPerTurn; uint32_t scratchSlipMs; int32_t mode; };
struct commandJogTouchEnd { float decelerate; bool synchronisedStart; };
struct commandJogTick { float bendMaxPercent; uint32_t holdMs; int32_t ticks; bool byStretch, parameterMode; };
struct commandLoop {
    int32_t startFrame, endFrame;
    uint32_t count;
    uint8_t pointId;
    bool synchronisedStart, jumpToStart, useDefaultQuantum, waitForQuantum, reposted;
};

enum commandType : uint32_t {
    cmdMediaServicesReset = 1, cmdPlay = 2, cmdPause = 3, cmdPlaySynchronized = 4, cmdPlayToPosition = 5,
    cmdCachedJump = 6, cmdJump = 7, cmdReverse = 8, cmdPitchBend = 9, cmdEndPitchBend = 10, cmdStartScratch = 11, cmdEndScratch = 12, cmdScratch = 13,
    cmdJogTouchBegin = 14, cmdJogTouchEnd = 15, cmdJogTick = 16,
    cmdLoop = 18,
    cmdCachePosition = 17,
};

struct processorInternals;

// The audio-thread engine.
class playerProcess {
public:
    playerProcess(readwriteByPublicMethodsStruct* rw, readonlyByPublicMethodsStruct* ro, AdvancedAudioPlayer* player,
                  uint8_t cachePointCount, unsigned int readAheadSeconds, float minimumRate, float maximumRate,
                  bool stems);
    ~playerProcess();
    // Control thread holding the open lock in state 1.
    void open(bool wasStems, const char* path, int offset, int length, httpRequest* request, bool measureStart,
              bool measureEnd);
    // Audio thread: one block.
    bool processAUTHREAD(float** outputs, bool mix, unsigned int frames, const float* volumes, double syncToBpm,
                         double syncToMsElapsedSinceLastBeat, bool eightChannels, double syncToPhase,
                         double syncToQuantum);
    // Audio thread, after the block: the stems mastering chain (nothing for another source).
    void processSTEMSMaster(float* input, float* output, unsigned int frames, float volume);

private:
    processorInternals* pi;
};

struct PlayerInternals {
    readwriteByPublicMethodsStruct rw;
    readonlyByPublicMethodsStruct ro;
    playerProcess* engine;
    void* memoryChain;  // the chain openPCM16AudioInMemory made (released at the next open)
};

// Posts a command into the ring: false when 256 commands are outstanding (the command is
// dropped) or the claim was superseded by an open. Any thread, wait-free but for retries of
// the claim against other posters.
bool postCommand(readwriteByPublicMethodsStruct* rw, uint32_t type, const void* arguments, unsigned int bytes);
// Every slot free, both indexes 0 (construction only).
void initCommandRing(readwriteByPublicMethodsStruct* rw);
// Open: the claims made so far are skipped by the consumer (it frees their slots); a command
// claimed from here on runs. The write index is never reset under posters.
void skipCommandsPostedBefore(readwriteByPublicMethodsStruct* rw);
// The consumer (the audio thread): executes the published commands in claim order, stopping at
// the first claim not yet published.
void drainCommands(readwriteByPublicMethodsStruct* rw, void (*execute)(void*, uint32_t, const uint64_t*), void* context);

}  // namespace Orvane
