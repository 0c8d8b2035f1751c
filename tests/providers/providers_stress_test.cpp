// Open, close and reopen under load, through the threaded pair (workers and inline) and the
// memory pair, while an "audio thread" checks every answered frame against the formula its file
// was written with. Each file carries its label in the right channel, so an answer from the
// previous file (a provider left serving it after a close or a failed open) is caught. Also: a
// seek at or past the duration answers and leaves the position, and after a close or a failed
// open no descriptor of the old file stays open.
#include "OrvaneAudioBuffers.h"
#include "decoder/OrvaneAudioInMemory.h"
#include "decoder/OrvaneDecoder.h"
#include "player/playerthreads.h"
#include "tests/providers/ProviderRequests.h"
#include "tests/support/RealtimeCheck.h"
#include "tests/support/TestSupport.h"

#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <memory>
#include <random>
#include <thread>
#include <unistd.h>

namespace {

using providertest::clock_type;
constexpr auto kWatchdog = std::chrono::seconds(5);

#ifdef ORVANE_SANITIZE_BUILD
constexpr int kCycles = 120;
#else
constexpr int kCycles = 400;
#endif

// Frame f of the file labelled `label`: left = the low 16 bits of f, right = the label in the
// top 4 bits over bits 16..27 of f.
int16_t formulaLeft(int frame) { return int16_t(uint16_t(frame)); }
int16_t formulaRight(int label, int frame) { return int16_t(uint16_t((label << 12) | ((frame >> 16) & 0xFFF))); }

enum class Kind { Workers, Inline, Memory };

const char* kindName(Kind k) { return k == Kind::Workers ? "Workers" : k == Kind::Inline ? "Inline" : "Memory"; }
void PrintTo(Kind k, std::ostream* os) { *os << kindName(k); }

struct Source {
    int label;
    int frames;
    std::string file;   // WAV or AIFF written by sox from the formula
    void* chain;        // raw PCM of the same file, decoded into memory (memory pair)
    std::string memoryPath;
};

class Stress : public ::testing::TestWithParam<Kind> {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(Orvane::AudiobufferPool::initialize());
        if (!testsupport::haveTool("sox")) return;
        dir_ = new testsupport::TempDir();
        const int frames[] = {70001, 91234, 52000};
        const char* ext[] = {".wav", ".aiff", ".wav"};
        for (int k = 0; k < 3; k++) {
            Source s;
            s.label = k + 1;
            s.frames = frames[k];
            std::vector<int16_t> pcm(size_t(s.frames) * 2);
            for (int f = 0; f < s.frames; f++) {
                pcm[size_t(f) * 2] = formulaLeft(f);
                pcm[size_t(f) * 2 + 1] = formulaRight(s.label, f);
            }
            const std::string base = dir_->file(std::string(1, char('a' + k)));
            const std::string raw = base + ".raw";
            ASSERT_TRUE(testsupport::writeFile(raw, pcm.data(), pcm.size() * 2));
            s.file = base + ext[k];
            ASSERT_EQ(testsupport::run("sox -t raw -r 44100 -e signed -b 16 -c 2 -L " + raw + " " + s.file), 0);
            std::vector<uint8_t> bytes = testsupport::readFile(s.file);
            s.chain = Orvane::Decoder::decodeToAudioInMemory(bytes.data(), unsigned(bytes.size()));
            ASSERT_NE(s.chain, nullptr);
            s.memoryPath = "memory://raw_pcm_16." + std::to_string(reinterpret_cast<uintptr_t>(s.chain));
            sources_.push_back(s);
        }
    }
    static void TearDownTestSuite() {
        for (Source& s : sources_) {
            // The pairs are gone: a view made here takes the last reference and frees the chain.
            Orvane::AudioInMemory::release(s.chain);
            Orvane::Decoder d;
            (void)d.open(s.memoryPath.c_str());
        }
        sources_.clear();
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override {
        if (!testsupport::haveTool("sox")) GTEST_SKIP() << "sox missing";
    }
    std::unique_ptr<Orvane::pcmProviderPair> makePair() const {
        switch (GetParam()) {
            case Kind::Workers: return std::make_unique<Orvane::threadedPcmProviderPair>(false);
            case Kind::Inline: return std::make_unique<Orvane::threadedPcmProviderPair>(true);
            case Kind::Memory: return std::make_unique<Orvane::memoryPcmProviderPair>();
        }
        return nullptr;
    }
    const std::string& pathOf(const Source& s) const { return GetParam() == Kind::Memory ? s.memoryPath : s.file; }
    std::string failingPath() const {
        return GetParam() == Kind::Memory ? "memory://raw_pcm_16.4096" : dir_->file("missing.wav");
    }

    static testsupport::TempDir* dir_;
    static std::vector<Source> sources_;
};
testsupport::TempDir* Stress::dir_ = nullptr;
std::vector<Source> Stress::sources_;

bool waitOpen(Orvane::pcmProviderPair& pair) { return providertest::waitOpen(pair, kWatchdog); }

// One request as the audio thread makes it; `check` sees the response before finishResponse.
template <typename Check>
bool request(Orvane::pcmProvider* p, int startFrame, int frames, Check check) {
    return providertest::request(p, startFrame, frames, kWatchdog, check);
}

// Frames of an answer that differ from the file labelled `label` (0: any audio is wrong).
int wrongFrames(const Orvane::readThreadOutput& r, int label) {
    if (!r.hasAudio) return 0;
    const Orvane::AudiopointerlistElement& e = r.element;
    if (label == 0 || !e.buffers[0]) return std::max(e.lastFrame - e.firstFrame, 1);
    const int16_t* s = static_cast<const int16_t*>(e.buffers[0]);
    int wrong = 0;
    for (int i = e.firstFrame; i < e.lastFrame; i++) {
        int frame = e.positionFrames + (i - e.firstFrame);
        int16_t l = frame < 0 ? 0 : formulaLeft(frame), rr = frame < 0 ? 0 : formulaRight(label, frame);
        if (s[size_t(i) * 2] != l || s[size_t(i) * 2 + 1] != rr) wrong++;
    }
    return wrong;
}

// Descriptors of this process that point at `file`.
int descriptorsOf(const std::string& file) {
    char want[PATH_MAX];
    if (!realpath(file.c_str(), want)) return 0;
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (dirent* e = readdir(d)) {
            char target[PATH_MAX];
            ssize_t len = readlink((std::string("/proc/self/fd/") + e->d_name).c_str(), target, sizeof target - 1);
            if (len <= 0) continue;
            target[len] = 0;
            n += std::strcmp(target, want) == 0;
        }
        closedir(d);
    }
    return n;
}

TEST_P(Stress, OpenCloseReopenWhileTheAudioThreadChecksEveryAnswer) {
    auto pair = makePair();
    // 0 the audio thread runs; 1 the control thread asks it to stop between requests; 2 it has
    // stopped; 3 an open was started: it polls openFinished, takes the new label and runs on.
    std::atomic<int> phase{0};
    std::atomic<int> nextLabel{0}, nextFrames{0};
    std::atomic<bool> stop{false};
    std::atomic<int> wrongAnswers{0}, wrongAfterClose{0}, answers{0}, audioAnswers{0}, stalls{0};

    std::thread audio([&] {
        // The provider calls (in their audio sections) stay free of allocations and locks
        // through every open and close; openFinished, which runs an inline pair's open, is
        // outside them.
        testsupport::RealtimeCheck realtime("stress audio thread");
        std::mt19937 rng(11);
        int label = 0, frames = 0;
        while (!stop.load(std::memory_order_acquire)) {
            int p = phase.load(std::memory_order_acquire);
            if (p == 1) {
                phase.store(2, std::memory_order_release);
                continue;
            }
            if (p == 2) {
                std::this_thread::yield();
                continue;
            }
            if (p == 3) {
                if (pair->openFinished()) {
                    label = nextLabel.load(std::memory_order_relaxed);
                    frames = nextFrames.load(std::memory_order_relaxed);
                    phase.store(0, std::memory_order_release);
                }
                continue;
            }
            Orvane::pcmProvider* provider = (rng() & 1) ? pair->readProvider : pair->shadowProvider;
            int start;
            switch (rng() % 5) {
                case 0: start = INT_MAX; break;
                case 1: start = frames + int(rng() % 100); break;  // at or past the end
                case 2: start = -int(rng() % 3000); break;         // silence first
                default: start = frames > 0 ? int(rng() % unsigned(frames)) : 0;
            }
            int count = 1 + int(rng() % 3000);
            bool ok = request(provider, start, count, [&](const Orvane::readThreadOutput& r) {
                int wrong = wrongFrames(r, label);
                if (wrong && label) wrongAnswers.fetch_add(1, std::memory_order_relaxed);
                if (wrong && !label) wrongAfterClose.fetch_add(1, std::memory_order_relaxed);
                if (r.hasAudio && label) audioAnswers.fetch_add(1, std::memory_order_relaxed);
            });
            if (!ok) stalls.fetch_add(1, std::memory_order_relaxed);
            answers.fetch_add(1, std::memory_order_relaxed);
        }
    });

    std::mt19937 rng(5);
    int descriptorsLeft = 0, closes = 0, failures = 0;
    const Source* last = nullptr;
    for (int cycle = 0; cycle < kCycles && !HasFatalFailure(); cycle++) {
        phase.store(1, std::memory_order_release);
        auto until = clock_type::now() + kWatchdog;
        while (phase.load(std::memory_order_acquire) != 2 && clock_type::now() < until) std::this_thread::yield();
        ASSERT_EQ(phase.load(), 2) << "audio thread did not pause, cycle " << cycle;
        int action = int(rng() % 5);  // 0 close, 1 failed open, else open source action - 2
        const Source* source = action >= 2 ? &sources_[size_t(action - 2)] : nullptr;
        nextLabel.store(source ? source->label : 0, std::memory_order_relaxed);
        nextFrames.store(source ? source->frames : 0, std::memory_order_relaxed);
        if (action == 0) pair->close();
        else if (action == 1) pair->open(failingPath().c_str(), nullptr);
        else pair->open(pathOf(*source).c_str(), nullptr);
        phase.store(3, std::memory_order_release);
        until = clock_type::now() + kWatchdog;
        while (phase.load(std::memory_order_acquire) != 0 && clock_type::now() < until) std::this_thread::yield();
        ASSERT_EQ(phase.load(), 0) << "open did not finish, cycle " << cycle;
        if (source) {
            ASSERT_EQ(pair->openOutput.openErrorCode, 0);
            ASSERT_EQ(pair->openOutput.durationFrames, source->frames);
            last = source;
        } else {
            EXPECT_NE(pair->openOutput.openErrorCode == 0, action == 1);
            (action == 0 ? closes : failures)++;
            if (last && GetParam() != Kind::Memory) descriptorsLeft += descriptorsOf(last->file);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 3000));
    }
    stop.store(true, std::memory_order_release);
    audio.join();
    EXPECT_GT(closes, 10);
    EXPECT_GT(failures, 10);
    EXPECT_GT(audioAnswers.load(), kCycles);
    EXPECT_EQ(stalls.load(), 0);
    EXPECT_EQ(wrongAnswers.load(), 0) << "answers that differ from their file's formula";
    EXPECT_EQ(wrongAfterClose.load(), 0) << "answers with audio after a close or a failed open";
    EXPECT_EQ(descriptorsLeft, 0) << "descriptors of the previous file after a close or a failed open";
    std::printf("%d answers, %d with audio of an open file\n", answers.load(), audioAnswers.load());
}

// A seek at or past the duration answers (the request is served) and leaves the position; the
// next read goes on from where the provider stood. Then, after a close and after a failed open,
// neither provider answers with audio and no descriptor of the file stays open.
TEST_P(Stress, SeekPastTheEndKeepsThePositionAndCloseLeavesNothing) {
    auto pair = makePair();
    const Source& s = sources_[0];
    for (int after : {0, 1}) {  // 0: close, 1: failed open
        SCOPED_TRACE(after ? "failed open" : "close");
        pair->open(pathOf(s).c_str(), nullptr);
        ASSERT_TRUE(waitOpen(*pair));
        ASSERT_EQ(pair->openOutput.openErrorCode, 0);
        for (Orvane::pcmProvider* p : {pair->readProvider, pair->shadowProvider}) {
            int position = 0;
            ASSERT_TRUE(request(p, 1000, 2000, [&](const Orvane::readThreadOutput& r) {
                ASSERT_TRUE(r.hasAudio);
                EXPECT_EQ(r.element.positionFrames, 1000);
                EXPECT_EQ(wrongFrames(r, s.label), 0);
                position = r.positionFrames;
            }));
            for (int start : {s.frames, s.frames + 1, s.frames + 100000, INT_MAX - 1}) {
                SCOPED_TRACE(start);
                ASSERT_TRUE(request(p, start, 0, [&](const Orvane::readThreadOutput& r) {
                    EXPECT_FALSE(r.hasAudio);
                    EXPECT_EQ(r.positionFrames, position);
                }));
            }
            ASSERT_TRUE(request(p, s.frames + 7, 500, [&](const Orvane::readThreadOutput& r) {
                ASSERT_TRUE(r.hasAudio);
                EXPECT_EQ(r.element.positionFrames, position);
                EXPECT_EQ(wrongFrames(r, s.label), 0);
            }));
        }
        if (after) pair->open(failingPath().c_str(), nullptr);
        else pair->close();
        ASSERT_TRUE(waitOpen(*pair));
        for (Orvane::pcmProvider* p : {pair->readProvider, pair->shadowProvider})
            for (int start : {INT_MAX, 0, 5000}) {
                ASSERT_TRUE(request(p, start, 1000, [&](const Orvane::readThreadOutput& r) { EXPECT_FALSE(r.hasAudio); }));
            }
        if (GetParam() != Kind::Memory) {
            EXPECT_EQ(descriptorsOf(s.file), 0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Pairs, Stress, ::testing::Values(Kind::Workers, Kind::Inline, Kind::Memory),
                         [](const ::testing::TestParamInfo<Kind>& i) { return kindName(i.param); });

}  // namespace
