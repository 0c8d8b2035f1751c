// Decode speed in times real time: ours (32-bit integer) and libmpg123 on the same 10 s stereo
// stream, 128 kbit/s joint stereo at 44.1 kHz, made at start with sox and lame. Before timing,
// ours must match libmpg123's samples (SNR above 80 dB); each runs as interleaved repetitions.
#include <benchmark/benchmark.h>
#include <mpg123.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../support/BenchSupport.h"
#include "decoder/OrvaneMP3Decoder.h"
#include "mp3_test_util.h"

namespace {

constexpr double kSeconds = 10.0;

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

// Ours over the whole stream through the scanning path; `pcm` gets every decoded sample when
// not null. Returns the frames decoded.
int decodeOurs(Orvane::mp3Decoder& dec, std::vector<unsigned char>& data, std::vector<short>* pcm) {
    short frame[2304];
    dec.reset();
    unsigned char* cursor = data.data();
    unsigned char* const end = data.data() + data.size();
    int frames = 0;
    while (end - cursor >= 6) {
        int offset = 0;
        unsigned char* before = cursor;
        const int rc = dec.decodeFrame(&offset, &cursor, int(end - cursor), frame);
        if (rc == 2 || cursor == before) break;
        if (rc == 0) {
            frames++;
            if (pcm) pcm->insert(pcm->end(), frame, frame + 2304);
        }
    }
    benchmark::DoNotOptimize(frame);
    return frames;
}

// libmpg123 over the whole stream from its feed interface, 16-bit stereo, without gapless
// trimming (so its samples line up with ours); `pcm` gets every sample when not null.
void decodeMpg123(mpg123_handle* h, const std::vector<unsigned char>& data, std::vector<unsigned char>& out,
                  std::vector<short>* pcm) {
    mpg123_open_feed(h);
    size_t done = 0;
    int rc = mpg123_decode(h, data.data(), data.size(), out.data(), out.size(), &done);
    for (;;) {
        if (pcm) {
            const short* s = reinterpret_cast<const short*>(out.data());
            pcm->insert(pcm->end(), s, s + done / 2);
        }
        if (rc == MPG123_ERR || rc == MPG123_NEED_MORE) break;
        rc = mpg123_decode(h, nullptr, 0, out.data(), out.size(), &done);
    }
    mpg123_close(h);
    benchmark::DoNotOptimize(out.data());
}

mpg123_handle* newMpg123() {
    mpg123_handle* h = mpg123_new(nullptr, nullptr);
    mpg123_param(h, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
    mpg123_param(h, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0);
    mpg123_format_none(h);
    mpg123_format(h, 44100, MPG123_STEREO, MPG123_ENC_SIGNED_16);
    return h;
}

// SNR (dB) of ours against libmpg123's samples, at the better of two alignments (libmpg123 may
// drop the encoder's leading info frame); both decoded once before any timing.
double checkAgainstMpg123(std::vector<unsigned char>& data) {
    Orvane::mp3Decoder dec;
    std::vector<short> ours, ref;
    decodeOurs(dec, data, &ours);
    mpg123_handle* h = newMpg123();
    std::vector<unsigned char> out(1 << 20);
    decodeMpg123(h, data, out, &ref);
    mpg123_delete(h);
    return mp3test::snrDb(ours, ref, 2304);
}

double gSnr = 0;

// Both benchmarks time only when ours matches libmpg123 (above 80 dB, as the decoder's tests ask).
bool ready(benchmark::State& state, std::vector<unsigned char>& data) {
    if (data.empty()) {
        state.SkipWithError("sox or lame failed");
        return false;
    }
    if (gSnr == 0) gSnr = checkAgainstMpg123(data);
    if (gSnr < 80.0) {
        state.SkipWithError("ours differs from libmpg123");
        return false;
    }
    return true;
}

void BM_Ours(benchmark::State& state) {
    std::vector<unsigned char> data = stream();
    if (!ready(state, data)) return;
    Orvane::mp3Decoder dec;
    for (auto _ : state) decodeOurs(dec, data, nullptr);
}

void BM_Mpg123(benchmark::State& state) {
    std::vector<unsigned char> data = stream();
    if (!ready(state, data)) return;
    mpg123_handle* h = newMpg123();
    std::vector<unsigned char> out(1 << 20);
    for (auto _ : state) decodeMpg123(h, data, out, nullptr);
    mpg123_delete(h);
}

}  // namespace

BENCHMARK(BM_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Mpg123)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    mpg123_init();
    OrvaneBench::initialize(&argc, argv);
    OrvaneBench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    mpg123_exit();
    for (const auto& [name, why] : reporter.errors) std::printf("NOT TIMED: %s: %s\n", name.c_str(), why.c_str());
    const OrvaneBench::Stats ours = reporter.time("BM_Ours"), peer = reporter.time("BM_Mpg123");
    if (ours.median > 0 && peer.median > 0)
        std::printf("ours against libmpg123: SNR %.1f dB. Medians of interleaved repetitions: ours %s (%.1f x real time),"
                    " libmpg123 %s (%.1f x real time); speed ratio ours/peer %.3f\n",
                    gSnr, OrvaneBench::timeText(ours).c_str(), kSeconds * 1e9 / ours.median,
                    OrvaneBench::timeText(peer).c_str(), kSeconds * 1e9 / peer.median, peer.median / ours.median);
    return reporter.errors.empty() ? 0 : 1;
}
