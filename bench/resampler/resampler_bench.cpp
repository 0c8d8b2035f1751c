// ns per stereo input frame of the resampler and of libsamplerate's converters, at the rate of
// 44.1 kHz audio played at 48 kHz, for blocks of 32 to 4096 frames, then the ratios with the tone
// SNR of each converter beside them (a speed ratio means little without the quality bought).
// Both sides do the same work: 16-bit stereo in, float stereo out, so libsamplerate's side
// converts its input with src_short_to_float_array in each block. Before timing, every converter
// runs 200 blocks and must give the output frame count the rate asks (within 2 frames overall,
// less what libsamplerate's filters hold back) with no non-finite sample. Each benchmark runs as interleaved repetitions; the table gives
// medians with their spread.
#include <benchmark/benchmark.h>
#include <samplerate.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "../support/BenchSupport.h"
#include "timeStretching/OrvaneResampler.h"
#include "tone_snr.h"

namespace {

constexpr double kRate = 44100.0 / 48000.0;  // input frames per output frame
constexpr int kMaxBlock = 4096;

std::vector<int16_t> noiseInput() {
    std::vector<int16_t> shorts(kMaxBlock * 2);
    std::mt19937 random(1);
    for (int16_t& s : shorts) s = int16_t(int(random() % 40000) - 20000);
    return shorts;
}
const std::vector<int16_t>& input() {
    static const std::vector<int16_t> in = noiseInput();
    return in;
}

// One converter fed 16-bit stereo blocks: ours (linear or six-point) or a libsamplerate one.
class Converter {
public:
    explicit Converter(int kind) : kind_(kind), floats_(size_t(kMaxBlock) * 2) {
        if (kind_ >= 0) {
            int error = 0;
            src_ = src_new(kind_, 2, &error);
            data_.src_ratio = 1.0 / kRate;
        } else {
            ours_.rate = float(kRate);
        }
    }
    ~Converter() {
        if (src_) src_delete(src_);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // Converts one block into `out` (room for block / rate + 64 frames); returns output frames.
    long block(const int16_t* in, int frames, std::vector<float>& out) {
        if (kind_ < 0) return ours_.process(in, out.data(), frames, false, kind_ == kOursSixPoint, 0.0f);
        src_short_to_float_array(in, floats_.data(), frames * 2);
        data_.data_in = floats_.data();
        data_.input_frames = frames;
        data_.data_out = out.data();
        data_.output_frames = long(out.size() / 2);
        data_.end_of_input = 0;
        src_process(src_, &data_);
        return data_.output_frames_gen;
    }

    static constexpr int kOursLinear = -1, kOursSixPoint = -2;

private:
    int kind_;
    Orvane::Resampler ours_;
    SRC_STATE* src_ = nullptr;
    SRC_DATA data_{};
    std::vector<float> floats_;
};

std::vector<float> outputFor(int block) { return std::vector<float>(size_t(block / kRate + 64) * 2); }

// 200 blocks of `block` frames: the output count must follow the rate and stay finite.
bool convertsSoundly(int kind, int block) {
    Converter c(kind);
    std::vector<float> out = outputFor(block);
    long total = 0;
    for (int i = 0; i < 200; i++) {
        const long n = c.block(input().data(), block, out);
        for (long k = 0; k < 2 * n; k++)
            if (!std::isfinite(out[size_t(k)])) return false;
        total += n;
    }
    // libsamplerate holds back up to half its filter's length (156 frames for the best sinc).
    const double expected = 200.0 * block / kRate;
    return total >= long(expected) - 2 - (kind >= 0 ? 256 : 0) && total <= long(expected) + 2;
}

void convert(benchmark::State& state, int kind) {
    const int block = int(state.range(0));
    if (!convertsSoundly(kind, block)) {
        state.SkipWithError("output count or values wrong");
        return;
    }
    Converter c(kind);
    std::vector<float> out = outputFor(block);
    for (auto _ : state) {
        benchmark::DoNotOptimize(c.block(input().data(), block, out));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * block);
}

const struct {
    const char* name;
    int kind;
} kConverters[] = {
    {"ours_linear", Converter::kOursLinear},
    {"ours_sixpoint", Converter::kOursSixPoint},
    {"src_linear", SRC_LINEAR},
    {"src_sinc_fastest", SRC_SINC_FASTEST},
    {"src_sinc_medium", SRC_SINC_MEDIUM_QUALITY},
    {"src_sinc_best", SRC_SINC_BEST_QUALITY},
};

// SNR of a 0.5 full-scale tone at `hz`, 16-bit, through one converter in 512-frame blocks.
double toneSnr(int kind, double hz) {
    constexpr int kFrames = 44100, kBlock = 512;
    std::vector<int16_t> in(size_t(kFrames) * 2);
    for (int i = 0; i < kFrames; ++i)
        in[2 * size_t(i)] = in[2 * size_t(i) + 1] = int16_t(std::lrint(0.5 * std::sin(2 * M_PI * hz / 44100.0 * i) * 32767.0));
    Converter c(kind);
    std::vector<float> out = outputFor(kBlock), all;
    for (int at = 0; at + kBlock <= kFrames; at += kBlock) {
        const long n = c.block(in.data() + 2 * size_t(at), kBlock, out);
        all.insert(all.end(), out.begin(), out.begin() + 2 * n);
    }
    return resamplertest::toneSnr(all, int(all.size() / 2), hz / 44100.0 * kRate, 512);
}

}  // namespace

int main(int argc, char** argv) {
    for (const auto& c : kConverters)
        benchmark::RegisterBenchmark(c.name, convert, c.kind)->Arg(32)->Arg(128)->Arg(512)->Arg(2048)->Arg(kMaxBlock);
    OrvaneBench::initialize(&argc, argv);
    OrvaneBench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    for (const auto& [name, why] : reporter.errors) std::printf("NOT TIMED: %s: %s\n", name.c_str(), why.c_str());

    std::printf("\n512-frame blocks, 44.1 kHz to 48 kHz; medians of interleaved repetitions (+- half their range);\n"
                "tone SNR of a 0.5 full-scale 16-bit tone at 1, 10 and 18 kHz:\n");
    std::printf("%-18s %22s %8s %8s %8s\n", "converter", "ns per stereo frame", "1 kHz", "10 kHz", "18 kHz");
    auto nsPerFrame = [&](const char* name) {
        OrvaneBench::Stats s = reporter.time(std::string(name) + "/512");
        s.median /= 512;
        return s;
    };
    for (const auto& c : kConverters) {
        const OrvaneBench::Stats t = nsPerFrame(c.name);
        std::printf("%-18s %13.2f +-%4.1f %% %7.1f %8.1f %8.1f\n", c.name, t.median, 100 * t.spread,
                    toneSnr(c.kind, 1000), toneSnr(c.kind, 10000), toneSnr(c.kind, 18000));
    }
    auto ratio = [&](const char* peer, const char* ours) {
        const double p = nsPerFrame(peer).median, o = nsPerFrame(ours).median;
        return o > 0 ? p / o : 0.0;
    };
    std::printf("\nspeed ratios (peer time / ours; above 1 means ours is faster), read with the SNRs above:\n");
    std::printf("  libsamplerate linear / ours linear:         %.1f\n", ratio("src_linear", "ours_linear"));
    std::printf("  libsamplerate sinc fastest / ours six-point: %.1f\n", ratio("src_sinc_fastest", "ours_sixpoint"));
    std::printf("  libsamplerate sinc medium / ours six-point:  %.1f\n", ratio("src_sinc_medium", "ours_sixpoint"));
    std::printf("  libsamplerate sinc best / ours six-point:    %.1f\n", ratio("src_sinc_best", "ours_sixpoint"));
    return reporter.errors.empty() ? 0 : 1;
}
