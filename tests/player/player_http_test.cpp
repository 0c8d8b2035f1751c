// The advanced audio player on an http:// URL served by nginx on 127.0.0.1 through a
// rate-limited location: it opens (event 10) while the file downloads, plays the same samples as
// the file holds (a numpy frame-index WAV), and reports the finished download (event 11 and its
// path in the temporary folder). Its own program: the temporary folder is set once per process.
#include "OrvaneAudioBuffers.h"
#include "OrvaneSharedFields.h"
#include "player/OrvaneAdvancedAudioPlayer.h"
#include "tests/support/LocalServers.h"
#include "tests/support/TestSupport.h"

#include <chrono>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <thread>
#include <vector>

namespace {

using Orvane::AdvancedAudioPlayer;
using clock_type = std::chrono::steady_clock;
constexpr unsigned kBlock = 512;

TEST(PlayerHttp, PlaysAUrlWhileItDownloadsAndReportsTheFinishedFile) {
    if (!testsupport::haveTool("nginx") && access("/usr/sbin/nginx", X_OK) != 0) GTEST_SKIP() << "nginx missing";
    ASSERT_TRUE(Orvane::AudiobufferPool::initialize());
    testsupport::TempDir temp;
    AdvancedAudioPlayer::setTempFolder(temp.path().c_str());
    testsupport::Nginx server("location /slow/ { alias {www}/; limit_rate 1m; }");
    const int frames = 8 * 44100;
    const std::string script = "import numpy as np, wave\nn = " + std::to_string(frames) +
                               "\nf = np.arange(n, dtype=np.int64)\nx = np.empty((n, 2), dtype='<i2')\n"
                               "x[:, 0] = f % 32768\nx[:, 1] = -(f // 32768)\n"
                               "w = wave.open('" + server.www() + "/index.wav', 'wb')\n"
                               "w.setnchannels(2); w.setsampwidth(2); w.setframerate(44100)\n"
                               "w.writeframes(x.tobytes()); w.close()\n";
    testsupport::writeFile(temp.file("make.py"), script.data(), script.size());
    ASSERT_EQ(testsupport::run(testsupport::python() + " " + temp.file("make.py")), 0);

    auto p = std::make_unique<AdvancedAudioPlayer>(44100, 0, 2, 0, 0.501f, 2.0f, false);
    p->open(server.url("slow/index.wav").c_str());
    std::vector<float> buffer(kBlock * 2);
    std::vector<unsigned> events;
    auto until = clock_type::now() + std::chrono::seconds(20);
    unsigned e = 0;
    while (clock_type::now() < until && e != 10 && e != 2) {
        e = p->getLatestEvent();
        if (e) events.push_back(e);
        p->processStereo(buffer.data(), false, kBlock, 1.0f);
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    ASSERT_EQ(e, 10u) << "open error " << p->getOpenErrorCode();
    EXPECT_LT(p->getBufferedEndPercent(), 1.0f);  // opened before the download ended
    EXPECT_EQ(p->getFullyDownloadedFilePath(), nullptr);
    EXPECT_NEAR(p->getDurationMs(), frames * 1000.0 / 44100, 1e-6);

    p->play();
    std::vector<float> out;
    bool sawDownloaded = false;
    until = clock_type::now() + std::chrono::seconds(40);
    int silentAfter = 0;
    while (clock_type::now() < until && silentAfter < 3) {
        std::fill(buffer.begin(), buffer.end(), 0.0f);
        bool wrote = p->processStereo(buffer.data(), false, kBlock, 1.0f);
        if (p->getLatestEvent() == 11) sawDownloaded = true;
        if (wrote) out.insert(out.end(), buffer.begin(), buffer.end());
        else if (!out.empty() && !p->isPlaying()) silentAfter++;
        // Real time: the download (about 6 times the audio's byte rate, on a thread of the lowest
        // priority) stays ahead also on a loaded machine.
        std::this_thread::sleep_for(std::chrono::microseconds(kBlock * 1000000 / 44100));
    }
    EXPECT_TRUE(sawDownloaded);
    ASSERT_NE(p->getFullyDownloadedFilePath(), nullptr);
    std::string finished = p->getFullyDownloadedFilePath();
    EXPECT_EQ(finished.rfind(AdvancedAudioPlayer::getTempFolderPath(), 0), 0u) << finished;
    EXPECT_TRUE(testsupport::readFile(finished) == testsupport::readFile(server.www() + "/index.wav"));

    // Every frame in order at the player's scaling, past the 64-frame ramps at start and end.
    ASSERT_GE(out.size() / 2, size_t(frames));
    size_t wrong = 0;
    int firstWrong = -1, lastWrong = -1;
    for (int i = 64; i < frames - 64; i++) {
        float l = float(i % 32768) * (1.0f / 32767.0f), r = float(-(i / 32768)) * (1.0f / 32767.0f);
        if (out[2 * size_t(i)] != l || out[2 * size_t(i) + 1] != r) {
            wrong++;
            if (firstWrong < 0) firstWrong = i;
            lastWrong = i;
        }
    }
    EXPECT_EQ(wrong, 0u) << "frames " << firstWrong << " to " << lastWrong << ": " << out[2 * size_t(firstWrong)] * 32767
                         << " " << out[2 * size_t(firstWrong) + 1] * 32767;

    p.reset();
    auto gone = clock_type::now() + std::chrono::seconds(3);
    while (clock_type::now() < gone && access(finished.c_str(), F_OK) == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_NE(access(finished.c_str(), F_OK), 0) << "the download outlived its player";
}

}  // namespace
