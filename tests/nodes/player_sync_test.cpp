// Two player nodes synchronised through the host: a follower names the master with
// "setNodeToSyncWith" and starts with "playSynchronized". Click tracks from numpy; onsets of
// each player's output measured by aubioonset.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "tests/nodes/NodeTestHost.h"
#include "tests/nodes/PlayerGraph.h"

namespace {

using namespace vorlax;
using namespace playergraph;

constexpr double kSpeed = 8.0;

uint32_t blocksFor(double seconds) { return uint32_t(std::ceil(seconds * 1000.0 / kBlockMs)); }

struct Pair {
    Player master, follower;
};

// Both open their tracks (and the opens finish), then take their beat grids; the follower names
// the master; the master plays. Grids go after the open: an open forgets the grid it finds.
Pair syncedPair(const std::string& masterTrack, double masterBpm, const std::string& followerTrack,
                double followerBpm, double followerFirstBeatMs) {
    Pair p{Player(nodetest::factory()->createNode("Orvane.AdvancedAudioPlayer", VXAnyMap())),
           Player(nodetest::factory()->createNode("Orvane.AdvancedAudioPlayer", VXAnyMap()))};
    p.master.call("open", mapOf({{"path", VXAny(masterTrack)}}));
    p.follower.call("open", mapOf({{"path", VXAny(followerTrack)}}));
    run({&p.master, &p.follower}, blocksFor(1.0), kSpeed);
    p.master.call("setBeatGridInformation", mapOf({{"originalBPM", VXAny(masterBpm)}, {"firstBeatMs", VXAny(0.0)}}));
    p.follower.call("setBeatGridInformation",
                    mapOf({{"originalBPM", VXAny(followerBpm)}, {"firstBeatMs", VXAny(followerFirstBeatMs)}}));
    p.follower.call("setNodeToSyncWith", mapOf({{"nodeId", VXAny(p.master.node->getObjectId())}}));
    p.master.call("play");
    return p;
}

double tempoOf(Player& p) { return p.node->getValue("playbackRate").value().convert<double>(); }

// Equal track tempos, the follower's beats 250 ms off the master's in its file: started at a
// random moment with playSynchronized, its clicks land within one block of the master's (plus
// aubioonset's time step), whichever of the two renders first in a block. The follower reads
// the master's beat position as the master's last block left it: rendered after the master, it
// is one block early; before it, level.
TEST(PlayerSync, PlaySynchronizedLandsOnTheMastersBeat) {
    REQUIRE_TOOL("aubioonset");
    testsupport::TempDir dir;
    const std::string a = clickTrack(dir, "master.wav", 120, 0, 30, 3000);
    const std::string b = clickTrack(dir, "follower.wav", 120, 250, 30, 5000);
    std::mt19937 rng(12);
    for (const bool followerFirst : {false, true}) {
        for (int trial = 0; trial < 2; ++trial) {
            Pair p = syncedPair(a, 120.0, b, 120.0, 250.0);
            const std::vector<Player*> order =
                followerFirst ? std::vector<Player*>{&p.follower, &p.master} : std::vector<Player*>{&p.master, &p.follower};
            const double startAfter = std::uniform_real_distribution<double>(1.0, 3.0)(rng);
            run(order, blocksFor(startAfter), kSpeed);
            p.follower.call("playSynchronized");
            const size_t startSample = p.follower.recorded.size();
            run(order, blocksFor(8.0), kSpeed);
            EXPECT_TRUE(p.follower.node->getValue("isPlaying").value().convert<bool>());
            EXPECT_DOUBLE_EQ(tempoOf(p.follower), 1.0);
            EXPECT_EQ(p.follower.node->getValue("syncMode").value().convert<int>(), 2);

            const std::vector<double> master = onsetsMs(dir, "m.wav", p.master.recorded);
            const std::vector<double> follower = onsetsMs(dir, "f.wav", p.follower.recorded);
            const double startMs = 1000.0 * double(startSample) / kRate;
            size_t checked = 0;
            double worst = 0;
            for (double t : follower) {
                if (t < startMs) continue;
                double nearest = 1e9;
                for (double m : master) nearest = std::min(nearest, std::fabs(m - t));
                worst = std::max(worst, nearest);
                ++checked;
            }
            const std::string what = std::string(followerFirst ? "follower first" : "master first") + ", start at " +
                                     std::to_string(startAfter) + " s";
            EXPECT_GE(checked, 15u) << what;
            EXPECT_LE(worst, kBlockMs + kOnsetHopMs) << what;
            if (followerFirst) {
                EXPECT_LE(worst, 2 * kOnsetHopMs) << what;
            }
            std::printf("%s: %zu follower onsets, worst distance to a master onset %.3f ms (a block is %.3f ms)\n",
                        what.c_str(), checked, worst, kBlockMs);
        }
    }
}

// A 120 BPM follower of a 128 BPM master plays at 128 / 120 = 1.0667: its clicks come every
// 468.75 ms on average over 60 s.
TEST(PlayerSync, FollowerTakesTheMastersTempo) {
    REQUIRE_TOOL("aubioonset");
    testsupport::TempDir dir;
    const std::string a = clickTrack(dir, "master.wav", 128, 0, 70, 3000);
    const std::string b = clickTrack(dir, "follower.wav", 120, 0, 70, 5000);
    Pair p = syncedPair(a, 128.0, b, 120.0, 0.0);
    run({&p.master, &p.follower}, blocksFor(1.5), kSpeed);
    p.follower.call("playSynchronized");
    const size_t startSample = p.follower.recorded.size();
    run({&p.master, &p.follower}, blocksFor(62.0), kSpeed);
    EXPECT_NEAR(tempoOf(p.follower), 128.0 / 120.0, 1e-9);
    EXPECT_NEAR(tempoOf(p.follower), 1.0667, 0.00005);
    EXPECT_DOUBLE_EQ(tempoOf(p.master), 1.0);

    const std::vector<double> all = onsetsMs(dir, "f.wav", p.follower.recorded);
    const double from = 1000.0 * double(startSample) / kRate + 500.0;
    std::vector<double> window;
    for (double t : all)
        if (t >= from && t <= from + 60000.0) window.push_back(t);
    ASSERT_GE(window.size(), 120u);
    // Every interval is one beat (no onset lost or doubled); the stretcher moves single clicks
    // by up to a few of its hops, so the mean is the least-squares slope over all of them.
    for (size_t i = 1; i < window.size(); ++i) EXPECT_NEAR(window[i] - window[i - 1], 468.75, 30.0) << i;
    const double n = double(window.size());
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (size_t i = 0; i < window.size(); ++i) {
        sx += double(i);
        sy += window[i];
        sxx += double(i) * double(i);
        sxy += double(i) * window[i];
    }
    const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
    const double endToEnd = (window.back() - window.front()) / (n - 1);
    std::printf("%zu follower onsets over 60 s: mean inter-onset interval %.4f ms (least squares; end to end %.4f), "
                "468.75 wanted\n",
                window.size(), slope, endToEnd);
    EXPECT_NEAR(slope, 60000.0 / 128.0, 0.1);
}

// "playQuantized" at a random moment starts a freshly opened quantised follower on the next grid
// line of the master's phase (the step a quarter of the master's 16-beat quantum times
// "quantization"), within one block: a block sees the master's phase as its last block left it.
// The master's grid lines are found from its first click (track time 0 is phase 0).
TEST(PlayerSync, PlayQuantizedStartsOnTheNextGridLine) {
    REQUIRE_TOOL("aubioonset");
    testsupport::TempDir dir;
    const std::string a = clickTrack(dir, "master.wav", 120, 0, 30, 3000);
    const std::string b = clickTrack(dir, "follower.wav", 120, 0, 30, 5000);
    struct Case {
        double quantization, stepMs;
        bool followerFirst;
    };
    const Case cases[] = {{1.0, 2000, false}, {0.5, 1000, true}, {0.25, 500, false}, {1.0, 2000, true}};
    std::mt19937 rng(5);
    for (const Case& c : cases) {
        Player master(nodetest::factory()->createNode("Orvane.AdvancedAudioPlayer", VXAnyMap()));
        Player follower(nodetest::factory()->createNode("Orvane.QuantizedAudioPlayer", VXAnyMap()));
        const std::vector<Player*> order =
            c.followerFirst ? std::vector<Player*>{&follower, &master} : std::vector<Player*>{&master, &follower};
        master.call("open", mapOf({{"path", VXAny(a)}}));
        follower.call("open", mapOf({{"path", VXAny(b)}}));
        run(order, blocksFor(0.5), kSpeed);
        master.call("setBeatGridInformation", mapOf({{"originalBPM", VXAny(120.0)}, {"firstBeatMs", VXAny(0.0)}}));
        follower.call("setNodeToSyncWith", mapOf({{"nodeId", VXAny(master.node->getObjectId())}}));
        ASSERT_TRUE(follower.node->setValue("quantization", VXAny(c.quantization)).hasValue());
        master.call("play");
        run(order, blocksFor(std::uniform_real_distribution<double>(1.0, 3.5)(rng)), kSpeed);
        const double requestMs = 1000.0 * double(follower.recorded.size()) / kRate;
        EXPECT_TRUE(follower.call("playQuantized").value().convert<bool>());
        run(order, blocksFor(c.stepMs / 1000.0 + 1.0), kSpeed);
        EXPECT_FALSE(follower.node->getValue("isPlaybackQueued").value().convert<bool>());

        const std::vector<double> m = onsetsMs(dir, "m.wav", master.recorded);
        const std::vector<double> f = onsetsMs(dir, "f.wav", follower.recorded);
        ASSERT_FALSE(m.empty());
        ASSERT_FALSE(f.empty());
        const double line = m.front() + std::ceil((requestMs - m.front()) / c.stepMs) * c.stepMs;
        std::printf("quantization %.2f (%s first): request at %.1f ms, grid line %.1f ms, follower's first click "
                    "%.1f ms (%+.2f)\n",
                    c.quantization, c.followerFirst ? "follower" : "master", requestMs, line, f.front(),
                    f.front() - line);
        EXPECT_GE(f.front(), requestMs);
        EXPECT_NEAR(f.front(), line, kBlockMs + kOnsetHopMs) << "quantization " << c.quantization;
    }
}

}  // namespace
