// Helpers shared by the benchmarks: a noise block and the effect timing loop, the reporter that keeps items per second per run for the
// ratio tables, and the sox peer timed as a whole program on a noise file it made itself.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include "FX/OrvaneFX.h"

namespace OrvaneBench {

// `frames` stereo frames of noise (about +-0.5) from the 32-bit linear congruential generator
// (1664525, 1013904223) started at `seed`.
inline std::vector<float> noiseBlock(unsigned frames, uint32_t seed) {
    std::vector<float> v(size_t(frames) * 2);
    for (float& x : v) {
        seed = seed * 1664525u + 1013904223u;
        x = float(int32_t(seed)) * 2.3e-10f;
    }
    return v;
}

// Times `fx` (switched on, run past its fades) in place on fresh copies of one noise block of
// `block` frames; items are frames.
template <typename Effect>
void runEffect(benchmark::State& state, Effect& fx, unsigned block, uint32_t seed) {
    Orvane::fxWrite(fx.enabled, true);
    const std::vector<float> src = noiseBlock(block, seed);
    std::vector<float> buf = src;
    for (int i = 0; i < 200; i++) fx.process(buf.data(), buf.data(), block);  // past the fades
    for (auto _ : state) {
        std::copy(src.begin(), src.end(), buf.begin());
        fx.process(buf.data(), buf.data(), block);
        benchmark::DoNotOptimize(buf.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * block);
}

// Collects items per second per run name, for the ratio table printed after the runs.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> rate;
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            auto it = r.counters.find("items_per_second");
            if (it != r.counters.end()) rate[r.benchmark_name()] = it->second.value;
        }
    }
};

// The input file sox reads: `seconds` of 44.1 kHz stereo float noise, made once per program by
// sox itself in a fresh directory /tmp/<prefix>XXXXXX. Empty when sox could not make it.
inline std::string soxNoiseInput(const std::string& prefix, unsigned seconds) {
    static std::string path;
    if (!path.empty()) return path;
    std::string dir = "/tmp/" + prefix + "XXXXXX";
    if (!mkdtemp(dir.data())) return path;
    const std::string p = dir + "/noise.wav";
    const std::string cmd = "sox -q -n -r 44100 -c 2 -b 32 -e floating-point " + p + " synth " +
                            std::to_string(seconds) + " whitenoise vol 0.5 2>/dev/null";
    if (std::system(cmd.c_str()) == 0) path = p;
    return path;
}

// Times whole sox runs of `effect` on `input` (`seconds` long at `rate`) as manual iteration
// time; items are the frames of the input.
inline void runSox(benchmark::State& state, const std::string& input, const std::string& effect,
                   unsigned seconds, unsigned rate) {
    if (input.empty() || std::system("command -v sox >/dev/null 2>&1") != 0) {
        state.SkipWithError("sox missing");
        return;
    }
    const std::string cmd = "sox -q " + input + " -t null - " + effect + " 2>/dev/null";
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        const int rc = std::system(cmd.c_str());
        const auto t1 = std::chrono::steady_clock::now();
        if (rc != 0) {
            state.SkipWithError("sox failed");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * seconds * rate);
}

}  // namespace OrvaneBench
