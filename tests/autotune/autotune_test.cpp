// The vocal pitch corrector on numpy sung-like tones (harmonics with vibrato, vocal.py), its
// output pitch measured independently by numpy; its limits, scales and the Hann generator.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "OrvaneSharedFields.h"
#include "CaseNames.h"
#include "TestSupport.h"
#include "autotune/autotune.h"
#include "autotune/hanning.h"
#include "tests/autotune/VocalSignals.h"

using namespace testsupport;
using Orvane::AutomaticVocalPitchCorrection;

namespace {

using casenames::PrintTo;
using namespace vocalsignals;

// Runs the whole input through the corrector in calls of `call` frames and returns an output of
// the same length. State stays in `t`, so a second call continues from the first.
std::vector<float> correct(AutomaticVocalPitchCorrection& t, const std::vector<float>& x, bool stereo,
                           unsigned int call = 128) {
    std::vector<float> out(x.size() + 1, 777.0f);  // guard value past the end
    const size_t step = stereo ? 2 : 1;
    // `at` counts samples while process takes frames, hence the step of 2 for stereo. The last
    // call is cut to what is left: 1000 mono samples make seven calls of 128 and one of 104.
    for (size_t at = 0; at < x.size(); at += call * step) {
        const unsigned n = unsigned(std::min<size_t>(call, (x.size() - at) / step));
        t.process(x.data() + at, out.data() + at, stereo, n);
    }
    EXPECT_EQ(out.back(), 777.0f);
    // The guard goes before returning, so callers can compare sizes and bytes with the input
    // directly.
    out.pop_back();
    return out;
}

struct SnapCase {
    const char* name;
    double input;     // Hz, the tone's centre
    int scale;
    float frequencyOfA;
    double expected;  // Hz
    bool stereo;
};

// The second case tests the choice of note: at 73.1 semitones the tone is 0.9 from D and 1.1 from
// C, so it moves up to D5. In the third, 440 Hz is about 40 cents above an A of 430 Hz, so A is
// still the nearest note.
const SnapCase kSnaps[] = {
    {"A4 30 cents sharp, chromatic", 440.0 * std::pow(2.0, 0.3 / 12), 0, 440.0f, 440.0, false},
    {"C#5 plus 10 cents, C major, to D5", 554.365 * std::pow(2.0, 0.1 / 12), 1, 440.0f, 587.330, false},
    {"A4 with A at 430 Hz", 440.0, 0, 430.0f, 430.0, false},
    {"E4 20 cents flat, stereo, C major", 329.628 * std::pow(2.0, -0.2 / 12), 1, 440.0f, 329.628, true},
};

class Snap : public ::testing::TestWithParam<SnapCase> {};

TEST_P(Snap, ToTheScaleWithin3CentsAndTheLevelWithin1dB) {
    const SnapCase& c = GetParam();
    TempDir dir;
    const int rate = 48000;
    const std::vector<float> x = tone(dir, c.input, 1.6, rate, c.stereo);
    ASSERT_FALSE(x.empty());
    AutomaticVocalPitchCorrection t;
    // The corrector's settings are fields another thread may write while process runs, so the
    // tests go through the shared store and load helpers too.
    Orvane::sharedStore(t.scale, c.scale);
    Orvane::sharedStore(t.frequencyOfA, c.frequencyOfA);
    const std::vector<float> y = correct(t, x, c.stereo);
    const int ch = c.stereo ? 2 : 1;
    // Measuring starts at 0.3 s to leave the corrector's start out of both figures.
    const Measure in = measure(dir, x, rate, 0.3, 1.6, ch), out = measure(dir, y, rate, 0.3, 1.6, ch);
    std::printf("%s: in %.2f Hz, out %.2f Hz (%+.2f cents), level %+.2f dB\n", c.name, in.hz, out.hz,
                cents(out.hz, c.expected), 20 * std::log10(out.rms / in.rms));
    // Checks the measuring script on a tone of known pitch. If the script fails, hz stays 0, its
    // cents are minus infinity, and this fails as well.
    EXPECT_NEAR(cents(in.hz, c.input), 0.0, 1.0) << "the measurement itself";
    EXPECT_NEAR(cents(out.hz, c.expected), 0.0, 3.0);
    EXPECT_NEAR(20 * std::log10(out.rms / in.rms), 0.0, 1.0);
    const double aubio = aubioPitch(dir, y, rate, 0.3, 1.5, ch);
    // 0 means aubiopitch gave no figure, and the second opinion is then skipped.
    if (aubio > 0) {
        std::printf("  aubio yin: out %.2f Hz (%+.2f cents)\n", aubio, cents(aubio, c.expected));
        EXPECT_NEAR(cents(aubio, c.expected), 0.0, 3.0) << "aubio's measurement";
    }
}

// Named by index because the case names hold spaces and signs that GoogleTest does not accept in
// test names.
INSTANTIATE_TEST_SUITE_P(Corrector, Snap, ::testing::ValuesIn(kSnaps),
                         [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST(Corrector, LimitsWrittenBack) {
    AutomaticVocalPitchCorrection t;
    Orvane::sharedStore(t.frequencyOfA, 400.0f);
    Orvane::sharedStore(t.samplerate, 4000u);
    float x[256] = {};
    // Input and output are the same buffer here, so this also runs process in place.
    t.process(x, x, false, 256);
    // process writes the limited value back to the field, so the owner can read what is in effect:
    // A is held to 410 to 470 Hz and the rate to 8000 to 384000.
    EXPECT_EQ(Orvane::sharedLoad(t.frequencyOfA), 410.0f);
    EXPECT_EQ(Orvane::sharedLoad(t.samplerate), 8000u);
    Orvane::sharedStore(t.frequencyOfA, 500.0f);
    Orvane::sharedStore(t.samplerate, 1000000u);
    t.process(x, x, false, 256);
    EXPECT_EQ(Orvane::sharedLoad(t.frequencyOfA), 470.0f);
    EXPECT_EQ(Orvane::sharedLoad(t.samplerate), 384000u);
}

TEST(Corrector, CustomScaleFlagsByPitchClass) {
    AutomaticVocalPitchCorrection t;
    // Flags are kept by pitch class, the note modulo 12: 61 and 13 both reduce to 1.
    t.setCustomScaleNote(61, true);  // C#
    EXPECT_TRUE(t.getCustomScaleNote(1));
    EXPECT_TRUE(t.getCustomScaleNote(13));
    EXPECT_FALSE(t.getCustomScaleNote(0));
    t.reset();
    EXPECT_FALSE(t.getCustomScaleNote(1));
}

// Scales that allow every note, or that the corrector treats as chromatic, give the same output
// bit for bit: scale 13 with no custom note, and scales outside 0..13.
TEST(Corrector, EmptyCustomAndUndefinedScalesActAsChromatic) {
    TempDir dir;
    // 455 Hz is about 58 cents above A4, so the chromatic target is A#4 and a real correction is
    // applied; a tone already on a note would tell the scales apart less well.
    const std::vector<float> x = tone(dir, 455.0, 0.8, 48000);
    ASSERT_FALSE(x.empty());
    // Left at its default scale, which must therefore be chromatic for the comparison to hold.
    AutomaticVocalPitchCorrection reference;
    const std::vector<float> chromatic = correct(reference, x, false);
    for (int scale : {13, -1, 14, 1000, INT32_MIN}) {
        AutomaticVocalPitchCorrection t;
        Orvane::sharedStore(t.scale, scale);
        const std::vector<float> y = correct(t, x, false);
        ASSERT_EQ(std::memcmp(y.data(), chromatic.data(), y.size() * sizeof(float)), 0) << "scale " << scale;
    }
}

TEST(Corrector, AllowedNoteByScale) {
    // The initialiser sets index 0 (C) and leaves the other eleven flags false.
    bool none[12] = {}, onlyC[12] = {true};
    // Notes are in semitones with 60 as a C. The nearest allowed note wins and a tie goes down: 66
    // is 6 from both 60 and 72 and gives 60, while 67 is 7 from 60 and 5 from 72 and gives 72.
    struct Case { const char* name; float note; int scale; const bool* custom; int expected; } kCases[] = {
        {"exactly on C#5 in C major: the tie goes down to C", 73.0f, 1, none, 72},
        {"a quarter tone above C#5 in C major: D", 73.5f, 1, none, 74},
        {"just below C#5 in C major: C", 72.95f, 1, none, 72},
        {"just above C#5 in C major: D", 73.05f, 1, none, 74},
        {"D in C# major: a tie goes down to C#", 62.0f, 2, none, 61},
        {"B in B major stays", 71.2f, 12, none, 71},
        {"chromatic rounds", 73.49f, 0, none, 73},
        {"custom with no flag rounds", 66.3f, 13, none, 66},
        {"custom C only, F#: a tie goes down", 66.0f, 13, onlyC, 60},
        {"custom C only, G: up to C", 67.0f, 13, onlyC, 72},
        {"scale 14 rounds", 73.3f, 14, none, 73},
        {"scale -3 rounds", 73.3f, -3, none, 73},
    };
    for (const Case& c : kCases)
        EXPECT_EQ(AutomaticVocalPitchCorrection::allowedNote(c.note, c.scale, c.custom), c.expected) << c.name;
}

// The correction reached at the first voiced block with speed 2, and approached by 0.0814 per
// block with speed 0, on a steady tone 0.3 semitone sharp.
TEST(Corrector, SpeedSetsTheApproachPerBlock) {
    std::vector<float> x(48000);
    const double f = 440.0 * std::pow(2.0, 0.3 / 12);
    for (size_t i = 0; i < x.size(); i++) x[i] = float(0.4 * std::sin(2 * M_PI * f * double(i) / 48000.0));
    for (int speed : {2, 0}) {
        AutomaticVocalPitchCorrection t;
        Orvane::sharedStore(t.speed, speed);
        float out[128];
        size_t at = 0;
        // Stops right after the block that first reports voiced, so the correction read below has
        // had a single step of approach.
        while (at + 128 <= x.size() && !t.voiced()) {
            t.process(x.data() + at, out, false, 128);
            at += 128;
        }
        ASSERT_TRUE(t.voiced());
        const float first = t.appliedCorrection();
        if (speed == 2) {
            // The correction reads positive for a sharp tone: it is the distance above the target,
            // in semitones.
            EXPECT_NEAR(first, 0.3f, 0.02f);
        } else {
            EXPECT_NEAR(first, 0.0814f * 0.3f, 0.003f);
            // Each block closes 0.0814 of the remaining gap. After these 100 more, 0.9186 to the
            // power 101, about 0.0002 of the gap, is left. The tone must turn voiced early enough
            // to leave 12800 samples.
            for (int b = 0; b < 100; b++, at += 128) t.process(x.data() + at, out, false, 128);
            EXPECT_NEAR(t.appliedCorrection(), 0.3f, 0.01f);
        }
    }
}

// Noise passes with the grain spacing equal to the input period, so the level stays; the ring
// wraps several times, and reset restarts from silence (under AddressSanitizer: no grain reads
// before the ring after reset or at a wrap).
TEST(Corrector, UnvoicedInputAndRingWraps) {
    std::mt19937 g(5);
    std::uniform_real_distribution<float> u(-0.3f, 0.3f);
    std::vector<float> x(48000 * 3);
    for (float& v : x) v = u(g);
    AutomaticVocalPitchCorrection t;
    const unsigned sizes[] = {128, 7, 300, 1, 64};
    std::vector<float> y(x.size());
    size_t at = 0;
    for (int i = 0; at < x.size(); i++) {
        // The sizes add up to 500, so five calls in a row start inside this window and each is
        // preceded by a reset, the single-frame call included.
        if (at >= x.size() / 2 && at < x.size() / 2 + 500) t.reset();
        const unsigned n = unsigned(std::min<size_t>(sizes[i % 5], x.size() - at));
        t.process(x.data() + at, y.data() + at, false, n);
        at += n;
    }
    double ex = 0, ey = 0;
    // Samples 24000 to 72000 skip the start and end where the resets begin. Energies are compared,
    // not samples, so a delay between input and output does not matter.
    for (size_t i = 24000; i < 72000; i++) ex += double(x[i]) * x[i], ey += double(y[i]) * y[i];
    EXPECT_FALSE(t.voiced());
    EXPECT_NEAR(10 * std::log10(ey / ex), 0.0, 2.0);
}

// The generator against cosines in double precision: offsets, lengths and request sizes.
TEST(Hanning, MatchesTheCosineFormulaInAnyRequestSizes) {
    struct Case { float length, gain, offset; } kCases[] = {{200.0f, 1.0f, 0.0f}, {217.37f, 1.0f, 0.37f},
                                                          {16.0f, 2.0f, 0.0f}, {2400.5f, 0.5f, 0.5f}};
    for (const Case& c : kCases) {
        Orvane::hanning h;
        h.init(c.length, c.gain, c.offset);
        // The count is cut to a whole number: 2400.5 with an offset of 0.5 gives 2400 values.
        const int total = int(c.length - c.offset);
        EXPECT_EQ(h.remaining(), total);
        std::vector<float> v;
        float buf[64];
        // Request sizes run 1, 4, 7 and so on, wrapping differently each time round. The largest
        // possible is 60 + 3 = 63, which fits the 64-value buffer.
        for (int request = 1; h.remaining() > 0; request = request % 61 + 3) {
            const int got = h.get(buf, request);
            // Also keeps the loop from running for ever if the generator stalls with values
            // remaining.
            ASSERT_GT(got, 0);
            v.insert(v.end(), buf, buf + got);
        }
        ASSERT_EQ(int(v.size()), total);
        EXPECT_EQ(h.get(buf, 10), 0);
        const double theta = 2 * M_PI / c.length;
        for (int k = 0; k < total; k++) {
            // With an offset the first value lies 1 - offset steps into the window, so 0.37 starts
            // at 0.63 of a step; without one it starts at phase 0, where the window is 0.
            const double phase = c.offset != 0.0f ? (k + 1 - c.offset) * theta : k * theta;
            ASSERT_NEAR(v[k], c.gain / 2 - c.gain / 2 * std::cos(phase), 2e-5 * c.gain)
                << c.length << " value " << k;
        }
    }
}

}  // namespace

namespace {

// An owner writing the fields and the custom scale from another thread while the audio thread
// runs (ThreadSanitizer stays quiet); the limited fields end in range.
TEST(Corrector, FieldsWrittenFromAnotherThread) {
    AutomaticVocalPitchCorrection t;
    std::atomic<bool> stop{false};
    std::thread owner([&] {
        for (int i = 0; !stop.load(); i++) {
            // Runs from -1 to 14, so undefined scales and the custom scale come up as well as the
            // fixed ones.
            Orvane::sharedStore(t.scale, i % 16 - 1);
            Orvane::sharedStore(t.range, i % 6);
            Orvane::sharedStore(t.speed, i % 4);
            Orvane::sharedStore(t.hysteresis, i % 3);
            // Sweeps 400 to 479 Hz, past both limits, so process writes this field back while the
            // owner is storing to it.
            Orvane::sharedStore(t.frequencyOfA, 400.0f + float(i % 80));
            t.setCustomScaleNote(uint8_t(i), i % 3 == 0);
            std::this_thread::yield();
        }
    });
    std::vector<float> x(256), y(256);
    for (size_t i = 0; i < x.size(); i++) x[i] = float(0.3 * std::sin(0.06 * double(i)));
    for (int i = 0; i < 400; i++) t.process(x.data(), y.data(), true, 128);
    // Must come before the join, as the owner loops until it sees the flag.
    stop.store(true);
    owner.join();
    // The owner's last store may have come after the last block and be out of range; one more call
    // with no other writer brings it back before the check.
    t.process(x.data(), y.data(), true, 128);
    const float a = Orvane::sharedLoad(t.frequencyOfA);
    EXPECT_TRUE(a >= 410.0f && a <= 470.0f) << a;
}

}  // namespace
