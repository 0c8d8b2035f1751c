// Decode speed in times real time: ours (32-bit integer) and libmpg123 on the same 10 s stereo
// stream, 128 kbit/s joint stereo at 44.1 kHz, made at start with sox and lame.
#include <benchmark/benchmark.h>
#include <mpg123.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "decoder/OrvaneMP3Decoder.h"

namespace {

constexpr double kSeconds = 10.0;
double gOursRate = 0, gPeerRate = 0;

const std::vector<unsigned char>& stream() {
    static std::vector<unsigned char> data = [] {
        std::vector<unsigned char> d;
        char dir[] = "/tmp/orvane_mp3_bench_XXXXXX";
        if (!mkdtemp(dir)) return d;
        const std::string wav = std::string(dir) + "/s.wav", mp3 = std::string(dir) + "/s.mp3";
        const std::string cmd = "sox -n -r 44100 -c 2 " + wav + " synth 10 pluck 220 pluck 330 pinknoise vol 0.4 &&"
                                " lame --quiet -b 128 -m j " + wav + " " + mp3;
        if (std::system(cmd.c_str()) != 0) return d;
        if (FILE* f = std::fopen(mp3.c_str(), "rb")) {
            int c;
            while ((c = std::fgetc(f)) != EOF) d.push_back(static_cast<unsigned char>(c));
            std::fclose(f);
        }
        std::remove(wav.c_str());
        std::remove(mp3.c_str());
        std::remove(dir);
        return d;
    }();
    return data;
}

void BM_Ours(benchmark::State& state) {
    std::vector<unsigned char> data = stream();
    if (data.empty()) {
        state.SkipWithError("sox or lame failed");
        return;
    }
    Orvane::mp3Decoder dec;
    std::vector<short> pcm(2304);
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        dec.reset();
        unsigned char* cursor = data.data();
        unsigned char* const end = data.data() + data.size();
        while (end - cursor >= 6) {
            int offset = 0;
            unsigned char* before = cursor;
            const int rc = dec.decodeFrame(&offset, &cursor, int(end - cursor), pcm.data());
            if (rc == 2 || cursor == before) break;
        }
        benchmark::DoNotOptimize(pcm.data());
    }
    gOursRate = kSeconds * double(state.iterations()) /
                std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.counters["x_realtime"] = benchmark::Counter(kSeconds * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_Mpg123(benchmark::State& state) {
    std::vector<unsigned char> data = stream();
    if (data.empty()) {
        state.SkipWithError("sox or lame failed");
        return;
    }
    mpg123_handle* h = mpg123_new(nullptr, nullptr);
    mpg123_param(h, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
    mpg123_format_none(h);
    mpg123_format(h, 44100, MPG123_STEREO, MPG123_ENC_SIGNED_16);
    std::vector<unsigned char> out(1 << 20);
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        mpg123_open_feed(h);
        size_t done = 0;
        int rc = mpg123_decode(h, data.data(), data.size(), out.data(), out.size(), &done);
        while (rc != MPG123_ERR && rc != MPG123_NEED_MORE) rc = mpg123_decode(h, nullptr, 0, out.data(), out.size(), &done);
        mpg123_close(h);
        benchmark::DoNotOptimize(out.data());
    }
    mpg123_delete(h);
    gPeerRate = kSeconds * double(state.iterations()) /
                std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.counters["x_realtime"] = benchmark::Counter(kSeconds * double(state.iterations()), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Mpg123)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    mpg123_init();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    mpg123_exit();
    if (gOursRate > 0 && gPeerRate > 0)
        std::printf("decode speed: ours %.1f x real time, libmpg123 %.1f x real time, ratio ours/peer %.3f\n",
                    gOursRate, gPeerRate, gOursRate / gPeerRate);
    return 0;
}
