// Reverb, flanger, gate, roll and clipper in stereo frames per second at 512-frame blocks, with
// sox's `reverb` and `flanger` as rough peers timed on the same length of audio in the same run.
// sox is timed as a whole program (read a float WAV, run the effect, write to null); its cost
// without the effect is timed too and subtracted for the effect-only figure. The algorithms are
// alike, not the same, so the ratios are rough.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include "FX/OrvaneClipper.h"
#include "FX/OrvaneFlanger.h"
#include "FX/OrvaneGate.h"
#include "FX/OrvaneReverb.h"
#include "FX/OrvaneRoll.h"
#include "FxBench.h"

namespace {

constexpr unsigned kRate = 44100;
constexpr unsigned kBlock = 512;
constexpr unsigned kSoxSeconds = 10;

template <typename Effect>
void runEffect(benchmark::State& state, Effect& fx) {
    OrvaneBench::runEffect(state, fx, kBlock, 1);
}

void Ours_Reverb(benchmark::State& state) {
    Orvane::Reverb fx(kRate, 48000);
    runEffect(state, fx);
}
void Ours_ReverbLowCutPredelay(benchmark::State& state) {
    Orvane::Reverb fx(kRate, 48000);
    Orvane::fxWrite(fx.predelayMs, 40.0f);
    Orvane::fxWrite(fx.lowCutHz, 150.0f);
    runEffect(state, fx);
}
void Ours_Flanger(benchmark::State& state) {
    Orvane::Flanger fx(kRate);
    Orvane::fxWrite(fx.stereo, true);
    runEffect(state, fx);
}
void Ours_Gate(benchmark::State& state) {
    Orvane::Gate fx(kRate);
    Orvane::fxWrite(fx.bpm, 120.0f);
    Orvane::fxWrite(fx.beats, 0.25f);
    runEffect(state, fx);
}
void Ours_Roll(benchmark::State& state) {
    Orvane::Roll fx(kRate, 48000);
    Orvane::fxWrite(fx.bpm, 120.0f);
    Orvane::fxWrite(fx.wet, 0.5f);
    runEffect(state, fx);
}
void Ours_Clipper(benchmark::State& state) {
    Orvane::Clipper c;
    Orvane::fxWrite(c.thresholdDb, -6.0f);
    const std::vector<float> src = OrvaneBench::noiseBlock(kBlock, 1);
    std::vector<float> buf = src;
    for (auto _ : state) {
        std::copy(src.begin(), src.end(), buf.begin());
        c.process(buf.data(), buf.data(), kBlock);
        benchmark::DoNotOptimize(buf.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kBlock);
}

void runSox(benchmark::State& state, const std::string& effect) {
    OrvaneBench::runSox(state, OrvaneBench::soxNoiseInput("orvane-bench-", kSoxSeconds), effect, kSoxSeconds, kRate);
}
void Sox_Copy(benchmark::State& state) { runSox(state, ""); }
void Sox_Reverb(benchmark::State& state) { runSox(state, "reverb"); }
void Sox_Flanger(benchmark::State& state) { runSox(state, "flanger"); }

BENCHMARK(Ours_Reverb);
BENCHMARK(Ours_ReverbLowCutPredelay);
BENCHMARK(Ours_Flanger);
BENCHMARK(Ours_Gate);
BENCHMARK(Ours_Roll);
BENCHMARK(Ours_Clipper);
BENCHMARK(Sox_Copy)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(Sox_Reverb)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(Sox_Flanger)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    OrvaneBench::initialize(&argc, argv);
    OrvaneBench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nStereo frames per second at %u-frame blocks (x real time at 44.1 kHz):\n", kBlock);
    for (const auto& [name, fps] : reporter.rate)
        std::printf("  %-36s %10.2f Mframes/s  %8.0fx real time\n", name.c_str(), fps / 1e6, fps / kRate);
    auto get = [&](const char* n) {
        auto it = reporter.rate.find(n);
        return it == reporter.rate.end() ? 0.0 : it->second;
    };
    const double copy = get("Sox_Copy/iterations:5/manual_time");
    std::printf("\nRatios (ours / sox; above 1 means ours is faster):\n");
    for (const auto& [ours, sox] : {std::pair{"Ours_Reverb", "Sox_Reverb/iterations:5/manual_time"},
                                    std::pair{"Ours_Flanger", "Sox_Flanger/iterations:5/manual_time"}}) {
        const double o = get(ours), s = get(sox);
        if (o <= 0 || s <= 0) continue;
        std::printf("  %-14s whole sox run %7.1fx", ours + 5, o / s);
        // Effect-only sox time: its run minus a run that only reads and writes.
        if (copy > 0 && 1.0 / s > 1.0 / copy)
            std::printf("   effect only %7.1fx", o * (1.0 / s - 1.0 / copy));
        std::printf("\n");
    }
    return 0;
}
