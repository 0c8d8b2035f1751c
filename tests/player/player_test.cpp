// The advanced audio player through processStereo on a plain thread acting as the audio thread,
// built as the player nodes build it (44100 Hz, no cache points, 2 s read-ahead, rates 0.501 to
// 2.0, no stems) with the rate set before the first block. Fixtures: a frame-index WAV written
// with numpy (left = frame mod 32768, right = frame div 32768), sox tones; references are
// ffmpeg's 16-bit decodes scaled by 1/32767, the player's scaling.
#include "OrvaneAudioBuffers.h"
#include "OrvaneSharedFields.h"
#include "decoder/OrvaneAudioInMemory.h"
#include "player/OrvaneAdvancedAudioPlayer.h"
#include "tests/support/RealtimeCheck.h"
#include "tests/support/TestSupport.h"
#include "tests/player/PlayerTestSupport.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <thread>
#include <vector>

namespace {

using namespace playertest;

std::vector<int16_t> decodeS16(const std::string& path) {
    std::string pcm = path + ".s16";
    testsupport::run("ffmpeg -v error -y -i " + path + " -f s16le -ac 2 -c:a pcm_s16le " + pcm);
    std::vector<uint8_t> b = testsupport::readFile(pcm);
    std::vector<int16_t> s(b.size() / 2);
    std::memcpy(s.data(), b.data(), s.size() * 2);
    return s;
}

// Plays from the first sounding block until `blocksAfterEnd` silent blocks followed the end of
// the track (or `maxFrames`). Blocks are paced at about four times real time so the reader
// keeps ahead; an underrun shows as a mismatch.
struct Played {
    std::vector<float> out;  // from the first block that wrote
    int firstWroteBlock = -1;
    int silentAfter = 0;
};

Played playOut(AdvancedAudioPlayer& p, size_t maxFrames, int blocksAfterEnd = 3, unsigned frames = kBlock) {
    Played r;
    std::vector<float> buffer;
    auto until = clock_type::now() + std::chrono::seconds(60);
    int blockIndex = 0;
    while (clock_type::now() < until && r.out.size() / 2 < maxFrames) {
        bool wrote = block(p, buffer, frames);
        if (wrote && r.firstWroteBlock < 0) r.firstWroteBlock = blockIndex;
        if (r.firstWroteBlock >= 0) {
            r.out.insert(r.out.end(), buffer.begin(), buffer.end());
            if (!wrote && !p.isPlaying()) {
                if (++r.silentAfter >= blocksAfterEnd) break;
            }
        }
        blockIndex++;
        std::this_thread::sleep_for(std::chrono::microseconds(frames * 1000000 / 44100 / 4));
    }
    return r;
}

size_t soundingLength(const std::vector<float>& out) {
    size_t n = out.size() / 2;
    while (n > 0 && out[2 * n - 1] == 0.0f && out[2 * n - 2] == 0.0f) n--;
    return n;
}

class Player : public PlayerFiles {
protected:
    void SetUp() override {
        if (!testsupport::haveTool("sox") || !testsupport::haveTool("ffmpeg")) GTEST_SKIP() << "sox or ffmpeg missing";
    }
    // Frame-index WAV: left = frame mod 32768, right = frame div 32768 (16-bit stereo).
    static std::string frameIndexWav(const std::string& name, int frames, int rate = 44100) {
        std::string path = dir_->file(name);
        EXPECT_TRUE(writeFrameIndexWav(path, frames, rate));
        return path;
    }
    // A 1 kHz sox tone (16-bit stereo, 44.1 kHz, half scale).
    static std::string toneWav(const std::string& name, int seconds) {
        std::string path = dir_->file(name);
        testsupport::run("sox -D -n -r 44100 -c 2 -b 16 " + path + " synth " + std::to_string(seconds) +
                         " sine 1000 vol 0.5 2>/dev/null");
        return path;
    }
};

TEST_F(Player, RenderRefusesShortBlocksAndNoSource) {
    auto p = nodePlayer();
    std::vector<float> buffer(2 * 64, 7.0f);
    EXPECT_FALSE(p->processStereo(buffer.data(), false, 63, 1.0f));
    for (float v : buffer) ASSERT_EQ(v, 7.0f);
    EXPECT_FALSE(p->processStereo(buffer.data(), false, 64, 1.0f));
    EXPECT_FALSE(p->processStereo(nullptr, false, 512, 1.0f));
    for (float v : buffer) ASSERT_EQ(v, 7.0f);
}

// Open outcomes on one player: missing file 1006, too short 2000, garbage 1005, then a good
// file opens (events 1 then 10) and plays.
TEST_F(Player, OpenOutcomesThenAGoodFilePlays) {
    std::string shortWav = dir_->file("short.wav");
    testsupport::run("sox -n -r 44100 -c 2 -b 16 " + shortWav + " trim 0 511s 2>/dev/null");
    std::string garbage = dir_->file("garbage.bin");
    std::vector<uint8_t> g(6000);
    for (size_t i = 0; i < g.size(); i++) g[i] = uint8_t((i * 7919u) >> 3);
    testsupport::writeFile(garbage, g.data(), g.size());
    std::string good = frameIndexWav("good.wav", 30000);

    auto p = nodePlayer();
    struct Case {
        std::string path;
        int code;
    } cases[] = {{dir_->file("missing.wav"), 1006}, {shortWav, 2000}, {garbage, 1005}};
    for (const Case& c : cases) {
        p->open(c.path.c_str());
        std::vector<unsigned> events;
        EXPECT_EQ(openOutcome(*p, &events), 2u) << c.path;
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.front(), 1u);
        EXPECT_EQ(p->getOpenErrorCode(), c.code) << c.path;
        EXPECT_EQ(p->getLatestEvent(), 0u);
    }
    EXPECT_STREQ(AdvancedAudioPlayer::statusCodeToString(2000), "File is too short.");
    EXPECT_STREQ(AdvancedAudioPlayer::statusCodeToString(2001), "Invalid HLS stream.");
    EXPECT_STREQ(AdvancedAudioPlayer::statusCodeToString(1001), "Path is NULL.");

    p->open(good.c_str());
    EXPECT_EQ(p->getLatestEvent(), 1u);
    EXPECT_EQ(openOutcome(*p), 10u);
    EXPECT_EQ(p->getLatestEvent(), 0u);
    // A stereo source does not render through the eight-channel call.
    {
        std::vector<float> o(4 * kBlock * 2, 3.0f);
        float* q = o.data();
        EXPECT_FALSE(p->process8Channels(q, q + 1024, q + 2048, q + 3072, false, kBlock, 1, 1, 1, 1));
        for (float v : o) ASSERT_EQ(v, 3.0f);
    }
    EXPECT_EQ(p->getOpenErrorCode(), 0);
    EXPECT_NEAR(p->getDurationMs(), 30000 * 1000.0 / 44100, 1e-6);
    p->play();
    Played r = playOut(*p, 40000);
    EXPECT_EQ(soundingLength(r.out), 30000u);
}

// A second open with no audio thread running supersedes the pending hand-over instead of
// waiting for it; both return within a bound.
TEST_F(Player, SecondOpenWithoutAudioThreadReturns) {
    std::string good = frameIndexWav("second.wav", 20100);
    auto p = nodePlayer();
    auto t0 = clock_type::now();
    p->open(good.c_str());
    p->open(good.c_str());
    p->open(good.c_str());
    EXPECT_LT(clock_type::now() - t0, std::chrono::seconds(2));
    // Posted after the open returned (before its hand-over): it runs.
    p->play();
    EXPECT_EQ(openOutcome(*p), 10u);
    Played r = playOut(*p, 30000);
    EXPECT_EQ(soundingLength(r.out), 20100u);
}

// An open whose source keeps answering "Buffering" (encoded audio in memory that never
// arrives) is given up when a newer open comes: the newer one returns within a bound, with and
// without an audio thread running, and its file plays; the getters of the reading side read
// their start values after the open.
TEST_F(Player, OpenSupersedesABufferingOpen) {
    std::string good = frameIndexWav("afterbuffering.wav", 20100);
    for (bool audioThread : {false, true}) {
        SCOPED_TRACE(audioThread ? "blocks running" : "no blocks");
        void* chain = Orvane::AudioInMemory::create(1, 0, 100000, false);  // encoded, nothing yet
        ASSERT_NE(chain, nullptr);
        char name[64];
        std::snprintf(name, sizeof name, "memory://audiofile.%llu", (unsigned long long)(uintptr_t)chain);
        auto p = nodePlayer();
        p->open(name);
        std::atomic<bool> stop{false};
        std::thread blocks([&] {
            std::vector<float> buffer;
            while (audioThread && !stop.load()) {
                block(*p, buffer);
                std::this_thread::sleep_for(std::chrono::milliseconds(3));
            }
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the reader retries meanwhile
        const auto t0 = clock_type::now();
        p->open(good.c_str());
        EXPECT_LT(clock_type::now() - t0, std::chrono::seconds(1));
        stop = true;
        blocks.join();
        EXPECT_EQ(p->getCurrentHLSBPS(), 0u);
        EXPECT_EQ(p->getStemName(0)[0], 0);
        EXPECT_EQ(p->getStemColor(3)[0], 0);
        EXPECT_EQ(p->getStemName(4), nullptr);
        EXPECT_EQ(p->getStemColor(4), nullptr);
        p->play();
        std::vector<unsigned> events;
        EXPECT_EQ(openOutcome(*p, &events), 10u);
        Played r = playOut(*p, 30000);
        EXPECT_EQ(soundingLength(r.out), 20100u);
        p.reset();
        Orvane::AudioInMemory::releaseAndFreeIfLast(chain);
    }
}

// Rate 1 at equal rates: bit-exact against ffmpeg's decode for frames 64 to the end minus 64,
// the length exact when the last block holds 64 to 511 frames; a full last block is followed by
// the 64-frame fade tail of its last frame, a last block under 64 frames by the same tail.
TEST_F(Player, RateOnePlaysBitExactStartToEnd) {
    struct Case {
        int frames;
        size_t length;  // sounding frames from the first sounding block
    } cases[] = {
        {44100 * 3 + 300, 44100 * 3 + 300},  // last block 300 frames: exact
        {512 * 200 + 64, 512 * 200 + 64},    // last block 64 frames: exact
        {512 * 200, 512 * 200 + 64},         // full last block: a 64-frame tail follows
        {512 * 200 + 10, 512 * 200 + 64},    // 10 frames: the tail of the previous block's last frame
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frames);
        std::string path = frameIndexWav("index" + std::to_string(c.frames) + ".wav", c.frames);
        std::vector<int16_t> ref = decodeS16(path);
        ASSERT_EQ(ref.size(), size_t(c.frames) * 2);
        auto p = nodePlayer();
        p->open(path.c_str());
        ASSERT_EQ(openOutcome(*p), 10u);
        p->play();
        Played r = playOut(*p, size_t(c.frames) + 8 * kBlock);
        ASSERT_GE(r.out.size() / 2, size_t(c.frames));
        EXPECT_EQ(soundingLength(r.out), c.length);
        size_t mismatches = 0, first = 0;
        const size_t compareEnd = size_t(c.frames) - 64 - (c.frames % 512 < 64 ? c.frames % 512 : 0);
        for (size_t i = 64 * 2; i < compareEnd * 2; i++) {
            const float want = float(ref[i]) * (1.0f / 32767.0f);
            if (r.out[i] != want && mismatches++ == 0) first = i / 2;
        }
        EXPECT_EQ(mismatches, 0u) << "first mismatch at frame " << first;
        EXPECT_TRUE(p->eofRecently());
        EXPECT_FALSE(p->eofRecently());
    }
}


// Seeks at rate 1 and equal rates: exact from 64 frames after the jump (or after the
// resumption, when the target was not buffered), in every case of the table.
TEST_F(Player, SeekTable) {
    std::string path = frameIndexWav("seek.wav", 44100 * 7);
    const double fpm = 44100 * 0.001;
    // Where the new audio starts: in the jump's own block (the target is in the read list),
    // in the first block that writes (paused: the read list is fetched anew), or, for a jump out
    // of the read list while playing, in the block after the shadow reader has cached the
    // target (the old position plays on without a gap until then).
    enum Resume { sameBlock, firstWrite, afterCacheFill };
    struct Case {
        const char* name;
        bool playing;
        int blocksBefore;  // blocks played before the jump
        double ms;
        Resume resume;
    } cases[] = {
        {"paused, not buffered", false, 0, 1000, firstWrite},
        {"paused, buffered", false, 0, 200, sameBlock},
        {"playing, buffered ahead", true, 20, 500, sameBlock},
        {"playing, buffered behind", true, 200, 1500, sameBlock},
        {"playing, not buffered", true, 20, 5000, afterCacheFill},
        {"paused, negative", false, 0, -500, sameBlock},
        {"playing, negative", true, 20, -300, sameBlock},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = nodePlayer();
        p->open(path.c_str());
        ASSERT_EQ(openOutcome(*p), 10u);
        Blocks b;
        if (c.playing) {
            p->play();
            b.run(*p, 1);
            ASSERT_GE(b.runUntilResumed(*p, 2000), 0);
            b.run(*p, c.blocksBefore);
            ASSERT_TRUE(b.wrote.back());
        } else {
            // Paused: until the first read around the start has arrived.
            int guard = 0;
            do b.run(*p, 1);
            while (p->isWaitingForBuffering() && guard++ < 4000);
            ASSERT_FALSE(p->isWaitingForBuffering());
        }
        const long long target = (long long)(c.ms * fpm);
        p->setPosition(c.ms, false, false);
        EXPECT_EQ(p->getDisplayPositionMs(), c.ms);
        if (!c.playing) p->play();
        b.run(*p, 1);
        int at = int(b.wrote.size()) - 1;
        if (c.resume == sameBlock) {
            ASSERT_TRUE(b.wrote[size_t(at)]);
        } else if (c.resume == afterCacheFill) {
            // Until the jump, every block continues the previous one frame for frame.
            const int before = at - 1;
            const long long resumeFrame = (long long)indexOf(b.audio[size_t(before)], 0);
            int guard = 0;
            while (b.mismatches(at, 64, target, 1) != 0 && guard++ < 2000) {
                ASSERT_TRUE(b.wrote[size_t(at)]) << "no gap while the target is cached";
                EXPECT_EQ(b.mismatches(at, 0, resumeFrame + (long long)(at - before) * kBlock, 1), 0u);
                b.run(*p, 1);
                at = int(b.wrote.size()) - 1;
            }
            ASSERT_GT(at - before, 1) << "the target was cached in the jump's own block";
        } else {
            int guard = 0;
            while (!b.wrote.back() && guard++ < 2000) b.run(*p, 1);
            at = int(b.wrote.size()) - 1;
        }
        b.run(*p, 4);
        EXPECT_EQ(b.mismatches(at, 64, target, 5), 0u) << "jump to " << c.ms << " ms";
    }
}

std::string toneCheck(const std::string& args) {
    return testsupport::capture(testsupport::python() + " " + testsupport::sourceDir() + "/tests/player/tone_check.py " + args);
}

double peakHz(const std::string& wav) { return std::stod(toneCheck("peak " + wav)); }

double cents(double f, double ref) { return 1200.0 * std::log2(f / ref); }

// Plays a whole file at a rate and writes what came out (from the first sounding block) as WAV.
Played playFile(const std::string& path, double rate, unsigned outputRate, bool stretch, const std::string& outWav,
                size_t maxFrames) {
    auto p = nodePlayer(rate, outputRate);
    Orvane::sharedStore(p->timeStretchingEnabled, stretch);
    p->open(path.c_str());
    Played r;
    if (openOutcome(*p) != 10u) return r;
    p->play();
    r = playOut(*p, maxFrames);
    testsupport::Audio a;
    a.sampleRate = int(outputRate);
    a.channels = 2;
    a.samples = r.out;
    a.samples.resize(soundingLength(r.out) * 2);
    testsupport::writeFloatWav(outWav, a);
    return r;
}

// Rate and pitch: other output rates, stretching, stretching and resampling, resampling alone.
TEST_F(Player, RatesKeepLengthAndPitch) {
    // A length whose last output block holds 64 to 511 frames at 48 kHz (no fade tail).
    const int D = 44100 * 4 + 3000;
    std::string tone = dir_->file("tone1k.wav");
    // sox takes a length in samples at its default rate, so numpy writes the exact length.
    ASSERT_TRUE(numpyWav(tone, 44100,
                         "t = np.arange(" + std::to_string(D) + ") / 44100.0\n"
                         "s = np.round(0.5 * 32767 * np.sin(2 * np.pi * 1000 * t)).astype('<i2')\n"
                         "x = np.repeat(s, 2).reshape(-1, 2)\n"));

    struct Case {
        const char* name;
        double rate;
        unsigned outputRate;
        bool stretch;
        double lengthTolerance;  // frames: one block plus the stretcher's held frames, N / stretch rate
        double pitch;            // expected tone, Hz
    } cases[] = {
        {"44.1 to 48 kHz", 1.0, 48000, true, 2, 1000},
        {"stretch 0.75", 0.75, 44100, true, 512 + 2048 / 0.75, 1000},
        {"stretch 1.25", 1.25, 44100, true, 512 + 2048 / 1.25, 1000},
        {"stretch 2", 2.0, 44100, true, 512 + 2048 / 2.0, 1000},
        {"stretch 2 and resample 1.5", 3.0, 44100, true, 512 + 2048 / 2.0, 1500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out = dir_->file(std::string("rate") + std::to_string(c.rate) + "_" + std::to_string(c.outputRate) + ".wav");
        Played r = playFile(tone, c.rate, c.outputRate, c.stretch, out, size_t(D / c.rate * 1.2 + 44100));
        const double expected = double(D) / c.rate * double(c.outputRate) / 44100.0;
        EXPECT_NEAR(double(soundingLength(r.out)), expected, c.lengthTolerance);
        const double off = cents(peakHz(out), c.pitch);
        EXPECT_NEAR(off, 0.0, 1.0);
        RecordProperty(std::string(c.name) + " cents", std::to_string(off));
        RecordProperty(std::string(c.name) + " length-expected", std::to_string(double(soundingLength(r.out)) - expected));
    }
}

// Stretching off at 1.5 is resampling by linear interpolation: sox `speed 1.5` in length within
// 2 frames and, for a 1 kHz tone after alignment, at least 50 dB SNR.
TEST_F(Player, ResamplingAloneMatchesSoxSpeed) {
    std::string tone = dir_->file("tone1k_rs.wav");
    testsupport::run("sox -D -n -r 44100 -c 2 -b 16 " + tone + " synth 4 sine 1000 vol 0.5 2>/dev/null");
    std::string ref = dir_->file("sox_speed.wav");
    testsupport::run("sox -D " + tone + " -e floating-point -b 32 " + ref + " speed 1.5 2>/dev/null");
    std::string out = dir_->file("ours_speed.wav");
    Played r = playFile(tone, 1.5, 44100, false, out, 44100 * 4);
    testsupport::Audio reference;
    ASSERT_TRUE(testsupport::readAudio(ref, reference));
    EXPECT_NEAR(double(soundingLength(r.out)), double(reference.frames()), 2.0);
    std::string result = toneCheck("compare " + out + " " + ref + " 10");  // under half the 1500 Hz period
    double lag = 0, snr = 0;
    ASSERT_EQ(std::sscanf(result.c_str(), "%lf %lf", &lag, &snr), 2) << result;
    EXPECT_LE(std::abs(lag), 2.0);
    EXPECT_GE(snr, 50.0) << "lag " << lag;
    RecordProperty("snr_db", std::to_string(snr));
    RecordProperty("lag_frames", std::to_string(lag));
}

// An 8 kHz source rendered at 176.4 kHz: the speed is floored and gated before the sample-rate
// ratio applies, so it plays at its own speed and pitch instead of silence.
TEST_F(Player, LowRateSourceAtHighOutputRate) {
    std::string tone = dir_->file("tone8k.wav");
    testsupport::run("sox -D -n -r 8000 -c 2 -b 16 " + tone + " synth 1 sine 1000 vol 0.5 2>/dev/null");
    std::string out = dir_->file("tone8k_out.wav");
    Played r = playFile(tone, 1.0, 176400, true, out, 176400 * 2);
    EXPECT_NEAR(double(soundingLength(r.out)), 8000 * 22.05, 30.0);
    EXPECT_NEAR(cents(peakHz(out), 1000), 0.0, 1.0);
}

// The expected continuation of a wrap: the first 8 frames after it fade in from the frame kept
// before it (the float32 formula of the player's de-click), then the index itself.
float declicked(float kept, float sample, int j) {
    const float w = float(j + 1) / 8.0f;
    return kept * (1.0f - w) + sample * w;
}

// Frames from block b, frame 0 on, against a model: expected(k) gives the source frame and
// whether the frame is the j-th after a wrap (j < 8) with its kept frame.
struct Expected {
    long long frame;
    int afterWrap;     // -1: plain
    long long kept;    // the source frame before the wrap
};

template <typename Model>
size_t modelMismatches(const Blocks& b, int from, int blocks, int skip, Model model, long long* firstBad) {
    size_t bad = 0;
    for (int j = 0; j < blocks; j++) {
        const std::vector<float>& a = b.audio[size_t(from + j)];
        for (int k = 0; k < int(kBlock); k++) {
            const long long n = (long long)j * kBlock + k;
            if (n < skip) continue;
            const Expected e = model(n);
            for (int c = 0; c < 2; c++) {
                float want = indexSample(e.frame, c);
                if (e.afterWrap >= 0) want = declicked(indexSample(e.kept, c), want, e.afterWrap);
                if (a[size_t(2 * k + c)] != want) {
                    if (bad++ < 3) ADD_FAILURE() << "frame " << n << " ch " << c << ": " << a[size_t(2 * k + c)] << " want " << want << " (source " << e.frame << ")";
                    if (bad == 1) *firstBad = n;
                }
            }
        }
    }
    return bad;
}

// Loops at rate 1: exact wrap frames with the 8-frame de-click, loop counts, the track
// restarting at its end with isLoopingEnabled.
TEST_F(Player, LoopTable) {
    std::string path = frameIndexWav("loop.wav", 44100 * 6);
    const double fpm = 44100 * 0.001;
    struct Case {
        const char* name;
        double startMs, endMs;
        unsigned count;   // 0: endless
        int blocks;       // blocks checked from the jump
    } cases[] = {
        {"endless", 100, 300, 0, 100},
        {"twice, then on", 100, 300, 2, 60},
        {"three times", 200, 450, 3, 90},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = nodePlayer();
        Blocks b;
        ASSERT_GE(b.openAndPlay(*p, path), 0);
        b.run(*p, 4);
        p->loopBetween(c.startMs, c.endMs, true, 255, false, c.count);
        EXPECT_TRUE(p->isLooping());
        b.run(*p, c.blocks);
        const int at = int(b.wrote.size()) - c.blocks;
        const long long sx = (long long)(c.startMs * fpm), e = (long long)(c.endMs * fpm), len = e - sx;
        auto model = [&](long long n) {
            const long long pass = n / len, within = n % len;
            if (c.count != 0 && pass >= (long long)c.count) return Expected{sx + n - (long long)(c.count - 1) * len, -1, 0};
            if (pass > 0 && within < 8) return Expected{sx + within, int(within), e - 1};
            return Expected{sx + within, -1, 0};
        };
        long long firstBad = -1;
        EXPECT_EQ(modelMismatches(b, at, c.blocks, 64, model, &firstBad), 0u) << "first at output frame " << firstBad;
        if (c.count != 0) {
            EXPECT_FALSE(p->isLooping());
        }
    }
}

// Cache points: positions cached ahead (named points, one copied at once from the read list)
// serve later jumps in the jump's own block, exact from 64 frames on; a loop whose start is not
// buffered starts once the shadow reader has cached it, the old position playing on until then.
// With and without reader threads (read-ahead 0 runs the shadow reads inside the block).
TEST_F(Player, CachePointsServeLaterJumps) {
    std::string path = frameIndexWav("cache.wav", 44100 * 20);
    const double fpm = 44100 * 0.001;
    for (unsigned readAhead : {2u, 0u}) {
        SCOPED_TRACE(readAhead ? "reader threads" : "no reader threads");
        // Five named points (eight in all with the engine's own three).
        auto p = std::make_unique<AdvancedAudioPlayer>(44100, 5, readAhead, 0, 0.501f, 2.0f, false);
        Blocks b;
        ASSERT_GE(b.openAndPlay(*p, path), 0);
        b.run(*p, 4);
        p->cachePosition(300, 1);  // inside the read list: copied at once
        const double far[] = {6000, 8500, 11000, 13500, 16000};
        for (int i = 0; i < 4; i++) p->cachePosition(far[i], uint8_t(i + 2));
        p->cachePosition(far[4], 255);
        b.run(*p, 300);  // the playhead stays well before the first far point
        ASSERT_TRUE(b.wrote.back());
        // In an order that also comes back to the points visited first.
        const double jumps[] = {13500, 6000, 16000, 300, 11000, 8500, 6000, 300};
        for (double ms : jumps) {
            SCOPED_TRACE(ms);
            p->setPosition(ms, false, false);
            b.run(*p, 5);
            const int at = int(b.wrote.size()) - 5;
            EXPECT_EQ(b.mismatches(at, 64, (long long)(ms * fpm), 5), 0u) << "jump to " << ms << " ms";
            b.run(*p, 30);
        }

        // A loop far ahead: played once cached, then wrapping exactly.
        const double sMs = 18000, eMs = 18300;
        p->loopBetween(sMs, eMs, true, 9, false);
        b.run(*p, 1);
        int at = int(b.wrote.size()) - 1;
        const int last = at - 1;
        const long long before = indexOf(b.audio[size_t(last)], 0);
        const long long sx = (long long)(sMs * fpm), e = (long long)(eMs * fpm), len = e - sx;
        int guard = 0;
        while (b.mismatches(at, 64, sx, 1) != 0 && guard++ < 2000) {
            ASSERT_TRUE(b.wrote.back()) << "no gap while the loop start is cached";
            ASSERT_EQ(b.mismatches(at, 0, before + (long long)(at - last) * kBlock, 1), 0u);
            b.run(*p, 1);
            at = int(b.wrote.size()) - 1;
        }
        ASSERT_GT(at - last, 1) << "the loop start was cached in the command's own block";
        b.run(*p, 60);
        auto model = [&](long long n) {
            const long long pass = n / len, within = n % len;
            if (pass > 0 && within < 8) return Expected{sx + within, int(within), e - 1};
            return Expected{sx + within, -1, 0};
        };
        long long firstBad = -1;
        EXPECT_EQ(modelMismatches(b, at, 60, 64, model, &firstBad), 0u) << "first at output frame " << firstBad;
        EXPECT_TRUE(p->isLooping());
    }
}

// While a source is still arriving, the shadow reader serves only cache requests inside the part
// already there: a jump beyond it plays on gaplessly where it is, and jumps once the rest has
// arrived and the target is cached (encoded WAV bytes in memory, appended in two parts).
TEST_F(Player, CachedJumpWaitsForTheDownload) {
    std::string path = frameIndexWav("growing.wav", 44100 * 10);
    std::vector<uint8_t> bytes = testsupport::readFile(path);
    ASSERT_GT(bytes.size(), 44100u * 40);
    void* chain = Orvane::AudioInMemory::create(1, 0, unsigned(bytes.size()), false);
    ASSERT_NE(chain, nullptr);
    auto appendBytes = [&](size_t from, size_t to) {
        void* data = std::malloc(to - from);
        std::memcpy(data, bytes.data() + from, to - from);
        Orvane::AudioInMemory::append(chain, data, unsigned(to - from));
    };
    const size_t firstPart = bytes.size() * 35 / 100;
    appendBytes(0, firstPart);
    char name[64];
    std::snprintf(name, sizeof name, "memory://audiofile.%llu", (unsigned long long)(uintptr_t)chain);
    {
        auto p = nodePlayer();
        Blocks b;
        ASSERT_GE(b.openAndPlay(*p, name), 0);
        b.run(*p, 20);
        ASSERT_LT(p->getBufferedEndPercent(), 1.0f);
        const long long target = 44100 * 8;  // 80 %: not there yet
        p->setPosition(8000, false, false);
        const int last = int(b.wrote.size()) - 1;
        const long long before = indexOf(b.audio[size_t(last)], 0);
        b.run(*p, 100);
        for (int j = last + 1; j < int(b.wrote.size()); j++) {
            ASSERT_TRUE(b.wrote[size_t(j)]) << "no gap while the target is not there";
            ASSERT_EQ(b.mismatches(j, 0, before + (long long)(j - last) * kBlock, 1), 0u) << "block " << j;
        }
        appendBytes(firstPart, bytes.size());
        Orvane::AudioInMemory::complete(chain);
        int at = int(b.wrote.size());
        b.run(*p, 1);
        int guard = 0;
        while (b.mismatches(at, 64, target, 1) != 0 && guard++ < 2000) {
            ASSERT_TRUE(b.wrote.back()) << "no gap until the jump";
            b.run(*p, 1);
            at = int(b.wrote.size()) - 1;
        }
        b.run(*p, 4);
        EXPECT_EQ(b.mismatches(at, 64, target, 5), 0u);
    }
    Orvane::AudioInMemory::releaseAndFreeIfLast(chain);
}

// Cache fills and cached jumps make no allocation, lock or system call on the audio thread but
// the wakes of the reader threads.
TEST_F(Player, CachedJumpsAreRealtimeSafe) {
    REQUIRE_REALTIME_CHECK();
    std::string path = frameIndexWav("cachert.wav", 44100 * 12);
    auto p = std::make_unique<AdvancedAudioPlayer>(44100, 4, 2, 0, 0.501f, 2.0f, false);
    Blocks b;
    ASSERT_GE(b.openAndPlay(*p, path), 0);
    b.run(*p, 20);
    std::vector<float> buffer(kBlock * 2);
    testsupport::RealtimeCheck check("cache points and cached jumps");
    for (int i = 0; i < 400; i++) {
        if (i == 10) p->cachePosition(6000, 1);
        if (i == 11) p->cachePosition(9000, 2);
        if (i == 100) p->setPosition(6000, false, false);
        if (i == 150) p->setPosition(9000, false, false);
        if (i == 200) p->setPosition(3000, false, false);  // not cached: waits for the fill
        if (i == 300) p->loopBetween(10500, 10800, true, 3, false);
        block(*p, buffer);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const testsupport::RealtimeCounts counts = check.finish();
    EXPECT_GT(counts.wakes, 0u);
}

// A long read-ahead (20 s) on a longer file: after the first read the read list grows by one
// small read (an eighth of a second) at a time, so after 8 s of play it holds more elements than a
// cache point does. Keeping a buffered position in a cache point, a slip (reverse and back) over
// that list, and a jump to the point make no allocation or system call on the audio thread, and
// the jump lands exactly (from frame 64 of its block).
TEST_F(Player, LongReadAheadCachePointsAreRealtimeSafe) {
    REQUIRE_REALTIME_CHECK();
    std::string path = frameIndexWav("longahead.wav", 44100 * 40);
    auto p = std::make_unique<AdvancedAudioPlayer>(44100, 4, 20, 0, 0.501f, 2.0f, false);
    Blocks b;
    ASSERT_GE(b.openAndPlay(*p, path), 0);
    b.run(*p, 700);
    ASSERT_TRUE(b.wrote.back());
    const int b0 = int(b.audio.size());
    {
        testsupport::RealtimeCheck check("cache points and slips over a read list of many reads");
        for (int i = 0; i < 160; i++) {
            if (i == 10) p->cachePosition(5000, 1);  // behind the playhead, in the read list
            if (i == 20) p->setReverse(true, 4294967295u);
            if (i == 60) p->setReverse(false);
            if (i == 100) p->setPosition(5000, false, false);
            b.run(*p, 1);
        }
        check.finish();
    }
    EXPECT_EQ(b.mismatches(b0 + 100, 64, 220500, 40), 0u);
}

TEST_F(Player, TrackRestartsWithLoopingEnabled) {
    const int N = 512 * 40 + 200;
    std::string path = frameIndexWav("restart.wav", N);
    auto p = nodePlayer();
    Orvane::sharedStore(p->isLoopingEnabled, true);
    Blocks b;
    const int at = b.openAndPlay(*p, path);
    ASSERT_GE(at, 0);
    b.run(*p, 100);
    auto model = [&](long long n) {
        const long long pass = n / N, within = n % N;
        if (pass > 0 && within < 8) return Expected{within, int(within), N - 1};
        return Expected{within, -1, 0};
    };
    long long firstBad = -1;
    EXPECT_EQ(modelMismatches(b, at, 100, 64, model, &firstBad), 0u) << "first at output frame " << firstBad;
    EXPECT_FALSE(p->eofRecently());
    EXPECT_TRUE(p->isPlaying());
}

// Reverse play from 0.5 s runs back through the track start into the silence before it and
// stops at -negativeSeconds (1 s for the nodes' 0).
TEST_F(Player, ReverseStopsBeforeTheTrackStart) {
    std::string path = frameIndexWav("reverse.wav", 44100 * 3);
    auto p = nodePlayer();
    Blocks b;
    ASSERT_GE(b.openAndPlay(*p, path), 0);
    while (p->getPositionMs() < 500) b.run(*p, 1);
    const double from = p->getPositionMs();
    p->setReverse(true);
    const size_t start = b.audio.size();
    int guard = 0;
    while (p->isPlaying() && guard++ < 2000) b.run(*p, 1);
    b.run(*p, 3);
    EXPECT_FALSE(p->isPlaying());
    EXPECT_TRUE(p->isReverse());
    EXPECT_NEAR(p->getPositionMs(), -1000.0, 512 / 44.1);
    // The left channel counts down while there is audio, then silence to the stop.
    std::vector<float> left;
    for (size_t i = start; i < b.audio.size(); i++)
        for (unsigned k = 0; k < kBlock; k++) left.push_back(b.audio[i][2 * k]);
    const size_t sounding = size_t(from * 44.1);
    int rising = 0;
    for (size_t k = 64; k + 64 < sounding; k++) rising += left[k + 1] > left[k] ? 1 : 0;
    EXPECT_EQ(rising, 0);
    const size_t rendered = size_t((from + 1000) * 44.1);
    for (size_t k = sounding + 64; k < left.size(); k++) ASSERT_EQ(left[k], 0.0f) << k;
    EXPECT_GE(left.size(), rendered);
}

float fadeOut(int k) {
    const double c = std::cos(M_PI * k / 128.0);
    return float(c * c);
}

// A pause without deceleration: the next block renders a 64-frame tail faded out with cos²,
// then silence (the block after writes nothing).
TEST_F(Player, PauseRendersAFadedTail) {
    std::string path = frameIndexWav("pause.wav", 44100 * 3);
    auto p = nodePlayer();
    Blocks b;
    ASSERT_GE(b.openAndPlay(*p, path), 0);
    b.run(*p, 10);
    const long long next = (long long)std::llround(p->getPositionMs() * 44.1);
    p->pause();
    EXPECT_FALSE(p->isPlaying());
    b.run(*p, 2);
    const std::vector<float>& tail = b.audio[b.audio.size() - 2];
    EXPECT_TRUE(b.wrote[b.wrote.size() - 2]);
    for (int k = 0; k < 64; k++)
        for (int c = 0; c < 2; c++) ASSERT_EQ(tail[size_t(2 * k + c)], indexSample(next + k, c) * fadeOut(k)) << k;
    for (size_t i = 128; i < tail.size(); i++) ASSERT_EQ(tail[i], 0.0f);
    EXPECT_FALSE(b.wrote.back());
}

// With mix on, the player adds its own signal, faded as with mix off, to the caller's audio:
// the caller's audio is never faded.
TEST_F(Player, MixAddsTheFadedOwnSignal) {
    std::string path = frameIndexWav("mix.wav", 44100 * 2 + 300);
    auto plain = nodePlayer();
    auto mixed = nodePlayer();
    for (auto* p : {plain.get(), mixed.get()}) {
        p->open(path.c_str());
        ASSERT_EQ(openOutcome(*p), 10u);
        // Both wait until the whole file is read, so that neither stalls on a read while the
        // other plays on (the comparison needs both in the same frame every block).
        std::vector<float> buffer;
        auto until = clock_type::now() + std::chrono::seconds(10);
        do {
            block(*p, buffer);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        } while ((p->isWaitingForBuffering() || p->getBufferedEndPercent() < 1.0f) && clock_type::now() < until);
        ASSERT_FALSE(p->isWaitingForBuffering());
        ASSERT_EQ(p->getBufferedEndPercent(), 1.0f);
        p->play();
    }
    const float caller = 0.25f;
    size_t compared = 0, bad = 0;
    for (int i = 0; i < 200; i++) {
        std::vector<float> own;
        const bool wroteOwn = block(*plain, own);
        std::vector<float> sum(kBlock * 2, caller);
        bool wroteSum;
        {
            testsupport::AudioSection section;
            wroteSum = mixed->processStereo(sum.data(), true, kBlock, 1.0f);
        }
        ASSERT_EQ(wroteOwn, wroteSum) << "block " << i;
        for (size_t k = 0; k < sum.size(); k++) {
            compared++;
            if (std::fabs((sum[k] - caller) - own[k]) > 1e-6f) bad++;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(2000));
    }
    EXPECT_GT(compared, 0u);
    EXPECT_EQ(bad, 0u);
}

// Refused calls post nothing and change no flag; huge finite positions are clamped where they
// are converted, so the region's wrap rules still apply.
TEST_F(Player, RefusalsAndClamps) {
    std::string path = frameIndexWav("refuse.wav", 44100 * 10);
    auto p = nodePlayer();
    Blocks b;
    ASSERT_GE(b.openAndPlay(*p, path), 0);
    b.run(*p, 4);
    EXPECT_NEAR(p->getDurationMs(), 10000, 1e-9);
    EXPECT_EQ(p->getDurationSeconds(), 10u);
    p->loopBetween(1000, 1000, false, 255, false);
    p->loopBetween(2000, 1000, false, 255, false);
    p->loop(1000, 0, false, 255, false);
    p->loop(1000, NAN, false, 255, false);
    EXPECT_FALSE(p->isLooping());
    p->setPosition(NAN, false, false);
    p->setPosition(INFINITY, false, false);
    p->seek(NAN);
    const double shown = p->getDisplayPositionMs();
    EXPECT_TRUE(std::isfinite(shown));
    p->seek(0.5);
    EXPECT_EQ(p->getDisplayPositionMs(), 5000);
    EXPECT_FLOAT_EQ(p->getDisplayPositionPercent(), 0.5f);
    // loopBetween's end is capped at the duration.
    p->loopBetween(9000, 999999, true, 255, false);
    EXPECT_TRUE(p->isLooping());
    EXPECT_TRUE(p->msInLoop(9500));
    b.run(*p, 2);
    EXPECT_TRUE(p->msInLoop(9999));
    p->exitLoop();
    EXPECT_FALSE(p->isLooping());
    b.run(*p, 2);
    EXPECT_TRUE(p->msInLoop(-999));
    // A finite but huge position lands inside the region (past its end: at its start).
    p->setPosition(1e300, false, false);
    b.run(*p, 2);
    EXPECT_GE(p->getPositionMs(), -1000.0);
    EXPECT_LE(p->getPositionMs(), 10000.0);
    p->seek(1e200);
    b.run(*p, 2);
    EXPECT_LE(p->getPositionMs(), 10000.0);
    // Field clamps written back by the audio thread.
    Orvane::sharedStore(p->originalBPM, 350.0);
    Orvane::sharedStore(p->pitchShiftCents, 5000);
    Orvane::sharedStore(p->formantCorrection, 2.0f);
    b.run(*p, 1);
    EXPECT_EQ(Orvane::sharedLoad(p->originalBPM), 300.0);
    EXPECT_EQ(Orvane::sharedLoad(p->pitchShiftCents), 2400);
    EXPECT_EQ(Orvane::sharedLoad(p->formantCorrection), 1.0f);
    Orvane::sharedStore(p->originalBPM, 15.0);
    Orvane::sharedStore(p->firstBeatMs, 20000.0);
    b.run(*p, 1);
    EXPECT_EQ(Orvane::sharedLoad(p->originalBPM), 0.0);
    EXPECT_EQ(Orvane::sharedLoad(p->firstBeatMs), 0.0);
    Orvane::sharedStore(p->originalBPM, 120.0);
    b.run(*p, 1);
    Orvane::sharedStore(p->originalBPM, double(NAN));
    b.run(*p, 1);
    EXPECT_EQ(Orvane::sharedLoad(p->originalBPM), 120.0);
    EXPECT_EQ(p->getCurrentBpm(), 120.0);
}

// Raw 16-bit PCM handed over from memory: the player copies it, so the caller may free its
// buffer at once; the memory pair plays it bit-exact.
TEST_F(Player, PCM16FromMemoryIsCopied) {
    const int N = 512 * 30 + 100;
    std::vector<int16_t>* pcm = new std::vector<int16_t>(size_t(N) * 2);
    for (int f = 0; f < N; f++) {
        (*pcm)[size_t(2 * f)] = int16_t(f % 32768);
        (*pcm)[size_t(2 * f + 1)] = int16_t(f / 32768);
    }
    auto p = nodePlayer();
    p->openPCM16AudioInMemory(pcm->data(), 44100, unsigned(N));
    std::fill(pcm->begin(), pcm->end(), int16_t(-1));
    delete pcm;
    EXPECT_EQ(openOutcome(*p), 10u);
    EXPECT_EQ(p->getOpenErrorCode(), 0);
    p->play();
    Played r = playOut(*p, size_t(N) + 4 * kBlock);
    EXPECT_EQ(soundingLength(r.out), size_t(N));
    size_t bad = 0;
    for (long long f = 64; f < N - 64; f++)
        for (int c = 0; c < 2; c++) bad += r.out[size_t(2 * f + c)] != indexSample(f, c) ? 1 : 0;
    EXPECT_EQ(bad, 0u);
    // A second copy replaces the first (the first chain is released).
    std::vector<int16_t> again(size_t(N) * 2, 1000);
    p->openPCM16AudioInMemory(again.data(), 44100, unsigned(N));
    EXPECT_EQ(openOutcome(*p), 10u);
}

// A braking pause, pause(2, 0), on a 1 kHz tone: the pitch falls linearly with the speed, the
// output is silent once the speed is below 0.05 (about 1.9 s) and playback stops at about 2 s.
TEST_F(Player, BrakeFallsLinearlyThenStops) {
    auto p = nodePlayer();
    Blocks b;
    ASSERT_GE(b.openAndPlay(*p, toneWav("brake_tone.wav", 6)), 0);
    b.run(*p, 40);
    p->pause(2.0f, 0);
    const size_t start = b.audio.size();
    int lastWrote = -1;
    for (int i = 0; i < 260; i++) {
        b.run(*p, 1);
        if (b.wrote.back()) lastWrote = i;
    }
    std::vector<float> left;
    for (size_t i = start; i < b.audio.size(); i++)
        for (unsigned k = 0; k < kBlock; k++) left.push_back(b.audio[i][2 * k]);
    // Frequency from the zero crossings in 50 ms windows.
    const size_t w = 2205;
    for (double t = 0.1; t < 1.7; t += 0.2) {
        const size_t a = size_t(t * 44100) - w / 2;
        int crossings = 0;
        for (size_t k = a; k + 1 < a + w; k++) crossings += (left[k] < 0) != (left[k + 1] < 0) ? 1 : 0;
        const double f = crossings / 2.0 / (double(w) / 44100.0);
        EXPECT_NEAR(f, 1000.0 * (1.0 - t / 2.0), 25.0) << "at " << t << " s";
    }
    size_t lastSound = 0;
    for (size_t k = 0; k < left.size(); k++)
        if (left[k] != 0.0f) lastSound = k;
    EXPECT_NEAR(double(lastSound) / 44100.0, 1.91, 0.03);
    EXPECT_NEAR(double(lastWrote + 1) * kBlock / 44100.0, 2.005, 0.03);
    EXPECT_FALSE(p->isPlaying());
    // Play again: it plays on from where the brake left it.
    p->play();
    b.run(*p, 4);
    EXPECT_TRUE(b.wrote.back());
}

// Two players with the player nodes' hand-over (phase and quantum left at -1): a master on a
// 128 BPM click track (syncMode 0, play) and a follower on a 120 BPM track (syncMode 2,
// playSynchronized, default quantum 16 as the nodes set it). The follower's tempo reads 1.0667,
// its mean inter-onset interval over 60 s is 468.75 ms, its onsets stay within one block plus
// 2 ms of the master's, in both processing orders.
TEST_F(Player, BeatSyncFollowsTheMaster) {
    auto clicks = [&](const std::string& name, double bpm) {
        std::string path = dir_->file(name);
        EXPECT_TRUE(numpyWav(path, 44100,
                             "n = 44100 * 70\n"
                             "a = np.zeros(n, dtype=np.float64)\n"
                             "for k in range(int(70 * " + std::to_string(bpm) + " / 60) + 1):\n"
                             "    s = int(round(k * 60.0 / " + std::to_string(bpm) + " * 44100))\n"
                             "    a[s:s + 44] = 0.8\n"
                             "x = np.repeat(np.round(a * 32767).astype('<i2'), 2).reshape(-1, 2)\n"));
        return path;
    };
    const std::string master128 = clicks("clicks128.wav", 128), follower120 = clicks("clicks120.wav", 120);
    auto onsets = [](const std::vector<float>& left) {
        std::vector<double> t;
        size_t quiet = 100000;
        for (size_t k = 0; k < left.size(); k++) {
            if (std::fabs(left[k]) > 0.25f) {
                if (quiet > 4410) t.push_back(double(k) / 44100.0);
                quiet = 0;
            } else {
                quiet++;
            }
        }
        return t;
    };
    for (bool masterFirst : {true, false}) {
        SCOPED_TRACE(masterFirst ? "master's block first" : "follower's block first");
        auto master = nodePlayer();
        auto follower = nodePlayer();
        master->open(master128.c_str());
        follower->open(follower120.c_str());
        ASSERT_EQ(openOutcome(*master), 10u);
        ASSERT_EQ(openOutcome(*follower), 10u);
        syncPair(*master, 128.0, *follower, 120.0);
        std::vector<float> mOut, fOut, buffer;
        auto step = [&](bool m) {
            AdvancedAudioPlayer& self = m ? *master : *follower;
            syncHandOver(self, m ? *follower : *master, m);
            block(self, buffer);
            std::vector<float>& out = m ? mOut : fOut;
            for (unsigned k = 0; k < kBlock; k++) out.push_back(buffer[2 * k]);
        };
        master->play();
        bool followerStarted = false;
        const int blocks = int(62.0 * 44100 / kBlock);
        for (int i = 0; i < blocks; i++) {
            if (!followerStarted && master->isPlaying() && master->getPositionMs() > 1000) {
                follower->playSynchronized();
                followerStarted = true;
            }
            step(masterFirst);
            step(!masterFirst);
            std::this_thread::sleep_for(std::chrono::microseconds(kBlock * 1000000 / 44100 / 8));
        }
        EXPECT_NEAR(Orvane::sharedLoad(follower->playbackRate), 128.0 / 120.0, 1e-4);
        EXPECT_NEAR(follower->getCurrentBpm(), 128.0, 1e-2);
        const std::vector<double> mt = onsets(mOut), ft = onsets(fOut);
        ASSERT_GT(ft.size(), 100u);
        // Mean inter-onset interval: least-squares slope of onset time against index.
        double sx = 0, sy = 0, sxx = 0, sxy = 0;
        const size_t n = ft.size();
        for (size_t i = 0; i < n; i++) {
            sx += double(i);
            sy += ft[i];
            sxx += double(i) * double(i);
            sxy += double(i) * ft[i];
        }
        const double slope = (double(n) * sxy - sx * sy) / (double(n) * sxx - sx * sx);
        EXPECT_NEAR(slope * 1000.0, 468.75, 0.1) << n << " onsets";
        // Each follower onset (after the first two, the start-up) against the nearest master onset.
        double worst = 0;
        for (size_t i = 2; i < n; i++) {
            double best = 1e9;
            for (double m : mt) best = std::min(best, std::fabs(m - ft[i]));
            worst = std::max(worst, best);
        }
        EXPECT_LE(worst * 1000.0, 1000.0 * kBlock / 44100.0 + 2.0) << "worst onset distance";
        RecordProperty(masterFirst ? "ioi_ms_master_first" : "ioi_ms_follower_first", std::to_string(slope * 1000.0));
        RecordProperty(masterFirst ? "worst_ms_master_first" : "worst_ms_follower_first", std::to_string(worst * 1000.0));
    }
}

// Scratching: the scratch speed moves the playhead at that speed, backwards for a negative one;
// ending the scratch returns to forward playback at the tempo.
TEST_F(Player, ScratchSpeedsMoveThePlayhead) {
    auto p = nodePlayer();
    Blocks b;
    ASSERT_GE(b.openAndPlay(*p, toneWav("scratch_tone.wav", 8)), 0);
    while (p->getPositionMs() < 2000) b.run(*p, 1);
    const int second = int(44100 / kBlock);
    auto advance = [&](int blocks) {
        const double before = p->getPositionMs();
        b.run(*p, blocks);
        return p->getPositionMs() - before;
    };
    p->startScratch(0, false);
    EXPECT_TRUE(p->isScratching());
    // Each change settles first: the speed glides over a step and the stretcher plays out the
    // frames it holds from before.
    p->scratch(0.5, 1.0f);
    advance(8);
    EXPECT_NEAR(advance(second), 500.0, 30.0);
    p->scratch(-1.0, 1.0f);
    advance(8);
    EXPECT_TRUE(p->isReverse());
    EXPECT_NEAR(advance(second / 2), -500.0, 30.0);
    p->endScratch(true);
    advance(8);
    EXPECT_FALSE(p->isScratching());
    EXPECT_FALSE(p->isReverse());
    EXPECT_TRUE(p->isPlaying());
    EXPECT_NEAR(advance(second / 2), 500.0, 30.0);
    p->startScratch(0, false);
    p->scratch(0.0, 1.0f);
    b.run(*p, 4);
    EXPECT_FALSE(p->isPlaying());
    EXPECT_FALSE(b.wrote.back());
}

// Pitch bends: a short hold bends at once and ends after the hold; the largest hold value is a
// 100 ms nudge of 4 % of the way (up to 0.5); a hold of 1000 ms or more renews itself every
// 60 ms, 4 % of the way each time, up to its full amount, until it is ended; the playhead moves
// at the bent speed.
TEST_F(Player, PitchBends) {
    auto p = nodePlayer();
    Blocks b;
    ASSERT_GE(b.openAndPlay(*p, toneWav("bend_tone.wav", 10)), 0);
    b.run(*p, 20);
    p->pitchBend(0.5f, false, true, 20);  // limited to 0.3
    b.run(*p, 1);
    EXPECT_NEAR(p->getCurrentPitchBendPercent(), 1.3f, 1e-5f);
    b.run(*p, 3);  // 20 ms is under two blocks
    EXPECT_NEAR(p->getCurrentPitchBendPercent(), 1.0f, 1e-6f);
    p->pitchBend(0.9f, false, true, 4294967295u);
    b.run(*p, 1);
    EXPECT_NEAR(p->getCurrentPitchBendPercent(), 1.0f + 0.04f * 0.5f, 1e-5f);
    b.run(*p, 10);
    EXPECT_NEAR(p->getCurrentPitchBendPercent(), 1.0f, 1e-6f);
    p->pitchBend(0.2f, true, false, 5000);
    const int second = int(44100 / kBlock);
    b.run(*p, 2 * second);
    EXPECT_NEAR(p->getCurrentPitchBendPercent(), 0.8f, 1e-5f);
    const double before = p->getPositionMs();
    b.run(*p, second);
    EXPECT_NEAR(p->getPositionMs() - before, 0.8 * 1000.0 * second * kBlock / 44100.0, 30.0);
    p->endContinuousPitchBend();
    b.run(*p, 2);
    EXPECT_NEAR(p->getCurrentPitchBendPercent(), 1.0f, 1e-6f);
    EXPECT_EQ(Orvane::sharedLoad(p->playbackRate), 1.0);
}

// Eight control threads call the methods while an audio thread plays (ThreadSanitizer's check
// of the shared fields and the ring); playback then still answers a play and a seek.
TEST_F(Player, ControlThreadsDuringPlayback) {
    std::string path = frameIndexWav("busy.wav", 44100 * 3);
    auto p = nodePlayer();
    Orvane::sharedStore(p->isLoopingEnabled, true);
    p->open(path.c_str());
    ASSERT_EQ(openOutcome(*p), 10u);
    p->play();
    underControlThreads(
        *p,
        [&](int t, int i) {
            switch ((i + t) % 8) {
            case 0: p->setPosition(100.0 * (i % 20), false, false); break;
            case 1: p->seek(0.01 * (i % 90)); break;
            case 2: p->loopBetween(200, 400 + i % 100, false, 255, false, i % 3); break;
            case 3: p->exitLoop(); break;
            case 4: p->play(); break;
            case 5: Orvane::sharedStore(p->playbackRate, 0.75 + 0.1 * (i % 8)); break;
            case 6: p->setReverse(i % 2 == 0); break;
            default:
                (void)p->getPositionMs();
                (void)p->getDisplayPositionPercent();
                (void)p->isPlaying();
                (void)p->getLatestEvent();
                break;
            }
        },
        [](int) {});
    p->setReverse(false);
    p->exitLoop();
    Orvane::sharedStore(p->playbackRate, 1.0);
    p->setPosition(500, false, false);
    p->play();
    Blocks b;
    int guard = 0;
    do b.run(*p, 1);
    while (!(b.wrote.back() && p->getPositionMs() > 600) && guard++ < 4000);
    EXPECT_TRUE(p->isPlaying());
    EXPECT_GT(p->getPositionMs(), 600);
}

// Opens one after another while an audio thread renders all along: each open returns within a
// bound and ends in its outcome; the last one plays.
TEST_F(Player, OpensAgainstARenderingThread) {
    std::string good = frameIndexWav("opens.wav", 30000);
    std::string missing = dir_->file("nothing-here.wav");
    auto p = nodePlayer();
    std::atomic<bool> stop{false};
    std::atomic<int> wrote{0};
    std::thread audio([&] {
        std::vector<float> buffer;
        while (!stop.load()) {
            if (block(*p, buffer)) wrote.fetch_add(1);
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    });
    for (int i = 0; i < 40; i++) {
        const bool ok = i % 3 != 1;
        auto t0 = clock_type::now();
        p->open((ok ? good : missing).c_str());
        EXPECT_LT(clock_type::now() - t0, std::chrono::seconds(1));
        if (i % 2 == 0) p->play();
        unsigned e = 0;
        auto until = clock_type::now() + std::chrono::seconds(3);
        while (clock_type::now() < until && (e = p->getLatestEvent()) != 2 && e != 10)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        EXPECT_EQ(e, ok ? 10u : 2u) << "open " << i;
    }
    const int before = wrote.load();
    p->play();
    auto until = clock_type::now() + std::chrono::seconds(3);
    while (clock_type::now() < until && wrote.load() < before + 20) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    stop.store(true);
    audio.join();
    EXPECT_GE(wrote.load(), before + 20);
}

// Construction and destruction (reader threads started and ended) a thousand times.
TEST_F(Player, CreateDestroyCycles) {
    auto t0 = clock_type::now();
    for (int i = 0; i < 1000; i++) {
        AdvancedAudioPlayer p(44100, 0, 2, 0, 0.501f, 2.0f, false);
        if (i % 100 == 0) Orvane::sharedStore(p.playbackRate, 1.5);
    }
    EXPECT_LT(clock_type::now() - t0, std::chrono::seconds(120));
}

// Steady play, seeks and loops make no allocation, lock or system call on the audio thread other
// than the wake of a reader thread.
TEST_F(Player, SteadyPlayIsRealtimeSafe) {
    REQUIRE_REALTIME_CHECK();
    std::string path = frameIndexWav("steady.wav", 44100 * 4);
    auto p = nodePlayer();
    p->open(path.c_str());
    ASSERT_EQ(openOutcome(*p), 10u);
    p->play();
    std::vector<float> buffer(kBlock * 2);
    for (int i = 0; i < 20; i++) {
        block(*p, buffer);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    testsupport::RealtimeCheck check("steady play, seeks and loops");
    for (int i = 0; i < 400; i++) {
        // Jumps inside and out of the read list, back to a cached start, a loop and its end.
        if (i == 100) p->setPosition(3000, false, false);
        if (i == 150) p->setPosition(200, false, false);
        if (i == 200) p->setPosition(0, false, false);
        if (i == 250) p->loopBetween(100, 400, true, 255, false);
        if (i == 330) p->exitLoop();
        block(*p, buffer);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const testsupport::RealtimeCounts counts = check.finish();
    EXPECT_GT(counts.wakes, 0u);  // the reader thread was woken for the reads
}

}  // namespace
