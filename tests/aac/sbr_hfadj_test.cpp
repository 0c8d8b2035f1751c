// SBR high-frequency adjustment against tests/aac/sbr_hfadj_reference.py, a numpy transcription
// of the adjustment, over frame classes, resolutions, limiter settings and sinusoid flags on
// seeded random slots; and the behaviours that need no reference.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "AACdecoder/OrvaneSBRInternal.h"
#include "SbrSlotCompare.h"
#include "TestSupport.h"

using namespace Orvane::sbr;

namespace {

// One adjustment case. rate is a sampling frequency index, not a value in hertz, and tE holds
// numEnvelopes + 1 borders.
struct Frame {
    const char* name;
    int rate;
    sbrHeader header;
    uint8_t frameClass, pointer, numEnvelopes, numNoise;
    uint8_t tE[6];
    // The border between two noise floors; not used when numNoise is 1.
    uint8_t tQ1;
    uint8_t freqRes[5];
    uint8_t interpolFreq, limiterBands, limiterGains;
    int32_t transientCarry;
    bool headerChanged, prevHarmonics;
    int32_t noisePosition, sinePhase;
};

// One case for each frame class. The limiter and interpolation settings, the carried state and the
// flags vary along with it, so a failure in one case does not by itself point to the frame class.
const Frame kFrames[] = {
    {"fixfix_44k_high", 4, {5, 9, 2, 1, 0, 2}, fixFix, 0, 1, 1, {0, 32}, 32, {1}, 1, 2, 2, -1, false, false, 0, 0},
    {"varvar_48k_mixed", 3, {5, 3, 1, 0, 1, 1}, varVar, 2, 3, 2, {2, 10, 20, 34}, 20, {0, 1, 0}, 0, 1, 0, 0, false, true, 500, 1},
    {"fixvar_22k_unlimited", 7, {3, 12, 2, 0, 0, 3}, fixVar, 2, 2, 2, {0, 14, 30}, 14, {1, 0}, 1, 3, 3, -1, true, false, 300, 2},
    {"varfix_44k_four", 4, {7, 5, 0, 1, 2, 2}, varFix, 3, 4, 2, {4, 10, 18, 26, 36}, 18, {0, 0, 1, 1}, 0, 0, 1, -1, false, true, 77, 3},
};

// Builds the tables first, then overwrites the channel and all slots with seeded values. The order
// of the random draws is part of the test data: one draw added or moved changes all that follow,
// in later frames too.
void fillFrame(const Frame& f, sbrContext& sbr, sbrChannelData& c, sbrQmfSlots& x, std::vector<float>& noise,
               std::mt19937& rng) {
    initContext(sbr, 0, f.rate);
    sbr.header = f.header;
    // A failure here returns from this helper only; the caller goes on with a partly filled case.
    ASSERT_EQ(buildFrequencyTables(sbr.tables, f.rate, f.header), sbrTableResult::ok) << f.name;
    sbr.interpolFreq = f.interpolFreq;
    sbr.limiterBands = f.limiterBands;
    sbr.limiterGains = f.limiterGains;
    sbr.headerChanged = f.headerChanged;
    c = sbrChannelData{};
    c.frameClass = f.frameClass;
    c.pointer = f.pointer;
    c.numEnvelopes = f.numEnvelopes;
    c.numNoise = f.numNoise;
    std::memcpy(c.tE, f.tE, 6);
    c.tQ[0] = f.tE[0];
    // With one noise floor the middle border equals the last, so the second range is empty: fixfix
    // gives 0, 32, 32 and varvar gives 2, 20, 34.
    c.tQ[1] = f.numNoise > 1 ? f.tQ1 : f.tE[f.numEnvelopes];
    c.tQ[2] = f.tE[f.numEnvelopes];
    std::memcpy(c.freqRes, f.freqRes, 5);
    c.transientCarry = f.transientCarry;
    c.noisePosition = f.noisePosition;
    c.sinePhase = f.sinePhase;
    // Envelope energies are drawn as exponents, from 2^12 to 2^24, so small and large values are
    // equally likely per octave.
    std::uniform_real_distribution<float> logE(12.0f, 24.0f), unit(-1.0f, 1.0f);
    std::uniform_int_distribution<int> noiseStep(0, 30), coin(0, 2);
    for (int l = 0; l < 5; ++l)
        for (int k = 0; k < 64; ++k) c.envelopeEnergy[l][k] = std::exp2(logE(rng));
    for (int l = 0; l < 2; ++l)
        for (int k = 0; k < 64; ++k) {
            // With Q = 2^(6 - step) the pair is 1 / (1 + Q) and Q / (1 + Q), which add up to 1.
            // Step 6 gives one half each, step 0 gives 1/65 and 64/65.
            const float inverse = float(1.0 / (1.0 + std::exp2(6 - noiseStep(rng))));
            c.noiseQuotient[l][k][0] = inverse;
            c.noiseQuotient[l][k][1] = 1.0f - inverse;
        }
    c.addHarmonicFlag = 1;
    for (int i = 0; i < sbr.tables.nHigh; ++i) {
        c.addHarmonic[i] = coin(rng) == 0;
        // Set for two bands in three, against one in three for the current flags. Without
        // prevHarmonics the short circuit also skips the draw.
        c.prevAddHarmonic[i] = f.prevHarmonics && coin(rng) != 0;
    }
    c.prevAddHarmonicFlag = f.prevHarmonics;
    for (int m = 0; m < 40; ++m)
        for (int b = 0; b < 64; ++b) {
            x.re[m][b] = 1000.0f * unit(rng);
            x.im[m][b] = 1000.0f * unit(rng);
        }
    noise.resize(1024);
    // The draws are made even when the next line replaces them, so the generator advances alike in
    // both cases.
    for (float& v : noise) v = unit(rng);
    if (f.headerChanged) noise.assign(noiseTable, noiseTable + 1024);  // the decoder's own table
}

TEST(SbrHFAdjustment, MatchesTheTranscription) {
    std::mt19937 rng(11);
    for (const Frame& f : kFrames) {
        // Static storage survives from one case to the next, so fillFrame has to set again
        // whatever the adjustment reads.
        static sbrContext sbr;
        sbrChannelData& c = sbr.ch[0];
        static sbrQmfSlots x;
        std::vector<float> noise;
        fillFrame(f, sbr, c, x, noise, rng);
        const sbrFrequencyTables& t = sbr.tables;
        const int lim = f.limiterBands;
        // From here to the last push_back this is the layout the script reads by position: 393
        // integers, then the raw floats. A change of order or count has to be made on both sides.
        std::vector<int32_t> ints = {t.kx, t.M, c.numEnvelopes, c.numNoise, c.frameClass, c.pointer,
                                     sbr.interpolFreq, sbr.limiterGains, c.transientCarry, c.addHarmonicFlag,
                                     c.prevAddHarmonicFlag, c.noisePosition, c.sinePhase, sbr.headerChanged,
                                     t.nHigh, t.nLow};
        for (int i = 0; i < 6; ++i) ints.push_back(c.tE[i]);
        for (int i = 0; i < 5; ++i) ints.push_back(c.freqRes[i]);
        for (int i = 0; i < 64; ++i) ints.push_back(c.addHarmonic[i]);
        for (int i = 0; i < 64; ++i) ints.push_back(c.prevAddHarmonic[i]);
        // nHigh bands have nHigh + 1 edges. The row is padded with zeros to 65 so that later
        // fields keep a fixed offset.
        for (int i = 0; i < 65; ++i) ints.push_back(i <= t.nHigh ? t.fHigh[i] : 0);
        for (int i = 0; i < 65; ++i) ints.push_back(i <= t.nLow ? t.fLow[i] : 0);
        for (int i = 0; i < 3; ++i) ints.push_back(c.tQ[i]);
        for (int i = 0; i < 64; ++i) ints.push_back(t.noiseBandMap[i]);
        ints.push_back(t.nLim[lim]);
        for (int i = 0; i < 40; ++i) ints.push_back(i <= t.nLim[lim] ? t.fLim[lim][i] : 0);
        std::vector<uint8_t> file(ints.size() * 4);
        std::memcpy(file.data(), ints.data(), file.size());
        auto put = [&](const void* p, size_t n) {
            const auto* b = static_cast<const uint8_t*>(p);
            file.insert(file.end(), b, b + n);
        };
        put(c.envelopeEnergy, sizeof c.envelopeEnergy);
        put(c.noiseQuotient, sizeof c.noiseQuotient);
        put(noise.data(), noise.size() * 4);
        // The slots have to be written before adjustHighBand, which works on x in place.
        put(&x, sizeof x);
        testsupport::TempDir dir;
        ASSERT_TRUE(testsupport::writeFile(dir.file("case"), file.data(), file.size()));
        ASSERT_EQ(testsupport::run(testsupport::python() + " " +
                                   testsupport::shellQuote(testsupport::sourceDir() + "/tests/aac/sbr_hfadj_reference.py") +
                                   " " + dir.file("case") + " " + dir.file("out")),
                  0);
        const std::vector<uint8_t> want = testsupport::readFile(dir.file("out"));
        // The script returns the slots followed by two 32-bit integers, the noise position and the
        // sine phase the next frame starts from.
        ASSERT_EQ(want.size(), sizeof x + 8) << f.name;
        static sbrQmfSlots expected;
        std::memcpy(&expected, want.data(), sizeof expected);
        int32_t state[2];
        std::memcpy(state, want.data() + sizeof expected, 8);
        adjustHighBand(sbr, c, x, noise.data());
        const auto [worst, scale] = sbrtest::compareSlots(x, expected);
        // The tolerance below is relative to scale; this check keeps a near-silent result from
        // making it meaningless.
        EXPECT_GT(scale, 100.0) << f.name;
        EXPECT_LT(worst, 1e-4 * scale) << f.name << " worst " << worst << " of " << scale;
        EXPECT_EQ(c.noisePosition, state[0]) << f.name;
        EXPECT_EQ(c.sinePhase, state[1]) << f.name;
    }
}

// Without sinusoids, a silent low band stays silent whatever the envelopes and noise floors say
// (sinusoids are added whatever the low band holds).
TEST(SbrHFAdjustment, SilentLowBandGivesSilentHighBand) {
    std::mt19937 rng(5);
    static sbrContext sbr;
    static sbrQmfSlots x;
    std::vector<float> noise;
    fillFrame(kFrames[1], sbr, sbr.ch[0], x, noise, rng);
    // Clearing comes after fillFrame, which would otherwise put random samples and sinusoid flags
    // back. Envelope energies and noise floors stay as drawn.
    std::memset(&x, 0, sizeof x);
    std::memset(sbr.ch[0].addHarmonic, 0, sizeof sbr.ch[0].addHarmonic);
    adjustHighBand(sbr, sbr.ch[0], x, noise.data());
    for (int m = 0; m < 40; ++m)
        for (int b = 0; b < 64; ++b) {
            // the approximate root of 0 is 1.7e-20, far below one output step
            ASSERT_LT(std::fabs(x.re[m][b]), 1e-18f) << m << " " << b;
            ASSERT_LT(std::fabs(x.im[m][b]), 1e-18f) << m << " " << b;
        }
}

TEST(SbrHFAdjustment, NoiseRunsOnByWholeGroupsAndRestartsOnAHeaderChange) {
    std::mt19937 rng(9);
    static sbrContext sbr;
    static sbrQmfSlots x;
    std::vector<float> noise;
    fillFrame(kFrames[0], sbr, sbr.ch[0], x, noise, rng);
    sbrChannelData& c = sbr.ch[0];
    // The noise position moves by M rounded up to a multiple of 8 in each slot, so an M of 17
    // takes 24 entries.
    const int step = (sbr.tables.M + 7) / 8 * 8;
    c.noisePosition = 40;
    adjustHighBand(sbr, c, x, noise.data());
    // With a step of 24 this is 40 + 768 = 808, which wraps to 296.
    EXPECT_EQ(c.noisePosition, (40 + 32 * step) % 512);
    EXPECT_EQ(c.sinePhase, 0);  // 32 slots: back to phase 0
    sbr.headerChanged = true;
    adjustHighBand(sbr, c, x, noise.data());
    // The position left by the first call is dropped and counting starts at 0: with a step of 24
    // it ends at 256.
    EXPECT_EQ(c.noisePosition, (32 * step) % 512);
}

TEST(SbrHFAdjustment, ApproximateSquareRootStaysWithinFourPercent) {
    // Nearly sixteen decades of input. The ratio makes the bound relative, and 0 is left out
    // because it would divide by zero.
    for (float v : {1e-6f, 0.25f, 1.0f, 2.0f, 3.0f, 1234.5f, 7.7e9f}) {
        const float r = approximateSqrt(v);
        EXPECT_NEAR(r / std::sqrt(v), 1.0f, 0.04f) << v;
    }
}

}  // namespace
