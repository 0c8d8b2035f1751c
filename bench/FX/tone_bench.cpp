// Bitcrusher, whoosh, three-band equaliser and guitar distortion in stereo frames per second at
// 512-frame blocks, with sox as a rough peer timed on the same length of audio in the same run:
// `synth whitenoise mix lowpass` for the whoosh, `bass`/`equalizer`/`treble` for the equaliser,
// `overdrive` for the distortion (sox has no bitcrusher). sox is timed as a whole program (read a
// float WAV, run the effect, write to null); a run without an effect is subtracted for the
// effect-only figure. The algorithms are alike, not the same, so the ratios are rough.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include "FX/Orvane3BandEQ.h"
#include "FX/OrvaneBitcrusher.h"
#include "FX/OrvaneGD.h"
#include "FX/OrvaneWhoosh.h"
#include "FxBench.h"

namespace {

constexpr unsigned kRate = 44100;
constexpr unsigned kBlock = 512;
constexpr unsigned kSoxSeconds = 10;

template <typename Effect>
void runEffect(benchmark::State& state, Effect& fx) {
    OrvaneBench::runEffect(state, fx, kBlock, 7);
}

void Ours_Bitcrusher(benchmark::State& state) {
    Orvane::Bitcrusher fx(kRate);
    runEffect(state, fx);
}
void Ours_Whoosh(benchmark::State& state) {
    Orvane::Whoosh fx(kRate);
    runEffect(state, fx);
}
void Ours_ThreeBandEQ(benchmark::State& state) {
    Orvane::ThreeBandEQ fx(kRate);
    Orvane::fxWrite(fx.low, 2.0f);
    Orvane::fxWrite(fx.mid, 0.5f);
    Orvane::fxWrite(fx.high, 2.0f);
    runEffect(state, fx);
}
void Ours_GuitarDistortion(benchmark::State& state) {
    Orvane::GuitarDistortion fx(kRate);
    Orvane::fxWrite(fx.distortion0, true);
    Orvane::fxWrite(fx.drive, 0.4f);
    runEffect(state, fx);
}
// Everything on: both sounds, five bands, bass, treble and the three cabinets; in one pass, and
// (Stages) one filter call at a time over each chunk, as before the one-pass cascade.
void guitarDistortionFull(benchmark::State& state, bool onePass) {
    Orvane::gdSetOnePass(onePass);
    Orvane::GuitarDistortion fx(kRate);
    Orvane::fxWrite(fx.distortion0, true);
    Orvane::fxWrite(fx.distortion1, true);
    Orvane::fxWrite(fx.marshall, true);
    Orvane::fxWrite(fx.vtwin, true);
    Orvane::fxWrite(fx.ada, true);
    Orvane::fxWrite(fx.drive, 0.4f);
    Orvane::fxWrite(fx.bassFrequency, 80.0f);
    Orvane::fxWrite(fx.trebleFrequency, 9000.0f);
    for (float* band : {&fx.eq80HzDecibel, &fx.eq240HzDecibel, &fx.eq750HzDecibel, &fx.eq2200HzDecibel,
                        &fx.eq6600HzDecibel})
        Orvane::fxWrite(*band, 3.0f);
    runEffect(state, fx);
    Orvane::gdSetOnePass(true);
}
void Ours_GuitarDistortionFull(benchmark::State& state) { guitarDistortionFull(state, true); }
void Ours_GuitarDistortionFullStages(benchmark::State& state) { guitarDistortionFull(state, false); }

void runSox(benchmark::State& state, const std::string& effect) {
    OrvaneBench::runSox(state, OrvaneBench::soxNoiseInput("orvane-tone-bench-", kSoxSeconds), effect, kSoxSeconds, kRate);
}
void Sox_Copy(benchmark::State& state) { runSox(state, ""); }
void Sox_Whoosh(benchmark::State& state) { runSox(state, "synth whitenoise mix lowpass 500 0.5q"); }
void Sox_Equalizer(benchmark::State& state) { runSox(state, "bass +6 200 equalizer 1200 4o -6 treble +6 5000"); }
void Sox_Overdrive(benchmark::State& state) { runSox(state, "overdrive 20 20"); }

BENCHMARK(Ours_Bitcrusher);
BENCHMARK(Ours_Whoosh);
BENCHMARK(Ours_ThreeBandEQ);
BENCHMARK(Ours_GuitarDistortion);
BENCHMARK(Ours_GuitarDistortionFull);
BENCHMARK(Ours_GuitarDistortionFullStages);
BENCHMARK(Sox_Copy)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(Sox_Whoosh)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(Sox_Equalizer)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(Sox_Overdrive)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    OrvaneBench::initialize(&argc, argv);
    OrvaneBench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nStereo frames per second at %u-frame blocks (x real time at 44.1 kHz):\n", kBlock);
    for (const auto& [name, fps] : reporter.rate)
        std::printf("  %-36s %10.2f Mframes/s  %8.0fx real time\n", name.c_str(), fps / 1e6, fps / kRate);
    auto get = [&](const std::string& n) {
        auto it = reporter.rate.find(n);
        return it == reporter.rate.end() ? 0.0 : it->second;
    };
    if (get("Ours_GuitarDistortionFull") > 0 && get("Ours_GuitarDistortionFullStages") > 0)
        std::printf("\nGuitar distortion, every stage: one pass %.2fx the stage-by-stage speed\n",
                    get("Ours_GuitarDistortionFull") / get("Ours_GuitarDistortionFullStages"));
    const std::string manual = "/iterations:5/manual_time";
    const double copy = get("Sox_Copy" + manual);
    std::printf("\nRatios (ours / sox; above 1 means ours is faster):\n");
    for (const auto& [ours, sox] : {std::pair{"Ours_Whoosh", "Sox_Whoosh"}, std::pair{"Ours_ThreeBandEQ", "Sox_Equalizer"},
                                    std::pair{"Ours_GuitarDistortion", "Sox_Overdrive"},
                                    std::pair{"Ours_GuitarDistortionFull", "Sox_Overdrive"},
                                    std::pair{"Ours_GuitarDistortionFullStages", "Sox_Overdrive"}}) {
        const double o = get(ours), s = get(sox + manual);
        if (o <= 0 || s <= 0) continue;
        std::printf("  %-26s vs %-14s whole sox run %7.1fx", ours + 5, sox + 4, o / s);
        if (copy > 0 && 1.0 / s > 1.0 / copy) std::printf("   effect only %7.1fx", o * (1.0 / s - 1.0 / copy));
        std::printf("\n");
    }
    return 0;
}
