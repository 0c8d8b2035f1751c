// The echo canceller on white noise and espeak-ng speech through a random room response
// (aec_signals.py), the exact 32-sample delay of its output, and its sizes at every distance.
#include <gtest/gtest.h>

#include <bit>
#include <atomic>
#include <cmath>
#include <memory>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "AecSignals.h"
#include "OrvaneSharedFields.h"
#include "TestSupport.h"
#include "aec/OrvaneAEC.h"

namespace {

// Drives Orvane::AEC with whole signals cut into calls and judges the returned samples by energy
// ratios, by closeness to the microphone or by the sizes the canceller reports. Settings go into
// its shared fields first and a later process call acts on them, so the tests store, process and
// then read. The fixture tests share one set of generated signals and skip without it, while the
// plain tests make their own input. Comparisons with the microphone set output sample i against
// input sample i - 32.
const std::string kScript = testsupport::sourceDir() + "/tests/aec/aec_signals.py";

// Equal calls, the last one shorter when the length is no multiple of `call`: 600 samples in calls
// of 256 go as 256, 256 and 88. The speaker is read at the microphone's offsets, so it must be at
// least as long.
std::vector<float> cancel(Orvane::AEC& aec, const std::vector<float>& speaker, const std::vector<float>& mic,
                          unsigned int call) {
    std::vector<float> out(mic.size() + 1, 12345.0f);  // guard value past the end
    for (size_t at = 0; at < mic.size(); at += call) {
        const unsigned int n = unsigned(std::min<size_t>(call, mic.size() - at));
        aec.process(speaker.data() + at, mic.data() + at, out.data() + at, n);
    }
    // A write just past the last call would have replaced the guard; it is then removed so the
    // result has the length of mic.
    EXPECT_EQ(out.back(), 12345.0f);
    out.pop_back();
    return out;
}

// As cancel, the call sizes taken in turn from `sizes`.
template <size_t K>
std::vector<float> cancelIrregular(Orvane::AEC& aec, const std::vector<float>& speaker, const std::vector<float>& mic,
                                   const unsigned (&sizes)[K]) {
    std::vector<float> out(mic.size());
    size_t at = 0;
    // i counts calls and `at` counts samples, so the sizes repeat until mic is used up. The
    // canceller carries state from call to call, so each call must start where the one before
    // ended.
    for (size_t i = 0; at < mic.size(); i++) {
        const unsigned k = unsigned(std::min<size_t>(sizes[i % K], mic.size() - at));
        aec.process(speaker.data() + at, mic.data() + at, out.data() + at, k);
        at += k;
    }
    return out;
}

// Sum of squares over [from, to), cut at the end of x, so a window shifted past the end counts
// fewer samples instead of reading outside.
double energy(const std::vector<float>& x, size_t from, size_t to) {
    double e = 0;
    for (size_t i = from; i < to && i < x.size(); i++) e += double(x[i]) * double(x[i]);
    return e;
}

// Echo return loss enhancement over [from, to) seconds; the output is compared 32 samples later.
double erle(const std::vector<float>& mic, const std::vector<float>& out, int rate, double from, double to) {
    // At 16000 Hz, 2.0 to 5.0 s gives samples 32000 to 80000 of mic, set against 32032 to 80032 of
    // out. Equal energies give 0 dB; a residue with a thousandth of the energy gives 30 dB.
    const size_t a = size_t(from * rate), b = size_t(to * rate);
    return 10.0 * std::log10(energy(mic, a, b) / energy(out, a + 32, b + 32));
}

// The sum takes the length of a, so b must be at least as long.
std::vector<float> plus(const std::vector<float>& a, const std::vector<float>& b) {
    std::vector<float> s(a.size());
    for (size_t i = 0; i < a.size(); i++) s[i] = a[i] + b[i];
    return s;
}

// The signals are made once for the suite, since that starts a Python process, and the tests only
// read them.
class AecSignalsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (testsupport::haveTool("espeak-ng")) signals = new aecsignals::Signals(aecsignals::make(kScript, 16000));
    }
    static void TearDownTestSuite() { delete signals; signals = nullptr; }
    void SetUp() override {
        // The pointer is null without espeak-ng; a failed script leaves the vectors empty, which
        // ok() reports. Either way the test is skipped before its body can touch the signals.
        if (!signals || !signals->ok()) GTEST_SKIP() << "espeak-ng, numpy or scipy missing";
    }
    static aecsignals::Signals* signals;
};
aecsignals::Signals* AecSignalsTest::signals = nullptr;

// The caller owns the result. Both fields are stored before the first process call, so the filter
// starts at its 512 taps instead of being resized later.
Orvane::AEC* closeAt16k() {
    auto* aec = new Orvane::AEC;
    Orvane::sharedStore(aec->samplerate, 16000u);
    Orvane::sharedStore(aec->distance, 1);
    return aec;
}

TEST_F(AecSignalsTest, WhiteNoiseEchoCancelledBy30dB) {
    std::unique_ptr<Orvane::AEC> aec(closeAt16k());
    const std::vector<float> out = cancel(*aec, signals->farNoise, signals->echoNoise, 256);
    const double e = erle(signals->echoNoise, out, 16000, 2.0, 5.0);
    std::printf("white noise far end: ERLE 2..5 s %.1f dB\n", e);
    EXPECT_GE(e, 30.0);
    EXPECT_EQ(aec->filterLength(), 512);
    EXPECT_EQ(aec->fftSize(), 1024);
}

// The near end is added to the echo, so the canceller has to keep speech that it cannot predict
// from the loudspeaker without letting it spoil the filter.
TEST_F(AecSignalsTest, DoubleTalkPassesTheNearEndAndTheFilterRecovers) {
    std::unique_ptr<Orvane::AEC> aec(closeAt16k());
    const std::vector<float> mic = plus(signals->echoNoise, signals->nearEnd);
    const std::vector<float> out = cancel(*aec, signals->farNoise, mic, 256);
    const int fs = 16000;
    // Near-end level: the output over the double talk against the near end alone.
    const double nearOut = energy(out, 5 * fs + 32, 7 * fs + 32);
    const double nearIn = energy(signals->nearEnd, 5 * fs, 7 * fs);
    // The residual echo counts in nearOut too. The limit of 1 dB either way allows an energy ratio
    // of about 0.79 to 1.26.
    const double change = 10.0 * std::log10(nearOut / nearIn);
    // The echo alone is the reference here, so these windows are meaningful only where the near
    // end adds nothing.
    const double before = erle(signals->echoNoise, out, fs, 2.0, 5.0);
    // Back within 1 s: the last quarter of the second after the double talk.
    const double after = erle(signals->echoNoise, out, fs, 7.75, 8.0);
    // Printed for information; only the level change and the recovery within the first second are
    // checked.
    const double later = erle(signals->echoNoise, out, fs, 8.0, 9.0);
    std::printf("double talk: near-end level change %.2f dB, ERLE before %.1f dB, 0.75..1 s after %.1f dB, "
                "1..2 s after %.1f dB\n", change, before, after, later);
    EXPECT_LE(std::fabs(change), 1.0);
    EXPECT_GE(after, 27.0);
}

TEST_F(AecSignalsTest, SpeechFarEndWithANoiseFloor) {
    std::unique_ptr<Orvane::AEC> aec(closeAt16k());
    const std::vector<float> out = cancel(*aec, signals->farSpeech, signals->echoSpeech, 256);
    // Ending 0.01 s early leaves 160 samples, room for the 32-sample shift of the output window if
    // the signal stops at 10 s.
    const double e = erle(signals->echoSpeech, out, 16000, 3.0, 10.0 - 0.01);
    std::printf("speech far end, -65 dBFS floor: ERLE 3..10 s %.1f dB\n", e);
    EXPECT_GE(e, 15.0);
}

// Microphone noise with a silent loudspeaker: the output is the microphone 32 samples later,
// whatever the call sizes.
std::vector<float> noise(size_t n, unsigned seed) {
    // A fixed seed repeats the same samples on each run, so a failing index can be reproduced.
    std::mt19937 g(seed);
    std::uniform_real_distribution<float> u(-0.5f, 0.5f);
    std::vector<float> x(n);
    for (float& v : x) v = u(g);
    return x;
}

// Distance between two floats in steps of representable values, which makes the tolerance relative
// to the size of the sample.
int64_t ulps(float a, float b) {
    const int32_t ia = std::bit_cast<int32_t>(a), ib = std::bit_cast<int32_t>(b);
    // Float bits order negative values backwards, so they are mirrored below zero: -0.0 has the
    // bits of INT32_MIN and maps to 0, the same as +0.0, and the smallest negative value maps to
    // -1. The 64-bit type keeps the subtraction from overflowing.
    const int64_t sa = ia < 0 ? int64_t(INT32_MIN) - ia : ia, sb = ib < 0 ? int64_t(INT32_MIN) - ib : ib;
    return sa > sb ? sa - sb : sb - sa;
}

TEST(AEC, SilentLoudspeakerDelaysTheMicrophoneBy32Samples) {
    const size_t n = 16000 * 2;
    const std::vector<float> mic = noise(n, 7), silent(n, 0.0f);
    Orvane::AEC aec;
    Orvane::sharedStore(aec.samplerate, 16000u);
    Orvane::sharedStore(aec.distance, 1);
    const std::vector<float> out = cancel(aec, silent, mic, 256);
    // The absolute value lets a negative zero pass, while a NaN fails the comparison.
    for (size_t i = 0; i < 32; i++) ASSERT_LE(std::fabs(out[i]), std::fabs(0.0f)) << i;  // silent start
    for (size_t i = 32; i < n; i++) {
        // The first 32 outputs of a 256-frame call are samples that came in with the call before:
        // output 256 is microphone sample 224. Those may differ by two float steps, the rest must
        // be exact.
        if (i % 256 >= 32) ASSERT_EQ(out[i], mic[i - 32]) << i;
        else ASSERT_LE(ulps(out[i], mic[i - 32]), 2) << i;
    }
}

TEST(AEC, ShortPiecesBetweenLongOnesNeitherDropNorRepeatSamples) {
    // Calls shorter than 32 frames among longer ones keep the 32-sample delay.
    const unsigned sizes[] = {256, 7, 300, 13, 1, 31, 32, 33, 600, 2, 256, 150, 5};
    // The sizes add up to 1686, so the pattern repeats more than 28 times. One dropped or repeated
    // sample would shift everything after it and fail at once on noise.
    const size_t n = 48000;
    const std::vector<float> mic = noise(n, 9), silent(n, 0.0f);
    for (int rate : {8000, 16000, 48000}) {
        Orvane::AEC aec;
        Orvane::sharedStore(aec.samplerate, unsigned(rate));
        const std::vector<float> out = cancelIrregular(aec, silent, mic, sizes);
        for (size_t i = 64; i < n; i++) ASSERT_LE(ulps(out[i], mic[i - 32]), 2) << rate << " Hz, sample " << i;
    }
}

TEST(AEC, SizesByDistanceAndRate) {
    // The FFT is twice the taps in each row. Distance 7 lies outside the 0 to 3 of the other rows
    // and must give 256 taps at 16000 Hz, half those of distance 1.
    struct Case { unsigned rate; int distance; int taps, fft, block; } kCases[] = {
        {48000, 0, 512, 1024, 256},   {48000, 2, 2048, 4096, 512}, {8000, 0, 128, 256, 64},
        {16000, 1, 512, 1024, 256},   {48000, 3, 4096, 8192, 512}, {32000, 3, 4096, 8192, 512},
        {8000, 3, 1024, 2048, 128},   {16000, 7, 256, 512, 128},   {1000, 0, 128, 256, 16},
    };
    for (const Case& c : kCases) {
        Orvane::AEC aec;
        Orvane::sharedStore(aec.samplerate, c.rate);
        Orvane::sharedStore(aec.distance, c.distance);
        float x[4] = {};
        // The fields are applied inside process, so the sizes are read after a call; four frames
        // must be enough, though they fill no block.
        aec.process(x, x, x, 4);
        EXPECT_EQ(aec.filterLength(), c.taps) << c.rate << " Hz, distance " << c.distance;
        EXPECT_EQ(aec.fftSize(), c.fft) << c.rate << " Hz, distance " << c.distance;
        EXPECT_EQ(aec.blockLength(), c.block) << c.rate << " Hz, distance " << c.distance;
    }
}

TEST(AEC, ParametersClampedAndWrittenBack) {
    Orvane::AEC aec;
    Orvane::sharedStore(aec.doubleTalkSensitivity, 1.5f);
    Orvane::sharedStore(aec.qualityVsQuickAdapt, 0.0f);
    float x[16] = {};
    aec.process(x, x, x, 16);
    // Clamping happens in the shared field itself, so the owner reads back the value in use: 1.5
    // becomes 1.0 and 0.0 becomes 0.1.
    EXPECT_EQ(Orvane::sharedLoad(aec.doubleTalkSensitivity), 1.0f);
    EXPECT_EQ(Orvane::sharedLoad(aec.qualityVsQuickAdapt), 0.1f);
    Orvane::sharedStore(aec.doubleTalkSensitivity, -1.0f);
    Orvane::sharedStore(aec.qualityVsQuickAdapt, 3.0f);
    // The second call shows that later stores are clamped as well, at the opposite ends of both
    // ranges.
    aec.process(x, x, x, 16);
    EXPECT_EQ(Orvane::sharedLoad(aec.doubleTalkSensitivity), 0.0f);
    EXPECT_EQ(Orvane::sharedLoad(aec.qualityVsQuickAdapt), 1.0f);
}

// Every distance at every rate, with irregular calls, through the largest FFT: finite output
// (and, under AddressSanitizer, no access outside the working memory).
TEST(AEC, EveryDistanceAndRateRunsClean) {
    const unsigned sizes[] = {512, 3, 1000, 31, 2048, 256};
    for (unsigned rate : {8000u, 16000u, 32000u, 48000u}) {
        for (int distance = 0; distance <= 3; distance++) {
            // Half a second is 4000 samples at the lowest rate, still more than the 3850 of one
            // round of sizes, so each size is used in each combination.
            const size_t n = rate / 2;
            // Different seeds make the two signals unrelated, so the filter adapts with no echo to
            // find.
            const std::vector<float> far = noise(n, 11), mic = noise(n, 12);
            Orvane::AEC aec;
            Orvane::sharedStore(aec.samplerate, rate);
            Orvane::sharedStore(aec.distance, distance);
            const std::vector<float> out = cancelIrregular(aec, far, mic, sizes);
            for (size_t i = 0; i < n; i++) ASSERT_TRUE(std::isfinite(out[i])) << rate << " " << distance << " " << i;
        }
    }
}

TEST_F(AecSignalsTest, ChangingDistanceResetsTheFilter) {
    std::unique_ptr<Orvane::AEC> aec(closeAt16k());
    const size_t two = 2 * 16000;
    // Copies of the first two seconds, because cancel runs through the whole vector; the call
    // after the change continues with the samples that follow.
    std::vector<float> far(signals->farNoise.begin(), signals->farNoise.begin() + two);
    std::vector<float> mic(signals->echoNoise.begin(), signals->echoNoise.begin() + two);
    cancel(*aec, far, mic, 256);
    Orvane::sharedStore(aec->distance, 2);
    std::vector<float> out(256);
    aec->process(signals->farNoise.data() + two, signals->echoNoise.data() + two, out.data(), 256);
    // An exact match with the delayed microphone means nothing was subtracted, which the adapted
    // filter would have done. The first 32 samples are left out because they belong to the call
    // before the change.
    for (size_t k = 32; k < 256; k++) ASSERT_EQ(out[k], signals->echoNoise[two + k - 32]) << k;
}

}  // namespace

namespace {

// The output may be the microphone or the loudspeaker buffer: the same samples as a separate one.
TEST(AEC, InPlaceOutputMatchesASeparateOne) {
    const size_t n = 16000;
    const std::vector<float> far = noise(n, 21), mic = noise(n, 22);
    const unsigned sizes[] = {256, 100, 7, 512};
    // Three cancellers, since each keeps its own history; sharing one would mix the runs.
    Orvane::AEC a, b, c;
    const std::vector<float> separate = cancelIrregular(a, far, mic, sizes);
    std::vector<float> inMic = mic, inSpeaker = far;
    size_t at = 0;
    // The same split as in cancelIrregular, so the three runs differ only in where the output
    // goes.
    for (size_t i = 0; at < n; i++) {
        const unsigned k = unsigned(std::min<size_t>(sizes[i % 4], n - at));
        b.process(far.data() + at, inMic.data() + at, inMic.data() + at, k);
        c.process(inSpeaker.data() + at, mic.data() + at, inSpeaker.data() + at, k);
        at += k;
    }
    // Comparing bytes asks for bit-equal samples, stricter than a float comparison, which takes
    // -0.0 and +0.0 as equal.
    EXPECT_EQ(std::memcmp(separate.data(), inMic.data(), n * sizeof(float)), 0);
    EXPECT_EQ(std::memcmp(separate.data(), inSpeaker.data(), n * sizeof(float)), 0);
}

}  // namespace

namespace {

// An owner writing every field from another thread while the audio thread runs: whole atomic
// accesses on both sides (ThreadSanitizer stays quiet), clamped values written back.
TEST(AEC, FieldsWrittenFromAnotherThread) {
    Orvane::AEC aec;
    std::atomic<bool> stop{false};
    std::thread owner([&] {
        for (int i = 0; !stop.load(); i++) {
            // Runs through -0.2, 0.2, 0.6, 1.0 and 1.4, so both ends of the range 0 to 1 are
            // overstepped. The quality value below goes from 0 to 1.8 against a range of 0.1 to 1.
            Orvane::sharedStore(aec.doubleTalkSensitivity, float(i % 5) * 0.4f - 0.2f);
            Orvane::sharedStore(aec.qualityVsQuickAdapt, float(i % 7) * 0.3f);
            Orvane::sharedStore(aec.distance, i % 5);
            // Switching the rate and the distance makes the sizes change while the audio thread is
            // running.
            Orvane::sharedStore(aec.samplerate, i % 2 ? 16000u : 8000u);
            std::this_thread::yield();
        }
    });
    const std::vector<float> x = noise(256, 31);
    std::vector<float> out(256);
    for (int i = 0; i < 400; i++) aec.process(x.data(), x.data(), out.data(), 256);
    stop.store(true);
    owner.join();
    // The owner may have stored an unclamped value after the last call of the loop. With the
    // thread joined, one more call clamps what it left, so the two checks below do not depend on
    // timing.
    aec.process(x.data(), x.data(), out.data(), 256);
    const float s = Orvane::sharedLoad(aec.doubleTalkSensitivity), q = Orvane::sharedLoad(aec.qualityVsQuickAdapt);
    EXPECT_TRUE(s >= 0.0f && s <= 1.0f) << s;
    EXPECT_TRUE(q >= 0.1f && q <= 1.0f) << q;
}

}  // namespace
