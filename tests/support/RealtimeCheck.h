#pragma once
// The tests' real-time check: counts what a thread does inside its audio section. The test
// program's allocation calls (malloc, calloc, realloc, the aligned allocations, operator new and
// delete), pthread_mutex_lock and the futex calls of std::atomic wait/notify are interposed; a
// call made by a thread inside its section is counted for that thread. An atomic wake of a reader
// thread (FUTEX_WAKE, as std::atomic::notify_one makes it when someone waits) is the one allowed
// system call and is counted apart.
//
// Sanitizer builds interpose the same calls with their own allocators: there the check is off
// (realtimeCheckAvailable() is false, sections and checks do nothing and count nothing).
//
// Usage: the runners of the tests (effect blocks, node blocks, the provider calls of the audio
// thread) enter a section around each audio-side call; a test wraps its steady-state run in a
// RealtimeCheck on the audio thread, which fails the test when anything but wakes was counted.
#include <cstdint>
#include <string>

namespace testsupport {

struct RealtimeCounts {
    uint64_t allocations = 0;  // malloc, calloc, realloc, aligned allocations, operator new
    uint64_t frees = 0;        // free and operator delete of a non-null pointer
    uint64_t locks = 0;        // pthread_mutex_lock and pthread_mutex_trylock
    uint64_t waits = 0;        // futex waits (a blocking std::atomic wait)
    uint64_t syscalls = 0;     // other calls through syscall()
    uint64_t wakes = 0;        // futex wakes: allowed, counted apart
};

// True when the interposition is built in (no sanitizer).
bool realtimeCheckAvailable();

// From now on malloc and the aligned allocations (operator new included) return blocks filled
// with `byte` (0 .. 255), or as the system gives them for -1; for tests that look for reads of
// memory never written. Does nothing where the interposition is off.
void setAllocationFill(int byte);

// The calling thread's counts so far (inside sections only).
RealtimeCounts realtimeCounts();

// The calling thread enters or leaves its audio section (sections nest).
void enterAudioSection();
void leaveAudioSection();

// The calling thread is inside its audio section while the object lives.
class AudioSection {
public:
    AudioSection() { enterAudioSection(); }
    ~AudioSection() { leaveAudioSection(); }
    AudioSection(const AudioSection&) = delete;
    AudioSection& operator=(const AudioSection&) = delete;
};

// On the audio thread: notes the thread's counts at construction; at destruction (or at
// finish) adds a non-fatal failure naming `what` when any allocation, free, lock, wait or other
// system call was counted since. Wakes are allowed; wakes() tells how many came.
class RealtimeCheck {
public:
    explicit RealtimeCheck(std::string what);
    ~RealtimeCheck();
    RealtimeCheck(const RealtimeCheck&) = delete;
    RealtimeCheck& operator=(const RealtimeCheck&) = delete;
    // Counts since construction; the first call checks them and ends the check.
    RealtimeCounts finish();
    uint64_t wakes() const { return wakes_; }

private:
    std::string what_;
    RealtimeCounts start_;
    uint64_t wakes_ = 0;
    bool done_ = false;
};

}  // namespace testsupport

// Skips the current test where the real-time check is off (sanitizer builds).
#define REQUIRE_REALTIME_CHECK()                                                                     \
    do {                                                                                             \
        if (!::testsupport::realtimeCheckAvailable())                                                \
            GTEST_SKIP() << "the real-time check is off under sanitizers (they interpose the same calls)"; \
    } while (0)
