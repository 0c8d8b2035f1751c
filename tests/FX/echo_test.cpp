// Delay and Echo: the echo's impulse response against a float32 step-by-step reference, the
// ring-out and its end, the delay at 0 ms, delayed reads, crossfaded delay changes and clamps.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "FX/OrvaneEcho.h"
#include "mixer/OrvaneMixer.h"
#include "FxTestSupport.h"
#include "CaseNames.h"

using Orvane::Delay;
using Orvane::Echo;
using Orvane::fxRead;
using Orvane::fxWrite;
using OrvaneFxTest::kInf;
using OrvaneFxTest::kNaN;
using OrvaneFxTest::uniformNoise;

namespace {

using casenames::PrintTo;

// ---- Echo ---------------------------------------------------------------------------------------

// The echo with constant gains, one frame at a time in single precision: the line at the
// position is fed back times decay plus the input; the output is the input times dry plus the
// line (after its write) times wet; the line is not read during its first pass.
struct EchoModel {
    std::vector<float> line;
    size_t pos = 0;
    bool firstPass = true;
    float dry, wet, decay;
    void frame(const float* x, float* y) {
        float* s = &line[2 * pos];
        for (int c = 0; c < 2; ++c) {
            if (firstPass) {
                s[c] = x[c] * 1.0f;
                y[c] = x[c] * dry;
            } else {
                s[c] = s[c] * decay + x[c] * 1.0f;
                y[c] = x[c] * dry + s[c] * wet;
            }
        }
        if (++pos == line.size() / 2) {
            pos = 0;
            firstPass = false;
        }
    }
};

struct ImpulseCase {
    const char* name;
    unsigned rate;
    float bpm, beats, dry, wet, decay;
    unsigned enableBlock, block;
};
const ImpulseCase kImpulses[] = {
    {"120bpm_quarter_48k", 48000, 120, 0.25f, 1.0f, 0.5f, 0.5f, 512, 512},
    {"128bpm_half_44k", 44100, 128, 0.5f, 0.8f, 0.7f, 0.6f, 1000, 777},
    {"93bpm_third_44k", 44100, 93, 0.3333f, 1.0f, 1.0f, 0.99f, 64, 4096},
    {"250bpm_32nd_8k", 8000, 250, 0.03125f, 0.5f, 0.3f, 0.9f, 16, 100},
};

class EchoImpulse : public ::testing::TestWithParam<ImpulseCase> {};

TEST_P(EchoImpulse, TapsMatchTheFloat32Reference) {
    const ImpulseCase c = GetParam();
    Echo e(c.rate, 48000);
    fxWrite(e.bpm, c.bpm);
    fxWrite(e.beats, c.beats);
    fxWrite(e.dry, c.dry);
    fxWrite(e.wet, c.wet);
    fxWrite(e.decay, c.decay);
    fxWrite(e.enabled, true);
    const size_t N = size_t(std::lround(60.0f / c.bpm * float(c.rate) * c.beats));

    // Enabling block of silence: the gains ramp, the line takes zeros.
    std::vector<float> z(2 * c.enableBlock, 0.0f);
    ASSERT_TRUE(e.process(z.data(), z.data(), c.enableBlock));
    EchoModel m;
    m.line.assign(2 * N, 0.0f);
    m.dry = c.dry;
    m.wet = c.wet;
    m.decay = c.decay;
    for (unsigned i = 0; i < c.enableBlock; ++i) {
        float zx[2] = {0, 0}, zy[2];
        m.frame(zx, zy);
    }

    // Impulses: one in the first pass of the line, one after it (tap 0 then carries dry + wet).
    const size_t total = 6 * N + 3 * c.block;
    std::vector<float> x(2 * total, 0.0f);
    const size_t t0 = 3, t1 = N + N / 2 + 1;
    x[2 * t0] = 1.0f;
    x[2 * t0 + 1] = -0.5f;
    x[2 * t1] = 0.25f;
    std::vector<float> y = x;
    y.push_back(777.0f);
    for (size_t done = 0; done < total;) {
        const unsigned n = unsigned(std::min<size_t>(c.block, total - done));
        ASSERT_TRUE(e.process(y.data() + 2 * done, y.data() + 2 * done, n));
        done += n;
    }
    ASSERT_EQ(y.back(), 777.0f);
    std::vector<float> r(2 * total);
    for (size_t f = 0; f < total; ++f) m.frame(&x[2 * f], &r[2 * f]);
    for (size_t i = 0; i < 2 * total; ++i) ASSERT_EQ(y[i], r[i]) << "sample " << i;

    // Closed form of the first impulse's taps: wet x decay^k at t0 + k N (k >= 1).
    const bool firstPassAtT0 = c.enableBlock + t0 < N;
    EXPECT_EQ(y[2 * t0], firstPassAtT0 ? c.dry : c.dry + c.wet);
    double g = c.wet;
    for (int k = 1; k <= 4 && t0 + k * N < t1; ++k) {
        g *= c.decay;
        EXPECT_NEAR(y[2 * (t0 + k * N)], g, 1e-6) << "tap " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, EchoImpulse, ::testing::ValuesIn(kImpulses),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Echo, DelayLengthAndClamps) {
    Echo e(48000, 48000);
    fxWrite(e.bpm, 30.0f);
    fxWrite(e.decay, 1.0f);
    fxWrite(e.wet, kNaN);
    fxWrite(e.dry, kInf);
    fxWrite(e.beats, -kInf);
    fxWrite(e.enabled, true);
    std::vector<float> b(2 * 64, 0.0f);
    e.process(b.data(), b.data(), 64);
    EXPECT_EQ(fxRead(e.bpm), 40.0f);
    EXPECT_EQ(fxRead(e.decay), 0.99f);
    EXPECT_EQ(fxRead(e.wet), 0.5f);
    EXPECT_EQ(fxRead(e.dry), 0.5f);
    EXPECT_EQ(fxRead(e.beats), 0.5f);

    // 0.5 beat at 120 bpm and 48 kHz: 12000 frames. Impulse after the first pass.
    Echo d(48000, 48000);
    fxWrite(d.bpm, 120.0f);
    fxWrite(d.wet, 1.0f);
    fxWrite(d.decay, 0.0f);
    fxWrite(d.enabled, true);
    std::vector<float> x(2 * 12000 * 3, 0.0f);
    d.process(x.data(), x.data(), 12000);  // enabling block, one whole pass
    x.assign(x.size(), 0.0f);
    x[0] = 1.0f;
    d.process(x.data(), x.data(), 36000);
    EXPECT_EQ(x[0], 2.0f);
    EXPECT_EQ(x[2 * 12000], 0.0f);  // decay 0: one tap only, which is tap 0
    // setMix.
    e.setMix(0.25f);
    EXPECT_EQ(fxRead(e.wet), 0.25f);
    EXPECT_EQ(fxRead(e.dry), 1.0f);
    e.setMix(0.8f);
    EXPECT_EQ(fxRead(e.wet), 0.8f);
    EXPECT_FLOAT_EQ(fxRead(e.dry), 0.7f);
    e.setMix(2.0f);
    EXPECT_EQ(fxRead(e.wet), 1.0f);
    EXPECT_EQ(fxRead(e.dry), 0.5f);
    e.setMix(kNaN);
    EXPECT_EQ(fxRead(e.wet), 1.0f);
}

// Ring-out ends: quiet tails, wet 0, decay 0 and a silent line all end in a bounded number of
// calls, with one fade block and then false.
struct RingCase {
    const char* name;
    float wet, decay, level;
    int maxCalls;
};
const RingCase kRings[] = {
    {"normal_tail", 0.5f, 0.5f, 0.5f, 200}, {"wet_0", 0.0f, 0.5f, 0.5f, 4},  {"decay_0", 0.5f, 0.0f, 0.5f, 8},
    {"silent_line", 0.5f, 0.5f, 0.0f, 8},   {"long_tail", 1.0f, 0.99f, 0.9f, 4000},
};

class EchoRingOut : public ::testing::TestWithParam<RingCase> {};

TEST_P(EchoRingOut, EndsAndThenReturnsFalse) {
    const RingCase c = GetParam();
    Echo e(44100, 48000);
    fxWrite(e.bpm, 240.0f);
    fxWrite(e.beats, 0.25f);  // 2756 frames
    fxWrite(e.wet, c.wet);
    fxWrite(e.decay, c.decay);
    fxWrite(e.enabled, true);
    for (int i = 0; i < 8; ++i) {
        auto x = uniformNoise(1024, i, c.level);
        ASSERT_TRUE(e.process(x.data(), x.data(), 1024));
    }
    fxWrite(e.enabled, false);
    int calls = 0;
    std::vector<float> x(2 * 1024, 0.0f);
    while (e.process(x.data(), x.data(), 1024)) {
        ASSERT_LT(++calls, c.maxCalls) << "still ringing";
        for (float v : x) ASSERT_TRUE(std::isfinite(v));
        x.assign(x.size(), 0.0f);
    }
    EXPECT_GT(calls, 0);
    EXPECT_FALSE(e.process(x.data(), x.data(), 1024));
}

INSTANTIATE_TEST_SUITE_P(Cases, EchoRingOut, ::testing::ValuesIn(kRings),
                         [](const auto& info) { return std::string(info.param.name); });

// A NaN or an infinity in the input sounds in its own frame (the dry path) and never enters the
// feedback: every later output is finite, also with a decay of 0 (NaN x 0 would stay NaN).
TEST(Echo, NonFiniteInputDoesNotCirculate) {
    for (float decay : {0.5f, 0.0f}) {
        for (float bad : {kNaN, kInf}) {
            Echo e(44100, 48000);
            fxWrite(e.bpm, 240.0f);
            fxWrite(e.beats, 0.25f);  // 2756 frames
            fxWrite(e.decay, decay);
            fxWrite(e.enabled, true);
            for (int i = 0; i < 4; ++i) {
                auto x = uniformNoise(1024, i, 0.5f);
                e.process(x.data(), x.data(), 1024);
            }
            auto x = uniformNoise(1024, 9, 0.5f);
            x[2 * 100] = bad;
            e.process(x.data(), x.data(), 1024);
            EXPECT_FALSE(std::isfinite(x[2 * 100]));
            for (size_t i = 2 * 101; i < x.size(); ++i) ASSERT_TRUE(std::isfinite(x[i])) << i;
            for (int i = 0; i < 12; ++i) {
                auto y = uniformNoise(1024, 20 + i, 0.5f);
                e.process(y.data(), y.data(), 1024);
                for (float v : y) ASSERT_TRUE(std::isfinite(v)) << "decay " << decay << " block " << i;
            }
        }
    }
}

TEST(Echo, DisableDuringFadeInForgetsTheLineAndTinyRatesTerminate) {
    Echo e(44100, 48000);
    fxWrite(e.enabled, true);
    std::vector<float> x(2 * 64, 0.5f), y = x;
    fxWrite(e.enabled, false);
    EXPECT_FALSE(e.process(x.data(), y.data(), 64));
    EXPECT_EQ(y, x);
    // A delay of less than one frame (rate 0, and 66 Hz at 250 bpm, 1/32 beat) still advances.
    for (unsigned rate : {0u, 1u, 66u}) {
        Echo t(rate, 48000);
        fxWrite(t.bpm, 250.0f);
        fxWrite(t.beats, 0.03125f);
        fxWrite(t.enabled, true);
        std::vector<float> b(2 * 4096, 0.25f);
        EXPECT_TRUE(t.process(b.data(), b.data(), 4096));
        EXPECT_TRUE(t.process(b.data(), b.data(), 4096));
        for (float v : b) ASSERT_TRUE(std::isfinite(v));
    }
    // Null input: the line plays out times wet and decays.
    Echo n(48000, 48000);
    fxWrite(n.bpm, 120.0f);
    fxWrite(n.beats, 0.03125f);  // 750 frames
    fxWrite(n.enabled, true);
    std::vector<float> in(2 * 1500, 0.5f), out(2 * 1500);
    n.process(in.data(), out.data(), 1500);
    n.process(in.data(), out.data(), 1500);
    EXPECT_TRUE(n.process(nullptr, out.data(), 1500));
    EXPECT_NE(out[0], 0.0f);
}

// ---- Delay --------------------------------------------------------------------------------------

TEST(Delay, ZeroMsReturnsTheInputBitExactFromTheSecondCall) {
    Delay d(100, 48000, 1000, 48000);  // a line of 30720 frames: blocks split at its end
    for (int call = 0; call < 150; ++call) {
        const unsigned n = 1 + (call * 337) % 1000;
        auto x = uniformNoise(n, call, 0.5f);
        const float* y = d.process(x.data(), int(n));
        ASSERT_NE(y, nullptr);
        if (call == 0) continue;  // the first call crossfades from the initial read position
        for (size_t i = 0; i < 2 * n; ++i) ASSERT_EQ(y[i], x[i]) << "call " << call;
    }
}

// Delayed output equals the input trunc(ms x rate / 1000) frames earlier, with silence before
// the first input; a change crossfades linearly from the old to the new delayed signal.
TEST(Delay, DelaysAndCrossfadesAChange) {
    const unsigned rate = 48000, block = 480;
    Delay d(500, rate, block, rate);
    fxWrite(d.delayMs, 100.0f);
    const size_t total = 100 * block;
    const auto x = uniformNoise(total, 3, 0.5f);
    auto at = [&](long f, int c) { return f < 0 ? 0.0f : x[2 * f + c]; };
    std::vector<float> out(2 * total);
    for (size_t b = 0; b < total / block; ++b) {
        if (b == 50) fxWrite(d.delayMs, 200.0f);
        const float* y = d.process(const_cast<float*>(x.data()) + 2 * b * block, int(block));
        std::copy(y, y + 2 * block, out.begin() + long(2 * b * block));
    }
    // Blocks 1..49: 4800 frames of delay; 51..: 9600.
    for (size_t f = block; f < 50 * block; ++f)
        ASSERT_EQ(out[2 * f], at(long(f) - 4800, 0)) << f;
    for (size_t f = 51 * block; f < total; ++f)
        ASSERT_EQ(out[2 * f + 1], at(long(f) - 9600, 1)) << f;
    std::vector<float> a(2 * block), b(2 * block), e(2 * block);
    for (size_t i = 0; i < block; ++i)
        for (int c = 0; c < 2; ++c) {
            a[2 * i + c] = at(long(50 * block + i) - 4800, c);
            b[2 * i + c] = at(long(50 * block + i) - 9600, c);
        }
    Orvane::CrossStereo(a.data(), b.data(), e.data(), 1, 0, 0, 1, block);
    for (size_t i = 0; i < 2 * block; ++i) ASSERT_EQ(out[2 * 50 * block + i], e[i]) << i;
}

TEST(Delay, ClampsNaNAndResets) {
    Delay d(5000, 48000, 512, 48000);
    std::vector<float> x(2 * 512, 0.25f);
    fxWrite(d.delayMs, 9000.0f);
    ASSERT_NE(d.process(x.data(), 512), nullptr);
    EXPECT_EQ(fxRead(d.delayMs), 5000.0f);
    fxWrite(d.delayMs, kNaN);
    d.process(x.data(), 512);
    EXPECT_EQ(fxRead(d.delayMs), 0.0f);
    fxWrite(d.delayMs, -kInf);
    d.process(x.data(), 512);
    EXPECT_EQ(fxRead(d.delayMs), 0.0f);
    // Reset by a null input: silence where nothing was written since.
    EXPECT_EQ(d.process(nullptr, 512), nullptr);
    fxWrite(d.delayMs, 50.0f);
    const float* y = d.process(x.data(), 512);
    for (size_t i = 0; i < 1024; ++i) ASSERT_EQ(y[i], 0.0f);
}

// Rates above the maximum the line was built for: the delay in frames is held within the line
// and every read stays inside it (AddressSanitizer checks the rest).
TEST(Delay, RatesAboveTheMaximumStayInsideTheLine) {
    Delay d(5000, 48000, 48000, 192000);  // 5 s at 192 kHz is more than the line holds
    fxWrite(d.delayMs, 5000.0f);
    std::vector<float> x(2 * 48000);
    for (int call = 0; call < 6; ++call) {
        for (size_t i = 0; i < x.size(); ++i) x[i] = float(call * 48000 + i / 2);
        const float* y = d.process(x.data(), 48000);
        ASSERT_NE(y, nullptr);
        for (size_t i = 0; i < x.size(); ++i) ASSERT_TRUE(std::isfinite(y[i]));
    }
    // Frame counts beyond the maximum are cut to it, never read past the line.
    std::vector<float> big(2 * 60000, 0.1f);
    EXPECT_NE(d.process(big.data(), 60000), nullptr);
    EXPECT_NE(d.process(big.data(), 0), nullptr);
    EXPECT_NE(d.process(big.data(), -5), nullptr);
}

}  // namespace
