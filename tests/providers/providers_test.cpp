// The threaded provider pair (with and without worker threads) and the memory pair: reads at the
// play position and at random positions reconstruct ffmpeg's PCM of the file exactly; the open
// error table; construct/destroy and open/close cycles each under a 2-second watchdog; a provider
// that reached its finished state opens and reads normally again.
#include "OrvaneAudioBuffers.h"
#include "OrvaneHome.h"
#include "decoder/OrvaneAudioInMemory.h"
#include "decoder/OrvaneDecoder.h"
#include "player/playerthreads.h"
#include "tests/providers/ProviderRequests.h"
#include "tests/support/RealtimeCheck.h"
#include "tests/support/TestSupport.h"

#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <thread>

namespace {

// Sanitizer builds run fewer cycles in CI; ORVANE_FULL_CYCLES=1 in the environment runs the full
// 1000 construct/destroy and 10000 open/close cycles there too.
bool fullCycles() {
#ifdef ORVANE_SANITIZE_BUILD
    const char* e = std::getenv("ORVANE_FULL_CYCLES");
    return e && e[0] == '1';
#else
    return true;
#endif
}
const int kConstructCycles = fullCycles() ? 1000 : 200;
const int kOpenCycles = fullCycles() ? 10000 : 1500;

using providertest::clock_type;
constexpr auto kWatchdog = std::chrono::seconds(2);

std::vector<int16_t> readS16(const std::string& path) {
    std::vector<uint8_t> b = testsupport::readFile(path);
    std::vector<int16_t> s(b.size() / 2);
    std::memcpy(s.data(), b.data(), s.size() * 2);
    return s;
}

class Providers : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(Orvane::AudiobufferPool::initialize());
        dir_ = new testsupport::TempDir();
        if (!testsupport::haveTool("sox") || !testsupport::haveTool("ffmpeg")) return;
        // 16-bit sources: stereo WAV, mono WAV, mono AIFF.
        make("stereo.wav", "-c 2", "2.3");
        make("mono.wav", "-c 1", "1.7");
        make("mono.aiff", "-c 1", "1.1");
        testsupport::run("sox -n -r 44100 -c 2 -b 16 " + dir_->file("short.wav") + " trim 0 511s 2>/dev/null");
        std::vector<uint8_t> noise(5000);
        std::mt19937 rng(3);
        for (auto& b : noise) b = uint8_t(rng());
        noise[0] = 'x';
        testsupport::writeFile(dir_->file("noise.bin"), noise.data(), noise.size());
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static void make(const std::string& name, const std::string& channels, const std::string& seconds) {
        std::string path = dir_->file(name);
        testsupport::run("sox -D -n -r 44100 " + channels + " -b 16 " + path + " synth " + seconds +
                         " whitenoise vol 0.8 2>/dev/null");
        testsupport::run("ffmpeg -v error -y -i " + path + " -af 'pan=stereo|c0=c0|c1=" +
                         (channels == "-c 1" ? "c0" : "c1") + "' -f s16le -c:a pcm_s16le " + path + ".pcm");
    }
    void SetUp() override {
        if (!testsupport::haveTool("sox") || !testsupport::haveTool("ffmpeg")) GTEST_SKIP() << "sox or ffmpeg missing";
    }
    static testsupport::TempDir* dir_;
};
testsupport::TempDir* Providers::dir_ = nullptr;

bool waitOpen(Orvane::pcmProviderPair& pair) { return providertest::waitOpen(pair, kWatchdog); }

struct answer {
    bool ok = false;  // a response came within the watchdog
    bool hasAudio = false;
    int position = 0;
    std::vector<int16_t> pcm;
};

// One request as the audio thread makes it: start, fill, send, poll, collect, finish.
answer request(Orvane::pcmProvider* p, int startFrame, int frames) {
    answer a;
    a.ok = providertest::request(p, startFrame, frames, kWatchdog, [&](const Orvane::readThreadOutput& r) {
        a.hasAudio = r.hasAudio;
        const Orvane::AudiopointerlistElement& e = r.element;
        a.position = e.positionFrames;
        if (a.hasAudio && e.buffers[0]) {
            const int16_t* s = static_cast<const int16_t*>(e.buffers[0]);
            a.pcm.assign(s + size_t(e.firstFrame) * 2, s + size_t(e.lastFrame) * 2);
        }
    });
    return a;
}

// Sequential reads from frame 0, then random positions, on both providers of an open pair.
void checkReads(Orvane::pcmProviderPair& pair, const std::vector<int16_t>& ref, unsigned seed) {
    int total = int(ref.size() / 2);
    ASSERT_EQ(pair.openOutput.durationFrames, total);
    ASSERT_EQ(pair.openOutput.samplerate, 44100);
    std::mt19937 rng(seed);
    for (Orvane::pcmProvider* p : {pair.readProvider, pair.shadowProvider}) {
        std::vector<int16_t> got;
        answer a = request(p, 0, 1500);
        for (int i = 0; a.ok && a.hasAudio && i < 1000; i++) {
            EXPECT_EQ(a.position, int(got.size() / 2));
            got.insert(got.end(), a.pcm.begin(), a.pcm.end());
            a = request(p, INT_MAX, std::uniform_int_distribution<int>(1, 6000)(rng));
        }
        ASSERT_TRUE(a.ok) << "no answer within the watchdog";
        ASSERT_EQ(got.size(), ref.size());
        EXPECT_TRUE(got == ref);
        for (int i = 0; i < 40; i++) {
            int start = std::uniform_int_distribution<int>(0, total - 1)(rng);
            int frames = std::uniform_int_distribution<int>(1, 5000)(rng);
            answer r = request(p, start, frames);
            ASSERT_TRUE(r.ok && r.hasAudio);
            ASSERT_EQ(r.position, start);
            size_t n = std::min(r.pcm.size(), ref.size() - size_t(start) * 2);
            ASSERT_GE(r.pcm.size() / 2, std::min<size_t>(size_t(frames), size_t(total - start)));
            EXPECT_TRUE(std::equal(r.pcm.begin(), r.pcm.begin() + n, ref.begin() + size_t(start) * 2));
        }
        // A request with no frames only seeks.
        answer s = request(p, 1234, 0);
        ASSERT_TRUE(s.ok);
        EXPECT_FALSE(s.hasAudio);
        EXPECT_EQ(p->response.positionFrames, 1234);
    }
}

// Runs 300 requests of each provider of an open pair (after a few to warm up) inside a real-time
// check; returns the wakes it counted.
uint64_t audioSideWakes(Orvane::pcmProviderPair& pair, unsigned seed) {
    std::mt19937 rng(seed);
    int total = pair.openOutput.durationFrames;
    auto one = [&](Orvane::pcmProvider* p, int i) {
        int start = i % 3 == 0 ? std::uniform_int_distribution<int>(0, total - 1)(rng) : INT_MAX;
        int frames = i % 17 == 0 ? 0 : std::uniform_int_distribution<int>(1, 4096)(rng);
        bool ok = providertest::request(p, start, frames, kWatchdog, [](const Orvane::readThreadOutput&) {});
        EXPECT_TRUE(ok) << "no answer within the watchdog";
    };
    for (int i = 0; i < 8; i++) {
        one(pair.readProvider, i);
        one(pair.shadowProvider, i);
    }
    testsupport::RealtimeCheck check("provider calls of the audio thread");
    for (int i = 0; i < 300; i++) {
        one(pair.readProvider, i);
        one(pair.shadowProvider, i);
    }
    return check.finish().wakes;
}

class ThreadedPair : public Providers, public ::testing::WithParamInterface<bool> {};

TEST_P(ThreadedPair, ReadsReconstructFfmpegPcm) {
    Orvane::threadedPcmProviderPair pair(GetParam());
    for (const char* name : {"stereo.wav", "mono.wav", "mono.aiff"}) {
        SCOPED_TRACE(name);
        std::vector<int16_t> ref = readS16(dir_->file(name) + ".pcm");
        ASSERT_GT(ref.size(), 40000u);
        pair.openInput.measureStart = pair.openInput.measureEnd = true;
        pair.open(dir_->file(name).c_str(), nullptr);
        ASSERT_TRUE(waitOpen(pair));
        ASSERT_EQ(pair.openOutput.openErrorCode, 0);
        EXPECT_EQ(pair.openOutput.framesPerChunk, 1024);
        checkReads(pair, ref, 5);
    }
    pair.close();
    ASSERT_TRUE(waitOpen(pair));
}

TEST_P(ThreadedPair, OpenErrorTable) {
    Orvane::threadedPcmProviderPair pair(GetParam());
    struct {
        std::string path;
        int code;
    } cases[] = {
        {dir_->file("missing.wav"), 1006},
        {dir_->file("short.wav"), 2000},
        {dir_->file("noise.bin"), 1005},
        {"memory://audiofile.140737488355328", 1001},
        {"memory://audiofile.0x1000", 1001},
        {"memory://raw_pcm_16.4096", 1001},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.path);
        pair.open(c.path.c_str(), nullptr);
        ASSERT_TRUE(waitOpen(pair));
        EXPECT_EQ(pair.openOutput.openErrorCode, c.code);
        answer a = request(pair.readProvider, 0, 1000);
        ASSERT_TRUE(a.ok);
        EXPECT_FALSE(a.hasAudio);
    }
}

// The audio thread's provider calls in steady state (sequential reads, random positions, seeks
// only) neither allocate nor lock; with worker threads the wake of a waiting worker is the one
// system call, counted apart.
TEST_P(ThreadedPair, AudioSideCallsNeitherAllocateNorLock) {
    REQUIRE_REALTIME_CHECK();
    Orvane::threadedPcmProviderPair pair(GetParam());
    pair.open(dir_->file("stereo.wav").c_str(), nullptr);
    ASSERT_TRUE(waitOpen(pair));
    ASSERT_EQ(pair.openOutput.openErrorCode, 0);
    const uint64_t wakes = audioSideWakes(pair, 21);
    if (GetParam()) EXPECT_EQ(wakes, 0u);  // inline: nobody to wake
    else EXPECT_GT(wakes, 0u);             // workers asleep between requests are woken
    std::printf("%s: %llu wakes in 600 requests\n", GetParam() ? "inline" : "workers", (unsigned long long)wakes);
}

INSTANTIATE_TEST_SUITE_P(Threads, ThreadedPair, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Inline" : "Workers"; });

TEST_F(Providers, MemoryPairReadsRawPcmAndRefusesUnknownChains) {
    std::vector<uint8_t> file = testsupport::readFile(dir_->file("mono.wav"));
    void* chain = Orvane::Decoder::decodeToAudioInMemory(file.data(), unsigned(file.size()));
    ASSERT_NE(chain, nullptr);
    std::string path = "memory://raw_pcm_16." + std::to_string(reinterpret_cast<uintptr_t>(chain));
    Orvane::memoryPcmProviderPair pair;
    pair.openInput.measureStart = true;
    pair.open(path.c_str(), nullptr);
    ASSERT_TRUE(pair.openFinished());
    ASSERT_EQ(pair.openOutput.openErrorCode, 0);
    EXPECT_EQ(pair.openOutput.framesPerChunk, 4096);
    checkReads(pair, readS16(dir_->file("mono.wav") + ".pcm"), 9);

    // Unregistered numbers are refused, and so is a chain once its last view has freed it.
    for (const char* bad : {"memory://raw_pcm_16.4096", "memory://raw_pcm_16.0", "memory://raw_pcm_16.",
                            "memory://raw_pcm_16.99999999999999999999999", "memory://audiofile.1"}) {
        pair.open(bad, nullptr);
        EXPECT_EQ(pair.openOutput.openErrorCode, 1001) << bad;
    }
    pair.open(path.c_str(), nullptr);
    ASSERT_EQ(pair.openOutput.openErrorCode, 0);
    Orvane::AudioInMemory::release(chain);  // the host lets go; the pair's view holds the last reference
    pair.close();                           // frees the chain
    pair.open(path.c_str(), nullptr);
    EXPECT_EQ(pair.openOutput.openErrorCode, 1001);
}

TEST_F(Providers, MemoryPairAudioSideCallsNeitherAllocateNorLock) {
    REQUIRE_REALTIME_CHECK();
    std::vector<uint8_t> file = testsupport::readFile(dir_->file("stereo.wav"));
    void* chain = Orvane::Decoder::decodeToAudioInMemory(file.data(), unsigned(file.size()));
    ASSERT_NE(chain, nullptr);
    std::string path = "memory://raw_pcm_16." + std::to_string(reinterpret_cast<uintptr_t>(chain));
    {
        Orvane::memoryPcmProviderPair pair;
        pair.open(path.c_str(), nullptr);
        ASSERT_EQ(pair.openOutput.openErrorCode, 0);
        EXPECT_EQ(audioSideWakes(pair, 23), 0u);
        Orvane::AudioInMemory::release(chain);
    }  // the pair's views held the last references
}

TEST_F(Providers, WorkerThreadsAreNamedAndCounted) {
    int before = Orvane::runningInternalThreads();
    auto* pair = new Orvane::threadedPcmProviderPair(false);
    EXPECT_EQ(Orvane::runningInternalThreads(), before + 2);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    int read = 0, shadow = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d)) {
            std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
            std::string name;
            std::getline(comm, name);
            read += name == "AudioPlayer Rea";
            shadow += name == "AudioPlayer Sha";
        }
        closedir(d);
    }
    EXPECT_EQ(read, 1);
    EXPECT_EQ(shadow, 1);
    delete pair;
    auto until = clock_type::now() + kWatchdog;
    while (Orvane::runningInternalThreads() != before && clock_type::now() < until) std::this_thread::yield();
    EXPECT_EQ(Orvane::runningInternalThreads(), before);
}

TEST_F(Providers, ConstructDestroyCycles) {
    for (int i = 0; i < kConstructCycles; i++) {
        auto start = clock_type::now();
        auto* pair = new Orvane::threadedPcmProviderPair(false);
        if (i % 2) {
            pair->open(dir_->file("stereo.wav").c_str(), nullptr);
            if (i % 4 == 1) {
                ASSERT_TRUE(waitOpen(*pair));
            }
        }
        delete pair;  // before, during or after the threads start and the open runs
        ASSERT_LT(clock_type::now() - start, kWatchdog) << "cycle " << i;
    }
}

TEST_F(Providers, OpenCloseCycles) {
    Orvane::threadedPcmProviderPair pair(false);
    std::string paths[] = {dir_->file("stereo.wav"), dir_->file("mono.aiff"), dir_->file("missing.wav")};
    for (int i = 0; i < kOpenCycles; i++) {
        const std::string& p = paths[i % 3];
        pair.open(p.c_str(), nullptr);
        ASSERT_TRUE(waitOpen(pair)) << "open " << i << " stalled";
        ASSERT_EQ(pair.openOutput.openErrorCode, i % 3 == 2 ? 1006 : 0);
        if (i % 50 == 0 && i % 3 != 2) {
            answer a = request(pair.readProvider, i % 1000, 512);
            ASSERT_TRUE(a.ok && a.hasAudio) << "read " << i;
        }
        pair.close();
        ASSERT_TRUE(waitOpen(pair)) << "close " << i << " stalled";
    }
}

// A source whose download never completes and whose audio has ended drives the read provider to
// its finished state (drop list); the next open brings it back.
TEST_F(Providers, FinishedProviderOpensNormallyAgain) {
    std::vector<uint8_t> file = testsupport::readFile(dir_->file("mono.wav"));
    // Bytes past the data chunk keep the last reads inside what is there; the announced size is
    // larger still, so the source stays incomplete for ever.
    size_t bytes = file.size() + 65536;
    void* data = std::calloc(bytes, 1);
    std::memcpy(data, file.data(), file.size());
    void* chain = Orvane::AudioInMemory::create(1, 0, unsigned(bytes + 100000), false);
    Orvane::AudioInMemory::append(chain, data, unsigned(bytes));
    std::string path = "memory://audiofile." + std::to_string(reinterpret_cast<uintptr_t>(chain));

    Orvane::threadedPcmProviderPair pair(false);
    pair.open(path.c_str(), nullptr);
    ASSERT_TRUE(waitOpen(pair));
    ASSERT_EQ(pair.openOutput.openErrorCode, 0);
    Orvane::pcmProvider* p = pair.readProvider;
    answer a = request(p, 0, 8192);
    int reads = 0;
    while (a.ok && reads < 1000) {
        bool dropped = p->response.dropList;
        if (dropped) break;
        a = request(p, INT_MAX, 8192);
        reads++;
    }
    ASSERT_TRUE(a.ok);
    // Finished: no more requests are taken.
    EXPECT_FALSE(p->startRequest());
    EXPECT_FALSE(p->startRequest());

    pair.open(dir_->file("stereo.wav").c_str(), nullptr);
    ASSERT_TRUE(waitOpen(pair));
    ASSERT_EQ(pair.openOutput.openErrorCode, 0);
    std::vector<int16_t> ref = readS16(dir_->file("stereo.wav") + ".pcm");
    answer b = request(p, 100, 3000);
    ASSERT_TRUE(b.ok && b.hasAudio);
    EXPECT_TRUE(std::equal(b.pcm.begin(), b.pcm.end(), ref.begin() + 200));
    pair.close();
    ASSERT_TRUE(waitOpen(pair));
    Orvane::AudioInMemory::release(chain);
    // Nothing holds the chain now but its own count; a fresh view frees it on close.
    Orvane::Decoder d;
    ASSERT_EQ(d.open(path.c_str()), 0);
    ASSERT_EQ(d.open(nullptr), 1001);
}

}  // namespace
