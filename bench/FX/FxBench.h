// The effect timing loop shared by the effect benchmarks.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "../support/BenchSupport.h"
#include "FX/OrvaneFX.h"

namespace OrvaneBench {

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

}  // namespace OrvaneBench
