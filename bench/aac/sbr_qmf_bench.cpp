// Speed of the SBR QMF banks in slots per second, one thread: the library's banks against the
// direct modulation sums they replace (kept here as the peer), on the measured prototype window
// and seeded random input. Before timing, the two must agree to float rounding.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "../support/BenchSupport.h"
#include "AACdecoder/OrvaneSBRInternal.h"

namespace {

using namespace Orvane::sbr;

// One pass takes 256 x 32 = 8192 samples into the analysis, or gives 256 x 64 = 16384 from the
// synthesis.
constexpr int kSlots = 256;

// The banks as their defining sums: 32 x 64 and 128 x 64 complex products per slot.
struct directBanks {
    // Filled once by the constructor, so the timed sums do no trigonometry. The first index is the
    // band, the second the position in the folded or output vector.
    float aCos[32][64], aSin[32][64];
    float sCos[64][128], sSin[64][128];
    directBanks() {
        for (int k = 0; k < 32; ++k)
            for (int n = 0; n < 64; ++n) {
                // Worked out in double and rounded once to float, which keeps table error out of
                // the comparison. For k = 0, n = 0 the phase is -0.25 pi / 64, about -0.0123.
                const double phase = M_PI * (k + 0.5) * (2.0 * n - 0.5) / 64.0;
                aCos[k][n] = float(std::cos(phase)), aSin[k][n] = float(std::sin(phase));
            }
        for (int k = 0; k < 64; ++k)
            for (int n = 0; n < 128; ++n) {
                const double phase = M_PI * (k + 0.5) * (2.0 * n - 255.0) / 128.0;
                sCos[k][n] = float(std::cos(phase)), sSin[k][n] = float(std::sin(phase));
            }
    }
    // One slot: 32 new samples enter a 320-sample history, which is windowed, folded to 64 sums
    // and modulated into 32 complex bands. The history lives in bank, so slots must be given in
    // stream order.
    void analysis(sbrQmfAnalysis& bank, const int16_t* input, float* re, float* im) const {
        // The ranges overlap, which memmove allows and memcpy does not.
        std::memmove(bank.x + 32, bank.x, sizeof(float) * 288);
        // The newest sample comes first: input[31] lands in x[0] and input[0] in x[31].
        for (int n = 0; n < 32; ++n) bank.x[31 - n] = input[n];
        float u[64];
        for (int n = 0; n < 64; ++n) {
            float sum = 0.0f;
            // Takes every second window coefficient, up to index 2 x 319 = 638; the synthesis uses
            // all 640 of the same table.
            for (int j = 0; j < 5; ++j) sum += bank.x[n + 64 * j] * qmfWindow[2 * (n + 64 * j)];
            u[n] = sum;
        }
        for (int k = 0; k < 32; ++k) {
            float r = 0.0f, i = 0.0f;
            for (int n = 0; n < 64; ++n) r += u[n] * aCos[k][n], i += u[n] * aSin[k][n];
            re[k] = 2.0f * r, im[k] = 2.0f * i;
        }
    }
    // One slot: 64 complex bands become 128 new values at the front of a 1280-value history, from
    // which ten windowed blocks of 64 are summed into 64 output samples.
    void synthesis(sbrQmfSynthesis& bank, const float* re, const float* im, int16_t* output) const {
        std::memmove(bank.v + 128, bank.v, sizeof(float) * 1152);
        for (int n = 0; n < 128; ++n) {
            float sum = 0.0f;
            // The real part of (re + i im)(cos + i sin); the imaginary part is not needed for real
            // output.
            for (int k = 0; k < 64; ++k) sum += re[k] * sCos[k][n] - im[k] * sSin[k][n];
            bank.v[n] = sum / 64.0f;
        }
        for (int j = 0; j < 64; ++j) {
            float sum = 0.0f;
            // From each 256 values of history only the first and last 64 are used, while the
            // window runs on without gaps: i = 0 reads v[0..63] and v[192..255] with
            // window[0..127], and i = 4 ends at v[1279] and window[639].
            for (int i = 0; i < 5; ++i)
                sum += bank.v[256 * i + j] * qmfWindow[128 * i + j] + bank.v[256 * i + 192 + j] * qmfWindow[128 * i + 64 + j];
            // Drops the fraction toward zero, so -1.9 gives -1, and clamps before the cast,
            // because converting an out-of-range float to int16_t is undefined.
            output[j] = int16_t(std::clamp(std::trunc(sum), -32768.0f, 32767.0f));
        }
    }
};

// Built on first use. agree() runs ahead of every timed loop and makes that first call, so filling
// the tables is not timed.
const directBanks& direct() {
    static const directBanks d;
    return d;
}

struct inputs {
    std::vector<int16_t> pcm = std::vector<int16_t>(kSlots * 32);
    std::vector<float> re = std::vector<float>(kSlots * 64), im = std::vector<float>(kSlots * 64);
    // The fixed seed gives both sides, and repeated runs with the same standard library, the same
    // input.
    inputs() {
        std::mt19937 rng(5);
        std::uniform_int_distribution<int> sample(-20000, 20000);
        std::normal_distribution<float> band(0.0f, 2000.0f);
        for (auto& s : pcm) s = int16_t(sample(rng));
        for (size_t i = 0; i < re.size(); ++i) re[i] = band(rng), im[i] = band(rng);
    }
};

const inputs& data() {
    static const inputs d;
    return d;
}

// Worst band difference of the analysis over full scale, and worst output difference in LSB of
// the synthesis, library against direct sums over every slot.
double gAnalysisError = -1;
// Its 0 is also a valid result, so only the negative start of gAnalysisError tells that the
// comparison has not run.
int gSynthesisError = 0;

// Compares both banks once, on the first call, and lets every benchmark in this file run only if
// both agree.
bool agree(benchmark::State& state) {
    if (gAnalysisError < 0) {
        // Each side needs its own zeroed history: every call shifts the state it is given, so a
        // shared one would advance twice per slot.
        sbrQmfAnalysis a1{}, a2{};
        sbrQmfSynthesis s1{}, s2{};
        double worst = 0, scale = 0;
        for (int s = 0; s < kSlots; ++s) {
            float r1[32], i1[32], r2[32], i2[32];
            qmfAnalysisSlot(a1, qmfWindow, data().pcm.data() + 32 * s, r1, i1);
            direct().analysis(a2, data().pcm.data() + 32 * s, r2, i2);
            for (int k = 0; k < 32; ++k) {
                worst = std::max({worst, double(std::fabs(r1[k] - r2[k])), double(std::fabs(i1[k] - i2[k]))});
                scale = std::max({scale, double(std::fabs(r2[k])), double(std::fabs(i2[k]))});
            }
            int16_t o1[64], o2[64];
            qmfSynthesisSlot(s1, qmfWindow, data().re.data() + 64 * s, data().im.data() + 64 * s, o1);
            direct().synthesis(s2, data().re.data() + 64 * s, data().im.data() + 64 * s, o2);
            for (int j = 0; j < 64; ++j) gSynthesisError = std::max(gSynthesisError, std::abs(int(o1[j]) - int(o2[j])));
        }
        // Relative to the largest band value of the direct sums. If those were all zero the error
        // counts as 1.0 and the check fails.
        gAnalysisError = scale > 0 ? worst / scale : 1.0;
    }
    // One LSB is allowed because truncation can turn a rounding difference into a whole step:
    // 99.9999 becomes 99 but 100.0001 becomes 100.
    if (gAnalysisError > 1e-5 || gSynthesisError > 1) {
        state.SkipWithError("the banks differ from the direct sums");
        return false;
    }
    return true;
}

void BM_AnalysisOurs(benchmark::State& state) {
    if (!agree(state)) return;
    // Kept across iterations, so each pass starts with the history the last one left; the number
    // of operations stays the same.
    sbrQmfAnalysis bank{};
    float re[32], im[32];
    for (auto _ : state) {
        for (int s = 0; s < kSlots; ++s) qmfAnalysisSlot(bank, qmfWindow, data().pcm.data() + 32 * s, re, im);
        benchmark::DoNotOptimize(re);
    }
    // Counts slots, not iterations, so the reported item rate is slots per second, as main prints
    // it.
    state.SetItemsProcessed(int64_t(state.iterations()) * kSlots);
}

void BM_AnalysisDirect(benchmark::State& state) {
    if (!agree(state)) return;
    sbrQmfAnalysis bank{};
    float re[32], im[32];
    for (auto _ : state) {
        for (int s = 0; s < kSlots; ++s) direct().analysis(bank, data().pcm.data() + 32 * s, re, im);
        benchmark::DoNotOptimize(re);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kSlots);
}

void BM_SynthesisOurs(benchmark::State& state) {
    if (!agree(state)) return;
    sbrQmfSynthesis bank{};
    int16_t out[64];
    for (auto _ : state) {
        for (int s = 0; s < kSlots; ++s)
            qmfSynthesisSlot(bank, qmfWindow, data().re.data() + 64 * s, data().im.data() + 64 * s, out);
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kSlots);
}

void BM_SynthesisDirect(benchmark::State& state) {
    if (!agree(state)) return;
    sbrQmfSynthesis bank{};
    int16_t out[64];
    for (auto _ : state) {
        // The bank is updated in place and only the last slot's output stays in out, as in the
        // loop for the library's bank.
        for (int s = 0; s < kSlots; ++s) direct().synthesis(bank, data().re.data() + 64 * s, data().im.data() + 64 * s, out);
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kSlots);
}

}  // namespace

BENCHMARK(BM_AnalysisOurs);
BENCHMARK(BM_AnalysisDirect);
BENCHMARK(BM_SynthesisOurs);
BENCHMARK(BM_SynthesisDirect);

int main(int argc, char** argv) {
    OrvaneBench::initialize(&argc, argv, 5);
    OrvaneBench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    for (const auto& [name, why] : reporter.errors) std::printf("NOT TIMED: %s: %s\n", name.c_str(), why.c_str());
    std::printf("agreement with the direct sums: analysis %.2e of full scale, synthesis %d LSB\n", gAnalysisError,
                gSynthesisError);
    // The keys are put together from pieces, such as BM_ + Analysis + Ours, and have to equal the
    // registered function names.
    for (const char* bank : {"Analysis", "Synthesis"}) {
        // These are rates, so the time ratio is their inverse, peer / ours: 4 M against 1 M
        // slots/s gives 0.25.
        const double ours = reporter.rate["BM_" + std::string(bank) + "Ours"],
                     peer = reporter.rate["BM_" + std::string(bank) + "Direct"];
        if (ours > 0 && peer > 0)
            std::printf("%s: ours %.2f M slots/s, direct sums %.2f M slots/s; time ratio ours/direct %.3f\n", bank,
                        ours / 1e6, peer / 1e6, peer / ours);
    }
    return reporter.errors.empty() ? 0 : 1;
}
