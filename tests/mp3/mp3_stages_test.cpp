// Stages of the decoder on hand-made input: dequantisation against the exact |m|^(4/3) x 2^(-g/4),
// Huffman decoding of hand-encoded regions, and intensity / mid-side stereo against the formulas
// of ISO/IEC 11172-3, 2.4.3.4.9.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "MP3decoder/OrvaneMP3Internal.h"
#include "CaseNames.h"

namespace {

using casenames::PrintTo;

using namespace Orvane;

// Runs single stages of the decoder on input built by hand and compares the results with values
// worked out in the tests. The first test calls the dequantiser alone; the others share the Stage
// fixture, which clears a decode context and points it at its own buffers. BitWriter and putPair
// make the bits for the Huffman decoder, the stereo and short-block tests fill the sample buffer
// for MP3Dequantize, and Synthesis puts a spectrum there for MP3IMDCT followed by MP3Subband. No
// earlier stage runs, so each test must itself set the side information and bounds that its stage
// needs.
TEST(Mp3Dequant, MatchesExactPowerAcrossPaths) {
    // gain 0 is global_gain 208: magnitude 1 is Q25 1.0; gain 2 (mid/side) gives 2^25 / sqrt(2).
    int32_t in = 1, out = 0;
    mp3::fastDequantBlock(&in, &out, 1, 0);
    EXPECT_EQ(out, 1 << 25);
    mp3::fastDequantBlock(&in, &out, 1, 2);
    EXPECT_NEAR(out, 23726566, 1);
    in = int32_t(0x80000001u);
    // Input is sign-magnitude, with the sign in bit 31, so 0x80000001 is -1; the output is
    // ordinary two's complement.
    mp3::fastDequantBlock(&in, &out, 1, 0);
    EXPECT_EQ(out, -(1 << 25));

    std::vector<int32_t> m(8207), r(8207);
    for (int i = 0; i < 8207; ++i) m[size_t(i)] = i;
    for (int gain : {-20, -3, 0, 1, 2, 3, 7, 21, 40, 90}) {
        mp3::fastDequantBlock(m.data(), r.data(), 8207, gain);
        double worst = 0;
        for (int i = 1; i < 8207; ++i) {
            const double exact = std::pow(double(i), 4.0 / 3.0) * std::pow(2.0, -gain / 4.0) * 33554432.0;
            // The output saturates at INT32_MAX. At gain 0 that starts at magnitude 23, as
            // 23^(4/3) is above 64 = 2^31 / 2^25; at gain -20 it already starts at magnitude 2.
            const double expect = std::min(exact, 2147483647.0);
            // Relative error, with one LSB of slack for the truncated low bits of small values.
            const double err = std::max(0.0, std::fabs(r[size_t(i)] - expect) - 1.0) / expect;
            worst = std::max(worst, err);
            ASSERT_GE(r[size_t(i)], 0);
        }
        EXPECT_LT(worst, 2e-5) << "gain " << gain;
    }
}

// Writes MSB-first bit fields.
struct BitWriter {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(2048, 0);
    int pos = 0;
    void put(uint32_t v, int n) {
        for (int i = n - 1; i >= 0; --i, ++pos)
            if ((v >> i) & 1) bytes[size_t(pos >> 3)] |= uint8_t(0x80 >> (pos & 7));
    }
};

struct Stage : ::testing::Test {
    void SetUp() override {
        // Must come first: it would also wipe the pointers set below.
        std::memset(&c, 0, sizeof(c));
        c.sfBandTable = mp3::MP3sfBandTable[0];
        c.sampleBuffer = samples.data();
        c.imdctOutput = scratch.data();
        c.channels = 2;
        c.granules = 2;
    }
    // Left channel at 0, right at 648. The nonzero fill exposes lines that a stage should have
    // cleared but left alone.
    std::vector<int32_t> samples = std::vector<int32_t>(2 * 648, 0x7777);
    std::vector<int32_t> scratch = std::vector<int32_t>(2 * 580, 0);
    mp3DecodeContext c;
};

// Encodes one pair, x positive and y negative. Tables 16 to 23 share one code set and 24 to 31
// another, differing in linbits. Each value's linbits and sign follow the code, and a zero has no
// sign: with linbits 4, (24, 3) gives the code of (15, 3), then 9 in four bits, sign 0, sign 1.
void putPair(BitWriter& w, int table, int linbits, int x, int y) {
    const mp3::HuffmanCodeTable& h = mp3::mp3HuffmanCodes[table < 16 ? table : (table < 24 ? 16 : 17)];
    const int cx = std::min(x, 15), cy = std::min(y, 15);
    const int i = cx * h.xlen + cy;
    w.put(h.codes[i], h.lengths[i]);
    if (linbits && cx == 15) w.put(uint32_t(x - 15), linbits);
    if (x) w.put(0, 1);
    if (linbits && cy == 15) w.put(uint32_t(y - 15), linbits);
    if (y) w.put(1, 1);  // y negative
}

TEST_F(Stage, HuffmanRegionsLinbitsCount1AndBudget) {
    // Region 0 (lines 0..3 at 44.1 kHz with region0_count 0) table 24 with linbits 4; region 1 table 0
    // (zeros, no bits); region 2 table 13; then count1 quadruples from table B.
    mp3SideInfo& si = c.sideInfo[0][0];
    si.tableSelect[0] = 24;
    si.tableSelect[1] = 0;
    si.tableSelect[2] = 13;
    si.region0Count = 0;
    si.region1Count = 0;  // region 1: band 1 (lines 4..7)
    si.bigValues = 6;     // 12 lines
    si.count1TableSelect = 1;
    BitWriter w;
    putPair(w, 24, 4, 15 + 9, 3);
    putPair(w, 24, 4, 0, 15);
    putPair(w, 13, 0, 5, 0);
    putPair(w, 13, 0, 15, 14);
    // Table B sends the four bits complemented, so 1010 goes out as 0101; a sign bit follows for
    // each nonzero value, here v positive and x negative.
    w.put(15 - 0b1010, 4);  // quadruple v=1, x=1
    w.put(0, 1);
    w.put(1, 1);
    // The five zero bits also try the count1 loop: 0000 in table B means four ones and needs four
    // more sign bits, eight in all, so it does not fit and must be dropped, leaving the bound at
    // 16.
    const int budget = w.pos + 5;  // stuffing after the data
    int bitOffset = 0;
    // The return value counts whole bytes and bitOffset keeps the remaining bits; together they
    // cover the entire budget, stuffing included.
    ASSERT_EQ(mp3::MP3DecodeHuffman(c, w.bytes.data(), &bitOffset, budget, 0, 0), budget >> 3);
    EXPECT_EQ(bitOffset, budget & 7);
    const uint32_t neg = 0x80000000u;
    const uint32_t expect[16] = {24, neg | 3, 0, neg | 15, 0, 0, 0, 0, 5, 0, 15, neg | 14, 1, 0, neg | 1, 0};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(uint32_t(samples[size_t(i)]), expect[i]) << i;
    // The bound moves by whole quadruples: the last nonzero line is 14, yet it is 16.
    EXPECT_EQ(c.nonZeroBound[0], 16);
    for (int i = 16; i < 576; ++i) ASSERT_EQ(samples[size_t(i)], 0);

    // A budget that cuts the last quadruple drops it whole; one that cuts a pair fails.
    bitOffset = 0;
    ASSERT_GE(mp3::MP3DecodeHuffman(c, w.bytes.data(), &bitOffset, w.pos - 1, 0, 0), 0);
    EXPECT_EQ(c.nonZeroBound[0], 12);
    EXPECT_EQ(samples[12], 0);
    bitOffset = 0;
    EXPECT_EQ(mp3::MP3DecodeHuffman(c, w.bytes.data(), &bitOffset, 20, 0, 0), -1);
    bitOffset = 0;
    EXPECT_EQ(mp3::MP3DecodeHuffman(c, w.bytes.data(), &bitOffset, -1, 0, 0), -1);
    // Tables 4 and 14 do not exist.
    si.tableSelect[0] = 4;
    bitOffset = 0;
    EXPECT_EQ(mp3::MP3DecodeHuffman(c, w.bytes.data(), &bitOffset, budget, 0, 0), -1);
    si.tableSelect[0] = 14;
    EXPECT_EQ(mp3::MP3DecodeHuffman(c, w.bytes.data(), &bitOffset, budget, 0, 0), -1);
}

struct IntensityCase {
    const char* name;
    int modeExtension;
    int isPos;
};

const IntensityCase kIntensityCases[] = {
    {"is_pos0", 1, 0}, {"is_pos2", 1, 2}, {"is_pos6", 1, 6}, {"is_pos7_plain", 1, 7},
    {"ms_is_pos3", 3, 3}, {"ms_is_pos7", 3, 7},
};

class Intensity : public Stage, public ::testing::WithParamInterface<IntensityCase> {};

TEST_P(Intensity, LongBlocksFollowTheStandard) {
    const IntensityCase& p = GetParam();
    c.modeExtension = p.modeExtension;
    for (int ch = 0; ch < 2; ++ch) {
        mp3SideInfo& si = c.sideInfo[0][ch];
        si.globalGain = 208;
        si.bigValues = 288;
    }
    // Left: magnitude 2 on every line; right: magnitude 1 on lines 0..23 (bands 0..5), then zero.
    int32_t* l = samples.data();
    int32_t* r = samples.data() + 648;
    for (int i = 0; i < 576; ++i) {
        l[i] = (i & 1) ? int32_t(0x80000002u) : 2;
        r[i] = i < 24 ? 1 : 0;
    }
    c.nonZeroBound[0] = 576;
    c.nonZeroBound[1] = 24;
    for (int b = 6; b < 21; ++b) c.scaleFactors[0][1].l[b] = uint8_t(p.isPos);  // is_pos above the data
    mp3::MP3Dequantize(c, 0);
    // With mid/side on, every dequantised value carries the 1/sqrt(2) of (M+S)/sqrt(2) and
    // (M-S)/sqrt(2), so the later butterfly is a plain sum and difference.
    const double unit = 33554432.0 * ((p.modeExtension & 2) ? std::sqrt(0.5) : 1.0);
    const double two = std::pow(2.0, 4.0 / 3.0) * unit;
    double kl, kr;  // factors applied to the left (mid) value
    if (p.isPos == 7) {
        kl = 1.0;
        // Position 7 means no intensity: the empty right channel stays zero, or as a zero side
        // signal makes both outputs equal mid.
        kr = (p.modeExtension & 2) ? 1.0 : 0.0;
    } else {
        const double k = std::tan(p.isPos * M_PI / 12);
        // Position 6 is tan(90 degrees), without a finite value, so the limits 1 and 0 are used.
        // Position 2 gives k = 0.577, left 0.366 and right 0.634.
        kl = p.isPos == 6 ? 1.0 : k / (1 + k);
        kr = p.isPos == 6 ? 0.0 : 1 / (1 + k);
        if (p.modeExtension & 2) {
            // Intensity bands do not take the mid/side factor, so this cancels the 1/sqrt(2)
            // already in unit.
            kl *= std::sqrt(2.0);
            kr *= std::sqrt(2.0);
        }
    }
    for (int i = 24; i < 576; ++i) {
        const double sign = (i & 1) ? -1 : 1;
        ASSERT_NEAR(l[i], sign * two * kl, 8) << i;
        ASSERT_NEAR(r[i], sign * two * kr, 8) << i;
    }
    // Below the intensity bands: plain or mid/side.
    const double one = unit;
    const double l0 = (p.modeExtension & 2) ? two + one : two, r0 = (p.modeExtension & 2) ? two - one : one;
    EXPECT_NEAR(l[0], l0, 4);
    EXPECT_NEAR(r[0], r0, 4);
    // Intensity fills lines of the right channel that were empty, so both channels must end with
    // one common bound.
    EXPECT_EQ(c.nonZeroBound[0], c.nonZeroBound[1]);
}


TEST_F(Stage, ShortBlocksComeOutWindowInterleavedWithTheirGains) {
    mp3SideInfo& si = c.sideInfo[0][0];
    si.globalGain = 208;
    si.windowSwitchingFlag = 1;
    si.blockType = 2;
    si.subblockGain[1] = 8;  // subblock_gain 1 on window 1: 2^-2
    c.scaleFactors[0][0].s[1][2] = 1;  // scale factor 1 on band 1, window 2: 2^-1/2 (scalefac_scale 0)
    c.channels = 1;
    // Huffman order: per band, the lines of window 0, then 1, then 2. Magnitude = window + 1.
    const int32_t* sb = c.sfBandTable + 24;
    for (int b = 0; b < 13; ++b) {
        const int n = sb[b + 1] - sb[b];
        for (int w = 0; w < 3; ++w)
            for (int i = 0; i < n; ++i) samples[size_t(3 * sb[b] + w * n + i)] = b < 2 ? w + 1 : 0;
    }
    c.nonZeroBound[0] = 576;
    mp3::MP3Dequantize(c, 0);
    const double q25 = 33554432.0;
    for (int b = 0; b < 2; ++b)
        for (int i = 0; i < sb[b + 1] - sb[b]; ++i)
            for (int w = 0; w < 3; ++w) {
                double gain = w == 1 ? 0.25 : 1.0;
                if (b == 1 && w == 2) gain *= std::sqrt(0.5);
                const double expect = std::pow(double(w + 1), 4.0 / 3.0) * gain * q25;
                // Reordered from window after window to line after line: band 0 goes in as 1111
                // 2222 3333 and comes out as 123 123 123 123, before the gains.
                EXPECT_NEAR(samples[size_t(3 * sb[b] + 3 * i + w)], expect, 4) << b << " " << i << " " << w;
            }
    for (int i = 3 * sb[2]; i < 576; ++i) ASSERT_EQ(samples[size_t(i)], 0);
    EXPECT_EQ(c.criticalBands[0].kind, 1);
    EXPECT_EQ(c.criticalBands[0].maxShort, 1);
}

TEST_F(Stage, ShortBlockIntensityUsesEachWindowsPosition) {
    c.modeExtension = 1;
    // Three outcomes in one granule: position 0 sends everything right, 3 gives k = 1 and halves
    // both sides, 7 leaves the window plain. Band 12 is given no position and has to follow band
    // 11.
    const int isPos[3] = {0, 3, 7};
    for (int ch = 0; ch < 2; ++ch) {
        mp3SideInfo& si = c.sideInfo[0][ch];
        si.globalGain = 208;
        si.windowSwitchingFlag = 1;
        si.blockType = 2;
        c.nonZeroBound[ch] = 576;
    }
    for (int b = 3; b < 12; ++b)
        for (int w = 0; w < 3; ++w) c.scaleFactors[0][1].s[b][w] = uint8_t(isPos[w]);
    const int32_t* sb = c.sfBandTable + 24;
    int32_t* l = samples.data();
    int32_t* r = samples.data() + 648;
    for (int i = 0; i < 576; ++i) {
        l[i] = 1;
        r[i] = i < 3 * sb[3] ? 1 : 0;  // right has data in bands 0..2 of every window
    }
    mp3::MP3Dequantize(c, 0);
    const double one = 33554432.0;
    for (int w = 0; w < 3; ++w) {
        double kl = 1, kr = 0;
        if (isPos[w] < 7) {
            const double k = std::tan(isPos[w] * M_PI / 12);
            kl = k / (1 + k);
            kr = 1 / (1 + k);
        }
        for (int line = sb[3]; line < 192; ++line) {
            ASSERT_NEAR(l[3 * line + w], one * kl, 8) << "window " << w << " line " << line;
            ASSERT_NEAR(r[3 * line + w], one * kr, 8) << "window " << w << " line " << line;
        }
        // The right channel's last band with data, kept per window; intensity starts in the band
        // after it.
        EXPECT_EQ(c.criticalBands[1].lastShort[w], 2);
    }
    EXPECT_EQ(l[0], 1 << 25);
    EXPECT_EQ(r[0], 1 << 25);
}

// Synthesis of one channel pair from a Q25 spectrum already in sampleBuffer.
struct Synthesis : Stage {
    void SetUp() override {
        // Runs first because it clears the context, including the pointers set next.
        Stage::SetUp();
        c.overlapBuffer = overlap.data();
        c.imdctOutput = imdct.data();
        c.vBuffer = history.data();
        c.channels = 1;
    }
    std::vector<int16_t> run(int32_t value, int granules) {
        // Clears what earlier granules leave behind, so that two runs differ only by their value.
        std::fill(overlap.begin(), overlap.end(), 0);
        std::fill(history.begin(), history.end(), 0);
        c.vIndex = 0;
        std::vector<int16_t> out;
        std::vector<int16_t> pcm(1152 + 8, 0x2525);
        for (int g = 0; g < granules; ++g) {
            for (int i = 0; i < 576; ++i) samples[size_t(i)] = (i % 37 == 0 || i == 1) ? ((i & 2) ? -value : value) : 0;
            c.nonZeroBound[0] = 576;
            c.guardBits[0] = mp3::headroom(uint32_t(value));
            mp3::MP3IMDCT(c, 0, 0);
            mp3::MP3Subband(c, pcm.data());
            for (int k = 1152; k < 1160; ++k) EXPECT_EQ(pcm[size_t(k)], 0x2525);
            out.insert(out.end(), pcm.begin(), pcm.begin() + 1152);
        }
        return out;
    }
    std::vector<int32_t> overlap = std::vector<int32_t>(2 * 576, 0);
    std::vector<int32_t> imdct = std::vector<int32_t>(2 * 580, 0);
    std::vector<int32_t> history = std::vector<int32_t>(2 * 1024, 0);
};

TEST_F(Synthesis, LoudSpectraSaturateWithoutWrapping) {
    // The same spectrum 1024 times louder (still inside the 32-bit intermediates) gives the quiet
    // output times 1024, clipped to 16 bits, never wrapped.
    const std::vector<int16_t> quiet = run(1 << 14, 3);
    const std::vector<int16_t> loud = run(1 << 24, 3);
    int clipped = 0;
    for (size_t i = 0; i < quiet.size(); i += 2) {
        ASSERT_EQ(loud[i], loud[i + 1]) << "mono is written to both channels";
        const double scaled = double(quiet[i]) * 1024.0;
        // One step of the quiet output is worth 1024 here, so results within 1024 of the clipping
        // limit are not judged. A quiet 33 scales to 33792 and must clip, 30 scales to 30720 and
        // must stay near that, while 31 and 32 are skipped.
        if (std::fabs(scaled) > 32767.0 + 1024.0) {
            ASSERT_EQ(loud[i], quiet[i] > 0 ? 32767 : -32768) << i;
            ++clipped;
        } else if (std::fabs(scaled) < 32767.0 - 1024.0) {
            ASSERT_NEAR(loud[i], scaled, 1024.0) << i;
        }
    }
    EXPECT_GT(clipped, 100);
    (void)run(0x7FFFFFFF, 2);  // full 32-bit scale: no overflow in the sums (checked by the sanitizers)
}

TEST_F(Synthesis, SilenceAfterLoudKeepsTheTailThenStops) {
    (void)run(1 << 25, 1);
    std::vector<int16_t> pcm(1152);
    std::vector<int16_t> tail;
    for (int g = 0; g < 3; ++g) {
        std::fill(samples.begin(), samples.begin() + 576, 0);
        c.nonZeroBound[0] = 0;
        c.guardBits[0] = 31;
        mp3::MP3IMDCT(c, 0, 0);
        mp3::MP3Subband(c, pcm.data());
        tail.insert(tail.end(), pcm.begin(), pcm.end());
    }
    long first = 0, last = 0;
    for (size_t i = 0; i < 1152; ++i) first += std::abs(tail[i]);
    // The second granule is not checked: the overlap is used up in the first, but the polyphase
    // history of 16 slots still drains during the second, which has 18. By the third both are
    // empty and the output must be exactly zero.
    for (size_t i = 2 * 1152; i < 3 * 1152; ++i) last += std::abs(tail[i]);
    EXPECT_GT(first, 10000) << "the overlap tail of the loud granule comes out";
    EXPECT_EQ(last, 0) << "then silence";
}

INSTANTIATE_TEST_SUITE_P(Stereo, Intensity, ::testing::ValuesIn(kIntensityCases),
                         [](const ::testing::TestParamInfo<IntensityCase>& i) { return std::string(i.param.name); });

}  // namespace
