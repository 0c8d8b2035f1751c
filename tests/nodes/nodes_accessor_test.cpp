// The plain accessors of the node classes, for programs that hold a node (linked directly).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "nodes/AECNode.h"
#include "nodes/AutomaticVocalPitchCorrectionNode.h"
#include "nodes/BitcrusherNode.h"
#include "nodes/EchoNode.h"
#include "nodes/FilterNode.h"
#include "nodes/GuitarDistortionNode.h"
#include "nodes/PitchShiftNode.h"
#include "nodes/ThreeBandEQNode.h"
#include "CaseNames.h"

namespace {

using casenames::PrintTo;

using namespace vorlax;
using namespace vorlax::extensions::orvane;

// One row: the mix handed to the node, then the wet and dry gains expected back from it.
struct MixCase {
    float mix, wet, dry;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of MixCase;
// without it a failing row prints as raw bytes.
void PrintTo(const MixCase& c, std::ostream* os) { *os << "mix " << c.mix << " wet " << c.wet << " dry " << c.dry; }

class EchoMixTest : public ::testing::TestWithParam<MixCase> {};

// Each row gets a fresh node, so no gain carries over from another row. The comparison tolerates a
// few units in the last place, since a computed 0.7 need not equal the literal bit for bit.
TEST_P(EchoMixTest, SetsWetAndDry) {
    EchoNode node{VXAnyMap()};
    node.setMix(GetParam().mix);
    EXPECT_FLOAT_EQ(node.getWet(), GetParam().wet);
    EXPECT_FLOAT_EQ(node.getDry(), GetParam().dry);
}

// Wet is the mix held to 0..1, and the rows fit dry = min(1, 1.5 - wet): 0.8 gives 0.7, 0.25 would
// give 1.25 and stays at 1. An infinite or NaN mix gives wet 0.5 and dry 1, whereas a finite 2 is
// limited to 1.
INSTANTIATE_TEST_SUITE_P(Table, EchoMixTest,
                         ::testing::Values(MixCase{0.25f, 0.25f, 1.0f}, MixCase{0.8f, 0.8f, 0.7f},
                                           MixCase{2.0f, 1.0f, 0.5f}, MixCase{-1.0f, 0.0f, 1.0f},
                                           MixCase{std::numeric_limits<float>::infinity(), 0.5f, 1.0f},
                                           MixCase{std::numeric_limits<float>::quiet_NaN(), 0.5f, 1.0f}));

TEST(NodeAccessors, ReadAndWriteTheEffectFields) {
    BitcrusherNode crusher{VXAnyMap()};
    // A negative frequency wraps modulo 2^32, so -1 becomes 4294967295; as a float that rounds to
    // 4294967296, hence the cast on the expected side.
    crusher.setFrequency(-1.0f);
    EXPECT_EQ(crusher.frequency(), float(4294967295u));
    crusher.setFrequency(1000.9f);
    EXPECT_EQ(crusher.frequency(), 1000.0f);
    // Bits keep only their low byte: 300 - 256 = 44.
    crusher.setBits(300);
    EXPECT_EQ(crusher.bits(), 44.0f);
    // NaN and 2^63 do not fit a signed 64-bit integer and give 0; -2^63 does fit, but its low 32
    // bits are all zero.
    EXPECT_EQ(BitcrusherNode::frequencyFromFloat(std::numeric_limits<float>::quiet_NaN()), 0u);
    EXPECT_EQ(BitcrusherNode::frequencyFromFloat(9223372036854775808.0f), 0u);
    EXPECT_EQ(BitcrusherNode::frequencyFromFloat(-9223372036854775808.0f), 0u);
    EXPECT_EQ(BitcrusherNode::frequencyFromFloat(9223371487098961920.0f), 0u);  // largest float below 2^63: multiple of 2^32
    // Floats are 512 apart at 2^32, so this sum is exact; modulo 2^32 it leaves 4294967296 - 512 =
    // 4294966784.
    EXPECT_EQ(BitcrusherNode::frequencyFromFloat(-4294967296.0f - 512.0f), 4294966784u);
    EXPECT_EQ(BitcrusherNode::bitsFromInt(-1), 255);
    EXPECT_EQ(BitcrusherNode::bitsFromInt(256), 0);

    FilterNode filter{VXAnyMap{{"type", VXAny(4)}}};
    EXPECT_EQ(filter.getType(), LowShelf);
    EXPECT_EQ(filter.getDecibel(), 0.0f);  // a new kind keeps the other parameters
    EXPECT_EQ(filter.getSlope(), 0.001f);
    filter.setType(Parametric);
    EXPECT_EQ(filter.getValue("type").value().convert<int>(), 6);

    GuitarDistortionNode guitar{VXAnyMap()};
    // The accessor counts from 0 and the property name from 1, so distortion 0 is
    // "distortion-sound-1".
    guitar.setDistortion0(true);
    EXPECT_TRUE(guitar.getDistortion0());
    EXPECT_TRUE(guitar.getValue("distortion-sound-1").value().convert<bool>());
    EXPECT_EQ(guitar.getTrebleFrequency(), 21950.0f);

    // Giving only the cents leaves the node disabled; the shift is stored all the same.
    PitchShiftNode shift{VXAnyMap{{"pitchShiftCents", VXAny(-700)}}};
    EXPECT_FALSE(shift.isEnabled());
    EXPECT_EQ(shift.getPitchShiftCents(), -700);
    shift.setEnabled(true);
    shift.setPitchShiftCents(3000);  // stored unchecked
    EXPECT_TRUE(shift.getValue("enabled").value().convert<bool>());
    EXPECT_EQ(shift.getValue("pitchShiftCents").value().convert<int>(), 3000);

    ThreeBandEQNode eq{VXAnyMap()};
    EXPECT_TRUE(eq.isEnabled());
    eq.setLow(0.0f);
    EXPECT_EQ(eq.getValue("low").value().convert<float>(), 0.0f);
}

// The voice nodes' accessors reach the fields their properties show, with the enumerations' values.
TEST(VoiceNodeAccessors, SetAndGetTheFieldsTheHostSees) {
    AECNode aec{VXAnyMap()};
    EXPECT_EQ(aec.getDistance(), Handheld);
    aec.setDistance(Large);
    aec.setDoubleTalkSensitivity(0.25f);
    // No block runs in this test, so the canceller has not yet raised this to its minimum of 0.1.
    aec.setQualityVsQuickAdapt(0.0f);  // stored as written
    EXPECT_EQ(aec.getValue("distance").value().convert<int>(), 3);
    EXPECT_EQ(aec.getValue("doubleTalkSensitivity").value().convert<float>(), 0.25f);
    EXPECT_EQ(aec.getQualityVsQuickAdapt(), 0.0f);
    // The opposite direction: a number written through the property is read back as the
    // enumerator.
    ASSERT_TRUE(aec.setValue("distance", VXAny(1)).hasValue());
    EXPECT_EQ(aec.getDistance(), Close);

    AutomaticVocalPitchCorrectionNode tuner{VXAnyMap()};
    EXPECT_TRUE(tuner.isEnabled());
    EXPECT_EQ(tuner.getSpeed(), EXTREME);
    EXPECT_EQ(tuner.getRange(), WIDE);
    EXPECT_EQ(tuner.getScale(), CHROMATIC);
    tuner.setEnabled(false);
    tuner.setSpeed(MEDIUM);
    tuner.setRange(SOPRANO);
    tuner.setScale(BMAJOR_GSHARPMINOR);
    tuner.setFrequencyOfA(432.0f);
    EXPECT_FALSE(tuner.getValue("enabled").value().convert<bool>());
    // These numbers are what hosts read and write, so reordering an enumeration would change the
    // meaning of their values.
    EXPECT_EQ(tuner.getValue("speed").value().convert<int>(), 1);
    EXPECT_EQ(tuner.getValue("range").value().convert<int>(), 4);
    EXPECT_EQ(tuner.getValue("scale").value().convert<int>(), 12);
    EXPECT_EQ(tuner.getValue("frequencyOfA").value().convert<float>(), 432.0f);
    ASSERT_TRUE(tuner.setValue("scale", VXAny(13)).hasValue());
    EXPECT_EQ(tuner.getScale(), CUSTOM);
}

}  // namespace
