// Sample-format conversions, interleaving, levels and the stereo mixer, in samples per second:
// ours (the start-up kernel set, and the scalar reference) against FFmpeg's libswresample format
// converter and a plain loop, on the same data in the same run. Prints the ratios at the end.
#include <benchmark/benchmark.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "OrvaneMemory.h"
#include "mixer/OrvaneMixer.h"
#include "mixer/OrvaneMixerKernels.h"
#include "../support/BenchSupport.h"

namespace {

using Orvane::AlignedBuffer;
using Orvane::mixer::KernelSet;

struct Data {
    AlignedBuffer<float, 64> f, f2, fOut, left, right;
    AlignedBuffer<int16_t, 64> s;
    AlignedBuffer<int32_t, 64> i;
    explicit Data(size_t samples)
        : f(samples), f2(samples), fOut(samples), left(samples / 2), right(samples / 2), s(samples), i(samples) {
        std::mt19937 rng(1);
        std::uniform_real_distribution<float> d(-1.0f, 1.0f);
        for (size_t k = 0; k < samples; ++k) {
            f[k] = d(rng);
            f2[k] = d(rng);
            s[k] = int16_t(rng());
            i[k] = int32_t(rng());
        }
        for (size_t k = 0; k < samples / 2; ++k) {
            left[k] = f[2 * k];
            right[k] = f[2 * k + 1];
        }
    }
};

Data& data(size_t samples) {
    static std::map<size_t, Data*> all;
    Data*& d = all[samples];
    if (!d) d = new Data(samples);
    return *d;
}

// Runs `body` with the kernel set the name asks for ("Ours" the start-up choice, "Scalar").
template <typename F>
void run(benchmark::State& state, KernelSet set, F body) {
    Orvane::mixer::useKernelSet(set);
    const size_t samples = size_t(state.range(0));
    for (auto _ : state) {
        body(samples);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(samples));
    Orvane::mixer::useKernelSet(Orvane::mixer::bestKernelSet());
}

KernelSet best() { return Orvane::mixer::bestKernelSet(); }

// libswresample as a pure format converter: stereo in and out at one rate.
struct Swr {
    SwrContext* ctx = nullptr;
    Swr(AVSampleFormat in, AVSampleFormat out) {
        AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
        swr_alloc_set_opts2(&ctx, &stereo, out, 48000, &stereo, in, 48000, 0, nullptr);
        if (!ctx || swr_init(ctx) < 0) std::abort();
    }
    ~Swr() { swr_free(&ctx); }
    void convert(const void* in, void* out, size_t frames) {
        const uint8_t* src[1] = {static_cast<const uint8_t*>(in)};
        uint8_t* dst[1] = {static_cast<uint8_t*>(out)};
        swr_convert(ctx, dst, int(frames), src, int(frames));
    }
    void convertPlanarIn(const void* l, const void* r, void* out, size_t frames) {
        const uint8_t* src[2] = {static_cast<const uint8_t*>(l), static_cast<const uint8_t*>(r)};
        uint8_t* dst[1] = {static_cast<uint8_t*>(out)};
        swr_convert(ctx, dst, int(frames), src, int(frames));
    }
    void convertPlanarOut(const void* in, void* l, void* r, size_t frames) {
        const uint8_t* src[1] = {static_cast<const uint8_t*>(in)};
        uint8_t* dst[2] = {static_cast<uint8_t*>(l), static_cast<uint8_t*>(r)};
        swr_convert(ctx, dst, int(frames), src, int(frames));
    }
};

// ---- FloatToShortInt ----
void Ours_FloatToShortInt(benchmark::State& st) {
    run(st, best(), [](size_t n) { Orvane::FloatToShortInt(data(n).f.data(), data(n).s.data(), unsigned(n), 1); });
}
void Scalar_FloatToShortInt(benchmark::State& st) {
    run(st, KernelSet::Scalar, [](size_t n) { Orvane::FloatToShortInt(data(n).f.data(), data(n).s.data(), unsigned(n), 1); });
}
void Swr_FloatToShortInt(benchmark::State& st) {
    Swr swr(AV_SAMPLE_FMT_FLT, AV_SAMPLE_FMT_S16);
    run(st, best(), [&](size_t n) { swr.convert(data(n).f.data(), data(n).s.data(), n / 2); });
}
void Loop_FloatToShortInt(benchmark::State& st) {
    run(st, best(), [](size_t n) {
        const float* x = data(n).f.data();
        int16_t* y = data(n).s.data();
        for (size_t k = 0; k < n; ++k) {
            float v = x[k] < -1.0f ? -1.0f : (x[k] > 1.0f ? 1.0f : x[k]);
            y[k] = int16_t(v * 32767.0f);
        }
    });
}

// ---- ShortIntToFloat ----
void Ours_ShortIntToFloat(benchmark::State& st) {
    run(st, best(), [](size_t n) { Orvane::ShortIntToFloat(data(n).s.data(), data(n).fOut.data(), unsigned(n), 1); });
}
void Scalar_ShortIntToFloat(benchmark::State& st) {
    run(st, KernelSet::Scalar, [](size_t n) { Orvane::ShortIntToFloat(data(n).s.data(), data(n).fOut.data(), unsigned(n), 1); });
}
void Swr_ShortIntToFloat(benchmark::State& st) {
    Swr swr(AV_SAMPLE_FMT_S16, AV_SAMPLE_FMT_FLT);
    run(st, best(), [&](size_t n) { swr.convert(data(n).s.data(), data(n).fOut.data(), n / 2); });
}
void Loop_ShortIntToFloat(benchmark::State& st) {
    run(st, best(), [](size_t n) {
        const int16_t* x = data(n).s.data();
        float* y = data(n).fOut.data();
        for (size_t k = 0; k < n; ++k) y[k] = float(x[k]) * (1.0f / 32767.0f);
    });
}

// ---- FloatToInt / IntToFloat ----
void Ours_FloatToInt(benchmark::State& st) {
    run(st, best(), [](size_t n) { Orvane::FloatToInt(data(n).f.data(), data(n).i.data(), unsigned(n), 1); });
}
void Scalar_FloatToInt(benchmark::State& st) {
    run(st, KernelSet::Scalar, [](size_t n) { Orvane::FloatToInt(data(n).f.data(), data(n).i.data(), unsigned(n), 1); });
}
void Swr_FloatToInt(benchmark::State& st) {
    Swr swr(AV_SAMPLE_FMT_FLT, AV_SAMPLE_FMT_S32);
    run(st, best(), [&](size_t n) { swr.convert(data(n).f.data(), data(n).i.data(), n / 2); });
}
void Ours_IntToFloat(benchmark::State& st) {
    run(st, best(), [](size_t n) { Orvane::IntToFloat(data(n).i.data(), data(n).fOut.data(), unsigned(n), 1); });
}
void Scalar_IntToFloat(benchmark::State& st) {
    run(st, KernelSet::Scalar, [](size_t n) { Orvane::IntToFloat(data(n).i.data(), data(n).fOut.data(), unsigned(n), 1); });
}
void Swr_IntToFloat(benchmark::State& st) {
    Swr swr(AV_SAMPLE_FMT_S32, AV_SAMPLE_FMT_FLT);
    run(st, best(), [&](size_t n) { swr.convert(data(n).i.data(), data(n).fOut.data(), n / 2); });
}

// ---- Interleave / DeInterleave (planar float <-> packed float) ----
void Ours_Interleave(benchmark::State& st) {
    run(st, best(), [](size_t n) { Orvane::Interleave(data(n).left.data(), data(n).right.data(), data(n).fOut.data(), unsigned(n / 2)); });
}
void Scalar_Interleave(benchmark::State& st) {
    run(st, KernelSet::Scalar, [](size_t n) { Orvane::Interleave(data(n).left.data(), data(n).right.data(), data(n).fOut.data(), unsigned(n / 2)); });
}
void Swr_Interleave(benchmark::State& st) {
    Swr swr(AV_SAMPLE_FMT_FLTP, AV_SAMPLE_FMT_FLT);
    run(st, best(), [&](size_t n) { swr.convertPlanarIn(data(n).left.data(), data(n).right.data(), data(n).fOut.data(), n / 2); });
}
void Ours_DeInterleave(benchmark::State& st) {
    run(st, best(), [](size_t n) { Orvane::DeInterleave(data(n).f.data(), data(n).left.data(), data(n).right.data(), unsigned(n / 2)); });
}
void Scalar_DeInterleave(benchmark::State& st) {
    run(st, KernelSet::Scalar, [](size_t n) { Orvane::DeInterleave(data(n).f.data(), data(n).left.data(), data(n).right.data(), unsigned(n / 2)); });
}
void Swr_DeInterleave(benchmark::State& st) {
    Swr swr(AV_SAMPLE_FMT_FLT, AV_SAMPLE_FMT_FLTP);
    run(st, best(), [&](size_t n) { swr.convertPlanarOut(data(n).f.data(), data(n).left.data(), data(n).right.data(), n / 2); });
}

// ---- Peak, DotProduct, Volume ramp, StereoMixer: the peer is a plain loop ----
void Ours_Peak(benchmark::State& st) {
    run(st, best(), [](size_t n) { benchmark::DoNotOptimize(Orvane::Peak(data(n).f.data(), unsigned(n))); });
}
void Scalar_Peak(benchmark::State& st) {
    run(st, KernelSet::Scalar, [](size_t n) { benchmark::DoNotOptimize(Orvane::Peak(data(n).f.data(), unsigned(n))); });
}
void Loop_Peak(benchmark::State& st) {
    run(st, best(), [](size_t n) {
        float p = 0.0f;
        const float* x = data(n).f.data();
        for (size_t k = 0; k < n; ++k) p = std::fmax(p, std::fabs(x[k]));
        benchmark::DoNotOptimize(p);
    });
}
void Ours_DotProduct(benchmark::State& st) {
    run(st, best(), [](size_t n) { benchmark::DoNotOptimize(Orvane::DotProduct(data(n).f.data(), data(n).f2.data(), unsigned(n))); });
}
void Scalar_DotProduct(benchmark::State& st) {
    run(st, KernelSet::Scalar, [](size_t n) { benchmark::DoNotOptimize(Orvane::DotProduct(data(n).f.data(), data(n).f2.data(), unsigned(n))); });
}
void Loop_DotProduct(benchmark::State& st) {
    run(st, best(), [](size_t n) {
        float s = 0.0f;
        const float *a = data(n).f.data(), *b = data(n).f2.data();
        for (size_t k = 0; k < n; ++k) s += a[k] * b[k];
        benchmark::DoNotOptimize(s);
    });
}
void Ours_VolumeRamp(benchmark::State& st) {
    run(st, best(), [](size_t n) { Orvane::Volume(data(n).f.data(), data(n).fOut.data(), 0.25f, 1.0f, unsigned(n / 2)); });
}
void Loop_VolumeRamp(benchmark::State& st) {
    run(st, best(), [](size_t n) {
        const float* x = data(n).f.data();
        float* y = data(n).fOut.data();
        const size_t frames = n / 2;
        const float step = 0.75f / float(frames);
        for (size_t f = 0; f < frames; ++f) {
            const float g = 0.25f + float(f) * step;  // not the sequential rule: a plain peer
            y[2 * f] = x[2 * f] * g;
            y[2 * f + 1] = x[2 * f + 1] * g;
        }
    });
}
void Ours_StereoMixer(benchmark::State& st) {
    Orvane::StereoMixer mixer;
    run(st, best(), [&](size_t n) {
        Data& d = data(n);
        mixer.process(d.f.data(), d.f2.data(), nullptr, nullptr, d.fOut.data(), unsigned(n / 2));
    });
}
void Scalar_StereoMixer(benchmark::State& st) {
    Orvane::StereoMixer mixer;
    run(st, KernelSet::Scalar, [&](size_t n) {
        Data& d = data(n);
        mixer.process(d.f.data(), d.f2.data(), nullptr, nullptr, d.fOut.data(), unsigned(n / 2));
    });
}
void Loop_StereoMixer(benchmark::State& st) {
    run(st, best(), [](size_t n) {
        Data& d = data(n);
        for (size_t k = 0; k < n; ++k) d.fOut[k] = d.f[k] * 0.5f + d.f2[k] * 0.75f;
    });
}

// Four live inputs; a glide in every block (gains alternating between two settings); the mono
// mixer. Ours against the scalar reference.
template <typename Mixer, int kInputs, bool kGlide>
void mixerCase(benchmark::State& st, KernelSet set) {
    Mixer mixer;
    constexpr unsigned kChannels = sizeof(mixer.inputGain) / sizeof(float) / 4;
    int call = 0;
    run(st, set, [&](size_t n) {
        Data& d = data(n);
        if (kGlide) mixer.inputGain[0] = (++call & 1) ? 0.5f : 1.0f;
        const float* in[4] = {d.f.data(), d.f2.data(), d.f.data(), d.f2.data()};
        for (int i = kInputs; i < 4; ++i) in[i] = nullptr;
        mixer.process(in[0], in[1], in[2], in[3], d.fOut.data(), unsigned(n / kChannels));
    });
}
void Ours_StereoMixer4(benchmark::State& st) { mixerCase<Orvane::StereoMixer, 4, false>(st, best()); }
void Scalar_StereoMixer4(benchmark::State& st) { mixerCase<Orvane::StereoMixer, 4, false>(st, KernelSet::Scalar); }
void Ours_StereoMixerGlide(benchmark::State& st) { mixerCase<Orvane::StereoMixer, 2, true>(st, best()); }
void Scalar_StereoMixerGlide(benchmark::State& st) { mixerCase<Orvane::StereoMixer, 2, true>(st, KernelSet::Scalar); }
void Ours_MonoMixer(benchmark::State& st) { mixerCase<Orvane::MonoMixer, 2, false>(st, best()); }
void Scalar_MonoMixer(benchmark::State& st) { mixerCase<Orvane::MonoMixer, 2, false>(st, KernelSet::Scalar); }

#define ORVANE_SIZES ->Arg(2048)->Arg(96000)
#define ORVANE_BENCH_ALL(name)                   \
    BENCHMARK(Ours_##name) ORVANE_SIZES;         \
    BENCHMARK(Scalar_##name) ORVANE_SIZES;

ORVANE_BENCH_ALL(FloatToShortInt)
BENCHMARK(Swr_FloatToShortInt) ORVANE_SIZES;
BENCHMARK(Loop_FloatToShortInt) ORVANE_SIZES;
ORVANE_BENCH_ALL(ShortIntToFloat)
BENCHMARK(Swr_ShortIntToFloat) ORVANE_SIZES;
BENCHMARK(Loop_ShortIntToFloat) ORVANE_SIZES;
ORVANE_BENCH_ALL(FloatToInt)
BENCHMARK(Swr_FloatToInt) ORVANE_SIZES;
ORVANE_BENCH_ALL(IntToFloat)
BENCHMARK(Swr_IntToFloat) ORVANE_SIZES;
ORVANE_BENCH_ALL(Interleave)
BENCHMARK(Swr_Interleave) ORVANE_SIZES;
ORVANE_BENCH_ALL(DeInterleave)
BENCHMARK(Swr_DeInterleave) ORVANE_SIZES;
ORVANE_BENCH_ALL(Peak)
BENCHMARK(Loop_Peak) ORVANE_SIZES;
ORVANE_BENCH_ALL(DotProduct)
BENCHMARK(Loop_DotProduct) ORVANE_SIZES;
BENCHMARK(Ours_VolumeRamp) ORVANE_SIZES;
BENCHMARK(Loop_VolumeRamp) ORVANE_SIZES;
ORVANE_BENCH_ALL(StereoMixer)
BENCHMARK(Loop_StereoMixer) ORVANE_SIZES;
ORVANE_BENCH_ALL(StereoMixer4)
ORVANE_BENCH_ALL(StereoMixerGlide)
ORVANE_BENCH_ALL(MonoMixer)

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    OrvaneBench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nRatios (ours / peer, samples per second; above 1 means ours is faster):\n");
    for (const auto& [name, ours] : reporter.rate) {
        if (name.rfind("Ours_", 0) != 0) continue;
        const std::string rest = name.substr(5);
        for (const char* peer : {"Scalar_", "Swr_", "Loop_"}) {
            auto it = reporter.rate.find(peer + rest);
            if (it == reporter.rate.end() || it->second <= 0) continue;
            std::printf("  %-28s vs %-7s %7.2fx   (%.0f Msamples/s)\n", rest.c_str(), peer, ours / it->second,
                        ours / 1e6);
        }
    }
    return 0;
}
