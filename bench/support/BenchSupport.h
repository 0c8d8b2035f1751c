// Helpers shared by the benchmarks: the start-up that runs every benchmark as interleaved
// repetitions, the reporter that keeps the median and spread of each benchmark's repetitions for
// the ratio tables, a noise block, and the sox peer timed as a whole
// program on a noise file it made itself.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <unistd.h>
#include <vector>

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

// Median and spread of one benchmark's repetitions. spread is half the range from the lowest to
// the highest repetition, as a fraction of the median (0.03: +-3 %).
struct Stats {
    double median = 0, spread = 0;
    unsigned count = 0;
};

inline Stats statsOf(std::vector<double> v) {
    Stats s;
    if (v.empty()) return s;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    s.median = n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
    s.spread = s.median > 0 ? 0.5 * (v.back() - v.front()) / s.median : 0;
    s.count = unsigned(n);
    return s;
}

// "12.3 us +-1.5 %" for a time in nanoseconds.
inline std::string timeText(const Stats& s) {
    char buf[64];
    const double ns = s.median;
    if (ns >= 1e6)
        std::snprintf(buf, sizeof buf, "%.2f ms +-%.1f %%", ns / 1e6, 100 * s.spread);
    else if (ns >= 1e3)
        std::snprintf(buf, sizeof buf, "%.2f us +-%.1f %%", ns / 1e3, 100 * s.spread);
    else
        std::snprintf(buf, sizeof buf, "%.1f ns +-%.1f %%", ns, 100 * s.spread);
    return buf;
}

// Starts Google Benchmark with every benchmark run as `repetitions` repetitions in random order
// among the others' (so a change in the machine's load falls on ours and the peer's alike),
// unless the command line chooses its own repetitions or order; each repetition runs for at least
// `minSeconds` unless the command line says otherwise.
inline void initialize(int* argc, char** argv, int repetitions = 9, double minSeconds = 0.1) {
    static std::vector<std::string> words;
    static std::vector<char*> args;
    bool ownRepetitions = false, ownOrder = false, ownTime = false;
    for (int i = 1; i < *argc; i++) {
        const std::string a = argv[i];
        ownRepetitions |= a.rfind("--benchmark_repetitions", 0) == 0;
        ownOrder |= a.rfind("--benchmark_enable_random_interleaving", 0) == 0;
        ownTime |= a.rfind("--benchmark_min_time", 0) == 0;
    }
    words.assign(argv, argv + *argc);
    if (!ownRepetitions) words.insert(words.begin() + 1, "--benchmark_repetitions=" + std::to_string(repetitions));
    if (!ownTime) words.insert(words.begin() + 1, "--benchmark_min_time=" + std::to_string(minSeconds));
    if (!ownOrder) words.insert(words.begin() + 1, "--benchmark_enable_random_interleaving=true");
    for (std::string& w : words) args.push_back(w.data());
    args.push_back(nullptr);
    int count = int(words.size());
    benchmark::Initialize(&count, args.data());
    // What is left are the caller's own arguments (the added ones are all taken), no more than
    // it passed: they go back into its argv.
    for (int i = 0; i < count; i++) argv[i] = args[size_t(i)];
    *argc = count;
}

// Keeps, per benchmark name, the median and spread of its repetitions: the real time per
// iteration in nanoseconds and, where the benchmark has it, a rate counter (items per second
// unless another counter is named; `rate` holds its medians). The console shows each
// benchmark's median and its coefficient of variation once it has repetitions, every run
// otherwise.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    explicit RatioReporter(std::string rateCounter = "items_per_second") : counter_(std::move(rateCounter)) {}

    std::map<std::string, double> rate;
    std::map<std::string, Stats> times, rates;
    std::map<std::string, std::string> errors;  // benchmarks skipped with an error, and why

    void ReportRuns(const std::vector<Run>& runs) override {
        std::vector<Run> shown;
        for (const Run& r : runs) {
            const std::string name = r.run_name.str();
            if (r.error_occurred) errors[name] = r.error_message;
            if (r.run_type == Run::RT_Iteration && !r.error_occurred) {
                // Interleaved repetitions arrive one call at a time: the samples gather here.
                auto& [t, items] = samples_[name];
                t.push_back(r.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(r.time_unit) * 1e9);
                times[name] = statsOf(t);
                auto it = r.counters.find(counter_);
                if (it != r.counters.end()) {
                    items.push_back(it->second.value);
                    rates[name] = statsOf(items);
                    rate[name] = rates[name].median;
                }
            }
            if (r.error_occurred || r.repetitions <= 1 ||
                (r.run_type == Run::RT_Aggregate && (r.aggregate_name == "median" || r.aggregate_name == "cv")))
                shown.push_back(r);
        }
        if (!shown.empty()) ConsoleReporter::ReportRuns(shown);
    }

    // Median time per iteration in nanoseconds (0 when the benchmark did not run).
    double ns(const std::string& name) const {
        auto it = times.find(name);
        return it == times.end() ? 0.0 : it->second.median;
    }
    Stats time(const std::string& name) const {
        auto it = times.find(name);
        return it == times.end() ? Stats{} : it->second;
    }

private:
    std::string counter_;
    std::map<std::string, std::pair<std::vector<double>, std::vector<double>>> samples_;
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
