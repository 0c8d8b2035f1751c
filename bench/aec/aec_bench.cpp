// CPU per second of audio and ERLE of the echo canceller and of speexdsp's echo canceller on the
// same 16 kHz signals (aec_signals.py: white noise and espeak-ng speech through a random 300-tap
// room response, the speech with a -65 dBFS microphone noise floor): both with a 512-tap filter,
// 256-frame calls, a fresh canceller per pass over the 10 s. speexdsp works on 16-bit samples,
// converted once before timing. Then the vocal pitch corrector's CPU at 48 kHz in 128-frame
// blocks on a sung-like tone, as a share of one core.
#include <benchmark/benchmark.h>
#include <speex/speex_echo.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "../support/BenchSupport.h"
#include "AecSignals.h"
#include "OrvaneSharedFields.h"
#include "aec/OrvaneAEC.h"
#include "autotune/autotune.h"

namespace {

constexpr int kRate = 16000;
// 16 ms at 16 kHz; the 512 taps span two such calls, 32 ms.
constexpr int kCall = 256;
constexpr int kTaps = 512;

// far is the signal played into the room, mic its echo as picked up. The 16-bit pair holds the
// same samples for speexdsp.
struct Signal {
    const char* name;
    std::vector<float> far, mic;
    std::vector<int16_t> far16, mic16;
};

// Filled by main before the benchmarks are registered; they refer to its entries by index.
std::vector<Signal>& signals() {
    static std::vector<Signal> s;
    return s;
}

// Scales to 16 bits with rounding and clamps, since +1.0 gives 32768, one more than int16_t holds,
// while -1.0 fits exactly.
std::vector<int16_t> toShort(const std::vector<float>& x) {
    std::vector<int16_t> s(x.size());
    for (size_t i = 0; i < x.size(); i++) {
        const long v = std::lrint(x[i] * 32768.0f);
        s[i] = int16_t(v > 32767 ? 32767 : (v < -32768 ? -32768 : v));
    }
    return s;
}

// One whole pass with a new canceller, so adaptation starts from nothing each time. A tail shorter
// than a call would stay zero in out; 10 s is 160000 samples, exactly 625 calls.
std::vector<float> runOurs(const Signal& s) {
    Orvane::AEC aec;
    Orvane::sharedStore(aec.samplerate, unsigned(kRate));
    Orvane::sharedStore(aec.distance, 1);  // 512 taps at 16 kHz
    std::vector<float> out(s.mic.size());
    for (size_t at = 0; at + kCall <= s.mic.size(); at += kCall)
        aec.process(s.far.data() + at, s.mic.data() + at, out.data() + at, kCall);
    return out;
}

// The same pass through speexdsp on the 16-bit copies; creating and destroying its state is part
// of the timed work, as building the canceller is in runOurs.
std::vector<int16_t> runSpeex(const Signal& s) {
    SpeexEchoState* st = speex_echo_state_init(kCall, kTaps);
    int rate = kRate;
    speex_echo_ctl(st, SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
    std::vector<int16_t> out(s.mic16.size());
    // speexdsp takes the microphone first and the far end second, the reverse of aec.process
    // above. Each call handles the kCall frames given at init.
    for (size_t at = 0; at + kCall <= s.mic16.size(); at += kCall)
        speex_echo_cancellation(st, s.mic16.data() + at, s.far16.data() + at, out.data() + at);
    speex_echo_state_destroy(st);
    return out;
}

template <typename T>
double energy(const std::vector<T>& x, size_t a, size_t b, double scale) {
    // scale brings both sample types to the same units before squaring: 1 for floats, 1/32768 for
    // 16-bit samples. The sum stops at the end of x if b lies beyond it.
    double e = 0;
    for (size_t i = a; i < b && i < x.size(); i++) e += double(x[i]) * scale * double(x[i]) * scale;
    return e;
}

// ERLE over 3 s .. 10 s; `lag` is the canceller's output delay.
template <typename T>
double erle(const std::vector<float>& mic, const std::vector<T>& out, size_t lag, double scale) {
    // The first 3 s, where the filter is still adapting, are left out. Ending 64 samples early
    // leaves room for the lag: with 32 the output window ends at 159968 of 160000, so both windows
    // have equal length.
    const size_t a = 3 * kRate, b = 10 * kRate - 64;
    // Higher is better: a residual with a hundredth of the microphone's energy gives 20 dB.
    return 10 * std::log10(energy(mic, a, b, 1.0) / energy(out, a + lag, b + lag, scale));
}

// An iteration is a full pass over the signal, including the canceller's construction and the
// output vector.
void ours(benchmark::State& state, int index) {
    const Signal& s = signals()[size_t(index)];
    for (auto _ : state) benchmark::DoNotOptimize(runOurs(s).data());
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(s.mic.size()));
}

void speex(benchmark::State& state, int index) {
    const Signal& s = signals()[size_t(index)];
    for (auto _ : state) benchmark::DoNotOptimize(runSpeex(s).data());
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(s.mic.size()));
}

// One 128-frame mono block of the corrector at 48 kHz; the input is a 1 s harmonic tone with
// vibrato played round.
void corrector(benchmark::State& state) {
    constexpr int kFs = 48000, kBlock = 128;
    std::vector<float> x(kFs), y(kBlock);
    double phase = 0;
    for (int i = 0; i < kFs; i++) {
        // Vibrato of 0.12 semitone at 5.5 Hz around 447 Hz, so the pitch moves between about 443.9
        // and 450.1 Hz.
        const double f = 447.0 * std::pow(2.0, 0.12 * std::sin(2 * M_PI * 5.5 * i / kFs) / 12.0);
        // Adding up the phase keeps the wave continuous while the frequency changes.
        phase += 2 * M_PI * f / kFs;
        double v = 0;
        // Eight harmonics with amplitudes 1/k add up to at most 2.72, so after the 0.2 gain the
        // tone stays below 0.55.
        for (int k = 1; k <= 8; k++) v += std::sin(k * phase) / k;
        x[size_t(i)] = float(0.2 * v);
    }
    // Lives across iterations, unlike the echo cancellers, so its construction is not timed and
    // blocks follow each other as in a running stream.
    Orvane::AutomaticVocalPitchCorrection t;
    Orvane::sharedStore(t.scale, 1);
    size_t at = 0;
    for (auto _ : state) {
        t.process(x.data() + at, y.data(), false, kBlock);
        benchmark::DoNotOptimize(y.data());
        at += kBlock;
        // 48000 / 128 is exactly 375 blocks, so the whole second is used before it starts again.
        if (at + kBlock > x.size()) at = 0;
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kBlock);
}

}  // namespace

int main(int argc, char** argv) {
    const aecsignals::Signals s = aecsignals::make(std::string(ORVANE_SOURCE_DIR) + "/tests/aec/aec_signals.py", kRate);
    if (!s.ok()) {
        std::printf("NOT TIMED: the signals could not be made (python3 numpy scipy, espeak-ng)\n");
        return 1;
    }
    // The 16-bit copies are made here, before any timing.
    signals().push_back({"noise", s.farNoise, s.echoNoise, toShort(s.farNoise), toShort(s.echoNoise)});
    signals().push_back({"speech", s.farSpeech, s.echoSpeech, toShort(s.farSpeech), toShort(s.echoSpeech)});
    for (int i = 0; i < int(signals().size()); i++) {
        // The names must match those looked up for the table below, such as ours_aec/noise.
        benchmark::RegisterBenchmark((std::string("ours_aec/") + signals()[size_t(i)].name).c_str(), ours, i);
        benchmark::RegisterBenchmark((std::string("speex_aec/") + signals()[size_t(i)].name).c_str(), speex, i);
    }
    benchmark::RegisterBenchmark("ours_autotune/128", corrector);
    OrvaneBench::initialize(&argc, argv);
    OrvaneBench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    for (const auto& [name, why] : reporter.errors) std::printf("NOT TIMED: %s: %s\n", name.c_str(), why.c_str());

    std::printf("\necho canceller, 16 kHz, 512 taps, 256-frame calls; medians of interleaved repetitions (+- half their range)\n");
    std::printf("%-8s %24s %24s %10s %12s %12s\n", "signal", "ours CPU per s of audio", "speexdsp CPU per s",
                "time ratio", "ERLE ours", "ERLE speex");
    for (const Signal& sig : signals()) {
        // The median is nanoseconds per pass, so dividing by the length and by 1e6 gives ms per
        // second of audio: 20e6 ns over 10 s is 2 ms.
        const double seconds = double(sig.mic.size()) / kRate;
        const OrvaneBench::Stats o = reporter.time(std::string("ours_aec/") + sig.name);
        const OrvaneBench::Stats p = reporter.time(std::string("speex_aec/") + sig.name);
        // ERLE comes from an extra, untimed pass. Ours is read 32 samples late to make up for its
        // output delay, speexdsp's without a shift.
        const double eo = erle(sig.mic, runOurs(sig), 32, 1.0);
        const double ep = erle(sig.mic, runSpeex(sig), 0, 1.0 / 32768.0);
        std::printf("%-8s %15.3f ms +-%4.1f%% %15.3f ms +-%4.1f%% %10.2f %9.1f dB %9.1f dB\n", sig.name,
                    o.median / seconds / 1e6, 100 * o.spread, p.median / seconds / 1e6, 100 * p.spread,
                    p.median > 0 ? o.median / p.median : 0.0, eo, ep);
    }
    std::printf("time ratio: ours / speexdsp (at most 1 means ours is as fast or faster)\n");
    const OrvaneBench::Stats c = reporter.time("ours_autotune/128");
    // A block lasts 128 / 48000 s, about 2.67 ms, so 8 us of work would be 0.3 % of a core.
    std::printf("\npitch corrector, 48 kHz mono, 128-frame blocks: %s per block, %.3f %% of one core\n",
                OrvaneBench::timeText(c).c_str(), 100.0 * c.median * 1e-9 / (128.0 / 48000.0));
    return reporter.errors.empty() ? 0 : 1;
}
