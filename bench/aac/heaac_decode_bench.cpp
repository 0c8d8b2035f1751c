// HE-AAC and HE-AACv2 decode speed, one thread: ours, libfaad and libavcodec's aac decoder on the
// shared ADTS fixtures (heaac/ under ORVANE_TESTDATA), each decoding the whole file per iteration,
// as interleaved repetitions; medians and the time ratios per file. Before timing, each decoder's
// output is checked against libavcodec's: the same number of samples (libfaad: one frame fewer,
// it drops the first) and band energies within 1 dB over 16 log-spaced bands from 100 Hz to 0.9 x
// Nyquist, per channel. Ours is reported as not available while its output fails the check (no
// SBR, or for HE-AACv2 no parametric stereo yet).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../support/BenchSupport.h"
#include "AacPeers.h"
#include "decoder/OrvaneAACDecoder.h"

namespace {

struct fixture {
    const char* name;
    int rate;  // output rate
    std::vector<unsigned char> data;
    // Checked outputs, interleaved stereo (every decoder here gives two channels for these files).
    std::vector<float> ours, faad, av;
    std::string oursVerdict, faadVerdict;  // empty when the output passed its check
    int oursFrames = 1024;                  // per block: 2048 once ours plays SBR
    double oursWorstDb = -1, faadWorstDb = -1;
};

std::vector<fixture>& fixtures() {
    static std::vector<fixture> list = [] {
        std::vector<fixture> l = {{"heaac-44k-stereo.aac", 44100, {}, {}, {}, {}, {}, {}},
                                  {"heaac-48k-mono.aac", 48000, {}, {}, {}, {}, {}, {}},
                                  {"heaac-32k-stereo.aac", 32000, {}, {}, {}, {}, {}, {}},
                                  {"heaacv2-44k.aac", 44100, {}, {}, {}, {}, {}, {}},
                                  {"heaacv2-48k.aac", 48000, {}, {}, {}, {}, {}, {}}};
        const char* env = std::getenv("ORVANE_TESTDATA");
        const std::string dir = std::string(env ? env : ORVANE_DEFAULT_TESTDATA) + "/heaac/";
        for (fixture& f : l)
            if (FILE* fh = std::fopen((dir + f.name).c_str(), "rb")) {
                int c;
                while ((c = std::fgetc(fh)) != EOF) f.data.push_back(static_cast<unsigned char>(c));
                std::fclose(fh);
            }
        return l;
    }();
    return list;
}

// Whether the stream's first block carries SBR (so that every block gives 2048 frames), from a probe.
bool carriesSbr(std::vector<unsigned char>& data) {
    Orvane::aacDecoder probe(true);
    unsigned char* cursor = data.data();
    int offset = 0;
    return probe.decodeFrame(&offset, &cursor, int(data.size()), nullptr) == 0 && probe.sbrSeen;
}

// libfaad's output as floats: every one of these files comes out in stereo (the mono one as two
// identical channels).
void decodeFaadStereo(std::vector<unsigned char>& data, std::vector<float>* pcm) {
    std::vector<short> s;
    OrvaneBench::decodeFaad(data, &s);
    pcm->assign(s.begin(), s.end());
}

// Power spectrum of one channel of interleaved stereo x, from `skip` frames on, `n` frames.
std::vector<double> powerSpectrum(const std::vector<float>& x, int channel, size_t skip, size_t n) {
    size_t size = 1;
    while (size < n) size *= 2;
    std::vector<std::complex<double>> a(size);
    for (size_t i = 0; i < n; ++i) a[i] = x[2 * (skip + i) + size_t(channel)];
    for (size_t i = 1, j = 0; i < size; ++i) {
        size_t bit = size >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    for (size_t len = 2; len <= size; len <<= 1) {
        const std::complex<double> w = std::polar(1.0, -2.0 * M_PI / double(len));
        for (size_t i = 0; i < size; i += len) {
            std::complex<double> t = 1.0;
            for (size_t k = 0; k < len / 2; ++k, t *= w) {
                const std::complex<double> u = a[i + k], v = a[i + k + len / 2] * t;
                a[i + k] = u + v, a[i + k + len / 2] = u - v;
            }
        }
    }
    std::vector<double> p(size / 2 + 1);
    for (size_t k = 0; k < p.size(); ++k) p[k] = std::norm(a[k]);
    return p;
}

// Largest band-energy difference in dB of `test` against `ref` (both interleaved stereo; test
// starts `offset` frames later in the stream than ref), over the bands holding at least 1e-6 of
// the channel's energy.
double worstBandDb(const std::vector<float>& test, const std::vector<float>& ref, size_t offset, int rate) {
    const size_t frames = std::min(test.size() / 2 + offset, ref.size() / 2);
    if (frames < offset + 8192) return 1e9;
    const size_t skip = offset + 1024, n = frames - skip - 2048;
    double worst = 0;
    for (int ch = 0; ch < 2; ++ch) {
        const std::vector<double> a = powerSpectrum(test, ch, skip - offset, n), b = powerSpectrum(ref, ch, skip, n);
        const double binHz = double(rate) / double(2 * (a.size() - 1));
        double total = 0;
        for (double v : b) total += v;
        for (int band = 0; band < 16; ++band) {
            const double lo = 100.0 * std::pow(0.45 * rate / 100.0, band / 16.0);
            const double hi = 100.0 * std::pow(0.45 * rate / 100.0, (band + 1) / 16.0);
            double ea = 0, eb = 0;
            for (size_t k = 0; k < a.size(); ++k)
                if (k * binHz >= lo && k * binHz < hi) ea += a[k], eb += b[k];
            if (eb < 1e-6 * total) continue;
            worst = std::max(worst, std::fabs(10.0 * std::log10(std::max(ea, 1e-30) / eb)));
        }
    }
    return worst;
}

void check(fixture& f) {
    if (!f.av.empty() || f.data.empty()) return;
    OrvaneBench::decodeAvcodec(f.data, &f.av);
    decodeFaadStereo(f.data, &f.faad);
    Orvane::aacDecoder dec(false);
    f.oursFrames = carriesSbr(f.data) ? 2048 : 1024;
    OrvaneBench::decodeOurs(dec, f.data, f.oursFrames, &f.ours);
    char text[160];
    if (f.faad.size() + 4096 != f.av.size()) {
        std::snprintf(text, sizeof text, "libfaad gave %zu frames, libavcodec %zu", f.faad.size() / 2, f.av.size() / 2);
        f.faadVerdict = text;
    } else if ((f.faadWorstDb = worstBandDb(f.faad, f.av, 2048, f.rate)) > 1.0) {
        std::snprintf(text, sizeof text, "libfaad's band energies differ by %.2f dB", f.faadWorstDb);
        f.faadVerdict = text;
    }
    if (f.ours.size() != f.av.size()) {
        std::snprintf(text, sizeof text, "not available: ours gave %zu frames, libavcodec %zu",
                      f.ours.size() / 2, f.av.size() / 2);
        f.oursVerdict = text;
    } else if ((f.oursWorstDb = worstBandDb(f.ours, f.av, 0, f.rate)) > 1.0) {
        std::snprintf(text, sizeof text, "not available: ours' band energies differ by %.2f dB", f.oursWorstDb);
        f.oursVerdict = text;
    }
}

void BM_Ours(benchmark::State& state, fixture* f) {
    check(*f);
    if (f->data.empty()) return state.SkipWithError("fixture missing (set ORVANE_TESTDATA)");
    if (!f->oursVerdict.empty()) return state.SkipWithError(f->oursVerdict.c_str());
    Orvane::aacDecoder dec(false);
    for (auto _ : state) OrvaneBench::decodeOurs<float>(dec, f->data, f->oursFrames, nullptr);
}

void BM_Faad(benchmark::State& state, fixture* f) {
    check(*f);
    if (f->data.empty()) return state.SkipWithError("fixture missing (set ORVANE_TESTDATA)");
    if (!f->faadVerdict.empty()) return state.SkipWithError(f->faadVerdict.c_str());
    for (auto _ : state) OrvaneBench::decodeFaad(f->data, nullptr);
}

void BM_Avcodec(benchmark::State& state, fixture* f) {
    check(*f);
    if (f->data.empty()) return state.SkipWithError("fixture missing (set ORVANE_TESTDATA)");
    for (auto _ : state) OrvaneBench::decodeAvcodec(f->data);
}

}  // namespace

int main(int argc, char** argv) {
    for (fixture& f : fixtures()) {
        const std::string n = f.name;
        benchmark::RegisterBenchmark(("BM_Ours/" + n).c_str(), BM_Ours, &f)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("BM_Faad/" + n).c_str(), BM_Faad, &f)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("BM_Avcodec/" + n).c_str(), BM_Avcodec, &f)->Unit(benchmark::kMillisecond);
    }
    OrvaneBench::initialize(&argc, argv, 5);
    OrvaneBench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    for (const auto& [name, why] : reporter.errors) std::printf("NOT TIMED: %s: %s\n", name.c_str(), why.c_str());
    bool met = true;
    int timed = 0;
    for (const fixture& f : fixtures()) {
        const std::string n = f.name;
        const OrvaneBench::Stats ours = reporter.time("BM_Ours/" + n), faad = reporter.time("BM_Faad/" + n),
                                 av = reporter.time("BM_Avcodec/" + n);
        std::printf("%-22s libfaad %s (bands within %.2f dB of libavcodec), libavcodec %s", f.name,
                    OrvaneBench::timeText(faad).c_str(), f.faadWorstDb, OrvaneBench::timeText(av).c_str());
        if (ours.median > 0 && faad.median > 0 && av.median > 0) {
            std::printf(", ours %s (bands within %.2f dB of libavcodec); time ratio ours/libfaad %.3f, ours/libavcodec %.3f\n",
                        OrvaneBench::timeText(ours).c_str(), f.oursWorstDb, ours.median / faad.median,
                        ours.median / av.median);
            met = met && ours.median <= faad.median && ours.median <= 1.5 * av.median;
            ++timed;
        } else {
            std::printf(", ours %s\n", f.oursVerdict.empty() ? "not timed" : f.oursVerdict.c_str());
        }
    }
    std::printf("targets (ours/libfaad <= 1.0 and ours/libavcodec <= 1.5): %s on the %d of %zu files timed\n",
                met ? "met" : "NOT met", timed, fixtures().size());
    return reporter.errors.empty() ? 0 : 1;
}
