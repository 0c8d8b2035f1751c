// Three-band equaliser: unity pass-through, band responses against the audio-EQ-cookbook response
// computed by scipy, the total kill and its return, non-finite gains, switching off, and hostile
// parameters.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "FX/Orvane3BandEQ.h"
#include "FX/OrvaneFilter.h"
#include "tests/support/TestSupport.h"
#include "FxTestSupport.h"
#include "CaseNames.h"

using Orvane::Filter;
using Orvane::fxRead;
using Orvane::fxWrite;
using Orvane::ThreeBandEQ;
using OrvaneFxTest::expectDistinctOutputMatchesInPlace;
using OrvaneFxTest::kGuard;
using OrvaneFxTest::kInf;
using OrvaneFxTest::kNaN;
using OrvaneFxTest::runGuarded;
using OrvaneFxTest::runWhileOwnerWrites;
using OrvaneFxTest::uniformNoise;

namespace {

using casenames::PrintTo;

// With gains of 1 an enabled equaliser has nothing to do, so process must return false and leave
// the buffer bit for bit as it was. The second half shows that this idle state is reached again
// after a band has been in use.
TEST(ThreeBandEQ, UnityGainsPassThroughUntouched) {
    ThreeBandEQ eq(44100);
    fxWrite(eq.enabled, true);
    for (int call = 0; call < 4; ++call) {
        std::vector<float> buffer = uniformNoise(512, 1 + call);
        const std::vector<float> before = buffer;
        EXPECT_FALSE(runGuarded(eq, buffer));
        EXPECT_EQ(buffer, before);
    }
    // Back to unity after a boost: the band fades itself out, then the equaliser is idle again.
    fxWrite(eq.low, 2.0f);
    std::vector<float> buffer = uniformNoise(512, 7);
    EXPECT_TRUE(runGuarded(eq, buffer));
    fxWrite(eq.low, 1.0f);
    buffer = uniformNoise(512, 8);
    const std::vector<float> input = buffer;
    EXPECT_TRUE(runGuarded(eq, buffer));
    // The return to unity may colour only the first 16 frames. The index starts at 2 * 16 because
    // the samples are interleaved stereo, and from there the match must be exact even though the
    // call still returns true.
    for (size_t i = 2 * 16; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], input[i]);
    buffer = uniformNoise(512, 9);
    const std::vector<float> idle = buffer;
    EXPECT_FALSE(runGuarded(eq, buffer));
    EXPECT_EQ(buffer, idle);
}

// Magnitude response in dB at the given frequencies, from the impulse response once the band
// filters have faded in and the kill filters finished their fades.
std::vector<double> measure(ThreeBandEQ& eq, unsigned rate, const std::vector<double>& freqs) {
    // The ten silent calls give 40960 frames, about 0.93 s at 44100 Hz. Without them the fades
    // would fall into the measured response, which would then not be that of a fixed filter.
    std::vector<float> zeros(2 * 4096, 0.0f);
    for (int call = 0; call < 10; ++call) eq.process(zeros.data(), zeros.data(), 4096);
    constexpr unsigned kFrames = 1 << 15;
    std::vector<float> ir(2 * kFrames, 0.0f);
    // A single frame of 1 in both channels makes the output the impulse response itself, one per
    // channel. The 32768 frames have to be long enough for it to die away, as whatever comes later
    // is cut off.
    ir[0] = ir[1] = 1.0f;
    EXPECT_TRUE(eq.process(ir.data(), ir.data(), kFrames));
    std::vector<double> db;
    for (double f : freqs) {
        std::complex<double> sum[2];
        // Each sum is the Fourier transform of the response at the one frequency f. At frame n, w
        // stands at the angle -2 pi f n / rate, and multiplying by rotate moves it on by one frame
        // without a sine and cosine per sample.
        const std::complex<double> rotate = std::polar(1.0, -2 * M_PI * f / rate);
        std::complex<double> w = 1.0;
        for (unsigned n = 0; n < kFrames; ++n) {
            sum[0] += double(ir[2 * n]) * w;
            sum[1] += double(ir[2 * n + 1]) * w;
            w *= rotate;
            // Repeated multiplication gathers rounding error, so every 1024 frames w is set
            // afresh. It takes the angle of n + 1 because the next pass of the loop is the one
            // that uses it.
            if ((n & 1023) == 1023) w = std::polar(1.0, -2 * M_PI * f * (n + 1) / rate);
        }
        // Both channels got the same impulse, so a difference here means that they are filtered
        // differently or share state. Only the left one is reported below.
        EXPECT_NEAR(std::abs(sum[0]), std::abs(sum[1]), 1e-6);
        db.push_back(20 * std::log10(std::abs(sum[0])));
    }
    return db;
}

// Gets the expected response in dB by running the Python script, which prints one number per
// frequency in the order given. A failed run or a short answer is reported here but still
// returned, so the caller checks the size again before it indexes.
std::vector<double> cookbook(unsigned rate, const std::string& sections, const std::vector<double>& freqs) {
    std::ostringstream cmd;
    // The quotes keep a chain of several sections, which are separated by spaces, together as one
    // argument.
    cmd << testsupport::python() << " " << testsupport::sourceDir() << "/tests/FX/eq_cookbook_response.py " << rate
        << " '" << sections << "'";
    for (double f : freqs) cmd << " " << f;
    int status = 0;
    std::istringstream out(testsupport::capture(cmd.str(), &status));
    EXPECT_EQ(status, 0) << cmd.str();
    std::vector<double> db;
    for (double v; out >> v;) db.push_back(v);
    EXPECT_EQ(db.size(), freqs.size());
    return db;
}

// Gives the text of a gain in dB with six decimals, for example 2.0 gives 6.020600 and 0.5 gives
// -6.020600. The gain must be above 0, since the logarithm of 0 is minus infinity; the killed rows
// therefore write their levels out.
std::string dB(float gain) { return std::to_string(20.0 * std::log10(double(gain))); }

struct ResponseCase {
    const char* name;
    unsigned rate;
    float low, mid, high;
    std::string sections;  // the cookbook chain the gains should give
    // A probeDb of NaN means that the row has no such point, and the test then skips the probe.
    double probeHz, probeDb;  // a point the band must hit
};
// The rows also pin how gains are read: 10 acts as 8, which is 20 log10(8) = 18.0618 dB, while 0,
// 0.001 and -3 all count as killed. A killed band swaps its usual section for a deep cut at
// another frequency plus a second section, so killing is more than a very low gain.
const ResponseCase kResponse[] = {
    {"Low2ShelfPlus6", 44100, 2.0f, 1.0f, 1.0f, "lowshelf:200:" + dB(2.0f) + ":1", 20.0, 6.0206},
    {"LowHalfShelfMinus6", 44100, 0.5f, 1.0f, 1.0f, "lowshelf:200:" + dB(0.5f) + ":1", 20.0, -6.0206},
    {"MidHalfMinus6At1200", 44100, 1.0f, 0.5f, 1.0f, "peaking:1200:" + dB(0.5f) + ":4", 1200.0, -6.0206},
    {"High2ShelfPlus6", 44100, 1.0f, 1.0f, 2.0f, "highshelf:5000:" + dB(2.0f) + ":1", 20000.0, 6.0206},
    {"High10UsedAs8", 44100, 1.0f, 1.0f, 10.0f, "highshelf:5000:" + dB(8.0f) + ":1", 20000.0, 18.0618},
    {"AllThreeAt48000", 48000, 1.5f, 3.0f, 0.25f,
     "lowshelf:200:" + dB(1.5f) + ":1 peaking:1200:" + dB(3.0f) + ":4 highshelf:5000:" + dB(0.25f) + ":1", 1200.0,
     NAN},
    {"LowKilled", 44100, 0.0f, 1.0f, 1.0f, "lowshelf:40:-96:1 peaking:350:9:1", 350.0, NAN},
    {"MidKilled", 44100, 1.0f, 0.001f, 1.0f, "peaking:1500:-96:0.05 notch:1000:3", 1000.0, NAN},
    {"HighKilled", 44100, 1.0f, 1.0f, -3.0f, "highshelf:12000:-96:1 peaking:4000:18:2", 4000.0, NAN},
};
class EQResponse : public testing::TestWithParam<ResponseCase> {};

TEST_P(EQResponse, MatchesCookbookWithinATenthOfADecibel) {
    const ResponseCase& c = GetParam();
    const std::vector<double> freqs = {20, 50, 100, 200, 350, 700, 1000, 1200, 1500, 3000, 5000, 9000, 15000, 20000};
    ThreeBandEQ eq(c.rate);
    fxWrite(eq.low, c.low);
    fxWrite(eq.mid, c.mid);
    fxWrite(eq.high, c.high);
    fxWrite(eq.enabled, true);
    const std::vector<double> got = measure(eq, c.rate, freqs);
    const std::vector<double> want = cookbook(c.rate, c.sections, freqs);
    ASSERT_EQ(want.size(), freqs.size());
    for (size_t i = 0; i < freqs.size(); ++i) {
        // Below -50 dB single-precision filtering sets the floor; deep cuts only need to be deep.
        if (want[i] < -50) {
            // The limit is looser than the -50 that selects this branch, so a wanted -50.5 dB may
            // come out as -46 but not as -44.
            EXPECT_LT(got[i], -45) << freqs[i] << " Hz";
            continue;
        }
        EXPECT_NEAR(got[i], want[i], 0.1) << freqs[i] << " Hz";
    }
    if (!std::isnan(c.probeDb)) {
        // This second measurement uses the same equaliser. The silence at the start of measure
        // keeps the tail of the first impulse out of it.
        const std::vector<double> probe = measure(eq, c.rate, {c.probeHz});
        EXPECT_NEAR(probe[0], c.probeDb, 0.1);
    }
    EXPECT_EQ(fxRead(eq.high), c.high);  // the public gains keep what was written
}

INSTANTIATE_TEST_SUITE_P(Table, EQResponse, testing::ValuesIn(kResponse),
                         [](const auto& info) { return std::string(info.param.name); });

// All three killed: the block that kills them ramps 1 -> 0 (1/n on its last frame), the next blocks
// are silent, and lifting one gain ramps back in from 0 over one block.
TEST(ThreeBandEQ, TotalKillRampsToSilenceAndBack) {
    constexpr unsigned kFrames = 1000;
    ThreeBandEQ eq(44100);
    fxWrite(eq.low, 0.0f);
    fxWrite(eq.mid, 0.0f);
    fxWrite(eq.high, 0.0f);
    fxWrite(eq.enabled, true);

    // The chain the kill sets up, built from filters directly, for the block's unramped output.
    Filter lowBand(Filter::LowShelf, 44100), lowKill(Filter::Parametric, 44100), midBand(Filter::Parametric, 44100),
        midKill(Filter::Bandlimited_Notch, 44100), highBand(Filter::HighShelf, 44100),
        highKill(Filter::Parametric, 44100);
    // These values must follow the ones the equaliser uses when all three bands are killed. They
    // differ from the single kills in kResponse: lowKill and highKill stay at 0 dB instead of 9
    // and 18, and the notch has an octave of 0 instead of 3.
    lowBand.frequency = 40, lowBand.decibel = -100, lowBand.slope = 1;
    lowKill.frequency = 350, lowKill.octave = 1, lowKill.decibel = 0;
    midBand.frequency = 1500, midBand.octave = 0.05f, midBand.decibel = -100;
    midKill.frequency = 1000, midKill.octave = 0;
    highBand.frequency = 12000, highBand.decibel = -100, highBand.slope = 1;
    highKill.frequency = 4000, highKill.octave = 2, highKill.decibel = 0;

    std::vector<float> input(2 * kFrames);
    // The tone has run 700 * 999 / 44100 = 15.857 periods at the last frame, where the input is
    // about -0.78. It is thus well away from a zero crossing where the ramp is smallest.
    for (unsigned i = 0; i < kFrames; ++i) input[2 * i] = input[2 * i + 1] = std::sin(2 * M_PI * 700.0 * i / 44100);
    std::vector<float> chain = input;
    // Each filter works in place on the output of the one before it, so the order of this list is
    // the order of the cascade.
    for (Filter* f : {&lowBand, &lowKill, &midBand, &midKill, &highBand, &highKill}) {
        f->enabled = true;
        ASSERT_TRUE(f->process(chain.data(), chain.data(), kFrames));
    }
    std::vector<float> buffer = input;
    ASSERT_TRUE(runGuarded(eq, buffer));
    float gain = 1.0f;
    const float step = -1.0f / kFrames;
    for (unsigned i = 0; i < kFrames; ++i) {
        ASSERT_NEAR(buffer[2 * i], chain[2 * i] * gain, 1e-6f) << i;
        // The gain is summed step by step, so after the loop it is one step past the last frame
        // and close to 0. That is why the check below takes one step back to reach 0.001.
        gain = gain + step;
    }
    EXPECT_NEAR(gain + (-step), 1.0f / kFrames, 2e-5f);  // the last frame's gain (summed steps)
    EXPECT_GT(std::fabs(chain[2 * (kFrames - 1)]), 0.1f);  // so the last frame's check means something

    for (int call = 0; call < 3; ++call) {
        buffer = input;
        // The call still returns true for a silent block, because the buffer was changed: it held
        // the tone and now holds zeros.
        ASSERT_TRUE(runGuarded(eq, buffer));
        for (float v : buffer) ASSERT_EQ(v, 0.0f);
    }
    fxWrite(eq.low, 0.005f);  // still killed: stays silent
    buffer = input;
    ASSERT_TRUE(runGuarded(eq, buffer));
    for (float v : buffer) ASSERT_EQ(v, 0.0f);

    // One gain above the kill level is enough to end the total kill. Low and high remain killed,
    // so the tone comes back weakened and the check on the second half of the block asks only for
    // a peak above 0.01.
    fxWrite(eq.mid, 1.0f);
    buffer = input;
    ASSERT_TRUE(runGuarded(eq, buffer));
    EXPECT_EQ(buffer[0], 0.0f);
    EXPECT_EQ(buffer[1], 0.0f);
    float late = 0;
    for (unsigned i = kFrames / 2; i < kFrames; ++i) late = std::max(late, std::fabs(buffer[2 * i]));
    EXPECT_GT(late, 0.01f);
}

// Equaliser a is the reference and never sees a bad gain. Both get the same settings and the same
// noise, so any effect of a non-finite gain on b shows up as a difference in the output.
TEST(ThreeBandEQ, NonFiniteGainsLeaveTheBands) {
    ThreeBandEQ a(44100), b(44100);
    for (ThreeBandEQ* eq : {&a, &b}) {
        fxWrite(eq->low, 2.0f);
        fxWrite(eq->mid, 0.5f);
        fxWrite(eq->enabled, true);
        std::vector<float> warm = uniformNoise(512, 3);
        eq->process(warm.data(), warm.data(), 512);
    }
    const float hostile[] = {kNaN, kInf, -kInf};
    for (int call = 0; call < 6; ++call) {
        fxWrite(b.high, hostile[call % 3]);
        // From this call on, low is NaN as well while its band is boosting. The band has to carry
        // on with the last good gain of 2, not drop to unity or fade out.
        if (call == 4) fxWrite(b.low, kNaN);
        std::vector<float> x = uniformNoise(512, 20 + call), y = x;
        EXPECT_TRUE(a.process(x.data(), x.data(), 512));
        EXPECT_TRUE(b.process(y.data(), y.data(), 512));
        // The comparison is exact, and it also fails if a NaN gets into the output, since a NaN is
        // not equal to itself.
        EXPECT_EQ(x, y) << call;
    }
    EXPECT_TRUE(std::isnan(fxRead(b.low)));  // not written back
}

TEST(ThreeBandEQ, SwitchingOffFadesThenPassesThrough) {
    ThreeBandEQ eq(44100);
    fxWrite(eq.low, 3.0f);
    fxWrite(eq.enabled, true);
    std::vector<float> buffer = uniformNoise(512, 4);
    ASSERT_TRUE(runGuarded(eq, buffer));
    fxWrite(eq.enabled, false);
    buffer = uniformNoise(512, 5);
    const std::vector<float> input = buffer;
    // The block in which the switch is noticed still returns true because it carries the fade.
    // Only the next one is left untouched and returns false.
    ASSERT_TRUE(runGuarded(eq, buffer));
    for (size_t i = 2 * 16; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], input[i]);
    buffer = uniformNoise(512, 6);
    const std::vector<float> after = buffer;
    EXPECT_FALSE(runGuarded(eq, buffer));
    EXPECT_EQ(buffer, after);
    EXPECT_FALSE(eq.process(nullptr, buffer.data(), 512));
    EXPECT_FALSE(eq.process(buffer.data(), buffer.data(), 0));
}

struct HostileCase {
    const char* name;
    unsigned rate;
    float low, mid, high;
};
// The rates run from 0 to the largest unsigned value, which is what -1 turns into, and so include
// rates whose half lies below the band frequencies. The gains mix killed, non-finite and very
// large finite values.
constexpr HostileCase kHostile[] = {
    {"Rate0", 0, 2.0f, 0.5f, 0.0f},        {"Rate1", 1, 0.0f, 0.0f, 0.0f},
    {"Rate8000Killed", 8000, 0.0f, 0.0f, 0.0f}, {"Rate96000NaN", 96000, kNaN, 1.0f, 2.0f},
    {"Rate192000Inf", 192000, kInf, -kInf, 1e30f}, {"RateMaxNegative", 4294967295u, -5.0f, 8.0f, 100.0f},
};
class EQHostile : public testing::TestWithParam<HostileCase> {};

TEST_P(EQHostile, StaysClean) {
    const HostileCase& c = GetParam();
    // One frame is the shortest block, where a whole ramp has to fit into a single step. A new
    // equaliser for each size keeps the filter state of one run out of the next.
    for (unsigned frames : {1u, 4096u, 48000u}) {
        ThreeBandEQ eq(c.rate);
        fxWrite(eq.low, c.low);
        fxWrite(eq.mid, c.mid);
        fxWrite(eq.high, c.high);
        fxWrite(eq.enabled, true);
        for (int call = 0; call < 5; ++call) {
            std::vector<float> buffer = uniformNoise(frames, 50 + call);
            runGuarded(eq, buffer);
            for (float v : buffer) ASSERT_TRUE(std::isfinite(v)) << call;
            // Changes made after a call act on the one that follows: calls 0 to 2 run with the
            // row's own gains, call 3 with low at unity, and call 4 with the equaliser switched
            // off.
            if (call == 2) fxWrite(eq.low, 1.0f);
            if (call == 3) fxWrite(eq.enabled, false);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, EQHostile, testing::ValuesIn(kHostile),
                         [](const auto& info) { return std::string(info.param.name); });

// A distinct output gives what in place gives, and the input stays as it was.
TEST(ThreeBandEQ, DistinctOutputMatchesInPlace) {
    // Two equalisers are needed because processing changes the filter state. They must be set up
    // alike, and the gains cover a killed, a boosted and a lowered band at once.
    ThreeBandEQ a(44100), b(44100);
    for (ThreeBandEQ* eq : {&a, &b}) {
        fxWrite(eq->low, 0.0f);
        fxWrite(eq->mid, 2.0f);
        fxWrite(eq->high, 0.5f);
        fxWrite(eq->enabled, true);
    }
    expectDistinctOutputMatchesInPlace(a, b);
}

// The owner writes the public fields from another thread while the audio thread runs blocks
// (ThreadSanitizer must see only atomic accesses).
TEST(ThreeBandEQ, OwnerWritesWhileProcessing) {
    ThreeBandEQ fx(44100);
    fxWrite(fx.enabled, true);
    // The gains repeat every 9, 5 and 7 writes, so their combinations keep changing and pass
    // through killed, unity and boosted bands. Every sixteenth write, starting with the first,
    // switches the equaliser off, which brings the fades out and in into the run.
    runWhileOwnerWrites(fx, [&](int i) {
        fxWrite(fx.low, float(i % 9) * 0.5f);
        fxWrite(fx.mid, float(i % 5) * 0.3f);
        fxWrite(fx.high, float(i % 7));
        fxWrite(fx.enabled, (i & 15) != 0);
    });
}

}  // namespace
