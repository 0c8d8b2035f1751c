// The advanced audio player over "hls://" sources served by nginx on 127.0.0.1: a VOD stream
// plays to its end as ffmpeg decodes it, and a live window that the test slides on plays until
// its ENDLIST. The player runs at 48 kHz and rate 1, so the reader's output passes unchanged;
// blocks come from a plain thread acting as the audio thread.
#include "OrvaneHome.h"
#include "OrvaneSharedFields.h"
#include "decoder/OrvaneHLSPlaylist.h"
#include "player/OrvaneAdvancedAudioPlayer.h"
#include "tests/decoder/HlsTestServer.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace {

using Orvane::AdvancedAudioPlayer;
using clock_type = std::chrono::steady_clock;
using testsupport::run;
using testsupport::shellQuote;

constexpr unsigned kBlock = 512;

std::vector<short> ffmpegDecode(const std::string& url, const std::string& out) {
    EXPECT_EQ(run("ffmpeg -nostdin -v error -y -i " + shellQuote(url) + " -f s16le -ac 2 -ar 48000 " + shellQuote(out)), 0);
    std::vector<uint8_t> bytes = testsupport::readFile(out);
    std::vector<short> pcm(bytes.size() / 2);
    std::memcpy(pcm.data(), bytes.data(), pcm.size() * 2);
    return pcm;
}

// Blocks until the player has been silent and stopped for a while after sounding (the end), or
// until `seconds`; `each` runs between blocks. The output from the first block that wrote.
std::vector<float> playOut(AdvancedAudioPlayer& p, double seconds, const std::function<void(size_t)>& each) {
    std::vector<float> out, buffer(kBlock * 2);
    bool started = false;
    int silentStopped = 0;
    auto until = clock_type::now() + std::chrono::duration<double>(seconds);
    while (clock_type::now() < until && silentStopped < 40) {
        std::fill(buffer.begin(), buffer.end(), 0.0f);
        bool wrote = p.processStereo(buffer.data(), false, kBlock, 1.0f);
        if (!wrote) std::fill(buffer.begin(), buffer.end(), 0.0f);
        started |= wrote;
        if (started) out.insert(out.end(), buffer.begin(), buffer.end());
        silentStopped = started && !wrote && !p.isPlaying() ? silentStopped + 1 : 0;
        each(out.size() / 2);
        std::this_thread::sleep_for(std::chrono::microseconds(kBlock * 1000000 / 48000 / 4));
    }
    return out;
}

// The best-fitting lag of ours (float, from its first sounding frame on) against the reference,
// then the RMS difference in 16-bit steps over `frames` frames after `skip`.
double rmsAgainst(const std::vector<float>& ours, const std::vector<short>& ref, size_t skip, size_t frames) {
    size_t first = 0;
    while (first * 2 < ours.size() && ours[first * 2] == 0.0f && ours[first * 2 + 1] == 0.0f) first++;
    double best = 1e30;
    for (long lag = -3000; lag <= 3000; lag++) {
        long r0 = long(skip) + lag;
        if (r0 < 0 || (size_t(r0) + frames) * 2 > ref.size() || (first + skip + frames) * 2 > ours.size()) continue;
        double sum = 0;
        for (size_t i = 0; i < frames * 2; i++) {
            double d = double(ours[(first + skip) * 2 + i]) * 32767.0 - ref[size_t(r0) * 2 + i];
            sum += d * d;
        }
        best = std::min(best, std::sqrt(sum / double(frames * 2)));
    }
    return best;
}

class PlayerHls : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testsupport::haveTool("ffmpeg") || access("/usr/sbin/nginx", X_OK) != 0) GTEST_SKIP() << "ffmpeg/nginx";
        static testsupport::TempDir home;
        AdvancedAudioPlayer::setTempFolder(home.path().c_str());
        ASSERT_TRUE(nginx.ok());
    }
    void TearDown() override {
        for (int i = 0; i < 500 && backgroundThread.load() > 0; i++) usleep(10000);
        const char* folder = AdvancedAudioPlayer::getTempFolderPath();
        if (folder) {
            EXPECT_TRUE(testsupport::listFolder(folder).empty()) << "files left in " << folder;
        }
    }
    std::string stream(const std::string& folder, int seconds, double segment,
                       const std::string& codec = "-c:a libmp3lame -b:a 192k") {
        std::string tone = dir.file(folder + ".wav");
        EXPECT_TRUE(hlstest::steppedTone(tone, 48000, seconds, segment));
        mkdir(nginx.www(folder).c_str(), 0755);
        EXPECT_EQ(run("ffmpeg -nostdin -v error -y -i " + shellQuote(tone) + " " + codec + " -f hls -hls_time " +
                      std::to_string(segment) + " -hls_playlist_type vod " + shellQuote(nginx.www(folder + "/p.m3u8"))),
                  0);
        return nginx.url(folder + "/p.m3u8");
    }
    testsupport::TempDir dir;
    hlstest::Nginx nginx;
};

// MP3 and AAC-LC in transport-stream segments, played to the end of the track. AAC plays as
// ffmpeg decodes it within 1 LSB RMS (our decoder truncates where ffmpeg rounds).
TEST_F(PlayerHls, VodPlaysAsFfmpegDecodesIt) {
    struct Case {
        const char* name;
        const char* codec;
        double maxRms;
    };
    for (const Case& c : {Case{"vod", "-c:a libmp3lame -b:a 192k", 4.0}, Case{"vodaac", "-c:a aac -b:a 160k", 1.0}}) {
        SCOPED_TRACE(c.name);
        std::string url = stream(c.name, 6, 2.0, c.codec);
        std::vector<short> ref = ffmpegDecode(url, dir.file(std::string(c.name) + ".raw"));
        AdvancedAudioPlayer p(48000, 0, 2, 0, 0.501f, 2.0f, false);
        p.open(("hls://" + url).c_str());
        std::vector<float> out = playOut(p, 1, [](size_t) {});  // the open's hand-over
        EXPECT_EQ(p.getOpenErrorCode(), 0);
        EXPECT_NEAR(p.getDurationMs(), 6000, 50.0);
        p.play();
        bool ended = false;
        out = playOut(p, 60, [&](size_t) { ended |= p.eofRecently(); });
        double rms = rmsAgainst(out, ref, 4000, 4 * 48000);
        std::printf("player over HLS (VOD, %s): %zu frames, RMS difference %.3f LSB\n", c.name, out.size() / 2, rms);
        EXPECT_LT(rms, c.maxRms);
        EXPECT_TRUE(ended);
        // The playlist's whole seconds are only the length announced at open: the track ends
        // where the stream does.
        EXPECT_NEAR(p.getDurationMs(), double(ref.size() / 2) / 48.0, 1.0) << "the end of ffmpeg's decode";
        EXPECT_NEAR(p.getPositionMs(), double(ref.size() / 2) / 48.0, 1.0);
    }
}

TEST_F(PlayerHls, LiveWindowPlaysUntilEndList) {
    std::string all = stream("all", 8, 1.0);
    std::vector<short> ref = ffmpegDecode(all, dir.file("refl.raw"));
    std::vector<uint8_t> text = testsupport::readFile(nginx.www("all/p.m3u8"));
    Orvane::M3U8 playlist("http://x/p.m3u8", reinterpret_cast<const char*>(text.data()), text.size());
    const int n = playlist.segmentCount();
    mkdir(nginx.www("live").c_str(), 0755);
    auto publish = [&](int from) { hlstest::publishLiveWindow(nginx, playlist, "live", from); };
    publish(0);
    int first = 0;
    {
        AdvancedAudioPlayer p(48000, 0, 2, 0, 0.501f, 2.0f, false);
        p.openHLS(nginx.url("live/p.m3u8").c_str());
        playOut(p, 1, [](size_t) {});
        EXPECT_EQ(p.getOpenErrorCode(), 0);
        p.play();
        // The window moves on about as fast as the player (4x real time) plays into it.
        // Once the last window (with its ENDLIST) has played out, the track ends as a finished
        // stream's does: the player stops there by itself. The test pauses it only when it plays
        // on well past the end.
        bool ended = false, pausedByTest = false;
        std::vector<float> out = playOut(p, 60, [&](size_t played) {
            if (first + 3 < n && played > size_t(first) * 48000) publish(++first);
            if (p.eofRecently()) ended = true;
            if (!ended && !pausedByTest && played > size_t(n + 4) * 48000) {
                pausedByTest = true;
                p.pause();
            }
        });
        EXPECT_TRUE(ended) << "no end of the track";
        EXPECT_FALSE(pausedByTest) << "played on in silence past the end";
        EXPECT_FALSE(p.isPlaying());
        EXPECT_NEAR(p.getDurationMs(), playlist.totalSeconds * 1000, 100.0);
        EXPECT_LT(out.size() / 2, size_t((playlist.totalSeconds + 1.5) * 48000)) << "silence after the end";
        EXPECT_NEAR(p.getPositionMs(), playlist.totalSeconds * 1000, 100.0);
        EXPECT_EQ(first + 3, n) << "the whole window was published";
        double rms = rmsAgainst(out, ref, 4000, size_t(n - 2) * 48000);
        std::printf("player over HLS (live): %zu frames, RMS difference %.3f LSB\n", out.size() / 2, rms);
        EXPECT_LT(rms, 4.0);
    }
}

}  // namespace
