// The advanced audio player node held by a program (linked, not loaded): the tempo hand-over
// between partners, the partner forgotten when it goes, the quantum and event members.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "OrvaneSharedFields.h"
#include "nodes/AdvancedAudioPlayerNode.h"
#include "tests/support/RealtimeCheck.h"

namespace {

using namespace vorlax;
using vorlax::extensions::orvane::AdvancedAudioPlayerNode;

void block(AdvancedAudioPlayerNode& node, uint32_t channels = 2) {
    std::vector<float> data(size_t(channels) * 256, 7.0f);
    std::vector<float*> table;
    for (uint32_t c = 0; c < channels; ++c) table.push_back(data.data() + size_t(c) * 256);
    AudioBuffer buffer(channels, 256, false, 48000, table.data());
    AudioBus bus(&buffer);
    {
        testsupport::AudioSection section;
        EXPECT_TRUE(node.produce(bus));
    }
    for (float v : data) ASSERT_EQ(v, 0.0f);  // nothing open: a silent bus, whatever its shape
}

double syncToBpm(AdvancedAudioPlayerNode& n) { return Orvane::sharedLoad(n.player().syncToBpm); }

TEST(PlayerNodeProgram, LeaderTempoReachesBothPlayers) {
    AdvancedAudioPlayerNode a{VXAnyMap()};
    auto b = std::make_unique<AdvancedAudioPlayerNode>(VXAnyMap());
    a.setOriginalBpm(120.0);
    b->setOriginalBpm(128.0);
    ASSERT_TRUE(a.setNodeToSyncWith(b.get()));
    a.setMaster(true);
    block(a);
    EXPECT_EQ(syncToBpm(a), 120.0);
    EXPECT_EQ(syncToBpm(*b), 120.0);
    a.setMaster(false);
    block(a);
    EXPECT_EQ(syncToBpm(a), 128.0);
    EXPECT_EQ(syncToBpm(*b), 128.0);
    block(a, 1);  // a mono bus is cleared, not written as stereo

    AdvancedAudioPlayerNode* gone = b.get();
    b.reset();
    EXPECT_EQ(a.getNodeToSyncWith(), nullptr);
    EXPECT_FALSE(a.setNodeToSyncWith(gone));  // a destroyed node is never stored
    block(a);
}

TEST(PlayerNodeProgram, QuantumAndEvents) {
    AdvancedAudioPlayerNode a{VXAnyMap()};
    EXPECT_EQ(a.getMaxQuantumValue(), 4);
    EXPECT_EQ(Orvane::sharedLoad(a.player().defaultQuantum), 16.0);
    EXPECT_EQ(Orvane::sharedLoad(a.player().hlsBufferingSeconds), 2);
    const std::pair<double, int> cases[] = {{8.0, 2}, {2.0, 0}, {-5.0, -1}};
    for (const auto& [q, max] : cases) {
        a.setDefaultQuantum(q);
        EXPECT_EQ(a.getMaxQuantumValue(), max) << q;
    }
    a.load("/nonexistent/file.wav");
    unsigned int event = 0;
    for (int i = 0; i < 400 && event != 2 && event != 10; ++i) {  // past 1, "opening"
        block(a);
        if (unsigned int e = a.getLatestEvent()) event = e;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(event, 2u);  // open failed
}

}  // namespace
