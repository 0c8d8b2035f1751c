// Properties through the host: the values a node holds without creation keys, what a written value
// reads back before a block and after one (limited, converted at the store, replaced, or kept),
// and writes of the wrong type.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "tests/nodes/NodeTestHost.h"
#include "tests/nodes/SchemaRows.h"
#include "CaseNames.h"

namespace nodetest {
namespace {

using casenames::PrintTo;

// Checks property values by driving real nodes from tables of cases. Each test creates a fresh
// node, writes through the host where the case asks for it, and compares what the node reads back
// using same(), so the held type counts as much as the number. The write tests read once before a
// block and once after it, which separates conversion at the store from limiting inside the block
// routine. The wrong-type tests take their rows from the shared schema table and run no block at
// all. No state passes from one case to the next.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Equal type and value; floats bit for bit except that any NaN equals NaN.
::testing::AssertionResult same(const VXAny& a, const VXAny& e) {
    // The type check must come first: the branches below dereference a.tryGet without testing it,
    // which holds only because both sides are known to have the same type. It also makes an int 8
    // differ from a float 8.0f.
    if (a.type() != e.type())
        return ::testing::AssertionFailure() << "holds " << a.typeName() << ", expected " << e.typeName();
    if (const float* f = e.tryGet<float>()) {
        const float g = *a.tryGet<float>();
        // Comparing bits is stricter than ==: 0.0f and -0.0f count as different, so a wet of -0.5
        // limited to 0.0 must read back as positive zero. NaN needs its own test because its
        // payload bits may differ and NaN == NaN is false.
        if ((std::isnan(g) && std::isnan(*f)) || std::bit_cast<uint32_t>(g) == std::bit_cast<uint32_t>(*f))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << g << " != " << *f;
    }
    if (const int* i = e.tryGet<int>())
        return *a.tryGet<int>() == *i ? ::testing::AssertionSuccess()
                                       : ::testing::AssertionFailure() << *a.tryGet<int>() << " != " << *i;
    if (const bool* b = e.tryGet<bool>())
        return *a.tryGet<bool>() == *b ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << "bool";
    // Reached when the expected value is neither float, int nor bool, an empty one included.
    // Failing here means a case with an unsupported type cannot pass unnoticed; a new property
    // type needs its own branch above.
    return ::testing::AssertionFailure() << "unexpected type";
}

// Runs one stereo block, with a separate signal for each channel. The callers here use the
// defaults, so the limits in kWriteCases are checked at 44100 Hz only. Limits that follow the
// sample rate would need other expected values at another rate.
void runBlock(TestNode& node, uint32_t rate = 44100, uint32_t frames = 512) {
    Buses buses(2, frames, rate);
    fillSignal(buses.in(0), frames, 0);
    fillSignal(buses.in(1), frames, 1);
    // An EXPECT rather than an ASSERT: a refused block is reported, but the calling test goes on
    // and still compares the value it reads back.
    EXPECT_TRUE(buses.run(node));
}

// ---- Values without creation keys ----------------------------------------------------------

struct StartCase {
    const char* type;
    const char* property;
    // The held type is part of the expectation: bits must be written as VXAny(8) and frequency as
    // VXAny(8000.0f), since same() rejects an int where the node returns a float.
    VXAny value;
};
// GoogleTest finds this overload by argument-dependent lookup and uses it to show the parameter,
// so a failing case reads as "Echo.bpm" instead of a dump of the struct. It has to stay in the
// namespace of StartCase.
void PrintTo(const StartCase& c, std::ostream* os) { *os << c.type << '.' << c.property; }

// Values are read with no block run, so they are what construction alone leaves behind, not
// limited results. The compressor's high-pass cutoff of 1.0 and the reverb's lowCutHz of 0.0 are
// examples; a running block raises the latter to 20. The reverb's dry and wet already agree with
// its mix of 0.4: kWriteCases expects the same two numbers after a block has recomputed them.
const StartCase kStartCases[] = {
    {"Echo", "enabled", VXAny(false)},        {"Echo", "beats", VXAny(0.5f)},
    {"Echo", "bpm", VXAny(128.0f)},           {"Echo", "decay", VXAny(0.5f)},
    {"Echo", "dry", VXAny(1.0f)},             {"Echo", "wet", VXAny(0.5f)},
    {"Bitcrusher", "frequency", VXAny(8000.0f)}, {"Bitcrusher", "bits", VXAny(8)},
    {"Compressor", "attack", VXAny(0.003f)},  {"Compressor", "high-pass-cutoff-frequency", VXAny(1.0f)},
    {"Compressor", "ratio", VXAny(3.0f)},     {"Compressor", "release", VXAny(0.3f)},
    {"Compressor", "wet", VXAny(1.0f)},       {"Gate", "beats", VXAny(1.0f)},
    {"Gate", "bpm", VXAny(40.0f)},            {"Gate", "wet", VXAny(1.0f)},
    {"Roll", "bpm", VXAny(40.0f)},            {"Roll", "wet", VXAny(1.0f)},
    {"Flanger", "wet", VXAny(0.7f)},          {"Flanger", "depth", VXAny(0.16f)},
    {"Flanger", "lfo-beats", VXAny(16.0f)},   {"Flanger", "clipper-threshold", VXAny(-3.0f)},
    {"Flanger", "clipper-maximum", VXAny(6.0f)}, {"Flanger", "stereo", VXAny(false)},
    {"Reverb", "dry", VXAny(0.98768836f)},    {"Reverb", "wet", VXAny(0.58778518f)},
    {"Reverb", "mix", VXAny(0.4f)},           {"Reverb", "lowCutHz", VXAny(0.0f)},
    {"GuitarDistortion", "drive", VXAny(0.0f)}, {"GuitarDistortion", "bass-frequency", VXAny(1.0f)},
    {"GuitarDistortion", "treble-frequency", VXAny(21950.0f)}, {"GuitarDistortion", "gain", VXAny(0.0f)},
    {"GuitarDistortion", "distortion-sound-1", VXAny(false)},
    {"Filter", "type", VXAny(0)},             {"Filter", "frequency", VXAny(1000.0f)},
    {"Filter", "resonance", VXAny(0.5f)},     {"Filter", "slope", VXAny(0.001f)},
    {"Filter", "octave", VXAny(1.0f)},        {"Filter", "decibel", VXAny(0.0f)},
    {"Whoosh", "frequency", VXAny(500.0f)},   {"Whoosh", "wet", VXAny(0.4f)},
    {"ThreeBandEQ", "enabled", VXAny(true)},  {"ThreeBandEQ", "low", VXAny(1.0f)},
    {"ThreeBandEQ", "mid", VXAny(1.0f)},      {"ThreeBandEQ", "high", VXAny(1.0f)},
};

class StartValueTest : public ::testing::TestWithParam<StartCase> {};

// Creates the node from its type alone and reads the property straight away. A block in between
// could limit or replace the value and hide a wrong start value.
TEST_P(StartValueTest, EmptyMapKeepsTheEffectsOwnValue) {
    const StartCase& c = GetParam();
    TestNode node = createNode(c.type);
    EXPECT_TRUE(same(node.get(c.property), c.value));
    // A node created without keys is expected to be off, which the tests for limits in a
    // switched-off node build on. The equaliser is left out because it starts enabled, as its own
    // table row states, and rows about "enabled" have already made their check above.
    if (std::string(c.property) != "enabled" && std::string(c.type) != "ThreeBandEQ") {
        EXPECT_TRUE(same(node.get("enabled"), VXAny(false)));
    }
}

// Builds a name from type, property and position. GoogleTest wants unique names made of letters,
// digits and underscores, so the hyphens in property names are replaced: Compressor,
// high-pass-cutoff-frequency and 9 give Compressor_high_pass_cutoff_frequency_9. The index keeps
// names apart even if two properties differ only in replaced characters.
std::string caseName(const char* type, const char* property, size_t index) {
    std::string n = std::string(type) + "_" + property + "_" + std::to_string(index);
    // The cast to unsigned char is needed because std::isalnum has undefined behaviour for a
    // negative char value.
    for (char& ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return n;
}

INSTANTIATE_TEST_SUITE_P(Table, StartValueTest, ::testing::ValuesIn(kStartCases),
                         [](const ::testing::TestParamInfo<StartCase>& p) {
                             return caseName(p.param.type, p.param.property, p.index);
                         });

// ---- Written values before and after a block -------------------------------------------------

struct WriteCase {
    const char* name;
    const char* type;
    bool enabled;        // the node runs (created with "enabled" true) or is off
    // An "enabled" key placed here would have no effect, because the test sets that key from the
    // field above afterwards.
    VXAnyMap creation;   // further creation keys
    const char* property;
    VXAny written;
    // Belongs to the property written, even in rows where readBack names a different one.
    VXAny before;        // read back before any block
    // Differs from the written property where a block derives one value from another:
    // ReverbMixOneSetsDry writes mix 1.0 and then expects dry to be 0.0.
    const char* readBack;  // the property read after one block (often the one written)
    VXAny after;
};

// A float has 24 significant bits, so 4294967295 rounds to 4294967296. That is what the
// bitcrusher's integer frequency reads back as after -1.0f has wrapped to the largest 32-bit
// unsigned value.
const float kMaxFrequency = static_cast<float>(4294967295u);

// Where before differs from written, the store converted the value; where after differs from
// before, the block changed it. Bits 300 shows both: the store keeps the low eight bits, 300 - 256
// = 44, and the block limits 44 to 16. In the wrapping row, 3 * 4294967296 + 1024 is exactly
// representable as a float, so the remainder modulo 2^32 is exactly 1024, which lies within the
// limits and stays. Paired Running and Off rows pin down whether a limit applies while the node is
// switched off.
const WriteCase kWriteCases[] = {
    // Echo: limits only in blocks it runs; dry only while enabled.
    {"EchoBpmRunning", "Echo", true, {}, "bpm", VXAny(300.0f), VXAny(300.0f), "bpm", VXAny(250.0f)},
    {"EchoBpmOff", "Echo", false, {}, "bpm", VXAny(300.0f), VXAny(300.0f), "bpm", VXAny(300.0f)},
    {"EchoDryRunning", "Echo", true, {}, "dry", VXAny(2.0f), VXAny(2.0f), "dry", VXAny(1.0f)},
    {"EchoDecayRunning", "Echo", true, {}, "decay", VXAny(1.5f), VXAny(1.5f), "decay", VXAny(0.99f)},
    {"EchoBeatsNaNRunning", "Echo", true, {}, "beats", VXAny(kNaN), VXAny(kNaN), "beats", VXAny(0.5f)},
    // Bitcrusher: converted at the store, limited at every call, also while off.
    {"CrusherFrequencyTruncated", "Bitcrusher", false, {}, "frequency", VXAny(1000.9f), VXAny(1000.0f), "frequency",
     VXAny(1000.0f)},
    {"CrusherFrequencyMinusOneWraps", "Bitcrusher", false, {}, "frequency", VXAny(-1.0f), VXAny(kMaxFrequency),
     "frequency", VXAny(20000.0f)},
    {"CrusherFrequencyLow", "Bitcrusher", false, {}, "frequency", VXAny(5.0f), VXAny(5.0f), "frequency",
     VXAny(20.0f)},
    {"CrusherFrequencyNaNStoresZero", "Bitcrusher", false, {}, "frequency", VXAny(kNaN), VXAny(0.0f), "frequency",
     VXAny(20.0f)},
    {"CrusherFrequencyInfinityStoresZero", "Bitcrusher", false, {}, "frequency",
     VXAny(std::numeric_limits<float>::infinity()), VXAny(0.0f), "frequency", VXAny(20.0f)},
    {"CrusherFrequencyHugeStoresZero", "Bitcrusher", false, {}, "frequency", VXAny(-1e30f), VXAny(0.0f), "frequency",
     VXAny(20.0f)},
    {"CrusherFrequencyBelowTwoTo63Wraps", "Bitcrusher", false, {}, "frequency", VXAny(4294967296.0f * 3 + 1024),
     VXAny(1024.0f), "frequency", VXAny(1024.0f)},
    {"CrusherBits24", "Bitcrusher", false, {}, "bits", VXAny(24), VXAny(24), "bits", VXAny(16)},
    {"CrusherBits0", "Bitcrusher", false, {}, "bits", VXAny(0), VXAny(0), "bits", VXAny(1)},
    {"CrusherBits300", "Bitcrusher", false, {}, "bits", VXAny(300), VXAny(44), "bits", VXAny(16)},
    {"CrusherBitsMinusOne", "Bitcrusher", false, {}, "bits", VXAny(-1), VXAny(255), "bits", VXAny(16)},
    // Compressor: limits only while running; ratio is never written back.
    {"CompressorAttackOff", "Compressor", false, {}, "attack", VXAny(5.0f), VXAny(5.0f), "attack", VXAny(5.0f)},
    {"CompressorAttackRunning", "Compressor", true, {}, "attack", VXAny(5.0f), VXAny(5.0f), "attack", VXAny(1.0f)},
    {"CompressorThresholdRunning", "Compressor", true, {}, "threshold", VXAny(-100.0f), VXAny(-100.0f), "threshold",
     VXAny(-40.0f)},
    {"CompressorRatioKept", "Compressor", true, {}, "ratio", VXAny(20.0f), VXAny(20.0f), "ratio", VXAny(20.0f)},
    // Gate and roll: wet and beats also while off, bpm only while running.
    {"GateBeatsOff", "Gate", false, {}, "beats", VXAny(8.0f), VXAny(8.0f), "beats", VXAny(4.0f)},
    {"GateBpmOff", "Gate", false, {}, "bpm", VXAny(20.0f), VXAny(20.0f), "bpm", VXAny(20.0f)},
    {"GateBpmRunning", "Gate", true, {}, "bpm", VXAny(20.0f), VXAny(20.0f), "bpm", VXAny(40.0f)},
    {"GateWetOff", "Gate", false, {}, "wet", VXAny(-0.5f), VXAny(-0.5f), "wet", VXAny(0.0f)},
    {"RollBeatsOff", "Roll", false, {}, "beats", VXAny(8.0f), VXAny(8.0f), "beats", VXAny(4.0f)},
    {"RollBpmRunning", "Roll", true, {}, "bpm", VXAny(20.0f), VXAny(20.0f), "bpm", VXAny(40.0f)},
    {"RollWetOff", "Roll", false, {}, "wet", VXAny(-0.5f), VXAny(-0.5f), "wet", VXAny(0.0f)},
    // Flanger: limits also while off; the clipper's two fields are never limited.
    {"FlangerWetOff", "Flanger", false, {}, "wet", VXAny(3.0f), VXAny(3.0f), "wet", VXAny(1.0f)},
    {"FlangerBpmOff", "Flanger", false, {}, "bpm", VXAny(300.0f), VXAny(300.0f), "bpm", VXAny(250.0f)},
    {"FlangerClipperThresholdKept", "Flanger", true, {}, "clipper-threshold", VXAny(5.0f), VXAny(5.0f),
     "clipper-threshold", VXAny(5.0f)},
    {"FlangerClipperMaximumKept", "Flanger", true, {}, "clipper-maximum", VXAny(100.0f), VXAny(100.0f),
     "clipper-maximum", VXAny(100.0f)},
    // Reverb: dry and wet replaced by the mix law in a running block; nothing limited while off.
    {"ReverbDryReplacedByMix", "Reverb", true, {}, "dry", VXAny(0.2f), VXAny(0.2f), "dry", VXAny(0.98768836f)},
    {"ReverbWetReplacedByMix", "Reverb", true, {}, "wet", VXAny(0.9f), VXAny(0.9f), "wet", VXAny(0.58778518f)},
    {"ReverbDryKeptAtMixZero", "Reverb", true, {{"mix", VXAny(0.0f)}}, "dry", VXAny(0.2f), VXAny(0.2f), "dry",
     VXAny(0.2f)},
    {"ReverbMixOneSetsDry", "Reverb", true, {}, "mix", VXAny(1.0f), VXAny(1.0f), "dry", VXAny(0.0f)},
    {"ReverbMixOneSetsWet", "Reverb", true, {}, "mix", VXAny(1.0f), VXAny(1.0f), "wet", VXAny(1.0f)},
    {"ReverbSmallMixReadsZero", "Reverb", true, {}, "mix", VXAny(0.005f), VXAny(0.005f), "mix", VXAny(0.0f)},
    {"ReverbLowCutRaised", "Reverb", true, {}, "lowCutHz", VXAny(0.0f), VXAny(0.0f), "lowCutHz", VXAny(20.0f)},
    {"ReverbDryOff", "Reverb", false, {}, "dry", VXAny(2.0f), VXAny(2.0f), "dry", VXAny(2.0f)},
    // Guitar distortion: limits only in running blocks (44100 Hz until a format is accepted).
    {"GuitarDriveRunning", "GuitarDistortion", true, {}, "drive", VXAny(2.0f), VXAny(2.0f), "drive", VXAny(1.0f)},
    {"GuitarDriveOff", "GuitarDistortion", false, {}, "drive", VXAny(2.0f), VXAny(2.0f), "drive", VXAny(2.0f)},
    {"GuitarTrebleHigh", "GuitarDistortion", true, {}, "treble-frequency", VXAny(30000.0f), VXAny(30000.0f),
     "treble-frequency", VXAny(21950.0f)},
    {"GuitarTrebleLow", "GuitarDistortion", true, {}, "treble-frequency", VXAny(1000.0f), VXAny(1000.0f),
     "treble-frequency", VXAny(6000.0f)},
    // Filter: clamps the parameters its kind uses, never the others.
    {"FilterResonanceUsed", "Filter", true, {}, "resonance", VXAny(5.0f), VXAny(5.0f), "resonance", VXAny(1.0f)},
    {"FilterOctaveUnused", "Filter", true, {}, "octave", VXAny(10.0f), VXAny(10.0f), "octave", VXAny(10.0f)},
    {"FilterSlopeUnused", "Filter", true, {}, "slope", VXAny(7.0f), VXAny(7.0f), "slope", VXAny(7.0f)},
    {"FilterFrequencyHigh", "Filter", true, {}, "frequency", VXAny(30000.0f), VXAny(30000.0f), "frequency",
     VXAny(22049.0f)},
    {"FilterOctaveUsedByBandpass", "Filter", true, {{"type", VXAny(2)}}, "octave", VXAny(10.0f), VXAny(10.0f),
     "octave", VXAny(5.0f)},
    // Whoosh: clamps finite values, ignores non-finite ones.
    {"WhooshFrequencyLow", "Whoosh", true, {}, "frequency", VXAny(5.0f), VXAny(5.0f), "frequency", VXAny(20.0f)},
    {"WhooshWetHigh", "Whoosh", true, {}, "wet", VXAny(3.0f), VXAny(3.0f), "wet", VXAny(1.0f)},
    {"WhooshWetNaNIgnored", "Whoosh", true, {}, "wet", VXAny(kNaN), VXAny(kNaN), "wet", VXAny(kNaN)},
    // Three-band EQ: the gains stay as written.
    {"EqLowKept", "ThreeBandEQ", true, {}, "low", VXAny(20.0f), VXAny(20.0f), "low", VXAny(20.0f)},
    {"EqHighNegativeKept", "ThreeBandEQ", true, {}, "high", VXAny(-3.0f), VXAny(-3.0f), "high", VXAny(-3.0f)},
};

class WriteTest : public ::testing::TestWithParam<WriteCase> {};

// The order carries the meaning: create, write, read, run one block, read again. The first read
// has to come before the block, which may overwrite the value; a reverb dry of 0.2 reads 0.2 at
// first and 0.98768836 afterwards.
TEST_P(WriteTest, ReadsBackBeforeAndAfterOneBlock) {
    const WriteCase& c = GetParam();
    // Copied because the test parameter is const and shared, while "enabled" still has to be added
    // to the map.
    VXAnyMap creation = c.creation;
    creation.set("enabled", VXAny(c.enabled));
    TestNode node = createNode(c.type, creation);
    node.set(c.property, c.written);
    EXPECT_TRUE(same(node.get(c.property), c.before)) << "before the block";
    runBlock(node);
    EXPECT_TRUE(same(node.get(c.readBack), c.after)) << "after one block";
}

// The name field becomes the test name directly, without the clean-up caseName does, so new rows
// need unique names made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, WriteTest, ::testing::ValuesIn(kWriteCases),
                         [](const ::testing::TestParamInfo<WriteCase>& p) { return std::string(p.param.name); });

// A creation key is stored with the same conversion as the setter.
TEST(BitcrusherNode, CreationKeysUseTheStoreConversions) {
    // No block runs here, so the converted values are still visible. After one, the same frequency
    // would read 20000 and the same bits 16, as the rows for written values show.
    TestNode node = createNode("Bitcrusher", {{"frequency", VXAny(-1.0f)}, {"bits", VXAny(300)}});
    EXPECT_TRUE(same(node.get("frequency"), VXAny(kMaxFrequency)));
    EXPECT_TRUE(same(node.get("bits"), VXAny(44)));
}

// A block with no frames still reaches the effect: the effects that take up their fields at
// every call, on or off (bitcrusher, flanger, gate and roll), limit them in such a block too.
struct EmptyBlockCase {
    const char* name;
    const char* type;
    const char* property;
    // There is no value for a read before the block, as kWriteCases already covers these writes;
    // only the result of the empty block matters here.
    VXAny written, after;
};

// Restricted to effects that limit while switched off, since the test creates its nodes without
// keys. An echo row would fail, because that effect keeps a written bpm of 300 while off.
const EmptyBlockCase kEmptyBlockCases[] = {
    {"CrusherBits", "Bitcrusher", "bits", VXAny(300), VXAny(16)},
    {"CrusherFrequency", "Bitcrusher", "frequency", VXAny(5.0f), VXAny(20.0f)},
    {"FlangerWet", "Flanger", "wet", VXAny(3.0f), VXAny(1.0f)},
    {"GateBeats", "Gate", "beats", VXAny(8.0f), VXAny(4.0f)},
    {"RollWet", "Roll", "wet", VXAny(-0.5f), VXAny(0.0f)},
};

class EmptyBlockTest : public ::testing::TestWithParam<EmptyBlockCase> {};

// Guards against a shortcut that returns early on zero frames. With such a return, a gate's beats
// of 8.0 would still read 8.0 after the block instead of 4.0.
TEST_P(EmptyBlockTest, LimitsWhatTheEffectLimitsAtEveryCall) {
    const EmptyBlockCase& c = GetParam();
    TestNode node = createNode(c.type);
    node.set(c.property, c.written);
    // Two channels of zero frames: the block carries no samples, so a changed property can only
    // come from the effect taking up its fields. The run must still report success.
    Buses empty(2, 0, 44100);
    EXPECT_TRUE(empty.run(node));
    EXPECT_TRUE(same(node.get(c.property), c.after));
    EXPECT_TRUE(empty.guardsIntact());
}

INSTANTIATE_TEST_SUITE_P(Table, EmptyBlockTest, ::testing::ValuesIn(kEmptyBlockCases),
                         [](const ::testing::TestParamInfo<EmptyBlockCase>& p) { return std::string(p.param.name); });

// ---- Writes of the wrong type -----------------------------------------------------------------

class WrongTypeTest : public ::testing::TestWithParam<SchemaRow> {};

// Each refused write must throw std::bad_any_cast, and one comparison at the end shows that none
// of them left a trace. A failure there does not tell which of the writes was stored.
TEST_P(WrongTypeTest, ThrowsAndStoresNothing) {
    const SchemaRow& row = GetParam();
    TestNode node = createNode(row.type);
    // Read before the first attempt, so the test needs no expected value of its own and works for
    // any schema row whose property holds a float, int or bool.
    const VXAny was = node.get(row.name);
    // Text is refused even when it spells a number, so the host does not parse strings into
    // numeric properties. The next line does the same with an empty value, which must not act as a
    // reset to the default.
    EXPECT_THROW(node.node->setValue(row.name, VXAny("0.25")), std::bad_any_cast);
    EXPECT_THROW(node.node->setValue(row.name, VXAny()), std::bad_any_cast);
    // Booleans and numbers do not convert into each other, in either direction. A boolean property
    // refuses 0.0f although it could be taken as false, and a numeric one refuses true although it
    // could be taken as 1.
    if (std::string(row.word) == "boolean") {
        EXPECT_THROW(node.node->setValue(row.name, VXAny(0.0f)), std::bad_any_cast);
    } else {
        EXPECT_THROW(node.node->setValue(row.name, VXAny(true)), std::bad_any_cast);
    }
    if (std::string(row.word) == "int") {
        // A float with a fraction is not an int value: the host's conversion refuses NaN and
        // out-of-range values, and truncates others.
        EXPECT_THROW(node.node->setValue(row.name, VXAny(std::numeric_limits<float>::quiet_NaN())),
                     std::bad_any_cast);
    }
    EXPECT_TRUE(same(node.get(row.name), was));
}

// Runs over the whole shared schema table, so a row added there is tested here without further
// changes. caseName cleans up the property names, which may contain hyphens.
INSTANTIATE_TEST_SUITE_P(AllRows, WrongTypeTest, ::testing::ValuesIn(kSchemaRows),
                         [](const ::testing::TestParamInfo<SchemaRow>& p) {
                             return caseName(p.param.type, p.param.name, p.index);
                         });

}  // namespace
}  // namespace nodetest
