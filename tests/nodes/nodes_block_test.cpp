// Block routines through the host: format rules, bit-exact pass-through of disabled nodes,
// blocks past the scratch buffer's 48000 frames, mono buses, extra channels, interleaved buses,
// the echo's first echo, the filter against sox's biquad, the guitar distortion's rate.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "tests/nodes/NodeTestHost.h"
#include "CaseNames.h"

namespace nodetest {
namespace {

using casenames::PrintTo;

// The three ways a node may judge a pair of bus formats, as the table below pins them.
// AtMostStereo takes one or two channels at any tested block size, StrictStereo takes exactly two
// channels and refuses 63 frames, and Matching takes any tested channel count and block size. All
// three refuse input and output formats that differ.
enum Rule { AtMostStereo, StrictStereo, Matching };

// A type not named here falls through to StrictStereo, so a new entry in effectTypes() is tested
// as strict stereo until it is given its own line.
Rule ruleOf(const std::string& type) {
    if (type == "Echo" || type == "Gate" || type == "Roll") return AtMostStereo;
    if (type == "Filter") return Matching;
    return StrictStereo;
}

// Matching counts as well as AtMostStereo, since a matching pair of one-channel formats is
// accepted.
bool takesMono(const std::string& type) { return ruleOf(type) != StrictStereo; }

// Creation keys that make a running node change the signal within a few blocks (the gate starts
// open for a whole phase, the equaliser at unity passes, the distortion's sounds start off).
VXAnyMap audibleCreation(const std::string& type) {
    VXAnyMap m{{"enabled", VXAny(true)}};
    // At 120 bpm a beat lasts 0.5 s, so 0.0625 of a beat is 31.25 ms, about 1378 frames at 44100
    // Hz. That is under three blocks of 512, well inside the 60 blocks the mono test runs.
    if (type == "Gate") m.set("beats", VXAny(0.0625f)).set("bpm", VXAny(120.0f));
    if (type == "ThreeBandEQ") m.set("low", VXAny(2.0f));
    if (type == "GuitarDistortion") m.set("distortion-sound-1", VXAny(true));
    if (type == "Echo") m.set("decay", VXAny(0.2f));
    if (type == "Reverb") m.set("roomSize", VXAny(0.3f));
    return m;
}

// ---- Format rules ---------------------------------------------------------------------------

struct FormatCase {
    // The name becomes part of the generated test name, so it must be unique in the table and hold
    // only letters, digits or underscores.
    const char* name;
    AudioBusFormat in, out;
    // The expected answer under each Rule value; the test picks one flag through ruleOf().
    bool atMostStereo, strictStereo, matching;
};

// Each mismatch row changes one field only, so a refusal can be traced to that field. The 63 and
// 64 frame rows sit on either side of the strict stereo minimum.
const FormatCase kFormatCases[] = {
    {"Mono", {44100, 1, 512}, {44100, 1, 512}, true, false, true},
    {"Stereo", {44100, 2, 512}, {44100, 2, 512}, true, true, true},
    {"ThreeChannels", {44100, 3, 512}, {44100, 3, 512}, false, false, true},
    {"FourChannels", {48000, 4, 256}, {48000, 4, 256}, false, false, true},
    {"StereoBlock63", {44100, 2, 63}, {44100, 2, 63}, true, false, true},
    {"StereoBlock64", {44100, 2, 64}, {44100, 2, 64}, true, true, true},
    {"MonoBlock32", {44100, 1, 32}, {44100, 1, 32}, true, false, true},
    {"Stereo96k", {96000, 2, 48001}, {96000, 2, 48001}, true, true, true},
    {"Stereo8k", {8000, 2, 64}, {8000, 2, 64}, true, true, true},
    {"RateMismatch", {44100, 2, 512}, {48000, 2, 512}, false, false, false},
    {"ChannelMismatch", {44100, 2, 512}, {44100, 1, 512}, false, false, false},
    {"BlockMismatch", {44100, 2, 512}, {44100, 2, 256}, false, false, false},
};

struct TypeFormatCase {
    std::string type;
    FormatCase format;
};
// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stay in the same namespace
// as the type it prints.
void PrintTo(const TypeFormatCase& c, std::ostream* os) { *os << c.type << ' ' << c.format.name; }

// The full cross product: every effect type against each of the 12 formats, so refusals are tested
// as thoroughly as acceptances.
std::vector<TypeFormatCase> typeFormatCases() {
    std::vector<TypeFormatCase> all;
    for (const std::string& t : effectTypes())
        for (const FormatCase& f : kFormatCases) all.push_back({t, f});
    return all;
}

class FormatRuleTest : public ::testing::TestWithParam<TypeFormatCase> {};

TEST_P(FormatRuleTest, AcceptsWhatItsRuleAccepts) {
    const TypeFormatCase& c = GetParam();
    TestNode node = createNode(c.type);
    AudioBusFormatList in{c.format.in}, out{c.format.out};
    const Rule rule = ruleOf(c.type);
    // For example, MonoBlock32 must be accepted by "Echo" through atMostStereo, and refused by
    // "ThreeBandEQ" through strictStereo.
    const bool expected = rule == AtMostStereo   ? c.format.atMostStereo
                          : rule == StrictStereo ? c.format.strictStereo
                                                 : c.format.matching;
    EXPECT_EQ(node.processor->setBusFormats(in, out), expected);
}

INSTANTIATE_TEST_SUITE_P(Table, FormatRuleTest, ::testing::ValuesIn(typeFormatCases()),
                         [](const ::testing::TestParamInfo<TypeFormatCase>& p) {
                             return p.param.type + "_" + p.param.format.name;
                         });

// ---- Disabled nodes pass input bit-exactly ---------------------------------------------------

struct PassCase {
    std::string type;
    uint32_t channels;
};
void PrintTo(const PassCase& c, std::ostream* os) { *os << c.type << ' ' << c.channels << " channels"; }

std::vector<PassCase> passCases() {
    std::vector<PassCase> all;
    for (const std::string& t : effectTypes()) {
        all.push_back({t, 2});
        // Mono is added only where the rule accepts it; for a strict stereo type setFormat would
        // refuse one channel and the test would stop at its first assertion.
        if (takesMono(t)) all.push_back({t, 1});
    }
    return all;
}

std::string passName(const ::testing::TestParamInfo<PassCase>& p) {
    return p.param.type + (p.param.channels == 1 ? "_Mono" : "_Stereo");
}

// Compares bits rather than values, so 0.0 against -0.0 counts as a change. The input buffers must
// still hold what was fed, so call this after run() and before the next feed().
bool blockPasses(Buses& b) {
    for (uint32_t c = 0; c < b.channels(); ++c)
        if (std::memcmp(b.in(c), b.out(c), b.frames() * sizeof(float)) != 0) return false;
    return true;
}

// start is the position of the block's first frame in the whole signal. Callers advance it by the
// block length so that the signal continues from block to block instead of restarting.
void feed(Buses& b, uint64_t start) {
    for (uint32_t c = 0; c < b.channels(); ++c) fillSignal(b.in(c), b.frames(), c, start);
}

class PassThroughTest : public ::testing::TestWithParam<PassCase> {};

TEST_P(PassThroughTest, DisabledFromTheStart) {
    const PassCase& c = GetParam();
    VXAnyMap creation;
    // Only the equaliser is switched off explicitly. The other types get an empty map, so for them
    // the test also checks that a node created without "enabled" passes its input.
    if (c.type == "ThreeBandEQ") creation.set("enabled", VXAny(false));
    TestNode node = createNode(c.type, creation);
    ASSERT_TRUE(node.setFormat(44100, c.channels));
    Buses b(c.channels, 512, 44100);
    for (int block = 0; block < 8; ++block) {
        feed(b, uint64_t(block) * 512);
        ASSERT_TRUE(b.run(node));
        ASSERT_TRUE(blockPasses(b)) << "block " << block;
    }
    EXPECT_TRUE(b.guardsIntact());
}

// Enabled for a while, then disabled: once the fade-out or ring-out has ended, every block passes.
TEST_P(PassThroughTest, AfterTheFadeOutEnds) {
    const PassCase& c = GetParam();
    TestNode node = createNode(c.type, audibleCreation(c.type));
    ASSERT_TRUE(node.setFormat(44100, c.channels));
    Buses b(c.channels, 512, 44100);
    // One frame counter runs through all three loops, so the input has no jump when the node is
    // disabled or when the checking starts.
    uint64_t t = 0;
    // 100 blocks are 51200 frames, about 1.16 s at 44100 Hz, which gives echoes and reverb time to
    // build up before the node is disabled.
    for (int block = 0; block < 100; ++block, t += 512) {
        feed(b, t);
        b.run(node);
    }
    node.set("enabled", VXAny(false));
    int quietFrom = -1;
    // The search ends at the first passing block and gives up after 3000 blocks, about 35 s of
    // signal. quietFrom stays -1 if no block passed.
    for (int block = 0; block < 3000 && quietFrom < 0; ++block, t += 512) {
        feed(b, t);
        b.run(node);
        if (blockPasses(b)) quietFrom = block;
    }
    ASSERT_GE(quietFrom, 0) << "never passed the input after disabling";
    // A single passing block proves little, because an echo may just be between two repeats. These
    // 40 blocks are 20480 frames, nearly two echo delays of 10336 frames, so a tail that is still
    // ringing would show up here.
    for (int block = 0; block < 40; ++block, t += 512) {
        feed(b, t);
        b.run(node);
        ASSERT_TRUE(blockPasses(b)) << "block " << block << " after the first passing one";
    }
    EXPECT_TRUE(b.guardsIntact());
}

INSTANTIATE_TEST_SUITE_P(Table, PassThroughTest, ::testing::ValuesIn(passCases()), passName);

// ---- Mono buses: the one channel is both halves of the stereo pair -----------------------------

class MonoTest : public ::testing::TestWithParam<std::string> {};

TEST_P(MonoTest, MonoChannelReceivesWhatAStereoNodeGivesForTwoEqualChannels) {
    const std::string type = GetParam();
    const VXAnyMap creation = audibleCreation(type);
    TestNode mono = createNode(type, creation), stereo = createNode(type, creation);
    ASSERT_TRUE(mono.setFormat(44100, 1));
    ASSERT_TRUE(stereo.setFormat(44100, 2));
    Buses m(1, 512, 44100), s(2, 512, 44100);
    bool changed = false;
    for (int block = 0; block < 60; ++block) {
        fillSignal(m.in(0), 512, 0, uint64_t(block) * 512);
        // Both stereo channels are copied from the mono input instead of being filled by channel
        // index, because the comparison only holds when the two are bit-identical.
        std::memcpy(s.in(0), m.in(0), 512 * sizeof(float));
        std::memcpy(s.in(1), m.in(0), 512 * sizeof(float));
        m.run(mono);
        s.run(stereo);
        ASSERT_EQ(std::memcmp(m.out(0), s.out(0), 512 * sizeof(float)), 0) << "block " << block;
        ASSERT_EQ(std::memcmp(s.out(0), s.out(1), 512 * sizeof(float)), 0) << "block " << block;
        // Remembers whether any block was altered. Without it, two nodes that both passed their
        // input untouched would satisfy the comparisons above.
        changed = changed || !blockPasses(m);
    }
    EXPECT_TRUE(changed) << "the mono channel never received the processed signal";
    EXPECT_TRUE(m.guardsIntact());
}

// These are the types for which takesMono() holds. The list is written out by hand, so a change to
// ruleOf() has to be repeated here.
INSTANTIATE_TEST_SUITE_P(MonoTypes, MonoTest, ::testing::Values("Echo", "Gate", "Roll", "Filter"),
                         [](const ::testing::TestParamInfo<std::string>& p) { return p.param; });

// ---- Blocks past 48000 frames, 96 kHz ----------------------------------------------------------

struct LongBlockCase {
    std::string type;
    uint32_t rate;
};
void PrintTo(const LongBlockCase& c, std::ostream* os) { *os << c.type << ' ' << c.rate << " Hz"; }

std::vector<LongBlockCase> longBlockCases() {
    std::vector<LongBlockCase> all;
    for (const std::string& t : effectTypes()) {
        all.push_back({t, 44100});
        all.push_back({t, 96000});
    }
    return all;
}

// One block of 48001 frames runs as a chunk of 48000 and one of 1: the same output as two
// blocks of those sizes, with nothing written past any buffer.
class LongBlockTest : public ::testing::TestWithParam<LongBlockCase> {};

TEST_P(LongBlockTest, RunsInChunksOfAtMost48000Frames) {
    const LongBlockCase& c = GetParam();
    const VXAnyMap creation = audibleCreation(c.type);
    TestNode whole = createNode(c.type, creation), split = createNode(c.type, creation);
    constexpr uint32_t kFrames = 48001;
    ASSERT_TRUE(whole.setFormat(c.rate, 2, kFrames));
    // The split node gets the same 48001-frame format although its blocks are shorter, so that
    // both nodes start from the same setup and differ only in how the frames arrive.
    ASSERT_TRUE(split.setFormat(c.rate, 2, kFrames));

    Buses w(2, kFrames, c.rate);
    for (uint32_t ch = 0; ch < 2; ++ch) fillSignal(w.in(ch), kFrames, ch);
    ASSERT_TRUE(w.run(whole));
    EXPECT_TRUE(w.guardsIntact());

    Buses a(2, 48000, c.rate), b(2, 1, c.rate);
    for (uint32_t ch = 0; ch < 2; ++ch) {
        std::memcpy(a.in(ch), w.in(ch), 48000 * sizeof(float));
        // The last frame, index 48000, becomes the whole one-frame block.
        b.in(ch)[0] = w.in(ch)[48000];
    }
    // The order matters: the one-frame block must continue from the state the 48000-frame block
    // left in the node, as the second chunk does inside the long block.
    a.run(split);
    b.run(split);
    for (uint32_t ch = 0; ch < 2; ++ch) {
        EXPECT_EQ(std::memcmp(w.out(ch), a.out(ch), 48000 * sizeof(float)), 0) << "channel " << ch;
        EXPECT_EQ(std::memcmp(&w.out(ch)[48000], b.out(ch), sizeof(float)), 0) << "channel " << ch;
    }
    // Something ran: the output is not the input everywhere.
    EXPECT_FALSE(blockPasses(w));
    EXPECT_TRUE(a.guardsIntact() && b.guardsIntact());
}

INSTANTIATE_TEST_SUITE_P(Table, LongBlockTest, ::testing::ValuesIn(longBlockCases()),
                         [](const ::testing::TestParamInfo<LongBlockCase>& p) {
                             return p.param.type + "_" + std::to_string(p.param.rate);
                         });

// 100000 frames make chunks of 48000, 48000 and 4000, so a full chunk also follows another full
// one. There is no reference output here; the checks are finite samples and intact guards.
TEST(LongBlocks, TwoFullChunksAndARestAt96k) {
    TestNode node = createNode("Reverb", {{"enabled", VXAny(true)}});
    ASSERT_TRUE(node.setFormat(96000, 2, 100000));
    Buses b(2, 100000, 96000);
    for (uint32_t ch = 0; ch < 2; ++ch) fillSignal(b.in(ch), 100000, ch);
    EXPECT_TRUE(b.run(node));
    EXPECT_TRUE(b.guardsIntact());
    for (uint32_t i = 0; i < 100000; ++i) ASSERT_TRUE(std::isfinite(b.out(0)[i]) && std::isfinite(b.out(1)[i]));
}

// ---- Channels past the second, interleaved buses ---------------------------------------------

TEST(FilterNode, FourChannelBusFiltersChannelsZeroAndOneOnly) {
    TestNode node = createNode("Filter", {{"enabled", VXAny(true)}, {"frequency", VXAny(300.0f)}});
    ASSERT_TRUE(node.setFormat(44100, 4));
    Buses b(4, 512, 44100);
    for (int block = 0; block < 4; ++block) {
        for (uint32_t c = 0; c < 4; ++c) fillSignal(b.in(c), 512, c, uint64_t(block) * 512);
        b.run(node);
        // The filter's matching rule lets the four-channel format through, but only the first pair
        // is processed; channels 2 and 3 must arrive bit-exact.
        for (uint32_t c = 0; c < 2; ++c) EXPECT_NE(std::memcmp(b.in(c), b.out(c), 512 * sizeof(float)), 0);
        for (uint32_t c = 2; c < 4; ++c) EXPECT_EQ(std::memcmp(b.in(c), b.out(c), 512 * sizeof(float)), 0);
    }
    EXPECT_TRUE(b.guardsIntact());
}

TEST(EffectNode, InterleavedBusesGiveThePlanarResult) {
    VXAnyMap creation{{"enabled", VXAny(true)}, {"frequency", VXAny(500.0f)}};
    TestNode planar = createNode("Filter", creation), interleaved = createNode("Filter", creation);
    // An odd block length, run three times, so that filter state carried between blocks is
    // compared too. Neither node is given a format first.
    constexpr uint32_t kFrames = 333;
    Buses p(2, kFrames, 44100);
    std::vector<float> in(2 * kFrames), out(2 * kFrames);
    // The buffers are built on the vectors' storage, so the vectors must not be resized while the
    // buses are in use. Frame i of channel c lies at index 2 * i + c.
    AudioBuffer inBuf(2, kFrames, 44100, in.data()), outBuf(2, kFrames, 44100, out.data());
    AudioBusList ins{AudioBus(&inBuf)}, outs{AudioBus(&outBuf)};
    for (int block = 0; block < 3; ++block) {
        for (uint32_t c = 0; c < 2; ++c) {
            fillSignal(p.in(c), kFrames, c, uint64_t(block) * kFrames);
            for (uint32_t i = 0; i < kFrames; ++i) in[2 * i + c] = p.in(c)[i];
        }
        p.run(planar);
        interleaved.processor->process(ins, outs);
        for (uint32_t c = 0; c < 2; ++c)
            for (uint32_t i = 0; i < kFrames; ++i) ASSERT_EQ(out[2 * i + c], p.out(c)[i]) << c << " " << i;
    }
}

// ---- Echo: the first echo of an impulse ------------------------------------------------------

struct EchoCase {
    uint32_t rate;
    uint32_t channels;
    // At 44100 Hz this is 0.234375 s x 44100 = 10335.94, rounded to 10336; at 48000 Hz it is
    // exactly 11250.
    uint32_t delayFrames;  // round(60 / 128 x 0.5 x rate)
};
void PrintTo(const EchoCase& c, std::ostream* os) {
    *os << c.rate << " Hz, " << c.channels << " channels, delay " << c.delayFrames;
}

class EchoTimingTest : public ::testing::TestWithParam<EchoCase> {};

TEST_P(EchoTimingTest, FirstEchoHalfABeatAt128BpmLater) {
    const EchoCase& c = GetParam();
    // No tempo or beat count is passed, so the delay measured is the one the node's default
    // settings give.
    TestNode node = createNode("Echo", {{"enabled", VXAny(true)}});
    ASSERT_TRUE(node.setFormat(c.rate, c.channels));
    // The line input ramps from 0 across the enabling block: the impulse sits after its first frame.
    constexpr uint32_t kImpulseAt = 100, kBlock = 512;
    Buses b(c.channels, kBlock, c.rate);
    long firstEcho = -1;
    // Looks through three delay lengths at most, so a node that never echoes ends the loop with
    // firstEcho still -1 and fails the comparison.
    for (uint32_t block = 0; block * kBlock < 3 * c.delayFrames && firstEcho < 0; ++block) {
        for (uint32_t ch = 0; ch < c.channels; ++ch) {
            std::fill(b.in(ch), b.in(ch) + kBlock, 0.0f);
            if (block == 0) b.in(ch)[kImpulseAt] = 1.0f;
        }
        b.run(node);
        // The dry impulse leaves the node unchanged and does not count as a difference, so the
        // first differing sample is the echo. At 44100 Hz it is expected at frame 100 + 10336 =
        // 10436, which is sample 196 of block 20.
        for (uint32_t i = 0; i < kBlock && firstEcho < 0; ++i)
            if (b.out(0)[i] != b.in(0)[i]) firstEcho = long(block * kBlock + i);
    }
    EXPECT_EQ(firstEcho, long(kImpulseAt + c.delayFrames));
}

INSTANTIATE_TEST_SUITE_P(Rates, EchoTimingTest,
                         ::testing::Values(EchoCase{44100, 2, 10336}, EchoCase{48000, 2, 11250},
                                           EchoCase{44100, 1, 10336}, EchoCase{48000, 1, 11250}),
                         [](const ::testing::TestParamInfo<EchoCase>& p) {
                             return std::to_string(p.param.rate) + (p.param.channels == 1 ? "_Mono" : "_Stereo");
                         });

// ---- Filter against sox's biquad with the filter's own float32 coefficients -------------------

struct FilterCase {
    const char* name;
    int type;
    // Types 0 and 1 use resonance and ignore octave; type 2 does the reverse.
    float frequency, resonance, octave;
};

// The filter's coefficients: computed in double from the float parameters, normalised, rounded
// to float (b0, b1, b2, c1, c2 with y = b.x + c1 y[n-1] + c2 y[n-2]).
void coefficients(const FilterCase& f, uint32_t rate, float out[5]) {
    const double w0 = 6.2831853071795862 * double(f.frequency) / double(float(rate));
    const double s = std::sin(w0), c = std::cos(w0);
    double alpha = 0, b0 = 0, b1 = 0, b2 = 0;
    switch (f.type) {
        // The divisor is 2Q with Q = 10 x resonance, so a resonance of 0.5 gives Q = 5 and alpha =
        // s / 10.
        case 0: alpha = s / (20.0 * double(f.resonance)); b0 = (1 - c) / 2; b1 = 1 - c; b2 = (1 - c) / 2; break;
        case 1: alpha = s / (20.0 * double(f.resonance)); b0 = (1 + c) / 2; b1 = -(1 + c); b2 = (1 + c) / 2; break;
        // 0.3465... is ln(2) / 2, which turns a bandwidth in octaves into alpha. b1 keeps its
        // initial 0 for the bandpass.
        case 2: alpha = s * std::sinh(0.34657359027997264 * double(f.octave) * w0 / s); b0 = s / 2; b2 = -s / 2; break;
    }
    const double a0 = 1 + alpha, a1 = -2 * c, a2 = 1 - alpha;
    out[0] = float(b0 / a0);
    out[1] = float(b1 / a0);
    out[2] = float(b2 / a0);
    // The feedback terms are stored negated because the recursion adds them; rounding to float
    // comes last, after the division by a0.
    out[3] = float(-a1 / a0);
    out[4] = float(-a2 / a0);
}

class FilterSoxTest : public ::testing::TestWithParam<FilterCase> {};

TEST_P(FilterSoxTest, MatchesSoxBiquadWithinMinus80Db) {
    REQUIRE_TOOL("sox");
    const FilterCase& f = GetParam();
    constexpr uint32_t kRate = 44100, kFrames = 44100, kBlock = 512;
    TestNode node = createNode("Filter", {{"enabled", VXAny(true)},
                                          {"type", VXAny(f.type)},
                                          {"frequency", VXAny(f.frequency)},
                                          {"resonance", VXAny(f.resonance)},
                                          {"octave", VXAny(f.octave)}});
    ASSERT_TRUE(node.setFormat(kRate, 2, kBlock));
    testsupport::Audio input, ours;
    input.sampleRate = ours.sampleRate = kRate;
    input.channels = ours.channels = 2;
    input.samples.resize(2 * kFrames);
    ours.samples.resize(2 * kFrames);
    Buses b(2, kBlock, kRate);
    // 44100 is not a multiple of 512: the loop runs 87 blocks, and the inner bound keeps only the
    // first 68 frames of the last one.
    for (uint32_t done = 0; done < kFrames; done += kBlock) {
        for (uint32_t c = 0; c < 2; ++c) fillSignal(b.in(c), kBlock, c, done);
        b.run(node);
        for (uint32_t i = 0; i < kBlock && done + i < kFrames; ++i)
            for (uint32_t c = 0; c < 2; ++c) {
                input.samples[2 * (done + i) + c] = b.in(c)[i];
                ours.samples[2 * (done + i) + c] = b.out(c)[i];
            }
    }
    testsupport::TempDir dir;
    ASSERT_TRUE(testsupport::writeFloatWav(dir.file("in.wav"), input));
    float k[5];
    coefficients(f, kRate, k);
    char args[256];
    // sox takes b0 b1 b2 a0 a1 a2 and subtracts the feedback terms, so a0 is 1 and the last two
    // signs are flipped back. Nine significant digits are enough to reproduce a float32 exactly.
    std::snprintf(args, sizeof args, "biquad %.9g %.9g %.9g 1 %.9g %.9g", k[0], k[1], k[2], -k[3], -k[4]);
    // -D turns dithering off and the output stays 32-bit float, so sox adds neither noise nor
    // integer rounding to the comparison.
    const std::string cmd = "sox -D -q " + dir.file("in.wav") + " -e floating-point -b 32 " + dir.file("sox.wav") +
                            " " + args;
    ASSERT_EQ(testsupport::run(cmd), 0) << cmd;
    testsupport::Audio sox;
    ASSERT_TRUE(testsupport::readAudio(dir.file("sox.wav"), sox));
    ASSERT_EQ(sox.frames(), size_t(kFrames));
    // After the 16-frame fade-in the node runs the plain recursion from a cleared history.
    double err = 0, ref = 0;
    // The samples are interleaved stereo, so 16 frames are 32 entries. err and ref sum energy over
    // both channels.
    for (size_t i = 2 * 16; i < sox.samples.size(); ++i) {
        const double d = double(ours.samples[i]) - double(sox.samples[i]);
        err += d * d;
        ref += double(sox.samples[i]) * sox.samples[i];
    }
    // A silent reference would make the ratio below meaningless.
    ASSERT_GT(ref, 0);
    // This is an energy ratio, hence the factor 10: -80 dB allows an error energy of 1e-8 of the
    // reference, or 1e-4 in amplitude. An exact match gives minus infinity and passes.
    EXPECT_LT(10 * std::log10(err / ref), -80.0);
}

INSTANTIATE_TEST_SUITE_P(Kinds, FilterSoxTest,
                         ::testing::Values(FilterCase{"Lowpass1k", 0, 1000, 0.5f, 1}, FilterCase{"Lowpass300Q", 0, 300, 0.9f, 1},
                                           FilterCase{"Highpass2k", 1, 2000, 0.3f, 1},
                                           FilterCase{"Bandpass1k", 2, 1000, 0.5f, 0.4f}),
                         [](const ::testing::TestParamInfo<FilterCase>& p) { return std::string(p.param.name); });

// ---- Guitar distortion: the rate comes from setBusFormat only --------------------------------

TEST(GuitarDistortionNode, TakesItsRateOnlyInSetBusFormat) {
    TestNode node = createNode("GuitarDistortion", {{"enabled", VXAny(true)}});
    // Reads the effect's rate indirectly: a block limits the treble frequency to rate / 2 - 100
    // and the limited value can be read back. 30000 is written anew each time, because a value
    // already limited to 21950 would not reveal a higher bound.
    auto trebleAfterBlock = [&](uint32_t busRate) {
        node.set("treble-frequency", VXAny(30000.0f));
        Buses b(2, 512, busRate);
        for (uint32_t c = 0; c < 2; ++c) fillSignal(b.in(c), 512, c);
        b.run(node);
        return node.getFloat("treble-frequency");
    };
    // Blocks at 48000 Hz before any accepted format: the effect runs at 44100 Hz.
    EXPECT_EQ(trebleAfterBlock(48000), 21950.0f);
    ASSERT_TRUE(node.setFormat(48000, 2));
    // Later blocks that carry another rate do not change it.
    EXPECT_EQ(trebleAfterBlock(44100), 23900.0f);
    // Refused formats change nothing.
    EXPECT_FALSE(node.setFormat(96000, 1));
    // Two channels are right for this effect but 32 frames are too few; the format table has 64
    // accepted and 63 refused.
    EXPECT_FALSE(node.setFormat(96000, 2, 32));
    // Had a refused format or the block's own 96000 Hz been taken over, the limit would be 47900
    // and 30000 would have come back unchanged.
    EXPECT_EQ(trebleAfterBlock(96000), 23900.0f);
    ASSERT_TRUE(node.setFormat(44100, 2));
    EXPECT_EQ(trebleAfterBlock(48000), 21950.0f);
}

// The other nodes take the bus rate every block: the bitcrusher's frequency bound follows it.
TEST(BitcrusherNode, TakesTheOutputBusRateEveryBlock) {
    // The node is neither enabled nor given a format, so the limit has to come from the block
    // alone: 32000 / 2 - 1 = 15999.
    TestNode node = createNode("Bitcrusher");
    node.set("frequency", VXAny(30000.0f));
    Buses b(2, 512, 32000);
    b.run(node);
    EXPECT_EQ(node.getFloat("frequency"), 15999.0f);
}

}  // namespace
}  // namespace nodetest
