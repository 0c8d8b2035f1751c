// The advanced audio player's motion features through processStereo on a plain thread acting as
// the audio thread: slip (the position that runs on underneath a reverse or a scratch, and the
// return to it), the jog wheel, jumps and loops deferred to the next quantum boundary, the
// re-align after a loop wrap while beat-synced, and the bend offset. Players are built as the player nodes build them; fixtures are frame-index WAVs
// written by numpy at test time, so every output frame names the source frame it came from.
#include "OrvaneAudioBuffers.h"
#include "OrvaneSharedFields.h"
#include "player/OrvaneAdvancedAudioPlayer.h"
#include "tests/player/PlayerTestSupport.h"
#include "tests/support/RealtimeCheck.h"
#include "tests/support/TestSupport.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace playertest;

constexpr double kFramesPerMs = 44.1;

class PlayerMotion : public PlayerFiles {
protected:
    void SetUp() override {
        if (!testsupport::haveTool("python3")) GTEST_SKIP() << "python3 missing";
    }
    static std::string frameIndexWav(const std::string& name, int frames) {
        std::string path = dir_->file(name);
        EXPECT_TRUE(writeFrameIndexWav(path, frames));
        return path;
    }
};

// The frame a playhead at the start of the next block stands on.
long long nextFrame(AdvancedAudioPlayer& p) { return std::llround(p.getPositionMs() * kFramesPerMs); }

// Slip: a reverse, a scratch or a braking pause with a slip returns, when it ends, to where the
// playhead would be had it played on (the return block and the four after it hold exactly those
// frames, after the 64-frame crossfade), also when the slip position wraps at a loop's end; a
// slip that ran out, or a jump during the slip, ends it without a return (playback goes on where
// the reverse or scratch left it).
TEST_F(PlayerMotion, SlipReturnsToThePositionUnderneath) {
    const std::string path = frameIndexWav("slip.wav", 44100 * 10);
    enum Kind { reverse, scratch, brake };
    struct Case {
        const char* name;
        Kind kind;
        unsigned slipMs;
        int blocks;       // blocks of reverse or scratch
        bool jumpMidway;  // a jump to 6000 ms halfway through
        bool loop;        // inside a loop of 1000 to 2000 ms
        bool returns;
    } cases[] = {
        {"reverse, short", reverse, 60000, 20, false, false, true},
        {"reverse, past the copied read list", reverse, 60000, 200, false, false, true},
        {"scratch backwards", scratch, 60000, 80, false, false, true},
        {"reverse in a loop, slip wraps", reverse, 60000, 100, false, true, true},
        {"slip ran out", reverse, 300, 60, false, false, false},
        {"scratch slip ran out", scratch, 300, 60, false, false, false},
        {"braking pause: the brake ends, the slip returns", brake, 60000, 60, false, false, true},
        {"jump during the slip", reverse, 60000, 40, true, false, false},
    };
    const long long ls = 44100, le = 88200;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = nodePlayer();
        Blocks b;
        ASSERT_GE(b.openAndPlay(*p, path), 0);
        if (c.loop) p->loopBetween(1000, 2000, true, 255, false);
        const double startMs = c.loop ? 1500 : 3000;
        int guard = 0;
        while (p->getPositionMs() < startMs && guard++ < 4000) b.run(*p, 1);
        auto fold = [&](long long f) { return c.loop && f >= le ? ls + (f - le) % (le - ls) : f; };
        const long long p0 = nextFrame(*p);
        EXPECT_FALSE(p->isPerformingSlip());
        if (c.kind == reverse) {
            p->setReverse(true, c.slipMs);
        } else if (c.kind == scratch) {
            p->startScratch(c.slipMs, false);
            p->scratch(-1.0, 1.0f);
        } else {
            p->pause(0.5f, c.slipMs);  // 43 blocks of brake, then the return
        }
        if (c.kind != brake) {
            EXPECT_TRUE(p->isPerformingSlip());  // at once (a braking pause: from its block)
        }
        const int b0 = int(b.audio.size());
        b.run(*p, c.blocks / 2);
        if (c.returns) {
            EXPECT_TRUE(p->isPerformingSlip());
            const long long under = fold(p0 + (long long)(b.audio.size() - size_t(b0)) * kBlock);
            EXPECT_NEAR(p->afterSlipModeWillJumpBackToPositionMs(), double(under) / kFramesPerMs, 1e-6);
        }
        if (c.jumpMidway) {
            p->setPosition(6000, false, false);
            b.run(*p, 2);
            EXPECT_FALSE(p->isPerformingSlip());
        }
        b.run(*p, c.blocks - c.blocks / 2);
        if (!c.returns) {
            EXPECT_FALSE(p->isPerformingSlip());
        }
        const long long here = nextFrame(*p);
        const int b1 = int(b.audio.size());
        if (c.kind == reverse) p->setReverse(false);
        else if (c.kind == scratch) p->endScratch(true);
        b.run(*p, 5);
        EXPECT_FALSE(p->isPerformingSlip());
        EXPECT_TRUE(p->isPlaying());
        EXPECT_FALSE(p->isReverse());
        // After a scratch the stretcher plays two blocks before it hands over to bypass again.
        const int settle = c.kind == scratch ? 2 : 0;
        const long long want = (c.returns ? fold(p0 + (long long)(b1 - b0) * kBlock) : here) + settle * kBlock;
        EXPECT_EQ(b.mismatches(b1 + settle, settle ? 0 : 64, want, 5 - settle), 0u)
            << "from frame " << want << "; found " << indexOf(&b.audio[size_t(b1 + settle)][128]) - 64;
        if (c.loop) {
            EXPECT_TRUE(p->isLooping());
        }
    }
}

// Jog wheel. Touched in scratch mode it holds the playhead and its ticks move it, forwards and
// backwards, following the wheel (one tick a millisecond here); a wheel that stops turning stops
// the playhead; a release of a still wheel returns to playback at the tempo. In parameter mode
// the ticks of a block give a value for that block only. An untouched wheel turned while playing
// bends the tempo the way it turns; the bend ends when the wheel rests.
TEST_F(PlayerMotion, JogWheel) {
    auto p = nodePlayer();
    Blocks b;
    ASSERT_GE(b.openAndPlay(*p, frameIndexWav("jog.wav", 44100 * 12)), 0);
    int guard = 0;
    while (p->getPositionMs() < 3000 && guard++ < 4000) b.run(*p, 1);
    const double blockMs = kBlock / kFramesPerMs;

    p->jogTouchBegin(1800, Orvane::JogMode::Scratch, 0);
    EXPECT_TRUE(p->isScratching());
    EXPECT_FALSE(p->isPlaying());
    b.run(*p, 4);
    const double held = p->getPositionMs();
    b.run(*p, 4);
    EXPECT_EQ(p->getPositionMs(), held);
    EXPECT_FALSE(b.wrote.back());

    // 12 ticks a block: about the normal speed. The playhead follows, a little behind.
    auto turn = [&](int ticks, int blocks) {
        for (int i = 0; i < blocks; i++) {
            p->jogTick(ticks, false, 0.2f, 50, false);
            b.run(*p, 1);
        }
    };
    turn(12, 150);
    const double forward = p->getPositionMs() - held;
    EXPECT_GT(forward, 12.0 * 150 - 150);
    EXPECT_LT(forward, 12.0 * 150 + 5);
    EXPECT_FALSE(p->isReverse());
    EXPECT_TRUE(b.wrote.back());
    turn(-12, 100);
    EXPECT_TRUE(p->isReverse());
    const double back = held + forward - p->getPositionMs();
    EXPECT_GT(back, 12.0 * 100 - 250);
    EXPECT_LT(back, 12.0 * 100 + 150);
    // The wheel rests: the playhead stops where it is.
    b.run(*p, 20);
    EXPECT_FALSE(p->isPlaying());
    const double rest = p->getPositionMs();
    b.run(*p, 5);
    EXPECT_EQ(p->getPositionMs(), rest);
    EXPECT_FALSE(b.wrote.back());
    // Released still: playback goes on at the tempo from there.
    p->jogTouchEnd(0.0f, false);
    b.run(*p, 12);
    EXPECT_FALSE(p->isScratching());
    EXPECT_TRUE(p->isPlaying());
    EXPECT_FALSE(p->isReverse());
    {
        const double before = p->getPositionMs();
        b.run(*p, 10);
        EXPECT_NEAR(p->getPositionMs() - before, 10 * blockMs, 1e-6);
    }

    // Released while turning: the platter glides on, slowing, and playback takes over.
    p->jogTouchBegin(1800, Orvane::JogMode::Scratch, 0);
    turn(12, 40);
    const double glideFrom = p->getPositionMs();
    p->jogTouchEnd(0.0f, false);
    b.run(*p, 2);
    EXPECT_GT(p->getPositionMs(), glideFrom);
    b.run(*p, 20);
    {
        const double before = p->getPositionMs();
        b.run(*p, 10);
        EXPECT_NEAR(p->getPositionMs() - before, 10 * blockMs, 1e-6);
        EXPECT_TRUE(p->isPlaying());
    }

    // Parameter mode: 5 ticks of 2 ms in one block, then no value.
    p->jogTouchBegin(900, Orvane::JogMode::Parameter, 0);
    EXPECT_FALSE(p->isScratching());
    b.run(*p, 1);
    EXPECT_EQ(p->getJogParameter(), 2000000.0);
    p->jogTick(3, false, 0.2f, 50, true);
    p->jogTick(2, false, 0.2f, 50, true);
    b.run(*p, 1);
    EXPECT_EQ(p->getJogParameter(), 10.0);
    b.run(*p, 1);
    EXPECT_EQ(p->getJogParameter(), 2000000.0);
    EXPECT_FLOAT_EQ(p->getCurrentPitchBendPercent(), 1.0f);
    p->jogTouchEnd(0.0f, false);

    // Untouched, turned while playing (half a second after the release): a bend up, rest, a
    // bend down, rest.
    b.run(*p, 50);
    turn(3, 40);
    EXPECT_GT(p->getCurrentPitchBendPercent(), 1.001f);
    b.run(*p, 10);
    EXPECT_FLOAT_EQ(p->getCurrentPitchBendPercent(), 1.0f);
    turn(-3, 40);
    EXPECT_LT(p->getCurrentPitchBendPercent(), 0.999f);
    b.run(*p, 10);
    EXPECT_FLOAT_EQ(p->getCurrentPitchBendPercent(), 1.0f);
    EXPECT_EQ(Orvane::sharedLoad(p->playbackRate), 1.0);
    EXPECT_TRUE(p->isPlaying());
}

// A sync source simulated for a follower with beat sync (120 BPM, quantum 1 beat): its phase,
// quantum, tempo and ms since its beat handed over before every block, as the player nodes do.
struct SimulatedSource {
    long long frame = -1;  // the source's frame at the next block's start (-1: the follower's own)
    double ms(AdvancedAudioPlayer& p) const { return double(frame >= 0 ? frame : nextFrame(p)) / kFramesPerMs; }
    void run(AdvancedAudioPlayer& p, Blocks& b, int blocks) {
        for (int i = 0; i < blocks; i++) {
            const double m = ms(p);
            Orvane::sharedStore(p.syncToBpm, 120.0);
            Orvane::sharedStore(p.syncToQuantum, 1.0);
            Orvane::sharedStore(p.syncToPhase, std::fmod(m, 500.0) / 500.0);
            Orvane::sharedStore(p.syncToMsElapsedSinceLastBeat, std::fmod(m, 500.0));
            b.run(p, 1);
            if (frame >= 0) frame += kBlock;
        }
    }
};

// Opens a follower (syncMode 2, 120 BPM, quantum 1) and plays it in step with the source until
// `ms`; false when it does not play.
bool startFollower(AdvancedAudioPlayer& p, Blocks& b, SimulatedSource& source, const std::string& path, double ms) {
    Orvane::sharedStore(p.syncMode, int(Orvane::SyncMode::TempoAndBeat));
    Orvane::sharedStore(p.defaultQuantum, 1.0);
    p.open(path.c_str());
    if (openOutcome(p) != 10u) return false;
    Orvane::sharedStore(p.originalBPM, 120.0);
    p.play();
    int guard = 0;
    do source.run(p, b, 1);
    while ((!b.wrote.back() || p.getPositionMs() < ms) && guard++ < 4000);
    return b.wrote.back();
}

// A follower with beat sync (120 BPM, first beat 0, quantum 1 beat = 500 ms) in step with a
// simulated sync source (phase and quantum handed over before every block, as the player nodes
// do). A synchronised jump or loop asked to wait for the quantum boundary waits (the time left
// counts down), is taken in the block after the one that crossed the boundary (3000 ms), and
// lands in step with the source: the target 2500 ms is one quantum behind the boundary, so from
// then on every frame is the source's frame minus 500 ms (the loop of 2500 to 3500 ms folds it),
// to within one frame. A plain jump meanwhile cancels the waiting one.
TEST_F(PlayerMotion, JumpsAndLoopsWaitForTheQuantumBoundary) {
    const std::string path = frameIndexWav("quantum.wav", 44100 * 12);
    enum Kind { jump, loop, cancelled };
    const Kind kinds[] = {jump, loop, cancelled};
    const long long boundary = 132300, behind = 22050, ls = 110250, le = 154350;
    for (Kind kind : kinds) {
        SCOPED_TRACE(kind == jump ? "jump" : kind == loop ? "loop" : "cancelled by a plain jump");
        auto p = nodePlayer();
        Blocks b;
        SimulatedSource source;
        auto run = [&](int blocks) { source.run(*p, b, blocks); };
        ASSERT_TRUE(startFollower(*p, b, source, path, 2600));
        source.frame = nextFrame(*p);
        const long long firstMaster = source.frame;
        const int b0 = int(b.audio.size());
        if (kind == loop) p->loopBetween(2500, 3500, true, 255, true, 0, false, true);
        else p->setPosition(2500, false, true, false, true);
        run(1);
        const double left = p->getMsRemainingToSyncEvent();
        EXPECT_NEAR(left, double(boundary - nextFrame(*p)) / kFramesPerMs, 1e-6);
        EXPECT_GT(left, 0.0);
        if (kind == cancelled) p->setPosition(2000, false, false);
        run(60);
        // The block that crossed the boundary, and the one after it.
        int crossed = -1;
        for (int j = b0; j < int(b.audio.size()) && crossed < 0; j++)
            if (firstMaster + (long long)(j - b0 + 1) * kBlock > boundary) crossed = j;
        ASSERT_GE(crossed, 0);
        if (kind == cancelled) {
            EXPECT_EQ(b.mismatches(b0 + 2, 0, 88200 + kBlock, 40), 0u);
            EXPECT_EQ(p->getMsRemainingToSyncEvent(), 0.0);
            continue;
        }
        // Until the boundary's block, the follower plays on in step.
        EXPECT_EQ(b.mismatches(b0, 0, firstMaster, crossed - b0 + 1), 0u);
        size_t off = 0;
        for (int j = crossed + 1; j < int(b.audio.size()); j++) {
            for (int k = (j == crossed + 1 ? 64 : 0); k < int(kBlock); k++) {
                long long want = firstMaster + (long long)(j - b0) * kBlock + k - behind;
                if (kind == loop) {
                    want = ls + (want - ls) % (le - ls);
                    if (want - ls < 8) continue;  // the wrap's de-click
                }
                const long long got = indexOf(&b.audio[size_t(j)][size_t(2 * k)]);
                if (std::llabs(got - want) > 1 && off++ < 3)
                    ADD_FAILURE() << "block " << j - crossed << " frame " << k << ": " << got << ", want " << want;
            }
        }
        EXPECT_EQ(off, 0u);
        EXPECT_EQ(p->getMsRemainingToSyncEvent(), 0.0);
        EXPECT_EQ(p->isLooping(), kind == loop);
    }
}

// Two players with the player nodes' hand-over (phase and quantum -1, the ms since the last beat
// crossed, default quantum 16), both at 120 BPM on the frame-index fixture: a master playing
// (syncMode 0) and a follower (syncMode 2) in step with it, which then loops 2000 to 2600 ms,
// 1.2 beats. Every wrap leaves the follower 0.2 beat behind the master; with beat sync the block
// after the wrap jumps it back into step, so from frame 64 of that block on every follower frame
// is again the master's frame plus the offset it had before the loop (mod one beat, to within
// one frame: the target is found in ms). With tempo sync alone (syncMode 1) the loop plays on
// unaligned. Beat sync in both processing orders. On its way into the region the follower's
// position is the playhead's.
TEST_F(PlayerMotion, LoopWrapReAlignsWithTheMaster) {
    const std::string path = frameIndexWav("realign.wav", 44100 * 16);
    constexpr long long beat = 22050, le = 114660;
    for (int mode : {2, 1}) {
        for (bool masterFirst : {true, false}) {
            if (mode == 1 && !masterFirst) continue;
            SCOPED_TRACE(std::string(mode == 2 ? "beat sync" : "tempo sync") +
                         (masterFirst ? ", master's block first" : ", follower's block first"));
            auto master = nodePlayer();
            auto follower = nodePlayer();
            master->open(path.c_str());
            follower->open(path.c_str());
            ASSERT_EQ(openOutcome(*master), 10u);
            ASSERT_EQ(openOutcome(*follower), 10u);
            syncPair(*master, 120.0, *follower, 120.0);
            follower->setPosition(1600, false, false);
            Blocks mb, fb;
            auto step = [&](bool m) {
                AdvancedAudioPlayer& self = m ? *master : *follower;
                syncHandOver(self, m ? *follower : *master, m);
                (m ? mb : fb).run(self, 1);
            };
            master->play();
            mb.run(*master, 1);
            fb.run(*follower, 1);
            int looped = -1, approached = 0, misplaced = 0;
            for (int i = 0; i < 560; i++) {
                if (i == 10) follower->playSynchronized();
                // In step well before the region: the loop is set, and the playhead runs into it.
                if (looped < 0 && follower->isPlaying() && follower->getPositionMs() > 1700) {
                    if (mode == 1) Orvane::sharedStore(follower->syncMode, 1);
                    follower->loopBetween(2000, 2600, false, 255, false);
                    looped = int(fb.audio.size());
                }
                step(masterFirst);
                step(!masterFirst);
                // On its way into the region the position is where the playhead is, not folded.
                const long long last = indexOf(fb.audio.back(), int(kBlock) - 1);
                if (looped >= 0 && last > 0 && last < 88200) {
                    approached++;
                    if (std::llabs(nextFrame(*follower) - (last + 1)) > 1) misplaced++;
                }
            }
            ASSERT_GT(looped, 0);
            EXPECT_GT(approached, 10);
            EXPECT_EQ(misplaced, 0);
            // The follower's frame less the master's, folded into [-beat/2, beat/2).
            auto offset = [&](int j, int k) {
                const long long d = indexOf(fb.audio[size_t(j)], k) - indexOf(mb.audio[size_t(j)], k);
                return ((d % beat) + beat + beat / 2) % beat - beat / 2;
            };
            // In step before the loop: the master's frame, or a block ahead of it (master first).
            const long long inStep = offset(looped - 1, 0);
            EXPECT_EQ(inStep, masterFirst ? kBlock : 0);
            size_t off = 0, unaligned = 0;
            int wraps = 0, wrapBlock = -10, wrapFrame = 0;
            for (int j = looped; j < int(fb.audio.size()); j++) {
                // A wrap: the frames run back (its de-click blends the first frames after it, so
                // it counts from the first frame that does not follow on).
                long long previous = indexOf(fb.audio[size_t(j - 1)], int(kBlock) - 1);
                for (int k = 0; k < int(kBlock) && wrapBlock != j; k++) {
                    const long long f = indexOf(fb.audio[size_t(j)], k);
                    if (f < previous - 1000) {
                        EXPECT_GE(previous, le - 2) << "block " << j << " frame " << k;
                        wraps++;
                        wrapBlock = j;
                        for (wrapFrame = k; wrapFrame > 0 && indexOf(fb.audio[size_t(j)], wrapFrame - 1) !=
                                                                 indexOf(fb.audio[size_t(j)], 0) + wrapFrame - 1;)
                            wrapFrame--;
                    }
                    previous = f;
                }
                for (int k = 0; k < int(kBlock); k++) {
                    const bool aligned = std::llabs(offset(j, k) - inStep) <= 1;
                    if (!aligned) unaligned++;
                    // Unaligned only from a wrap to the end of its block and in the first 64
                    // frames of the next.
                    const bool excused = (j == wrapBlock && k >= wrapFrame) || (j == wrapBlock + 1 && k < 64);
                    if (!aligned && mode == 2 && !excused && off++ < 3)
                        ADD_FAILURE() << "block " << j << " frame " << k << ": follower "
                                      << indexOf(fb.audio[size_t(j)], k) << ", offset " << offset(j, k);
                }
            }
            EXPECT_GE(wraps, 8);
            EXPECT_TRUE(follower->isLooping());
            if (mode == 2) EXPECT_EQ(off, 0u);
            else EXPECT_GT(unaligned, size_t(wraps) * 4000);  // 0.2 beat off from the first wrap on
        }
    }
}

// The bend offset: with beat sync on, what a bend moved the follower against the source is kept
// when the bend ends (a bend of under 2 ms keeps 0), the follower stays that far off, and
// resetBendMsOffset clears it and re-aligns the follower with the source.
TEST_F(PlayerMotion, BendOffsetIsKeptUntilReset) {
    auto p = nodePlayer();
    Blocks b;
    SimulatedSource source;
    ASSERT_TRUE(startFollower(*p, b, source, frameIndexWav("bendoffset.wav", 44100 * 12), 1000));
    source.frame = nextFrame(*p);
    auto offset = [&] { return source.ms(*p) - p->getPositionMs(); };  // how far the source is ahead
    // A short bend: 1 % for 20 ms.
    p->pitchBend(0.01f, true, true, 20);
    source.run(*p, b, 10);
    EXPECT_EQ(p->getBendOffsetMs(), 0.0);
    EXPECT_LT(std::fabs(offset()), 2.0);
    // A held bend of up to 10 % for 1.5 s: the follower gains tens of ms.
    p->pitchBend(0.1f, true, true, 5000);
    source.run(*p, b, 130);
    EXPECT_GT(p->getCurrentPitchBendPercent(), 1.05f);
    const double gained = offset();
    p->endContinuousPitchBend();
    source.run(*p, b, 1);
    EXPECT_LT(gained, -20.0);
    EXPECT_NEAR(p->getBendOffsetMs(), gained, 1e-6);
    EXPECT_FLOAT_EQ(p->getCurrentPitchBendPercent(), 1.0f);
    // (The stretcher still plays out what it made at the bent speed: under a ms more.)
    source.run(*p, b, 40);
    EXPECT_NEAR(offset(), gained, 1.0);
    EXPECT_NEAR(p->getBendOffsetMs(), gained, 1e-6);
    // Reset: 0 at once, and the follower is back in step within a frame.
    p->resetBendMsOffset();
    EXPECT_EQ(p->getBendOffsetMs(), 0.0);
    source.run(*p, b, 3);
    EXPECT_LT(std::fabs(offset()), 1.0 / kFramesPerMs + 1e-6);
    source.run(*p, b, 20);
    EXPECT_LT(std::fabs(offset()), 1.0 / kFramesPerMs + 1e-6);
    EXPECT_TRUE(p->isPlaying());
    // A hold of 46 days (more frames than an int holds) is a held bend like any of a second or
    // more: it renews itself until it is ended.
    p->pitchBend(0.1f, true, false, 4000000000u);
    source.run(*p, b, 100);
    EXPECT_LT(p->getCurrentPitchBendPercent(), 0.95f);
    p->endContinuousPitchBend();
    source.run(*p, b, 2);
    EXPECT_FLOAT_EQ(p->getCurrentPitchBendPercent(), 1.0f);
}

// Slip, jog, waiting jumps and loops and the bend offset make no allocation, lock or system call
// on the audio thread other than the wake of a reader thread.
TEST_F(PlayerMotion, MotionIsRealtimeSafe) {
    REQUIRE_REALTIME_CHECK();
    auto p = nodePlayer();
    Blocks b;
    SimulatedSource source;
    ASSERT_TRUE(startFollower(*p, b, source, frameIndexWav("motion_rt.wav", 44100 * 12), 2600));
    source.run(*p, b, 20);
    testsupport::RealtimeCheck check("slip, jog, waiting jumps and loops, bend offset");
    auto run = [&](int blocks) { source.run(*p, b, blocks); };
    p->setReverse(true, 60000);
    run(100);
    p->setReverse(false);
    run(20);
    p->startScratch(60000, false);
    p->scratch(-1.5, 1.0f);
    run(30);
    p->endScratch(true);
    run(20);
    p->jogTouchBegin(1800, Orvane::JogMode::Scratch, 2000);
    for (int i = 0; i < 40; i++) {
        p->jogTick(i < 20 ? 12 : -12, false, 0.2f, 50, false);
        run(1);
    }
    p->jogTouchEnd(0.0f, false);
    run(60);
    for (int i = 0; i < 20; i++) {
        p->jogTick(4, true, 0.2f, 50, false);
        run(1);
    }
    run(10);
    p->setPosition(p->getPositionMs() - 400, false, true, false, true);
    run(60);
    const double at = p->getPositionMs();
    p->loopBetween(at - 300, at + 700, true, 255, true, 0, false, true);
    run(120);
    p->exitLoop();
    p->pitchBend(0.1f, true, true, 5000);
    run(60);
    p->endContinuousPitchBend();
    run(10);
    p->resetBendMsOffset();
    run(20);
    const testsupport::RealtimeCounts counts = check.finish();
    EXPECT_GT(counts.wakes, 0u);
    EXPECT_TRUE(p->isPlaying());
}

// Eight control threads call the motion methods while an audio thread plays (ThreadSanitizer's
// check of the shared fields and the ring); the player then still plays on at the tempo.
TEST_F(PlayerMotion, ControlThreadsDuringMotion) {
    auto p = nodePlayer();
    Orvane::sharedStore(p->isLoopingEnabled, true);
    p->open(frameIndexWav("motion_busy.wav", 44100 * 4).c_str());
    ASSERT_EQ(openOutcome(*p), 10u);
    Orvane::sharedStore(p->originalBPM, 120.0);
    Orvane::sharedStore(p->syncMode, int(Orvane::SyncMode::TempoAndBeat));
    Orvane::sharedStore(p->syncToBpm, 120.0);
    Orvane::sharedStore(p->syncToQuantum, 1.0);
    p->play();
    underControlThreads(
        *p,
        [&](int t, int i) {
            switch ((i + t) % 8) {
            case 0: p->setReverse(i % 2 == 0, i % 3 == 0 ? 0u : 800u); break;
            case 1: p->startScratch(i % 2 ? 500u : 0u, i % 4 == 0); break;
            case 2: p->scratch(0.5 * (i % 5) - 1.0, 1.0f); break;
            case 3: p->endScratch(i % 2 == 0); break;
            case 4:
                p->jogTouchBegin(900, Orvane::JogMode(i % 3), i % 2 ? 300u : 0u);
                p->jogTick(i % 7 - 3, i % 2 == 0, 0.2f, 50, i % 3 == 2);
                p->jogTouchEnd(float(i % 3), i % 2 == 0);
                break;
            case 5: p->setPosition(100.0 * (i % 30), false, true, i % 2 == 0, true); break;
            case 6: p->loop(200.0 * (i % 10), 500, true, 255, true, 0, false, true); break;
            default:
                p->pitchBend(0.1f, true, i % 2 == 0, i % 3 ? 50u : 5000u);
                if (i % 5 == 0) p->endContinuousPitchBend();
                if (i % 7 == 0) p->resetBendMsOffset();
                (void)p->getBendOffsetMs();
                (void)p->getJogParameter();
                (void)p->afterSlipModeWillJumpBackToPositionMs();
                (void)p->isPerformingSlip();
                (void)p->getMsRemainingToSyncEvent();
                break;
            }
        },
        [&](int n) { Orvane::sharedStore(p->syncToPhase, double(n % 43) / 43.0); });
    // (A scratch left without returning keeps its speed: a scratch ended with a return brings
    // back the tempo.)
    p->jogTouchEnd(0.0f, false);
    p->startScratch(0, false);
    p->endScratch(true);
    p->setReverse(false);
    p->exitLoop();
    p->endContinuousPitchBend();
    Orvane::sharedStore(p->syncMode, int(Orvane::SyncMode::Off));
    p->setPosition(500, false, false);
    p->play();
    Blocks b;
    b.run(*p, 40);
    // A slip the storm started may still be running out (its return is the slip tests' subject):
    // measure plain playback once it has ended.
    for (int i = 0; i < 400 && p->isPerformingSlip(); i++) b.run(*p, 1);
    EXPECT_FALSE(p->isPerformingSlip());
    const double before = p->getPositionMs();
    b.run(*p, 20);
    EXPECT_TRUE(p->isPlaying());
    EXPECT_NEAR(p->getPositionMs() - before, 20 * kBlock / kFramesPerMs, 1.0)
        << "reverse " << p->isReverse() << " scratching " << p->isScratching() << " looping " << p->isLooping()
        << " slip " << p->isPerformingSlip() << " bend " << p->getCurrentPitchBendPercent() << " at " << p->getPositionMs();
}

}  // namespace
