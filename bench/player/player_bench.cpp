// The player's audio-thread CPU per second of output at rate 1 (stretcher bypass), 1.25
// (stretching) and 3 (stretching 2 and resampling 1.5), with the 99.9th percentile of its block
// times against the deadline of a 512-frame block at 48 kHz; beside it Rubber Band (real-time
// mode, faster engine) and SoundTouch asked for the same tempo and pitch on the same audio, in
// one run, as ratios. Each engine runs in turn, five rounds, medians reported.
//
// The player reads and decodes on its own reader thread; only processStereo is timed (the
// audio thread's cost). The peers get the file's samples as float in memory.
//
// Stems: four stereo stems rendered by process8Channels, then the master chain over their mix
// (processSTEMSMaster), both timed; the peers run one instance per stem. Stems files need the
// AAC decoder, so the stems source is four WAV files through the provider's stems hooks.
#include "OrvaneAudioBuffers.h"
#include "OrvaneSharedFields.h"
#include "player/OrvaneAdvancedAudioPlayer.h"
#include "player/playerthreads.h"
#include "tests/support/TestSupport.h"

#include <rubberband/RubberBandStretcher.h>
#include <soundtouch/SoundTouch.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;
constexpr unsigned kRate = 48000, kBlock = 512;
constexpr double kSeconds = 20;  // of output per measurement

double ns(clock_type::duration d) { return double(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count()); }

struct Result {
    double msPerSecond = 0;  // CPU time per second of output
    double p999us = 0;       // 99.9th percentile block time (ours)
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

std::string gStems[4];
const char* stemsDescription(Orvane::Decoder*, const char* path) {
    return path == gStems[0] ? "{\"stems\": [{\"name\": \"a\"}, {\"name\": \"b\"}, {\"name\": \"c\"}, {\"name\": \"d\"}],"
                               " \"mastering_dsp\": {\"compressor\": {\"enabled\": true, \"threshold\": -12, \"ratio\": 3},"
                               " \"limiter\": {\"enabled\": true, \"threshold\": -3, \"ceiling\": -0.3}}}"
                             : nullptr;
}
const char* stemPath(const char* path, int index) { return path == gStems[0] ? gStems[index - 1].c_str() : path; }
const Orvane::stemsSourceHooks kStemsHooks{stemsDescription, stemPath};

Result ours(const std::string& path, double rate, bool stems = false) {
    Orvane::AdvancedAudioPlayer p(kRate, 0, 2, 0, 0.501f, 2.0f, stems);
    Orvane::sharedStore(p.playbackRate, rate);
    p.open(path.c_str());
    std::vector<float> out(kBlock * 2), pair[4], mix(kBlock * 2);
    for (auto& o : pair) o.resize(kBlock * 2);
    auto render = [&] {
        if (!stems) return p.processStereo(out.data(), false, kBlock, 1.0f);
        const bool wrote = p.process8Channels(pair[0].data(), pair[1].data(), pair[2].data(), pair[3].data(), false,
                                              kBlock, 1.0f, 1.0f, 1.0f, 1.0f);
        for (size_t i = 0; i < mix.size(); i++) mix[i] = pair[0][i] + pair[1][i] + pair[2][i] + pair[3][i];
        p.processSTEMSMaster(mix.data(), out.data(), kBlock, 1.0f);
        return wrote;
    };
    for (int i = 0; i < 20000 && p.getLatestEvent() != 10; i++) {
        render();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    p.play();
    // Until the first audio block (the first read has arrived).
    for (int i = 0; i < 20000 && !render(); i++) std::this_thread::sleep_for(std::chrono::microseconds(200));
    const int blocks = int(kSeconds * kRate / kBlock);
    std::vector<double> times;
    times.reserve(size_t(blocks));
    double total = 0;
    for (int i = 0; i < blocks; i++) {
        auto t0 = clock_type::now();
        render();
        const double t = ns(clock_type::now() - t0);
        times.push_back(t);
        total += t;
        // Paced at about eight times real time so the reader thread stays ahead.
        std::this_thread::sleep_for(std::chrono::microseconds(kBlock * 1000000 / kRate / 8));
    }
    std::sort(times.begin(), times.end());
    Result r;
    r.msPerSecond = total / 1e6 / kSeconds;
    r.p999us = times[size_t(double(times.size() - 1) * 0.999)] / 1e3;
    return r;
}

// Input frames enough for kSeconds of output at the tempo.
double rubberBand(const std::vector<float>& in, double tempo, double pitch) {
    using RB = RubberBand::RubberBandStretcher;
    RB rb(kRate, 2, RB::OptionProcessRealTime | RB::OptionEngineFaster, 1.0 / tempo, pitch);
    rb.setMaxProcessSize(kBlock);
    std::vector<float> l(kBlock), r(kBlock), ol(8192), orr(8192);
    const size_t frames = in.size() / 2;
    size_t produced = 0, at = 0;
    const size_t wanted = size_t(kSeconds * kRate);
    double total = 0;
    while (produced < wanted && at + kBlock <= frames) {
        for (unsigned i = 0; i < kBlock; i++) {
            l[i] = in[2 * (at + i)];
            r[i] = in[2 * (at + i) + 1];
        }
        at += kBlock;
        const float* planes[2] = {l.data(), r.data()};
        float* outs[2] = {ol.data(), orr.data()};
        auto t0 = clock_type::now();
        rb.process(planes, kBlock, false);
        int available;
        while ((available = rb.available()) > 0) produced += rb.retrieve(outs, std::min<size_t>(size_t(available), 8192));
        total += ns(clock_type::now() - t0);
    }
    return total / 1e6 / (double(produced) / kRate);
}

double soundTouch(const std::vector<float>& in, double tempo, double pitch) {
    soundtouch::SoundTouch t;
    t.setSampleRate(kRate);
    t.setChannels(2);
    t.setTempo(tempo);
    t.setPitch(pitch);
    std::vector<float> buffer(2 * 8192);
    const size_t frames = in.size() / 2;
    size_t produced = 0, at = 0;
    const size_t wanted = size_t(kSeconds * kRate);
    double total = 0;
    while (produced < wanted && at + kBlock <= frames) {
        auto t0 = clock_type::now();
        t.putSamples(in.data() + 2 * at, kBlock);
        uint32_t got;
        while ((got = t.receiveSamples(buffer.data(), 8192)) > 0) produced += got;
        total += ns(clock_type::now() - t0);
        at += kBlock;
    }
    return total / 1e6 / (double(produced) / kRate);
}

}  // namespace

int main() {
    if (!Orvane::AudiobufferPool::initialize()) return 1;
    testsupport::TempDir dir;
    const std::string path = dir.file("music.wav");
    // 75 s of a chord with noise, 48 kHz 16-bit stereo: enough input for 20 s of output at rate 3.
    testsupport::run("sox -D -n -r 48000 -c 2 -b 16 " + path +
                     " synth 75 sine 220 sine 277 sine 330 pinknoise remix 1,2,3 1,3,4 vol 0.3 2>/dev/null");
    testsupport::Audio audio;
    if (!testsupport::readAudio(path, audio) || audio.sampleRate != int(kRate)) {
        std::fprintf(stderr, "could not make the source\n");
        return 1;
    }
    struct Case {
        const char* name;
        double rate, tempo, pitch;
    } cases[] = {{"rate 1 (bypass)", 1.0, 1.0, 1.0}, {"rate 1.25 (stretch)", 1.25, 1.25, 1.0},
                 {"rate 3 (stretch 2, resample 1.5)", 3.0, 3.0, 1.5}};
    // Four stems of the same length, each its own chord and noise.
    for (int k = 0; k < 4; k++) {
        gStems[k] = dir.file("stem" + std::to_string(k) + ".wav");
        const int f = 110 * (k + 2);
        testsupport::run("sox -D -n -r 48000 -c 2 -b 16 " + gStems[k] + " synth 75 sine " + std::to_string(f) + " sine " +
                         std::to_string(f * 5 / 4) + " pinknoise remix 1,3 2,3 vol 0.2 2>/dev/null");
    }
    Orvane::setStemsSourceHooks(&kStemsHooks);
    const double deadlineUs = 1e6 * kBlock / kRate;
    std::printf("audio-thread CPU per second of output (ms), medians of 5 rounds; block %u at %u Hz, deadline %.0f us\n",
                kBlock, kRate, deadlineUs);
    std::printf("%-50s %10s %12s %10s %10s %14s %14s\n", "case", "ours", "p99.9 block", "rubberband", "soundtouch",
                "rubberband/us", "soundtouch/us");
    for (const Case& c : cases) {
        std::vector<double> o, p, rb, st;
        for (int round = 0; round < 5; round++) {
            Result r = ours(path, c.rate);
            o.push_back(r.msPerSecond);
            p.push_back(r.p999us);
            rb.push_back(rubberBand(audio.samples, c.tempo, c.pitch));
            st.push_back(soundTouch(audio.samples, c.tempo, c.pitch));
        }
        const double mo = median(o), mrb = median(rb), mst = median(st);
        std::printf("%-50s %10.2f %9.1f us %10.2f %10.2f %14.2f %14.2f\n", c.name, mo, median(p), mrb, mst, mrb / mo,
                    mst / mo);
    }
    std::vector<float> stemAudio[4];
    for (int k = 0; k < 4; k++) {
        testsupport::Audio a;
        if (!testsupport::readAudio(gStems[k], a)) return 1;
        stemAudio[k] = a.samples;
    }
    for (const Case& c : cases) {
        std::vector<double> o, p, rb, st;
        for (int round = 0; round < 5; round++) {
            Result r = ours(gStems[0], c.rate, true);
            o.push_back(r.msPerSecond);
            p.push_back(r.p999us);
            double rbSum = 0, stSum = 0;
            for (const auto& a : stemAudio) {
                rbSum += rubberBand(a, c.tempo, c.pitch);
                stSum += soundTouch(a, c.tempo, c.pitch);
            }
            rb.push_back(rbSum);
            st.push_back(stSum);
        }
        const double mo = median(o), mrb = median(rb), mst = median(st);
        const std::string name = std::string("stems x4 + master, ") + c.name;
        std::printf("%-50s %10.2f %9.1f us %10.2f %10.2f %14.2f %14.2f\n", name.c_str(), mo, median(p), mrb, mst,
                    mrb / mo, mst / mo);
    }
    Orvane::setStemsSourceHooks(nullptr);
    return 0;
}
