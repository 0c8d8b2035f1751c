// SBR QMF banks against tests/aac/sbr_qmf_reference.py, a numpy transcription of the standard's
// analysis and synthesis, on seeded random input with a stand-in prototype window (symmetric about
// 320 with c[0] = 0, as the standard's is; the standard's own coefficients are not in the tree yet).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "AACdecoder/OrvaneSBRInternal.h"
#include "OrvaneKernelSets.h"
#include "TestSupport.h"

using namespace Orvane::sbr;

namespace {

constexpr int kSlots = 24;

TEST(SbrQmf, AnalysisAndSynthesisMatchTheStandardsSums) {
    std::vector<float> window(640);
    for (int n = 0; n < 640; ++n) window[n] = float(std::sin(M_PI * n / 640.0) * (1.0 + 0.1 * std::cos(0.05 * (n - 320))));
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> pcm(-20000, 20000);
    std::normal_distribution<float> band(0.0f, 3000.0f);
    std::vector<int16_t> input(kSlots * 32);
    for (auto& s : input) s = int16_t(pcm(rng));
    std::vector<float> re(kSlots * 64), im(kSlots * 64);
    for (int i = 0; i < kSlots * 64; ++i) {
        re[i] = band(rng);
        im[i] = band(rng);
    }
    re[5 * 64 + 3] = 4.0e6f;  // one slot past full scale: the output saturates

    testsupport::TempDir dir;
    std::vector<uint8_t> file(4 + 2560 + input.size() * 2 + (re.size() + im.size()) * 4);
    const int32_t slots = kSlots;
    uint8_t* p = file.data();
    std::memcpy(p, &slots, 4), p += 4;
    std::memcpy(p, window.data(), 2560), p += 2560;
    std::memcpy(p, input.data(), input.size() * 2), p += input.size() * 2;
    std::memcpy(p, re.data(), re.size() * 4), p += re.size() * 4;
    std::memcpy(p, im.data(), im.size() * 4);
    ASSERT_TRUE(testsupport::writeFile(dir.file("case"), file.data(), file.size()));
    ASSERT_EQ(testsupport::run(testsupport::python() + " " +
                               testsupport::shellQuote(testsupport::sourceDir() + "/tests/aac/sbr_qmf_reference.py") + " " +
                               dir.file("case") + " " + dir.file("out")),
              0);
    const std::vector<uint8_t> want = testsupport::readFile(dir.file("out"));
    ASSERT_EQ(want.size(), size_t(kSlots) * (32 * 8 + 64 * 2));
    const float* wantRe = reinterpret_cast<const float*>(want.data());
    const float* wantIm = wantRe + kSlots * 32;
    const int16_t* wantPcm = reinterpret_cast<const int16_t*>(wantIm + kSlots * 32);

    sbrQmfAnalysis analysis{};
    sbrQmfSynthesis synthesis{};
    double worst = 0.0, scale = 0.0;
    int off = 0, saturated = 0;
    for (int s = 0; s < kSlots; ++s) {
        float bre[32], bim[32];
        qmfAnalysisSlot(analysis, window.data(), input.data() + 32 * s, bre, bim);
        for (int k = 0; k < 32; ++k) {
            worst = std::max({worst, double(std::fabs(bre[k] - wantRe[32 * s + k])), double(std::fabs(bim[k] - wantIm[32 * s + k]))});
            scale = std::max(scale, double(std::fabs(wantRe[32 * s + k])));
        }
        int16_t out[64];
        qmfSynthesisSlot(synthesis, window.data(), re.data() + 64 * s, im.data() + 64 * s, out);
        for (int j = 0; j < 64; ++j) {
            off = std::max(off, std::abs(int(out[j]) - int(wantPcm[64 * s + j])));  // truncation of a sum near an integer
            saturated += wantPcm[64 * s + j] == 32767 || wantPcm[64 * s + j] == -32768;
        }
    }
    EXPECT_LT(worst, 1e-5 * scale) << worst << " of " << scale;
    EXPECT_LE(off, 1);
    EXPECT_GT(saturated, 0);
}

// The banks' fast transforms against their defining sums in double precision, on the measured
// window over many slots of random input (PCM and bands at full scale, then quiet): every analysis
// band and every new synthesis history value within float rounding, 2e-6 of the largest
// magnitude, on every kernel set the processor runs, each giving the scalar set's bits.
TEST(SbrQmf, FastBanksAgreeWithTheDirectSumsToFloatRounding) {
    constexpr int kCount = 200;
    std::mt19937 rng(23);
    std::uniform_int_distribution<int> pcm(-32768, 32767);
    std::normal_distribution<double> band(0.0, 8000.0);
    std::vector<int16_t> input(kCount * 32);
    std::vector<float> re(kCount * 64), im(kCount * 64);
    for (int s = 0; s < kCount; ++s) {
        const double level = s < kCount / 2 ? 1.0 : 1e-3;
        for (int n = 0; n < 32; ++n) input[32 * s + n] = int16_t(level * pcm(rng));
        for (int k = 0; k < 64; ++k) re[64 * s + k] = float(level * band(rng)), im[64 * s + k] = float(level * band(rng));
    }
    std::vector<float> bands[Orvane::kKernelSetCount], history[Orvane::kKernelSetCount];
    for (int pass = 0; pass < Orvane::kKernelSetCount; ++pass) {
        if (!Orvane::useKernelSet(Orvane::KernelSet(pass))) continue;
        sbrQmfAnalysis analysis{};
        sbrQmfSynthesis synthesis{};
        std::vector<double> x(320, 0.0);
        double worstA = 0, scaleA = 0, worstS = 0, scaleS = 0;
        for (int s = 0; s < kCount; ++s) {
            float bre[32], bim[32];
            qmfAnalysisSlot(analysis, qmfWindow, input.data() + 32 * s, bre, bim);
            x.insert(x.begin(), 32, 0.0);
            x.resize(320);
            for (int n = 0; n < 32; ++n) x[31 - n] = input[32 * s + n];
            for (int k = 0; k < 32; ++k) {
                double wr = 0, wi = 0;
                for (int n = 0; n < 64; ++n) {
                    double u = 0;
                    for (int j = 0; j < 5; ++j) u += x[n + 64 * j] * qmfWindow[2 * (n + 64 * j)];
                    const double phase = M_PI * (k + 0.5) * (2.0 * n - 0.5) / 64.0;
                    wr += 2 * u * std::cos(phase), wi += 2 * u * std::sin(phase);
                }
                worstA = std::max({worstA, std::fabs(bre[k] - wr), std::fabs(bim[k] - wi)});
                scaleA = std::max({scaleA, std::fabs(wr), std::fabs(wi)});
                bands[pass].push_back(bre[k]), bands[pass].push_back(bim[k]);
            }
            int16_t out[64];
            qmfSynthesisSlot(synthesis, qmfWindow, re.data() + 64 * s, im.data() + 64 * s, out);
            for (int n = 0; n < 128; ++n) {
                double v = 0;
                for (int k = 0; k < 64; ++k) {
                    const double phase = M_PI * (k + 0.5) * (2.0 * n - 255.0) / 128.0;
                    v += (re[64 * s + k] * std::cos(phase) - im[64 * s + k] * std::sin(phase)) / 64.0;
                }
                const float got = synthesis.v[synthesis.position + n];  // the new block
                worstS = std::max(worstS, std::fabs(got - v));
                scaleS = std::max(scaleS, std::fabs(v));
                history[pass].push_back(got);
            }
        }
        EXPECT_LT(worstA, 2e-6 * scaleA) << "analysis " << worstA / scaleA << " of full scale, pass " << pass;
        EXPECT_LT(worstS, 2e-6 * scaleS) << "synthesis " << worstS / scaleS << " of full scale, pass " << pass;
    }
    Orvane::useKernelSet(Orvane::bestKernelSet());
    for (int pass = 1; pass < Orvane::kKernelSetCount; ++pass)
        if (!bands[pass].empty()) {
            EXPECT_EQ(bands[0], bands[pass]) << "kernel set " << pass;
            EXPECT_EQ(history[0], history[pass]) << "kernel set " << pass;
        }
}

// The measured window through both banks: a core-rate tone analysed into 32 bands and synthesised
// with the upper 32 bands empty comes out as the same tone at twice the rate, after the banks'
// delay; and the window has the values the standard gives for c[1] and c[320].
TEST(SbrQmf, MeasuredWindowReconstructsTheCoreAtTwiceItsRate) {
    EXPECT_NEAR(qmfWindow[1], -0.0005525286f, 1e-7f);
    EXPECT_EQ(qmfWindow[320], 0.85373855f);
    EXPECT_EQ(qmfWindow[0], 0.0f);
    constexpr int kCoreSlots = 64;
    std::vector<int16_t> core(kCoreSlots * 32), out(kCoreSlots * 64);
    for (size_t n = 0; n < core.size(); ++n) core[n] = int16_t(std::lround(10000.0 * std::sin(2 * M_PI * 0.0371 * double(n))));
    sbrQmfAnalysis analysis{};
    sbrQmfSynthesis synthesis{};
    for (int s = 0; s < kCoreSlots; ++s) {
        float re[64] = {}, im[64] = {};
        qmfAnalysisSlot(analysis, qmfWindow, core.data() + 32 * s, re, im);
        qmfSynthesisSlot(synthesis, qmfWindow, re, im, out.data() + 64 * s);
    }
    // Best delay and gain for out(n) ~ g * 10000 sin(2 pi 0.0371 (n - d) / 2), after the start-up.
    double bestErr = 1e300, bestGain = 0.0;
    for (int d = 0; d < 1400; ++d) {
        double num = 0.0, den = 0.0;
        for (size_t n = 1600; n < out.size(); ++n) {
            const double ref = 10000.0 * std::sin(M_PI * 0.0371 * (double(n) - d));
            num += ref * out[n];
            den += ref * ref;
        }
        const double gain = num / den;
        double err = 0.0;
        for (size_t n = 1600; n < out.size(); ++n) {
            const double e = out[n] - gain * 10000.0 * std::sin(M_PI * 0.0371 * (double(n) - d));
            err += e * e;
        }
        if (err < bestErr) bestErr = err, bestGain = gain;
    }
    const double rms = std::sqrt(bestErr / double(out.size() - 1600));
    EXPECT_NEAR(bestGain, 1.0, 0.01);
    EXPECT_LT(rms, 2.0) << "gain " << bestGain;  // in LSB, of a 10000 amplitude
}

}  // namespace
