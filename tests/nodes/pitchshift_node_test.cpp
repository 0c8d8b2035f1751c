// The pitch-shift node through the host: pass-through while off, the pitch of a sox tone moved by
// the cents (its spectral peak found by numpy), a mono bus, a pause that keeps the stretcher's
// held output, the creation keys and properties, the real-time check in steady state, and cents
// written from a control thread while blocks run (ThreadSanitizer in the tsan build).
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <thread>

#include "tests/nodes/NodeTestHost.h"
#include "CaseNames.h"

namespace nodetest {
namespace {

constexpr uint32_t kBlock = 512;

int cents(const TestNode& node) { return node.get("pitchShiftCents").convert<int>(); }

TEST(PitchShiftNode, OffPassesEveryBlockUnchangedOnMonoAndStereo) {
    for (uint32_t channels : {1u, 2u}) {
        SCOPED_TRACE(std::to_string(channels) + " channels");
        TestNode node = createNode("PitchShift", {{"pitchShiftCents", VXAny(700)}});
        ASSERT_TRUE(node.setFormat(44100, channels, kBlock));
        Buses b(channels, kBlock, 44100);
        for (uint64_t block = 0; block < 40; ++block) {
            for (uint32_t c = 0; c < channels; ++c) fillSignal(b.in(c), kBlock, c, block * kBlock);
            ASSERT_TRUE(b.run(node));
            for (uint32_t c = 0; c < channels; ++c)
                for (uint32_t i = 0; i < kBlock; ++i) ASSERT_EQ(b.out(c)[i], b.in(c)[i]) << block << " " << i;
        }
        EXPECT_TRUE(b.guardsIntact());
    }
}

TEST(PitchShiftNode, FormatsOfOneOrTwoMatchingChannels) {
    TestNode node = createNode("PitchShift");
    EXPECT_TRUE(node.setFormat(48000, 1));
    EXPECT_TRUE(node.setFormat(48000, 2));
    EXPECT_FALSE(node.setFormat(48000, 3));
    AudioBusFormatList in{AudioBusFormat{48000, 2, 512}}, out{AudioBusFormat{44100, 2, 512}};
    EXPECT_FALSE(node.processor->setBusFormats(in, out));
}

// ---- The pitch of a tone --------------------------------------------------------------------

struct PitchCase {
    const char* name;
    int cents;
    uint32_t rate;
    uint32_t channels;
    double toneHz;
};
void PrintTo(const PitchCase& c, std::ostream* os) { *os << c.name; }

class PitchShiftToneTest : public ::testing::TestWithParam<PitchCase> {};

// A sox sine through the node in blocks of 512: the first block leaves unchanged (the stretcher
// has no output yet); past the start-up, the spectral peak of the output lies within one cent of
// the tone times 2^(cents / 1200).
TEST_P(PitchShiftToneTest, PeakMovesByTheCentsWithinOneCent) {
    REQUIRE_TOOL("sox");
    const PitchCase& p = GetParam();
    constexpr double kSeconds = 6.0, kSkipSeconds = 1.0;
    testsupport::TempDir dir;
    char cmd[512];
    std::snprintf(cmd, sizeof cmd, "sox -D -q -n -r %u -c %u -e floating-point -b 32 %s synth %g sine %g vol 0.5",
                  p.rate, p.channels, dir.file("tone.wav").c_str(), kSeconds, p.toneHz);
    ASSERT_EQ(testsupport::run(cmd), 0) << cmd;
    testsupport::Audio tone;
    ASSERT_TRUE(testsupport::readAudio(dir.file("tone.wav"), tone));
    ASSERT_EQ(tone.channels, int(p.channels));

    TestNode node = createNode("PitchShift", {{"enabled", VXAny(true)}, {"pitchShiftCents", VXAny(p.cents)}});
    ASSERT_TRUE(node.setFormat(p.rate, p.channels, kBlock));
    Buses b(p.channels, kBlock, p.rate);
    std::vector<float> out;
    const size_t blocks = tone.frames() / kBlock;
    for (size_t block = 0; block < blocks; ++block) {
        for (uint32_t c = 0; c < p.channels; ++c)
            for (uint32_t i = 0; i < kBlock; ++i) b.in(c)[i] = tone.samples[(block * kBlock + i) * p.channels + c];
        ASSERT_TRUE(b.run(node));
        if (block == 0) {
            for (uint32_t c = 0; c < p.channels; ++c)
                for (uint32_t i = 0; i < kBlock; ++i) ASSERT_EQ(b.out(c)[i], b.in(c)[i]) << "first block, frame " << i;
        }
        out.insert(out.end(), b.out(0), b.out(0) + kBlock);
    }
    ASSERT_TRUE(b.guardsIntact());
    const size_t skip = size_t(kSkipSeconds * p.rate);
    ASSERT_TRUE(testsupport::writeFile(dir.file("out.f32"), out.data() + skip, (out.size() - skip) * sizeof(float)));
    int status = -1;
    const std::string got = testsupport::capture(testsupport::python() + " " + testsupport::sourceDir() +
                                                     "/tests/nodes/tone_peak.py " + std::to_string(p.rate) + " " +
                                                     dir.file("out.f32"),
                                                 &status);
    ASSERT_EQ(status, 0) << got;
    const double peakHz = std::stod(got);
    const double expected = p.toneHz * std::exp2(p.cents / 1200.0);
    const double offCents = 1200.0 * std::log2(peakHz / expected);
    std::printf("%s: expected %.3f Hz, peak %.3f Hz (%+.3f cents)\n", p.name, expected, peakHz, offCents);
    EXPECT_LT(std::fabs(offCents), 1.0) << "peak " << peakHz << " Hz, expected " << expected << " Hz";
}

constexpr PitchCase kPitchCases[] = {
    {"OctaveUp48k", 1200, 48000, 2, 440.0},
    {"FifthDown48k", -700, 48000, 2, 440.0},
    {"ThreeSemitonesUp44k", 300, 44100, 2, 440.0},
    {"QuarterToneDown44k", -50, 44100, 2, 1000.0},
    {"TwoOctavesDown48k", -2400, 48000, 2, 1760.0},
    {"MonoOctaveUp44k", 1200, 44100, 1, 440.0},  // channel 0 is both halves of the stereo pair
};

INSTANTIATE_TEST_SUITE_P(Table, PitchShiftToneTest, ::testing::ValuesIn(kPitchCases),
                         [](const ::testing::TestParamInfo<PitchCase>& p) { return std::string(p.param.name); });

// Off stops the feeding without resetting the stretcher: the first block after switching on
// again is what it held, not the input.
TEST(PitchShiftNode, OnAgainAfterAPauseStartsWithTheHeldOutput) {
    TestNode node = createNode("PitchShift", {{"enabled", VXAny(true)}, {"pitchShiftCents", VXAny(1200)}});
    ASSERT_TRUE(node.setFormat(44100, 2, kBlock));
    Buses b(2, kBlock, 44100);
    uint64_t block = 0;
    auto run = [&] {
        for (uint32_t c = 0; c < 2; ++c) fillSignal(b.in(c), kBlock, c, block * kBlock);
        ++block;
        return b.run(node);
    };
    auto unchanged = [&] {
        for (uint32_t c = 0; c < 2; ++c)
            for (uint32_t i = 0; i < kBlock; ++i)
                if (b.out(c)[i] != b.in(c)[i]) return false;
        return true;
    };
    for (int i = 0; i < 40; ++i) ASSERT_TRUE(run());
    EXPECT_FALSE(unchanged());
    node.set("enabled", VXAny(false));
    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(run());
        ASSERT_TRUE(unchanged());
    }
    node.set("enabled", VXAny(true));
    ASSERT_TRUE(run());
    EXPECT_FALSE(unchanged());
}

// ---- Creation keys and properties -------------------------------------------------------------

TEST(PitchShiftNode, CreationKeysAndPropertiesReachTheFlagAndTheStretcher) {
    TestNode plain = createNode("PitchShift");
    EXPECT_FALSE(plain.get("enabled").convert<bool>());
    EXPECT_EQ(cents(plain), 0);
    EXPECT_EQ(plain.node->getPropertyNames(), (std::vector<std::string>{"enabled", "pitchShiftCents"}));
    // The schema lists "pitchShiftCents" first.
    const NodeTypeInfo info = [] {
        for (const NodeTypeInfo& t : factory()->getNodeTypes())
            if (t.typeName == "PitchShift") return t;
        return NodeTypeInfo();
    }();
    std::vector<std::string> schemaOrder;
    for (const auto& [k, v] : info.properties) schemaOrder.push_back(k);
    EXPECT_EQ(schemaOrder, (std::vector<std::string>{"pitchShiftCents", "enabled"}));

    // Outside the range: stored as written, read back as written until the stretcher takes it
    // up at its next input (which limits it and writes the limit back).
    TestNode wide = createNode("PitchShift", {{"pitchShiftCents", VXAny(3000)}});
    EXPECT_EQ(cents(wide), 3000);
    ASSERT_TRUE(wide.setFormat(44100, 2, kBlock));
    Buses b(2, kBlock, 44100);
    ASSERT_TRUE(b.run(wide));
    EXPECT_EQ(cents(wide), 3000) << "an off node feeds nothing";
    wide.set("enabled", VXAny(true));
    ASSERT_TRUE(b.run(wide));
    EXPECT_EQ(cents(wide), 2400);
    wide.set("pitchShiftCents", VXAny(-3001));
    EXPECT_EQ(cents(wide), -3001);
    ASSERT_TRUE(b.run(wide));
    EXPECT_EQ(cents(wide), -2400);

    wide.set("pitchShiftCents", VXAny(-250));
    wide.set("enabled", VXAny(false));
    EXPECT_EQ(cents(wide), -250);
    EXPECT_FALSE(wide.get("enabled").convert<bool>());
    EXPECT_THROW(createNode("PitchShift", {{"pitchShiftCents", VXAny(std::string("12"))}}), std::bad_any_cast);
    EXPECT_THROW(createNode("PitchShift", {{"enabled", VXAny(std::string("yes"))}}), std::bad_any_cast);
}

// ---- Threads ------------------------------------------------------------------------------------

// Steady state with the shift on, cents and the flag written from a control thread meanwhile:
// no allocation, free, lock or system call on the audio thread.
TEST(PitchShiftNode, SteadyStateBlocksNeitherAllocateNorLock) {
    REQUIRE_REALTIME_CHECK();
    for (uint32_t channels : {1u, 2u}) {
        SCOPED_TRACE(std::to_string(channels) + " channels");
        TestNode node = createNode("PitchShift", {{"enabled", VXAny(true)}, {"pitchShiftCents", VXAny(500)}});
        ASSERT_TRUE(node.setFormat(48000, channels, kBlock));
        Buses b(channels, kBlock, 48000);
        auto block = [&](uint64_t i) {
            for (uint32_t c = 0; c < channels; ++c) fillSignal(b.in(c), kBlock, c, i * kBlock);
            return b.run(node);
        };
        checkSteadyState("PitchShift, " + std::to_string(channels) + " channels", 200, 800, block, [&](int i) {
            node.set("pitchShiftCents", VXAny((i * 37) % 4801 - 2400));
            if (i % 16 == 0) node.set("enabled", VXAny(i % 32 != 0));
        });
        EXPECT_TRUE(b.guardsIntact());
    }
}

// Cents written from a control thread while the audio thread runs blocks; the stretcher limits
// and writes back on the audio thread. ThreadSanitizer stays quiet; the output stays finite and
// every value read back is one that was written or its limit.
TEST(PitchShiftNode, CentsWrittenWhileBlocksRun) {
    TestNode node = createNode("PitchShift", {{"enabled", VXAny(true)}});
    ASSERT_TRUE(node.setFormat(44100, 2, kBlock));
#ifdef ORVANE_SANITIZE_BUILD
    constexpr int kBlocks = 400;
#else
    constexpr int kBlocks = 3000;
#endif
    std::atomic<bool> done{false};
    std::atomic<bool> readsInRange{true};
    std::thread control([&] {
        for (int i = 0; !done.load(std::memory_order_acquire); ++i) {
            const int v = (i * 211) % 6001 - 3000;  // -3000 .. 3000, past the range on both sides
            node.set("pitchShiftCents", VXAny(v));
            const int r = cents(node);
            if (r < -3000 || r > 3000) readsInRange = false;
        }
    });
    Buses b(2, kBlock, 44100);
    bool finite = true;
    for (int block = 0; block < kBlocks; ++block) {
        for (uint32_t c = 0; c < 2; ++c) fillSignal(b.in(c), kBlock, c, uint64_t(block) * kBlock);
        b.run(node);
        for (uint32_t c = 0; c < 2; ++c)
            for (uint32_t i = 0; i < kBlock; ++i) finite = finite && std::isfinite(b.out(c)[i]);
    }
    done.store(true, std::memory_order_release);
    control.join();
    EXPECT_TRUE(finite);
    EXPECT_TRUE(readsInRange);
    EXPECT_TRUE(b.guardsIntact());
}

}  // namespace
}  // namespace nodetest
