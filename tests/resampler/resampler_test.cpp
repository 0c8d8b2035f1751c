// The resampler: the copy path, reverse play, output counts and positions of small blocks,
// block-split invariance, the working-rate floor, and tone quality beside libsamplerate.
#include <gtest/gtest.h>
#include <samplerate.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "OrvaneSharedFields.h"
#include "mixer/OrvaneMixer.h"
#include "tests/support/RealtimeCheck.h"
#include "timeStretching/OrvaneResampler.h"
#include "tone_snr.h"

using Orvane::Resampler;

namespace {

constexpr float kScale = 1.0f / 32767.0f;
constexpr float kGuard = 12345.678f;

std::vector<int16_t> noise(int frames, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<int16_t> v(size_t(frames) * 2);
    for (auto& s : v) s = int16_t(int(random() % 65536) - 32768);
    return v;
}

std::vector<int16_t> ramp(int frames) {  // frame i = (1000 i, -1000 i)
    std::vector<int16_t> v(size_t(frames) * 2);
    for (int i = 0; i < frames; ++i) {
        v[2 * size_t(i)] = int16_t(1000 * i);
        v[2 * size_t(i) + 1] = int16_t(-1000 * i);
    }
    return v;
}

float lerp(float a, float b, float t) { return a * (1.0f - t) + b * t; }

// Runs one call into an output with guard values behind it; checks the guards.
struct Output {
    std::vector<float> out;
    int count;
};
Output runProcess(Resampler& r, const std::vector<int16_t>& in, int frames, bool reverse, bool hq, float increment,
               size_t capacityFrames) {
    Output run;
    run.out.assign(capacityFrames * 2 + 64, kGuard);
    run.count = r.process(in.data(), run.out.data(), frames, reverse, hq, increment);
    EXPECT_LE(size_t(run.count), capacityFrames);
    for (size_t i = size_t(run.count) * 2; i < run.out.size(); ++i) {
        if (run.out[i] != kGuard) {
            ADD_FAILURE() << "write past the output at value " << i;
            break;
        }
    }
    run.out.resize(size_t(run.count) * 2);
    return run;
}

// ---------------------------------------------------------------------------------------------

TEST(Resampler, CopyPathAtRateOneIsExact) {
    const auto in = noise(1000, 1);
    Resampler r;
    std::vector<int16_t> out16(2000, 7);
    std::vector<float> scratch(2000, kGuard);
    EXPECT_EQ(r.process16(in.data(), scratch.data(), out16.data(), 1000, false, true, 0.0f), 1000);
    EXPECT_EQ(std::memcmp(out16.data(), in.data(), in.size() * 2), 0);
    EXPECT_EQ(scratch[0], kGuard);  // untouched on the copy path

    // Float output is the 16-bit conversion, bit for bit.
    Resampler f;
    std::vector<float> expected(2000), out(2000);
    Orvane::ShortIntToFloat(in.data(), expected.data(), 1000, 2);
    EXPECT_EQ(f.process(in.data(), out.data(), 1000, false, false, 0.0f), 1000);
    EXPECT_EQ(std::memcmp(out.data(), expected.data(), out.size() * sizeof(float)), 0);

    // In place (one buffer for input and output, as the stream reader uses it).
    auto inPlace = in;
    Resampler p;
    EXPECT_EQ(p.process16(inPlace.data(), scratch.data(), inPlace.data(), 1000, false, false, 0.0f), 1000);
    EXPECT_EQ(inPlace, in);
}

TEST(Resampler, CopyThenInterpolationJoinsOnTheNextFrame) {
    // After a copying call the position is 1.0: rate 2 then yields frames 0, 2, 4, 6 of the next
    // block, each exactly (t = 1 lies on the newest frame).
    const auto in = ramp(16);
    Resampler r;
    std::vector<float> out(64);
    ASSERT_EQ(r.process(in.data(), out.data(), 8, false, false, 0.0f), 8);
    r.rate = 2.0f;
    Output run = runProcess(r, std::vector<int16_t>(in.begin() + 16, in.end()), 8, false, false, 0.0f, 8);
    ASSERT_EQ(run.count, 4);
    for (int j = 0; j < 4; ++j) {
        EXPECT_EQ(run.out[2 * size_t(j)], float(in[2 * size_t(8 + 2 * j)]) * kScale);
        EXPECT_EQ(run.out[2 * size_t(j) + 1], float(in[2 * size_t(8 + 2 * j) + 1]) * kScale);
    }
}

TEST(Resampler, ReverseAtRateOneGivesTheFramesBackwards) {
    const auto in = noise(300, 2);
    Resampler r;
    std::vector<float> out(600);
    ASSERT_EQ(r.process(in.data(), out.data(), 300, false, false, 0.0f), 300);  // position 1.0
    for (bool hq : {false}) {
        Output run = runProcess(r, in, 300, true, hq, 0.0f, 300);
        ASSERT_EQ(run.count, 300);
        for (int j = 0; j < 300; ++j) {
            ASSERT_EQ(run.out[2 * size_t(j)], float(in[2 * size_t(299 - j)]) * kScale) << j;
            ASSERT_EQ(run.out[2 * size_t(j) + 1], float(in[2 * size_t(299 - j) + 1]) * kScale) << j;
        }
    }
    // Position is 1.0 again: the next reverse block continues without a gap or a repeat.
    const auto before = noise(10, 3);
    Output next = runProcess(r, before, 10, true, false, 0.0f, 10);
    ASSERT_EQ(next.count, 10);
    EXPECT_EQ(next.out[0], float(before[18]) * kScale);
}

TEST(Resampler, ReverseStreamEqualsReversedForwardStream) {
    // Reading a stream backwards block by block gives what reading the reversed stream forwards
    // gives, for both kernels and a fractional rate.
    const auto in = noise(2000, 4);
    std::vector<int16_t> reversed(in.size());
    for (int i = 0; i < 2000; ++i) {
        reversed[2 * size_t(i)] = in[2 * size_t(1999 - i)];
        reversed[2 * size_t(i) + 1] = in[2 * size_t(1999 - i) + 1];
    }
    for (bool hq : {false, true}) {
        Resampler backwards, forwards;
        backwards.rate = forwards.rate = 0.73f;
        std::vector<float> a(8000), b(8000);
        int na = 0;
        for (int end = 2000; end > 0; end -= 250)
            na += backwards.process(in.data() + 2 * (end - 250), a.data() + 2 * na, 250, true, hq, 0.0f);
        const int nb = forwards.process(reversed.data(), b.data(), 2000, false, hq, 0.0f);
        ASSERT_EQ(na, nb);
        EXPECT_EQ(std::memcmp(a.data(), b.data(), size_t(na) * 2 * sizeof(float)), 0) << "hq " << hq;
    }
}

// ---------------------------------------------------------------------------------------------
// Small cases: counts, values and the position each leaves (seen through one more frame).

TEST(Resampler, FreshHalfRateOfFourFrames) {
    const auto in = ramp(5);
    Resampler r;
    r.rate = 0.5f;
    Output run = runProcess(r, in, 4, false, false, 0.0f, 9);
    ASSERT_EQ(run.count, 9);
    auto f = [&](int i, int c) { return float(in[2 * size_t(i) + size_t(c)]) * kScale; };
    for (int c = 0; c < 2; ++c) {
        const float expected[9] = {0.0f,        lerp(0.0f, f(0, c), 0.5f), f(0, c), lerp(f(0, c), f(1, c), 0.5f),
                                   f(1, c),     lerp(f(1, c), f(2, c), 0.5f), f(2, c), lerp(f(2, c), f(3, c), 0.5f),
                                   f(3, c)};
        for (int j = 0; j < 9; ++j) EXPECT_EQ(run.out[2 * size_t(j) + size_t(c)], expected[j]) << j << " " << c;
    }
    // Position 0.5: one more frame gives its midpoint with frame 3, then the frame itself.
    Output next = runProcess(r, std::vector<int16_t>(in.begin() + 8, in.end()), 1, false, false, 0.0f, 2);
    ASSERT_EQ(next.count, 2);
    EXPECT_EQ(next.out[0], lerp(f(3, 0), f(4, 0), 0.5f));
    EXPECT_EQ(next.out[2], f(4, 0));
}

struct CountCase {
    const char* name;
    float rate;
    int frames;
    bool highQuality;
    int expectedCount;
    int expectedNextCount;  // frames from a following 1-frame block: tells the position left
};

// All start at position 1.0 (after a copying call of one frame).
const CountCase kCountCases[] = {
    {"half8", 0.5f, 8, false, 15, 2},          // position 0.5 afterwards
    {"double8", 2.0f, 8, false, 4, 1},         // position 1.0: the next frame is output
    {"double8hq", 2.0f, 8, true, 4, 1},
    {"quarter9", 0.25f, 9, false, 33, 4},      // floor((9 - 1) / 0.25) + 1; position 0.25
    {"oneFrame", 0.75f, 1, false, 1, 1},
    {"fastOneFrame", 3.0f, 1, false, 1, 0},
};

void PrintTo(const CountCase& c, std::ostream* os) { *os << c.name; }

class ResamplerCount : public ::testing::TestWithParam<CountCase> {};

TEST_P(ResamplerCount, OutputCountAndPosition) {
    const CountCase& c = GetParam();
    const auto in = noise(c.frames + 1, 5);
    Resampler r;
    std::vector<float> out(2);
    ASSERT_EQ(r.process(in.data(), out.data(), 1, false, false, 0.0f), 1);  // position 1.0
    r.rate = c.rate;
    Output run = runProcess(r, in, c.frames, false, c.highQuality, 0.0f, size_t(c.frames / c.rate) + 1);
    EXPECT_EQ(run.count, c.expectedCount);
    EXPECT_EQ(r.rate, c.rate);
    Output next = runProcess(r, std::vector<int16_t>(in.end() - 2, in.end()), 1, false, c.highQuality, 0.0f, 8);
    EXPECT_EQ(next.count, c.expectedNextCount);
}

INSTANTIATE_TEST_SUITE_P(Cases, ResamplerCount, ::testing::ValuesIn(kCountCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Resampler, OneFrameBlockPastPositionOneOnlyMovesOn) {
    const auto in = ramp(4);
    Resampler r;
    std::vector<float> out(8);
    ASSERT_EQ(r.process(in.data(), out.data(), 1, false, false, 0.0f), 1);
    r.rate = 2.5f;
    ASSERT_EQ(r.process(in.data() + 2, out.data(), 1, false, false, 0.0f), 1);  // t = 1, leaves 2.5
    Output run = runProcess(r, std::vector<int16_t>(in.begin() + 4, in.begin() + 6), 1, false, false, 0.0f, 4);
    EXPECT_EQ(run.count, 0);  // 2.5 -> 1.5
    Output next = runProcess(r, std::vector<int16_t>(in.begin() + 6, in.end()), 1, false, false, 0.0f, 4);
    EXPECT_EQ(next.count, 0);  // 1.5 -> 0.5
    Output last = runProcess(r, std::vector<int16_t>(in.begin() + 6, in.end()), 1, false, false, 0.0f, 4);
    EXPECT_EQ(last.count, 1);  // 0.5 lies before the new frame
}

// Steady state on the audio thread: every path (copy, linear, polynomial, reverse, glide, the
// 16-bit output) with the rate changed between calls neither allocates nor locks
// (tests/support/RealtimeCheck.h).
TEST(Resampler, SteadyStateCallsNeitherAllocateNorLock) {
    REQUIRE_REALTIME_CHECK();
    const std::vector<int16_t> in = noise(512, 17);
    std::vector<float> out(size_t(512 / Resampler::minimumRate + 2) * 2), scratch(out.size());
    std::vector<int16_t> out16(out.size());
    const float rates[] = {1.0f, 0.5f, 1.7f, 0.05f, 4.0f, 1.0f};
    Resampler r;
    for (int warm = 0; warm < 2; warm++) r.process(in.data(), out.data(), 512, false, true);
    testsupport::RealtimeCheck check("resampler");
    for (int i = 0; i < 600; i++) {
        testsupport::AudioSection section;
        r.rate = rates[i % 6];
        const bool reverse = (i / 6) % 2, hq = (i / 12) % 2;
        const float glide = (i / 24) % 2 ? 0.0001f : 0.0f;
        if ((i / 48) % 2) r.process16(in.data(), scratch.data(), out16.data(), 512, reverse, hq, glide);
        else r.process(in.data(), out.data(), 512, reverse, hq, glide);
        if (i % 97 == 0) r.reset();
    }
}

TEST(Resampler, BadArgumentsCountAsDefaults) {
    const auto in = noise(500, 6);
    // An increment out of range or NaN is 0; a NaN rate is 1 (a copying call leaves it NaN).
    for (float increment : {150.0f, -150.0f, NAN, INFINITY}) {
        Resampler a, b;
        a.rate = b.rate = 0.8f;
        Output x = runProcess(a, in, 500, false, true, increment, 700);
        Output y = runProcess(b, in, 500, false, true, 0.0f, 700);
        EXPECT_EQ(x.out, y.out) << increment;
    }
    Resampler n;
    n.rate = NAN;
    std::vector<float> out(1000), expected(1000);
    EXPECT_EQ(n.process(in.data(), out.data(), 500, false, false, 0.0f), 500);
    Orvane::ShortIntToFloat(in.data(), expected.data(), 500, 2);
    EXPECT_EQ(out, expected);
    EXPECT_TRUE(std::isnan(n.rate));
    EXPECT_EQ(n.process(in.data(), out.data(), 500, true, false, 0.0f), 500);  // interpolating at 1
    EXPECT_EQ(n.rate, 1.0f);
    EXPECT_EQ(n.process(in.data(), out.data(), 0, false, false, 0.0f), 0);
    EXPECT_EQ(n.process(in.data(), out.data(), -5, false, false, 0.0f), 0);
}

TEST(Resampler, RateAtOrBelowZeroIsHeldAtTheFloor) {
    // Set to 0 or below, or glided there, the working rate stops at minimumRate: the output is
    // bounded by numberOfFrames / minimumRate + 1 and nothing is written past it.
    const auto in = noise(400, 7);
    const size_t bound = size_t(400 / Resampler::minimumRate) + 2;
    struct Case {
        float rate, increment;
    } cases[] = {{0.0f, 0.0f}, {-3.0f, 0.0f}, {1.0f, -1.0f}, {0.5f, -0.01f}, {2.0f, -100.0f}};
    for (const Case& c : cases) {
        for (bool hq : {false, true}) {
            Resampler r;
            r.rate = c.rate;
            Output run = runProcess(r, in, 400, false, hq, c.increment, bound);
            EXPECT_GT(run.count, 0);
            EXPECT_GE(r.rate, Resampler::minimumRate) << c.rate << " " << c.increment;
        }
    }
    // The lowest rates callers use pass unchanged: 0.05 (player), 1/6 (8 kHz streams to 48 kHz).
    for (float rate : {0.05f, 8000.0f / 48000.0f}) {
        Resampler r;
        r.rate = rate;
        Output run = runProcess(r, in, 400, false, false, 0.0f, size_t(400 / rate) + 2);
        EXPECT_NEAR(run.count, std::floor(400 / rate) + 1, 1.0) << rate;  // from position 0
        EXPECT_EQ(r.rate, rate);
    }
}

TEST(Resampler, GlideEndsAtStartPlusIncrementPerStep) {
    const auto in = noise(1001, 8);
    Resampler r;
    r.rate = 0.5f;
    const float increment = (1.5f - 0.5f) / 1000.0f;
    Output run = runProcess(r, in, 1001, false, true, increment, 2100);
    EXPECT_NEAR(r.rate, 1.5f, 1e-3f);  // 1000 steps over 1001 frames
    // Frames out ~ integral of 1 / rate over the input: ln(3) x 1000.
    EXPECT_NEAR(run.count, std::log(3.0) * 1000.0, 5.0);
}

// The player's control thread writes `rate` while the audio thread runs blocks that glide and
// write the rate they end with back. Under ThreadSanitizer this is the race check; everywhere,
// every block stays within the output bound of the lowest rate and finite.
TEST(Resampler, RateWrittenFromAControlThreadDuringBlocks) {
    Resampler r;
    const auto in = noise(512, 11);
    const int bound = int(512 / Resampler::minimumRate) + 2;
    std::vector<float> out(2 * size_t(bound));
    const float rates[] = {0.5f, 1.0f, 2.0f, NAN, -1.0f, 1.5f, 0.05f};
    std::atomic<bool> stop{false};
    std::thread control([&] {
        for (unsigned i = 0; !stop.load(std::memory_order_relaxed); i++) {
            Orvane::sharedStore(r.rate, rates[i % std::size(rates)]);
            std::this_thread::yield();
        }
    });
    for (int k = 0; k < 2000; k++) {
        const float increment = (k % 3 == 0) ? 0.0f : ((k & 1) ? 0.0005f : -0.0005f);
        const int produced = r.process(in.data(), out.data(), 512, k % 5 == 0, k % 2 == 0, increment);
        ASSERT_LE(produced, bound) << "block " << k;
        for (int i = 0; i < 2 * produced; i++) ASSERT_TRUE(std::isfinite(out[size_t(i)])) << "block " << k;
    }
    stop.store(true, std::memory_order_relaxed);
    control.join();
    r.process(in.data(), out.data(), 512, true, true, 0.0f);  // interpolating: writes the rate back
    EXPECT_TRUE(std::isfinite(r.rate));
    EXPECT_GE(r.rate, Resampler::minimumRate);
}

// ---------------------------------------------------------------------------------------------

struct SplitCase {
    const char* name;
    float rate;
    bool reverse;
};

const SplitCase kSplitCases[] = {
    {"slow", 0.37f, false}, {"half", 0.5f, false},   {"nearOne", 0.9987f, false},
    {"fast", 1.31f, false}, {"double", 2.0f, false}, {"veryFast", 3.7f, false},
    {"slowReverse", 0.61f, true}, {"oneReverse", 1.0f, true}, {"fastReverse", 1.83f, true},
};

void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

class ResamplerSplit : public ::testing::TestWithParam<SplitCase> {};

TEST_P(ResamplerSplit, BlocksOfAnySizeGiveTheWholeBlockBitExact) {
    const SplitCase& c = GetParam();
    constexpr int kFrames = 6000;
    const auto in = noise(kFrames, 9);
    const size_t capacity = size_t(kFrames / c.rate) + 8;
    for (bool hq : {false, true}) {
        Resampler whole;
        whole.rate = c.rate;
        Output reference = runProcess(whole, in, kFrames, c.reverse, hq, 0.0f, capacity);

        std::mt19937 random(11);
        for (int trial = 0; trial < 3; ++trial) {
            Resampler split;
            split.rate = c.rate;
            std::vector<float> out(capacity * 2 + 64, kGuard);
            int produced = 0;
            // Forward: blocks in order; reverse: blocks from the end of the stream to its start.
            int done = 0;
            while (done < kFrames) {
                int n = trial == 0 ? 1 : 1 + int(random() % (trial == 1 ? 7 : 700));
                if (n > kFrames - done) n = kFrames - done;
                const int start = c.reverse ? kFrames - done - n : done;
                produced += split.process(in.data() + 2 * start, out.data() + 2 * produced, n, c.reverse, hq, 0.0f);
                done += n;
            }
            ASSERT_EQ(produced, reference.count) << "hq " << hq << " trial " << trial;
            EXPECT_EQ(std::memcmp(out.data(), reference.out.data(), size_t(produced) * 2 * sizeof(float)), 0)
                << "hq " << hq << " trial " << trial;
            EXPECT_EQ(out[size_t(produced) * 2], kGuard);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, ResamplerSplit, ::testing::ValuesIn(kSplitCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Resampler, Process16IsProcessConverted) {
    const auto in = noise(3000, 12);
    for (bool hq : {false, true}) {
        Resampler a, b;
        a.rate = b.rate = 0.77f;
        std::vector<float> floats(8000), scratch(8000);
        std::vector<int16_t> shorts(8000), expected(8000);
        const int na = a.process(in.data(), floats.data(), 3000, false, hq, 0.0f);
        auto inPlace = in;
        inPlace.resize(8000);
        const int nb = b.process16(inPlace.data(), scratch.data(), inPlace.data(), 3000, false, hq, 0.0f);
        ASSERT_EQ(na, nb);
        Orvane::FloatToShortInt(floats.data(), expected.data(), unsigned(na), 2);
        EXPECT_EQ(std::memcmp(inPlace.data(), expected.data(), size_t(na) * 4), 0);
    }
}

TEST(Resampler, NonFiniteInputDoesNotStick) {
    // Full-scale input cannot make non-finite values, but a NaN rate mid-stream must not either.
    auto in = noise(200, 13);
    Resampler r;
    r.rate = 0.9f;
    std::vector<float> out(1000);
    r.process(in.data(), out.data(), 200, false, true, 0.0f);
    r.rate = INFINITY;  // counts as 1
    r.process(in.data(), out.data(), 200, false, true, 0.0f);
    r.rate = 0.9f;
    const int n = r.process(in.data(), out.data(), 200, true, true, 0.0f);
    for (int i = 0; i < 2 * n; ++i) ASSERT_TRUE(std::isfinite(out[size_t(i)]));
}

// ---------------------------------------------------------------------------------------------
// Tone quality at a fractional rate, beside libsamplerate's best sinc converter. Each output is
// fitted with a sinusoid of the expected frequency (least squares, any phase and delay); the
// residual is the error (tone_snr.h).

TEST(Resampler, ToneQualityBesideLibsamplerate) {
    constexpr int kFrames = 44100;
    const double rate = 44100.0 / 48000.0;  // 44.1 kHz played at 48 kHz
    std::printf("%-8s %10s %10s %12s\n", "tone Hz", "linear dB", "6-point dB", "libsamplerate");
    const double tones[] = {100.0, 1000.0, 5000.0, 11025.0};
    for (double hz : tones) {
        std::vector<int16_t> in(size_t(kFrames) * 2);
        std::vector<float> inFloat(size_t(kFrames) * 2);
        for (int i = 0; i < kFrames; ++i) {
            const double v = 0.5 * std::sin(2 * M_PI * hz / 44100.0 * i);
            in[2 * size_t(i)] = in[2 * size_t(i) + 1] = int16_t(std::lrint(v * 32767.0));
            inFloat[2 * size_t(i)] = inFloat[2 * size_t(i) + 1] = float(in[2 * size_t(i)]) / 32767.0f;
        }
        const double cyclesPerOutputFrame = hz / 44100.0 * rate;
        double snr[2];
        for (int hq = 0; hq < 2; ++hq) {
            Resampler r;
            r.rate = float(rate);
            std::vector<float> out(size_t(kFrames / rate + 8) * 2);
            const int n = r.process(in.data(), out.data(), kFrames, false, hq != 0, 0.0f);
            snr[hq] = resamplertest::toneSnr(out, n, cyclesPerOutputFrame, 64);
        }
        std::vector<float> peer(size_t(kFrames / rate + 8) * 2);
        SRC_DATA data{};
        data.data_in = inFloat.data();
        data.data_out = peer.data();
        data.input_frames = kFrames;
        data.output_frames = long(peer.size() / 2);
        data.src_ratio = 1.0 / rate;
        ASSERT_EQ(src_simple(&data, SRC_SINC_BEST_QUALITY, 2), 0);
        const double peerSnr = resamplertest::toneSnr(peer, int(data.output_frames_gen), cyclesPerOutputFrame, 256);
        std::printf("%-8.0f %10.1f %10.1f %12.1f\n", hz, snr[0], snr[1], peerSnr);
        // libsamplerate reaches the 16-bit floor; the six-point kernel stays above 60 dB for tones
        // inside its 2x-oversampled band (below a quarter of the sample rate) and is well ahead
        // of linear interpolation wherever the tone is above the 16-bit floor.
        EXPECT_GT(peerSnr, 80.0);
        if (hz >= 1000.0) {
            EXPECT_GT(snr[1], snr[0] + 10.0) << hz;
        }
        if (hz <= 5000.0) {
            EXPECT_GT(snr[1], 60.0) << hz;
        }
    }
}

}  // namespace
