// Time stretcher: parameter handling, modes, and quality measured on steady tones, group
// offsets, durations and pitch (the measures live in stretch_measure.cpp; the comparison with
// Rubber Band and SoundTouch is the harness in bench/timestretch).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "OrvaneAudioBuffers.h"
#include "OrvaneSharedFields.h"
#include "stretch_measure.h"
#include "tests/support/RealtimeCheck.h"
#include "timeStretching/OrvaneTimeStretching.h"
#include "CaseNames.h"

using Orvane::TimeStretching;
namespace sm = stretchmeasure;

namespace {

using casenames::PrintTo;

constexpr int kRate = 44100;
#ifdef ORVANE_SANITIZE_BUILD
constexpr bool kSanitized = true;  // shorter signals, every third group offset
#else
constexpr bool kSanitized = false;
#endif

// One finished offline run: all the interleaved stereo output, plus the hop that the duration and
// click tests take as their timing tolerance in frames.
struct StretchRun {
    std::vector<float> output;
    int hop = 0;  // nominal synthesis hop
};

// Runs a whole signal through a fresh stretcher, so no phases or queued audio carry over between
// calls. The default minimum rate of 0.5 leaves the slowest tempo case, 0.6, unclamped; a negative
// value selects the low-latency configuration. Formant correction is not set here, so the formant
// test builds its own stretcher.
StretchRun stretch(const std::vector<float>& input, float rate, int cents, int quality, float minimumRate = 0.5f,
            int block = 512) {
    TimeStretching ts(kRate, minimumRate);
    ts.rate = rate;
    ts.pitchShiftCents = cents;
    ts.quality = uint8_t(quality);
    sm::Stretcher s;
    // Empties the stretcher after each input block. The lambda holds `ts` by reference, so it must
    // not outlive this call. `finish` stays unset and nothing is flushed at the end, so callers
    // that measure late frames append silence or leave a margin.
    s.process = [&](const float* in, int frames, std::vector<float>& out) {
        ts.addInput(const_cast<float*>(in), frames);
        const int ready = ts.getOutputLengthFrames();
        if (ready > 0) {
            // The old size is kept because resize may move the storage: the write position has to
            // be computed from data() after the resize.
            const size_t at = out.size();
            out.resize(at + size_t(ready) * 2);
            EXPECT_TRUE(ts.getOutput(out.data() + at, ready));
        }
    };
    StretchRun r;
    r.output = sm::runBlocks(s, input, block, nullptr);
    // The rate is read back after the run, so the hop reflects the value the stretcher took over,
    // not the one requested. An analysis hop of 512 at rate 0.8 gives 640 output frames.
    r.hop = int(std::lround(ts.getAnalysisHop() / double(ts.rate)));
    return r;
}

// Frequencies at which to look for the partials in the output: scale 1 after a tempo change, which
// keeps pitch, or the pitch ratio after a shift.
std::vector<double> frequencies(const std::vector<sm::Tone>& t, double scale) {
    std::vector<double> f;
    for (const auto& x : t) f.push_back(x.hz * scale);
    return f;
}

// 1200 cents is one octave: 1200 gives 2, 300 gives about 1.189 and -700 about 0.667.
double centsToRatio(int cents) { return std::exp2(cents / 1200.0); }

// ---- Parameter take-over ---------------------------------------------------------------------

struct ParamCase {
    // Name of the case, then the values written before the first block, then the values the fields
    // must hold after it.
    const char* name;
    float minimumRate;
    float rate;
    int cents;
    float formant;
    float expectRate;
    int expectCents;
    float expectFormant;
};

class StretchParameters : public ::testing::TestWithParam<ParamCase> {};

// The fields are plain inputs until addInput takes them over, so one block must be enough to see
// the clamped values written back.
TEST_P(StretchParameters, ClampedAndWrittenBack) {
    const ParamCase& c = GetParam();
    TimeStretching ts(kRate, c.minimumRate);
    ts.rate = c.rate;
    ts.pitchShiftCents = c.cents;
    ts.formantCorrection = c.formant;
    std::vector<float> block(2 * 4096, 0.01f);
    ts.addInput(block.data(), 4096);
    // Exact comparison works because limits and expectations are the same float literals. A NaN
    // left in a field would also fail here, since NaN equals nothing.
    EXPECT_EQ(ts.rate, c.expectRate);
    EXPECT_EQ(ts.pitchShiftCents, c.expectCents);
    EXPECT_EQ(ts.formantCorrection, c.expectFormant);
    // A second block runs with the values already taken over. Output may not be ready yet, so the
    // finiteness check applies only when getOutput delivers.
    ts.addInput(block.data(), 4096);
    std::vector<float> out(2 * 512);
    if (ts.getOutput(out.data(), 512)) {
        for (float v : out) ASSERT_TRUE(std::isfinite(v));
    }
}

// Slightly excessive rates clamp to 4, but very large ones select compression: the rate field
// returns to 1 and the cents become -10 times the rate, replacing any cents given. So 1500 gives
// -15000, while 44100 and 1e9 both stop at half the sample rate, 22050, giving -220500.
const ParamCase kParamCases[] = {
    {"cents_above_range", 0.75f, 1.0f, 3000, 0.0f, 1.0f, 2400, 0.0f},
    {"rate_below_minimum", 0.75f, 0.1f, 0, 0.0f, 0.75f, 0, 0.0f},
    {"rate_zero_takes_minimum", 0.6f, 0.0f, 0, 0.0f, 0.6f, 0, 0.0f},
    {"rate_above_four", 0.75f, 5.0f, 0, 0.0f, 4.0f, 0, 0.0f},
    {"rate_nan_is_one", 0.75f, NAN, 300, 0.0f, 1.0f, 300, 0.0f},
    {"rate_infinite_is_one", 0.75f, INFINITY, 300, 0.0f, 1.0f, 300, 0.0f},
    {"formant_nan_is_zero", 0.75f, 1.0f, 300, NAN, 1.0f, 300, 0.0f},
    {"formant_infinite_clamps", 0.75f, 1.0f, 300, INFINITY, 1.0f, 300, 1.0f},
    {"formant_negative_clamps", 0.75f, 1.0f, 300, -INFINITY, 1.0f, 300, 0.0f},
    {"compression_1500", 0.75f, 1500.0f, 0, 0.0f, 1.0f, -15000, 0.0f},
    {"compression_bounded_by_nyquist", 0.75f, 1e9f, 0, 0.0f, 1.0f, -220500, 0.0f},
    {"compression_at_sample_rate", 0.75f, 44100.0f, 200, 0.5f, 1.0f, -220500, 0.5f},
    {"low_latency_pitch_up", -1.0f, 1.0f, 1200, 0.0f, 1.0f, 1200, 0.0f},
    {"low_latency_cents_up", -1.0f, 1.0f, 350, 1.0f, 1.0f, 350, 1.0f},
    {"low_latency_rate_clamped", -1.0f, 0.5f, -700, 0.0f, 0.75f, -700, 0.0f},
};
// GoogleTest appends this string to the test name, so case names must be unique and use only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Stretcher, StretchParameters, ::testing::ValuesIn(kParamCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A control thread (the pitch-shift node's setter, the player's rate control) writes `rate` and
// `pitchShiftCents` while this thread runs blocks, which take them over and write clamped values
// back. Under ThreadSanitizer this is the race check; everywhere it checks that every block stays
// finite and that the fields end clamped once the writer has stopped.
TEST(Stretcher, RateAndCentsWrittenFromAControlThreadDuringBlocks) {
    TimeStretching ts(kRate);
    const std::vector<float> in = sm::tones(sm::multiSineSet(), kRate, kRate / 2, 0, 0);
    const int frames = int(in.size() / 2);
    // The rate index advances on each pass and the cents index on every third, with periods of 7
    // and 24 passes. These share no factor, so 168 passes go through every pairing, including
    // out-of-range and NaN rates.
    const float rates[] = {0.8f, 1.0f, 1.25f, 5.0f, 0.1f, NAN, 1.9f};
    const int cents[] = {0, 300, -700, 3000, -2400, 0, 1200, -5000};
    std::atomic<bool> stop{false};
    std::thread control([&] {
        for (unsigned i = 0; !stop.load(std::memory_order_relaxed); i++) {
            // The audio side reads and writes the same two fields, so plain assignments here would
            // be a data race.
            Orvane::sharedStore(ts.rate, rates[i % std::size(rates)]);
            Orvane::sharedStore(ts.pitchShiftCents, cents[(i / 3) % std::size(cents)]);
            std::this_thread::yield();
        }
    });
    std::vector<float> out(2 * 256);
    const int blocks = kSanitized ? 300 : 600;
    // The wrap keeps a full block readable: `at` stays below frames - 512, so at + 512 never
    // passes the end. With 22050 frames the largest possible start is 21537.
    for (int k = 0, at = 0; k < blocks; k++, at = (at + 512) % (frames - 512)) {
        ts.addInput(const_cast<float*>(in.data()) + 2 * at, 512);
        while (ts.getOutput(out.data(), 256))
            for (float v : out) ASSERT_TRUE(std::isfinite(v)) << "block " << k;
    }
    // Relaxed order is enough for the flag because it publishes no other data. The join is what
    // orders the writer's last stores before the plain field reads below.
    stop.store(true, std::memory_order_relaxed);
    control.join();
    // The writer may have left a raw value such as 5.0 or NaN in the fields, so one more block has
    // to take them over before the limits are checked.
    ts.addInput(const_cast<float*>(in.data()), 512);
    EXPECT_GE(ts.rate, 0.75f);
    EXPECT_LE(ts.rate, 4.0f);
    EXPECT_GE(ts.pitchShiftCents, -2400);
    EXPECT_LE(ts.pitchShiftCents, 2400);
}

// The analysis hop is chosen when addInput takes over the rate, so 64 silent frames suffice. The
// minimum of 0.01 keeps 0.25 from being clamped, and a new stretcher per case rules out influence
// from the previous rate.
TEST(Stretcher, AnalysisHopsFollowTheRate) {
    const std::pair<float, int> cases[] = {{0.25f, 64}, {0.5f, 128}, {0.6f, 256}, {0.75f, 512},
                                           {1.0f, 512}, {2.0f, 512}, {2.5f, 1024}};
    for (auto [rate, hop] : cases) {
        TimeStretching ts(kRate, 0.01f);
        ts.rate = rate;
        std::vector<float> block(2 * 64, 0.0f);
        ts.addInput(block.data(), 64);
        EXPECT_EQ(ts.getAnalysisHop(), hop) << rate;
    }
}

// With neutral settings the samples must come out bit for bit, and a request is all or nothing:
// asking for 701 frames when 700 are queued fails and consumes none of them.
TEST(Stretcher, NeutralPassesThroughUnchanged) {
    TimeStretching ts(kRate);
    EXPECT_EQ(ts.getNumberOfInputFramesNeeded(), 0);
    std::vector<float> in(2 * 700);
    for (size_t i = 0; i < in.size(); i++) in[i] = float(std::sin(0.01 * double(i)));
    ts.addInput(in.data(), 700);
    // The fill value 7 lies outside the sine's range, so any sample written by mistake shows. The
    // one extra frame catches a copy that runs past the 700 requested.
    std::vector<float> out(2 * 701, 7.0f);
    EXPECT_FALSE(ts.getOutput(out.data(), 701));
    EXPECT_EQ(out[0], 7.0f);  // nothing copied
    ASSERT_TRUE(ts.getOutput(out.data(), 700));
    EXPECT_EQ(std::memcmp(out.data(), in.data(), in.size() * 4), 0);
    // Index 1400 is the first sample after 700 stereo frames.
    EXPECT_EQ(out[1400], 7.0f);
    EXPECT_EQ(ts.getNumberOfInputFramesNeeded(), 0);
}

// A zero sample rate must neither break processing at a non-neutral rate nor be replaced by
// another value in the public field.
TEST(Stretcher, SampleRateZeroConstructsAndIsNotTakenOver) {
    TimeStretching ts(0);
    ts.rate = 0.8f;
    const std::vector<float> in = sm::tones({{1000.0, 0.3, 0.0}}, kRate, kRate, 0, 4096);
    std::vector<float> out(2 * 256);
    for (int at = 0; at + 512 <= int(in.size() / 2); at += 512) {
        ts.addInput(const_cast<float*>(in.data()) + 2 * at, 512);
        while (ts.getOutput(out.data(), 256))
            for (float v : out) ASSERT_TRUE(std::isfinite(v));
    }
    EXPECT_EQ(ts.samplerate, 0u);
    // No expectation follows: the step only requires that a block still runs through after the
    // field changes to a usable rate.
    ts.samplerate = 48000;
    ts.addInput(const_cast<float*>(in.data()), 512);
}

// Precise start at rate 0.8: the first N − Hs·k frames are the dry input, then a crossfade.
TEST(Stretcher, PreciseStartBeginsWithTheDryInput) {
    const std::vector<float> in = sm::tones(sm::multiSineSet(), kRate, kRate, 0, 0);
    for (int quality : {0, 1}) {
        const StretchRun r = stretch(in, 0.8f, 0, quality);
        ASSERT_GT(r.output.size(), 2u * 2048);
        // Compared within a small tolerance, not bit for bit, which leaves room for float rounding
        // of the dry samples.
        for (int i = 0; i < 2 * 1920; i++) ASSERT_NEAR(r.output[size_t(i)], in[size_t(i)], 2e-7f) << i << " q" << quality;
        double diff = 0.0;
        // Without this sum, a stretcher that merely passed its input through would satisfy the
        // loop above. Frames 1920 to 2099 are left unchecked, between the dry part and the part
        // that must differ.
        for (int i = 2 * 2100; i < 2 * 3000; i++) diff += std::fabs(r.output[size_t(i)] - in[size_t(i)]);
        EXPECT_GT(diff, 1e-3) << "processed output follows";
    }
}

// Leaving the stretch: the output returns to the dry input and later elements pass unchanged.
TEST(Stretcher, ReturnsToBypass) {
    TimeStretching ts(kRate);
    ts.rate = 0.8f;
    const std::vector<float> in = sm::tones(sm::multiSineSet(), kRate, 3 * kRate, 0, 0);
    const int frames = int(in.size() / 2);
    std::vector<float> out(2 * 512);
    int at = 0;
    for (; at < frames / 2; at += 512) {
        ts.addInput(const_cast<float*>(in.data()) + 2 * at, 512);
        while (ts.getOutput(out.data(), 512)) {
        }
    }
    // The rate returns to neutral in mid-signal. The 20 blocks that follow, 10240 frames, give the
    // stretcher time to finish its transition.
    ts.rate = 1.0f;
    for (int k = 0; k < 20; k++, at += 512) {
        ts.addInput(const_cast<float*>(in.data()) + 2 * at, 512);
        while (ts.getOutput(out.data(), 512)) {
        }
    }
    EXPECT_EQ(ts.getNumberOfInputFramesNeeded(), 0);
    // Requests are all or nothing, so a remainder shorter than 512 frames would stay queued and
    // shift the next comparison. Single-frame reads remove it completely.
    while (ts.getOutput(out.data(), 1)) {
    }
    ts.addInput(const_cast<float*>(in.data()) + 2 * at, 512);
    ASSERT_TRUE(ts.getOutput(out.data(), 512));
    // 512 frames of two 4-byte floats, compared bit for bit with the block just added.
    EXPECT_EQ(std::memcmp(out.data(), in.data() + 2 * at, 512 * 8), 0);
}

// Steady state on the audio thread: blocks in and out, with the rate and the pitch changed
// between blocks, neither allocate nor lock (tests/support/RealtimeCheck.h).
struct RealtimeCase {
    const char* name;
    float rate;
    int cents;
    int quality;
    float minimumRate;
};
const RealtimeCase kRealtimeCases[] = {
    {"bypass", 1.0f, 0, 1, 0.75f},        {"slower_q0", 0.8f, 0, 0, 0.75f},
    {"faster_q1", 1.3f, 0, 1, 0.75f},     {"pitch_up_q2", 1.0f, 700, 2, 0.75f},
    {"both_q1", 0.9f, -300, 1, 0.5f},     {"low_latency", 1.2f, 200, 1, -1.0f},
    {"compression", 3000.0f, 0, 1, 0.75f},
};
class StretcherRealtime : public ::testing::TestWithParam<RealtimeCase> {};
// Both vectors are sized before the loop, so the test's own code does not allocate inside the
// audio section.
TEST_P(StretcherRealtime, SteadyStateBlocksNeitherAllocateNorLock) {
    REQUIRE_REALTIME_CHECK();
    // The buffer pool has to exist before the blocks run, and its set-up must stay outside the
    // measured part.
    ASSERT_TRUE(Orvane::AudiobufferPool::initialize());
    const RealtimeCase& c = GetParam();
    TimeStretching ts(kRate, c.minimumRate);
    ts.rate = c.rate;
    ts.pitchShiftCents = c.cents;
    ts.quality = uint8_t(c.quality);
    std::vector<float> in(512 * 2), out(4096 * 2);
    for (size_t i = 0; i < in.size(); i++) in[i] = 0.3f * std::sin(0.05f * float(i)) + 0.01f * float(i % 7);
    int64_t produced = 0;
    // One audio callback: add a block, then take everything ready in pieces of at most 4096
    // frames, the size of `out`. The section object lives until the lambda returns, so it covers
    // all these calls. The break ends the loop if getOutput refuses, as `ready` would otherwise
    // never fall.
    auto block = [&] {
        testsupport::AudioSection section;
        ts.addInput(in.data(), 512);
        int ready = ts.getOutputLengthFrames();
        while (ready > 0) {
            int n = ready < 4096 ? ready : 4096;
            if (!ts.getOutput(out.data(), n)) break;
            ready -= n;
            produced += n;
        }
    };
    // Warm-up blocks run before the check is created, so that it covers the steady state and not
    // the start.
    for (int i = 0; i < 40; i++) block();
    testsupport::RealtimeCheck check(c.name);
    for (int i = 0; i < 400; i++) {
        // Block 25 raises the rate by 5% and the pitch by 50 cents, block 75 restores them, block
        // 125 raises them again. This also takes the bypass case out of neutral and back. The
        // compression case, with its rate of 3000, keeps its settings.
        if (i % 50 == 25 && c.rate < 100.0f) {
            ts.rate = c.rate * (i % 100 == 25 ? 1.05f : 1.0f);
            ts.pitchShiftCents = c.cents + (i % 100 == 25 ? 50 : 0);
        }
        block();
    }
    check.finish();
    // The bound is 51200 frames, a quarter of the input of the 400 checked blocks. Warm-up output
    // counts too, so this is only a coarse proof that audio flowed.
    EXPECT_GT(produced, 400 * 512 / 4);  // the blocks were processed, not dropped for want of buffers
}
INSTANTIATE_TEST_SUITE_P(Stretcher, StretcherRealtime, ::testing::ValuesIn(kRealtimeCases),
                         [](const ::testing::TestParamInfo<RealtimeCase>& i) { return std::string(i.param.name); });

// Two stereo pairs get identical input in one element. Since they share one timeline, their
// outputs must match bit for bit; a decision taken separately per pair could let them drift apart.
TEST(Stretcher, TwoPairsShareOneTimeline) {
    TimeStretching ts(kRate);
    ts.setStereoPairs(2, false);
    ts.rate = 1.25f;
    ts.pitchShiftCents = 200;
    const std::vector<float> in = sm::tones(sm::multiSineSet(), kRate, kRate, 0, 0);
    std::vector<float> a, b;
    for (int at = 0; at + 512 <= int(in.size() / 2); at += 512) {
        // One buffer holds 512 frames of two 4-byte floats, 4096 bytes. Each pair gets a buffer of
        // its own, although the contents are equal.
        void* p0 = Orvane::AudiobufferPool::getBuffer(512 * 8);
        void* p1 = Orvane::AudiobufferPool::getBuffer(512 * 8);
        ASSERT_TRUE(p0 && p1);
        std::memcpy(p0, in.data() + 2 * at, 512 * 8);
        std::memcpy(p1, in.data() + 2 * at, 512 * 8);
        Orvane::AudiopointerlistElement e = {{p0, p1, nullptr, nullptr}, 0, 512, at, 0.0f};
        ts.advancedProcess(&e);
    }
    // On this path the output collects in outputList and is read as a slice, not through
    // getOutput.
    const int length = ts.outputList->getLengthFrames();
    ASSERT_GT(length, 10000);
    ASSERT_TRUE(ts.outputList->makeSlice(0, length));
    for (int pair = 0; pair < 2; pair++) {
        // Reading a pair moves the slice position to its end, so each pair needs a rewind first.
        ts.outputList->rewindSlice();
        std::vector<float>& v = pair ? b : a;
        int frames = 0;
        // The list may hold the audio in several pieces: each call returns the next one for this
        // pair and sets its length in frames, and null ends the loop.
        while (const float* piece = static_cast<const float*>(ts.outputList->nextSliceItem(&frames, nullptr, pair)))
            v.insert(v.end(), piece, piece + 2 * frames);
    }
    // Equal sizes must be established first, because the comparison below uses the length of `a`
    // for both.
    ASSERT_EQ(a.size(), b.size());
    EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * 4), 0);
}

// ---- Quality -------------------------------------------------------------------------------

struct TempoCase {
    const char* name;
    float rate;
};
const TempoCase kTempoCases[] = {{"rate_0_6", 0.6f}, {"rate_0_8", 0.8f}, {"rate_1_25", 1.25f}, {"rate_1_9", 1.9f}};

class TempoQuality : public ::testing::TestWithParam<TempoCase> {
protected:
    void SetUp() override {
        // Under sanitizers the extremes stand for the middle rates.
        if (kSanitized && (GetParam().rate == 0.8f || GetParam().rate == 1.25f)) GTEST_SKIP() << "sanitizer build";
    }
};

// Steady partials must stay clean and in tune when only the tempo changes.
TEST_P(TempoQuality, MultiSinePartialsAtHighestQuality) {
    const float rate = GetParam().rate;
    const auto set = sm::multiSineSet();
    const int seconds = kSanitized ? 2 : 4;
    const std::vector<float> in = sm::tones(set, kRate, seconds * kRate, 0, 4096);
    const StretchRun r = stretch(in, rate, 0, 2);
    // Times are in input seconds, divided by the rate to get output frames. With 4 seconds at rate
    // 1.25 the fit starts at 17640 and spans 88200 frames, that is input seconds 0.5 to 3.0, clear
    // of the start and of the end of the tones.
    const int from = int(0.5 * kRate / rate), count = int((seconds - 1.5) * kRate / rate);
    ASSERT_GT(int(r.output.size() / 2), from + count);
    const sm::PartialFit fit = sm::fitPartials(r.output, from, count, frequencies(set, 1.0), kRate);
    EXPECT_GE(fit.minSnrDb, 25.0) << "mean " << fit.meanSnrDb;
    RecordProperty("minSnrDb", std::to_string(fit.minSnrDb));
    // Pitch stays within a cent for every partial.
    for (const auto& t : set) {
        // 1200 times log2 of the frequency ratio is the error in cents. At 1000 Hz one cent is
        // about 0.58 Hz.
        const double hz = sm::peakHz(r.output, from, count, t.hz, kRate);
        EXPECT_NEAR(1200.0 * std::log2(hz / t.hz), 0.0, 1.0) << t.hz;
    }
}

// One tone at a time (a mixture of tones at fractional bins trips the detector's rising-bin
// share through their leakage, which is another matter).
TEST_P(TempoQuality, GroupOffsetsKeepTheirLevelAtDefaultQuality) {
    const float rate = GetParam().rate;
    const auto set = sm::groupOffsetSet(kRate);
    // A step of 3 visits tones 0, 3, 6 up to 15, so a sanitizer run still covers offsets from 0 to
    // 3.75 bins.
    for (size_t j = 0; j < set.size(); j += kSanitized ? 3 : 1) {
        const std::vector<float> in = sm::tones({set[j]}, kRate, 2 * kRate, 0, 4096);
        const StretchRun r = stretch(in, rate, 0, 1);
        const int from = int(0.5 * kRate / rate), count = int((kSanitized ? 0.25 : 1.0) * kRate / rate);
        const sm::PartialFit fit = sm::fitPartials(r.output, from, count, {set[j].hz}, kRate);
        ASSERT_EQ(fit.amplitude.size(), 1u);
        // Positive means quieter than the input: half the amplitude is a loss of about 6 dB, and
        // the limit of 3 dB corresponds to a ratio of about 0.71. A gain in level is negative and
        // passes.
        const double lossDb = -20.0 * std::log10(fit.amplitude[0] / set[j].amplitude);
        EXPECT_LE(lossDb, 3.0) << "offset " << 0.25 * double(j) << " bins";
    }
}

// Two clicks 2.5 s apart over a quiet tone bed: in the output they lie 2.5 s / rate apart
// within one synthesis hop, and each where its input time divided by the rate puts it.
TEST_P(TempoQuality, OutputDurationWithinOneHop) {
    const float rate = GetParam().rate;
    const double t1 = 0.3, t2 = 2.8;
    const int frames = int(3.2 * kRate) + 4096;
    std::vector<float> in = sm::clickTrain({t1, t2}, kRate, frames);
    // Tone plus tail add up to `frames`, the length of the click signal, so the sum below can
    // index both with one counter.
    const std::vector<float> bed = sm::tones({{440.0, 0.01, 0.0}}, kRate, frames - 4096, 0, 4096);
    for (size_t i = 0; i < in.size(); i++) in[i] += bed[i];
    const StretchRun r = stretch(in, rate, 0, 1);
    // Finds the largest left-channel sample within 0.1 s of the expected place, clipped to the
    // output's ends. The clicks, at 0.8, stand far above the 0.01 bed.
    auto peakNear = [&](double seconds) {
        const int centre = int(seconds * kRate / rate), reach = kRate / 10;
        int best = centre;
        for (int i = std::max(0, centre - reach); i < std::min(int(r.output.size() / 2), centre + reach); i++)
            if (std::fabs(r.output[2 * size_t(i)]) > std::fabs(r.output[2 * size_t(best)])) best = i;
        return best;
    };
    const int p1 = peakNear(t1), p2 = peakNear(t2);
    // The distance between the clicks shows an error in the overall tempo, for example 88200
    // frames expected at rate 1.25. The two checks below also catch a constant delay, which would
    // cancel out in the difference.
    EXPECT_NEAR(p2 - p1, (t2 - t1) * kRate / rate, r.hop);
    EXPECT_NEAR(p1, t1 * kRate / rate, r.hop);
    EXPECT_NEAR(p2, t2 * kRate / rate, r.hop);
}

// A single low steady tone is no transient: its rounding-noise bins and far sidelobes must not
// vote in the rising-bin share (each vote passing it resets the phases and costs the tone its
// coherence).
TEST_P(TempoQuality, LowSingleTonesStayClean) {
    const float rate = GetParam().rate;
    const std::vector<double> low = kSanitized ? std::vector<double>{50.0, 311.0} : std::vector<double>{50.0, 100.0, 200.0, 311.0};
    for (double hz : low) {
        const std::vector<float> in = sm::tones({{hz, 0.2, 0.0}}, kRate, 2 * kRate, 0, 4096);
        const StretchRun r = stretch(in, rate, 0, 1);
        // Fits one second of input time, from 0.5 s to 1.5 s of a two-second tone, away from both
        // ends.
        const int from = int(0.5 * kRate / rate), count = int(kRate / rate);
        const sm::PartialFit fit = sm::fitPartials(r.output, from, count, {hz}, kRate);
        EXPECT_GE(fit.minSnrDb, 20.0) << hz << " Hz";
    }
}

// A train of clicks 0.2 s apart: every click comes out, each near its input time divided by the
// rate (the mean error reported, the largest within one synthesis hop).
TEST_P(TempoQuality, ClickTrainEveryClickFound) {
    const float rate = GetParam().rate;
    std::vector<double> times, expected;
    // Gives 13 clicks, from 0.5 s to 2.9 s; the next step, 3.1 s, ends the loop.
    for (double t = 0.5; t < 3.0; t += 0.2) times.push_back(t);
    for (double t : times) expected.push_back(t / rate);
    const std::vector<float> in = sm::clickTrain(times, kRate, int(3.5 * kRate));
    const StretchRun r = stretch(in, rate, 0, 1);
    // The spacing is divided by the rate like the times, because the output clicks lie closer
    // together or further apart than in the input.
    const sm::ClickStats st = sm::clickStats(r.output, expected, 0.2 / rate, kRate);
    EXPECT_EQ(st.found, st.expected);
    // Converts the hop from frames to milliseconds; 512 frames are about 11.6 ms.
    EXPECT_LE(st.maxTimingErrorMs, 1000.0 * r.hop / kRate);
    RecordProperty("meanTimingErrorMs", std::to_string(st.meanTimingErrorMs));
    RecordProperty("maxTimingErrorMs", std::to_string(st.maxTimingErrorMs));
}

INSTANTIATE_TEST_SUITE_P(Stretcher, TempoQuality, ::testing::ValuesIn(kTempoCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct PitchCase {
    const char* name;
    int cents;
    float minimumRate;  // −1: 512-point configuration
};
// The `ll_` cases pass a minimum rate of -1 and so run the 512-point configuration with shifts
// similar to the others.
const PitchCase kPitchCases[] = {
    {"up_300", 300, 0.5f},  {"up_350", 350, 0.5f},  {"down_700", -700, 0.5f},
    {"ll_up_1200", 1200, -1.0f}, {"ll_up_350", 350, -1.0f}, {"ll_down_700", -700, -1.0f},
};
class PitchShift : public ::testing::TestWithParam<PitchCase> {
protected:
    void SetUp() override {
        if (kSanitized && GetParam().cents == 350) GTEST_SKIP() << "sanitizer build";
    }
};

// Each partial must land on its frequency times the ratio: up 1200 cents, 2711 Hz has to appear at
// 5422 Hz.
TEST_P(PitchShift, PartialsMoveByTheRatioWithinOneCent) {
    const PitchCase& c = GetParam();
    std::vector<sm::Tone> set;
    // Phases that differ from partial to partial keep the sines from starting in step. Four
    // amplitudes of 0.1 cannot sum above 0.4.
    for (double hz : {311.0, 523.0, 1187.0, 2711.0}) set.push_back({hz, 0.1, hz * 0.001});
    const std::vector<float> in = sm::tones(set, kRate, 3 * kRate, 0, 4096);
    const StretchRun r = stretch(in, 1.0f, c.cents, 1, c.minimumRate);
    const int from = kRate / 2, count = 2 * kRate;
    ASSERT_GT(int(r.output.size() / 2), from + count);
    for (float v : r.output) ASSERT_TRUE(std::isfinite(v));
    const double ratio = centsToRatio(c.cents);
    for (const auto& t : set) {
        const double hz = sm::peakHz(r.output, from, count, t.hz * ratio, kRate);
        EXPECT_NEAR(1200.0 * std::log2(hz / (t.hz * ratio)), 0.0, 1.0) << t.hz;
    }
    // The signal-to-noise figure is only recorded; this test sets no limit on it.
    const sm::PartialFit fit = sm::fitPartials(r.output, from, count, frequencies(set, ratio), kRate);
    RecordProperty("minSnrDb", std::to_string(fit.minSnrDb));
}

// A pitch shift keeps clicks where they were.
TEST_P(PitchShift, ClicksStayInPlace) {
    const PitchCase& c = GetParam();
    std::vector<double> times;
    for (double t = 0.5; t < 3.0; t += 0.25) times.push_back(t);
    const std::vector<float> in = sm::clickTrain(times, kRate, int(3.5 * kRate));
    const StretchRun r = stretch(in, 1.0f, c.cents, 1, c.minimumRate);
    // At rate 1 the expected times are the input times themselves, and the spacing is not scaled.
    const sm::ClickStats st = sm::clickStats(r.output, times, 0.25, kRate);
    EXPECT_EQ(st.found, st.expected);
    EXPECT_LT(st.meanTimingErrorMs, 3.0);
}

INSTANTIATE_TEST_SUITE_P(Stretcher, PitchShift, ::testing::ValuesIn(kPitchCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A single tone keeps its level through a pitch shift wherever it lies between bin centres: one
// tone per quarter-bin offset within a four-bin group (groups from bin 100), each run alone and
// fitted at the shifted frequency. Moving each bin by its own map entry stretched the tone's
// window shape, and tones at some offsets lost 5.6 to 6.8 dB.
struct LevelCase {
    const char* name;
    int cents;
    int quality;
};
const LevelCase kLevelCases[] = {
    {"up_300_q1", 300, 1}, {"up_350_q1", 350, 1}, {"down_700_q1", -700, 1},
    {"up_300_q2", 300, 2}, {"up_350_q2", 350, 2}, {"down_700_q2", -700, 2},
};
class PitchShiftLevel : public ::testing::TestWithParam<LevelCase> {};

TEST_P(PitchShiftLevel, ToneAtEveryOffsetWithinOneDecibel) {
    const LevelCase& c = GetParam();
    const double ratio = centsToRatio(c.cents);
    // Starting at bin 100, the top tone is at bin 403.75, about 8694 Hz, and reaches about 10640
    // Hz when raised by 350 cents. From the default bin 544 the top tone, about 18255 Hz, would
    // move to about 22345 Hz, above half the sample rate.
    const std::vector<sm::Tone> set = sm::groupOffsetSet(kRate, 100);
    double worst = 0.0;
    for (size_t j = 0; j < set.size(); j += kSanitized ? 3 : 1) {
        const sm::Tone& tone = set[j];
        const std::vector<float> in = sm::tones({tone}, kRate, 2 * kRate, 0, 8192);
        const StretchRun r = stretch(in, 1.0f, c.cents, c.quality);
        const int from = kRate / 2, count = kRate;
        ASSERT_GE(int(r.output.size() / 2), from + count);
        const sm::PartialFit fit = sm::fitPartials(r.output, from, count, {tone.hz * ratio}, kRate);
        ASSERT_EQ(fit.amplitude.size(), 1u);
        const double lossDb = -20.0 * std::log10(fit.amplitude[0] / tone.amplitude);
        // Unlike the tempo test, this limits gain as well as loss: the amplitude ratio must stay
        // between about 0.89 and 1.12.
        EXPECT_LE(std::fabs(lossDb), 1.0) << "offset " << 0.25 * double(j) << " bins, " << tone.hz << " Hz";
        worst = std::max(worst, std::fabs(lossDb));
    }
    RecordProperty("worstLossDb", std::to_string(worst));
}

INSTANTIATE_TEST_SUITE_P(Stretcher, PitchShiftLevel, ::testing::ValuesIn(kLevelCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Formant correction moves the envelope back towards where it was, more with a larger amount.
TEST(Stretcher, FormantAmountMovesTheEnvelopeBack) {
    const auto set = sm::formantSet();
    const std::vector<float> in = sm::tones(set, kRate, 2 * kRate, 0, 4096);
    const std::vector<int> shifts = kSanitized ? std::vector<int>{700} : std::vector<int>{700, 1200, -700};
    for (int cents : shifts) {
        const double ratio = centsToRatio(cents);
        // Keeps the partials that lie below 4000 Hz before the shift and looks for them at their
        // shifted positions: after +1200 cents the one at 3900 Hz is sought at 7800 Hz.
        std::vector<double> hz;
        for (const auto& t : set)
            if (t.hz < 4000.0) hz.push_back(t.hz * ratio);
        double distance[3];
        const float amounts[3] = {0.0f, 0.5f, 1.0f};
        for (int a = 0; a < 3; a++) {
            // A new stretcher for each amount, with the same input and pitch, so the three
            // distances differ only through the formant setting.
            TimeStretching ts(kRate, 0.5f);
            ts.pitchShiftCents = cents;
            ts.formantCorrection = amounts[a];
            sm::Stretcher s;
            s.process = [&](const float* x, int frames, std::vector<float>& out) {
                ts.addInput(const_cast<float*>(x), frames);
                const int ready = ts.getOutputLengthFrames();
                const size_t at = out.size();
                out.resize(at + size_t(ready) * 2);
                if (ready > 0) ts.getOutput(out.data() + at, ready);
            };
            const std::vector<float> out = sm::runBlocks(s, in, 512, nullptr);
            // Distance in octaves between the measured envelope centre and the original resonance
            // at 1200 Hz. A centre at 2400 Hz gives 1.0, and so does one at 600 Hz, so upward and
            // downward shifts use the same limits.
            distance[a] = std::fabs(std::log2(sm::envelopeCentreHz(out, kRate / 2, kSanitized ? kRate / 4 : kRate, hz, kRate) / 1200.0));
        }
        EXPECT_LT(distance[1], distance[0]) << cents;
        // Full correction may come out up to 0.02 octave worse than half, which tolerates
        // measuring noise. The next line still demands a real effect: an uncorrected distance of
        // 1.0 must fall below 0.6.
        EXPECT_LT(distance[2], distance[1] + 0.02) << cents;
        EXPECT_LT(distance[2], 0.6 * distance[0]) << cents;
    }
}

// The running phases are wrapped: a tone a minute in is as clean as at the start.
TEST(Stretcher, LongToneKeepsItsQuality) {
    const int seconds = kSanitized ? 12 : 70;
    const std::vector<sm::Tone> set = {{1234.5, 0.2, 0.0}, {7010.0, 0.1, 1.0}};
    const std::vector<float> in = sm::tones(set, kRate, seconds * kRate, 0, 4096);
    const float rate = 0.8f;
    const StretchRun r = stretch(in, rate, 0, 1);
    const int count = int(kRate / rate);
    const auto early = sm::fitPartials(r.output, int(2.0 * kRate / rate), count, frequencies(set, 1.0), kRate);
    // The late window begins three input seconds before the tones end, at 67 s of 70, and has the
    // same length as the early one, so the two fits compare directly.
    const auto late = sm::fitPartials(r.output, int((seconds - 3) * kRate / rate), count, frequencies(set, 1.0), kRate);
    // The limit is relative: it allows a drop of 1 dB from the early fit and says nothing about
    // the absolute quality.
    EXPECT_GT(late.minSnrDb, early.minSnrDb - 1.0) << early.minSnrDb;
}

}  // namespace
