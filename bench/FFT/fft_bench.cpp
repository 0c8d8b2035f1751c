// FFTComplex and FFTReal against FFTW3 (fftw3f, planned with FFTW_PATIENT before timing) and
// KissFFT, on the same data in the same run: complex 64 and 512, real 2048, 4096 and 8192, all
// forward. Our transforms run in place, so every contestant starts each iteration by copying the
// same input into its working buffer; FFTW uses its split-array guru interface for the complex
// sizes (our layout; its interleaved in-place plan is timed too) and r2c for the real ones, KissFFT its interleaved kiss_fft and kiss_fftr.
// Ours also runs with each kernel set, and the polar transform once, for reference. Prints the
// ratios ours / peer (below 1 means ours is faster).
#include <benchmark/benchmark.h>
#include <fftw3.h>
#include <kiss_fft.h>
#include <kiss_fftr.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "FFT/OrvaneFFT.h"
#include "FFT/OrvaneFFTKernels.h"

namespace {

std::vector<float> randomFloats(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1, 1);
    std::vector<float> v(n);
    for (float& x : v) x = dist(rng);
    return v;
}

struct FftwBuffer {
    explicit FftwBuffer(size_t n) : p(static_cast<float*>(fftwf_malloc(n * sizeof(float)))) { std::memset(p, 0, n * sizeof(float)); }
    ~FftwBuffer() { fftwf_free(p); }
    float* p;
};

// ---- complex, forward ------------------------------------------------------------------------

void orvaneComplex(benchmark::State& state, Orvane::FFTKernel kernel) {
    const int log = int(state.range(0)), n = 1 << log;
    if (!Orvane::fftSetKernel(kernel)) {
        state.SkipWithError("kernel not supported");
        return;
    }
    const std::vector<float> src = randomFloats(2 * size_t(n), 1);
    FftwBuffer re(n), im(n);  // 16-byte aligned or better, like the peers' buffers
    for (auto _ : state) {
        std::memcpy(re.p, src.data(), n * sizeof(float));
        std::memcpy(im.p, src.data() + n, n * sizeof(float));
        Orvane::FFTComplex(re.p, im.p, log, true);
        benchmark::DoNotOptimize(re.p);
        benchmark::ClobberMemory();
    }
    Orvane::fftSetKernel(Orvane::fftKernelSupported(Orvane::FFTKernel::AVX) ? Orvane::FFTKernel::AVX
                                                                             : Orvane::FFTKernel::SSE2);
}

void fftwComplex(benchmark::State& state) {
    const int log = int(state.range(0)), n = 1 << log;
    const std::vector<float> src = randomFloats(2 * size_t(n), 1);
    FftwBuffer re(n), im(n);
    fftw_iodim dim{n, 1, 1};
    // Split arrays in place; exchanging real and imaginary arrays gives the forward direction.
    fftwf_plan plan = fftwf_plan_guru_split_dft(1, &dim, 0, nullptr, im.p, re.p, im.p, re.p, FFTW_PATIENT);
    for (auto _ : state) {
        std::memcpy(re.p, src.data(), n * sizeof(float));
        std::memcpy(im.p, src.data() + n, n * sizeof(float));
        fftwf_execute_split_dft(plan, im.p, re.p, im.p, re.p);
        benchmark::DoNotOptimize(re.p);
        benchmark::ClobberMemory();
    }
    fftwf_destroy_plan(plan);
}

// FFTW's usual interleaved layout, in place, for comparison with its split-array path above.
void fftwInterleavedComplex(benchmark::State& state) {
    const int log = int(state.range(0)), n = 1 << log;
    const std::vector<float> src = randomFloats(2 * size_t(n), 1);
    std::vector<float> input(2 * size_t(n));
    for (int i = 0; i < n; ++i) input[2 * i] = src[i], input[2 * i + 1] = src[n + i];
    FftwBuffer buf(2 * size_t(n));
    auto* c = reinterpret_cast<fftwf_complex*>(buf.p);
    fftwf_plan plan = fftwf_plan_dft_1d(n, c, c, FFTW_FORWARD, FFTW_PATIENT);
    for (auto _ : state) {
        std::memcpy(buf.p, input.data(), 2 * n * sizeof(float));
        fftwf_execute(plan);
        benchmark::DoNotOptimize(buf.p);
        benchmark::ClobberMemory();
    }
    fftwf_destroy_plan(plan);
}

void kissComplex(benchmark::State& state) {
    const int log = int(state.range(0)), n = 1 << log;
    const std::vector<float> src = randomFloats(2 * size_t(n), 1);
    std::vector<kiss_fft_cpx> input(n), in(n), out(n);
    for (int i = 0; i < n; ++i) input[i] = {src[i], src[n + i]};
    kiss_fft_cfg cfg = kiss_fft_alloc(n, 0, nullptr, nullptr);
    for (auto _ : state) {
        std::memcpy(in.data(), input.data(), n * sizeof(kiss_fft_cpx));
        kiss_fft(cfg, in.data(), out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    kiss_fft_free(cfg);
}

// ---- real, forward ---------------------------------------------------------------------------

void orvaneReal(benchmark::State& state, Orvane::FFTKernel kernel) {
    const int log = int(state.range(0)), n = 1 << log, half = n / 2;
    if (!Orvane::fftSetKernel(kernel)) {
        state.SkipWithError("kernel not supported");
        return;
    }
    const std::vector<float> src = randomFloats(size_t(n), 2);
    FftwBuffer a(half), b(half);
    for (auto _ : state) {
        std::memcpy(a.p, src.data(), half * sizeof(float));
        std::memcpy(b.p, src.data() + half, half * sizeof(float));
        Orvane::FFTReal(a.p, b.p, log, true);
        benchmark::DoNotOptimize(a.p);
        benchmark::ClobberMemory();
    }
    Orvane::fftSetKernel(Orvane::fftKernelSupported(Orvane::FFTKernel::AVX) ? Orvane::FFTKernel::AVX
                                                                             : Orvane::FFTKernel::SSE2);
}

void orvanePolar(benchmark::State& state) {
    const int log = int(state.range(0)), n = 1 << log, half = n / 2;
    const std::vector<float> src = randomFloats(size_t(n), 2);
    FftwBuffer a(half), b(half);
    for (auto _ : state) {
        std::memcpy(a.p, src.data(), half * sizeof(float));
        std::memcpy(b.p, src.data() + half, half * sizeof(float));
        Orvane::PolarFFT(a.p, b.p, log, true, 0.5f);
        benchmark::DoNotOptimize(a.p);
        benchmark::ClobberMemory();
    }
}

void fftwReal(benchmark::State& state) {
    const int log = int(state.range(0)), n = 1 << log;
    const std::vector<float> src = randomFloats(size_t(n), 2);
    FftwBuffer in(n), out(n + 2);
    fftwf_plan plan = fftwf_plan_dft_r2c_1d(n, in.p, reinterpret_cast<fftwf_complex*>(out.p), FFTW_PATIENT);
    for (auto _ : state) {
        std::memcpy(in.p, src.data(), n * sizeof(float));
        fftwf_execute(plan);
        benchmark::DoNotOptimize(out.p);
        benchmark::ClobberMemory();
    }
    fftwf_destroy_plan(plan);
}

void kissReal(benchmark::State& state) {
    const int log = int(state.range(0)), n = 1 << log;
    const std::vector<float> src = randomFloats(size_t(n), 2);
    std::vector<float> in(n);
    std::vector<kiss_fft_cpx> out(n / 2 + 1);
    kiss_fftr_cfg cfg = kiss_fftr_alloc(n, 0, nullptr, nullptr);
    for (auto _ : state) {
        std::memcpy(in.data(), src.data(), n * sizeof(float));
        kiss_fftr(cfg, in.data(), out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    kiss_fft_free(cfg);
}

// Keeps each benchmark's time per iteration (ns) for the ratio table: the median when the run
// has repetitions (--benchmark_repetitions=5 --benchmark_enable_random_interleaving=true gives
// steadier ratios on a busy machine), else the single run.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.error_occurred) continue;
            const std::string name = r.run_name.str();
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") {
                times[name] = r.GetAdjustedRealTime();
                medians[name] = true;
            } else if (r.run_type == Run::RT_Iteration && !medians[name]) {
                times[name] = r.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
    std::map<std::string, bool> medians;
};

}  // namespace

int main(int argc, char** argv) {
    using Orvane::FFTKernel;
    const struct {
        const char* name;
        FFTKernel kernel;
    } kernels[] = {{"best", Orvane::fftActiveKernel()}, {"sse2", FFTKernel::SSE2}, {"scalar", FFTKernel::Scalar}};
    for (int log : {6, 9}) {
        const std::string size = "complex" + std::to_string(1 << log);
        for (const auto& k : kernels)
            benchmark::RegisterBenchmark((size + "/orvane_" + k.name).c_str(), orvaneComplex, k.kernel)->Arg(log);
        benchmark::RegisterBenchmark((size + "/fftw").c_str(), fftwComplex)->Arg(log);
        benchmark::RegisterBenchmark((size + "/fftw_interleaved").c_str(), fftwInterleavedComplex)->Arg(log);
        benchmark::RegisterBenchmark((size + "/kissfft").c_str(), kissComplex)->Arg(log);
    }
    for (int log : {11, 12, 13}) {
        const std::string size = "real" + std::to_string(1 << log);
        for (const auto& k : kernels)
            benchmark::RegisterBenchmark((size + "/orvane_" + k.name).c_str(), orvaneReal, k.kernel)->Arg(log);
        benchmark::RegisterBenchmark((size + "/orvane_polar").c_str(), orvanePolar)->Arg(log);
        benchmark::RegisterBenchmark((size + "/fftw").c_str(), fftwReal)->Arg(log);
        benchmark::RegisterBenchmark((size + "/kissfft").c_str(), kissReal)->Arg(log);
    }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\nRatios, ours (kernel set at start-up: %s) / peer; below 1 means ours is faster\n",
                kernels[0].kernel == FFTKernel::AVX ? "avx" : "sse2");
    const struct {
        const char* name;
        int log;
    } sizes[] = {{"complex64", 6}, {"complex512", 9}, {"real2048", 11}, {"real4096", 12}, {"real8192", 13}};
    for (const auto& size : sizes) {
        auto t = [&](const char* who) {
            auto it = reporter.times.find(std::string(size.name) + "/" + who + "/" + std::to_string(size.log));
            return it == reporter.times.end() ? 0.0 : it->second;
        };
        auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
        const double ours = t("orvane_best");
        if (ours <= 0) continue;
        std::printf("%-11s ours %8.1f ns | fftw3f %8.1f ns: %5.2f", size.name, ours, t("fftw"), ratio(ours, t("fftw")));
        if (t("fftw_interleaved") > 0)
            std::printf(" | fftw3f interleaved %8.1f ns: %5.2f", t("fftw_interleaved"), ratio(ours, t("fftw_interleaved")));
        std::printf(" | kissfft %8.1f ns: %5.2f | scalar %5.2fx slower\n", t("kissfft"), ratio(ours, t("kissfft")),
                    ratio(t("orvane_scalar"), ours));
    }
    benchmark::Shutdown();
    return 0;
}
