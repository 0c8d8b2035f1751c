// The quantised player's start logic against made-up partners: a table of partner phase (or
// position) sequences, the blocks at which a start is queued, and the blocks at which one must
// fire; the progress and remaining-time figures of the grid; the guards for non-finite grids.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "CaseNames.h"
#include "nodes/QuantizedTrigger.h"

namespace {

using casenames::PrintTo;
using vorlax::extensions::orvane::PartnerReading;
using vorlax::extensions::orvane::QuantizedTrigger;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
const int kPartner = 0, kOtherPartner = 0;

// A partner at 120 BPM with a 16-beat quantum (maxQuantumValue 4) at `phase`; for the loop
// trigger the value is a position in ms of a 10 s track.
PartnerReading partnerAt(double value, const void* identity = &kPartner, int maxQuantum = 4) {
    return {identity, 120.0, value, 16.0, 16.0, value, 10000.0, maxQuantum};
}

struct Case {
    const char* name;
    double quantization, cooldown;
    int maxQuantum;
    std::vector<double> values;  // the partner's phase (position for loop trigger) per block
    std::set<int> queueBefore;   // blocks before which playQuantized is called
    std::set<int> fires;         // blocks that start the track
};

const Case kCases[] = {
    // Step 1 of a 4-quantum partner: a quarter of the phase. Queued at 0.3, fires when 0.5 passes.
    {"GridQuarter", 1.0, 0.0, 4, {0.29, 0.3, 0.4, 0.49, 0.51, 0.6, 0.76}, {1}, {4}},
    // A queued start waits for the grid line, not for the next block.
    {"GridEighth", 0.5, 0.0, 4, {0.0, 0.05, 0.1, 0.124, 0.126, 0.2}, {1}, {4}},
    // The phase wrapping from 0.95 to 0.05 crosses the line at 1.0.
    {"WrapCrossesOne", 1.0, 0.0, 4, {0.9, 0.95, 0.05, 0.1}, {1}, {2}},
    // Cooldown 2 (half the phase) after a start at 0.5: a second request right away waits for
    // 0.5 + 0.5 = 1.0 (the wrap), not for the quarter line at 0.75.
    {"CooldownFromTheStartLine", 1.0, 2.0, 4, {0.45, 0.49, 0.51, 0.6, 0.74, 0.76, 0.9, 0.99, 0.01, 0.1}, {1, 3},
     {2, 8}},
    // Cooldown ends when a cooldown line passes with nothing queued; the grid is then back.
    {"CooldownEndsUnqueued", 1.0, 2.0, 4, {0.45, 0.51, 0.6, 0.99, 0.01, 0.1, 0.24, 0.26}, {1, 6}, {1, 7}},
    // Quantization 0: the block after the request.
    {"AtOnce", 0.0, 0.0, 4, {0.3, 0.31, 0.32, 0.33}, {2}, {2}},
    // A partner quantum under 4 beats (maxQuantumValue 0) leaves no grid: at once too.
    {"NoGridStepStartsAtOnce", 1.0, 0.0, 0, {0.3, 0.31, 0.32, 0.33}, {1}, {1}},
    // -1: loop trigger, the partner's position going back (its loop or its start again).
    {"LoopTrigger", -1.0, 0.0, 4, {1000, 5000, 9000, 9900, 200, 1200}, {1}, {4}},
    // -1 as the cooldown: after a grid start, the next start waits for the partner's jump back.
    {"LoopTriggerAsCooldown", 1.0, -1.0, 4, {0.2, 0.26, 0.3, 0.6, 0.9, 0.1}, {1, 2}, {1, 5}},
    // -4 is a grid step of -1 (a whole quantum backwards): the line at 1.0 still counts.
    {"MinusFourIsAGrid", -4.0, 0.0, 4, {0.5, 0.6, 0.9, 0.1}, {1}, {3}},
    // Non-finite phases cross nothing, and the first finite block after them does not either.
    {"NaNPhaseNeverFires", 1.0, 0.0, 4, {0.2, kNaN, kNaN, 0.3, 0.4, 0.6}, {1}, {5}},
    // A step so small that the grid index passes 2^31: the floors still compare.
    {"TinyStep", 1e-12, 0.0, 4, {0.2, 0.2, 0.3}, {1}, {2}},
};

class QuantizedTriggerTable : public ::testing::TestWithParam<Case> {};

TEST_P(QuantizedTriggerTable, FiresOnTheGrid) {
    const Case& c = GetParam();
    QuantizedTrigger t;
    t.quantization = c.quantization;
    t.cooldown = c.cooldown;
    std::set<int> fired;
    for (int b = 0; b < int(c.values.size()); ++b) {
        if (c.queueBefore.count(b)) t.queue();
        const double chosen = t.inCooldown && c.cooldown != 0 ? c.cooldown : c.quantization;
        const PartnerReading r = partnerAt(c.values[size_t(b)], &kPartner, c.maxQuantum);
        const QuantizedTrigger::Outcome out = t.runBlock(&r);
        // Only the grid follows the partner's tempo.
        EXPECT_EQ(out.followTempo, c.quantization != 0 && chosen != -1 && c.maxQuantum != 0) << "block " << b;
        if (out.start) {
            fired.insert(b);
            t.started();
        }
    }
    EXPECT_EQ(fired, c.fires);
}

INSTANTIATE_TEST_SUITE_P(Cases, QuantizedTriggerTable, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& p) { return std::string(p.param.name); });

// The figures of the grid: quantization 1 against a 120 BPM partner moving from 0.29 to 0.3:
// step 0.25, e0 1.2, progress 0.2, 500 ms a beat x (0.25 x 0.8 of the quantum) x 16 beats = 1600 ms.
TEST(QuantizedTrigger, ProgressAndRemainingTime) {
    QuantizedTrigger t;
    PartnerReading r = partnerAt(0.29);
    t.runBlock(&r);
    r = partnerAt(0.3);
    t.runBlock(&r);
    EXPECT_NEAR(t.quantizationProgress.load(), 0.2, 1e-12);
    EXPECT_NEAR(t.remainingMsUntilTrigger.load(), 1600.0, 1e-9);
    // The remaining time follows the partner's quantum: 8 beats (a loop) halves it.
    r.quantum = 8;
    t.runBlock(&r);
    EXPECT_NEAR(t.remainingMsUntilTrigger.load(), 800.0, 1e-9);
    // A quantum of 0 falls back on the partner's default quantum.
    r.quantum = 0;
    t.runBlock(&r);
    EXPECT_NEAR(t.remainingMsUntilTrigger.load(), 1600.0, 1e-9);
    // Loop trigger: the fraction of the partner's track and the ms to its end.
    t.quantization = -1.0;
    r = partnerAt(2500);
    t.runBlock(&r);
    EXPECT_EQ(t.quantizationProgress.load(), 0.25);
    EXPECT_EQ(t.remainingMsUntilTrigger.load(), 7500.0);
}

// Without a partner a request waits for ever; playQuantized answers true only when it queued.
TEST(QuantizedTrigger, NoPartnerWaits) {
    QuantizedTrigger t;
    t.quantization = 0.0;
    EXPECT_TRUE(t.queue());
    EXPECT_FALSE(t.queue());
    for (int b = 0; b < 10; ++b) EXPECT_FALSE(t.runBlock(nullptr).start);
    EXPECT_TRUE(t.playbackQueued.load());
}

// A new partner, or a partner set again after none, seeds the previous phase: the stale phase
// of the old partner (0.9, here followed by 0.1 of the new one) is not taken for a wrap.
TEST(QuantizedTrigger, NewPartnerSeedsWithoutFiring) {
    QuantizedTrigger t;
    PartnerReading r = partnerAt(0.9, &kPartner);
    t.runBlock(&r);
    t.queue();
    r = partnerAt(0.1, &kOtherPartner);
    EXPECT_FALSE(t.runBlock(&r).start);
    r = partnerAt(0.2, &kOtherPartner);
    EXPECT_FALSE(t.runBlock(&r).start);
    t.runBlock(nullptr);
    r = partnerAt(0.1, &kOtherPartner);  // the same partner again, after a block without one
    EXPECT_FALSE(t.runBlock(&r).start);
    r = partnerAt(0.26, &kOtherPartner);
    EXPECT_TRUE(t.runBlock(&r).start);
}

// Switching between grid and loop trigger compares nothing across the two units.
TEST(QuantizedTrigger, ModeSwitchSeeds) {
    QuantizedTrigger t;
    t.quantization = -1.0;
    PartnerReading r = partnerAt(9000);  // ms
    t.runBlock(&r);
    t.quantization = 1.0;
    t.queue();
    r = partnerAt(0.3);  // a phase now: 0.3 < 9000 must not read as a wrap
    EXPECT_FALSE(t.runBlock(&r).start);
    t.quantization = -1.0;
    r = partnerAt(0.2);  // a position now (0.2 ms): below the last phase 0.3, but seeded
    EXPECT_FALSE(t.runBlock(&r).start);
}

}  // namespace
