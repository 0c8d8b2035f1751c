// SBR frequency band tables against tools/aac-tables/sbr_tables.py, a separate transcription of
// the standard's procedures, for every rate, start, stop, scale, alter-scale and crossover setting
// (and every noise-band count); the failure verdicts must agree too.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "AACdecoder/OrvaneSBRInternal.h"
#include "TestSupport.h"

using namespace Orvane::sbr;

namespace {

// Flattens the tables built for one setting into a single line of text, so that one string
// comparison against the script's line covers every table. A rejected header becomes one word
// instead, which lets the failure verdicts be compared the same way.
std::string describe(int rate, const sbrHeader& h) {
    std::ostringstream s;
    sbrFrequencyTables t;
    const sbrTableResult r = buildFrequencyTables(t, rate, h);
    if (r == sbrTableResult::invalid) return "invalid";
    if (r == sbrTableResult::patchOverflow) return "patches";
    s << "k0 " << t.k0 << " k2 " << t.k2 << " kx " << t.kx << " M " << t.M << " master";
    // A table of n bands holds n + 1 borders, hence the inclusive bound here and in the other
    // border loops.
    for (int i = 0; i <= t.nMaster; ++i) s << ' ' << int(t.fMaster[i]);
    s << " low";
    for (int i = 0; i <= t.nLow; ++i) s << ' ' << int(t.fLow[i]);
    // The noise-band count is not part of the script's key, so all four settings go into the same
    // line. Each is built into its own table, leaving t intact for the patch and limiter sections
    // below.
    for (uint8_t nb = 0; nb < 4; ++nb) {
        sbrHeader withNoise = h;
        withNoise.noiseBands = nb;
        sbrFrequencyTables n;
        if (buildFrequencyTables(n, rate, withNoise) != sbrTableResult::ok) return "noise bands change the verdict";
        s << " noise";
        for (int i = 0; i <= n.nQ; ++i) s << ' ' << int(n.fNoise[i]);
        for (int c = n.kx; c < n.kx + n.M; ++c)  // the map agrees with the borders
            if (c < n.fNoise[n.noiseBandMap[c]] || c >= n.fNoise[n.noiseBandMap[c] + 1]) return "noise map";
    }
    s << " patches";
    for (int p = 0; p < t.numPatches; ++p) s << ' ' << int(t.patchNumSubbands[p]);
    s << " from";
    for (int p = 0; p < t.numPatches; ++p) s << ' ' << int(t.patchStartSubband[p]);
    for (int b = 0; b < 4; ++b) {
        s << " lim";
        for (int i = 0; i <= t.nLim[b]; ++i) s << ' ' << int(t.fLim[b][i]);
    }
    return s.str();
}

TEST(SbrFrequencyTables, EqualTheStandardsProceduresForEverySetting) {
    const std::string expected = testsupport::capture(
        testsupport::python() + " " + testsupport::shellQuote(testsupport::sourceDir() + "/tools/aac-tables/sbr_tables.py"));
    std::istringstream lines(expected);
    std::string line;
    int compared = 0, mismatches = 0, valid = 0;
    while (std::getline(lines, line)) {
        int rate, start, stop, scale, alter, xover;
        char colon;
        std::istringstream key(line);
        ASSERT_TRUE(key >> rate >> start >> stop >> scale >> alter >> xover >> colon) << line;
        // The closing 2 is the noise-band count; describe() replaces it with 0 to 3 in turn for
        // the noise sections.
        const sbrHeader h{uint8_t(start), uint8_t(stop), uint8_t(scale), uint8_t(alter), uint8_t(xover), 2};
        const std::string want = line.substr(line.find(": ") + 2);
        const std::string got = describe(rate, h);
        ++compared;
        // Only a line with real tables starts with "k0"; counting these shows that the agreement
        // does not rest on matching failures alone.
        valid += want.rfind("k0", 0) == 0;
        // Every mismatch is counted, but only the first five are printed.
        if (got != want && ++mismatches <= 5) ADD_FAILURE() << line.substr(0, line.find(':')) << "\n want " << want << "\n got  " << got;
    }
    // 147456 settings. Without this check, a script that printed nothing would skip the loop and
    // leave zero mismatches.
    EXPECT_EQ(compared, 9 * 16 * 16 * 4 * 2 * 8);
    EXPECT_EQ(mismatches, 0);
    EXPECT_GT(valid, 80000);
}

// A linear table with the alter scale and an odd range: 44.1 kHz, k0 = 14, k2 = 23 gives four
// bands of widths 2, 2, 2, 3.
TEST(SbrFrequencyTables, LinearOddRangeWidensTheTopBand) {
    sbrFrequencyTables t;
    ASSERT_EQ(buildFrequencyTables(t, 4, sbrHeader{5, 0, 0, 1, 0, 2}), sbrTableResult::ok);
    EXPECT_EQ(t.k0, 14);
    EXPECT_EQ(t.k2, 23);
    ASSERT_EQ(t.nMaster, 4);
    // The range is 9 subbands: four bands of 2 would end at 22, so the one left over moves the
    // last border to 23.
    const uint8_t want[5] = {14, 16, 18, 20, 23};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(t.fMaster[i], want[i]) << i;
}

}  // namespace
