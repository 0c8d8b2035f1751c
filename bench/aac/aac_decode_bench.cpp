// Decode speed in times real time, one thread: ours, libfaad and libavcodec's aac decoder on the
// same 120 s stereo ADTS stream, 128 kbit/s at 44.1 kHz, made at start with sox and ffmpeg's
// native encoder (no noise substitution). Before timing, ours must match libfaad's samples (RMS
// at most 1 LSB, faad dropping the first frame); each runs as interleaved repetitions.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../support/BenchSupport.h"
#include "AacPeers.h"
#include "decoder/OrvaneAACDecoder.h"

namespace {

// Has to match the length in the sox command below, since main divides it by the median time: a
// median of 300 ms (3e8 ns) gives 120e9 / 3e8 = 400 x real time.
constexpr double kSeconds = 120.0;

// Makes the test stream on the first call and keeps it for the whole run. An empty vector stands
// for any failure on the way; it is kept too, so nothing is retried and ready() skips every
// benchmark.
const std::vector<unsigned char>& stream() {
    static std::vector<unsigned char> data = [] {
        std::vector<unsigned char> d;
        char dir[] = "/tmp/orvane_aac_bench_XXXXXX";
        if (!mkdtemp(dir)) return d;
        const std::string wav = std::string(dir) + "/s.wav", aac = std::string(dir) + "/s.aac";
        // -R fixes sox's random seed, so the noise repeats from run to run. Noise substitution
        // stays off because each decoder fills such bands with its own random values, and no
        // sample comparison could then hold.
        const std::string cmd = "sox -R -n -r 44100 -c 2 " + wav + " synth 120 pluck 220 pluck 330 pinknoise vol 0.4 &&"
                                " ffmpeg -nostdin -loglevel error -y -i " + wav + " -c:a aac -b:a 128k -aac_pns 0 -f adts " + aac;
        if (std::system(cmd.c_str()) != 0) return d;
        if (FILE* f = std::fopen(aac.c_str(), "rb")) {
            int c;
            while ((c = std::fgetc(f)) != EOF) d.push_back(static_cast<unsigned char>(c));
            std::fclose(f);
        }
        std::remove(wav.c_str());
        std::remove(aac.c_str());
        // Removes the directory only if it is empty, so both files have to go first.
        std::remove(dir);
        return d;
    }();
    return data;
}

using OrvaneBench::decodeAvcodec;
using OrvaneBench::decodeFaad;

// Negative until the comparison in ready() has run; the three benchmarks share its result.
double gRms = -1;
int gFrames = 0, gAvcodecFrames = 0;

// The first call with data decodes it once with each decoder, untimed; later calls only test the
// stored results.
bool ready(benchmark::State& state, std::vector<unsigned char>& data) {
    if (data.empty()) {
        state.SkipWithError("sox or ffmpeg failed");
        return false;
    }
    if (gRms < 0) {
        Orvane::aacDecoder dec(false);
        std::vector<short> ours, ref;
        OrvaneBench::decodeOurs(dec, data, 1024, &ours);
        decodeFaad(data, &ref);
        double sum = 0;
        size_t n = 0;
        // Skips ours' first block, 1024 frames x 2 channels, because libfaad leaves it out:
        // ours[2048] pairs with ref[0].
        for (size_t i = 0; i + 2048 < ours.size() && i < ref.size(); ++i, ++n) {
            const double e = double(ours[i + 2048]) - ref[i];
            sum += e * e;
        }
        // With no samples to compare, the huge value fails the limit below instead of passing as a
        // perfect 0.
        gRms = n ? std::sqrt(sum / double(n)) : 1e9;
        gFrames = static_cast<int>(ours.size() / 2048);
        gAvcodecFrames = decodeAvcodec(data);
    }
    if (gAvcodecFrames != gFrames) {
        state.SkipWithError("libavcodec decoded another frame count");
        return false;
    }
    if (gRms > 1.0) {
        state.SkipWithError("ours differs from libfaad");
        return false;
    }
    return true;
}

void BM_Ours(benchmark::State& state) {
    // A copy, because the decoders take a non-const vector; it is made outside the timed loop.
    std::vector<unsigned char> data = stream();
    if (!ready(state, data)) return;
    // Built once: decodeOurs resets it at the start of each pass. The two peers open and close
    // their decoder inside every timed pass.
    Orvane::aacDecoder dec(false);
    for (auto _ : state) OrvaneBench::decodeOurs<short>(dec, data, 1024, nullptr);
}

void BM_Faad(benchmark::State& state) {
    std::vector<unsigned char> data = stream();
    if (!ready(state, data)) return;
    for (auto _ : state) decodeFaad(data, nullptr);
}

void BM_Avcodec(benchmark::State& state) {
    std::vector<unsigned char> data = stream();
    if (!ready(state, data)) return;
    for (auto _ : state) decodeAvcodec(data);
}

}  // namespace

BENCHMARK(BM_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Faad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Avcodec)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    OrvaneBench::initialize(&argc, argv, 5);
    OrvaneBench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    for (const auto& [name, why] : reporter.errors) std::printf("NOT TIMED: %s: %s\n", name.c_str(), why.c_str());
    const OrvaneBench::Stats ours = reporter.time("BM_Ours"), faad = reporter.time("BM_Faad"),
                             av = reporter.time("BM_Avcodec");
    // Medians are in nanoseconds; a benchmark without a time suppresses the whole line, so nothing
    // is divided by zero.
    if (ours.median > 0 && faad.median > 0 && av.median > 0)
        std::printf("ours against libfaad: RMS %.3f LSB. Medians: ours %s (%.1f x real time), libfaad %s (%.1f x),"
                    " libavcodec %s (%.1f x); time ratio ours/libfaad %.3f, ours/libavcodec %.3f\n",
                    gRms, OrvaneBench::timeText(ours).c_str(), kSeconds * 1e9 / ours.median,
                    OrvaneBench::timeText(faad).c_str(), kSeconds * 1e9 / faad.median,
                    OrvaneBench::timeText(av).c_str(), kSeconds * 1e9 / av.median, ours.median / faad.median,
                    ours.median / av.median);
    return reporter.errors.empty() ? 0 : 1;
}
