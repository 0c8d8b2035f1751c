// The vocal pitch-correction node through the host: its schema and creation keys (enabled from
// an empty map although the schema lists false), its format rule, pass-through while switched
// off, the corrector's limits and the values it treats as others, and numpy's sung-like tones
// (tests/autotune/vocal.py) moved to the scale on mono and stereo buses, sample for sample what
// the library's corrector gives run directly.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <thread>

#include "OrvaneSharedFields.h"
#include "autotune/autotune.h"
#include "tests/autotune/VocalSignals.h"
#include "tests/nodes/NodeTestHost.h"
#include "tests/nodes/SchemaRows.h"
#include "tests/nodes/VoiceNodes.h"

namespace nodetest {
namespace {

using Orvane::AutomaticVocalPitchCorrection;

const char* const kType = "AutomaticVocalPitchCorrection";
const TypeHeader kHeader = {kType, "Automatic Vocal Pitch Correction",
                            "Applies automatic vocal pitch correction on the incoming audio."};
const SchemaRow kRows[] = {
    {kType, "enabled", "boolean", N, N, 0, "Enables the effect."},
    {kType, "speed", "int", N, N, 2, "Tuner speed. 0=SUBTLE, 1=MEDIUM, 2=EXTREME."},
    {kType, "range", "int", N, N, 0, "Vocal range for pitch detection. 0=WIDE, 1=BASS, 2=TENOR, 3=ALTO, 4=SOPRANO."},
    {kType, "scale", "int", N, N, 0, "Musical scale for pitch correction. 0=CHROMATIC, 1=CMAJOR/AMINOR, etc."},
    {kType, "frequencyOfA", "float", 410, 470, 440, "Frequency for middle A in Hz. 410 to 470."},
};

TEST(VocalNodeSchema, RecordsFrequencyOfAFirstAndAsRegistered) {
    NodeTypeInfo info;
    for (const NodeTypeInfo& t : factory()->getNodeTypes())
        if (t.typeName == kType) info = t;
    ASSERT_EQ(info.typeName, kType);
    EXPECT_EQ(keysOf(info.properties),
              (std::vector<std::string>{"frequencyOfA", "enabled", "speed", "range", "scale"}));
    EXPECT_EQ(keysOf(info.getProperty("frequencyOfA")),
              (std::vector<std::string>{"description", "type", "readOnly", "min", "max", "default"}));
    EXPECT_EQ(keysOf(info.getProperty("scale")), (std::vector<std::string>{"type", "readOnly", "description", "default"}));
    TestNode n = createNode(kType);
    std::vector<std::string> names;
    for (const SchemaRow& r : kRows) {
        names.push_back(r.name);
        const VXAnyMap registered = n.node->getPropertyRecord(r.name).value().convert<VXAnyMap>();
        EXPECT_EQ(keysOf(registered), keysOf(info.getProperty(r.name))) << r.name;
        EXPECT_FALSE(n.node->isPropertyReadOnly(r.name));
    }
    EXPECT_EQ(n.node->getPropertyNames(), names);
    EXPECT_EQ(n.node->getDisplayName(), "Automatic Vocal Pitch Correction");
    REQUIRE_TOOL("sox");  // Debian's python3 comes with the reference tools
    std::vector<const SchemaRow*> rows;
    for (const SchemaRow& r : kRows) rows.push_back(&r);
    EXPECT_EQ(vxrunCanonicalSchema(kType), canonicalSchema(rows, kHeader));
}

TEST(VocalNodeProperties, CreationKeysAndTheCorrectorsOwnValues) {
    TestNode empty = createNode(kType);
    EXPECT_TRUE(empty.get("enabled").convert<bool>());  // the schema says false
    EXPECT_EQ(empty.get("speed").convert<int>(), 2);
    EXPECT_EQ(empty.get("range").convert<int>(), 0);
    EXPECT_EQ(empty.get("scale").convert<int>(), 0);
    EXPECT_EQ(empty.getFloat("frequencyOfA"), 440.0f);

    TestNode full = createNode(kType, {{"enabled", VXAny(false)},
                                       {"speed", VXAny(1)},
                                       {"range", VXAny(3)},
                                       {"scale", VXAny(13)},
                                       {"frequencyOfA", VXAny(432.0f)}});
    EXPECT_FALSE(full.get("enabled").convert<bool>());
    EXPECT_EQ(full.get("speed").convert<int>(), 1);
    EXPECT_EQ(full.get("range").convert<int>(), 3);
    EXPECT_EQ(full.get("scale").convert<int>(), 13);
    EXPECT_EQ(full.getFloat("frequencyOfA"), 432.0f);

    for (const SchemaRow& r : kRows) {
        EXPECT_THROW(createNode(kType, {{r.name, VXAny("12")}}), std::bad_any_cast) << r.name;
        EXPECT_THROW(empty.node->setValue(r.name, VXAny("0.25")), std::bad_any_cast) << r.name;
    }
    EXPECT_THROW(createNode(kType, {{"enabled", VXAny(1)}}), std::bad_any_cast);
    EXPECT_TRUE(empty.get("enabled").convert<bool>());
    // Any integer is stored; the corrector limits only the reference pitch, at its next block.
    empty.set("scale", VXAny(99));
    empty.set("frequencyOfA", VXAny(500.0f));
    EXPECT_EQ(empty.getFloat("frequencyOfA"), 500.0f);
    Buses b(1, 128, 48000);
    ASSERT_TRUE(b.run(empty));
    EXPECT_EQ(empty.getFloat("frequencyOfA"), 470.0f);
    EXPECT_EQ(empty.get("scale").convert<int>(), 99);
}

TEST(VocalNodeFormats, MatchingFormatsOfAtMostTwoChannels) {
    TestNode n = createNode(kType);
    EXPECT_TRUE(n.setFormat(48000, 1));
    EXPECT_TRUE(n.setFormat(44100, 2));
    EXPECT_FALSE(n.setFormat(48000, 3));
    AudioBusFormat in{48000, 2, 512}, out{44100, 2, 512};
    EXPECT_FALSE(n.processor->setBusFormat(in, out));
}

// The node on host buses of 256 frames against the library's corrector on the same blocks (mono,
// or interleaved stereo); `configure` sets the node and the corrector alike.
struct Outputs {
    std::vector<float> node, library;  // the node's output and the corrector's, interleaved when stereo
    bool returned = true;
};

template <typename Configure>
Outputs runBoth(const std::vector<float>& x, uint32_t channels, const VXAnyMap& creation, Configure configure) {
    const uint32_t frames = 256, rate = 48000;
    TestNode n = createNode(kType, creation);
    AutomaticVocalPitchCorrection t;
    configure(t);
    Buses b(channels, frames, rate);
    Outputs r;
    r.library = x;
    const size_t total = x.size() / channels;
    r.node = x;
    for (size_t at = 0; at + frames <= total; at += frames) {
        for (uint32_t c = 0; c < channels; ++c)
            for (uint32_t i = 0; i < frames; ++i) b.in(c)[i] = x[(at + i) * channels + c];
        r.returned = b.run(n) && r.returned;
        for (uint32_t c = 0; c < channels; ++c)
            for (uint32_t i = 0; i < frames; ++i) r.node[(at + i) * channels + c] = b.out(c)[i];
        float* block = r.library.data() + at * channels;
        t.process(block, block, channels == 2, frames);
    }
    EXPECT_TRUE(b.guardsIntact());
    return r;
}

std::vector<float> channel0(const std::vector<float>& x, uint32_t channels) {
    std::vector<float> m(x.size() / channels);
    for (size_t i = 0; i < m.size(); i++) m[i] = x[i * channels];
    return m;
}

struct SnapCase {
    const char* name;
    double input;     // Hz, the tone's centre
    int scale;
    double expected;  // Hz
    uint32_t channels;
};
void PrintTo(const SnapCase& c, std::ostream* os) { *os << c.name; }

const SnapCase kSnaps[] = {
    {"A4 30 cents sharp, chromatic, mono bus", 440.0 * std::pow(2.0, 0.3 / 12), 0, 440.0, 1},
    {"C#5 plus 10 cents, C major, stereo bus", 554.365 * std::pow(2.0, 0.1 / 12), 1, 587.330, 2},
};

class VocalNodeSnap : public ::testing::TestWithParam<SnapCase> {};

// From an empty map but "scale": corrected from the first block, speed 2; the tone lands on the
// scale within 3 cents (numpy's measurement, aubio's beside it), the level within 1 dB, and the
// output is the corrector's own, sample for sample.
TEST_P(VocalNodeSnap, ToTheScaleAsTheCorrectorDoes) {
    const SnapCase& c = GetParam();
    vocalsignals::TempDir dir;
    const std::vector<float> x = vocalsignals::tone(dir, c.input, 1.6, 48000, c.channels == 2);
    ASSERT_FALSE(x.empty());
    const Outputs r = runBoth(x, c.channels, {{"scale", VXAny(c.scale)}},
                          [&](AutomaticVocalPitchCorrection& t) { Orvane::sharedStore(t.scale, c.scale); });
    EXPECT_TRUE(r.returned);
    ASSERT_EQ(r.node, r.library);
    const std::vector<float> in = channel0(x, c.channels), out = channel0(r.node, c.channels);
    const auto a = vocalsignals::measure(dir, in, 48000, 0.3, 1.6), b = vocalsignals::measure(dir, out, 48000, 0.3, 1.6);
    const double off = vocalsignals::cents(b.hz, c.expected), level = 20 * std::log10(b.rms / a.rms);
    std::printf("node, %s: in %.2f Hz, out %.2f Hz (%+.2f cents), level %+.2f dB\n", c.name, a.hz, b.hz, off, level);
    EXPECT_NEAR(off, 0.0, 3.0);
    EXPECT_NEAR(level, 0.0, 1.0);
    const double aubio = vocalsignals::aubioPitch(dir, out, 48000, 0.3, 1.5, 1);
    if (aubio > 0) {
        std::printf("  aubio yin: out %.2f Hz (%+.2f cents)\n", aubio, vocalsignals::cents(aubio, c.expected));
        EXPECT_NEAR(vocalsignals::cents(aubio, c.expected), 0.0, 3.0);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, VocalNodeSnap, ::testing::ValuesIn(kSnaps),
                         [](const auto& info) { return "Case" + std::to_string(info.index); });

// Values outside what the corrector knows act as its defaults: the same output, sample for sample.
TEST(VocalNodeBlock, UnknownSpeedRangeAndScaleActAsTheDefaults) {
    vocalsignals::TempDir dir;
    const std::vector<float> x = vocalsignals::tone(dir, 470.0, 0.8, 48000);  // A#4 + 14 cents: C major takes it to B4
    ASSERT_FALSE(x.empty());
    auto none = [](AutomaticVocalPitchCorrection&) {};
    const Outputs defaults = runBoth(x, 1, {}, none);
    struct Case {
        const char* key;
        int value;
    } kCases[] = {{"speed", 7}, {"speed", -1}, {"range", 9}, {"range", -3}, {"scale", 14}, {"scale", 99}, {"scale", -1}};
    for (const Case& c : kCases) EXPECT_EQ(runBoth(x, 1, {{c.key, VXAny(c.value)}}, none).node, defaults.node) << c.key << " " << c.value;
    EXPECT_NE(runBoth(x, 1, {{"scale", VXAny(1)}}, none).node, defaults.node);  // a scale that matters does
}

// Switched off: false and the input passes; switched on again the corrector resumes with its
// state, as a corrector that never saw the blocks in between.
TEST(VocalNodeBlock, OffPassesTheInputAndOnResumesWithoutAReset) {
    vocalsignals::TempDir dir;
    const uint32_t frames = 256;
    for (uint32_t channels : {1u, 2u}) {
        const std::vector<float> x = vocalsignals::tone(dir, 452.0, 0.8, 48000, channels == 2);
        ASSERT_FALSE(x.empty());
        TestNode n = createNode(kType);
        AutomaticVocalPitchCorrection t;
        Buses b(channels, frames, 48000);
        std::vector<float> block(size_t(frames) * channels);
        for (size_t k = 0; (k + 1) * frames * channels <= x.size(); ++k) {
            const bool on = k < 40 || k >= 60;
            n.set("enabled", VXAny(on));
            for (uint32_t c = 0; c < channels; ++c)
                for (uint32_t i = 0; i < frames; ++i) b.in(c)[i] = x[(k * frames + i) * channels + c];
            ASSERT_EQ(b.run(n), on) << channels << " channels, block " << k;
            std::copy(x.begin() + long(k * frames * channels), x.begin() + long((k + 1) * frames * channels), block.begin());
            if (on) t.process(block.data(), block.data(), channels == 2, frames);
            for (uint32_t c = 0; c < channels; ++c)
                for (uint32_t i = 0; i < frames; ++i)
                    ASSERT_EQ(b.out(c)[i], block[size_t(i) * channels + c]) << channels << " channels, block " << k;
        }
        EXPECT_TRUE(b.guardsIntact());
    }
}

// A stereo block longer than the scratch buffer runs in scratch-sized pieces, as the corrector
// given those pieces; a mono one runs whole, in place.
TEST(VocalNodeBlock, BlocksPastTheScratchSize) {
    vocalsignals::TempDir dir;
    const uint32_t frames = 50000;
    for (uint32_t channels : {1u, 2u}) {
        const std::vector<float> x = vocalsignals::tone(dir, 300.0, double(frames) / 48000.0, 48000, channels == 2);
        ASSERT_EQ(x.size(), size_t(frames) * channels);
        TestNode n = createNode(kType);
        AutomaticVocalPitchCorrection t;
        Buses b(channels, frames, 48000);
        for (uint32_t c = 0; c < channels; ++c)
            for (uint32_t i = 0; i < frames; ++i) b.in(c)[i] = x[size_t(i) * channels + c];
        ASSERT_TRUE(b.run(n));
        std::vector<float> y = x;
        if (channels == 1) {
            t.process(y.data(), y.data(), false, frames);
        } else {
            t.process(y.data(), y.data(), true, 48000);
            t.process(y.data() + 2 * 48000, y.data() + 2 * 48000, true, frames - 48000);
        }
        for (uint32_t c = 0; c < channels; ++c)
            for (uint32_t i = 0; i < frames; ++i) ASSERT_EQ(b.out(c)[i], y[size_t(i) * channels + c]) << c << ", " << i;
        EXPECT_TRUE(b.guardsIntact());
    }
}

// Steady-state blocks, mono and stereo, neither allocate nor lock while a control thread
// switches the node and writes the reference pitch.
TEST(VocalNodeRealtime, SteadyStateBlocksNeitherAllocateNorLock) {
    // Under the sanitizers the count is off (RealtimeCheck.h); the writes during blocks still run,
    // for ThreadSanitizer.
    for (uint32_t channels : {1u, 2u}) {
        TestNode n = createNode(kType);
        ASSERT_TRUE(n.setFormat(48000, channels, 256));
        Buses b(channels, 256, 48000);
        auto block = [&](uint64_t i) {
            for (uint32_t ch = 0; ch < channels; ++ch) fillSignal(b.in(ch), 256, ch, i * 256);
            return b.run(n);
        };
        for (uint64_t i = 0; i < 16; i++) ASSERT_TRUE(block(i));
        std::atomic<bool> stop{false};
        std::thread control([&] {
            for (int i = 0; !stop.load(std::memory_order_relaxed); i++) {
                n.set("enabled", VXAny(i % 3 != 0));
                n.set("frequencyOfA", VXAny(430.0f + float(i % 20)));
                std::this_thread::sleep_for(std::chrono::microseconds(300));
            }
        });
        {
            testsupport::RealtimeCheck check(std::to_string(channels) + " channels");
            for (uint64_t i = 16; i < 416; i++) block(i);
        }
        stop = true;
        control.join();
        EXPECT_TRUE(b.guardsIntact());
    }
}

}  // namespace
}  // namespace nodetest
