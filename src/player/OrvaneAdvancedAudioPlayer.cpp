// The player's control side: public methods, the command ring's posting, the open lock, the
// getters and the status texts. The engine (playerprocess.cpp) runs the blocks.
#include "player/OrvaneAdvancedAudioPlayer.h"

#include "OrvaneHome.h"
#include "OrvaneSharedFields.h"
#include "decoder/OrvaneAudioInMemory.h"
#include "decoder/OrvaneDecoder.h"
#include "player/playerInternals.h"

#include <chrono>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <new>
#include <strings.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace Orvane {

namespace {

constexpr int hlsMarker = -19950619;
// Enough for values that stand alone. Where one store must make others visible, the code spells
// out a stronger order: the slot words, skipTo, openLock and latestEvent.
constexpr auto relaxed = std::memory_order_relaxed;

bool finite(double v) { return std::isfinite(v); }

// Empties the ring for the claims from `from` on (the constructor's state).
void initRing(readwriteByPublicMethodsStruct* rw) {
    for (unsigned i = 0; i < commandRingSize; i++) {
        // Slot i starts out free for claim number i, because a poster holding claim w accepts only
        // the word "w, free". Each later release raises that number by commandRingSize, so a
        // slot's word tells which lap of the ring it is on.
        rw->ring[i].word.store(slotWord(i, 0, slotFree), relaxed);
        for (auto& a : rw->ring[i].arguments) a.store(0, relaxed);
    }
    rw->readIndex.store(0, relaxed);
    rw->writeIndex.store(0, relaxed);
    // Zero means that no skip is pending; skipCommandsPostedBefore sets bit 32 to mark one.
    rw->skipTo.store(0, relaxed);
}

// The shared block's reset (constructor and open).
void resetShared(readwriteByPublicMethodsStruct* rw, readonlyByPublicMethodsStruct* ro) {
    ro->fullyDownloadedFilePath.store(nullptr, relaxed);
    ro->positionMs.store(0, relaxed);
    rw->displayPositionMs.store(0, relaxed);
    rw->slipReturnPositionMs.store(0, relaxed);
    rw->displayPositionPercent.store(0, relaxed);
    ro->quantum.store(0, relaxed);
    ro->durationMs.store(0, relaxed);
    rw->bendOffsetMs.store(0, relaxed);
    ro->audioStartMs.store(0, relaxed);
    ro->audioEndMs.store(0, relaxed);
    ro->msElapsedSinceLastBeat.store(-1, relaxed);
    ro->phase.store(-1, relaxed);
    ro->waitingForBuffering.store(false, relaxed);
    ro->isStems.store(false, relaxed);
    ro->isLive.store(false, relaxed);
    rw->eofRecently.store(false, relaxed);
    rw->playing.store(false, relaxed);
    rw->playIntent.store(false, relaxed);
    rw->slipping.store(false, relaxed);
    rw->scratching.store(false, relaxed);
    rw->reverse.store(false, relaxed);
    rw->looping.store(false, relaxed);
    // INT_MAX as the end frame means "no loop". loopCommon uses the same value to leave a loop,
    // and msToFrame stays below it so that a converted time cannot be mistaken for it.
    ro->loopEndFrame.store(INT_MAX, relaxed);
    ro->loopStartFrame.store(0, relaxed);
    ro->bufferedStartPercent.store(0, relaxed);
    ro->bufferedEndPercent.store(0, relaxed);
    ro->beatIndex.store(0, relaxed);
    // A factor, so 1 is the neutral value here where the neighbouring fields use 0.
    ro->pitchBendPercent.store(1.0f, relaxed);
    ro->hlsBitsPerSecond.store(0, relaxed);
    ro->openErrorCode.store(0, relaxed);
    ro->durationFrames.store(0, relaxed);
    ro->msRemainingToSyncStart.store(0, relaxed);
    ro->msRemainingToSyncEvent.store(0, relaxed);
    // While this is 0, every finite time converts to frame 0, so loopCommon sees an empty region
    // and refuses any loop requested before the new file's rate is known.
    ro->framesPerMs.store(0, relaxed);
    ro->msPerFrame.store(0, relaxed);
    // Writing a zero first character is enough to empty the C strings; the rest of each buffer
    // keeps its old bytes.
    for (int i = 0; i < 4; i++) ro->stemNames[i][0] = ro->stemColors[i][0] = 0;
}

// Converts ms to a frame with the float-to-int conversion clamped to the int range.
int msToFrame(double ms, double framesPerMs) {
    double f = ms * framesPerMs;
    // Written as a negated comparison so that NaN also ends up here, since every comparison with
    // NaN is false. Casting NaN or an out-of-range double to int would be undefined behaviour.
    if (!(f > -2147483648.0)) return INT_MIN;
    // The cap is INT_MAX - 1 because INT_MAX is reserved for "no loop end". An example of the
    // normal path: 1500 ms at 48 frames per ms gives frame 72000.
    if (!(f < 2147483647.0)) return INT_MAX - 1;
    return int(f);
}

// The folder's path without its final "/": with it, lstat, open and rmdir would follow a link.
struct BareFolder {
    char path[4096];
    explicit BareFolder(const char* folder) {
        size_t n = std::strlen(folder);
        if (n >= sizeof path) n = sizeof path - 1;
        std::memcpy(path, folder, n);
        while (n > 1 && path[n - 1] == '/') n--;
        path[n] = 0;
    }
};

// A folder we may use: absent, or a real folder (not a link) of this user.
bool usableFolder(const char* folder) {
    const BareFolder bare(folder);
    struct stat st;
    // A missing folder is acceptable because setTempFolder creates it afterwards. Any other
    // failure, such as a parent that may not be searched, refuses the path.
    if (lstat(bare.path, &st) != 0) return errno == ENOENT;
    // lstat describes a link itself and not its target, so a link fails the directory test even
    // when it points to a folder of this user.
    return S_ISDIR(st.st_mode) && st.st_uid == geteuid();
}

// Removes the regular files directly in the folder (through its descriptor, following no link),
// then the folder itself when it is left empty.
void clearFolder(const char* folderPath) {
    const BareFolder bare(folderPath);
    const char* folder = bare.path;
    // O_NOFOLLOW repeats the link test at the moment of opening, as the path may have changed
    // since usableFolder looked at it. From here on the entries are reached through the
    // descriptor, so renaming the folder cannot redirect the deletions.
    const int fd = ::open(folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    // On success the stream takes over the descriptor and closedir closes it; the explicit close
    // is needed only when fdopendir fails.
    DIR* dir = fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return;
    }
    while (dirent* e = readdir(dir)) {
        struct stat st;
        // The entry's own type is tested, so links and subfolders stay, and so do "." and "..",
        // which are directories.
        if (fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) unlinkat(fd, e->d_name, 0);
    }
    closedir(dir);
    // rmdir refuses a folder that still has entries, so anything the loop skipped keeps the folder
    // in place. The result is ignored on purpose: both outcomes are acceptable to the callers.
    rmdir(folder);
}

}  // namespace

// The first accepted path wins for the whole process: later paths are ignored until a call with
// null empties the folder and forgets it. A path that is refused leaves the setting unset, so
// another one can be tried.
void AdvancedAudioPlayer::setTempFolder(const char* path) {
    std::atomic<char*>& stored = OrvaneCommonData.tempFolderPath;
    if (!path) {
        // The files go first, while the stored string is still there to name them.
        if (char* old = stored.load(std::memory_order_acquire)) clearFolder(old);
        std::free(stored.exchange(nullptr, std::memory_order_seq_cst));
        return;
    }
    if (stored.load(std::memory_order_acquire)) return;
    size_t n = std::strlen(path);
    while (n > 1 && path[n - 1] == '/') n--;
    static const char suffix[] = "/OrvaneAAP/";
    // sizeof suffix counts the terminator, so the size is exact. For "/tmp/" the trailing slash is
    // dropped, n is 4, and 4 + 12 bytes hold "/tmp/OrvaneAAP/" with its zero.
    char* folder = static_cast<char*>(std::malloc(n + sizeof suffix));
    if (!folder) return;
    std::memcpy(folder, path, n);
    std::memcpy(folder + n, suffix, sizeof suffix);
    if (!usableFolder(folder)) {
        std::free(folder);
        return;
    }
    char* expected = nullptr;
    // Two threads may both have found the setting empty. The exchange lets one of them publish its
    // string; the other frees its own copy and leaves the folder alone.
    if (!stored.compare_exchange_strong(expected, folder, std::memory_order_acq_rel)) {
        std::free(folder);
        return;
    }
    // Removes files left behind by an earlier run. This usually removes the folder too, and mkdir
    // then makes it again; if something kept it alive, mkdir fails harmlessly and the existing
    // folder is used.
    clearFolder(folder);
    mkdir(BareFolder(folder).path, 0700);
}

// The string belongs to the shared setting and is freed by setTempFolder(nullptr), so a caller
// must not keep the pointer beyond that. Null when no folder is set.
const char* AdvancedAudioPlayer::getTempFolderPath() { return OrvaneCommonData.tempFolderPath.load(std::memory_order_acquire); }

// Several threads may post at once. Each takes a claim number from writeIndex, marks the matching
// slot as being written, fills in the arguments and then publishes it. False means that the
// command was dropped and will not run, either because the ring was full or because an open
// overtook it.
bool postCommand(readwriteByPublicMethodsStruct* rw, uint32_t type, const void* arguments, unsigned int bytes) {
    // Claim: at most commandRingSize claims ahead of the consumer; a post beyond that is dropped
    // (the consumer has not freed the slot it would use).
    uint32_t w = rw->writeIndex.load(relaxed);
    for (;;) {
        uint32_t r = rw->readIndex.load(std::memory_order_acquire);
        // The unsigned difference stays right when the counters wrap: with w = 2 and r =
        // 4294967294 it is 4.
        if (uint32_t(w - r) >= commandRingSize) return false;
        // A failed exchange reloads w with the current index, so the room test is repeated for the
        // new claim number before the next try.
        if (rw->writeIndex.compare_exchange_weak(w, w + 1, relaxed, relaxed)) break;
    }
    CommandSlot& slot = rw->ring[w % commandRingSize];
    // The expected word contains the claim number, so a slot that the skip in drainCommands has
    // already moved on to the next lap no longer matches.
    uint64_t expected = slotWord(w, 0, slotFree);
    if (!slot.word.compare_exchange_strong(expected, slotWord(w, 0, slotWriting), std::memory_order_acquire, relaxed))
        return false;  // superseded by an open: the consumer skipped this claim
    uint64_t args[4] = {0, 0, 0, 0};
    // A slot carries four 64-bit words, so a command structure must be plain data of at most 32
    // bytes. Words that a shorter command does not fill stay zero.
    if (arguments && bytes) std::memcpy(args, arguments, bytes > 32 ? 32 : bytes);
    for (int i = 0; i < 4; i++) slot.arguments[i].store(args[i], relaxed);
    // The release store makes the arguments above visible to drainCommands, which reads this word
    // with acquire before it touches them. Publishing earlier would let it run half-written
    // arguments.
    slot.word.store(slotWord(w, type, slotPublished), std::memory_order_release);
    return true;
}

void skipCommandsPostedBefore(readwriteByPublicMethodsStruct* rw) {
    // Bit 32 is the "skip pending" mark and the low half the first claim to keep. With writeIndex
    // at 5 the value is 0x100000005; without the mark, a skip up to claim 0 would look like no
    // skip at all.
    rw->skipTo.store((uint64_t(1) << 32) | rw->writeIndex.load(std::memory_order_acquire), std::memory_order_release);
}

// The single consumer of the ring: readIndex is moved by plain stores, so two threads must not run
// this at once. It first finishes a skip left by an open, then runs the published commands in
// claim order.
void drainCommands(readwriteByPublicMethodsStruct* rw, void (*execute)(void*, uint32_t, const uint64_t*), void* context) {
    uint32_t r = rw->readIndex.load(relaxed);
    // After an open: free the slots of the claims made before it. A claim still being written
    // stops the skip there (its poster finishes in a moment); a later call goes on.
    const uint64_t skip = rw->skipTo.load(std::memory_order_acquire);
    if (skip >> 32) {
        const uint32_t to = uint32_t(skip);
        while (r != to) {
            CommandSlot& slot = rw->ring[r % commandRingSize];
            uint64_t w = slot.word.load(std::memory_order_acquire);
            // Two states can be discarded: a claim whose poster has not begun to write, and a
            // published command. A slot in the writing state belongs to its poster and must be
            // left alone.
            if (w == slotWord(r, 0, slotFree) || (w >> 32 == r && (w & 3) == slotPublished)) {
                // Moving the slot to the next lap also turns away a late poster: its own exchange
                // in postCommand expects the old number, fails, and returns false. If the poster
                // changed the word first, this exchange fails instead and the slot is looked at
                // again.
                if (!slot.word.compare_exchange_strong(w, slotWord(r + commandRingSize, 0, slotFree),
                                                       std::memory_order_acq_rel, relaxed))
                    continue;
                r++;
            } else {
                break;
            }
        }
        rw->readIndex.store(r, std::memory_order_release);
        // Nothing runs while an old claim is outstanding. Going on would execute that command,
        // meant for the previous file, once its poster publishes it.
        if (r != to) return;
        uint64_t expected = skip;
        // Cleared only if it still holds the value handled here. When another open has stored a
        // newer mark meanwhile, that one stays for the next call.
        rw->skipTo.compare_exchange_strong(expected, 0, relaxed, relaxed);
    }
    for (;;) {
        CommandSlot& slot = rw->ring[r % commandRingSize];
        const uint64_t w = slot.word.load(std::memory_order_acquire);
        // Stops at the first claim that is not yet published, even if later ones are ready, so
        // that commands keep their claim order.
        if (w >> 32 != r || (w & 3) != slotPublished) break;
        uint64_t args[4];
        for (int i = 0; i < 4; i++) args[i] = slot.arguments[i].load(relaxed);
        // The word holds the claim number in its upper 32 bits, the command type in bits 8 to 15
        // and the slot state in the lowest two bits. A type must therefore be below 256.
        const uint32_t type = uint32_t((w >> 8) & 0xff);
        // The arguments have been copied out by now; once the slot is free and readIndex has
        // moved, a poster may overwrite them. Freeing before execute also keeps a slow command
        // from occupying ring space.
        slot.word.store(slotWord(r + commandRingSize, 0, slotFree), std::memory_order_release);
        r++;
        rw->readIndex.store(r, std::memory_order_release);
        execute(context, type, args);
    }
}

// Gives code outside this file's unnamed namespace the same reset. The stores are separate and
// relaxed, so no thread may be posting or draining meanwhile.
void initCommandRing(readwriteByPublicMethodsStruct* rw) { initRing(rw); }

AdvancedAudioPlayer::AdvancedAudioPlayer(unsigned int rate, uint8_t cachePointCount, unsigned int readAheadSeconds,
                                         unsigned int negativeSeconds, float minimumRate, float maximumRate,
                                         bool enableStems)
    : outputSamplerate(rate) {
    internals = new PlayerInternals();
    initRing(&internals->rw);
    internals->rw.openLock.store(OpenLockState::Idle, relaxed);
    internals->rw.lastReportedEvent.store(0, relaxed);
    // At least one second, so the region start that loopCommon uses for leaving a loop lies before
    // time 0.
    internals->ro.negativeSeconds.store(negativeSeconds ? negativeSeconds : 1, relaxed);
    internals->ro.latestEvent.store(0, relaxed);
    internals->ro.isHLS.store(false, relaxed);
    internals->ro.jogParameter.store(2000000, relaxed);
    resetShared(&internals->rw, &internals->ro);
    internals->memoryChain = nullptr;
    // Created last because the engine receives pointers to both shared blocks, which must hold
    // their starting values by then.
    internals->engine = new playerProcess(&internals->rw, &internals->ro, this, cachePointCount, readAheadSeconds,
                                          minimumRate, maximumRate, enableStems);
}

AdvancedAudioPlayer::~AdvancedAudioPlayer() {
    // The engine goes first, as it holds pointers into internals and may still use the memory
    // chain. No other thread may be inside a method of this player at this point.
    delete internals->engine;
    if (internals->memoryChain) AudioInMemory::releaseAndFreeIfLast(internals->memoryChain);
    delete internals;
}

void AdvancedAudioPlayer::open(const char* path, int offset, int length, httpRequest* request, bool measureAudioStart,
                               bool measureAudioEnd) {
    // Gives the prefix test and the engine a real string to work with, so a null path takes the
    // ordinary route through open.
    if (!path) path = "-";
    // A loop, so a repeated prefix is stripped completely; the comparison ignores case. Each match
    // replaces the caller's offset and length and turns off the measuring of start and end.
    while (strncasecmp(path, "hls://", 6) == 0) {
        path += 6;
        offset = hlsMarker;
        length = 0;
        measureAudioStart = measureAudioEnd = false;
    }
    readwriteByPublicMethodsStruct* rw = &internals->rw;
    readonlyByPublicMethodsStruct* ro = &internals->ro;
    // Take the lock from idle, or supersede a hand-over still pending; wait (in short sleeps)
    // only while the audio thread is inside a block or takes over an open, or another open
    // resets state: each of these ends on its own.
    for (;;) {
        OpenLockState s = rw->openLock.load(std::memory_order_acquire);
        // Pending is accepted as well as Idle, so a second open does not have to wait for the
        // audio thread to pick up the first: it replaces that hand-over.
        if ((s == OpenLockState::Idle || s == OpenLockState::Pending) &&
            rw->openLock.compare_exchange_strong(s, OpenLockState::Opening, std::memory_order_acq_rel, relaxed))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Tempo and first beat belong to the previous file. They are cleared here, so a caller must
    // set them after open; values set before it are lost.
    sharedStore(originalBPM, 0.0);
    sharedStore(firstBeatMs, 0.0);
    // Must be read before resetShared clears it, because the engine's open is told whether the
    // previous file was stems.
    const bool wasStems = ro->isStems.load(relaxed);
    resetShared(rw, ro);
    // The ring: claims made before this point are skipped by the audio thread at its next
    // block; a command posted from here on (after open returns, say) runs.
    skipCommandsPostedBefore(rw);
    ro->latestEvent.store(1, std::memory_order_release);
    ro->isHLS.store(offset == hlsMarker, relaxed);
    // Makes getLatestEvent report the opening event of this file even if the same value was the
    // last one it returned for the previous file.
    rw->lastReportedEvent.store(0, relaxed);
    internals->engine->open(wasStems, path, offset, length, request, measureAudioStart, measureAudioEnd);
    // The final step: from this store on the audio thread may take over the new file, so
    // everything it will read has to be written above.
    rw->openLock.store(OpenLockState::Pending, std::memory_order_seq_cst);
}

void AdvancedAudioPlayer::openHLS(const char* url, httpRequest* request) {
    open(url, hlsMarker, 0, request, false, false);
}

void AdvancedAudioPlayer::openMemory(void* audioInMemory, bool measureAudioStart, bool measureAudioEnd) {
    char name[128];
    unsigned int samplerate = 0;
    const bool pcm = audioInMemory && AudioInMemory::registeredSamplerate(audioInMemory, &samplerate) && samplerate > 0;
    std::snprintf(name, sizeof name, "memory://%s.%llu", pcm ? "raw_pcm_16" : "audiofile",
                  (unsigned long long)(uintptr_t)audioInMemory);
    open(name, 0, 0, nullptr, measureAudioStart, measureAudioEnd);
}

void AdvancedAudioPlayer::openPCM16AudioInMemory(const int16_t* pcm, unsigned int samplerate, unsigned int frames,
                                                 bool measureAudioStart, bool measureAudioEnd) {
    // The chain owns a copy of the frames; the player holds one reference until its next open
    // of its own copy or its destruction (the reader holds its own while it reads).
    void* chain = AudioInMemory::create(1, samplerate, frames, true);
    // With null or zero frames, or when the copy cannot be allocated, the chain stays without
    // frames and is still opened, so the previous file is replaced in every case.
    if (chain && pcm && frames) {
        // Four bytes per frame: two 16-bit channels. Widening to size_t first keeps the product
        // from wrapping at 32 bits, which would happen from 1073741824 frames on.
        void* copy = std::malloc(size_t(frames) * 4);
        if (copy) {
            std::memcpy(copy, pcm, size_t(frames) * 4);
            AudioInMemory::append(chain, copy, frames);
        }
    }
    openMemory(chain, measureAudioStart, measureAudioEnd);
    // The old chain is released only after open has switched the player to the new one, so the
    // player's reference lasts as long as the old file is its current one.
    void* old = internals->memoryChain;
    internals->memoryChain = chain;
    if (old) AudioInMemory::releaseAndFreeIfLast(old);
}

bool AdvancedAudioPlayer::post(uint32_t type, const void* arguments, unsigned int bytes) {
    return postCommand(&internals->rw, type, arguments, bytes);
}

// Like most controls here, this sets the shared flags at once and then posts the command, so
// isPlaying answers correctly before the audio thread has run a block. playIntent records what the
// user asked for; endScratch and jogTouchEnd restore playing from it.
void AdvancedAudioPlayer::play() {
    internals->rw.playing.store(true, relaxed);
    internals->rw.playIntent.store(true, relaxed);
    post(cmdPlay, nullptr, 0);
}

// For a file only playIntent changes here and playing is left as it is, since the start waits for
// synchronisation. HLS has no synchronised start and falls back to a plain play.
void AdvancedAudioPlayer::playSynchronized() {
    internals->rw.playIntent.store(true, relaxed);
    if (internals->ro.isHLS.load(relaxed)) {
        internals->rw.playing.store(true, relaxed);
        post(cmdPlay, nullptr, 0);
    } else {
        post(cmdPlaySynchronized, nullptr, 0);
    }
}

void AdvancedAudioPlayer::playSynchronizedToPosition(double ms) {
    if (internals->ro.isHLS.load(relaxed)) return;
    internals->rw.playing.store(false, relaxed);
    post(cmdPlayToPosition, &ms, sizeof ms);
}

void AdvancedAudioPlayer::pause(float decelerateSeconds, unsigned int slipMs) {
    internals->rw.playing.store(false, relaxed);
    internals->rw.playIntent.store(false, relaxed);
    // A deceleration that is not finite becomes 0 instead of cancelling the pause. For HLS both
    // deceleration and slip are dropped on the next line.
    commandPause c{std::isfinite(decelerateSeconds) ? decelerateSeconds : 0.0f, slipMs};
    if (internals->ro.isHLS.load(relaxed)) c = commandPause{0.0f, 0};
    post(cmdPause, &c, sizeof c);
}

void AdvancedAudioPlayer::togglePlayback() {
    // Decides by the flag that play and pause write directly, so two quick calls cancel out even
    // if no audio block ran in between.
    if (internals->rw.playing.load(relaxed)) {
        pause(0.0f, 0);
    } else {
        play();
    }
}

void AdvancedAudioPlayer::onMediaserverInterrupt() { post(cmdMediaServicesReset, nullptr, 0); }

void AdvancedAudioPlayer::resetBendMsOffset() {
    internals->rw.bendOffsetMs.store(0, relaxed);
    // While playing, the cleared offset is followed by a synchronised start; when paused, clearing
    // the value is all that is needed.
    if (internals->rw.playing.load(relaxed)) post(cmdPlaySynchronized, nullptr, 0);
}

void AdvancedAudioPlayer::setPosition(double ms, bool andStop, bool synchronisedStart, bool forceDefaultQuantum,
                                      bool preferWaitingForSynchronisedStart) {
    // Live streams cannot be positioned. This and the finite test leave the current state
    // untouched.
    if (!finite(ms) || internals->ro.isLive.load(relaxed)) return;
    if (andStop) internals->rw.playing.store(false, relaxed);
    commandJump c{ms, andStop, synchronisedStart, forceDefaultQuantum, preferWaitingForSynchronisedStart, false};
    post(cmdJump, &c, sizeof c);
    // The display values are written here without waiting for the audio thread, so a user
    // interface shows the target at once.
    internals->rw.slipReturnPositionMs.store(ms, relaxed);
    internals->rw.displayPositionMs.store(ms, relaxed);
    const double d = internals->ro.durationMs.load(relaxed);
    // The "percent" is a fraction: 30000 ms of 120000 ms gives 0.25. The zero test covers the time
    // before the duration is known.
    internals->rw.displayPositionPercent.store(d != 0 ? float(ms / d) : 0.0f, relaxed);
}

void AdvancedAudioPlayer::seek(double percent) {
    if (!finite(percent) || internals->ro.isLive.load(relaxed)) return;
    // The inverse of the fraction in setPosition: 0.25 of 120000 ms is 30000 ms. The product is
    // tested again because a finite but huge argument can overflow to infinity.
    const double ms = percent * internals->ro.durationMs.load(relaxed);
    if (!finite(ms)) return;
    setPosition(ms, false, false, false, false);
}

// Shared by loop, loopBetween and exitLoop. An endFrame of INT_MAX means "leave the loop" and
// overrides the start, the point id and the jump; any other value is a region in frames.
void AdvancedAudioPlayer::loopCommon(double startMs, int endFrame, bool jump, uint8_t pointId, bool synchronisedStart,
                                     unsigned int count, bool forceDefaultQuantum, bool preferWaiting) {
    readwriteByPublicMethodsStruct* rw = &internals->rw;
    readonlyByPublicMethodsStruct* ro = &internals->ro;
    if (!finite(startMs)) return;
    // Read before the flag is changed below, as the test for an unchanged region needs the earlier
    // state.
    const bool wasLooping = rw->looping.load(relaxed);
    if (endFrame == INT_MAX) {
        startMs = -double(ro->negativeSeconds.load(relaxed)) * 1000.0;
        pointId = 255;
        jump = false;
        rw->looping.store(false, relaxed);
    } else {
        const int duration = ro->durationFrames.load(relaxed);
        // Keeps the region inside the file. If it started beyond the end, the clamped end falls at
        // or before the start and the region is refused below.
        if (endFrame > duration) endFrame = duration;
    }
    const int startFrame = msToFrame(startMs, ro->framesPerMs.load(relaxed));
    // An empty or inverted region would leave the player silent while playing: refused.
    if (endFrame != INT_MAX && endFrame <= startFrame) return;
    // Set only after the refusal above, so a rejected request leaves isLooping as it was.
    if (endFrame != INT_MAX) rw->looping.store(true, relaxed);
    // The same region is already active, so setting it again would change nothing: a jump is
    // posted if one was asked for, otherwise nothing is.
    if (wasLooping && startFrame == ro->loopStartFrame.load(relaxed) && endFrame == ro->loopEndFrame.load(relaxed)) {
        if (!jump) return;
        commandJump c{startMs, false, synchronisedStart, forceDefaultQuantum, preferWaiting, false};
        post(cmdJump, &c, sizeof c);
        return;
    }
    commandLoop c{startFrame, endFrame, count, pointId, synchronisedStart, jump, forceDefaultQuantum, preferWaiting, false};
    post(cmdLoop, &c, sizeof c);
}

void AdvancedAudioPlayer::loop(double startMs, double lengthMs, bool jumpToStartMs, uint8_t pointId,
                               bool synchronisedStart, unsigned int numLoops, bool forceDefaultQuantum,
                               bool preferWaitingForSynchronisedStart) {
    if (internals->ro.isHLS.load(relaxed) || !finite(startMs) || !finite(lengthMs)) return;
    const double fpm = internals->ro.framesPerMs.load(relaxed);
    // For start 1000 ms and length 500 ms at 48 frames per ms, the region is frames 48000 to
    // 72000. An end past the file is cut in loopCommon.
    const int end = msToFrame(startMs + lengthMs, fpm);
    loopCommon(startMs, end == INT_MAX ? INT_MAX - 1 : end, jumpToStartMs, pointId, synchronisedStart, numLoops,
               forceDefaultQuantum, preferWaitingForSynchronisedStart);
}

void AdvancedAudioPlayer::loopBetween(double startMs, double endMs, bool jumpToStartMs, uint8_t pointId,
                                      bool synchronisedStart, unsigned int numLoops, bool forceDefaultQuantum,
                                      bool preferWaitingForSynchronisedStart) {
    if (internals->ro.isHLS.load(relaxed) || !finite(startMs) || !finite(endMs) || endMs <= startMs) return;
    const double d = internals->ro.durationMs.load(relaxed);
    // After this cut the start must be tested again: with a duration of 60000 ms, a request for
    // 61000 to 65000 becomes 61000 to 60000 and is refused.
    if (endMs > d) endMs = d;
    if (startMs >= endMs) return;
    const int end = msToFrame(endMs, internals->ro.framesPerMs.load(relaxed));
    loopCommon(startMs, end == INT_MAX ? INT_MAX - 1 : end, jumpToStartMs, pointId, synchronisedStart, numLoops,
               forceDefaultQuantum, preferWaitingForSynchronisedStart);
}

void AdvancedAudioPlayer::exitLoop(bool synchronisedStart) {
    if (internals->ro.isHLS.load(relaxed)) return;
    loopCommon(-double(internals->ro.negativeSeconds.load(relaxed)) * 1000.0, INT_MAX, false, 255, synchronisedStart, 0,
               false, false);
}

bool AdvancedAudioPlayer::msInLoop(double ms) {
    if (internals->ro.isHLS.load(relaxed)) return false;
    const double mpf = internals->ro.msPerFrame.load(relaxed);
    // Both edges count as inside. The test looks at the region the engine last published, not at
    // the looping flag, so a loop just requested counts once the audio thread has taken it.
    return double(internals->ro.loopStartFrame.load(relaxed)) * mpf <= ms &&
           ms <= double(internals->ro.loopEndFrame.load(relaxed)) * mpf;
}

void AdvancedAudioPlayer::setReverse(bool reverse, unsigned int slipMs) {
    if (internals->ro.isHLS.load(relaxed)) return;
    internals->rw.reverse.store(reverse, relaxed);
    // Follows slipMs both ways, so a call with 0 also clears the flag, whereas startScratch can
    // only set it.
    internals->rw.slipping.store(slipMs != 0, relaxed);
    commandReverse c{slipMs, reverse};
    post(cmdReverse, &c, sizeof c);
}

void AdvancedAudioPlayer::pitchBend(float maxPercent, bool timeStretch, bool faster, unsigned int holdMs) {
    if (!std::isfinite(maxPercent)) return;
    commandPitchBend c{maxPercent, holdMs, timeStretch, faster};
    post(cmdPitchBend, &c, sizeof c);
}

void AdvancedAudioPlayer::endContinuousPitchBend() { post(cmdEndPitchBend, nullptr, 0); }

float AdvancedAudioPlayer::getCurrentPitchBendPercent() { return internals->ro.pitchBendPercent.load(relaxed); }
double AdvancedAudioPlayer::getBendOffsetMs() { return internals->rw.bendOffsetMs.load(relaxed); }

void AdvancedAudioPlayer::startScratch(unsigned int slipMs, bool stopImmediately) {
    if (internals->ro.isHLS.load(relaxed)) return;
    // playIntent is deliberately not touched here or in scratch, so that endScratch can bring back
    // the state from before the scratch.
    internals->rw.scratching.store(true, relaxed);
    if (stopImmediately) internals->rw.playing.store(false, relaxed);
    if (slipMs != 0) internals->rw.slipping.store(true, relaxed);
    commandStartScratch c{slipMs, stopImmediately};
    post(cmdStartScratch, &c, sizeof c);
}

void AdvancedAudioPlayer::endScratch(bool returnToStateBeforeScratch) {
    if (internals->ro.isHLS.load(relaxed)) return;
    internals->rw.slipping.store(false, relaxed);
    internals->rw.scratching.store(false, relaxed);
    if (returnToStateBeforeScratch) {
        // Returns to what play or pause last asked for, whatever scratch did to the flag
        // meanwhile. Without the return option, playing and reverse stay as the last scratch left
        // them.
        internals->rw.playing.store(internals->rw.playIntent.load(relaxed), relaxed);
        internals->rw.reverse.store(false, relaxed);
    }
    commandEndScratch c{returnToStateBeforeScratch};
    post(cmdEndScratch, &c, sizeof c);
}

void AdvancedAudioPlayer::scratch(double pitch, float smoothing) {
    if (internals->ro.isHLS.load(relaxed) || !finite(pitch) || !std::isfinite(smoothing)) return;
    // The sign gives the direction and zero holds the sound still: -1.5 sets reverse and playing,
    // while 0 stops and leaves reverse as it was.
    if (pitch == 0) {
        internals->rw.playing.store(false, relaxed);
    } else {
        internals->rw.reverse.store(pitch < 0, relaxed);
        internals->rw.playing.store(true, relaxed);
    }
    commandScratch c{pitch, smoothing};
    post(cmdScratch, &c, sizeof c);
}

bool AdvancedAudioPlayer::isScratching() { return internals->rw.scratching.load(relaxed); }
void AdvancedAudioPlayer::jogTouchBegin(int ticksPerTurn, JogMode mode, unsigned int scratchSlipMs) {
    if (internals->ro.isHLS.load(relaxed)) return;
    // The other modes do not stop playback, so only Scratch changes the flags; the command is
    // posted for all of them.
    if (mode == JogMode::Scratch) {
        internals->rw.scratching.store(true, relaxed);
        internals->rw.playing.store(false, relaxed);
        if (scratchSlipMs != 0) internals->rw.slipping.store(true, relaxed);
    }
    commandJogTouchBegin c{ticksPerTurn, scratchSlipMs, int32_t(mode)};
    post(cmdJogTouchBegin, &c, sizeof c);
}

void AdvancedAudioPlayer::jogTouchEnd(float decelerate, bool synchronisedStart) {
    if (internals->ro.isHLS.load(relaxed) || !std::isfinite(decelerate)) return;
    // Restores the flags only if a scratch was under way; ending a touch in another mode must not
    // alter playback.
    if (internals->rw.scratching.load(relaxed)) {
        internals->rw.scratching.store(false, relaxed);
        internals->rw.reverse.store(false, relaxed);
        internals->rw.playing.store(internals->rw.playIntent.load(relaxed), relaxed);
    }
    commandJogTouchEnd c{decelerate, synchronisedStart};
    post(cmdJogTouchEnd, &c, sizeof c);
}

void AdvancedAudioPlayer::jogTick(int value, bool bendStretch, float bendMaxPercent, unsigned int bendHoldMs,
                                  bool parameterMode) {
    if (internals->ro.isHLS.load(relaxed) || !std::isfinite(bendMaxPercent)) return;
    commandJogTick c{bendMaxPercent, bendHoldMs, value, bendStretch, parameterMode};
    post(cmdJogTick, &c, sizeof c);
}

double AdvancedAudioPlayer::getJogParameter() { return internals->ro.jogParameter.load(relaxed); }

bool AdvancedAudioPlayer::isPerformingSlip() { return internals->rw.slipping.load(relaxed); }
double AdvancedAudioPlayer::afterSlipModeWillJumpBackToPositionMs() {
    return internals->rw.slipReturnPositionMs.load(relaxed);
}

float AdvancedAudioPlayer::getBufferedStartPercent() { return internals->ro.bufferedStartPercent.load(relaxed); }
float AdvancedAudioPlayer::getBufferedEndPercent() { return internals->ro.bufferedEndPercent.load(relaxed); }
double AdvancedAudioPlayer::getPositionMs() { return internals->ro.positionMs.load(relaxed); }
double AdvancedAudioPlayer::getDisplayPositionMs() { return internals->rw.displayPositionMs.load(relaxed); }
float AdvancedAudioPlayer::getDisplayPositionPercent() { return internals->rw.displayPositionPercent.load(relaxed); }
int AdvancedAudioPlayer::getDisplayPositionSeconds() {
    const double s = internals->rw.displayPositionMs.load(relaxed) * 0.001;
    // Drops the fraction, so 1999 ms shows as 1. Values outside the int range, and NaN, which
    // fails both comparisons, give 0.
    return s > -2147483648.0 && s < 2147483647.0 ? int(s) : 0;
}
double AdvancedAudioPlayer::getDurationMs() { return internals->ro.durationMs.load(relaxed); }
unsigned int AdvancedAudioPlayer::getDurationSeconds() {
    const double d = internals->ro.durationMs.load(relaxed);
    // A negative duration has no length in seconds and is reported as the largest unsigned value;
    // otherwise 61999 ms gives 61.
    if (d < 0) return 4294967295u;
    return unsigned(std::floor(d * 0.001));
}
double AdvancedAudioPlayer::getAudioStartMs() { return internals->ro.audioStartMs.load(relaxed); }
double AdvancedAudioPlayer::getAudioEndMs() { return internals->ro.audioEndMs.load(relaxed); }
bool AdvancedAudioPlayer::isLooping() { return internals->rw.looping.load(relaxed); }
bool AdvancedAudioPlayer::isPlaying() { return internals->rw.playing.load(relaxed); }
bool AdvancedAudioPlayer::isReverse() { return internals->rw.reverse.load(relaxed); }
bool AdvancedAudioPlayer::isWaitingForBuffering() { return internals->ro.waitingForBuffering.load(relaxed); }
bool AdvancedAudioPlayer::isStems() { return internals->ro.isStems.load(relaxed); }
const char* AdvancedAudioPlayer::getFullyDownloadedFilePath() {
    // The acquire load ensures that the characters written before the pointer was published are
    // visible to the caller.
    return internals->ro.fullyDownloadedFilePath.load(std::memory_order_acquire);
}
int AdvancedAudioPlayer::getOpenErrorCode() { return internals->ro.openErrorCode.load(relaxed); }
double AdvancedAudioPlayer::getMsElapsedSinceLastBeat() { return internals->ro.msElapsedSinceLastBeat.load(relaxed); }
float AdvancedAudioPlayer::getBeatIndex() { return internals->ro.beatIndex.load(relaxed); }
double AdvancedAudioPlayer::getPhase() { return internals->ro.phase.load(relaxed); }
double AdvancedAudioPlayer::getQuantum() { return internals->ro.quantum.load(relaxed); }
double AdvancedAudioPlayer::getMsRemainingToSyncEvent() {
    const double start = internals->ro.msRemainingToSyncStart.load(relaxed);
    // The countdown to a synchronised start takes precedence while it is nonzero.
    return start != 0 ? start : internals->ro.msRemainingToSyncEvent.load(relaxed);
}
// A 120 BPM track at rate 1.05 gives 126. The result is 0 after an open until originalBPM is set.
double AdvancedAudioPlayer::getCurrentBpm() { return sharedLoad(originalBPM) * sharedLoad(playbackRate); }

// Reports each change once and returns 0 when nothing is new. The last reported value is shared,
// so two pollers would take events from each other, and an event overwritten between two calls is
// not seen.
unsigned int AdvancedAudioPlayer::getLatestEvent() {
    const uint32_t latest = internals->ro.latestEvent.load(std::memory_order_acquire);
    if (latest == internals->rw.lastReportedEvent.load(relaxed)) return 0;
    internals->rw.lastReportedEvent.store(latest, relaxed);
    return latest;
}

// Reads and clears in one step, so one end of file is reported to a single caller.
bool AdvancedAudioPlayer::eofRecently() { return internals->rw.eofRecently.exchange(false, relaxed); }

bool AdvancedAudioPlayer::processStereo(float* output, bool mix, unsigned int numberOfFrames, float volume) {
    // Returns before the engine is called: the output is left unwritten, and false tells the
    // caller not to play it.
    if (!output || numberOfFrames < 64) return false;
    float* outputs[1] = {output};
    const float volumes[1] = {volume};
    // The synchronisation settings are read afresh for each block, so a change takes effect at the
    // next call without a command.
    return internals->engine->processAUTHREAD(outputs, mix, numberOfFrames, volumes, sharedLoad(syncToBpm),
                                              sharedLoad(syncToMsElapsedSinceLastBeat), false, sharedLoad(syncToPhase),
                                              sharedLoad(syncToQuantum));
}

bool AdvancedAudioPlayer::process8Channels(float* output0, float* output1, float* output2, float* output3, bool mix,
                                           unsigned int numberOfFrames, float volume0, float volume1, float volume2,
                                           float volume3) {
    if (!output0 || !output1 || !output2 || !output3 || numberOfFrames < 64) return false;
    float* outputs[4] = {output0, output1, output2, output3};
    const float volumes[4] = {volume0, volume1, volume2, volume3};
    // Same path as processStereo; the true argument tells the engine that four stereo outputs with
    // their own volumes follow instead of one.
    return internals->engine->processAUTHREAD(outputs, mix, numberOfFrames, volumes, sharedLoad(syncToBpm),
                                              sharedLoad(syncToMsElapsedSinceLastBeat), true, sharedLoad(syncToPhase),
                                              sharedLoad(syncToQuantum));
}

void AdvancedAudioPlayer::processSTEMSMaster(float* input, float* output, unsigned int numberOfFrames, float volume) {
    internals->engine->processSTEMSMaster(input, output, numberOfFrames, volume);
}

const char* AdvancedAudioPlayer::statusCodeToString(int code) {
    switch (code) {
    case 0: return "OK";
    case 2000: return "File is too short.";
    case 2001: return "Invalid HLS stream.";
    case 2002: return "Empty HLS stream.";
    // Codes 2000 to 2002 are the player's own; all others are left to the decoder's table.
    default: return Decoder::statusCodeToString(code);
    }
}

}  // namespace Orvane
