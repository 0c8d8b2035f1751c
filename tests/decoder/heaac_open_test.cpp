// The shared HE-AAC files (shared/testdata or ORVANE_TESTDATA) report the same sample rate and
// duration through every way the decoder front opens them: a playback open and a metadata-only
// open, by path and as media-library items (whose track rate is the output rate, and whose codec
// configuration comes as an AudioSpecificConfig or inside an elementary stream descriptor; ADTS
// items hand on raw frames and the configuration of their first header). Against ffprobe: its sample rate and the sum of its packet durations, in
// frames at that rate. Items play the same PCM as the file by path.
#include "decoder/OrvaneDecoder.h"
#include "MediaLibrary.h"
#include "decoder/OrvaneMediaLibraryReader.h"
#include "services/OrvanePlatformServices.h"
#include "tests/support/TestSupport.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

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

// The platform's services, with the codec configuration of every track handed on wrapped in an
// elementary stream descriptor (tag 3, a decoder configuration of object type 0x40, the
// configuration as tag 5) when `wrapCookies` is set.
bool wrapCookies = false;
Orvane::mediaLibraryServices wrappingServices;
std::vector<unsigned char> wrapped;
int wrappingTrackInfo(void* asset, int track, Orvane::mediaTrackInfo* info, const void** cookie, uint32_t* size) {
    const int rc = orvaneservices::mediaLibraryServices()->trackGetInfo(asset, track, info, cookie, size);
    if (rc || !wrapCookies || !*cookie || !*size || *size > 100) return rc;
    const auto* asc = static_cast<const unsigned char*>(*cookie);
    std::vector<unsigned char> config = {0x40, 0x15, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5, uint8_t(*size)};
    config.insert(config.end(), asc, asc + *size);
    wrapped = {3, uint8_t(3 + 2 + config.size() + 3), 0, 1, 0, 4, uint8_t(config.size())};
    wrapped.insert(wrapped.end(), config.begin(), config.end());
    wrapped.insert(wrapped.end(), {6, 1, 2});
    *cookie = wrapped.data();
    *size = uint32_t(wrapped.size());
    return rc;
}

std::vector<int16_t> decodeAll(Orvane::Decoder& d) {
    std::vector<int16_t> out;
    std::vector<short> buffer(size_t(std::max(d.getFramesPerChunk(), 4096u)) * 2 + 64);
    for (int n; (n = d.decodeAudio(buffer.data(), 4096)) > 0;) out.insert(out.end(), buffer.begin(), buffer.begin() + n * 2);
    return out;
}

struct OpenWay {
    const char* name;
    bool metaOnly;
    bool library;
    bool descriptorCookie;
};
const OpenWay kWays[] = {
    {"playback open", false, false, false},
    {"metadata-only open", true, false, false},
    {"media-library playback open", false, true, false},
    {"media-library metadata-only open", true, true, false},
    {"media-library playback open, descriptor cookie", false, true, true},
};

TEST(HEAACOpen, EveryOpenReportsFfprobesRateAndDuration) {
    if (!testsupport::haveTool("ffprobe")) GTEST_SKIP() << "ffprobe missing";
    const std::string dir = testsupport::testdataDir() + "/heaac/";
    if (testsupport::readFile(dir + kFiles[0]).empty()) GTEST_SKIP() << "no HE-AAC files in " << dir;
    orvaneservices::registerPlatformServices();
    wrappingServices = *orvaneservices::mediaLibraryServices();
    wrappingServices.trackGetInfo = wrappingTrackInfo;
    Orvane::setMediaLibraryServices(&wrappingServices);
    int item = 0;
    for (const char* name : kFiles) {
        const std::string path = dir + name;
        const Probed want = ffprobe(path);
        ASSERT_GT(want.rate, 0u) << name;
        ASSERT_GT(want.frames, 0) << name;
        std::vector<int16_t> byPath;
        for (const OpenWay& way : kWays) {
            SCOPED_TRACE(std::string(name) + ", " + way.name);
            std::string url = path;
            if (way.library) {
                url = "ipod-library://item/heaac?id=" + std::to_string(++item);
                platformaudio::mediaRegisterItem(url.c_str(), path.c_str());
            }
            wrapCookies = way.descriptorCookie;
            Orvane::Decoder d;
            ASSERT_EQ(d.open(url.c_str(), way.metaOnly), 0);
            wrapCookies = false;
            EXPECT_EQ(d.getFormat(), 1);
            EXPECT_EQ(d.getSamplerate(), want.rate);
            EXPECT_EQ(d.getDurationFrames(), want.frames);
            EXPECT_DOUBLE_EQ(d.getDurationSeconds(), double(want.frames) / want.rate);
            if (way.metaOnly) continue;
            const std::vector<int16_t> pcm = decodeAll(d);
            EXPECT_EQ(pcm.size(), size_t(want.frames) * 2);
            if (!way.library) byPath = pcm;
            else EXPECT_TRUE(pcm == byPath) << "differs from the file by path";
        }
    }
    Orvane::setMediaLibraryServices(orvaneservices::mediaLibraryServices());
    platformaudio::mediaClearItems();
}

}  // namespace
