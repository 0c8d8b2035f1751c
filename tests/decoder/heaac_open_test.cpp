// The shared HE-AAC files (ORVANE_TESTDATA; skipped without it) report the same sample rate and
// duration through every way the decoder front opens them: a playback open and a metadata-only
// open, each by path. Against ffprobe: its sample rate and the sum of its packet durations,
// in frames at that rate.
#include "decoder/OrvaneDecoder.h"
#include "tests/support/TestSupport.h"

#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <sstream>
#include <string>

namespace {

struct Probed {
    unsigned rate = 0;
    long long frames = -1;
};

// ffprobe's sample rate of the first audio stream, and its packets' durations summed and turned
// into frames at that rate (ADTS streams have no duration field: ffprobe's is a bitrate estimate).
Probed ffprobe(const std::string& path) {
    Probed p;
    const std::string q = testsupport::shellQuote(path);
    const std::string stream = testsupport::capture("ffprobe -v error -select_streams a:0 -show_entries "
                                                    "stream=sample_rate,time_base -of default=nw=1 " + q);
    unsigned num = 0, den = 0;
    if (std::sscanf(stream.c_str(), "sample_rate=%u\ntime_base=%u/%u", &p.rate, &num, &den) != 3 || !num || !den) return p;
    std::istringstream packets(testsupport::capture(
        "ffprobe -v error -select_streams a:0 -show_entries packet=duration -of csv=p=0 " + q));
    long long ticks = 0;
    for (std::string line; std::getline(packets, line);)
        if (!line.empty()) ticks += std::stoll(line);
    const long long scaled = ticks * p.rate * num;
    if (scaled % den == 0) p.frames = scaled / den;
    return p;
}

const char* const kFiles[] = {
    "heaac-44k-stereo.aac",          "heaac-48k-mono.aac",       "heaac-32k-stereo.aac",
    "heaacv2-44k.aac",               "heaacv2-48k.aac",          "heaac-44k-stereo.m4a",
    "heaacv2-44k.m4a",               "heaac-44k-stereo-explicit.m4a", "heaacv2-44k-explicit.m4a",
    "heaacv2-44k-explicit-bc.m4a",
};

struct OpenWay {
    const char* name;
    bool metaOnly;
};
const OpenWay kWays[] = {{"playback open", false}, {"metadata-only open", true}};

TEST(HEAACOpen, EveryOpenReportsFfprobesRateAndDuration) {
    const char* root = std::getenv("ORVANE_TESTDATA");
    if (!root) GTEST_SKIP() << "ORVANE_TESTDATA is not set";
    if (!testsupport::haveTool("ffprobe")) GTEST_SKIP() << "ffprobe missing";
    const std::string dir = std::string(root) + "/heaac/";
    if (testsupport::readFile(dir + kFiles[0]).empty()) GTEST_SKIP() << "no HE-AAC files in " << dir;
    for (const char* name : kFiles) {
        const std::string path = dir + name;
        const Probed want = ffprobe(path);
        ASSERT_GT(want.rate, 0u) << name;
        ASSERT_GT(want.frames, 0) << name;
        for (const OpenWay& way : kWays) {
            SCOPED_TRACE(std::string(name) + ", " + way.name);
            Orvane::Decoder d;
            ASSERT_EQ(d.open(path.c_str(), way.metaOnly), 0);
            EXPECT_EQ(d.getFormat(), 1);
            EXPECT_EQ(d.getSamplerate(), want.rate);
            EXPECT_EQ(d.getDurationFrames(), want.frames);
            EXPECT_DOUBLE_EQ(d.getDurationSeconds(), double(want.frames) / want.rate);
        }
    }
}

}  // namespace
