#pragma once
// The echo-canceller signals of aec_signals.py (numpy, scipy, espeak-ng), made at run time in a
// temporary folder and read back; shared by the tests and the benchmark.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace aecsignals {

struct Signals {
    int rate = 0;
    std::vector<float> farNoise, echoPath, echoNoise, nearEnd, farSpeech, echoSpeech;
    bool ok() const { return !farNoise.empty() && !echoNoise.empty() && !nearEnd.empty() && !echoSpeech.empty(); }
};

inline std::vector<float> readF32(const std::string& path) {
    std::vector<float> v;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return v;
    std::fseek(f, 0, SEEK_END);
    const long bytes = std::ftell(f);
    std::fseek(f, 0, SEEK_SET);
    v.resize(size_t(bytes) / sizeof(float));
    if (std::fread(v.data(), sizeof(float), v.size(), f) != v.size()) v.clear();
    std::fclose(f);
    return v;
}

// `script` is the path of aec_signals.py. Empty signals when the tools are missing.
inline Signals make(const std::string& script, int rate) {
    Signals s;
    char dir[] = "/tmp/orvane-aec-XXXXXX";
    if (!mkdtemp(dir)) return s;
    const std::string d = dir;
    const std::string cmd = "/usr/bin/python3 '" + script + "' '" + d + "' " + std::to_string(rate);
    if (std::system(cmd.c_str()) == 0) {
        s.rate = rate;
        s.farNoise = readF32(d + "/far_noise.f32");
        s.echoPath = readF32(d + "/echo_path.f32");
        s.echoNoise = readF32(d + "/echo_noise.f32");
        s.nearEnd = readF32(d + "/near.f32");
        s.farSpeech = readF32(d + "/far_speech.f32");
        s.echoSpeech = readF32(d + "/echo_speech.f32");
    }
    std::system(("rm -rf '" + d + "'").c_str());
    return s;
}

}  // namespace aecsignals
