// The HLS downloader's choices: the rate blend, how far ahead a finished stream is fetched, and
// where a live stream with a latency starts. Requests are read from nginx's access log.
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

#include "OrvaneHome.h"
#include "decoder/OrvaneDecoder.h"
#include "decoder/OrvaneHLSInternals.h"
#include "tests/decoder/HlsTestServer.h"
#include "tests/support/CaseNames.h"
#include "tests/support/TestSupport.h"

using namespace Orvane;

namespace {

using casenames::PrintTo;

struct rateCase {
    const char* name;
    int64_t bytes, ms;
    int32_t lastBytes, currentBps, expected;
};

const rateCase kRates[] = {
    {"first_transfer", 100000, 100, 0, 0, 8000000},
    {"blended_by_size", 100000, 100, 100000, 4000000, 6000000},
    {"under_a_millisecond", 1000, 0, 0, 0, 8000000},
    {"large_replaces", 20000000, 1000, 100000, 4000000, 160000000},
    {"saturates", 2000000000, 1, 0, 0, INT32_MAX},
};

class RateTest : public ::testing::TestWithParam<rateCase> {};

TEST_P(RateTest, Blends) {
    const rateCase& c = GetParam();
    EXPECT_EQ(hlsBlendedRate(c.bytes, c.ms, c.lastBytes, c.currentBps), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Downloader, RateTest, ::testing::ValuesIn(kRates),
                         [](const auto& info) { return std::string(info.param.name); });

class HlsDownloader : public ::testing::Test {
protected:
    void SetUp() override {
        if (access("/usr/sbin/nginx", X_OK) != 0) GTEST_SKIP() << "nginx";
        static testsupport::TempDir home;
        static std::string folder = home.file("OrvaneAAP") + "/";
        mkdir(folder.c_str(), 0700);
        char* expected = nullptr;
        char* mine = strdup(folder.c_str());
        if (!OrvaneCommonData.tempFolderPath.compare_exchange_strong(expected, mine)) std::free(mine);
        ASSERT_TRUE(nginx.ok());
        // Ten copies of one second of MP3 in a transport stream.
        mkdir(nginx.www("s").c_str(), 0755);
        ASSERT_EQ(testsupport::run("ffmpeg -nostdin -v error -y -f lavfi -i sine=f=440:d=1 -ar 48000 -c:a libmp3lame "
                                   "-f mpegts " + testsupport::shellQuote(nginx.www("s/0.ts"))),
                  0);
        for (int i = 1; i < 10; i++)
            testsupport::run("cp " + testsupport::shellQuote(nginx.www("s/0.ts")) + " " +
                             testsupport::shellQuote(nginx.www("s/" + std::to_string(i) + ".ts")));
    }
    void TearDown() override {
        for (int i = 0; i < 500 && backgroundThread.load() > 0; i++) usleep(10000);
        EXPECT_EQ(backgroundThread.load(), 0);
    }
    std::string playlist(const std::string& name, double seconds, bool finished) {
        std::string p = "#EXTM3U\n#EXT-X-TARGETDURATION:" + std::to_string(int(seconds)) + "\n";
        for (int i = 0; i < 10; i++) p += "#EXTINF:" + std::to_string(seconds) + ",\n" + std::to_string(i) + ".ts\n";
        if (finished) p += "#EXT-X-ENDLIST\n";
        testsupport::writeFile(nginx.www("s/" + name), p.data(), p.size());
        return nginx.url("s/" + name);
    }
    // Indices of the segments requested so far, in order.
    std::vector<int> requested() {
        std::vector<int> out;
        for (int i = 0; i < 10; i++)
            if (nginx.requests("GET /s/" + std::to_string(i) + ".ts ")) out.push_back(i);
        return out;
    }
    hlstest::Nginx nginx;
};

// Buffering setting 2 at position 0: only the segments that start within the first 2 seconds
// (of 1-second segments: 0, 1 and 2) are fetched, then the downloader sleeps.
TEST_F(HlsDownloader, BufferingSecondsLimitTheLookAhead) {
    Decoder d;
    d.hlsBufferingSeconds = 2;
    ASSERT_EQ(d.openHLS(playlist("vod.m3u8", 1.0, true).c_str(), -1, nullptr), 0);
    for (int i = 0; i < 300 && d.getBufferedEndPercent() < 0.3f - 1e-6f; i++) usleep(10000);
    usleep(300000);
    EXPECT_EQ(requested(), (std::vector<int>{0, 1, 2}));
    EXPECT_FLOAT_EQ(d.getBufferedEndPercent(), 0.3f);
    // Playing on moves the limit: a second of audio later, segment 3 follows.
    std::vector<short> buffer(8192 * 2);
    int played = 0;
    for (int i = 0; i < 300 && played < 48000; i++) {
        int r = d.decodeAudio(buffer.data(), 4096);
        if (r > 0) played += r;
    }
    for (int i = 0; i < 300 && requested().size() < 4; i++) usleep(10000);
    EXPECT_EQ(requested(), (std::vector<int>{0, 1, 2, 3}));
}

// A live window of ten 6-second segments with a latency of 10 seconds starts at the segment
// that begins at 48 seconds.
TEST_F(HlsDownloader, LiveLatencyPicksTheStartSegment) {
    Decoder d;
    ASSERT_EQ(d.openHLS(playlist("live.m3u8", 6.0, false).c_str(), 10, nullptr), 0);
    for (int i = 0; i < 200 && requested().empty(); i++) usleep(10000);
    std::vector<int> got = requested();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.front(), 8);
    for (int i : got) EXPECT_GE(i, 8) << "segments before the latency start are not fetched";
}

}  // namespace

namespace {

// Bytes nginx sent for the logged requests of `path` (the size field of the combined format).
std::vector<long> sentBytes(const std::string& log, const std::string& path) {
    std::vector<long> out;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
        size_t at = line.find("\"GET " + path + " ");
        if (at == std::string::npos) continue;
        size_t quote = line.find('"', at + 1);
        long status = 0, bytes = 0;
        if (std::sscanf(line.c_str() + quote + 1, " %ld %ld", &status, &bytes) == 2) out.push_back(bytes);
    }
    return out;
}

// A seek to another segment while a slow transfer runs cancels that transfer.
TEST_F(HlsDownloader, SeekCancelsTheRunningTransfer) {
    mkdir(nginx.www("slow").c_str(), 0755);
    mkdir(nginx.www("slow/c").c_str(), 0755);
    ASSERT_EQ(testsupport::run("ffmpeg -nostdin -v error -y -f lavfi -i sine=f=440:d=16 -ar 48000 -c:a libmp3lame "
                               "-b:a 320k -f hls -hls_time 4 -hls_playlist_type vod " +
                               testsupport::shellQuote(nginx.www("slow/c/p.m3u8"))),
              0);
    const long size = long(testsupport::readFile(nginx.www("slow/c/p0.ts")).size());
    ASSERT_GT(size, 24 * 1024 * 4);  // over four seconds at the folder's 24 kB/s
    Decoder d;
    ASSERT_EQ(d.openHLS(nginx.url("slow/c/p.m3u8").c_str(), -1, nullptr), 0);
    usleep(500000);  // the first segment's transfer is under way
    EXPECT_TRUE(d.setPositionQuick(2 * 4 * 48000 + 48000));
    std::vector<long> first;
    for (int i = 0; i < 200 && first.empty(); i++, usleep(10000)) first = sentBytes(nginx.log(), "/slow/c/p0.ts");
    ASSERT_EQ(first.size(), 1u) << "the transfer ended soon after the seek";
    EXPECT_LT(first[0], size / 2);
}

}  // namespace
