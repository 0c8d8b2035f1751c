#pragma once
// The pitch-corrector test signals and measurements of vocal.py (numpy): sung-like tones made at
// run time, the fundamental and level of a stretch of output, and aubio's YIN pitch beside it.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

namespace vocalsignals {

using namespace testsupport;

inline const std::string kScript = sourceDir() + "/tests/autotune/vocal.py";

inline std::vector<float> readF32(const std::string& path) {
    const std::vector<uint8_t> bytes = readFile(path);
    std::vector<float> x(bytes.size() / 4);
    if (!x.empty()) std::memcpy(x.data(), bytes.data(), x.size() * 4);
    return x;
}

inline std::vector<float> tone(const TempDir& dir, double f0, double seconds, int rate, bool stereo = false) {
    const std::string path = dir.file("tone.f32");
    const std::string cmd = kScript + " tone " + shellQuote(path) + " " + std::to_string(f0) + " " +
                            std::to_string(seconds) + " " + std::to_string(rate) + (stereo ? " 1" : " 0");
    if (run(python() + " " + cmd) != 0) return {};
    return readF32(path);
}

struct Measure { double hz = 0, rms = 0; };

inline Measure measure(const TempDir& dir, const std::vector<float>& x, int rate, double from, double to, int channels = 1) {
    const std::string path = dir.file("measure.f32");
    writeFile(path, x.data(), x.size() * sizeof(float));
    int status = -1;
    const std::string out = capture(python() + " " + kScript + " measure " + shellQuote(path) + " " +
                                        std::to_string(rate) + " " + std::to_string(from) + " " +
                                        std::to_string(to) + " " + std::to_string(channels),
                                    &status);
    Measure m;
    if (status == 0) std::sscanf(out.c_str(), "%lf %lf", &m.hz, &m.rms);
    return m;
}

// aubio's YIN pitch (aubiopitch, 4096-frame buffer, 512-frame hop), the mean of its estimates
// between `from` and `to` seconds of channel 0; 0 when aubiopitch is missing or failed.
inline double aubioPitch(const TempDir& dir, const std::vector<float>& x, int rate, double from, double to, int channels) {
    if (!haveTool("aubiopitch")) return 0;
    Audio a;
    a.sampleRate = rate;
    a.channels = 1;
    for (size_t i = 0; i < x.size(); i += size_t(channels)) a.samples.push_back(x[i]);
    const std::string path = dir.file("aubio.wav");
    if (!writeFloatWav(path, a)) return 0;
    int status = -1;
    const std::string out =
        capture("aubiopitch -i " + shellQuote(path) + " -p yin -B 4096 -H 512 -u Hz 2>/dev/null", &status);
    if (status != 0) return 0;
    double sum = 0, t = 0, f = 0;
    int n = 0;
    for (const char* line = out.c_str(); *line;) {
        if (std::sscanf(line, "%lf %lf", &t, &f) == 2 && t >= from && t <= to && f > 0) sum += f, n++;
        const char* next = std::strchr(line, '\n');
        if (!next) break;
        line = next + 1;
    }
    return n ? sum / n : 0;
}

inline double cents(double f, double ref) { return 1200.0 * std::log2(f / ref); }

}  // namespace vocalsignals
