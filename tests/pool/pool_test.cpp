// The audio buffer pool: page sizes, growth and shrinking by the block handler, concurrent use
// from many threads, and the counters once everything is returned.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "OrvaneAudioBuffers.h"
#include "OrvaneHome.h"

using Orvane::AudiobufferPool;

namespace {

constexpr int32_t kBlockBytes = 16777216;
constexpr int kPages = 65472;

#if defined(__SANITIZE_THREAD__)
constexpr int kStressScale = 8;  // ThreadSanitizer runs many times slower
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr int kStressScale = 8;
#elif defined(ORVANE_SANITIZE_BUILD)
constexpr int kStressScale = 3;
#else
constexpr int kStressScale = 1;
#endif
#elif defined(ORVANE_SANITIZE_BUILD)
constexpr int kStressScale = 3;  // AddressSanitizer
#else
constexpr int kStressScale = 1;
#endif

// The header the pool writes in front of every buffer's data.
struct Header {
    std::atomic<int32_t> referenceCount;
    int32_t level;
    std::atomic<int32_t>* stateWord;
};
Header* headerOf(void* data) { return reinterpret_cast<Header*>(static_cast<char*>(data) - 32); }

int presentBlocks() {
    int n = 0;
    for (auto& b : OrvaneCommonData.blocks) n += b.load() != nullptr;
    return n;
}

// True when nothing is taken: every page state and byte counter is 0 (an absent block's level-0
// state is -1000000000), the total matches the present blocks, and the ring is empty.
bool poolIdle(std::string* why = nullptr) {
    auto* state = OrvaneCommonData.pageState.load();
    auto* bytes = OrvaneCommonData.pageBytesUsed.load();
    for (int i = 0; i < kPages; ++i) {
        const bool absentBlock = i < 64 && !OrvaneCommonData.blocks[i].load();
        const int32_t expected = absentBlock ? -1000000000 : 0;
        if (state[i].load() != expected || bytes[i].load() != 0) {
            if (why) *why = "page " + std::to_string(i) + " state " + std::to_string(state[i].load()) +
                            " bytes " + std::to_string(bytes[i].load());
            return false;
        }
    }
    if (OrvaneCommonData.poolTotalBytes.load() != presentBlocks() * kBlockBytes) {
        if (why) *why = "total bytes";
        return false;
    }
    return true;
}

template <typename Predicate>
bool waitFor(Predicate predicate, int milliseconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class Pool : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(AudiobufferPool::initialize()); }
};

// ---------------------------------------------------------------------------------------------

struct SizeCase {
    const char* name;
    unsigned int bytes;
    int32_t pageBytes;  // 0: no buffer
};

const SizeCase kSizeCases[] = {
    {"zero", 0, 32768},
    {"one", 1, 32768},
    {"largest32k", 32736, 32768},
    {"smallest64k", 32737, 65536},
    {"largest8M", 8388576, 8388608},
    {"smallest16M", 8388577, 16777216},
    {"wholeBlock", 16777184, 16777216},
    {"aboveBlock", 16777185, 0},
    {"wrapsToZero", 0xFFFFFFE0u, 0},
    {"wrapsSmall", 0xFFFFFFF0u, 0},
    {"largest", 0xFFFFFFFFu, 0},
};

void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name << " (" << c.bytes << " bytes)"; }

class PoolSize : public Pool, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(PoolSize, TakesSmallestPageThatFits) {
    const SizeCase& c = GetParam();
    void* data = AudiobufferPool::getBuffer(c.bytes);
    if (c.pageBytes == 0) {
        EXPECT_EQ(data, nullptr);
        EXPECT_TRUE(poolIdle());
        return;
    }
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(data) % 16, 0u);
    // The first page taken lies at the start of block 0; block 0 counts the page's bytes (a
    // whole block counts itself).
    EXPECT_EQ(static_cast<char*>(data) - 32, OrvaneCommonData.blocks[0].load());
    EXPECT_EQ(OrvaneCommonData.pageBytesUsed.load()[0].load(), c.pageBytes);
    EXPECT_EQ(headerOf(data)->referenceCount.load(), 1);
    std::memset(data, 0x5A, c.bytes);
    AudiobufferPool::releaseBuffer(data);
    std::string why;
    EXPECT_TRUE(poolIdle(&why)) << why;
}

INSTANTIATE_TEST_SUITE_P(Boundaries, PoolSize, ::testing::ValuesIn(kSizeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------

TEST_F(Pool, WholeBlockMakesTheHandlerAddOne) {
    void* first = AudiobufferPool::getBuffer(16777184);
    ASSERT_NE(first, nullptr);
    // Block 0 is taken whole: the handler sees no free memory and adds block 1.
    void* second = nullptr;
    EXPECT_TRUE(waitFor([&] { return (second = AudiobufferPool::getBuffer(16777184)) != nullptr; }, 2000));
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(static_cast<char*>(second) - 32, OrvaneCommonData.blocks[1].load());
    AudiobufferPool::releaseBuffer(first);
    AudiobufferPool::releaseBuffer(second);
    std::string why;
    EXPECT_TRUE(waitFor([&] { return poolIdle(&why); }, 2000)) << why;
}

TEST_F(Pool, FullBlockAnswersNullUntilTheHandlerAddsOne) {
    std::vector<void*> taken;
    for (int i = 0; i < 512; ++i) {
        void* p = AudiobufferPool::getBuffer(1000);
        ASSERT_NE(p, nullptr);
        taken.push_back(p);
    }
    if (!OrvaneCommonData.blocks[1].load()) {
        // Block 0 is full; until block 1 is in place only null can come back.
        void* p = AudiobufferPool::getBuffer(1000);
        if (p) {
            EXPECT_NE(OrvaneCommonData.blocks[1].load(), nullptr);
            taken.push_back(p);
        }
    }
    void* more = nullptr;
    EXPECT_TRUE(waitFor([&] { return (more = AudiobufferPool::getBuffer(1000)) != nullptr; }, 2000));
    EXPECT_NE(OrvaneCommonData.blocks[1].load(), nullptr);
    taken.push_back(more);
    // 32 KiB pages: 513 distinct pages, no two the same.
    std::vector<void*> sorted = taken;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
    for (void* p : taken) AudiobufferPool::releaseBuffer(p);
    std::string why;
    EXPECT_TRUE(waitFor([&] { return poolIdle(&why); }, 2000)) << why;
}

// A descent marks a page by adding 1 to its state word and, finding it taken whole or absent,
// takes the mark back by subtracting 1. Here the test plays that descent at the worst moments:
// a release of a whole-page buffer, and the handler adding a block, in between mark and undo.
TEST_F(Pool, MarksOfConcurrentDescentsSurvive) {
    auto* state = OrvaneCommonData.pageState.load();
    // Blocks 0..n-1 are present (a run in one process may have grown the pool before).
    const int n = presentBlocks();
    ASSERT_LT(n, 64);
    ASSERT_EQ(OrvaneCommonData.blocks[n].load(), nullptr);

    state[n].fetch_add(1);  // a descent touches absent block n
    std::vector<void*> wholes;
    for (int i = 0; i < n; ++i) {
        wholes.push_back(AudiobufferPool::getBuffer(16777184));
        ASSERT_NE(wholes.back(), nullptr);
    }
    // No free memory: the handler puts block n in place.
    ASSERT_TRUE(waitFor([&] { return OrvaneCommonData.blocks[n].load() != nullptr; }, 2000));
    state[n].fetch_sub(1);  // the descent's undo, after that
    EXPECT_EQ(state[n].load(), 0);

    const int levels[] = {0, 3, 9};
    for (int level : levels) {
        void* page = AudiobufferPool::getBuffer((16777216u >> level) - 32);
        ASSERT_NE(page, nullptr);
        auto* word = headerOf(page)->stateWord;
        word->fetch_add(1);  // a descent passing through the page taken whole
        AudiobufferPool::releaseBuffer(page);
        word->fetch_sub(1);  // its undo
        EXPECT_EQ(word->load(), 0) << "level " << level;
    }
    for (void* p : wholes) AudiobufferPool::releaseBuffer(p);
    std::string why;
    EXPECT_TRUE(waitFor([&] { return poolIdle(&why); }, 2000)) << why;
    // The two blocks the handler keeps are usable whole again.
    wholes.clear();
    for (int i = 0; i < 2; ++i) {
        wholes.push_back(AudiobufferPool::getBuffer(16777184));
        EXPECT_NE(wholes.back(), nullptr);
    }
    for (void* p : wholes) AudiobufferPool::releaseBuffer(p);
}

TEST_F(Pool, ReferencesKeepTheBufferUntilTheLast) {
    void* data = AudiobufferPool::getBuffer(100000);
    ASSERT_NE(data, nullptr);
    AudiobufferPool::retainBuffer(data);
    AudiobufferPool::retainBuffer(nullptr);
    AudiobufferPool::releaseBuffer(data);
    EXPECT_EQ(headerOf(data)->referenceCount.load(), 1);
    EXPECT_FALSE(poolIdle());
    AudiobufferPool::releaseBuffer(data);
    AudiobufferPool::releaseBuffer(nullptr);
    EXPECT_TRUE(poolIdle());
}

TEST_F(Pool, ForeignBufferIsFreedByTheMallocFreeThread) {
    // A buffer built by another allocator with the pool's header and a negative level.
    void* memory = std::malloc(32 + 64);
    ASSERT_NE(memory, nullptr);
    Header* header = new (memory) Header;
    header->referenceCount.store(1);
    header->level = -1;
    header->stateWord = nullptr;
    const uint32_t before = OrvaneCommonData.freeRingCount.load();
    AudiobufferPool::releaseBuffer(static_cast<char*>(memory) + 32);
    EXPECT_EQ(OrvaneCommonData.freeRingCount.load(), before + 1);
    auto* ring = OrvaneCommonData.freeRing.load();
    const uint32_t slot = before & 16383;
    EXPECT_TRUE(waitFor([&] { return ring[slot].load() == nullptr; }, 1000));  // freed
    EXPECT_TRUE(poolIdle());
}

std::vector<std::string> threadNames() {
    std::vector<std::string> names;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        names.push_back(name);
    }
    return names;
}

TEST_F(Pool, TwoThreadsAndTheirNames) {
    EXPECT_EQ(Orvane::runningInternalThreads(), 2);
    EXPECT_EQ(OrvaneCommonData.poolRunning.load(), 1);
    AudiobufferPool::initialize();  // a second call does nothing
    EXPECT_EQ(Orvane::runningInternalThreads(), 2);
    // The threads name themselves as they start.
    auto has = [](const char* name) {
        auto names = threadNames();
        return std::find(names.begin(), names.end(), name) != names.end();
    };
    EXPECT_TRUE(waitFor([&] { return has("Block Handler") && has("Malloc Free"); }, 1000));
}

TEST(PoolTeardown, LibraryTeardownStopsThePoolAndAFreshStartWorks) {
    Orvane::DynamicInit();
    ASSERT_TRUE(AudiobufferPool::initialize());
    void* p = AudiobufferPool::getBuffer(16777184);
    ASSERT_NE(p, nullptr);
    AudiobufferPool::releaseBuffer(p);
    Orvane::DynamicDestroy();  // the last user: both threads end, the record is cleared
    EXPECT_EQ(Orvane::runningInternalThreads(), 0);
    EXPECT_EQ(OrvaneCommonData.poolRunning.load(), 0);
    EXPECT_EQ(OrvaneCommonData.pageState.load(), nullptr);
    EXPECT_EQ(presentBlocks(), 0);
    EXPECT_EQ(AudiobufferPool::getBuffer(100), nullptr);  // down: no buffer, no crash

    ASSERT_TRUE(AudiobufferPool::initialize());
    EXPECT_EQ(Orvane::runningInternalThreads(), 2);
    p = AudiobufferPool::getBuffer(100);
    EXPECT_NE(p, nullptr);
    AudiobufferPool::releaseBuffer(p);
    EXPECT_TRUE(poolIdle());
}

// ---------------------------------------------------------------------------------------------
// Stress: many threads take buffers of 1 byte to 9 MiB, stamp them, pass them (sometimes with an
// extra reference each) to other threads which check the stamp and release them; one thread
// takes and returns whole blocks meanwhile. Null answers are a temporary shortage.

struct Stamped {
    void* data;
    uint32_t bytes;
    uint32_t stamp;
};

// Writes the stamp at the start, the end and every 4 KiB: two live buffers that overlap
// would overwrite each other's stamps, since every page starts on a 32 KiB boundary.
void stampBuffer(const Stamped& s) {
    auto* bytes = static_cast<unsigned char*>(s.data);
    for (uint32_t i = 0; i < s.bytes; i += 4096) {
        const uint32_t n = std::min<uint32_t>(s.bytes - i, 16);
        for (uint32_t k = 0; k < n; ++k) bytes[i + k] = static_cast<unsigned char>(s.stamp >> (8 * (k & 3)));
    }
    bytes[s.bytes - 1] = static_cast<unsigned char>(s.stamp ^ 0xA5);
}

bool stampIntact(const Stamped& s) {
    const auto* bytes = static_cast<const unsigned char*>(s.data);
    for (uint32_t i = 0; i < s.bytes; i += 4096) {
        const uint32_t n = std::min<uint32_t>(s.bytes - i, 16);
        for (uint32_t k = 0; k < n; ++k) {
            if (i + k == s.bytes - 1) break;
            if (bytes[i + k] != static_cast<unsigned char>(s.stamp >> (8 * (k & 3)))) return false;
        }
    }
    return bytes[s.bytes - 1] == static_cast<unsigned char>(s.stamp ^ 0xA5);
}

class Mailbox {
public:
    void put(const Stamped& s) {
        std::lock_guard<std::mutex> lock(mutex_);
        items_.push_back(s);
    }
    bool take(Stamped& s, std::mt19937& random) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (items_.empty()) return false;
        const size_t i = random() % items_.size();
        s = items_[i];
        items_[i] = items_.back();
        items_.pop_back();
        return true;
    }
    size_t size() {
        std::lock_guard<std::mutex> lock(mutex_);
        return items_.size();
    }

private:
    std::mutex mutex_;
    std::vector<Stamped> items_;
};

TEST_F(Pool, StressAcrossThreads) {
    constexpr int kThreads = 8;
    const int operations = 200000 / kStressScale;
    Mailbox mailbox;
    std::atomic<int> badStamps{0}, taken{0}, nulls{0}, wholeBlocks{0};
    std::atomic<bool> workersDone{false};
    std::atomic<uint32_t> nextStamp{1};

    auto worker = [&](int id) {
        std::mt19937 random(1234 + id);
        std::vector<Stamped> mine;
        // Log-uniform sizes from 1 byte to 9 MiB: mostly small pages, a few whole blocks.
        std::uniform_real_distribution<double> logSize(0.0, std::log(9.0 * 1048576.0));
        for (int op = 0; op < operations; ++op) {
            const unsigned what = random() % 8;
            if (what < 3 && mine.size() < 6) {
                Stamped s;
                s.bytes = std::max<uint32_t>(1, uint32_t(std::exp(logSize(random))));
                s.data = AudiobufferPool::getBuffer(s.bytes);
                if (!s.data) {
                    nulls.fetch_add(1, std::memory_order_relaxed);
                    continue;
                }
                taken.fetch_add(1, std::memory_order_relaxed);
                if (reinterpret_cast<uintptr_t>(s.data) % 16) badStamps.fetch_add(1);
                s.stamp = nextStamp.fetch_add(1, std::memory_order_relaxed);
                stampBuffer(s);
                mine.push_back(s);
            } else if (what < 5 && !mine.empty()) {
                // Pass to other threads; sometimes with an extra reference for a second reader.
                Stamped s = mine.back();
                mine.pop_back();
                if (mailbox.size() >= 48) {  // keep what is held bounded
                    if (!stampIntact(s)) badStamps.fetch_add(1);
                    AudiobufferPool::releaseBuffer(s.data);
                    continue;
                }
                if (random() % 2) {
                    AudiobufferPool::retainBuffer(s.data);
                    mailbox.put(s);
                }
                mailbox.put(s);
            } else if (what < 7) {
                Stamped s;
                if (mailbox.take(s, random)) {
                    if (!stampIntact(s)) badStamps.fetch_add(1);
                    AudiobufferPool::releaseBuffer(s.data);
                }
            } else if (!mine.empty()) {
                Stamped s = mine.front();
                mine.erase(mine.begin());
                if (!stampIntact(s)) badStamps.fetch_add(1);
                AudiobufferPool::releaseBuffer(s.data);
            }
        }
        for (const Stamped& s : mine) {
            if (!stampIntact(s)) badStamps.fetch_add(1);
            AudiobufferPool::releaseBuffer(s.data);
        }
    };

    // Whole blocks taken and returned while the workers descend through the same block pages.
    auto wholeBlockChurn = [&] {
        std::mt19937 random(99);
        while (!workersDone.load()) {
            Stamped s{AudiobufferPool::getBuffer(16777184), 16777184, 0xB10C0000u + uint32_t(random() & 0xFFFF)};
            if (!s.data) {
                std::this_thread::yield();
                continue;
            }
            wholeBlocks.fetch_add(1, std::memory_order_relaxed);
            stampBuffer(s);
            std::this_thread::yield();
            if (!stampIntact(s)) badStamps.fetch_add(1);
            AudiobufferPool::releaseBuffer(s.data);
        }
    };

    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) threads.emplace_back(worker, i);
    std::thread churn(wholeBlockChurn);
    for (auto& t : threads) t.join();
    workersDone.store(true);
    churn.join();
    // What is still in the mailbox goes back too.
    std::mt19937 random(7);
    Stamped s;
    while (mailbox.take(s, random)) {
        if (!stampIntact(s)) badStamps.fetch_add(1);
        AudiobufferPool::releaseBuffer(s.data);
    }

    EXPECT_EQ(badStamps.load(), 0);
    EXPECT_GT(taken.load(), operations);
    EXPECT_GT(wholeBlocks.load(), 0);
    RecordProperty("buffers", taken.load());
    RecordProperty("nullAnswers", nulls.load());
    std::printf("buffers %d, null answers %d, whole blocks %d, blocks now %d\n", taken.load(), nulls.load(),
                wholeBlocks.load(), presentBlocks());

    // Idle: the handler gives back what it added, down to two blocks (32 MiB free is kept).
    std::string why;
    EXPECT_TRUE(waitFor([&] { return presentBlocks() == 2 && poolIdle(&why); }, 3000))
        << why << ", blocks " << presentBlocks();
    EXPECT_EQ(OrvaneCommonData.blocks[0].load() != nullptr, true);
}

}  // namespace
