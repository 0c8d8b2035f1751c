// Every effect node's block routine, in steady state on the audio thread, neither allocates nor
// locks (tests/support/RealtimeCheck.h), with the node switched on and off from a control
// thread meanwhile; for each bus width its format rule accepts (mono, stereo, four channels).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/nodes/NodeTestHost.h"

namespace nodetest {
namespace {

class NodeRealtime : public ::testing::TestWithParam<std::string> {};

TEST_P(NodeRealtime, SteadyStateBlocksNeitherAllocateNorLock) {
    REQUIRE_REALTIME_CHECK();
    int widths = 0;
    for (uint32_t channels : {1u, 2u, 4u}) {
        SCOPED_TRACE(std::to_string(channels) + " channels");
        TestNode node = createNode(GetParam(), {{"enabled", VXAny(true)}});
        if (!node.setFormat(44100, channels, 256)) continue;  // not a width its format rule takes
        widths++;
        Buses b(channels, 256, 44100);
        auto block = [&](uint64_t i) {
            for (uint32_t ch = 0; ch < channels; ++ch) fillSignal(b.in(ch), 256, ch, i * 256);
            return b.run(node);
        };
        for (uint64_t i = 0; i < 16; i++) ASSERT_TRUE(block(i));
        std::atomic<bool> stop{false};
        std::thread control([&] {
            for (int i = 0; !stop.load(std::memory_order_relaxed); i++) {
                node.set("enabled", VXAny(i % 2 == 1));
                std::this_thread::sleep_for(std::chrono::microseconds(300));
            }
        });
        {
            testsupport::RealtimeCheck check(GetParam() + ", " + std::to_string(channels) + " channels");
            for (uint64_t i = 16; i < 616; i++) block(i);
        }
        stop = true;
        control.join();
        EXPECT_TRUE(b.guardsIntact());
    }
    EXPECT_GE(widths, 1);
}

INSTANTIATE_TEST_SUITE_P(EveryNode, NodeRealtime, ::testing::ValuesIn(effectTypes()),
                         [](const ::testing::TestParamInfo<std::string>& p) { return p.param; });
// The pitch shift, over the stretcher rather than an effect.
INSTANTIATE_TEST_SUITE_P(OverTheStretcher, NodeRealtime, ::testing::Values(std::string("PitchShift")),
                         [](const ::testing::TestParamInfo<std::string>& p) { return p.param; });

}  // namespace
}  // namespace nodetest
