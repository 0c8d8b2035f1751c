// Taking and returning pooled buffers, and the pointer-list calls the audio thread makes, never
// reach the C allocator. malloc and its relatives are replaced in this program by counting
// versions that forward to glibc's own entry points.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <random>
#include <vector>

#include "OrvaneAudioBuffers.h"

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* p, size_t size);
void __libc_free(void* p);
void* __libc_memalign(size_t alignment, size_t size);
}

namespace {
// Counting is switched on per thread (static TLS of the program: touching it never allocates).
thread_local bool counting = false;
std::atomic<int> allocatorCalls{0};
inline void count() {
    if (counting) allocatorCalls.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

extern "C" {
void* malloc(size_t size) {
    count();
    return __libc_malloc(size);
}
void* calloc(size_t n, size_t size) {
    count();
    return __libc_calloc(n, size);
}
void* realloc(void* p, size_t size) {
    count();
    return __libc_realloc(p, size);
}
void free(void* p) {
    if (p) count();
    __libc_free(p);
}
void* aligned_alloc(size_t alignment, size_t size) {
    count();
    return __libc_memalign(alignment, size);
}
void* memalign(size_t alignment, size_t size) {
    count();
    return __libc_memalign(alignment, size);
}
int posix_memalign(void** out, size_t alignment, size_t size) {
    count();
    void* p = __libc_memalign(alignment, size);
    if (!p) return 12;  // ENOMEM
    *out = p;
    return 0;
}
}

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
