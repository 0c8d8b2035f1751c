// The advanced audio player's motion features through processStereo on a plain thread acting as
// the audio thread: slip (the position that runs on underneath a reverse or a scratch, and the
// return to it), the jog wheel, jumps and loops deferred to the next quantum boundary, and the
// bend offset. Players are built as the player nodes build them; fixtures are frame-index WAVs
// written by numpy at test time, so every output frame names the source frame it came from.
#include "OrvaneAudioBuffers.h"
#include "OrvaneSharedFields.h"
#include "player/OrvaneAdvancedAudioPlayer.h"
#include "tests/player/PlayerTestSupport.h"
#include "tests/support/RealtimeCheck.h"
#include "tests/support/TestSupport.h"

#include <cmath>
#include <gtest/gtest.h>
#include <string>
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

// Slip: a reverse or a scratch with a slip returns, when it ends, to where the playhead would be
// had it played on (the return block and the four after it hold exactly those frames, after the
// 64-frame crossfade), also when the slip position wraps at a loop's end; a slip that ran out,
// or a jump during the slip, ends it without a return.
TEST_F(PlayerMotion, SlipReturnsToThePositionUnderneath) {
    const std::string path = frameIndexWav("slip.wav", 44100 * 10);
    enum Kind { reverse, scratch };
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
        } else {
            p->startScratch(c.slipMs, false);
            p->scratch(-1.0, 1.0f);
        }
        EXPECT_TRUE(p->isPerformingSlip());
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
        else p->endScratch(true);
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

}  // namespace
