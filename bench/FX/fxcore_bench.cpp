// Filter and compressor throughput in stereo frames per second.
// Filter: ours (4-frame block form) against a plain direct-form I biquad in float and one in
// double (the form sox's biquad runs), in process, on the same data, for 256, 1024 and
// 48000-frame blocks; sox's `biquad` as a whole-program peer (minus sox's plain copy).
// Compressor, second compressor and limiter: ours against ffmpeg's `acompressor` and sox's
// `compand`, timed as whole programs (minus each tool's plain copy); alike, not the same, so those
// ratios are rough.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "../support/BenchSupport.h"
#include "FX/OrvaneCompressor.h"
#include "FX/OrvaneFilter.h"
#include "FX/OrvaneLimiter.h"

namespace {

// Call it after the timed loop, when state.iterations() is the final count. The same total goes
// out as items processed and as a counter that the library divides by elapsed time (the manual
// time for the whole-program runs); main gives its reporter this counter's name, so the two
// strings must stay equal.
void record(benchmark::State& state, const std::string& name, double framesPerIteration) {
    state.SetItemsProcessed(int64_t(double(state.iterations()) * framesPerIteration));
    state.counters["frames/s"] =
        benchmark::Counter(double(state.iterations()) * framesPerIteration, benchmark::Counter::kIsRate);
    (void)name;
}

// Interleaved stereo, hence 2 * frames values. The fixed seed gives contestants with the same
// block size identical starting data.
std::vector<float> noise(size_t frames) {
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> u(-0.5f, 0.5f);
    std::vector<float> v(2 * frames);
    for (float& x : v) x = u(rng);
    return v;
}

// The lowpass at 1 kHz, 48 kHz, Q 5, as the filter computes it (rounded to float).
struct Coefficients {
    // Already divided by a0. c1 and c2 multiply past outputs and are added, so they carry the
    // opposite sign to the usual a1 and a2.
    double b0, b1, b2, c1, c2;
};
Coefficients lowpass() {
    const double w0 = 6.2831853071795862 * 1000.0 / 48000.0, s = std::sin(w0), c = std::cos(w0);
    // alpha is sin(w0) / (2 Q), and 20 * 0.5 is 2 * 5. Here s is about 0.1305, so alpha is 0.01305
    // and a0 1.01305, which gives b0 near 0.00422, c1 near 1.9573 and c2 near -0.9742.
    const double alpha = s / (20.0 * 0.5), a0 = 1 + alpha;
    return {(1 - c) / 2 / a0, (1 - c) / a0, (1 - c) / 2 / a0, 2 * c / a0, -(1 - alpha) / a0};
}

void BM_Filter_Orvane(benchmark::State& state) {
    const unsigned n = unsigned(state.range(0));
    auto x = noise(n);
    Orvane::Filter f(Orvane::Filter::Resonant_Lowpass, 48000);
    Orvane::fxWrite(f.enabled, true);
    // One untimed block after switching the filter on, so the first call's work stays out of the
    // measurement.
    f.process(x.data(), x.data(), n);
    for (auto _ : state) {
        // Works in place on the previous iteration's output, as the direct form below does, so
        // neither contestant's time includes a copy.
        f.process(x.data(), x.data(), n);
        benchmark::ClobberMemory();
    }
    record(state, "orvane", n);
}

template <typename T>
void BM_Filter_DirectForm(benchmark::State& state) {
    const unsigned n = unsigned(state.range(0));
    auto x = noise(n);
    const Coefficients k = lowpass();
    // Rounding through float first gives both instantiations identical coefficients; float and
    // double then differ only in the precision of the arithmetic and of the history.
    const T b0 = T(float(k.b0)), b1 = T(float(k.b1)), b2 = T(float(k.b2)), c1 = T(float(k.c1)), c2 = T(float(k.c2));
    // One row per channel: the last two inputs, newest first, then the last two outputs, newest
    // first. It is set up outside the timed loop, so the filter state carries over from block to
    // block.
    T h[2][4] = {};
    for (auto _ : state) {
        for (unsigned f = 0; f < n; ++f) {
            for (int c = 0; c < 2; ++c) {
                T* s = h[c];
                const T in = T(x[2 * f + c]);
                const T y = b0 * in + b1 * s[0] + b2 * s[1] + c1 * s[2] + c2 * s[3];
                // The older slot must be filled before the newer one is overwritten, for inputs
                // and outputs alike; the other order would lose the sample from two frames back.
                s[1] = s[0];
                s[0] = in;
                s[3] = s[2];
                s[2] = y;
                x[2 * f + c] = float(y);
            }
        }
        benchmark::ClobberMemory();
    }
    record(state, "direct", n);
}

// ---- Whole-program peers ---------------------------------------------------------------------------

constexpr int kPeerSeconds = 20;

// Makes the noise file on first use and caches its path. When sox fails the path stays empty,
// which timeCommand takes as a reason to skip, and the next call tries again.
const std::string& peerInput() {
    static std::string path;
    if (path.empty()) {
        const std::string p = "/tmp/orvane_fxcore_bench_in.wav";
        const std::string cmd = "sox -q -n -r 48000 -c 2 -b 32 -e floating-point " + p + " synth " +
                                std::to_string(kPeerSeconds) + " whitenoise vol 0.5 2>/dev/null";
        if (std::system(cmd.c_str()) == 0) path = p;
    }
    return path;
}

// Times one shell command per iteration, process start and file reading included; main later
// removes that shared cost by subtracting the copy run. The ffmpeg runs need sox too, since it
// makes their input.
void timeCommand(benchmark::State& state, const std::string& tool, const std::string& cmd) {
    if (peerInput().empty() || std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) != 0) {
        state.SkipWithError((tool + " missing").c_str());
        return;
    }
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        if (std::system(cmd.c_str()) != 0) {
            state.SkipWithError((tool + " failed").c_str());
            return;
        }
        // The benchmarks that come here are registered with UseManualTime, so this wall-clock span
        // is what their rate is computed from.
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    // Each run handles the whole file: 20 s at 48000 frames/s is 960000 frames.
    record(state, tool, double(kPeerSeconds) * 48000.0);
}

void BM_Sox_Copy(benchmark::State& state) {
    timeCommand(state, "sox", "sox -q " + peerInput() + " -t null - 2>/dev/null");
}
void BM_Sox_Biquad(benchmark::State& state) {
    const Coefficients k = lowpass();
    char args[256];
    // sox takes b0 b1 b2 a0 a1 a2. The values are normalised, so a0 is 1, and the feedback pair is
    // negated back to the usual sign, about -1.9573 and 0.9742.
    std::snprintf(args, sizeof args, " biquad %.9g %.9g %.9g 1 %.9g %.9g", k.b0, k.b1, k.b2, -k.c1, -k.c2);
    timeCommand(state, "sox", "sox -q " + peerInput() + " -t null -" + args + " 2>/dev/null");
}
void BM_Ffmpeg_Copy(benchmark::State& state) {
    timeCommand(state, "ffmpeg", "ffmpeg -nostdin -v quiet -i " + peerInput() + " -af anull -f null - ");
}
void BM_Ffmpeg_Acompressor(benchmark::State& state) {
    // The threshold is linear: 0.1 is -20 dB, the same point as in the compand curve below.
    timeCommand(state, "ffmpeg",
                "ffmpeg -nostdin -v quiet -i " + peerInput() +
                    " -af acompressor=threshold=0.1:ratio=3:attack=3:release=300 -f null - ");
}

// Soft-knee 3:1 above -20 dB with 3 ms attack and 300 ms release, as the compressor defaults.
void BM_Sox_Compand(benchmark::State& state) {
    // At 3:1 the 20 dB above the threshold shrink to 6.67, so 0 dB in maps to -20 + 6.67 = -13.33
    // dB out. The leading 6 is the soft knee in dB.
    timeCommand(state, "sox", "sox -q " + peerInput() + " -t null - compand 0.003,0.3 6:-20,-20,0,-13.33 2>/dev/null");
}

// T needs a constructor taking the sample rate, an `enabled` switch and an in-place process().
template <typename T>
void BM_Dynamics(benchmark::State& state) {
    const unsigned n = 512;
    auto x = noise(n);
    T c(48000);
    Orvane::fxWrite(c.enabled, true);
    c.process(x.data(), x.data(), n);
    for (auto _ : state) {
        c.process(x.data(), x.data(), n);
        benchmark::ClobberMemory();
    }
    record(state, "dyn", n);
}

}  // namespace

// main looks results up by the names the library builds from these lines, such as
// BM_Filter_DirectForm<float>/256. Renaming a benchmark or changing an Arg means changing the
// lookups as well.
BENCHMARK(BM_Filter_Orvane)->Arg(256)->Arg(1024)->Arg(48000);
BENCHMARK_TEMPLATE(BM_Filter_DirectForm, float)->Arg(256)->Arg(1024)->Arg(48000);
BENCHMARK_TEMPLATE(BM_Filter_DirectForm, double)->Arg(256)->Arg(1024)->Arg(48000);
BENCHMARK_TEMPLATE(BM_Dynamics, Orvane::Compressor);
BENCHMARK_TEMPLATE(BM_Dynamics, Orvane::Compressor2);
BENCHMARK_TEMPLATE(BM_Dynamics, Orvane::Limiter);
// UseManualTime and Iterations(3) add "/iterations:3/manual_time" to the name, and main spells
// that suffix out.
BENCHMARK(BM_Sox_Copy)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sox_Biquad)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sox_Compand)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ffmpeg_Copy)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ffmpeg_Acompressor)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    OrvaneBench::initialize(&argc, argv);
    OrvaneBench::RatioReporter reporter("frames/s");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Gives 0 for a benchmark with no recorded rate, for example one left out by a filter; the
    // code below treats 0 as no result.
    auto get = [&](const std::string& k) {
        auto it = reporter.rate.find(k);
        return it == reporter.rate.end() ? 0.0 : it->second;
    };
    std::printf("\nStereo frames per second, ratios (ours / peer):\n");
    for (const char* n : {"256", "1024", "48000"}) {
        const double ours = get(std::string("BM_Filter_Orvane/") + n);
        const double f = get(std::string("BM_Filter_DirectForm<float>/") + n);
        const double d = get(std::string("BM_Filter_DirectForm<double>/") + n);
        std::printf("  filter %5s frames: %.3g/s; x%.2f plain float biquad, x%.2f double biquad\n", n, ours,
                    f > 0 ? ours / f : 0.0, d > 0 ? ours / d : 0.0);
    }
    // Whole-program peers: the effect's own cost is the time beyond the plain copy.
    auto effectRate = [&](const std::string& with, const std::string& copy) {
        // Rates are turned into seconds per frame before subtracting. If the copy takes 0.1 s for
        // 960000 frames (9.6e6/s) and the effect run 0.3 s (3.2e6/s), the effect alone took 0.2 s,
        // or 4.8e6/s.
        const double a = get(with), b = get(copy);
        if (a <= 0 || b <= 0) return 0.0;
        const double t = 1.0 / a - 1.0 / b;
        // Timing noise can make the copy look as slow as the effect run; the result is then 0 and
        // the comparison is not printed.
        return t > 0 ? 1.0 / t : 0.0;
    };
    const double soxBiquad = effectRate("BM_Sox_Biquad/iterations:3/manual_time", "BM_Sox_Copy/iterations:3/manual_time");
    const double ffComp =
        effectRate("BM_Ffmpeg_Acompressor/iterations:3/manual_time", "BM_Ffmpeg_Copy/iterations:3/manual_time");
    const double soxCompand =
        effectRate("BM_Sox_Compand/iterations:3/manual_time", "BM_Sox_Copy/iterations:3/manual_time");
    if (soxBiquad > 0)
        std::printf("  filter 1024 frames vs sox biquad (effect time beyond copy, %.3g/s): x%.2f\n", soxBiquad,
                    get("BM_Filter_Orvane/1024") / soxBiquad);
    if (ffComp > 0) {
        std::printf("  ffmpeg acompressor (effect time beyond copy): %.3g/s\n", ffComp);
        std::printf("  compressor x%.2f, second compressor x%.2f, limiter x%.2f (512-frame blocks)\n",
                    get("BM_Dynamics<Orvane::Compressor>") / ffComp, get("BM_Dynamics<Orvane::Compressor2>") / ffComp,
                    get("BM_Dynamics<Orvane::Limiter>") / ffComp);
    }
    if (soxCompand > 0) {
        std::printf("  sox compand (effect time beyond copy): %.3g/s\n", soxCompand);
        std::printf("  compressor x%.2f, second compressor x%.2f (512-frame blocks)\n",
                    get("BM_Dynamics<Orvane::Compressor>") / soxCompand,
                    get("BM_Dynamics<Orvane::Compressor2>") / soxCompand);
    }
    benchmark::Shutdown();
    return 0;
}
