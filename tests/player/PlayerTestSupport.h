#pragma once
// Helpers of the player tests: a player built as the player nodes build it (0 cache points, 2 s
// read-ahead, rates 0.501 to 2.0, no stems) with the rate set before the first block, blocks run
// as the audio thread runs them, numpy-written WAV fixtures, and the frame-index fixture's
// samples (left = frame mod 32768, right = frame div 32768, scaled by 1/32767 as the player
// scales them).
#include "OrvaneAudioBuffers.h"
#include "OrvaneSharedFields.h"
#include "player/OrvaneAdvancedAudioPlayer.h"
#include "tests/support/RealtimeCheck.h"
#include "tests/support/TestSupport.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace playertest {

using Orvane::AdvancedAudioPlayer;
using clock_type = std::chrono::steady_clock;

inline constexpr unsigned kBlock = 512;

inline std::unique_ptr<AdvancedAudioPlayer> nodePlayer(double rate = 1.0, unsigned outputRate = 44100) {
    auto p = std::make_unique<AdvancedAudioPlayer>(outputRate, 0, 2, 0, 0.501f, 2.0f, false);
    Orvane::sharedStore(p->playbackRate, rate);
    return p;
}

// One block as the audio thread runs it; a block that wrote nothing is silence.
inline bool block(AdvancedAudioPlayer& p, std::vector<float>& buffer, unsigned frames = kBlock) {
    buffer.assign(size_t(frames) * 2, 0.0f);
    testsupport::AudioSection section;
    bool wrote = p.processStereo(buffer.data(), false, frames, 1.0f);
    if (!wrote) std::fill(buffer.begin(), buffer.end(), 0.0f);
    return wrote;
}

// Runs blocks until an outcome event (anything after 1, "opening") arrives; 0 after 3 s.
inline unsigned openOutcome(AdvancedAudioPlayer& p, std::vector<unsigned>* events = nullptr) {
    std::vector<float> buffer;
    auto until = clock_type::now() + std::chrono::seconds(3);
    while (clock_type::now() < until) {
        unsigned e = p.getLatestEvent();
        if (e && events) events->push_back(e);
        if (e && e != 1) return e;
        block(p, buffer);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return 0;
}

// Writes a 16-bit stereo WAV whose frames a numpy script computes: `body` sets x, an (n, 2)
// array of '<i2'. True when the script ran.
inline bool numpyWav(const std::string& path, int rate, const std::string& body) {
    const std::string script = "import numpy as np, wave\n" + body +
                               "w = wave.open('" + path + "', 'wb')\n"
                               "w.setnchannels(2); w.setsampwidth(2); w.setframerate(" + std::to_string(rate) + ")\n"
                               "w.writeframes(np.ascontiguousarray(x).tobytes()); w.close()\n";
    testsupport::writeFile(path + ".py", script.data(), script.size());
    return testsupport::run(testsupport::python() + " " + path + ".py") == 0;
}

// Frame-index WAV: left = frame mod 32768, right = frame div 32768 (16-bit stereo).
inline bool writeFrameIndexWav(const std::string& path, int frames, int rate = 44100) {
    return numpyWav(path, rate,
                    "n = " + std::to_string(frames) + "\n"
                    "f = np.arange(n, dtype=np.int64)\n"
                    "x = np.empty((n, 2), dtype='<i2')\n"
                    "x[:, 0] = f % 32768\n"
                    "x[:, 1] = f // 32768\n");
}

// The frame's index read back from an output frame of the frame-index fixture.
inline long long indexOf(const float* frame) {
    return std::lround(frame[0] * 32767.0f) + 32768LL * std::lround(frame[1] * 32767.0f);
}
// The same at output frame k of a recorded block.
inline long long indexOf(const std::vector<float>& block, int k) { return indexOf(block.data() + 2 * size_t(k)); }

// The frame-index fixture's sample at a frame (silence before frame 0), as the player scales it.
inline float indexSample(long long frame, int channel) {
    if (frame < 0) return 0.0f;
    const int16_t v = int16_t(channel == 0 ? frame % 32768 : frame / 32768);
    return float(v) * (1.0f / 32767.0f);
}

// Blocks recorded one by one, with whether each wrote.
struct Blocks {
    std::vector<std::vector<float>> audio;
    std::vector<bool> wrote;
    void run(AdvancedAudioPlayer& p, int count) {
        std::vector<float> buffer;
        for (int i = 0; i < count; i++) {
            wrote.push_back(block(p, buffer));
            audio.push_back(buffer);
            std::this_thread::sleep_for(std::chrono::microseconds(kBlock * 1000000 / 44100 / 4));
        }
    }
    // Runs until a block writes after one that did not (the resumption); its index, or -1.
    int runUntilResumed(AdvancedAudioPlayer& p, int limit) {
        bool silent = !wrote.empty() && !wrote.back();
        for (int i = 0; i < limit; i++) {
            run(p, 1);
            if (wrote.back() && silent) return int(wrote.size()) - 1;
            if (!wrote.back()) silent = true;
        }
        return -1;
    }
    // Opens `path`, plays, and runs until the first block that writes; its index (-1: none).
    int openAndPlay(AdvancedAudioPlayer& p, const std::string& path) {
        p.open(path.c_str());
        if (openOutcome(p) != 10u) return -1;
        p.play();
        run(p, 1);
        return wrote.back() ? int(wrote.size()) - 1 : runUntilResumed(p, 4000);
    }
    // Frames `from` .. end of `blocks` blocks starting at block b hold the index from `frame`.
    size_t mismatches(int b, int from, long long frame, int blocks) const {
        size_t bad = 0;
        for (int j = 0; j < blocks; j++) {
            const std::vector<float>& a = audio[size_t(b + j)];
            for (int k = (j == 0 ? from : 0); k < int(kBlock); k++) {
                const long long f = frame + (long long)j * kBlock + k;
                if (a[size_t(2 * k)] != indexSample(f, 0) || a[size_t(2 * k + 1)] != indexSample(f, 1)) bad++;
            }
        }
        return bad;
    }
};

// A master and a follower as the player nodes set them up for sync: default quantum 16, phase
// and quantum handed over as -1 (none), their BPMs, the follower with beat sync (syncMode 2).
inline void syncPair(AdvancedAudioPlayer& master, double masterBpm, AdvancedAudioPlayer& follower, double followerBpm) {
    for (auto* p : {&master, &follower}) {
        Orvane::sharedStore(p->defaultQuantum, 16.0);
        Orvane::sharedStore(p->syncToPhase, -1.0);
        Orvane::sharedStore(p->syncToQuantum, -1.0);
    }
    Orvane::sharedStore(master.originalBPM, masterBpm);
    Orvane::sharedStore(follower.originalBPM, followerBpm);
    Orvane::sharedStore(follower.syncMode, 2);
}

// The nodes' hand-over before a block of `self`: the leader's tempo to both, the ms since the
// last beat crossed.
inline void syncHandOver(AdvancedAudioPlayer& self, AdvancedAudioPlayer& partner, bool selfLeads) {
    const double bpm = (selfLeads ? self : partner).getCurrentBpm();
    Orvane::sharedStore(self.syncToBpm, bpm);
    Orvane::sharedStore(partner.syncToBpm, bpm);
    Orvane::sharedStore(self.syncToMsElapsedSinceLastBeat, partner.getMsElapsedSinceLastBeat());
    Orvane::sharedStore(partner.syncToMsElapsedSinceLastBeat, self.getMsElapsedSinceLastBeat());
}

// Eight control threads run `action`(thread, step) 300 times each (with a short pause every 16
// steps) while an audio thread runs blocks every half millisecond, `beforeBlock`(block) before
// each; returns when all have ended.
template <typename Action, typename BeforeBlock>
void underControlThreads(AdvancedAudioPlayer& p, Action action, BeforeBlock beforeBlock) {
    std::atomic<bool> stop{false};
    std::thread audio([&] {
        std::vector<float> buffer;
        for (int n = 0; !stop.load(); n++) {
            beforeBlock(n);
            block(p, buffer);
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    });
    std::vector<std::thread> control;
    for (int t = 0; t < 8; t++) {
        control.emplace_back([&, t] {
            for (int i = 0; i < 300; i++) {
                action(t, i);
                if (i % 16 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    for (auto& c : control) c.join();
    stop.store(true);
    audio.join();
}

// A test suite with the buffer pool started and a temporary folder for its fixtures.
class PlayerFiles : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(Orvane::AudiobufferPool::initialize());
        dir_ = new testsupport::TempDir();
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static inline testsupport::TempDir* dir_ = nullptr;
};

}  // namespace playertest
