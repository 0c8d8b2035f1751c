#pragma once
// Helpers of the analysis tests: fixtures from make_analysis_fixtures.py and sox, stereo loading,
// and a whole-track run of the analyser.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "analyzer/OrvaneAnalyzer.h"
#include "tests/support/TestSupport.h"

namespace analysistest {

#ifdef ORVANE_SANITIZE_BUILD
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

struct Stereo {
    int rate = 0;
    std::vector<float> samples;  // interleaved stereo
    size_t frames() const { return samples.size() / 2; }
};

// Runs make_analysis_fixtures.py with the arguments; false (and a test failure) when it fails.
inline bool makeFixture(const std::string& arguments) {
    const std::string cmd = testsupport::python() + " " +
                            testsupport::shellQuote(testsupport::sourceDir() + "/tests/analyzer/make_analysis_fixtures.py") +
                            " " + arguments;
    const int status = testsupport::run(cmd);
    EXPECT_EQ(status, 0) << cmd;
    return status == 0;
}

// Reads a file as interleaved stereo (mono doubled).
inline Stereo loadStereo(const std::string& path) {
    testsupport::Audio a;
    Stereo s;
    EXPECT_TRUE(testsupport::readAudio(path, a)) << path;
    s.rate = a.sampleRate;
    s.samples.resize(a.frames() * 2);
    for (size_t f = 0; f < a.frames(); ++f) {
        s.samples[2 * f] = a.samples[f * size_t(a.channels)];
        s.samples[2 * f + 1] = a.samples[f * size_t(a.channels) + (a.channels > 1 ? 1 : 0)];
    }
    return s;
}

// Feeds the whole track in blocks that cycle through `pattern` frames.
inline void feed(Orvane::Analyzer& analyzer, const Stereo& s, const std::vector<unsigned>& pattern = {1024}) {
    size_t done = 0, i = 0;
    while (done < s.frames()) {
        const unsigned n = unsigned(std::min<size_t>(pattern[i++ % pattern.size()], s.frames() - done));
        analyzer.process(s.samples.data() + 2 * done, n);
        done += n;
    }
}

// First number after `label` in text (sox stat and ffmpeg astats print "label: value").
inline double numberAfter(const std::string& text, const std::string& label) {
    const size_t at = text.find(label);
    if (at == std::string::npos) return NAN;
    return std::strtod(text.c_str() + text.find(':', at) + 1, nullptr);
}

}  // namespace analysistest
