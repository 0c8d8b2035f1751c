// ns per stereo input frame of the resampler and of libsamplerate's converters, at the rate of
// 44.1 kHz audio played at 48 kHz, for blocks of 32 to 4096 frames; then the ratios.
#include <benchmark/benchmark.h>
#include <samplerate.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include "timeStretching/OrvaneResampler.h"

namespace {

constexpr double kRate = 44100.0 / 48000.0;
constexpr int kMaxBlock = 4096;

struct Input {
    std::vector<int16_t> shorts;
    std::vector<float> floats;
    Input() : shorts(kMaxBlock * 2), floats(kMaxBlock * 2) {
        std::mt19937 random(1);
        for (size_t i = 0; i < shorts.size(); ++i) {
            shorts[i] = int16_t(int(random() % 40000) - 20000);
            floats[i] = float(shorts[i]) / 32767.0f;
        }
    }
};
const Input& input() {
    static Input in;
    return in;
}

void ours(benchmark::State& state, bool highQuality) {
    const int block = int(state.range(0));
    Orvane::Resampler r;
    r.rate = float(kRate);
    std::vector<float> out(size_t(block / kRate + 8) * 2);
    for (auto _ : state) {
        benchmark::DoNotOptimize(r.process(input().shorts.data(), out.data(), block, false, highQuality, 0.0f));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * block);
}

void peer(benchmark::State& state, int converter) {
    const int block = int(state.range(0));
    int error = 0;
    SRC_STATE* src = src_new(converter, 2, &error);
    std::vector<float> out(size_t(block / kRate + 64) * 2);
    SRC_DATA data{};
    data.src_ratio = 1.0 / kRate;
    for (auto _ : state) {
        data.data_in = input().floats.data();
        data.input_frames = block;
        data.data_out = out.data();
        data.output_frames = long(out.size() / 2);
        data.end_of_input = 0;
        src_process(src, &data);
        benchmark::ClobberMemory();
    }
    src_delete(src);
    state.SetItemsProcessed(state.iterations() * block);
}

void BM_OursLinear(benchmark::State& s) { ours(s, false); }
void BM_OursSixPoint(benchmark::State& s) { ours(s, true); }
void BM_LibsamplerateLinear(benchmark::State& s) { peer(s, SRC_LINEAR); }
void BM_LibsamplerateSincFastest(benchmark::State& s) { peer(s, SRC_SINC_FASTEST); }
void BM_LibsamplerateSincMedium(benchmark::State& s) { peer(s, SRC_SINC_MEDIUM_QUALITY); }

BENCHMARK(BM_OursLinear)->RangeMultiplier(4)->Range(32, kMaxBlock);
BENCHMARK(BM_OursSixPoint)->RangeMultiplier(4)->Range(32, kMaxBlock);
BENCHMARK(BM_LibsamplerateLinear)->RangeMultiplier(4)->Range(32, kMaxBlock);
BENCHMARK(BM_LibsamplerateSincFastest)->RangeMultiplier(4)->Range(32, kMaxBlock);
BENCHMARK(BM_LibsamplerateSincMedium)->RangeMultiplier(4)->Range(32, kMaxBlock);

// ns per input frame over about 0.2 s of 512-frame blocks.
template <typename Step>
double nsPerFrame(Step step) {
    const auto start = std::chrono::steady_clock::now();
    long frames = 0;
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(200)) {
        for (int i = 0; i < 64; ++i) frames += step();
    }
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() / double(frames);
}

void printRatios() {
    constexpr int kBlock = 512;
    Orvane::Resampler linear, sixPoint;
    linear.rate = sixPoint.rate = float(kRate);
    std::vector<float> out(size_t(kBlock / kRate + 64) * 2);
    const double oursLinear = nsPerFrame([&] {
        linear.process(input().shorts.data(), out.data(), kBlock, false, false, 0.0f);
        return kBlock;
    });
    const double oursSix = nsPerFrame([&] {
        sixPoint.process(input().shorts.data(), out.data(), kBlock, false, true, 0.0f);
        return kBlock;
    });
    auto peerNs = [&](int converter) {
        int error = 0;
        SRC_STATE* src = src_new(converter, 2, &error);
        SRC_DATA data{};
        data.src_ratio = 1.0 / kRate;
        const double ns = nsPerFrame([&] {
            data.data_in = input().floats.data();
            data.input_frames = kBlock;
            data.data_out = out.data();
            data.output_frames = long(out.size() / 2);
            src_process(src, &data);
            return kBlock;
        });
        src_delete(src);
        return ns;
    };
    const double srcLinear = peerNs(SRC_LINEAR);
    const double srcFastest = peerNs(SRC_SINC_FASTEST);
    std::printf("\n512-frame blocks, ns per stereo frame: ours linear %.2f, six-point %.2f; "
                "libsamplerate linear %.2f, sinc fastest %.2f\n",
                oursLinear, oursSix, srcLinear, srcFastest);
    std::printf("ratio libsamplerate linear / ours linear: %.1f\n", srcLinear / oursLinear);
    std::printf("ratio libsamplerate sinc fastest / ours six-point: %.1f\n", srcFastest / oursSix);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printRatios();
    return 0;
}
