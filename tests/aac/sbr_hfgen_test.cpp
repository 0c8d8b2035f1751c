// SBR high-frequency generation against tests/aac/sbr_hfgen_reference.py, a numpy transcription
// of the standard's generator, on seeded random low bands; and the chirp factors' smoothing.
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

TEST(SbrChirpFactors, SmoothingAndLimits) {
    sbrFrequencyTables t{};
    // Three noise bands are in use, so entries from 3 on have to come out as 0.
    t.nQ = 3;
    sbrChannelData c{};
    c.invfMode[0] = 3;  // from 0 with a stored factor 0
    c.invfMode[1] = 0;  // after mode 1: 0.6 for one frame
    c.prevInvfMode[1] = 1;
    c.invfMode[2] = 0;
    // The start value lies above 1/64 = 0.015625, so the zero is due to the decay and not to the
    // input.
    c.bwArray[2] = 0.02f;  // decays below 1/64: exactly 0
    c.bwArray[5] = 0.5f;   // beyond the noise bands: cleared
    chirpFactors(t, c);
    // A rising factor takes 0.90625 of its target in one frame: 0.98 gives 0.888125.
    EXPECT_FLOAT_EQ(c.bwArray[0], 0.90625f * 0.98f);
    EXPECT_FLOAT_EQ(c.bwArray[1], 0.90625f * 0.6f);
    EXPECT_EQ(c.bwArray[2], 0.0f);
    EXPECT_EQ(c.bwArray[5], 0.0f);
    // The modes in c stay the same, so from the second call on band 1 sees mode 0 after mode 0 and
    // its target falls from 0.6 to 0. Band 0 closes in on 0.98, with 0.09375 of the gap left after
    // each frame.
    for (int frame = 0; frame < 60; ++frame) chirpFactors(t, c);
    EXPECT_NEAR(c.bwArray[0], 0.98f, 1e-5f);
    EXPECT_EQ(c.bwArray[1], 0.0f);  // mode 0 after mode 0 decays to 0
}

TEST(SbrHFGeneration, MatchesTheStandardsGenerator) {
    struct Case {
        const char* name;
        int rate;
        sbrHeader header;
        float bw[5];
        int tE0, tELast;
    } const kCases[] = {
        {"44k_two_patches", 4, {5, 9, 2, 1, 0, 2}, {0.9f, 0.0f, 0.6f, 0.98f, 0.75f}, 0, 32},
        {"48k_shifted_borders", 3, {5, 3, 1, 0, 1, 1}, {0.99609375f, 0.3f, 0.0f, 0.5f, 0.9f}, 4, 38},
        {"22k_wide", 7, {3, 12, 2, 0, 0, 3}, {0.8f, 0.8f, 0.8f, 0.8f, 0.8f}, 2, 30},
    };
    // One generator serves all cases in turn, so a case inserted or moved changes the samples of
    // those after it.
    std::mt19937 rng(3);
    std::normal_distribution<float> noise(0.0f, 1000.0f);
    for (const Case& k : kCases) {
        sbrFrequencyTables t;
        ASSERT_EQ(buildFrequencyTables(t, k.rate, k.header), sbrTableResult::ok) << k.name;
        sbrChannelData c{};
        std::copy(k.bw, k.bw + 5, c.bwArray);
        c.numEnvelopes = 1;
        c.tE[0] = uint8_t(k.tE0);
        c.tE[1] = uint8_t(k.tELast);
        static sbrQmfSlots x;
        // The bands from kx up start at zero and only those below are filled, so what is compared
        // there is the generator's own output.
        std::memset(&x, 0, sizeof x);
        for (int m = 0; m < 40; ++m)
            for (int b = 0; b < t.kx; ++b) {
                // a little structure, so the predictor has something to find
                x.re[m][b] = noise(rng) + 800.0f * std::cos(0.7f * float(m) * float(b + 1));
                x.im[m][b] = noise(rng) + 800.0f * std::sin(0.7f * float(m) * float(b + 1));
            }
        testsupport::TempDir dir;
        // The borders are sent shifted: 0 and 32 become 2 and 33, which as first and last slot
        // span the same 32. The largest, 38, becomes 39, the last of the 40 slots.
        std::vector<int32_t> ints = {t.kx, t.numPatches, k.tE0 + 2, k.tELast + 1};
        // Patches beyond numPatches are sent as 0, which keeps both lists at six entries.
        for (int p = 0; p < 6; ++p) ints.push_back(p < t.numPatches ? t.patchNumSubbands[p] : 0);
        for (int p = 0; p < 6; ++p) ints.push_back(p < t.numPatches ? t.patchStartSubband[p] : 0);
        for (int b = 0; b < 64; ++b) ints.push_back(t.noiseBandMap[b]);
        std::vector<uint8_t> file(ints.size() * 4 + 32 + sizeof x);
        std::memcpy(file.data(), ints.data(), ints.size() * 4);
        // These 32 bytes are eight floats: five from the case, the rest zero from the
        // initialisation of c.
        std::memcpy(file.data() + ints.size() * 4, c.bwArray, 32);
        std::memcpy(file.data() + ints.size() * 4 + 32, &x, sizeof x);
        ASSERT_TRUE(testsupport::writeFile(dir.file("case"), file.data(), file.size()));
        ASSERT_EQ(testsupport::run(testsupport::python() + " " +
                                   testsupport::shellQuote(testsupport::sourceDir() + "/tests/aac/sbr_hfgen_reference.py") +
                                   " " + dir.file("case") + " " + dir.file("out")),
                  0);
        const std::vector<uint8_t> want = testsupport::readFile(dir.file("out"));
        ASSERT_EQ(want.size(), sizeof x) << k.name;
        static sbrQmfSlots expected;
        std::memcpy(&expected, want.data(), sizeof expected);
        // Works on x in place, so the input has to be in the file before this call.
        generateHighBand(t, c, x);
        const auto [worst, scale] = sbrtest::compareSlots(x, expected);
        // Guards the relative bound below against a result that is almost silent.
        EXPECT_GT(scale, 100.0) << k.name;
        EXPECT_LT(worst, 2e-5 * scale) << k.name << " worst " << worst << " of " << scale;
    }
}

}  // namespace
