// Comparison harness: Orvane's time stretcher against Rubber Band (real-time mode, faster and
// finer engines) and SoundTouch on the same input in 512-frame blocks, in one run. Prints speed
// (times real time, one thread: the median of runs taken engine after engine in turn, with its
// spread) and quality per setting: per-partial SNR of a multi-sine, the
// level of single tones at each offset within a four-bin group, a long sustained tone early and
// late, a click train, the duration between two clicks, and the pitch error.
//
//   stretch_compare [--long-seconds S] [--only NAME] [--setting NAME] [--formant] [--speed-runs N]
//                   [--partials] [--groups]
// (--only / --setting: engines / settings whose name contains NAME; --partials: each partial's
// SNR of the multi-sine too; --groups: the level loss of the single tone at each group offset)
#include <rubberband/RubberBandStretcher.h>
#include <soundtouch/SoundTouch.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "stretch_measure.h"
#include "timeStretching/OrvaneTimeStretching.h"

namespace sm = stretchmeasure;

namespace {

constexpr int kRate = 44100;
constexpr int kBlock = 512;

struct Setting {
    const char* name;
    double tempo;  // rate: output duration = input / tempo
    int cents;
};
const Setting kSettings[] = {
    {"tempo 0.6", 0.6, 0}, {"tempo 0.8", 0.8, 0}, {"tempo 1.25", 1.25, 0}, {"tempo 1.9", 1.9, 0},
    {"pitch +300", 1.0, 300}, {"pitch +350", 1.0, 350}, {"pitch -700", 1.0, -700},
};

enum Engine { OrvaneQ1, OrvaneQ2, RubberFaster, RubberFiner, SoundTouchEngine, kEngines };
const char* kEngineNames[kEngines] = {"orvane q1", "orvane q2", "rubberband faster", "rubberband finer", "soundtouch"};

// Builds a stretcher of one engine for one setting; output is aligned with the input timeline
// (each peer's reported start delay is trimmed).
sm::Stretcher makeStretcher(Engine engine, const Setting& s) {
    sm::Stretcher st;
    if (engine == OrvaneQ1 || engine == OrvaneQ2) {
        auto ts = std::make_shared<Orvane::TimeStretching>(kRate, 0.5f);
        ts->rate = float(s.tempo);
        ts->pitchShiftCents = s.cents;
        ts->quality = engine == OrvaneQ1 ? 1 : 2;
        st.process = [ts](const float* in, int frames, std::vector<float>& out) {
            ts->addInput(const_cast<float*>(in), frames);
            const int ready = ts->getOutputLengthFrames();
            if (ready > 0) {
                const size_t at = out.size();
                out.resize(at + size_t(ready) * 2);
                ts->getOutput(out.data() + at, ready);
            }
        };
        return st;
    }
    if (engine == RubberFaster || engine == RubberFiner) {
        using RB = RubberBand::RubberBandStretcher;
        const RB::Options options = RB::OptionProcessRealTime |
                                    (engine == RubberFiner ? RB::OptionEngineFiner : RB::OptionEngineFaster);
        auto rb = std::make_shared<RB>(size_t(kRate), 2, options, 1.0 / s.tempo, std::exp2(s.cents / 1200.0));
        rb->setMaxProcessSize(kBlock);
        auto state = std::make_shared<std::vector<float>>(size_t(kBlock) * 8);  // planar scratch
        auto skip = std::make_shared<long>(long(rb->getStartDelay()));
        auto feed = [rb, state, skip](const float* in, int frames, std::vector<float>& out) {
            std::vector<float>& b = *state;
            if (b.size() < size_t(frames) * 2) b.resize(size_t(frames) * 2);
            for (int i = 0; i < frames; i++) {
                b[size_t(i)] = in[2 * size_t(i)];
                b[size_t(frames + i)] = in[2 * size_t(i) + 1];
            }
            const float* planes[2] = {b.data(), b.data() + frames};
            rb->process(planes, size_t(frames), false);
            int available;
            while ((available = rb->available()) > 0) {
                std::vector<float> l(static_cast<size_t>(available)), r(static_cast<size_t>(available));
                float* outs[2] = {l.data(), r.data()};
                const size_t got = rb->retrieve(outs, size_t(available));
                for (size_t i = 0; i < got; i++) {
                    if (*skip > 0) {
                        (*skip)--;
                        continue;
                    }
                    out.push_back(l[i]);
                    out.push_back(r[i]);
                }
            }
        };
        // The preferred start pad of silence goes in first, as the library documents.
        const size_t pad = rb->getPreferredStartPad();
        auto padded = std::make_shared<bool>(false);
        st.process = [feed, pad, padded](const float* in, int frames, std::vector<float>& out) {
            if (!*padded) {
                *padded = true;
                std::vector<float> zeros(pad * 2, 0.0f);
                for (size_t at = 0; at < pad; at += kBlock)
                    feed(zeros.data() + 2 * at, int(std::min<size_t>(kBlock, pad - at)), out);
            }
            feed(in, frames, out);
        };
        return st;
    }
    auto t = std::make_shared<soundtouch::SoundTouch>();
    t->setSampleRate(kRate);
    t->setChannels(2);
    t->setTempo(s.tempo);
    t->setPitchSemiTones(s.cents / 100.0);
    // SoundTouch's reported initial latency is input it holds back, not output to discard: its
    // first output sample already stands for input time 0 (measured with a single click).
    st.process = [t](const float* in, int frames, std::vector<float>& out) {
        t->putSamples(in, uint32_t(frames));
        float buffer[2 * 4096];
        uint32_t got;
        while ((got = t->receiveSamples(buffer, 4096)) > 0) out.insert(out.end(), buffer, buffer + 2 * size_t(got));
    };
    return st;
}

std::vector<float> run(Engine e, const Setting& s, const std::vector<float>& input, double* seconds = nullptr) {
    sm::Stretcher st = makeStretcher(e, s);
    return sm::runBlocks(st, input, kBlock, seconds);
}

double cents(double measured, double expected) { return 1200.0 * std::log2(measured / expected); }

struct Row {
    double snrMin = 0, snrMean = 0, snrShortMin = 0, pitchCents = 0;
    double groupWorstDb = 0;
    double lowMin = 0;  // min SNR over single low tones
    double longEarly = 0, longLate = 0;
    sm::ClickStats clicks;
    double durationErrorMs = 0;
    std::vector<double> partialSnr;  // per partial of the multi-sine, dB
    std::vector<double> groupLossDb;  // per offset within the group, dB
};

// Speed in times real time of each engine in `engines` on the 6 s multi-sine: the median of
// `repetitions` runs taken in turn (engine after engine, so a change in the machine's load falls
// on all alike), with the spread (half the range over the median).
struct Speed {
    double median = 0, spread = 0;
};
std::vector<Speed> measureSpeeds(const std::vector<Engine>& engines, const Setting& s, int repetitions) {
    const std::vector<float> in = sm::tones(sm::multiSineSet(), kRate, 6 * kRate, 0, 8192);
    const double inputSeconds = double(in.size() / 2) / kRate;
    std::vector<std::vector<double>> x(engines.size());
    for (int r = 0; r < repetitions; r++)
        for (size_t i = 0; i < engines.size(); i++) {
            double seconds = 0;
            run(engines[i], s, in, &seconds);
            x[i].push_back(inputSeconds / seconds);
        }
    std::vector<Speed> out;
    for (auto& v : x) {
        std::sort(v.begin(), v.end());
        const double median = v.size() % 2 ? v[v.size() / 2] : 0.5 * (v[v.size() / 2 - 1] + v[v.size() / 2]);
        out.push_back({median, 0.5 * (v.back() - v.front()) / median});
    }
    return out;
}

int gLongSeconds = 300;
int gSpeedRuns = 7;
bool gPartials = false;
bool gGroups = false;

Row measure(Engine e, const Setting& s) {
    Row row;
    const double ratio = std::exp2(s.cents / 1200.0);
    const double stretch = 1.0 / s.tempo;

    // Multi-sine: SNR per partial over input seconds 1 .. 5, pitch of every partial, speed.
    {
        const auto set = sm::multiSineSet();
        const std::vector<float> in = sm::tones(set, kRate, 6 * kRate, 0, 8192);
        const std::vector<float> out = run(e, s, in);
        std::vector<double> hz;
        for (const auto& t : set) hz.push_back(t.hz * ratio);
        const int from = int(1.0 * kRate * stretch), count = int(4.0 * kRate * stretch);
        if (int(out.size() / 2) >= from + count) {
            const auto fit = sm::fitPartials(out, from, count, hz, kRate);
            row.snrMin = fit.minSnrDb;
            row.snrMean = fit.meanSnrDb;
            row.partialSnr = fit.snrDb;
            row.snrShortMin = sm::fitPartials(out, from, count, hz, kRate, kRate / 10).minSnrDb;
            double worst = 0;
            for (double f : hz) {
                const double c = cents(sm::peakHz(out, from, count, f, kRate), f);
                if (std::fabs(c) > std::fabs(worst)) worst = c;
            }
            row.pitchCents = worst;
        }
    }
    // Single tones at each offset within a four-bin group: worst level loss at the expected frequency.
    {
        double worst = -100;
        for (const auto& tone : sm::groupOffsetSet(kRate, s.cents ? 100 : 544)) {
            const std::vector<float> in = sm::tones({tone}, kRate, 2 * kRate, 0, 8192);
            const std::vector<float> out = run(e, s, in);
            const int from = int(0.5 * kRate * stretch), count = int(1.0 * kRate * stretch);
            if (int(out.size() / 2) < from + count) continue;
            const auto fit = sm::fitPartials(out, from, count, {tone.hz * ratio}, kRate);
            row.groupLossDb.push_back(-20.0 * std::log10(fit.amplitude[0] / tone.amplitude));
            worst = std::max(worst, row.groupLossDb.back());
        }
        row.groupWorstDb = worst;
    }
    // Single low tones, alone: their empty bins and far sidelobes must not pass for transients.
    {
        double worst = 1e9;
        for (double hz : {50.0, 100.0, 200.0, 311.0}) {
            const std::vector<float> in = sm::tones({{hz, 0.1, 0.0}}, kRate, 3 * kRate, 0, 8192);
            const std::vector<float> out = run(e, s, in);
            const int from = int(0.5 * kRate * stretch), count = int(2.0 * kRate * stretch);
            if (int(out.size() / 2) < from + count) continue;
            worst = std::min(worst, sm::fitPartials(out, from, count, {hz * ratio}, kRate).minSnrDb);
        }
        row.lowMin = worst;
    }
    // Long sustained tone: SNR of one second at 5 s and at 4 minutes (input time).
    if (gLongSeconds > 0) {
        const std::vector<sm::Tone> set = {{1234.5, 0.2, 0.0}, {7010.0, 0.1, 1.0}};
        const std::vector<float> in = sm::tones(set, kRate, gLongSeconds * kRate, 0, 8192);
        const std::vector<float> out = run(e, s, in);
        std::vector<double> hz = {set[0].hz * ratio, set[1].hz * ratio};
        const double lateAt = std::min(240.0, gLongSeconds - 2.0);
        const int count = int(kRate * stretch);
        const int early = int(5.0 * kRate * stretch), late = int(lateAt * kRate * stretch);
        if (int(out.size() / 2) >= late + count) {
            row.longEarly = sm::fitPartials(out, early, count, hz, kRate).minSnrDb;
            row.longLate = sm::fitPartials(out, late, count, hz, kRate).minSnrDb;
        }
    }
    // Click train every 0.25 s.
    {
        std::vector<double> times;
        for (double t = 0.5; t < 6.0; t += 0.25) times.push_back(t);
        const std::vector<float> in = sm::clickTrain(times, kRate, int(6.5 * kRate) + 8192);
        const std::vector<float> out = run(e, s, in);
        std::vector<double> expected;
        for (double t : times) expected.push_back(t * stretch);
        row.clicks = sm::clickStats(out, expected, 0.25 * stretch, kRate);
    }
    // Duration between two clicks 2.5 s apart.
    {
        const double t1 = 0.5, t2 = 3.0;
        const std::vector<float> in = sm::clickTrain({t1, t2}, kRate, int(3.5 * kRate) + 8192);
        const std::vector<float> out = run(e, s, in);
        auto peakNear = [&](double sec) {
            const int centre = int(sec * kRate * stretch), reach = kRate / 10;
            int best = centre;
            for (int i = std::max(0, centre - reach); i < std::min(int(out.size() / 2), centre + reach); i++)
                if (std::fabs(out[2 * size_t(i)]) > std::fabs(out[2 * size_t(best)])) best = i;
            return best;
        };
        row.durationErrorMs = 1000.0 * ((peakNear(t2) - peakNear(t1)) - (t2 - t1) * kRate * stretch) / kRate;
    }
    return row;
}

// Formant correction: a 150 Hz harmonic series under one resonance at 1200 Hz, pitch-shifted;
// prints where the output's envelope peak lands (amplitude-weighted log-frequency centre of the
// harmonics within 12 dB of the strongest) for several correction amounts. Without correction
// it moves by the pitch ratio; full correction keeps it at 1200 Hz.
void formantReport() {
    std::printf("== formant correction (orvane q1; envelope peak of the input: 1200 Hz)\n");
    std::printf("%-10s", "cents");
    const float amounts[] = {0.0f, 0.25f, 0.5f, 0.75f, 1.0f};
    for (float a : amounts) std::printf("  amount %.2f", a);
    std::printf("\n");
    const std::vector<sm::Tone> set = sm::formantSet();
    const std::vector<float> in = sm::tones(set, kRate, 3 * kRate, 0, 8192);
    for (int cents : {300, 700, 1200, -700}) {
        std::printf("%-10d", cents);
        const double ratio = std::exp2(cents / 1200.0);
        for (float amount : amounts) {
            Orvane::TimeStretching ts(kRate, 0.5f);
            ts.pitchShiftCents = cents;
            ts.formantCorrection = amount;
            sm::Stretcher st;
            st.process = [&ts](const float* x, int frames, std::vector<float>& out) {
                ts.addInput(const_cast<float*>(x), frames);
                const int ready = ts.getOutputLengthFrames();
                if (ready > 0) {
                    const size_t at = out.size();
                    out.resize(at + size_t(ready) * 2);
                    ts.getOutput(out.data() + at, ready);
                }
            };
            const std::vector<float> out = sm::runBlocks(st, in, kBlock, nullptr);
            std::vector<double> hz;
            for (const auto& t : set)
                if (t.hz < 4000.0) hz.push_back(t.hz * ratio);
            std::printf("  %8.0f Hz", sm::envelopeCentreHz(out, kRate / 2, 2 * kRate, hz, kRate));
        }
        std::printf("\n");
    }
}

}  // namespace

int main(int argc, char** argv) {
    const char* only = nullptr;
    const char* onlySetting = nullptr;
    for (int i = 1; i < argc; i++) {
        if (!std::strcmp(argv[i], "--long-seconds") && i + 1 < argc) gLongSeconds = std::atoi(argv[++i]);
        if (!std::strcmp(argv[i], "--only") && i + 1 < argc) only = argv[++i];
        if (!std::strcmp(argv[i], "--speed-runs") && i + 1 < argc) gSpeedRuns = std::max(1, std::atoi(argv[++i]));
        if (!std::strcmp(argv[i], "--setting") && i + 1 < argc) onlySetting = argv[++i];
        if (!std::strcmp(argv[i], "--partials")) gPartials = true;
        if (!std::strcmp(argv[i], "--groups")) gGroups = true;
    }
    std::printf("Stretcher comparison, %d Hz stereo, %d-frame blocks, one thread.\n"
                "x RT: times real time on the multi-sine, median of %d runs taken engine after engine, +- half\n"
                "their range; SNR: per partial of a 12-partial multi-sine, min/mean dB, one fit over 4 s of input;\n"
                "0.1s: min with a fit per 0.1 s (forgives slow phase drift); low: min SNR of single tones at\n"
                "50, 100, 200 and 311 Hz; group: worst level loss (dB) of\n"
                "a single tone over 16 offsets within a four-bin group; long: %d s two-tone, min SNR at 5 s /\n"
                "at 4 min; clicks: found/all, energy within +-2 ms, pre-echo, mean/max timing error (ms)\n"
                "against input time / rate; dur: error of the time between two clicks 2.5 s apart (ms);\n"
                "pitch: worst partial error (cents).\n\n",
                kRate, kBlock, gSpeedRuns, gLongSeconds);
    bool formantOnly = false;
    for (int i = 1; i < argc; i++)
        if (!std::strcmp(argv[i], "--formant")) formantOnly = true;
    if (formantOnly) {
        formantReport();
        return 0;
    }
    for (const Setting& s : kSettings) {
        if (onlySetting && !std::strstr(s.name, onlySetting)) continue;
        std::printf("== %s\n", s.name);
        std::printf("%-18s %7s %5s %13s %7s %7s %7s %13s %7s %6s %8s %13s %8s %7s\n", "engine", "x RT", "+-", "SNR min/mean", "0.1s",
                    "low", "group",
                    "long 5s/4min", "clicks", "+-2ms", "pre-echo", "timing ms", "dur ms", "pitch");
        std::vector<Engine> engines;
        for (int e = 0; e < kEngines; e++)
            if (!only || std::strstr(kEngineNames[e], only)) engines.push_back(Engine(e));
        const std::vector<Speed> speeds = measureSpeeds(engines, s, gSpeedRuns);
        double speed[kEngines] = {};
        Row rows[kEngines];
        for (size_t i = 0; i < engines.size(); i++) {
            const Engine e = engines[i];
            const Row r = measure(e, s);
            rows[e] = r;
            speed[e] = speeds[i].median;
            std::printf("%-18s %7.1f %4.1f%% %6.1f/%6.1f %7.1f %7.1f %7.1f %6.1f/%6.1f %3d/%-3d %5.1f%% %7.1fdB %6.2f/%6.2f %8.2f %7.2f\n",
                        kEngineNames[e], speeds[i].median, 100 * speeds[i].spread, r.snrMin, r.snrMean, r.snrShortMin, r.lowMin,
                        r.groupWorstDb, r.longEarly, r.longLate, r.clicks.found, r.clicks.expected, r.clicks.energyWithin2msPct,
                        r.clicks.preEchoDb, r.clicks.meanTimingErrorMs, r.clicks.maxTimingErrorMs, r.durationErrorMs,
                        r.pitchCents);
            if (gPartials) {
                std::printf("%-18s partial SNR dB:", "");
                const auto set = sm::multiSineSet();
                for (size_t k = 0; k < r.partialSnr.size(); k++)
                    std::printf(" %.0f Hz %.1f", set[k].hz * std::exp2(s.cents / 1200.0), r.partialSnr[k]);
                std::printf("\n");
            }
            if (gGroups) {
                std::printf("%-18s group loss dB by offset (bins):", "");
                for (size_t k = 0; k < r.groupLossDb.size(); k++)
                    std::printf(" %.2f %.1f", 0.25 * double(k), r.groupLossDb[k]);
                std::printf("\n");
            }
            std::fflush(stdout);
        }
        if (speed[OrvaneQ1] > 0 && speed[RubberFaster] > 0)
            std::printf("speed ratio (medians) orvane q1 / rubberband faster: %.2f, / finer: %.2f, / soundtouch: %.2f\n",
                        speed[OrvaneQ1] / speed[RubberFaster], speed[OrvaneQ1] / speed[RubberFiner],
                        speed[OrvaneQ1] / speed[SoundTouchEngine]);
        if (speed[OrvaneQ1] > 0 && speed[OrvaneQ2] > 0)
            std::printf("speed ratio (medians) orvane q2 / q1: %.2f\n", speed[OrvaneQ2] / speed[OrvaneQ1]);
        if (speed[RubberFiner] > 0)
            for (Engine e : {OrvaneQ1, OrvaneQ2})
                if (speed[e] > 0)
                    std::printf("%s / rubberband finer: worst group-offset loss %.1f / %.1f dB, min partial SNR %.1f / "
                                "%.1f dB\n",
                                kEngineNames[e], rows[e].groupWorstDb, rows[RubberFiner].groupWorstDb, rows[e].snrMin,
                                rows[RubberFiner].snrMin);
        std::printf("\n");
    }
    formantReport();
    return 0;
}
