// Whole-track analysis in times real time: ours (every result: levels, tempo, beat grid, key and
// the seven waveforms) from audio in memory, against the `aubio tempo` and `sox stat` commands on
// the same five-minute 44.1 kHz stereo file (chord and kick/hat/snare at 120 bpm). The peers are
// timed as whole commands (start-up and file decoding included), the way a user runs them.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "analyzer/OrvaneAnalyzer.h"

namespace {

// Track length in seconds. It sizes the sample buffer, is passed to the fixture script and to each
// Analyzer, and is the numerator of every "times real time" figure.
constexpr int kSeconds = 300;
constexpr unsigned kRate = 44100;
// Each value is written by the benchmark that measures it and read by main after the run. Zero
// means the benchmark did not finish, and main leaves that part out of the summary.
double gOurs = 0, gProcess = 0, gAubio = 0, gSox = 0;  // seconds per run
float gBpm = 0;

// An empty `samples` marks a failed fixture and makes the benchmarks skip. An empty `dir` means no
// temporary directory was made, so main has nothing to remove.
struct Track {
    std::string dir, wav;
    std::vector<float> samples;  // interleaved stereo
};

// Builds the fixture on the first call and returns the same object afterwards. The benchmarks call
// it before they start their clocks, so neither the script nor the sox conversion is counted.
const Track& track() {
    static Track t = [] {
        Track x;
        char dir[] = "/tmp/orvane_analyzer_bench_XXXXXX";
        if (!mkdtemp(dir)) return x;
        x.dir = dir;
        x.wav = x.dir + "/track.wav";
        const std::string raw = x.dir + "/track.f32";
        const std::string cmd = "/usr/bin/python3 " ORVANE_SOURCE_DIR "/tests/analyzer/make_analysis_fixtures.py chordstream " +
                                x.wav + " " + std::to_string(kSeconds) + " && sox " + x.wav + " -t f32 " + raw +
                                " 2>/dev/null";
        if (std::system(cmd.c_str()) != 0) return x;
        if (FILE* f = std::fopen(raw.c_str(), "rb")) {
            // Makes room for 300 * 44100 * 2 = 26,460,000 floats, then shrinks to the count fread
            // returned. A shorter file leaves no padding of zeros, and anything longer is cut off.
            x.samples.resize(size_t(kSeconds) * kRate * 2);
            x.samples.resize(std::fread(x.samples.data(), sizeof(float), x.samples.size(), f));
            std::fclose(f);
        }
        // Only the raw copy goes here. The WAV stays on disk because the peer commands read it,
        // and main deletes it at the end.
        std::remove(raw.c_str());
        return x;
    }();
    return t;
}

double secondsSince(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Ours from memory: the filter-bank pass (process over the track) and, when asked, makeResults
// with every result (the tempo, beat-grid, key and waveform work).
void runOurs(benchmark::State& state, bool results, double& perRun) {
    const Track& t = track();
    if (t.samples.empty()) return state.SkipWithError("fixture script or sox failed");
    const size_t frames = t.samples.size() / 2;
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        // A new Analyzer for each iteration keeps results from carrying over. Its construction and
        // destruction are therefore part of the measured time.
        Orvane::Analyzer a(kRate, kSeconds);
        // Feeds blocks of 1024 frames, with the offset doubled because the samples are
        // interleaved. A full track of 13,230,000 frames takes 12,920 calls, the last with 944
        // frames.
        for (size_t f = 0; f < frames; f += 1024)
            a.process(t.samples.data() + 2 * f, unsigned(std::min<size_t>(1024, frames - f)));
        if (results) {
            a.makeResults(60, 200, 0, 0, true, 0, true, true, true);
            gBpm = a.bpm;
        }
        benchmark::DoNotOptimize(a.keyIndex);
    }
    perRun = secondsSince(t0) / double(state.iterations());
    // kIsRate divides by the elapsed time, so three runs of 1.5 s each give 300 * 3 / 4.5 = 200.
    state.counters["x_realtime"] = benchmark::Counter(kSeconds * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_OursWholeAnalysis(benchmark::State& state) { runOurs(state, true, gOurs); }
void BM_OursProcessOnly(benchmark::State& state) { runOurs(state, false, gProcess); }

// Times a shell command through std::system. A non-zero exit status skips the benchmark and
// returns before perRun is set, so the summary omits that peer.
void runCommand(benchmark::State& state, const std::string& command, double& perRun) {
    const Track& t = track();
    if (t.samples.empty()) return state.SkipWithError("fixture script or sox failed");
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state)
        if (std::system(command.c_str()) != 0) return state.SkipWithError(("failed: " + command).c_str());
    perRun = secondsSince(t0) / double(state.iterations());
    state.counters["x_realtime"] = benchmark::Counter(kSeconds * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_AubioTempo(benchmark::State& state) {
    runCommand(state, "aubio tempo -i " + track().wav + " > /dev/null 2>&1", gAubio);
}

void BM_SoxStat(benchmark::State& state) { runCommand(state, "sox " + track().wav + " -n stat 2>/dev/null", gSox); }

}  // namespace

// UseRealTime matters for the peers: they work in child processes, whose CPU time is not charged
// to this process.
BENCHMARK(BM_OursWholeAnalysis)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_OursProcessOnly)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_AubioTempo)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_SoxStat)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The ratios divide seconds by seconds, so below 1 means ours is faster: 1.5 s against 3 s
    // prints 0.500.
    if (gOurs > 0) {
        std::printf("five-minute track: ours %.1f x real time (%.3f s, %.2f bpm", kSeconds / gOurs, gOurs, gBpm);
        if (gProcess > 0) std::printf("; the filter-bank pass alone %.3f s", gProcess);
        std::printf(")");
        if (gAubio > 0) std::printf(", aubio tempo %.1f x (%.3f s), time ratio ours/aubio %.3f", kSeconds / gAubio, gAubio, gOurs / gAubio);
        if (gSox > 0) std::printf(", sox stat %.1f x (%.3f s), time ratio ours/sox %.3f", kSeconds / gSox, gSox, gOurs / gSox);
        std::printf("\n");
    }
    // The WAV has to go first, since removing a directory succeeds only when it is empty.
    if (!track().dir.empty()) {
        std::remove(track().wav.c_str());
        std::remove(track().dir.c_str());
    }
    return 0;
}
