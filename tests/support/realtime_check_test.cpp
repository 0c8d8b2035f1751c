// The real-time check: each kind of call a real-time thread must not make, made on purpose inside
// an audio section, fails the check; the same calls outside a section, or on another thread, are
// not counted; the atomic wake of a waiting thread is counted apart and passes.
#include "RealtimeCheck.h"
#include "CaseNames.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <new>
#include <thread>

namespace {

using casenames::PrintTo;

using testsupport::AudioSection;
using testsupport::RealtimeCheck;
using testsupport::RealtimeCounts;

// Called through a volatile pointer so that the compiler cannot drop an allocation it can see
// is unused.
void* (*volatile mallocCall)(size_t) = std::malloc;
void (*volatile freeCall)(void*) = std::free;

struct Fault {
    const char* name;
    void (*act)();
    uint64_t RealtimeCounts::*counted;
};

std::mutex sharedMutex;

// Sizes read through a volatile word, for the same reason.
volatile size_t kThree = 3;

const Fault kFaults[] = {
    {"malloc", [] { freeCall(mallocCall(100)); }, &RealtimeCounts::allocations},
    {"free", [] { freeCall(mallocCall(10)); }, &RealtimeCounts::frees},
    {"calloc", [] { freeCall(std::calloc(kThree, 8)); }, &RealtimeCounts::allocations},
    {"realloc", [] { freeCall(std::realloc(nullptr, 64)); }, &RealtimeCounts::allocations},
    {"aligned_alloc", [] { freeCall(std::aligned_alloc(64, 256)); }, &RealtimeCounts::allocations},
    {"posix_memalign", [] {
         void* p = nullptr;
         if (posix_memalign(&p, 128, 200) == 0) freeCall(p);
     },
     &RealtimeCounts::allocations},
    // Direct calls of the replaceable functions, which (unlike new-expressions) may not be elided.
    {"operator new", [] { ::operator delete(::operator new(40)); }, &RealtimeCounts::allocations},
    {"aligned operator new", [] { ::operator delete(::operator new(256, std::align_val_t(256)), std::align_val_t(256)); },
     &RealtimeCounts::allocations},
    {"std::mutex", [] { std::lock_guard<std::mutex> hold(sharedMutex); }, &RealtimeCounts::locks},
    {"try_lock", [] {
         if (sharedMutex.try_lock()) sharedMutex.unlock();
     },
     &RealtimeCounts::locks},
};

class RealtimeFault : public ::testing::TestWithParam<Fault> {};

TEST_P(RealtimeFault, InsideTheSectionIsCaught) {
    REQUIRE_REALTIME_CHECK();
    const Fault& f = GetParam();
    uint64_t before = testsupport::realtimeCounts().*f.counted;
    EXPECT_NONFATAL_FAILURE(
        {
            RealtimeCheck check("deliberate fault");
            AudioSection section;
            GetParam().act();
        },
        "deliberate fault: the audio thread made");
    EXPECT_GE(testsupport::realtimeCounts().*f.counted, before + 1) << f.name;
}

TEST_P(RealtimeFault, OutsideTheSectionIsNotCounted) {
    REQUIRE_REALTIME_CHECK();
    RealtimeCheck check(GetParam().name);
    {
        AudioSection section;
    }
    GetParam().act();
    RealtimeCounts c = check.finish();
    EXPECT_EQ(c.allocations + c.frees + c.locks, 0u);
}

INSTANTIATE_TEST_SUITE_P(Calls, RealtimeFault, ::testing::ValuesIn(kFaults),
                         [](const ::testing::TestParamInfo<Fault>& i) {
                             std::string n;
                             for (const char* p = i.param.name; *p; p++)
                                 n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return n;
                         });

// Counts are per thread: another thread allocating and locking while this one is inside its
// section leaves this thread's counts alone.
TEST(RealtimeCheck, AnotherThreadsCallsAreNotCounted) {
    REQUIRE_REALTIME_CHECK();
    std::atomic<int> stage{0};
    std::thread other([&] {
        while (stage.load() == 0) std::this_thread::yield();
        for (int i = 0; i < 1000; i++) {
            std::lock_guard<std::mutex> hold(sharedMutex);
            freeCall(mallocCall(32));
        }
        stage.store(2);
    });
    {
        RealtimeCheck check("section beside a busy thread");
        AudioSection section;
        stage.store(1);
        while (stage.load() != 2) {
        }
        RealtimeCounts c = check.finish();
        EXPECT_EQ(c.allocations + c.frees + c.locks, 0u);
    }
    other.join();
}

// The audio thread's wake of a waiting reader thread is the allowed exception: counted as a
// wake, not a failure. Waiting itself inside a section is a failure.
TEST(RealtimeCheck, AtomicWakeIsCountedApart) {
    REQUIRE_REALTIME_CHECK();
    std::atomic<int> word{0};
    std::thread reader([&] { word.wait(0); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the reader is asleep in the kernel
    uint64_t wakes;
    {
        RealtimeCheck check("wake of a reader thread");
        AudioSection section;
        word.store(1);
        word.notify_one();
        wakes = check.finish().wakes;
    }
    reader.join();
    EXPECT_EQ(wakes, 1u);

    std::atomic<int> gate{0};
    std::thread waker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        gate.store(1);
        gate.notify_one();
    });
    EXPECT_NONFATAL_FAILURE(
        {
            RealtimeCheck check("blocking wait");
            AudioSection section;
            gate.wait(0);
        },
        "futex waits");
    waker.join();
}

}  // namespace
