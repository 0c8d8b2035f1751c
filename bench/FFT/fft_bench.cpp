// FFTComplex and FFTReal against FFTW3 (fftw3f) and KissFFT, on the same data in the same run:
// complex 64 and 512, real 2048, 4096 and 8192, all forward, each contestant in the layout it
// takes. FFTW runs its interleaved plans, planned with FFTW_MEASURE and with FFTW_PATIENT before
// timing, in place (copying the input in each iteration, as ours must) and out of place; its
// split-array guru plan is timed too, for information. The real transforms start from the same
// contiguous signal: ours splits it into even and odd samples in each iteration (its packing),
// FFTW's r2c and kiss_fftr read it as it is. Every contestant's output is checked against a
// double-precision DFT of the input before it is timed; one that is wrong is reported and not
// timed. Each benchmark runs as interleaved repetitions; the table gives medians with their
// spread and the ratios ours / peer (below 1 means ours is faster), the headline against the
// fastest FFTW plan of each size.
#include <benchmark/benchmark.h>
#include <fftw3.h>
#include <kiss_fft.h>
#include <kiss_fftr.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "../support/BenchSupport.h"
#include "FFT/OrvaneFFT.h"
#include "FFT/OrvaneFFTKernels.h"

namespace {

using Spectrum = std::vector<std::complex<double>>;

std::vector<float> randomFloats(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1, 1);
    std::vector<float> v(n);
    for (float& x : v) x = dist(rng);
    return v;
}

// The complex inputs: real parts in the first n values, imaginary parts in the next n.
const std::vector<float>& complexInput(int n) {
    static std::map<int, std::vector<float>> all;
    auto& v = all[n];
    if (v.empty()) v = randomFloats(2 * size_t(n), 1);
    return v;
}
const std::vector<float>& realInput(int n) {
    static std::map<int, std::vector<float>> all;
    auto& v = all[n];
    if (v.empty()) v = randomFloats(size_t(n), 2);
    return v;
}

// Forward DFT in double precision, X[k] = sum x[t] e^(-2 pi i k t / n), bins 0 .. bins-1.
Spectrum referenceDft(const std::vector<std::complex<double>>& x, size_t bins) {
    const size_t n = x.size();
    Spectrum out(bins);
    for (size_t k = 0; k < bins; k++) {
        std::complex<double> sum = 0;
        for (size_t t = 0; t < n; t++) {
            const double a = -2.0 * M_PI * double((k * t) % n) / double(n);
            sum += x[t] * std::complex<double>(std::cos(a), std::sin(a));
        }
        out[k] = sum;
    }
    return out;
}
const Spectrum& complexReference(int n) {
    static std::map<int, Spectrum> all;
    Spectrum& s = all[n];
    if (s.empty()) {
        const auto& in = complexInput(n);
        std::vector<std::complex<double>> x(n);
        for (int i = 0; i < n; i++) x[i] = {in[i], in[n + i]};
        s = referenceDft(x, size_t(n));
    }
    return s;
}
const Spectrum& realReference(int n) {
    static std::map<int, Spectrum> all;
    Spectrum& s = all[n];
    if (s.empty()) {
        const auto& in = realInput(n);
        s = referenceDft(std::vector<std::complex<double>>(in.begin(), in.end()), size_t(n) / 2 + 1);
    }
    return s;
}

// True when `got` matches `want` within 2e-5 of the largest reference magnitude (a float FFT is
// near 1e-6; a transform in the wrong direction or of the wrong data is off by the order of 1),
// beyond `binTolerance` times each bin's own magnitude.
bool matches(const Spectrum& got, const Spectrum& want, double binTolerance) {
    double peak = 0, err = 0;
    for (size_t k = 0; k < want.size(); k++) {
        peak = std::max(peak, std::abs(want[k]));
        err = std::max(err, std::abs(got[k] - want[k]) - binTolerance * std::abs(want[k]));
    }
    return err <= 2e-5 * peak;
}

// Runs `once` and checks the spectrum `read` then makes of its output against `want` (see
// matches); times
// `once` only when it matches, else skips the benchmark with an error (the reporter lists it).
template <typename Once, typename Read>
void checkThenTime(benchmark::State& state, Once once, Read read, const Spectrum& want, double binTolerance = 0) {
    once();
    if (!matches(read(), want, binTolerance)) {
        state.SkipWithError("output differs from the reference DFT");
        return;
    }
    for (auto _ : state) {
        once();
        benchmark::ClobberMemory();
    }
}

// Bins from separate real and imaginary arrays, or from interleaved pairs.
Spectrum fromSplit(const float* re, const float* im, int bins) {
    Spectrum s(bins);
    for (int k = 0; k < bins; k++) s[k] = {re[k], im[k]};
    return s;
}
Spectrum fromInterleaved(const float* p, int bins) {
    Spectrum s(bins);
    for (int k = 0; k < bins; k++) s[k] = {p[2 * k], p[2 * k + 1]};
    return s;
}

struct FftwBuffer {
    explicit FftwBuffer(size_t n) : p(static_cast<float*>(fftwf_malloc(n * sizeof(float)))) {
        std::memset(p, 0, n * sizeof(float));
    }
    ~FftwBuffer() { fftwf_free(p); }
    FftwBuffer(const FftwBuffer&) = delete;
    FftwBuffer& operator=(const FftwBuffer&) = delete;
    float* p;
};

void restoreKernel() {
    Orvane::fftSetKernel(Orvane::fftKernelSupported(Orvane::FFTKernel::AVX) ? Orvane::FFTKernel::AVX
                                                                             : Orvane::FFTKernel::SSE2);
}

// ---- complex, forward ------------------------------------------------------------------------

void orvaneComplex(benchmark::State& state, Orvane::FFTKernel kernel) {
    const int log = int(state.range(0)), n = 1 << log;
    if (!Orvane::fftSetKernel(kernel)) {
        state.SkipWithError("kernel not supported");
        return;
    }
    const std::vector<float>& src = complexInput(n);
    FftwBuffer re(n), im(n);  // 16-byte aligned or better, like the peers' buffers
    auto once = [&] {
        std::memcpy(re.p, src.data(), n * sizeof(float));
        std::memcpy(im.p, src.data() + n, n * sizeof(float));
        Orvane::FFTComplex(re.p, im.p, log, true);
    };
    checkThenTime(state, once, [&] { return fromSplit(re.p, im.p, n); }, complexReference(n));
    restoreKernel();
}

// FFTW's interleaved plan: in place (the input copied in each iteration) or out of place.
void fftwComplex(benchmark::State& state, unsigned flags, bool inPlace) {
    const int log = int(state.range(0)), n = 1 << log;
    const std::vector<float>& src = complexInput(n);
    FftwBuffer input(2 * size_t(n)), buf(2 * size_t(n));
    auto* in = reinterpret_cast<fftwf_complex*>(inPlace ? buf.p : input.p);
    auto* out = reinterpret_cast<fftwf_complex*>(buf.p);
    // Planning overwrites the arrays: the input is written after it.
    fftwf_plan plan = fftwf_plan_dft_1d(n, in, out, FFTW_FORWARD, flags | (inPlace ? 0 : FFTW_PRESERVE_INPUT));
    for (int i = 0; i < n; ++i) input.p[2 * i] = src[i], input.p[2 * i + 1] = src[n + i];
    auto once = [&] {
        if (inPlace) std::memcpy(buf.p, input.p, 2 * n * sizeof(float));
        fftwf_execute(plan);
    };
    checkThenTime(state, once, [&] { return fromInterleaved(buf.p, n); }, complexReference(n));
    fftwf_destroy_plan(plan);
}

// FFTW's split-array guru plan, in place on our layout, forward (real array first).
void fftwSplitComplex(benchmark::State& state) {
    const int log = int(state.range(0)), n = 1 << log;
    const std::vector<float>& src = complexInput(n);
    FftwBuffer re(n), im(n);
    fftw_iodim dim{n, 1, 1};
    fftwf_plan plan = fftwf_plan_guru_split_dft(1, &dim, 0, nullptr, re.p, im.p, re.p, im.p, FFTW_PATIENT);
    auto once = [&] {
        std::memcpy(re.p, src.data(), n * sizeof(float));
        std::memcpy(im.p, src.data() + n, n * sizeof(float));
        fftwf_execute_split_dft(plan, re.p, im.p, re.p, im.p);
    };
    checkThenTime(state, once, [&] { return fromSplit(re.p, im.p, n); }, complexReference(n));
    fftwf_destroy_plan(plan);
}

void kissComplex(benchmark::State& state) {
    const int log = int(state.range(0)), n = 1 << log;
    const std::vector<float>& src = complexInput(n);
    std::vector<kiss_fft_cpx> in(n), out(n);
    for (int i = 0; i < n; ++i) in[i] = {src[i], src[n + i]};
    kiss_fft_cfg cfg = kiss_fft_alloc(n, 0, nullptr, nullptr);
    checkThenTime(
        state, [&] { kiss_fft(cfg, in.data(), out.data()); },
        [&] { return fromInterleaved(reinterpret_cast<const float*>(out.data()), n); }, complexReference(n));
    kiss_fft_free(cfg);
}

// ---- real, forward ---------------------------------------------------------------------------

// Our packing from a contiguous signal: even samples into `a`, odd ones into `b`.
void splitEvenOdd(const float* x, float* a, float* b, int half) {
    for (int i = 0; i < half; i++) {
        a[i] = x[2 * i];
        b[i] = x[2 * i + 1];
    }
}

void orvaneReal(benchmark::State& state, Orvane::FFTKernel kernel) {
    const int log = int(state.range(0)), n = 1 << log, half = n / 2;
    if (!Orvane::fftSetKernel(kernel)) {
        state.SkipWithError("kernel not supported");
        return;
    }
    const std::vector<float>& src = realInput(n);
    FftwBuffer a(half), b(half);
    auto once = [&] {
        splitEvenOdd(src.data(), a.p, b.p, half);
        Orvane::FFTReal(a.p, b.p, log, true);
    };
    checkThenTime(
        state, once,
        [&] {
            Spectrum got(half + 1);  // the packing holds 2 X[k]
            got[0] = a.p[0] / 2.0;
            got[half] = b.p[0] / 2.0;
            for (int k = 1; k < half; k++) got[k] = {a.p[k] / 2.0, b.p[k] / 2.0};
            return got;
        },
        realReference(n));
    restoreKernel();
}

void orvanePolar(benchmark::State& state) {
    const int log = int(state.range(0)), n = 1 << log, half = n / 2;
    const std::vector<float>& src = realInput(n);
    FftwBuffer a(half), b(half);
    auto once = [&] {
        splitEvenOdd(src.data(), a.p, b.p, half);
        Orvane::PolarFFT(a.p, b.p, log, true, 0.5f);
    };
    // The polar form drops DC and Nyquist (taken from the reference here); its phases (in turns)
    // come from a fast arctangent within about 0.0102 rad, allowed for in each bin.
    const Spectrum& want = realReference(n);
    checkThenTime(
        state, once,
        [&] {
            Spectrum got(want);
            for (int k = 1; k < half; k++) got[k] = std::polar(a.p[k] / 2.0, 2.0 * M_PI * b.p[k]);
            return got;
        },
        want, 0.0103);
}

// FFTW's r2c plan: out of place (the input left as it is) or in place (the input copied in each
// iteration into the padded output array).
void fftwReal(benchmark::State& state, unsigned flags, bool inPlace) {
    const int log = int(state.range(0)), n = 1 << log;
    const std::vector<float>& src = realInput(n);
    FftwBuffer in(n), out(n + 2);
    fftwf_plan plan = fftwf_plan_dft_r2c_1d(n, inPlace ? out.p : in.p, reinterpret_cast<fftwf_complex*>(out.p),
                                            flags | (inPlace ? 0 : FFTW_PRESERVE_INPUT));
    std::memcpy(in.p, src.data(), n * sizeof(float));  // after planning, which overwrites the arrays
    auto once = [&] {
        if (inPlace) std::memcpy(out.p, in.p, n * sizeof(float));
        fftwf_execute(plan);
    };
    checkThenTime(state, once, [&] { return fromInterleaved(out.p, n / 2 + 1); }, realReference(n));
    fftwf_destroy_plan(plan);
}

void kissReal(benchmark::State& state) {
    const int log = int(state.range(0)), n = 1 << log;
    const std::vector<float>& src = realInput(n);
    std::vector<kiss_fft_cpx> out(n / 2 + 1);
    kiss_fftr_cfg cfg = kiss_fftr_alloc(n, 0, nullptr, nullptr);
    checkThenTime(
        state, [&] { kiss_fftr(cfg, src.data(), out.data()); },
        [&] { return fromInterleaved(reinterpret_cast<const float*>(out.data()), n / 2 + 1); }, realReference(n));
    kiss_fft_free(cfg);
}

const struct {
    const char* name;
    unsigned flags;
    bool inPlace;
} kFftwPlans[] = {{"fftw_measure_inplace", FFTW_MEASURE, true},
                  {"fftw_measure", FFTW_MEASURE, false},
                  {"fftw_patient_inplace", FFTW_PATIENT, true},
                  {"fftw_patient", FFTW_PATIENT, false}};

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
        for (const auto& p : kFftwPlans)
            benchmark::RegisterBenchmark((size + "/" + p.name).c_str(), fftwComplex, p.flags, p.inPlace)->Arg(log);
        benchmark::RegisterBenchmark((size + "/fftw_split").c_str(), fftwSplitComplex)->Arg(log);
        benchmark::RegisterBenchmark((size + "/kissfft").c_str(), kissComplex)->Arg(log);
    }
    for (int log : {11, 12, 13}) {
        const std::string size = "real" + std::to_string(1 << log);
        for (const auto& k : kernels)
            benchmark::RegisterBenchmark((size + "/orvane_" + k.name).c_str(), orvaneReal, k.kernel)->Arg(log);
        benchmark::RegisterBenchmark((size + "/orvane_polar").c_str(), orvanePolar)->Arg(log);
        for (const auto& p : kFftwPlans)
            benchmark::RegisterBenchmark((size + "/" + p.name).c_str(), fftwReal, p.flags, p.inPlace)->Arg(log);
        benchmark::RegisterBenchmark((size + "/kissfft").c_str(), kissReal)->Arg(log);
    }
    OrvaneBench::initialize(&argc, argv);
    OrvaneBench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    for (const auto& [name, why] : reporter.errors) std::printf("NOT TIMED: %s: %s\n", name.c_str(), why.c_str());
    std::printf("\nMedians of interleaved repetitions (+- half their range); ratios ours (kernel set at start-up: %s)"
                " / peer, below 1 means ours is faster\n",
                kernels[0].kernel == FFTKernel::AVX ? "avx" : "sse2");
    const struct {
        const char* name;
        int log;
    } sizes[] = {{"complex64", 6}, {"complex512", 9}, {"real2048", 11}, {"real4096", 12}, {"real8192", 13}};
    for (const auto& size : sizes) {
        auto key = [&](const char* who) { return std::string(size.name) + "/" + who + "/" + std::to_string(size.log); };
        const OrvaneBench::Stats ours = reporter.time(key("orvane_best"));
        if (ours.median <= 0) continue;
        std::string fastest;
        for (const auto& p : kFftwPlans) {
            const double t = reporter.ns(key(p.name));
            if (t > 0 && (fastest.empty() || t < reporter.ns(key(fastest.c_str())))) fastest = p.name;
        }
        std::printf("%-11s ours %s", size.name, OrvaneBench::timeText(ours).c_str());
        if (!fastest.empty())
            std::printf(" | best FFTW (%s) %s: %5.2f", fastest.c_str(), OrvaneBench::timeText(reporter.time(key(fastest.c_str()))).c_str(),
                        ours.median / reporter.ns(key(fastest.c_str())));
        std::printf("\n           ");
        for (const auto& p : kFftwPlans)
            if (reporter.ns(key(p.name)) > 0) std::printf(" %s %5.2f", p.name + 5, ours.median / reporter.ns(key(p.name)));
        for (const char* other : {"fftw_split", "kissfft"})
            if (reporter.ns(key(other)) > 0) std::printf(" | %s %5.2f", other, ours.median / reporter.ns(key(other)));
        if (reporter.ns(key("orvane_scalar")) > 0)
            std::printf(" | scalar kernels %4.2fx slower", reporter.ns(key("orvane_scalar")) / ours.median);
        if (reporter.ns(key("orvane_polar")) > 0)
            std::printf(" | polar %s", OrvaneBench::timeText(reporter.time(key("orvane_polar"))).c_str());
        std::printf("\n");
    }
    benchmark::Shutdown();
    return reporter.errors.empty() ? 0 : 1;
}
