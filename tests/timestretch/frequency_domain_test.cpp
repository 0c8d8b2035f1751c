// Frequency-domain framer and formant corrector.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "OrvaneAudioBuffers.h"
#include "OrvaneHome.h"
#include "OrvaneMemory.h"
#include "tests/support/TestSupport.h"
#include "timeStretching/OrvaneFrequencyDomain.h"
#include "timeStretching/formantCorrector.h"
#include "CaseNames.h"

using Orvane::AlignedBuffer;
using Orvane::FrequencyDomain;

namespace {

using casenames::PrintTo;

constexpr double kPi = 3.14159265358979323846;

// Has a Python script write raw interleaved stereo floats to a temporary file and loads them:
// 32768 frames become 65536 floats. A failing script gives an empty vector, which the caller's
// size assertion catches.
std::vector<float> loadNoise(int frames) {
    testsupport::TempDir dir;
    const std::string path = dir.file("noise.raw");
    const std::string cmd = testsupport::python() + " " +
                            testsupport::shellQuote(testsupport::sourceDir() + "/tests/timestretch/make_bandlimited_noise.py") +
                            " " + testsupport::shellQuote(path) + " " + std::to_string(frames);
    if (testsupport::run(cmd) != 0) return {};
    std::vector<uint8_t> bytes = testsupport::readFile(path);
    std::vector<float> out(bytes.size() / 4);
    std::memcpy(out.data(), bytes.data(), out.size() * 4);
    return out;
}

struct Spectrum {
    explicit Spectrum(int n) : ml(n + 128), mr(n + 128), pl(n + 128), pr(n + 128) {}
    AlignedBuffer<float, 128> ml, mr, pl, pr;
};

// Analysis, synthesis at hop H and advance by H over the whole input, fed in blocks of `block`.
std::vector<float> analyseSynthesise(FrequencyDomain& fd, const std::vector<float>& input, int n, int hop,
                                     bool complexMode, int block) {
    // One set of spectrum buffers serves every frame; each analysis refills it before the
    // synthesis reads it.
    Spectrum s(n);
    std::vector<float> out;
    // Synthesis should fill 2 * hop floats; the extra room holds the guard value and keeps a small
    // overrun inside the vector, where the check can report it.
    std::vector<float> chunk(size_t(hop) * 2 + 256, 12345.0f);
    const int frames = int(input.size() / 2);
    for (int at = 0; at < frames; at += block) {
        const int count = std::min(block, frames - at);
        fd.addInput(const_cast<float*>(input.data()) + 2 * at, count);
        // A block may complete several frames or none, so the framer is drained after each one.
        // Blocks of 333 with a hop of 512 often complete none.
        while (fd.timeDomainToFrequencyDomain(s.ml.data(), s.mr.data(), s.pl.data(), s.pr.data(), 0.5f, complexMode, 0)) {
            chunk[size_t(hop) * 2] = 12345.0f;  // guard value past the output
            fd.frequencyDomainToTimeDomain(s.ml.data(), s.mr.data(), s.pl.data(), s.pr.data(), chunk.data(), 0.5f, hop,
                                           complexMode, 0);
            EXPECT_EQ(chunk[size_t(hop) * 2], 12345.0f);
            out.insert(out.end(), chunk.begin(), chunk.begin() + 2 * hop);
            // Moves on by the synthesis hop, so input and output advance at the same rate and the
            // output can be compared with the input sample by sample.
            fd.advance(hop);
        }
    }
    return out;
}

// Error energy relative to signal energy in dB: -100 means one part in 10^10. The start is counted
// in floats, not frames, and the input must be at least as long as the output.
double errorDb(const std::vector<float>& input, const std::vector<float>& output, size_t fromSample) {
    double signal = 0.0, error = 0.0;
    for (size_t i = fromSample; i < output.size(); i++) {
        signal += double(input[i]) * input[i];
        error += (double(output[i]) - input[i]) * (double(output[i]) - input[i]);
    }
    return 10.0 * std::log10(error / signal);
}

struct ReconstructionCase {
    const char* name;
    bool complexMode;
    int block;
    double limitDb;
};

class FramerReconstruction : public ::testing::TestWithParam<ReconstructionCase> {};

TEST_P(FramerReconstruction, BandLimitedNoiseComesBack) {
    const ReconstructionCase& c = GetParam();
    constexpr int n = 2048;
    const std::vector<float> noise = loadNoise(32768);
    ASSERT_EQ(noise.size(), 65536u);
    FrequencyDomain fd(11, 8);
    const std::vector<float> out = analyseSynthesise(fd, noise, n, n / 4, c.complexMode, c.block);
    // More than 8192 frames must come out, so that over 6000 remain to be compared after the first
    // 2048 are left out.
    ASSERT_GT(out.size(), size_t(n) * 8);
    // Every output frame from N on has four overlapping frames behind it.
    const double db = errorDb(noise, out, size_t(n) * 2);
    EXPECT_LT(db, c.limitDb) << c.name;
    RecordProperty("errorDb", std::to_string(db));
}

// The two complex cases differ in block size alone, so a gap between them points to input
// buffering. The polar case converts to magnitude and phase and back, and has a looser limit.
const ReconstructionCase kReconstructionCases[] = {
    {"complex_whole_blocks", true, 4096, -100.0},
    {"complex_odd_blocks", true, 333, -100.0},
    {"polar_fast_trig", false, 512, -48.0},
};
INSTANTIATE_TEST_SUITE_P(Framer, FramerReconstruction, ::testing::ValuesIn(kReconstructionCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Checks the 256-point Hann window, stored under its base-2 logarithm 8. Start, quarter and centre
// must be exactly 0, 0.5 and 1, and the two halves must match bit for bit. The cosine formula is
// allowed 6e-8, about one float step just below 1.
TEST(Framer, WindowCacheSharedAndExact) {
    FrequencyDomain a(8, 4), b(8, 4);
    const float* w = OrvaneCommonData.fftWindows[8].load();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(OrvaneCommonData.fftWindowGains[8].load(), 0.75f);
    EXPECT_EQ(w[0], 0.0f);
    EXPECT_EQ(w[128], 1.0f);
    EXPECT_EQ(w[64], 0.5f);
    for (int j = 1; j < 128; j++) EXPECT_EQ(w[256 - j], w[j]);
    for (int i = 0; i < 128; i++) EXPECT_NEAR(w[i], 0.5 * (1.0 - std::cos(2.0 * kPi * i / 256.0)), 6e-8);
}

// Framers built at the same moment on several threads share one window of their size.
TEST(Framer, WindowCacheRaceBuildsOneWindow) {
    // These sizes are used by no other framer in these tests, so their windows are not left over
    // from one.
    for (int log : {10, 12, 13}) {
        std::vector<std::thread> threads;
        std::atomic<int> go{0};
        for (int t = 0; t < 4; t++)
            threads.emplace_back([&go, log] {
                // The threads spin without yielding until all have been created, which brings
                // their constructors as close together as possible.
                while (!go.load()) {
                }
                FrequencyDomain fd(log, 2);
                EXPECT_EQ(fd.getNumberOfInputFramesNeeded(), 1 << log);
            });
        go.store(1);
        // Joining first means that the cache is read after every constructor has finished.
        for (auto& t : threads) t.join();
        const float* w = OrvaneCommonData.fftWindows[log].load();
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(OrvaneCommonData.fftWindowGains[log].load(), 0.75f);
        EXPECT_EQ(w[(1 << log) / 2], 1.0f);
    }
}

TEST(Framer, OutOfRangeSizesGive2048) {
    // One step outside each end of the sizes 8 to 13 used by the tests above; both fall back to
    // 2^11.
    for (int log : {7, 14}) {
        FrequencyDomain fd(log, 100);
        EXPECT_EQ(fd.getNumberOfInputFramesNeeded(), 2048);
    }
}

TEST(Framer, CosinePeakAtFrameCentreHasPhaseZero) {
    constexpr int n = 2048, k = 37;
    std::vector<float> x(2 * n);
    // The cosine peaks at sample n / 2. As k is odd, the wave is at -1 on sample 0, so a phase
    // measured from the start of the frame would come out as pi instead of 0.
    for (int i = 0; i < n; i++) x[2 * i] = x[2 * i + 1] = float(std::cos(2.0 * kPi * k * (i - n / 2) / n));
    FrequencyDomain fd(11, 4);
    fd.addInput(x.data(), n);
    Spectrum s(n);
    ASSERT_TRUE(fd.timeDomainToFrequencyDomain(s.ml.data(), s.mr.data(), s.pl.data(), s.pr.data(), 0.5f, false, 0));
    EXPECT_NEAR(s.pl[k], 0.0f, 0.002f);
    EXPECT_NEAR(s.ml[k], n / 2.0f, n * 0.01f);  // |2·X| of a Hann-windowed cosine: N/2
}

// Queues 32 frames of ones, then a marked element of 16 zero frames. The slice must give the zeros
// first, which shows that the later element was put ahead of the earlier input.
TEST(Framer, MarkedElementGoesToTheFront) {
    FrequencyDomain fd(8, 4);
    std::vector<float> a(64, 1.0f);
    fd.addInput(a.data(), 32);
    // 16 stereo frames of two 4-byte floats each.
    void* b = Orvane::AudiobufferPool::getBuffer(16 * 8);
    ASSERT_NE(b, nullptr);
    std::memset(b, 0, 16 * 8);
    Orvane::AudiopointerlistElement e = {{b, nullptr, nullptr, nullptr}, -1995, 16, 0, 0.0f};
    fd.addAudiopointerlistElement(&e);
    EXPECT_EQ(fd.inputList->getLengthFrames(), 48);
    ASSERT_TRUE(fd.inputList->makeSlice(0, 48));
    int length = 0;
    const float* first = static_cast<const float*>(fd.inputList->nextSliceItem(&length, nullptr, 0));
    ASSERT_EQ(length, 16);
    EXPECT_EQ(first[0], 0.0f);
    const float* second = static_cast<const float*>(fd.inputList->nextSliceItem(&length, nullptr, 0));
    ASSERT_EQ(length, 32);
    EXPECT_EQ(second[0], 1.0f);
}

// ---- Formant corrector -------------------------------------------------------------------

TEST(FormantCorrector, DisabledCasesLeaveMagnitudes) {
    formantCorrector fc(2048);
    std::vector<float> l(1024, 0.3f), r(1024, 0.2f);
    // Covers shifts of 40 and -49 cents at a nonzero amount, and a 300 cent shift whose amount is
    // zero or NaN. NaN matters because every ordered comparison with it is false.
    for (auto [cents, amount] : {std::pair{40, 1.0f}, {300, 0.0f}, {300, NAN}, {-49, 0.7f}}) {
        fc.adjust(cents, amount);
        EXPECT_FALSE(fc.isEnabled()) << cents << " " << amount;
        fc.correct(l.data(), r.data());
        // Exact equality, because a disabled corrector must not even rescale the magnitudes.
        for (int k = 0; k < 1024; k++) ASSERT_EQ(l[k], 0.3f);
    }
}

TEST(FormantCorrector, LimitAndStep) {
    formantCorrector fc(2048);
    fc.adjust(300, 1.0f);
    EXPECT_TRUE(fc.isEnabled());
    // 300 cents is a ratio of 2^(300/1200) = 1.189207. Bins from 1024 / 1.189207, so 861 up, would
    // need a source beyond the spectrum.
    EXPECT_EQ(fc.getBinLimit(), int(1024 / 1.189207f));
    // The step is the ratio in 16.16 fixed point, about 77935; one unit of rounding is allowed.
    EXPECT_NEAR(fc.getStep(), int(1.189207 * 65536), 1);
    // Hostile amounts keep the limit inside the array (ASan watches the clearing).
    for (float amount : {-1.0f, 1e-30f, INFINITY, -INFINITY}) {
        fc.adjust(1200, amount);
        EXPECT_GE(fc.getBinLimit(), 0);
        EXPECT_LE(fc.getBinLimit(), 1024);
        std::vector<float> l(1024, 1.0f), r(1024, 1.0f);
        fc.correct(l.data(), r.data());
    }
}

TEST(FormantCorrector, FlatSpectrumKeepsTotalAndDecaysAboveLimit) {
    formantCorrector fc(2048);
    const float amount = 1.0f;
    fc.adjust(300, amount);
    const int limit = fc.getBinLimit();
    std::vector<float> l(1024, 1.0f), r(1024, 1.0f);
    fc.correct(l.data(), r.data());
    // In a flat spectrum each bin below the limit equals its source, so the gain stays even there.
    for (int k = 1; k < limit; k++) EXPECT_NEAR(l[k], l[0], l[0] * 1e-5f);
    // The smoothing coefficient, 0.2 for an amount of 1. Above the limit the target gain is zero,
    // so each bin keeps 0.8 of the one before it.
    const double c = amount * 0.19 + 0.01;
    for (int k = limit + 1; k < limit + 20; k++) EXPECT_NEAR(l[k] / l[k - 1], 1.0 - c, 1e-4);
    double total = 0.0;
    for (int k = 0; k < 1024; k++) total += l[k] + r[k];
    // The kept total is that of the bins below the limit, both channels together: 2 * 861 = 1722,
    // not 2048.
    EXPECT_NEAR(total, 2.0 * limit, 2.0 * limit * 1e-4);
}

// Against a straightforward double-precision model of the correction on a random spectrum.
TEST(FormantCorrector, MatchesReferenceModel) {
    formantCorrector fc(1024);
    const int bins = 512;
    std::vector<float> l(bins), r(bins);
    uint32_t seed = 99;
    for (int k = 0; k < bins; k++) {
        // Unsigned arithmetic wraps, so the fixed seed gives the same spectrum on every run. The
        // top 24 bits fit a float exactly and scale to 0 up to just under 1.
        seed = seed * 1664525u + 1013904223u;
        l[k] = float(seed >> 8) / 16777216.0f;
        seed = seed * 1664525u + 1013904223u;
        r[k] = float(seed >> 8) / 16777216.0f;
    }
    const int cents = -500;
    const float amount = 0.8f;
    fc.adjust(cents, amount);
    const double e = std::exp2(cents / 1200.0 * amount);
    const int limit = fc.getBinLimit();
    EXPECT_EQ(limit, bins);  // downward: every bin has a source
    // Limit and step come from the corrector so that the model picks the same source bins; the
    // step itself is checked against the formula below.
    const int step = fc.getStep();
    std::vector<double> gain(bins, 0.0), y(bins);
    double total = 1.0 / 1048576.0;
    for (int k = 0; k < limit; k++) {
        const double m = double(l[k]) + r[k];
        // Here the ratio is 2^(-1/3) = 0.7937, so bin 100 takes its envelope from bin 79.
        const int s = int((int64_t(k) * step) >> 16);
        // The gain turns this bin's magnitude into its source's. The floor of 2^-20 avoids a
        // division by zero and the cap of 500 bounds the boost of near-silent bins.
        gain[k] = std::min(500.0, (double(l[s]) + r[s]) / std::max(m, 1.0 / 1048576.0));
        total += m;
    }
    const double c = amount * 0.19 + 0.01;
    double prev = 1.0, used = 1.0 / 262144.0;
    for (int k = 0; k < bins; k++) {
        // One-pole smoothing across bins, starting from a gain of 1; at amount 0.8 the coefficient
        // is 0.162.
        prev = c * gain[k] + (1 - c) * prev;
        y[k] = prev;
        used += (l[k] + double(r[k])) * prev;
    }
    EXPECT_NEAR(e * 65536, step, 1);
    // correct works in place, and the comparison still needs the original magnitudes.
    std::vector<float> lc = l, rc = r;
    fc.correct(lc.data(), rc.data());
    for (int k = 0; k < bins; k++) {
        // Scaling by total / used restores the magnitude sum that the smoothed gains changed.
        const double expected = double(l[k]) * y[k] * total / used;
        ASSERT_NEAR(lc[k], expected, std::fabs(expected) * 1e-4 + 1e-9) << k;
    }
}

}  // namespace
