// The delay node, built by the program itself (linked with the extension library, which exports
// it; the factory does not register it): schema and configuration, the refused maximums, where
// an impulse comes out, the cap on delayMs, mono and fast buses, the real-time check.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "nodes/DelayNode.h"
#include "tests/nodes/NodeTestHost.h"
#include "CaseNames.h"

namespace nodetest {
namespace {

using vorlax::extensions::orvane::DelayNode;

float delayMs(const DelayNode& node) { return node.getValue("delayMs").value().convert<float>(); }

bool acceptsChannels(DelayNode& node, uint32_t channels) {
    AudioBusFormatList in{AudioBusFormat{48000, channels, 512}}, out{AudioBusFormat{48000, channels, 512}};
    return node.setBusFormats(in, out);
}

TEST(DelayNode, SchemaConfigurationAndProperty) {
    const NodeTypeInfo info = DelayNode::getNodeTypeInfo();
    EXPECT_EQ(info.getFQTypeName(), "Orvane.Delay");
    EXPECT_EQ(info.displayName, "Delay");
    EXPECT_EQ(info.description, "Applies a delay effect on the incoming audio.");
    EXPECT_EQ(info.categories, (std::vector<std::string>{"Audio Processing", "Effects"}));
    EXPECT_TRUE(info.actions.empty());
    EXPECT_TRUE(info.events.empty());

    const VXAnyMap config = info.getConfiguration("maxDelayMs");
    EXPECT_EQ(config.size(), 3u);  // no default in the record
    EXPECT_EQ(config.at("name").convert<std::string>(), "maxDelayMs");
    EXPECT_EQ(config.at("type").convert<std::string>(), "float");
    EXPECT_EQ(config.at("description").convert<std::string>(),
              "Maximum delay time in milliseconds. Determines buffer size and caps the delayMs property.");

    const VXAnyMap prop = info.getProperty("delayMs");
    EXPECT_EQ(prop.size(), 6u);
    EXPECT_EQ(prop.at("type").convert<std::string>(), "float");
    EXPECT_FALSE(prop.at("readOnly").convert<bool>());
    EXPECT_EQ(prop.at("description").convert<std::string>(), "The delay time in milliseconds.");
    EXPECT_EQ(*prop.at("min").tryGet<float>(), 0.0f);
    EXPECT_EQ(*prop.at("max").tryGet<float>(), 5000.0f);
    EXPECT_EQ(*prop.at("default").tryGet<float>(), 0.0f);

    DelayNode node{VXAnyMap()};
    EXPECT_EQ(node.getConfigurationNames(), std::vector<std::string>{"maxDelayMs"});
    EXPECT_EQ(*node.getConfigurationValue("maxDelayMs").value().tryGet<float>(), 5000.0f);
    EXPECT_EQ(node.getPropertyNames(), std::vector<std::string>{"delayMs"});
    EXPECT_EQ(delayMs(node), 0.0f);
    EXPECT_TRUE(acceptsChannels(node, 1));
    EXPECT_TRUE(acceptsChannels(node, 2));
    EXPECT_FALSE(acceptsChannels(node, 3));
}

// ---- The maximum delay ------------------------------------------------------------------------

struct MaxCase {
    const char* name;
    float maxDelayMs;
    bool refused;
};
void PrintTo(const MaxCase& c, std::ostream* os) { *os << c.name; }

class DelayMaximumTest : public ::testing::TestWithParam<MaxCase> {};

// A maximum that is not a finite number from 0 to 60000 ms is refused by the constructor with
// a message that names the item; an accepted one registers as read.
TEST_P(DelayMaximumTest, RefusedOrRegisteredAsRead) {
    const MaxCase& c = GetParam();
    const VXAnyMap creation{{"maxDelayMs", VXAny(c.maxDelayMs)}};
    if (c.refused) {
        try {
            DelayNode node{creation};
            FAIL() << "created";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find("\"maxDelayMs\""), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("60000"), std::string::npos) << e.what();
        }
        return;
    }
    DelayNode node{creation};
    EXPECT_EQ(*node.getConfigurationValue("maxDelayMs").value().tryGet<float>(), c.maxDelayMs);
}

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr MaxCase kMaxCases[] = {
    {"Zero", 0.0f, false},
    {"Fraction", 0.5f, false},
    {"Largest", 60000.0f, false},
    {"NaN", std::numeric_limits<float>::quiet_NaN(), true},
    {"Infinity", kInf, true},
    {"MinusInfinity", -kInf, true},
    {"Negative", -1.0f, true},
    {"TinyNegative", -0.001f, true},
    {"JustAboveLargest", 60000.004f, true},
    {"Huge", 1e12f, true},
};

INSTANTIATE_TEST_SUITE_P(Table, DelayMaximumTest, ::testing::ValuesIn(kMaxCases),
                         [](const ::testing::TestParamInfo<MaxCase>& p) { return std::string(p.param.name); });

TEST(DelayNode, AKeyOfAnotherTypeIsNotCreated) {
    EXPECT_THROW(DelayNode(VXAnyMap{{"maxDelayMs", VXAny(std::string("100"))}}), std::bad_any_cast);
    EXPECT_THROW(DelayNode(VXAnyMap{{"delayMs", VXAny(std::string("100"))}}), std::bad_any_cast);
    DelayNode node{VXAnyMap()};
    EXPECT_THROW(node.setValue("delayMs", VXAny(true)), std::bad_any_cast);
    EXPECT_EQ(delayMs(node), 0.0f);
}

// "maxDelayMs" 2500.9 builds a 2500 ms line; "delayMs" reads as written until the next block,
// then the cap.
TEST(DelayNode, FractionalMaximumCapsDelayAtItsWholeMilliseconds) {
    DelayNode node{VXAnyMap{{"maxDelayMs", VXAny(2500.9f)}}};
    EXPECT_EQ(*node.getConfigurationValue("maxDelayMs").value().tryGet<float>(), 2500.9f);
    Buses b(2, 256, 44100);
    node.setValue("delayMs", VXAny(4000.0f));
    EXPECT_EQ(delayMs(node), 4000.0f);
    EXPECT_EQ(node.getDelayMs(), 4000.0f);
    ASSERT_TRUE(b.run(node));
    EXPECT_EQ(delayMs(node), 2500.0f);
    node.setDelayMs(-3.0f);
    EXPECT_EQ(delayMs(node), -3.0f);
    ASSERT_TRUE(b.run(node));
    EXPECT_EQ(node.getDelayMs(), 0.0f);

    DelayNode keyed{VXAnyMap{{"delayMs", VXAny(6000.0f)}}};  // default maximum 5000
    EXPECT_EQ(delayMs(keyed), 6000.0f);
    ASSERT_TRUE(b.run(keyed));
    EXPECT_EQ(delayMs(keyed), 5000.0f);
}

// ---- Where an impulse comes out -------------------------------------------------------------

struct ImpulseCase {
    const char* name;
    float delayMs;
    float maxDelayMs;
    uint32_t rate;
    uint32_t channels;
    uint32_t block;
    uint32_t impulseFrame;  // counted from the start of the second block
};
void PrintTo(const ImpulseCase& c, std::ostream* os) { *os << c.name; }

class DelayImpulseTest : public ::testing::TestWithParam<ImpulseCase> {};

// After a first block of silence (in which the mixer's gains and the delay rise from 0), a unit
// impulse comes out at its own frame and trunc(delayMs x rate x 0.001) frames later, each at
// exactly 1 (both at 2 when the delay is 0); every other sample is 0.
TEST_P(DelayImpulseTest, DryAndDelayedImpulseAtExactFrames) {
    const ImpulseCase& c = GetParam();
    DelayNode node{VXAnyMap{{"maxDelayMs", VXAny(c.maxDelayMs)}, {"delayMs", VXAny(c.delayMs)}}};
    ASSERT_TRUE(acceptsChannels(node, c.channels));
    const uint64_t delayFrames = uint64_t(std::trunc(double(c.delayMs) * double(c.rate) * 0.001));
    const uint64_t at = c.block + c.impulseFrame;
    const uint64_t total = at + delayFrames + 3 * c.block;
    Buses b(c.channels, c.block, c.rate);
    std::vector<std::vector<float>> out(c.channels);
    for (uint64_t start = 0; start < total; start += c.block) {
        for (uint32_t ch = 0; ch < c.channels; ++ch)
            for (uint32_t i = 0; i < c.block; ++i) b.in(ch)[i] = (start + i == at) ? 1.0f : 0.0f;
        ASSERT_TRUE(b.run(node));
        for (uint32_t ch = 0; ch < c.channels; ++ch) out[ch].insert(out[ch].end(), b.out(ch), b.out(ch) + c.block);
    }
    ASSERT_TRUE(b.guardsIntact());
    for (uint32_t ch = 0; ch < c.channels; ++ch) {
        int wrong = 0;
        for (uint64_t f = 0; f < out[ch].size(); ++f) {
            float expected = 0.0f;
            if (f == at) expected += 1.0f;
            if (f == at + delayFrames) expected += 1.0f;
            if (out[ch][f] != expected && wrong++ < 5)
                ADD_FAILURE() << "channel " << ch << " frame " << f << ": " << out[ch][f] << ", expected " << expected
                              << " (impulse at " << at << ", delay " << delayFrames << " frames)";
        }
        EXPECT_EQ(wrong, 0) << "channel " << ch;
    }
}

constexpr ImpulseCase kImpulseCases[] = {
    {"TenMs44k", 10.0f, 5000.0f, 44100, 2, 512, 100},
    {"FractionalMs48k", 123.4f, 5000.0f, 48000, 2, 512, 7},
    {"FractionalMs44k", 123.4f, 5000.0f, 44100, 2, 480, 479},
    {"ZeroDelay", 0.0f, 5000.0f, 44100, 2, 256, 13},
    {"SubFrame", 0.01f, 5000.0f, 44100, 2, 256, 0},
    {"OneSecondLongBlocks", 1000.0f, 5000.0f, 48000, 2, 4096, 4000},
    {"FullMaximum", 2500.0f, 2500.9f, 48000, 2, 1024, 1},
    {"MonoAddsChannel0ToItself", 37.5f, 5000.0f, 44100, 1, 512, 300},
    {"ZeroMaximum", 0.0f, 0.0f, 48000, 2, 128, 5},
    {"LargestMaximumShortDelay", 3.0f, 60000.0f, 22050, 2, 64, 63},
};

INSTANTIATE_TEST_SUITE_P(Table, DelayImpulseTest, ::testing::ValuesIn(kImpulseCases),
                         [](const ::testing::TestParamInfo<ImpulseCase>& p) { return std::string(p.param.name); });

// The default node: after the first block, which rises from silence, the output is twice the
// input (delay 0, both mixer inputs at gain 1).
TEST(DelayNode, DefaultNodeDoublesTheInputAfterTheFirstBlock) {
    DelayNode node{VXAnyMap()};
    Buses b(2, 512, 44100);
    for (uint64_t block = 0; block < 8; ++block) {
        for (uint32_t c = 0; c < 2; ++c) fillSignal(b.in(c), 512, c, block * 512);
        ASSERT_TRUE(b.run(node));
        for (uint32_t c = 0; c < 2; ++c) {
            if (block == 0) {
                EXPECT_EQ(b.out(c)[0], 0.0f);
                EXPECT_LT(std::fabs(b.out(c)[1]), std::fabs(2.0f * b.in(c)[1]) + 1e-7f);
                continue;
            }
            for (uint32_t i = 0; i < 512; ++i) ASSERT_EQ(b.out(c)[i], 2.0f * b.in(c)[i]) << block << " " << i;
        }
    }
}

// At bus rates above the 48000 Hz the line is sized for, the longest delay would reach past the
// line: the delay in frames is held so that delay plus block stays inside it (AddressSanitizer
// watches the reads), also for the largest block. An impulse then comes back once, sooner than
// the delay asks for.
TEST(DelayNode, FastBusesStayInsideTheLine) {
    for (uint32_t rate : {192000u, 384000u}) {
        SCOPED_TRACE(rate);
        constexpr uint32_t kBlock = 512;
        DelayNode node{VXAnyMap{{"delayMs", VXAny(5000.0f)}}};
        const uint64_t asked = uint64_t(5000.0 * rate * 0.001), at = kBlock + 3;
        Buses b(1, kBlock, rate);
        std::vector<uint64_t> echoes;
        for (uint64_t start = 0; start < at + asked + kBlock; start += kBlock) {
            for (uint32_t i = 0; i < kBlock; ++i) b.in(0)[i] = start + i == at ? 1.0f : 0.0f;
            ASSERT_TRUE(b.run(node));
            for (uint32_t i = 0; i < kBlock; ++i) {
                if (b.out(0)[i] == 0.0f) continue;
                ASSERT_EQ(b.out(0)[i], 1.0f) << start + i;
                echoes.push_back(start + i);
            }
        }
        ASSERT_EQ(echoes.size(), 2u);
        EXPECT_EQ(echoes[0], at);
        EXPECT_GT(echoes[1], at);
        EXPECT_LT(echoes[1] - at, asked);
        EXPECT_EQ(node.getDelayMs(), 5000.0f);
        EXPECT_TRUE(b.guardsIntact());
    }
    // The largest block at the fastest rate, on a longer line.
    DelayNode node{VXAnyMap{{"maxDelayMs", VXAny(20000.0f)}, {"delayMs", VXAny(20000.0f)}}};
    Buses b(2, 48000, 384000);
    bool finite = true;
    for (uint64_t start = 0; start < 4 * 384000; start += 48000) {
        for (uint32_t c = 0; c < 2; ++c) fillSignal(b.in(c), 48000, c, start);
        ASSERT_TRUE(b.run(node));
        for (uint32_t c = 0; c < 2; ++c)
            for (uint32_t i = 0; i < 48000; ++i) finite = finite && std::isfinite(b.out(c)[i]);
    }
    EXPECT_TRUE(finite);
    EXPECT_TRUE(b.guardsIntact());
}

// ---- Threads ------------------------------------------------------------------------------------

TEST(DelayNode, SteadyStateBlocksNeitherAllocateNorLock) {
    REQUIRE_REALTIME_CHECK();
    for (uint32_t channels : {1u, 2u}) {
        SCOPED_TRACE(std::to_string(channels) + " channels");
        DelayNode node{VXAnyMap{{"delayMs", VXAny(250.0f)}}};
        Buses b(channels, 256, 48000);
        auto block = [&](uint64_t i) {
            for (uint32_t c = 0; c < channels; ++c) fillSignal(b.in(c), 256, c, i * 256);
            return b.run(node);
        };
        checkSteadyState("Delay, " + std::to_string(channels) + " channels", 16, 984, block,
                         [&](int i) { node.setValue("delayMs", VXAny(float(i % 70) * 100.0f - 500.0f)); });
        EXPECT_TRUE(b.guardsIntact());
    }
}

}  // namespace
}  // namespace nodetest
