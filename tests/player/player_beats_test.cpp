// The player's beat helpers: closestBeatIndex and closestBeatMs against a brute-force search
// over the grid's beats, and getMsDifference against the phase and quantum a paused player
// shows after a jump (a 120 BPM grid on PCM in memory).
#include "OrvaneSharedFields.h"
#include "player/OrvaneAdvancedAudioPlayer.h"
#include "tests/support/RealtimeCheck.h"

#include <chrono>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace {

using Orvane::AdvancedAudioPlayer;
using Orvane::sharedStore;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

std::unique_ptr<AdvancedAudioPlayer> gridPlayer(double bpm, double firstBeatMs) {
    auto p = std::make_unique<AdvancedAudioPlayer>(44100, 0, 0, 0, 0.501f, 2.0f, false);
    sharedStore(p->originalBPM, bpm);
    sharedStore(p->firstBeatMs, firstBeatMs);
    return p;
}

TEST(PlayerBeats, ClosestBeatIndexTable) {
    struct Case {
        double bpm, firstBeatMs, ms;
        unsigned expected;
    };
    const Case cases[] = {
        {9, 0, 1750, 0},       {kNaN, 0, 1750, 0},   {120, 0, 1750, 4},   {120, 0, 2000, 1},
        {120, 0, 0, 1},        {120, 0, 499.9, 1},   {120, 0, 500, 2},    {120, 0, 1999.9, 4},
        {120, 250, 250, 1},    {120, 250, 749, 1},   {120, 250, 750, 2},  {120, -5, 0, 1},  // -5 counts as 0
        {120, -1, 0, 1},       {120, -1, 498.9, 1},  {120, -1, 499, 2},   // -1 stays
        {120, 1000, 999, 4},   {120, 1000, 0, 3},    {120, 1000, -1, 2},  // before the first beat
        {120, 0, kNaN, 0},     {120, 0, kInf, 0},    {120, 0, 1e300, 1},
    };
    for (const Case& c : cases) {
        auto p = gridPlayer(c.bpm, c.firstBeatMs);
        EXPECT_EQ(unsigned(p->closestBeatIndex(c.ms)), c.expected)
            << "bpm " << c.bpm << " first beat " << c.firstBeatMs << " at " << c.ms;
    }
}

// The beats at or after the first beat: every beat (index 0) or beat k of each bar of four.
double nearestBeatBruteForce(double bpm, double fb, double ms, unsigned k) {
    const double beat = 60000.0 / bpm, bar = 4 * beat;
    const double step = k == 0 ? beat : bar, first = k == 0 ? fb : fb + (k - 1) * beat;
    double best = first;
    for (double t = first; t <= ms + 2 * bar; t += step)
        if (std::fabs(t - ms) <= std::fabs(best - ms)) best = t;  // a tie takes the later beat
    return best;
}

TEST(PlayerBeats, ClosestBeatMsMatchesTheNearestGridBeat) {
    auto p = gridPlayer(120, 0);
    EXPECT_EQ(p->closestBeatMs(1250, 0), 1500);  // a tie takes the later beat
    struct Case {
        double bpm, firstBeatMs, ms;
        unsigned index;
        double expected;
    };
    const Case cases[] = {
        {9, 0, 1234, 0, 1234},    {kNaN, 0, 1234, 3, 1234},  {120, 0, kNaN, 1, kNaN},
        {120, 0, 900, 1, 0},      {120, 0, 1000, 1, 2000},   // beat 1: bar lines at 0, 2000; tie
        {120, 0, 300, 3, 1000},   // the first bar's beat 3, not the bar before the first beat
        {120, 0, 2900, 3, 3000},  {120, 0, 1900, 3, 1000},   {120, 0, 2000, 3, 3000},  // tie: later
        {120, 1000, 100, 0, 0},   // before the first beat, on the grid's beats, not negative
        {120, 1000, -400, 0, 0},  {120, 1000, -400, 2, 1500},
        {120, 0, -1e9, 0, 0},     // far below zero: moved on, not looped for ever
    };
    for (const Case& c : cases) {
        auto q = gridPlayer(c.bpm, c.firstBeatMs);
        const double got = q->closestBeatMs(c.ms, uint8_t(c.index));
        if (std::isnan(c.expected)) {
            EXPECT_TRUE(std::isnan(got));
            continue;
        }
        EXPECT_EQ(got, c.expected) << "bpm " << c.bpm << " first beat " << c.firstBeatMs << " at " << c.ms
                                   << " index " << c.index;
    }
    // Positions at or after the first beat against a search over the grid.
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> bpmOf(60, 200), fbOf(0, 3000), offsetOf(0, 60000);
    for (int i = 0; i < 2000; ++i) {
        const double bpm = bpmOf(rng), fb = fbOf(rng), ms = fb + offsetOf(rng);
        auto q = gridPlayer(bpm, fb);
        for (unsigned k = 0; k <= 4; ++k) {
            const double want = nearestBeatBruteForce(bpm, fb, ms, k);
            ASSERT_NEAR(q->closestBeatMs(ms, uint8_t(k)), want, 1e-6)
                << "bpm " << bpm << " first beat " << fb << " at " << ms << " index " << k;
        }
    }
}

// A paused player on a 120 BPM grid (beat 500 ms) positioned at `ms`, blocks run until its
// phase shows that position: quantum 16 beats, phase ms / 8000.
std::unique_ptr<AdvancedAudioPlayer> positionedPlayer(double ms, std::vector<int16_t>& pcm) {
    auto p = std::make_unique<AdvancedAudioPlayer>(44100, 0, 2, 0, 0.501f, 2.0f, false);
    sharedStore(p->defaultQuantum, 16.0);
    pcm.assign(size_t(44100) * 20 * 2, 1000);
    p->openPCM16AudioInMemory(pcm.data(), 44100, unsigned(pcm.size() / 2));
    std::vector<float> buffer(512 * 2);
    for (int i = 0; i < 400 && p->getLatestEvent() != 10; ++i) {
        testsupport::AudioSection section;
        p->processStereo(buffer.data(), false, 512);
    }
    sharedStore(p->originalBPM, 120.0);
    sharedStore(p->firstBeatMs, 0.0);
    p->setPosition(ms, false, false);
    for (int i = 0; i < 4; ++i) {
        testsupport::AudioSection section;
        p->processStereo(buffer.data(), false, 512);
    }
    return p;
}

TEST(PlayerBeats, MsDifferenceOnTheSmallerQuantum) {
    std::vector<int16_t> pcm;
    auto p = positionedPlayer(1000, pcm);  // own phase 0.125 of 16 beats (8000 ms)
    ASSERT_FALSE(p->isPlaying());
    ASSERT_EQ(p->getQuantum(), 16.0);
    ASSERT_DOUBLE_EQ(p->getPhase(), 0.125);
    struct Case {
        double phase, quantum, expected;
    };
    const Case cases[] = {
        {0.25, 16, 1000},     // the given phase 1000 ms ahead
        {0.0, 16, -1000},     // behind
        {0.9, 16, -1800},     // 6200 ms ahead wraps to 1800 behind
        {0.625, 16, -4000},   // half a quantum either way: d = 0.5 wraps to -0.5
        {0.75, 4, 500},       // own phase on 4 beats: 0.5; given 0.75
        {0.5, 32, -1000},     // half of 32 beats is the start of 16: we are 1000 ms on
        {0.0625, 32, 0},      // 1000 ms into 32 beats: level with us
        {1.5, 16, 0},         // unusable phase: phase 0 of one beat (own 1000 ms = 0 of a beat)
        {kNaN, 16, 0},        {0.3, 0, 0},  {0.3, kInf, 0},  {0.3, -4, 0},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(p->getMsDifference(c.phase, c.quantum), c.expected, 1e-9)
            << "phase " << c.phase << " quantum " << c.quantum;
    // Without a grid the player has no phase.
    auto none = std::make_unique<AdvancedAudioPlayer>(44100, 0, 0, 0, 0.501f, 2.0f, false);
    EXPECT_EQ(none->getMsDifference(0.5, 4), 0);
}

}  // namespace
