#pragma once
// The home of the Orvane library: the shared block of zeros, file helpers, the start and end of
// every library thread with the process-wide count of running threads, status texts, the
// process-wide state record and the library teardown.
#include <atomic>
#include <cstdint>

#include "OrvaneStatus.h"  // status codes and statusCodeToString

// ---------------------------------------------------------------------------------------------
// Zero block and file helpers (outside the Orvane namespace).

namespace OrvaneHomeDetail {
// One definition for the whole program (inline variable), in read-only memory, so that every
// module can use it without linking the home unit.
alignas(64) inline constexpr float zeroBlock[2048] = {};
}  // namespace OrvaneHomeDetail

// Read-only block of 8192 bytes (2048 floats, 1024 stereo frames), all zero, 64-byte aligned.
// Stands in for an absent input on real-time paths. Any thread; never write through it.
inline const float* OrvaneZeros() { return OrvaneHomeDetail::zeroBlock; }

// Copies the bytes of `source` into `destination`. Any thread except the audio thread.
// False when either path is null, the source cannot be opened, the destination cannot be opened
// or created, both name the same file, or a read or write fails. A new destination gets mode
// 0666 before the umask. After a failed write a destination that this call created is removed.
bool copyfile(const char* source, const char* destination);

// Renames `source` to `destination`; the result is not reported. Nothing when a path is null.
void movefile(const char* source, const char* destination);

// ---------------------------------------------------------------------------------------------
// Library threads.

// Count of running library threads: raised by createInternalThread, lowered by
// destroyInternalThread just before the thread exits.
extern std::atomic<int32_t> backgroundThread;

// Starts a library thread running function(argument) with default attributes. Returns the
// thread library's result: 0 when the thread started, else its error code (then no thread runs
// and the count is where it was). The handle is not kept; the thread ends through
// destroyInternalThread (a thread function that returns is ended the same way).
// Any thread except the audio thread (it allocates a small start record).
int createInternalThread(void* (*function)(void*), void* argument);

// The last act of a library thread: lowers the count, detaches the calling thread and exits it
// with a null result. Library threads only. It unwinds the calling stack (pthread_exit), so it
// must not be called from inside a noexcept function.
[[noreturn]] void destroyInternalThread();

namespace Orvane {

// Names the calling thread; Linux keeps at most 15 bytes, longer names are cut (never inside a
// UTF-8 sequence). A null name does nothing.
void setCurrentThreadName(const char* name);

// Scheduling a library thread asks for itself.
enum class ThreadPriority {
    Default,   // the default time-sharing policy at its normal priority
    RealTime,  // first-in-first-out, `belowMaximum` steps below the policy's maximum priority
    Lowest,    // idle policy, or the highest nice value where that is refused
};

// Sets the calling thread's scheduling. Real-time scheduling needs a privilege that is often
// missing: then the thread stays on the default policy and the call answers false; it never
// fails otherwise. True when the requested scheduling was applied.
bool setCurrentThreadPriority(ThreadPriority priority, int belowMaximum = 0);

// Current number of running library threads (the value of backgroundThread). Any thread.
int32_t runningInternalThreads();

}  // namespace Orvane

// ---------------------------------------------------------------------------------------------
// Process-wide shared state. Zero at load; every field is an atomic so that the audio thread,
// the pool threads and control threads may touch it without locks. Every pointer field owns
// what it points to (allocated with the C allocator); the teardown frees them.
struct OrvaneCommonDataRecord {
    // Buffer pool: 16 MiB blocks; entry 0 is the permanent block, 1-63 come and go.
    std::atomic<void*> blocks[64];
    // Ring of 16384 buffer pointers awaiting release by the "Malloc Free" thread.
    std::atomic<std::atomic<void*>*> freeRing;
    // 65472 page state words of the pool's page tree.
    std::atomic<std::atomic<int32_t>*> pageState;
    // 65472 byte counters of the pool's page tree.
    std::atomic<std::atomic<int32_t>*> pageBytesUsed;
    // Frequency-domain framer's window cache, indexed by log2 of the FFT size: the gain of the
    // shared window (0 = not yet published) and the window itself (installed by compare-and-swap).
    std::atomic<float> fftWindowGains[14];
    std::atomic<float*> fftWindows[14];
    // Owned text of the process-wide temporary folder, or null.
    std::atomic<char*> tempFolderPath;
    // Count of library users; Orvane::DynamicDestroy drops one.
    std::atomic<int32_t> userCount;
    // Running write index into freeRing (slot = index & 16383).
    std::atomic<uint32_t> freeRingWriteIndex;
    // Count of entries ever put into freeRing.
    std::atomic<uint32_t> freeRingCount;
    // 1 while the buffer pool is initialised; its threads run while it is set.
    std::atomic<int32_t> poolRunning;
    // 0 free, 1 held: guards the pool's start-up and the teardown (see Orvane::lockCommonData).
    std::atomic<int32_t> spinLock;
    // Bytes in the pool's present blocks.
    std::atomic<int32_t> poolTotalBytes;
};

extern OrvaneCommonDataRecord OrvaneCommonData;

namespace Orvane {

// Takes OrvaneCommonData.spinLock: compare-and-swap 0 to 1, sleeping 100 ms between attempts.
// Control threads only (it sleeps); no other lock may be held while it is held.
void lockCommonData();
// Releases it (exchange with 0).
void unlockCommonData();

// Adds one library user (raises OrvaneCommonData.userCount). Any control thread.
void DynamicInit();

// Library teardown: drops one user; the last user stops the pool's threads, waits until every
// library thread has ended, frees everything OrvaneCommonData owns and zeroes the record.
// Not while any library object is in use. Control threads only (it sleeps).
void DynamicDestroy();

}  // namespace Orvane
