#pragma once
// A small graph of player nodes for the sync tests: each player renders into its own stereo bus
// once per block, blocks paced at a multiple of real time (the reader threads must keep up, as
// with a real audio callback), each player's left channel kept. Click tracks come from
// click_track.py (numpy); onsets from aubioonset.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/RealtimeCheck.h"
#include "tests/support/TestSupport.h"
#include "vorlax/VorlaxSDK.h"

namespace playergraph {

using namespace vorlax;

constexpr uint32_t kRate = 48000, kBlock = 512;
constexpr double kBlockMs = 1000.0 * kBlock / kRate;
constexpr double kOnsetHopMs = 1000.0 * 64 / kRate;  // aubioonset's time step here

// One source node with its bus and what it rendered.
struct Player {
    explicit Player(std::unique_ptr<Node> n) : node(std::move(n)) {
        source = dynamic_cast<SingleBusAudioSourceNode*>(node.get());
        EXPECT_NE(source, nullptr);
        left.resize(kBlock);
        right.resize(kBlock);
        table[0] = left.data();
        table[1] = right.data();
        buffer = std::make_unique<AudioBuffer>(2, kBlock, false, kRate, table);
        buses = AudioBusList{AudioBus(buffer.get())};
        AudioBusFormatList none, out{AudioBusFormatList{AudioBusFormat{kRate, 2, kBlock}}};
        EXPECT_TRUE(source->setBusFormats(none, out));
    }
    Result<VXAny> call(const std::string& action, const VXAnyMap& parameters = VXAnyMap()) {
        Result<VXAny> r = node->callAction(action, parameters);
        EXPECT_FALSE(r.hasError()) << action << ": " << r.errorMessage();
        return r;
    }
    std::unique_ptr<Node> node;
    SingleBusAudioSourceNode* source = nullptr;
    std::vector<float> left, right, recorded;  // recorded: the left channel of every block
    float* table[2];
    std::unique_ptr<AudioBuffer> buffer;
    AudioBusList buses;
};

// Runs `blocks` blocks of every player in order, `speed` times faster than real time; `after`
// (block index) runs after each block.
template <typename After>
void run(std::vector<Player*> players, uint32_t blocks, double speed, After after) {
    const auto t0 = std::chrono::steady_clock::now();
    for (uint32_t b = 0; b < blocks; ++b) {
        std::this_thread::sleep_until(t0 + std::chrono::duration<double>(b * kBlockMs / 1000.0 / speed));
        for (Player* p : players) {
            {
                testsupport::AudioSection section;
                EXPECT_TRUE(p->source->produce(p->buses));
            }
            p->recorded.insert(p->recorded.end(), p->left.begin(), p->left.end());
        }
        after(b);
    }
}
inline void run(std::vector<Player*> players, uint32_t blocks, double speed) {
    run(players, blocks, speed, [](uint32_t) {});
}

// A click track made by click_track.py.
inline std::string clickTrack(testsupport::TempDir& dir, const std::string& name, double bpm, double firstBeatMs,
                              double seconds, double hz = 3000) {
    const std::string path = dir.file(name);
    std::ostringstream cmd;
    cmd << testsupport::python() << " " << testsupport::sourceDir() << "/tests/nodes/click_track.py " << path << " "
        << bpm << " " << firstBeatMs << " " << seconds << " " << hz;
    EXPECT_EQ(testsupport::run(cmd.str()), 0) << cmd.str();
    return path;
}

// Onset times (ms from the first recorded sample) that aubioonset finds in `samples` (mono): the
// energy detector, hop 64 (1.33 ms), at most one onset per 200 ms (a click a beat; the time
// stretcher's output of a click has more than one rise for the default detector).
inline std::vector<double> onsetsMs(testsupport::TempDir& dir, const std::string& name,
                                    const std::vector<float>& samples) {
    testsupport::Audio a;
    a.sampleRate = int(kRate);
    a.channels = 1;
    a.samples = samples;
    const std::string path = dir.file(name);
    EXPECT_TRUE(testsupport::writeFloatWav(path, a));
    int status = -1;
    const std::string text = testsupport::capture("aubioonset -i " + path + " -O energy -H 64 -M 0.2 -T ms 2>/dev/null", &status);
    EXPECT_EQ(status, 0) << text;
    std::vector<double> ms;
    std::istringstream in(text);
    for (double v; in >> v;) ms.push_back(v);
    return ms;
}

inline VXAnyMap mapOf(std::initializer_list<std::pair<const char*, VXAny>> entries) {
    VXAnyMap m;
    for (const auto& [k, v] : entries) m.set(k, v);
    return m;
}

}  // namespace playergraph
