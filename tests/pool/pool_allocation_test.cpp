// Taking and returning pooled buffers, and the pointer-list calls the audio thread makes, never
// reach the C allocator. The C allocator's calls are counted by the tests' real-time check
// (tests/support/RealtimeCheck.h), which replaces malloc and its relatives in the program.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <random>
#include <vector>

#include "OrvaneAudioBuffers.h"
#include "tests/support/RealtimeCheck.h"

namespace {
// `counting = true` puts this thread in its audio section; allocatorCalls counts the thread's
// allocations and frees made there since its last store or exchange.
struct CountingSwitch {
    CountingSwitch& operator=(bool on) {
        if (on) testsupport::enterAudioSection();
        else testsupport::leaveAudioSection();
        return *this;
    }
} counting;
struct AllocatorCalls {
    uint64_t base = 0;
    static uint64_t now() {
        testsupport::RealtimeCounts c = testsupport::realtimeCounts();
        return c.allocations + c.frees;
    }
    void store(int) { base = now(); }
    int load() const { return int(now() - base); }
    int exchange(int) {
        int n = load();
        base = now();
        return n;
    }
} allocatorCalls;
}  // namespace

namespace {

using Orvane::AudiobufferPool;
using Orvane::AudiopointerList;
using Orvane::AudiopointerlistElement;

TEST(PoolAllocation, CounterSeesAllocations) {
    void* (*volatile allocate)(size_t) = malloc;
    counting = true;
    void* p = allocate(100);
    counting = false;
    EXPECT_GE(allocatorCalls.exchange(0), 1);
    free(p);
}

TEST(PoolAllocation, GetRetainReleaseAndListCallsNeverAllocate) {
    ASSERT_TRUE(AudiobufferPool::initialize());
    AudiopointerList list(8, 64);  // constructed outside the counted span, as owners do
    std::mt19937 random(5);
    std::vector<void*> held;
    held.reserve(64);
    int buffers = 0;

    allocatorCalls.store(0);
    counting = true;
    for (int round = 0; round < 4000; ++round) {
        const unsigned bytes = 1u + random() % (round % 50 == 0 ? 16777184u : 300000u);
        void* p = AudiobufferPool::getBuffer(bytes);
        if (p) {
            ++buffers;
            AudiobufferPool::retainBuffer(p);
            AudiobufferPool::releaseBuffer(p);
            if (held.size() < 40) {
                held.push_back(p);
                AudiopointerlistElement e{};
                e.buffers[0] = p;
                e.lastFrame = 4;
                if (list.getLengthFrames() < 100) list.append(&e);
            } else {
                AudiobufferPool::releaseBuffer(p);
            }
        }
        if (held.size() >= 40 || (round % 7 == 0 && !held.empty())) {
            AudiobufferPool::releaseBuffer(held.back());
            held.pop_back();
        }
        if (list.makeSlice(0, list.getLengthFrames() / 2 + 1)) {
            int length = 0;
            while (list.nextSliceItem(&length) || length) {
            }
        }
        if (round % 3 == 0) list.removeFromStart(3);
        if (round % 11 == 0) list.removeFromEnd(2);
    }
    counting = false;
    EXPECT_EQ(allocatorCalls.load(), 0);
    EXPECT_GT(buffers, 1000);
    for (void* p : held) AudiobufferPool::releaseBuffer(p);
    list.clear();
}

}  // namespace
