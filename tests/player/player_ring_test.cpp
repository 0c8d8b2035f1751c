// The player's command ring without a player: eight posting threads against one consumer lose
// no command and tear none; more than 256 outstanding commands are refused (the overflow rule);
// an open's skip drops the commands claimed before it and keeps those claimed after it.
#include "player/playerInternals.h"

#include <atomic>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <thread>
#include <vector>

namespace {

using Orvane::readwriteByPublicMethodsStruct;

struct Args {
    uint32_t thread, sequence;
    uint64_t check[3];  // all derived from (thread, sequence): a torn command fails the check
};

uint64_t mixBits(uint32_t t, uint32_t s, int k) {
    return (uint64_t(t) * 0x9E3779B97F4A7C15ull) ^ (uint64_t(s) * 0xC2B2AE3D27D4EB4Full) ^ uint64_t(k + 1);
}

struct Received {
    std::vector<std::vector<uint32_t>> sequences;  // per thread, in the order executed
    int torn = 0;
    std::vector<uint32_t> types;
};

void record(void* context, uint32_t type, const uint64_t* raw) {
    auto* r = static_cast<Received*>(context);
    Args a;
    std::memcpy(&a, raw, sizeof a);
    r->types.push_back(type);
    if (a.thread >= r->sequences.size()) {
        r->torn++;
        return;
    }
    for (int k = 0; k < 3; k++)
        if (a.check[k] != mixBits(a.thread, a.sequence, k)) r->torn++;
    r->sequences[a.thread].push_back(a.sequence);
}

std::unique_ptr<readwriteByPublicMethodsStruct> makeRing() {
    auto rw = std::make_unique<readwriteByPublicMethodsStruct>();
    Orvane::initCommandRing(rw.get());
    return rw;
}

bool postArgs(readwriteByPublicMethodsStruct* rw, uint32_t type, uint32_t thread, uint32_t sequence) {
    Args a{thread, sequence, {mixBits(thread, sequence, 0), mixBits(thread, sequence, 1), mixBits(thread, sequence, 2)}};
    return Orvane::postCommand(rw, type, &a, sizeof a);
}

TEST(PlayerRing, EightPostersLoseNoneAndTearNone) {
    auto rw = makeRing();
    constexpr int kThreads = 8;
    constexpr uint32_t kPerThread = 20000;
    Received got;
    got.sequences.resize(kThreads);
    std::atomic<int> outstanding{0};
    std::atomic<bool> done{false};
    std::thread consumer([&] {
        auto drain = [&] {
            size_t before = got.types.size();
            Orvane::drainCommands(rw.get(), record, &got);
            outstanding.fetch_sub(int(got.types.size() - before));
        };
        while (!done.load()) {
            drain();
            std::this_thread::yield();
        }
        drain();
    });
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; t++) {
        posters.emplace_back([&, t] {
            for (uint32_t s = 0; s < kPerThread; s++) {
                // Throttled to at most 256 outstanding commands.
                while (outstanding.fetch_add(1) >= 256) {
                    outstanding.fetch_sub(1);
                    std::this_thread::yield();
                }
                while (!postArgs(rw.get(), 7, uint32_t(t), s)) std::this_thread::yield();
            }
        });
    }
    for (auto& p : posters) p.join();
    // Every post is in; the consumer finishes what is left.
    while (outstanding.load() > 0) std::this_thread::yield();
    done.store(true);
    consumer.join();
    EXPECT_EQ(got.torn, 0);
    for (int t = 0; t < kThreads; t++) {
        ASSERT_EQ(got.sequences[size_t(t)].size(), kPerThread) << "thread " << t;
        for (uint32_t s = 0; s < kPerThread; s++) ASSERT_EQ(got.sequences[size_t(t)][s], s) << "thread " << t;
    }
}

TEST(PlayerRing, MoreThan256OutstandingAreRefused) {
    auto rw = makeRing();
    int accepted = 0;
    for (uint32_t s = 0; s < 300; s++) accepted += postArgs(rw.get(), 3, 0, s) ? 1 : 0;
    EXPECT_EQ(accepted, 256);
    Received got;
    got.sequences.resize(1);
    Orvane::drainCommands(rw.get(), record, &got);
    ASSERT_EQ(got.sequences[0].size(), 256u);
    for (uint32_t s = 0; s < 256; s++) EXPECT_EQ(got.sequences[0][s], s);
    // Drained: the ring takes commands again, across the wrap of the slot index.
    for (uint32_t s = 0; s < 200; s++) EXPECT_TRUE(postArgs(rw.get(), 3, 0, 1000 + s));
    Orvane::drainCommands(rw.get(), record, &got);
    ASSERT_EQ(got.sequences[0].size(), 456u);
    EXPECT_EQ(got.sequences[0].back(), 1199u);
    EXPECT_EQ(got.torn, 0);
}

TEST(PlayerRing, OpenSkipsEarlierClaimsAndKeepsLaterOnes) {
    auto rw = makeRing();
    for (uint32_t s = 0; s < 10; s++) ASSERT_TRUE(postArgs(rw.get(), 3, 0, s));
    // A claim made before the open but published after it (a poster preempted between its
    // claim and its write) must not run: simulate the claim by taking the index by hand.
    const uint32_t lateClaim = rw->writeIndex.fetch_add(1);
    Orvane::skipCommandsPostedBefore(rw.get());
    // A play posted after the open returned runs.
    ASSERT_TRUE(postArgs(rw.get(), 2, 0, 77));
    Received got;
    got.sequences.resize(1);
    Orvane::drainCommands(rw.get(), record, &got);
    ASSERT_EQ(got.types.size(), 1u);
    EXPECT_EQ(got.types[0], 2u);
    EXPECT_EQ(got.sequences[0][0], 77u);
    // The late poster of the skipped claim finds its slot freed for a later claim: it cannot
    // publish there (the claim in the slot word no longer matches).
    Orvane::CommandSlot& slot = rw->ring[lateClaim % Orvane::commandRingSize];
    uint64_t expected = Orvane::slotWord(lateClaim, 0, Orvane::slotFree);
    EXPECT_FALSE(slot.word.compare_exchange_strong(expected, Orvane::slotWord(lateClaim, 0, Orvane::slotWriting)));
    // The ring goes on: the next posts run in order.
    for (uint32_t s = 0; s < 300; s++) postArgs(rw.get(), 4, 0, 100 + s);
    Orvane::drainCommands(rw.get(), record, &got);
    ASSERT_EQ(got.sequences[0].size(), 257u);
    EXPECT_EQ(got.sequences[0][1], 100u);
    EXPECT_EQ(got.torn, 0);
}

}  // namespace
