// The progressive download against nginx on 127.0.0.1: WAV (sox) and MP3 (lame) files served
// through a rate-limited location play while they download, and their PCM equals the local
// decode of the same file (and, for WAV, sox's own decode); readers of one URL share one download
// and one temporary file; a 404, a server killed mid-download, and the open codes.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "CaseNames.h"
#include "LocalServers.h"
#include "TestSupport.h"
#include "decoder/OrvaneDecoder.h"
#include "decoder/audiofilereader.h"
#include "decoder/progressiveaudiofilereader.h"
#include "net/OrvaneHTTP.h"
#include "player/OrvaneAdvancedAudioPlayer.h"

using namespace Orvane;
using testsupport::Nginx;
using testsupport::TempDir;

namespace {

using casenames::PrintTo;
using Clock = std::chrono::steady_clock;

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// /slow/ serves the folder at 1 MiB/s, /crawl/ at 150 KiB/s.
const char* const throttled =
    "location /slow/ { alias {www}/; limit_rate 1m; }\n"
    " location /crawl/ { alias {www}/; limit_rate 150k; }";

// Files in the temporary folder (downloads in progress or kept for their readers).
int downloadFiles() {
    const char* folder = AdvancedAudioPlayer::getTempFolderPath();
    DIR* d = folder ? opendir(folder) : nullptr;
    if (!d) return -1;
    int n = 0;
    while (dirent* e = readdir(d))
        if (std::strncmp(e->d_name, "file", 4) == 0) n++;
    closedir(d);
    return n;
}

bool waitFor(const std::function<bool()>& condition, double seconds) {
    auto start = Clock::now();
    while (!condition()) {
        if (std::chrono::duration<double>(Clock::now() - start).count() > seconds) return false;
        sleepMs(10);
    }
    return true;
}

// Opens, retrying while the decoder answers "not enough data yet".
int openRetrying(Decoder& d, const std::string& url, httpRequest* request = nullptr) {
    auto start = Clock::now();
    int status;
    while ((status = d.open(url.c_str(), false, 0, 0, 0, request)) == statusBuffering &&
           std::chrono::duration<double>(Clock::now() - start).count() < 30)
        sleepMs(10);
    return status;
}

struct Played {
    std::vector<int16_t> pcm;
    bool audioBeforeDownloadEnded = false;
    int last = 0;  // the last decodeAudio answer
};

// Decodes to the end (or to a failure), waiting out buffering answers.
Played play(Decoder& d, double seconds = 60) {
    Played p;
    std::vector<int16_t> buf((4096 + 16384) * 2);
    auto start = Clock::now();
    for (;;) {
        int r = d.decodeAudio(buf.data(), 4096);
        p.last = r;
        if (r > 0) {
            if (d.getBufferedEndPercent() < 1.0f && !d.getFullyDownloadedPath()) p.audioBeforeDownloadEnded = true;
            p.pcm.insert(p.pcm.end(), buf.begin(), buf.begin() + size_t(r) * 2);
        } else if (r == -1 && std::chrono::duration<double>(Clock::now() - start).count() < seconds) {
            sleepMs(5);
        } else {
            break;
        }
    }
    return p;
}

std::vector<int16_t> localDecode(const std::string& path) {
    Decoder d;
    EXPECT_EQ(d.open(path.c_str()), 0) << path;
    return play(d).pcm;
}

class Progressive : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testsupport::haveTool("sox") || !testsupport::haveTool("lame")) GTEST_SKIP() << "sox or lame missing";
        // The folder is set once per process: one folder serves every test of the program.
        static testsupport::TempDir* folder = new testsupport::TempDir();
        AdvancedAudioPlayer::setTempFolder(folder->path().c_str());
        ASSERT_NE(AdvancedAudioPlayer::getTempFolderPath(), nullptr);
        // Downloads of an earlier test of this program are gone before this one starts.
        ASSERT_TRUE(waitFor([] { return progressiveDownloadCount() == 0; }, 5));
        server.reset(new Nginx(throttled));
        std::string www = server->www();
        ASSERT_EQ(testsupport::run("sox -D -n -r 44100 -c 2 -b 16 " + www +
                                   "/tone.wav synth 6 sine 200-3000 sine 330 tremolo 3 40 vol 0.7 2>/dev/null"),
                  0);
        ASSERT_EQ(testsupport::run("sox -D -n -r 44100 -c 2 -b 16 " + temp.file("long.wav") +
                                   " synth 24 sine 100-5000 sine 440 vol 0.6 2>/dev/null"),
                  0);
        ASSERT_EQ(testsupport::run("lame --quiet -b 128 " + temp.file("long.wav") + " " + www + "/tone.mp3"), 0);
    }
    std::string local(const std::string& name) const { return server->www() + "/" + name; }
    TempDir temp;
    std::unique_ptr<Nginx> server;
};

struct PlayCase {
    const char* name;
    const char* file;
    const char* location;
    bool masked;  // the request's first header asks for masked storage
};

class ProgressivePlay : public Progressive, public ::testing::WithParamInterface<PlayCase> {};

TEST_P(ProgressivePlay, PlaysWhileDownloadingAndEqualsTheLocalDecode) {
    const PlayCase& c = GetParam();
    std::vector<int16_t> want = localDecode(local(c.file));
    ASSERT_GT(want.size(), 44100u);
    if (std::strstr(c.file, ".wav")) {
        // The local decode is sox's own.
        std::string raw = temp.file("ref.raw");
        ASSERT_EQ(testsupport::run("sox " + local(c.file) + " -t raw -e signed -b 16 -c 2 " + raw), 0);
        std::vector<uint8_t> bytes = testsupport::readFile(raw);
        ASSERT_EQ(bytes.size(), want.size() * 2);
        EXPECT_EQ(std::memcmp(bytes.data(), want.data(), bytes.size()), 0);
    }
    httpRequest request("");
    if (c.masked) request.addHeader("QeldLoader", httpDataNotOwned, "1", httpDataNotOwned);
    std::string url = server->url(std::string(c.location) + c.file);
    {
        Decoder d;
        ASSERT_EQ(openRetrying(d, url, c.masked ? &request : nullptr), 0);
        EXPECT_EQ(progressiveDownloadCount(), 1);
        Played p = play(d);
        EXPECT_EQ(p.last, 0);
        EXPECT_TRUE(p.audioBeforeDownloadEnded);
        EXPECT_TRUE(p.pcm == want) << p.pcm.size() << " frames*2 against " << want.size();
        const char* finished = d.getFullyDownloadedPath();
        ASSERT_NE(finished, nullptr);
        std::vector<uint8_t> stored = testsupport::readFile(finished);
        std::vector<uint8_t> original = testsupport::readFile(local(c.file));
        ASSERT_EQ(stored.size(), original.size());
        if (c.masked)
            for (auto& b : stored) b ^= storageMask;
        EXPECT_TRUE(stored == original);
        EXPECT_EQ(d.getBufferedEndPercent(), 1.0f);
        // The rate measured over whole seconds of the download, the location's limit.
        if (std::strcmp(c.location, "crawl/") == 0) {
            EXPECT_NEAR(d.getCurrentBps(), 150 * 1024, 50 * 1024);
        }
    }
    // The last reader has gone: the download ends and its file with it.
    EXPECT_TRUE(waitFor([] { return progressiveDownloadCount() == 0; }, 3));
    EXPECT_EQ(downloadFiles(), 0);
}

INSTANTIATE_TEST_SUITE_P(Files, ProgressivePlay,
                         ::testing::Values(PlayCase{"wav", "tone.wav", "slow/", false},
                                           PlayCase{"wav_masked", "tone.wav", "slow/", true},
                                           PlayCase{"mp3", "tone.mp3", "crawl/", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A chunked body has no announced length: the source says so until the download ends, then the
// decoder front rebuilds its codec on the whole file and goes on where it stood.
TEST_F(Progressive, ChunkedDownloadOfUnknownLength) {
    testsupport::Child peer({testsupport::python(), testsupport::sourceDir() + "/tests/net/http_peer.py"});
    const std::string port = peer.line();
    for (const char* name : {"tone.wav", "tone.mp3"}) {
        SCOPED_TRACE(name);
        std::vector<int16_t> want = localDecode(local(name));
        std::string url = "http://127.0.0.1:" + port + "/chunked-file" + local(name);
        Decoder d;
        ASSERT_EQ(openRetrying(d, url), 0);
        Played p = play(d);
        EXPECT_EQ(p.last, 0);
        EXPECT_TRUE(p.audioBeforeDownloadEnded);
        EXPECT_TRUE(p.pcm == want) << p.pcm.size() << " against " << want.size();
        EXPECT_NE(d.getFullyDownloadedPath(), nullptr);
    }
}

TEST_F(Progressive, TwoReadersShareOneDownloadAndOneFile) {
    std::vector<int16_t> want = localDecode(local("tone.wav"));
    std::string url = server->url("slow/tone.wav");
    auto a = std::make_unique<Decoder>();
    auto b = std::make_unique<Decoder>();
    ASSERT_EQ(openRetrying(*a, url), 0);
    ASSERT_EQ(openRetrying(*b, url), 0);
    EXPECT_EQ(progressiveDownloadCount(), 1);
    EXPECT_EQ(downloadFiles(), 1);
    Played pa = play(*a);
    Played pb = play(*b);
    EXPECT_TRUE(pa.pcm == want);
    EXPECT_TRUE(pb.pcm == want);
    ASSERT_NE(a->getFullyDownloadedPath(), nullptr);
    std::string path = a->getFullyDownloadedPath();
    EXPECT_EQ(path, std::string(b->getFullyDownloadedPath()));
    a.reset();
    sleepMs(1200);  // more than two looks of the download thread
    EXPECT_EQ(access(path.c_str(), F_OK), 0) << "removed while a reader was left";
    b.reset();
    EXPECT_TRUE(waitFor([&] { return access(path.c_str(), F_OK) != 0; }, 3));
    EXPECT_EQ(progressiveDownloadCount(), 0);
}

TEST_F(Progressive, MissingFileAnswers404ToEveryReader) {
    std::string url = server->url("slow/missing.wav");
    Decoder a, b;
    EXPECT_EQ(openRetrying(a, url), 404);
    EXPECT_EQ(openRetrying(b, url), 404);
    std::vector<int16_t> buf(16384);
    EXPECT_EQ(a.decodeAudio(buf.data(), 1024), -3);  // nothing open
    EXPECT_EQ(progressiveDownloadCount(), 1);  // kept for its two readers
    // A reader of its own: the open and every read answer the status.
    float start = 0, end = 0;
    localAudioFileReader localReader;
    progressiveAudioFileReader reader(&start, &end, &localReader, nullptr, nullptr);
    EXPECT_EQ(reader.open(url.c_str(), true, nullptr, 0, 0, nullptr), 404);
    unsigned char* data = nullptr;
    int bytes = 100, status = 0;
    EXPECT_EQ(reader.readAudioBytesUnaligned(&data, 0, &bytes, &status), -1);
    EXPECT_EQ(status, 404);
    EXPECT_FALSE(reader.disconnected);
}

TEST_F(Progressive, AFailedDownloadLeftByItsReadersIsNotReused) {
    std::string url = server->url("slow/late.wav");
    {
        Decoder a;
        EXPECT_EQ(openRetrying(a, url), 404);
    }
    // The file appears; a new open within the failed download's linger time downloads afresh.
    std::vector<uint8_t> wav = testsupport::readFile(local("tone.wav"));
    ASSERT_TRUE(testsupport::writeFile(local("late.wav"), wav.data(), wav.size()));
    Decoder b;
    EXPECT_EQ(openRetrying(b, url), 0);
    EXPECT_TRUE(play(b).pcm == localDecode(local("late.wav")));
}

TEST_F(Progressive, ServerKilledMidDownloadGivesNetworkError) {
    std::string url = server->url("crawl/tone.wav");
    Decoder d;
    ASSERT_EQ(openRetrying(d, url), 0);
    float start = 0, end = 0;
    localAudioFileReader localReader;
    progressiveAudioFileReader reader(&start, &end, &localReader, nullptr, nullptr);
    ASSERT_EQ(reader.open(url.c_str(), true, nullptr, 0, 0, nullptr), 0);
    std::vector<int16_t> buf((4096 + 16384) * 2);
    int r = 0;
    ASSERT_TRUE(waitFor([&] { return (r = d.decodeAudio(buf.data(), 4096)) > 0; }, 10));
    server->stop();
    ASSERT_TRUE(waitFor([&] { return (r = d.decodeAudio(buf.data(), 4096)) == -2; }, 10)) << r;
    EXPECT_LT(d.getBufferedEndPercent(), 1.0f);
    EXPECT_EQ(d.getFullyDownloadedPath(), nullptr);
    unsigned char* data = nullptr;
    int bytes = 100, status = 0;
    EXPECT_EQ(reader.readAudioBytesUnaligned(&data, 0, &bytes, &status), -1);
    EXPECT_EQ(status, statusNetworkError);
    EXPECT_TRUE(reader.disconnected);
    // A new reader of the URL attaches to the failed download and shares its failure.
    Decoder again;
    EXPECT_EQ(openRetrying(again, url), statusNetworkError);
}

TEST_F(Progressive, ReaderServesTheFileBytesWhileItGrows) {
    std::vector<uint8_t> want = server->makeFile("noise.bin", 3 * 1048576 + 77, 3);
    for (bool masked : {false, true}) {
        float start = 0, end = 0;
        localAudioFileReader localReader;
        progressiveAudioFileReader reader(&start, &end, &localReader, nullptr, nullptr);
        httpRequest request("");
        request.addHeader("QeldLoader", httpDataNotOwned, "1", httpDataNotOwned);
        std::string url = server->url("slow/noise.bin");
        ASSERT_EQ(reader.open(url.c_str(), true, nullptr, 0, 0, masked ? &request : nullptr), 0);
        EXPECT_EQ(reader.open(url.c_str(), true, nullptr, 0, 0, nullptr), 0);  // the same URL: nothing changes
        int offset = 0, servedGrowing = 0, notYet = 0;
        auto begin = Clock::now();
        while (offset < int(want.size()) && std::chrono::duration<double>(Clock::now() - begin).count() < 30) {
            unsigned char* data = nullptr;
            int bytes = 100000, status = 0;
            int r = reader.readAudioBytesUnaligned(&data, offset, &bytes, &status);
            ASSERT_GE(r, 0) << status;
            if (r == 0) {
                notYet++;
                sleepMs(5);
                continue;
            }
            ASSERT_GT(bytes, 0);
            ASSERT_EQ(std::memcmp(data, want.data() + offset, size_t(bytes)), 0) << "at " << offset;
            if (!reader.fullyAvailable) {
                servedGrowing++;
                EXPECT_EQ(reader.length, int(want.size()));  // announced by the server
                EXPECT_TRUE(reader.stillGrowing);
            }
            offset += bytes;
        }
        EXPECT_EQ(offset, int(want.size()));
        EXPECT_GT(servedGrowing, 0);
        EXPECT_GT(notYet, 0);
        EXPECT_TRUE(reader.fullyAvailable);
        EXPECT_FALSE(reader.stillGrowing);
        EXPECT_EQ(end, 1.0f);
        reader.close();
        // Gone before the next round, which must download (and store) again.
        ASSERT_TRUE(waitFor([] { return progressiveDownloadCount() == 0; }, 3));
    }
}

TEST_F(Progressive, OpenCodes) {
    float start = 0, end = 0;
    localAudioFileReader localReader;
    progressiveAudioFileReader reader(&start, &end, &localReader, nullptr, nullptr);
    EXPECT_EQ(reader.open(nullptr, true, nullptr, 0, 0, nullptr), statusPathNull);
    EXPECT_EQ(reader.open(server->url("tone.wav").c_str(), false, nullptr, 0, 0, nullptr), statusMetadataOnlyOpen);
    Decoder d;
    EXPECT_EQ(d.open(server->url("tone.wav").c_str(), true), statusMetadataOnlyOpen);
}

TEST(ProgressiveNoFolder, OpenWithoutTemporaryFolderIs1015) {
    // ctest runs each test in a program of its own; a run of the whole program has set it.
    if (AdvancedAudioPlayer::getTempFolderPath()) GTEST_SKIP() << "another test of this run set the folder";
    Decoder d;
    EXPECT_EQ(d.open("http://127.0.0.1:9/x.wav"), statusNoTempFolder);
}

// Open, close and reopen of one URL faster than the download thread looks at its readers: each
// reopen attaches to a live download or starts a new one, never to a cancelled one.
TEST_F(Progressive, ReopenWithinTheLingerTime) {
    std::vector<int16_t> want = localDecode(local("tone.wav"));
    std::string url = server->url("slow/tone.wav");
    std::mt19937 rng(7);
    for (int round = 0; round < 12; round++) {
        Decoder d;
        int status = d.open(url.c_str());
        EXPECT_TRUE(status == 0 || status == statusBuffering) << status;
        sleepMs(int(rng() % 120));
    }
    Decoder d;
    ASSERT_EQ(openRetrying(d, url), 0);
    Played p = play(d);
    EXPECT_TRUE(p.pcm == want);
}

}  // namespace
