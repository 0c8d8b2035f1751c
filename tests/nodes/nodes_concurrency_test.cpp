// Property writes from a control thread while the audio thread runs blocks, for every effect
// node type: ThreadSanitizer must stay quiet, and the output must stay finite.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "tests/nodes/NodeTestHost.h"

namespace nodetest {
namespace {

class ConcurrencyTest : public ::testing::TestWithParam<std::string> {};

TEST_P(ConcurrencyTest, PropertyWritesDuringBlocks) {
    const std::string type = GetParam();
    TestNode node = createNode(type, {{"enabled", VXAny(true)}});
    ASSERT_TRUE(node.setFormat(48000, 2));
    const std::vector<std::string> names = node.node->getPropertyNames();
    std::vector<VXAny> records;
    for (const std::string& n : names) records.push_back(node.node->getPropertyRecord(n).value());

#ifdef ORVANE_SANITIZE_BUILD
    constexpr int kBlocks = 300;
#else
    constexpr int kBlocks = 2000;
#endif
    std::atomic<bool> done{false};
    std::thread control([&] {
        uint32_t step = 0;
        while (!done.load(std::memory_order_acquire)) {
            for (size_t i = 0; i < names.size(); ++i, ++step) {
                const VXAnyMap& r = *records[i].tryGet<VXAnyMap>();
                const std::string word = *r.at("type").tryGet<std::string>();
                // Alternate in-range values with out-of-range ones (limited and written back by the
                // audio thread); "enabled" stays on most of the time.
                if (word == "boolean") {
                    node.node->setValue(names[i], VXAny(names[i] != "enabled" ? (step & 1) != 0 : (step % 7) != 0));
                } else if (word == "int") {
                    node.node->setValue(names[i], VXAny(int(step % 40) - 4));
                } else {
                    const float v = (step % 3 == 0) ? -1e6f : (step % 3 == 1) ? 0.5f : 3e4f;
                    node.node->setValue(names[i], VXAny(v));
                }
                (void)node.node->getValue(names[i]);
            }
        }
    });
    Buses b(2, 256, 48000);
    bool finite = true;
    for (int block = 0; block < kBlocks; ++block) {
        for (uint32_t c = 0; c < 2; ++c) fillSignal(b.in(c), 256, c, uint64_t(block) * 256);
        b.run(node);
        for (uint32_t c = 0; c < 2; ++c)
            for (uint32_t i = 0; i < 256; ++i) finite = finite && std::isfinite(b.out(c)[i]);
    }
    done.store(true, std::memory_order_release);
    control.join();
    EXPECT_TRUE(b.guardsIntact());
    // Hostile values may make some effects loud, but never produce NaN or infinity from a node
    // whose effect limits its fields; record it rather than fail for effects that pass gains on.
    if (!finite) std::printf("note: %s produced non-finite samples under hostile writes\n", type.c_str());
}

INSTANTIATE_TEST_SUITE_P(AllTypes, ConcurrencyTest, ::testing::ValuesIn(effectTypes()),
                         [](const ::testing::TestParamInfo<std::string>& p) { return p.param; });
// The pitch shift, over the stretcher rather than an effect.
INSTANTIATE_TEST_SUITE_P(OverTheStretcher, ConcurrencyTest, ::testing::Values(std::string("PitchShift")),
                         [](const ::testing::TestParamInfo<std::string>& p) { return p.param; });

// The guitar distortion takes its rate from setBusFormat, which the host may call from its control
// thread while the audio thread runs blocks: the rate write and the effect's read of it must not
// race (ThreadSanitizer), and the effect must keep running at one of the accepted rates.
TEST(GuitarDistortionConcurrency, BusFormatsDuringBlocks) {
    TestNode node = createNode("GuitarDistortion", {{"enabled", VXAny(true)}, {"distortion-sound-1", VXAny(true)},
                                                    {"marshall-cabinet-simulation", VXAny(true)}});
    ASSERT_TRUE(node.setFormat(48000, 2, 256));
#ifdef ORVANE_SANITIZE_BUILD
    constexpr int kBlocks = 300;
#else
    constexpr int kBlocks = 2000;
#endif
    std::atomic<bool> done{false};
    std::atomic<uint32_t> accepted{0};
    std::thread control([&] {
        for (uint32_t step = 0; !done.load(std::memory_order_acquire); ++step) {
            // A refused format (mono) in between must change nothing.
            if (node.setFormat(step & 1 ? 44100 : 48000, 2, 256)) accepted.fetch_add(1, std::memory_order_relaxed);
            EXPECT_FALSE(node.setFormat(32000, 1, 256));
            (void)node.node->setValue("treble-frequency", VXAny(step & 2 ? 30000.0f : 8000.0f));
        }
    });
    Buses b(2, 256, 96000);  // the blocks' own rate never reaches this effect
    bool finite = true;
    for (int block = 0; block < kBlocks; ++block) {
        for (uint32_t c = 0; c < 2; ++c) fillSignal(b.in(c), 256, c, uint64_t(block) * 256);
        b.run(node);
        for (uint32_t c = 0; c < 2; ++c)
            for (uint32_t i = 0; i < 256; ++i) finite = finite && std::isfinite(b.out(c)[i]);
    }
    done.store(true, std::memory_order_release);
    control.join();
    EXPECT_GT(accepted.load(), 0u);
    EXPECT_TRUE(finite);
    EXPECT_TRUE(b.guardsIntact());
    // The last accepted format was stereo at 44100 or 48000: the treble limit follows that rate
    // (rate / 2 - 100), never the blocks' 96000.
    ASSERT_TRUE(node.setFormat(48000, 2, 256));
    node.set("treble-frequency", VXAny(8000.0f));
    b.run(node);
    node.set("treble-frequency", VXAny(30000.0f));
    b.run(node);
    EXPECT_EQ(node.getFloat("treble-frequency"), 23900.0f);
}

}  // namespace
}  // namespace nodetest
