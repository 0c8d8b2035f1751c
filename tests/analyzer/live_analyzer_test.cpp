// Live analyser: tempo of the kick/hat/snare stream and the key of a sustained chord fed at a
// paced, faster-than-real-time rate; silence rules; restart; a rate change; blocks longer than a
// slot; destruction in the middle of an analysis (clean under both sanitizers, with the running
// thread count back where it started).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "OrvaneHome.h"
#include "analyzer/OrvaneAnalyzer.h"
#include "tests/analyzer/AnalyzerTestSupport.h"

using Orvane::LiveAnalyzer;
using namespace std::chrono_literals;

namespace {

using analysistest::kSanitized;

template <typename T>
T get(T& field) {
    return std::atomic_ref<T>(field).load();
}
template <typename T>
void set(T& field, T value) {
    std::atomic_ref<T>(field).store(value);
}

// Feeds frames [from, to) in blocks of 512 at `speed` times real time.
void feedPaced(LiveAnalyzer& live, const std::vector<float>& x, unsigned rate, size_t from, size_t to, double speed) {
    const auto start = std::chrono::steady_clock::now();
    for (size_t f = from; f < to; f += 512) {
        const unsigned n = unsigned(std::min<size_t>(512, to - f));
        live.process(x.data() + 2 * f, n);
        const auto due = start + std::chrono::duration<double>(double(f + n - from) / rate / speed);
        std::this_thread::sleep_until(due);
    }
}

// Waits up to `limit` for a condition on the published fields.
template <typename F>
bool waitFor(F condition, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return condition();
}

bool threadsBackTo(int32_t count) {
    return waitFor([&] { return Orvane::runningInternalThreads() == count; }, 3000ms);
}

// Every case ends with the running thread count where it started.
class LiveAnalyzerTest : public ::testing::Test {
protected:
    void SetUp() override { threads_ = Orvane::runningInternalThreads(); }
    void TearDown() override {
        EXPECT_TRUE(threadsBackTo(threads_)) << Orvane::runningInternalThreads() << " running, " << threads_ << " before";
    }
    int32_t threads_ = 0;
};

analysistest::Stereo fixture(const std::string& args, testsupport::TempDir& dir) {
    const std::string path = dir.file("live.wav");
    EXPECT_TRUE(analysistest::makeFixture(args.substr(0, args.find(' ')) + " " + path + args.substr(args.find(' '))));
    return analysistest::loadStereo(path);
}

TEST_F(LiveAnalyzerTest, PublishesTheTempoOfTheDrumStream) {
    if (kSanitized) GTEST_SKIP() << "a minute of audio; the sanitizer runs take the short cases";
    testsupport::TempDir dir;
    const analysistest::Stereo s = fixture("drums 120 60 0.25", dir);
    {
        LiveAnalyzer live(unsigned(s.rate));
        EXPECT_EQ(Orvane::runningInternalThreads(), threads_ + 1);
        feedPaced(live, s.samples, unsigned(s.rate), 0, s.frames(), 16.0);
        // The analysis that follows the last full slot covers the stream's last 30 complete seconds.
        EXPECT_TRUE(waitFor([&] { return std::fabs(get(live.bpm) - 120.0f) <= 0.25f; }, 3000ms))
            << "bpm " << get(live.bpm);
        EXPECT_FALSE(get(live.silence));
        // One decimal.
        EXPECT_FLOAT_EQ(get(live.bpm) * 10.0f, std::round(get(live.bpm) * 10.0f));
    }
}

TEST_F(LiveAnalyzerTest, SustainedChordGivesItsKeyOnceTheWindowHasFilled) {
    if (kSanitized) GTEST_SKIP() << "34 s of audio";
    testsupport::TempDir dir;
    const analysistest::Stereo s = fixture("chordstream 34", dir);  // C major under a kick
    LiveAnalyzer live(unsigned(s.rate));
    feedPaced(live, s.samples, unsigned(s.rate), 0, s.frames(), 16.0);
    EXPECT_TRUE(waitFor([&] { return get(live.keyIndex) == 3; }, 3000ms))
        << "key " << get(live.keyIndex);
}

TEST_F(LiveAnalyzerTest, QuietStreamStaysSilentAndDigitalSilenceClearsTheResults) {
    const unsigned rate = 44100;
    // -50 dB noise-free tone: below -48 dB from the start, so nothing is collected.
    std::vector<float> quiet(size_t(rate) * 2 * 3);
    for (size_t f = 0; f < quiet.size() / 2; ++f) quiet[2 * f] = quiet[2 * f + 1] = 0.003f * std::sin(float(f) * 0.05f);
    std::vector<float> loud(size_t(rate) * 2 * 5);
    for (size_t f = 0; f < loud.size() / 2; ++f)
        loud[2 * f] = loud[2 * f + 1] = (f % 22050 < 2000 ? 0.8f : 0.1f) * std::sin(float(f) * 0.05f);
    std::vector<float> silence(size_t(rate) * 2 * 2, 0.0f);

    LiveAnalyzer live(rate);
    feedPaced(live, quiet, rate, 0, quiet.size() / 2, 50.0);
    EXPECT_TRUE(get(live.silence));
    EXPECT_EQ(get(live.bpm), 0.0f);
    EXPECT_EQ(get(live.keyIndex), -1);

    feedPaced(live, loud, rate, 0, loud.size() / 2, 50.0);
    EXPECT_FALSE(get(live.silence));
    // 0.9 s of digital silence: still collecting; past 1 s the results clear and silence is back.
    live.process(silence.data(), unsigned(rate * 9 / 10));
    EXPECT_FALSE(get(live.silence));
    live.process(silence.data(), unsigned(rate / 10) + 1);
    EXPECT_TRUE(get(live.silence));
    EXPECT_EQ(get(live.bpm), 0.0f);
    EXPECT_EQ(get(live.keyIndex), -1);
}

TEST_F(LiveAnalyzerTest, NegativeBpmRestartsAndARateChangeRebuilds) {
    const unsigned rate = 44100;
    std::vector<float> loud(size_t(rate) * 2 * 5);
    for (size_t f = 0; f < loud.size() / 2; ++f)
        loud[2 * f] = loud[2 * f + 1] = (f % 22050 < 2000 ? 0.8f : 0.1f) * std::sin(float(f) * 0.05f);
    LiveAnalyzer live(rate);
    feedPaced(live, loud, rate, 0, loud.size() / 2, 50.0);
    EXPECT_FALSE(get(live.silence));
    set(live.bpm, -1.0f);
    // The next wake-up (the next full slot) clears the slots and the results (silence is set
    // too, until the next loud block).
    feedPaced(live, loud, rate, 0, loud.size() / 2, 50.0);
    EXPECT_TRUE(waitFor([&] { return get(live.bpm) >= 0.0f; }, 2000ms)) << get(live.bpm);

    // A new rate: results clear at once; about a second of calls later the slots are rebuilt,
    // the stream counts as silent until it is loud again, and blocks are collected again.
    set(live.samplerate, 48000u);
    live.process(loud.data(), 512);
    EXPECT_EQ(get(live.bpm), 0.0f);
    EXPECT_EQ(get(live.keyIndex), -1);
    for (size_t f = 0; f < 48000 + 512; f += 512) live.process(loud.data(), 512);
    EXPECT_TRUE(waitFor([&] { return get(live.silence); }, 2000ms));
    feedPaced(live, loud, 48000, 0, 4800, 50.0);
    EXPECT_FALSE(get(live.silence));
}

TEST_F(LiveAnalyzerTest, BlocksLongerThanASlotAreSplit) {
    const unsigned rate = 8000;  // slots of 16000 frames
    std::vector<float> block(size_t(rate) * 2 * 5);
    for (size_t f = 0; f < block.size() / 2; ++f) block[2 * f] = block[2 * f + 1] = 0.5f * std::sin(float(f) * 0.3f);
    LiveAnalyzer live(rate);
    // Five seconds in one call: two and a half slots; AddressSanitizer sees any write past a slot.
    live.process(block.data(), unsigned(block.size() / 2));
    live.process(block.data(), unsigned(block.size() / 2));
    EXPECT_FALSE(get(live.silence));
}

TEST_F(LiveAnalyzerTest, DestroyedInTheMiddleOfAnAnalysisEndsCleanly) {
    // 8000 Hz keeps an analysis short enough for the sanitizer builds; the pace keeps the writer
    // within the four-slot margin while the thread reads.
    const unsigned rate = 8000;
    std::vector<float> loud(size_t(rate) * 2 * 24);
    for (size_t f = 0; f < loud.size() / 2; ++f)
        loud[2 * f] = loud[2 * f + 1] = (f % 4000 < 400 ? 0.8f : 0.1f) * std::sin(float(f) * 0.05f);
    for (int round = 0; round < (kSanitized ? 3 : 5); ++round) {
        auto* live = new LiveAnalyzer(rate);
        // Twelve full slots: an analysis starts at the last; destroy at varying points in it.
        feedPaced(*live, loud, rate, 0, loud.size() / 2, kSanitized ? 12.0 : 80.0);
        live->process(loud.data(), 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(round * 9));
        delete live;
    }
}

}  // namespace
