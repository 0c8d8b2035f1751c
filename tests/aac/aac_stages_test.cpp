// The AAC-LC syntax and signal stages on blocks written bit by bit: the bounds the decoder
// enforces (escape length, pulse data, max_sfb), blocks without channels, negative scale factors,
// and noise substitution ahead of M/S and intensity stereo.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "AACdecoder/OrvaneAACInternal.h"
#include "AacBitWriter.h"
#include "CaseNames.h"
#include "decoder/OrvaneAACDecoder.h"

namespace {

using casenames::PrintTo;
using namespace Orvane;

constexpr int k44100 = 4;  // sampling-rate index; its first long band holds 4 values

// An SCE of one long band coded with codebook 11: the first pair is (y, 0) with y's sign bit
// and, for y 16, an escape of `prefix` ones; then pulse bits as given.
BitWriter escapeBlock(int y, int prefix, int word, int globalGain) {
    BitWriter w;
    w.put(0, 3);
    w.put(0, 4);
    w.put(static_cast<uint32_t>(globalGain), 8);
    w.longInfo(1);
    w.put(11, 4);
    w.put(1, 5);
    w.scaleFactorDelta(0);
    w.noPulseTnsGain();
    w.spectral(11, y * 17);
    w.put(0, 1);  // y positive
    if (y == 16) {
        for (int i = 0; i < prefix; ++i) w.put(1, 1);
        w.put(0, 1);
        w.put(static_cast<uint32_t>(word), prefix + 4);
    }
    w.spectral(11, 0);
    w.put(7, 3);
    return w;
}

struct Parsed {
    bool failed;
    aacDecoderContext* c;
};

Parsed parse(const BitWriter& w, bool probe) {
    static aacDecoderContext c;
    static float overlap[6][1024], work[4096], transform[2048];
    static int16_t pcm[3][2048];
    std::memset(&c, 0, sizeof(c));
    for (int i = 0; i < 6; ++i) c.overlapRows[i] = overlap[i];
    c.fftWork = work;
    c.transformOut = transform;
    for (int i = 0; i < 3; ++i) c.pcmRows[i] = pcm[i];
    c.sampleRateIndex = k44100;
    aac::resetContext(c);
    const aac::aacBlockResult r = aac::decodeRawDataBlock(c, w.bytes.data(), static_cast<int>(w.bytes.size()), probe);
    return {r.failed, &c};
}

struct EscapeCase {
    const char* name;
    int y, prefix, word;
    bool fails;
    int value;
};

const EscapeCase kEscapeCases[] = {
    {"plain_15", 15, 0, 0, false, 15},
    {"escape_prefix0_gives_16", 16, 0, 0, false, 16},
    {"escape_prefix1_word5_gives_37", 16, 1, 5, false, 37},
    {"escape_prefix8_largest_8191", 16, 8, 4095, false, 8191},
    {"escape_prefix9_fails", 16, 9, 0, true, 0},
};

class Escape : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(Escape, ValueOrFailure) {
    const EscapeCase& e = GetParam();
    const Parsed p = parse(escapeBlock(e.y, e.prefix, e.word, 100), true);
    EXPECT_EQ(p.failed, e.fails);
    if (!e.fails) {
        EXPECT_EQ(p.c->coefficients[0][0], e.value);
        EXPECT_EQ(p.c->coefficients[0][1], 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Codebook11, Escape, ::testing::ValuesIn(kEscapeCases),
                         [](const ::testing::TestParamInfo<EscapeCase>& info) { return std::string(info.param.name); });

// An SCE with one band of codebook 1 values (-1, 0, 0, 0), then pulse data as given.
BitWriter pulseBlock(int maxSfbInInfo, int startSfb, int offset, int amp, int quadIndex = 0 * 27 + 9 + 3 + 1) {
    BitWriter w;
    w.put(0, 3);
    w.put(0, 4);
    w.put(100, 8);
    w.longInfo(maxSfbInInfo);
    for (int b = 0; b < maxSfbInInfo; ++b) {
        w.put(1, 4);
        w.put(1, 5);
    }
    for (int b = 0; b < maxSfbInInfo; ++b) w.scaleFactorDelta(0);
    w.put(1, 1);
    w.put(0, 2);  // one pulse
    w.put(static_cast<uint32_t>(startSfb), 6);
    w.put(static_cast<uint32_t>(offset), 5);
    w.put(static_cast<uint32_t>(amp), 4);
    w.put(0, 2);
    for (int b = 0; b < maxSfbInInfo; ++b) {
        // 44.1 kHz: bands 0 to 7 hold 4 values, so one quadruple each
        w.spectral(1, b == 0 ? quadIndex : 40);
    }
    w.put(7, 3);
    return w;
}

TEST(Pulse, AddsAwayFromZeroAndRejectsPositionsOutsideTheSpectrum) {
    Parsed p = parse(pulseBlock(1, 0, 0, 3), true);
    ASSERT_FALSE(p.failed);
    EXPECT_EQ(p.c->coefficients[0][0], -4);  // -1 - 3
    p = parse(pulseBlock(1, 0, 1, 3), true);
    ASSERT_FALSE(p.failed);
    EXPECT_EQ(p.c->coefficients[0][1], -3);  // a zero value takes -amp
    p = parse(pulseBlock(1, 0, 0, 5, 2 * 27 + 9 + 3 + 1), true);
    ASSERT_FALSE(p.failed);
    EXPECT_EQ(p.c->coefficients[0][0], 6);  // 1 + 5
    // 49 bands at 44.1 kHz: band 50 is past them and band 49 starts at 1024.
    EXPECT_TRUE(parse(pulseBlock(1, 50, 0, 1), true).failed);
    EXPECT_TRUE(parse(pulseBlock(1, 49, 0, 1), true).failed);
    EXPECT_FALSE(parse(pulseBlock(1, 48, 31, 1), true).failed);  // 960 + 31
}

TEST(IcsInfo, MaxSfbAboveTheBandsFailsBeforeTheMidSideFlags) {
    // CPE, common window, long block with max_sfb 50 of 49 bands, ms_mask_present 1: the flags
    // are never read, the element fails.
    BitWriter w;
    w.put(1, 3);
    w.put(0, 4);
    w.put(1, 1);
    w.longInfo(50);
    w.put(1, 2);
    for (int i = 0; i < 50; ++i) w.put(1, 1);
    w.put(7, 3);
    EXPECT_TRUE(parse(w, true).failed);
    BitWriter shortBlock;  // EIGHT_SHORT with max_sfb 15 of 14 bands
    shortBlock.put(1, 3);
    shortBlock.put(0, 4);
    shortBlock.put(1, 1);
    shortBlock.put(0, 1);
    shortBlock.put(2, 2);
    shortBlock.put(0, 1);
    shortBlock.put(15, 4);
    shortBlock.put(0, 7);
    shortBlock.put(0, 2);
    shortBlock.put(7, 3);
    EXPECT_TRUE(parse(shortBlock, true).failed);
}

TEST(Dequantise, NegativeScaleFactorZeroesTheBand) {
    // global_gain 0 and a delta of -1: scale factor -1 over values (-1, 0, 0, 0).
    BitWriter w;
    w.put(0, 3);
    w.put(0, 4);
    w.put(0, 8);
    w.longInfo(1);
    w.put(1, 4);
    w.put(1, 5);
    w.scaleFactorDelta(-1);
    w.noPulseTnsGain();
    w.spectral(1, 0 * 27 + 9 + 3 + 1);
    w.put(7, 3);
    Parsed p = parse(w, true);
    ASSERT_FALSE(p.failed);
    EXPECT_EQ(p.c->scaleFactorsOfBands[0][0], -1);
    EXPECT_EQ(p.c->coefficients[0][0], -1);
    ASSERT_TRUE(aac::dequantize(*p.c, 0));
    EXPECT_EQ(p.c->coefficients[0][0], 0);
    // sf 100 gives Q5 of 1.0, sf 104 twice that.
    p = parse(pulseBlock(1, 0, 0, 0), true);
    ASSERT_TRUE(aac::dequantize(*p.c, 0));
    EXPECT_EQ(p.c->coefficients[0][0], -32);
}

// CPE with a common long window of one band and ms_mask_present 2: the first channel is noise,
// the second coded with `secondBook` (1: values (1, 0, 0, 0); 15: intensity position 0).
BitWriter noisePair(int secondBook) {
    BitWriter w;
    w.put(1, 3);
    w.put(0, 4);
    w.put(1, 1);
    w.longInfo(1);
    w.put(2, 2);
    w.put(100, 8);  // first channel: noise band, energy global_gain - 90 + (256 - 256)
    w.put(13, 4);
    w.put(1, 5);
    w.put(256, 9);
    w.noPulseTnsGain();
    w.put(100, 8);
    w.put(static_cast<uint32_t>(secondBook), 4);
    w.put(1, 5);
    w.scaleFactorDelta(0);
    w.noPulseTnsGain();
    if (secondBook == 1) w.spectral(1, 2 * 27 + 9 + 3 + 1);
    w.put(7, 3);
    return w;
}

TEST(Stereo, NoiseComesFirstAndMidSideSkipsNoiseBands) {
    Parsed p = parse(noisePair(1), false);
    ASSERT_FALSE(p.failed);
    const int32_t* l = p.c->coefficients[0];
    const int32_t* r = p.c->coefficients[1];
    // The coded channel keeps its own value (Q5 of 1.0), untouched by the noise beside it.
    EXPECT_EQ(r[0], 32);
    EXPECT_EQ(r[1], 0);
    EXPECT_EQ(r[2], 0);
    EXPECT_EQ(r[3], 0);
    double energy = 0;
    for (int k = 0; k < 4; ++k) energy += double(l[k]) * l[k];
    // Band energy 2^(10/2) in units of the spectrum: 32 x 32 x 32 in Q5.
    EXPECT_NEAR(energy / (32.0 * 32.0), 32.0, 0.5);

    p = parse(noisePair(15), false);
    ASSERT_FALSE(p.failed);
    // Intensity position 0 copies the first channel's noise (ms_mask_present 2 does not invert).
    for (int k = 0; k < 4; ++k) {
        EXPECT_NE(p.c->coefficients[0][k], 0);
        EXPECT_EQ(p.c->coefficients[1][k], p.c->coefficients[0][k]);
    }
}

TEST(Front, BlockWithoutChannelsIsSilence) {
    BitWriter w;  // FIL with two bytes, then END
    w.put(6, 3);
    w.put(2, 4);
    w.put(0x00, 8);
    w.put(0xA5, 8);
    w.put(7, 3);
    aacDecoder decoder(false);
    decoder.sampleRateIndex = k44100;
    std::vector<short> pcm(2048 + 4, 0x1234);
    unsigned char* cursor = w.bytes.data();
    EXPECT_EQ(decoder.decodeFrame(nullptr, &cursor, static_cast<int>(w.bytes.size()), pcm.data()), musicFlowFrameDecoded);
    for (int i = 0; i < 2048; ++i) ASSERT_EQ(pcm[i], 0) << i;
    EXPECT_EQ(pcm[2048], 0x1234);
}

TEST(Front, AdtsScanFindsAHeaderInTheLastSevenBytesAndWaitsForTheFrame) {
    // Junk, then an ADTS header (no CRC, 44.1 kHz) announcing a 20-byte frame: only 7 bytes given.
    std::vector<unsigned char> bytes = {1, 2, 3, 0xFF, 0xF1, 0x50, 0x80, 0x02, 0x9F, 0xFC};
    aacDecoder decoder(false);
    unsigned char* cursor = bytes.data();
    int offset = -1;
    short pcm[2048];
    EXPECT_EQ(decoder.decodeFrame(&offset, &cursor, static_cast<int>(bytes.size()), pcm), musicFlowNeedMoreBytes);
    EXPECT_EQ(offset, 3);
    EXPECT_EQ(cursor, bytes.data());  // not moved before the frame fits
    std::vector<unsigned char> noHeader = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    cursor = noHeader.data();
    EXPECT_EQ(decoder.decodeFrame(&offset, &cursor, 9, pcm), musicFlowBadData);
}

}  // namespace

namespace {

// The integer dequantiser against |x|^(4/3) x 2^((sf - 100)/4) x 32 in double precision, over
// every magnitude path (tables below 64, polynomial above) and scale factors from silent to
// saturating.
TEST(Dequantise, IntegerPathsFollowTheExactPower) {
    int worst = 0;
    for (int sf = 0; sf <= 300; ++sf) {
        for (int x = 0; x <= 8191; x += (x < 200 ? 1 : 37)) {
            const double exact = std::min(std::pow(x, 4.0 / 3.0) * std::exp2((sf - 100) / 4.0) * 32.0, 2147483647.0);
            const int32_t got = Orvane::aac::dequantizeValue(x, sf);
            if (x < 4 && sf <= 67) {
                ASSERT_EQ(got, 0);
                continue;
            }
            const double error = std::fabs(got - exact);
            ASSERT_LE(error, 1.0 + exact * 2e-6) << "x " << x << " sf " << sf << " got " << got << " exact " << exact;
            worst = std::max(worst, static_cast<int>(error));
        }
    }
    EXPECT_EQ(Orvane::aac::dequantizeValue(1, 100), 32);
    EXPECT_EQ(Orvane::aac::dequantizeValue(1, 104), 64);
    EXPECT_EQ(Orvane::aac::dequantizeValue(3, 67), 0);
}

}  // namespace
