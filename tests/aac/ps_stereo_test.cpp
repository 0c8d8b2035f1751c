// Parametric stereo synthesis against tests/aac/ps_stereo_reference.py, a numpy transcription of
// the same steps, on seeded random QMF frames with test tables of our own (random hybrid filters,
// a made-up group layout), across both configurations, both mixing procedures and with phases;
// and the behaviours a listener would notice: steady tones keep the decorrelator at full gain,
// silence stays silent, the delays of the high bands, full coherence gives left = right = mono,
// and conjugated phase rotations for flagged groups.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "AACdecoder/OrvanePSInternal.h"
#include "RealtimeCheck.h"
#include "TestSupport.h"

using namespace Orvane::ps;

namespace {

// Test tables: a group layout of our own for each configuration, random filters, spread values.
struct TestTables {
    // Each filter is 13 taps of two floats, real then imaginary. The values are random, so
    // agreement with the reference shows that both sides apply the same steps, not that real
    // filters are right.
    float f8x20[8][13][2], f12x34[12][13][2], f8x34[8][13][2], f4x34[4][13][2];
    float delay = 0.39f, links[3] = {0.43f, 0.75f, 0.347f};
    float centre20[12], centre34[32];
    // Groups 0 to 9 are single hybrid sub-bands, named by index. From entry 10 on, the values are
    // QMF borders, and group k covers bands border20[k] up to but not including border20[k + 1].
    // Band 10 lies in 10 .. 12, which is group 15, and band 45 in 40 .. 51, which is group 20.
    uint8_t border20[23] = {0, 1, 2, 3, 6, 7, 8, 9, 10, 11, 3, 4, 5, 6, 8, 10, 13, 17, 22, 30, 40, 52, 64};
    uint16_t map20[22];
    uint8_t border34[51];
    uint16_t map34[50];
    // ICC runs from full coherence at index 0 to -1 at index 7; the tests below pick those two
    // ends by index.
    float iidNormal[15], iidFine[31], icc[8] = {1.0f, 0.937f, 0.84f, 0.6f, 0.37f, 0.0f, -0.59f, -1.0f};
    // Holds raw pointers into the arrays above, so a copied TestTables would still point at the
    // original's arrays. Build it in place and keep it alive as long as the context made from it.
    psTables tables;

    // Everything but the filters is fixed, so two objects with the same seed hold identical
    // tables.
    explicit TestTables(uint32_t seed) {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<float> u(-0.3f, 0.3f);
        const auto fill = [&](float* v, size_t n) {
            for (size_t i = 0; i < n; ++i) v[i] = u(rng);
        };
        // Dividing by 4, the size of a float, turns bytes into a count of floats.
        fill(&f8x20[0][0][0], sizeof f8x20 / 4);
        fill(&f12x34[0][0][0], sizeof f12x34 / 4);
        fill(&f8x34[0][0][0], sizeof f8x34 / 4);
        fill(&f4x34[0][0][0], sizeof f4x34 / 4);
        for (int i = 0; i < 12; ++i) centre20[i] = -0.5f + 3.0f * float(i) / 12.0f;
        for (int i = 0; i < 32; ++i) centre34[i] = -0.5f + 5.5f * float(i) / 32.0f;
        // The parameter bin and the mapNegate flag share one value, so the flag has to stay clear
        // of the bits that bin numbers use.
        for (int k = 0; k < 10; ++k) map20[k] = uint16_t(k | ((k == 4 || k == 5) ? mapNegate : 0));
        // There are 22 groups but only 20 bins, so groups 19, 20 and 21 (QMF bands 30 to 63) all
        // share bin 19.
        for (int k = 10; k < 22; ++k) map20[k] = uint16_t(std::min(k, 19));
        for (int k = 0; k < 32; ++k) {
            border34[k] = uint8_t(k);
            // Two neighbouring sub-bands share a bin, giving bins 0 to 15. Sub-band 8, for
            // instance, gets bin 4 with the flag set, since 8 % 5 is 3.
            map34[k] = uint16_t(k / 2 | ((k % 5 == 3) ? mapNegate : 0));
        }
        // Nineteen borders delimit the 18 QMF groups 32 to 49, which take bins 16 to 33. They
        // start at band 5, where the 20-band layout starts at 3, because more low bands are split
        // into sub-bands here.
        const uint8_t qmf34[19] = {5, 6, 7, 8, 9, 10, 11, 12, 14, 16, 18, 21, 24, 28, 33, 40, 48, 56, 64};
        for (int k = 0; k < 19; ++k) border34[32 + k] = qmf34[k];
        for (int k = 32; k < 50; ++k) map34[k] = uint16_t(16 + (k - 32));
        // The tables are symmetric about their middle entry, 0 dB at index 7 here and at index 15
        // in the fine one, so a signed IID value of 0 means no level difference.
        for (int i = 0; i < 15; ++i) iidNormal[i] = 25.0f * float(i - 7) / 7.0f;
        for (int i = 0; i < 31; ++i) iidFine[i] = 50.0f * float(i - 15) / 15.0f;
        // Starts from the built-in tables so that fields not replaced below keep usable values.
        tables = defaultTables;
        tables.iidNormal = iidNormal;
        tables.iidFine = iidFine;
        tables.icc = icc;
        tables.filter8x20 = f8x20;
        tables.filter12x34 = f12x34;
        tables.filter8x34 = f8x34;
        tables.filter4x34 = f4x34;
        tables.fractionalDelay = &delay;
        tables.linkFractionalDelay = links;
        tables.centre20 = centre20;
        tables.centre34 = centre34;
        tables.border20 = border20;
        tables.map20 = map20;
        tables.border34 = border34;
        tables.map34 = map34;
    }
};

struct Frame {
    // Time slots by QMF bands, left and right, real and imaginary. Only slots 0 to 31 are checked
    // after decoding. The six beyond them are input from the start of the next frame, as the
    // steady tone below shows: slot 32 of one frame gets the same sample as slot 0 of the next.
    float lr[38][64], li[38][64], rr[38][64], ri[38][64];
};

// Parameters of one frame, handed to the context as frequency-direction deltas.
struct Params {
    bool use34;
    int iidMode, iccMode;
    bool ipdopd;
    std::vector<int> borders;  // frame class 1: borders 1 .. numEnv
    std::vector<std::vector<int>> iid, icc, ipd, opd;  // per envelope, per bin
};

// Stands in for the bitstream parser by writing the fields it would fill. Each parameter list
// needs one row per border, and each row at least one value.
void setFrame(psContext* ps, const Params& p) {
    static const uint8_t bins[6] = {10, 20, 34, 10, 20, 34};
    ps->headerSeen = 1;
    ps->enableIid = ps->enableIcc = 1;
    ps->iidMode = uint8_t(p.iidMode);
    ps->iccMode = uint8_t(p.iccMode);
    ps->nrIidPar = bins[p.iidMode];
    ps->nrIccPar = bins[p.iccMode];
    // The 34-bin IID modes (2 and 5) get 17 phase bins, the others 11.
    ps->nrIpdopdPar = uint8_t(p.iidMode % 3 == 2 ? 17 : 11);
    ps->use34Bands = p.use34;
    ps->enableIpdopd = p.ipdopd;
    ps->frameClass = 1;
    ps->numEnv = uint8_t(p.borders.size());
    for (size_t e = 0; e < p.borders.size(); ++e) {
        // Entry 0, the start of the first envelope, is not written here.
        ps->borderPosition[e + 1] = p.borders[e];
        const auto deltas = [](const std::vector<int>& row, int n, int8_t* out) {
            int prev = 0;
            for (int j = 0; j < n; ++j) {
                // A row shorter than the bin count is extended with its last value, so {3} sets
                // every bin to 3. Its deltas come out as 3, 0, 0 and so on, and {2, 5} gives 2, 3,
                // 0, 0.
                const int v = j < int(row.size()) ? row[size_t(j)] : row.back();
                out[j] = int8_t(v - prev);
                prev = v;
            }
        };
        // Zero selects coding along frequency, so each envelope stands alone and needs nothing
        // from the one before it.
        ps->iidDt[e] = ps->iccDt[e] = ps->ipdDt[e] = ps->opdDt[e] = 0;
        deltas(p.iid[e], ps->nrIidPar, ps->iidDelta[e]);
        deltas(p.icc[e], ps->nrIccPar, ps->iccDelta[e]);
        // Phase rows are read only when phases are on, which is why callers may leave them empty
        // otherwise.
        if (p.ipdopd) {
            deltas(p.ipd[e], ps->nrIpdopdPar, ps->ipdDelta[e]);
            deltas(p.opd[e], ps->nrIpdopdPar, ps->opdDelta[e]);
        }
    }
    // Only deltas have been written so far; psDecode, or psParseData when called directly, turns
    // them into the index rows.
    ps->dataFresh = 1;
}

template <typename T>
void append(std::vector<uint8_t>& out, const T* v, size_t n) {
    const auto* b = reinterpret_cast<const uint8_t*>(v);
    out.insert(out.end(), b, b + n * sizeof(T));
}
// Widens small integers to 32 bits so that the reference script reads one integer type. A
// mapNegate flag survives as part of the value.
template <typename T>
void appendInts(std::vector<uint8_t>& out, const T* v, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const int32_t x = v[i];
        append(out, &x, 1);
    }
}

// Integer steps that truncate toward zero and land exactly on `to` at the last bin. For ramp(3,
// -4, 20) the offset at bin 3 is -21 / 19 = -1, giving 2. With n = 1 the divisor is held at 1 and
// the result is just `from`.
std::vector<int> ramp(int from, int to, int n) {
    std::vector<int> v;
    for (int j = 0; j < n; ++j) v.push_back(from + (to - from) * j / std::max(1, n - 1));
    return v;
}

TEST(PsStereo, MatchesTheNumpyTranscription) {
    const TestTables t(11);
    psContext* ps = psInit(&t.tables);
    // One context decodes all seven frames in order, so filter history, delays and previous
    // parameters carry over, also across the switches from 20 to 34 bands and back. In frames 1
    // and 5 the last border falls short of slot 32, at 20 and 31.
    const std::vector<Params> frames = {
        {false, 1, 1, false, {12, 32}, {ramp(-7, 7, 20), ramp(3, -4, 20)}, {ramp(0, 7, 20), ramp(7, 0, 20)}, {}, {}},
        {false, 1, 0, true, {20}, {ramp(2, -3, 20)}, {ramp(1, 5, 10)}, {ramp(0, 7, 11)}, {ramp(7, 2, 11)}},
        {false, 4, 4, true, {8, 16, 24, 32}, {ramp(-15, 15, 20), ramp(5, -9, 20), ramp(0, 0, 20), ramp(12, -1, 20)},
         {ramp(0, 7, 20), ramp(3, 3, 20), ramp(6, 1, 20), ramp(0, 0, 20)},
         {ramp(1, 1, 11), ramp(2, 6, 11), ramp(7, 0, 11), ramp(3, 4, 11)},
         {ramp(0, 5, 11), ramp(6, 6, 11), ramp(1, 7, 11), ramp(2, 2, 11)}},
        {true, 2, 2, false, {32}, {ramp(-7, 7, 34)}, {ramp(7, 0, 34)}, {}, {}},
        {true, 5, 5, true, {5, 32}, {ramp(15, -15, 34), ramp(-3, 8, 34)}, {ramp(1, 6, 34), ramp(0, 7, 34)},
         {ramp(0, 7, 17), ramp(4, 1, 17)}, {ramp(3, 3, 17), ramp(5, 0, 17)}},
        {true, 2, 5, true, {31}, {ramp(4, -4, 34)}, {ramp(2, 7, 34)}, {ramp(6, 2, 17)}, {ramp(1, 6, 17)}},
        {false, 1, 1, false, {32}, {ramp(1, -1, 20)}, {ramp(2, 2, 20)}, {}, {}},
    };
    std::mt19937 rng(5);
    std::normal_distribution<float> noise(0.0f, 1000.0f);
    std::vector<uint8_t> file;
    // The case file has no field names or sizes, so the order and counts written from here on must
    // match what ps_stereo_reference.py reads.
    const int32_t count = int32_t(frames.size());
    append(file, &count, 1);
    append(file, &t.f8x20[0][0][0], 8 * 13 * 2);
    append(file, &t.f12x34[0][0][0], 12 * 13 * 2);
    append(file, &t.f8x34[0][0][0], 8 * 13 * 2);
    append(file, &t.f4x34[0][0][0], 4 * 13 * 2);
    append(file, &t.delay, 1);
    append(file, t.links, 3);
    append(file, t.centre20, 12);
    append(file, t.centre34, 32);
    appendInts(file, t.border20, 23);
    appendInts(file, t.map20, 22);
    appendInts(file, t.border34, 51);
    appendInts(file, t.map34, 50);
    append(file, t.iidNormal, 15);
    append(file, t.iidFine, 31);
    append(file, t.icc, 8);
    std::vector<float> got;
    static Frame f;
    for (size_t i = 0; i < frames.size(); ++i) {
        std::memset(&f, 0, sizeof f);
        for (int n = 0; n < 38; ++n)
            for (int b = 0; b < 64; ++b) {
                // An onset in frame 2 and a louder band region, so the transient reduction acts.
                const float level = (i == 2 && n >= 20) ? 8.0f : (i == 2 ? 0.05f : 1.0f);
                f.lr[n][b] = level * noise(rng);
                f.li[n][b] = level * noise(rng);
            }
        // psDecode writes the left channel over its mono input, so the input has to be copied
        // first for the reference.
        Frame input = f;
        setFrame(ps, frames[i]);
        psDecode(ps, f.lr, f.li, f.rr, f.ri);
        // Taken after psDecode, so the reference works from the modes, borders and indexes the
        // decoder ended up with. This checks the synthesis, not the delta decoding.
        const int32_t head[5] = {ps->use34Bands, ps->iidMode, ps->iccMode, ps->enableIpdopd, ps->numEnv};
        append(file, head, 5);
        append(file, ps->borderPosition, 6);
        appendInts(file, &ps->iidIndex[0][0], 5 * 34);
        appendInts(file, &ps->iccIndex[0][0], 5 * 34);
        appendInts(file, &ps->ipdIndex[0][0], 5 * 17);
        appendInts(file, &ps->opdIndex[0][0], 5 * 17);
        append(file, &input.lr[0][0], 38 * 64);
        append(file, &input.li[0][0], 38 * 64);
        // Keeps the 32 output slots of each plane, 2048 floats, in the order left real, left
        // imaginary, right real, right imaginary.
        for (auto* a : {&f.lr, &f.li, &f.rr, &f.ri}) got.insert(got.end(), &(*a)[0][0], &(*a)[0][0] + 32 * 64);
    }
    psFree(ps);
    testsupport::TempDir dir;
    ASSERT_TRUE(testsupport::writeFile(dir.file("case"), file.data(), file.size()));
    ASSERT_EQ(testsupport::run(testsupport::python() + " " +
                               testsupport::shellQuote(testsupport::sourceDir() + "/tests/aac/ps_stereo_reference.py") + " " +
                               dir.file("case") + " " + dir.file("out")),
              0);
    const std::vector<uint8_t> want = testsupport::readFile(dir.file("out"));
    ASSERT_EQ(want.size(), got.size() * 4);
    std::vector<float> expected(got.size());
    std::memcpy(expected.data(), want.data(), want.size());
    for (size_t i = 0; i < frames.size(); ++i) {
        for (int part = 0; part < 4; ++part) {
            // Planes lie end to end, four per frame: frame 2, part 3 starts at 11 * 2048 = 22528.
            const size_t base = (i * 4 + size_t(part)) * 32 * 64;
            double worst = 0, scale = 0;
            int at = -1;
            for (size_t j = 0; j < 32 * 64; ++j) {
                const double d = std::fabs(double(got[base + j]) - expected[base + j]);
                if (d > worst) {
                    worst = d;
                    at = int(j);
                }
                scale = std::max(scale, double(std::fabs(expected[base + j])));
            }
            // The tolerance below scales with the largest expected value, so this makes sure the
            // plane holds real signal and the comparison means something.
            EXPECT_GT(scale, 10.0) << "frame " << i << " part " << part;
            EXPECT_LT(worst, 2e-5 * scale) << "frame " << i << " part " << part << " (left re, im, right re, im) worst "
                                           << worst << " of " << scale << " at slot " << at / 64 << " band " << at % 64;
        }
    }
}


// Runs one frame of 20-band parameters (one envelope, every bin the same IID and ICC index, and
// phases when given) on `f`.
void runFrame(psContext* ps, Frame& f, int iid, int icc, int ipd = -1, int opd = -1) {
    // The one-value rows are stretched over all bins by setFrame. Phases are switched on by `ipd`
    // alone; a missing value becomes 0.
    Params p{false, 1, 1, ipd >= 0, {32}, {{iid}}, {{icc}}, {{ipd < 0 ? 0 : ipd}}, {{opd < 0 ? 0 : opd}}};
    setFrame(ps, p);
    psDecode(ps, f.lr, f.li, f.rr, f.ri);
}

TEST(PsStereo, SteadyToneKeepsFullGainAndANoiseOnsetLowersIt) {
    const TestTables t(3);
    psContext* ps = psInit(&t.tables);
    static Frame f;
    std::mt19937 rng(9);
    std::normal_distribution<float> noise(0.0f, 1000.0f);
    for (int frame = 0; frame < 3; ++frame) {
        std::memset(&f, 0, sizeof f);
        for (int n = 0; n < 38; ++n) {
            // Cosine and sine give the same power in every slot, and the phase runs on across
            // frames, so nothing here looks like a transient.
            f.lr[n][10] = 3000.0f * std::cos(0.9f * float(32 * frame + n));  // bin 15: a steady tone
            f.li[n][10] = 3000.0f * std::sin(0.9f * float(32 * frame + n));
            if (frame == 2 && n >= 10) f.lr[n][45] = noise(rng);  // bin 19: noise from slot 10
        }
        runFrame(ps, f, 0, 3);
    }
    // The gains are indexed by bin and slot, and those read here belong to the last frame, the one
    // with the noise onset. The tone's bin must stay unaffected by what happens in bin 19.
    for (int n = 2; n < 32; ++n) EXPECT_NEAR(ps->gain[15][n], 1.0f, 1e-6f) << n;
    float lowest = 1.0f;
    for (int n = 10; n < 32; ++n) lowest = std::min(lowest, ps->gain[19][n]);
    EXPECT_LT(lowest, 0.9f);
    psFree(ps);
}

TEST(PsStereo, SilenceStaysSilent) {
    const TestTables t(4);
    psContext* ps = psInit(&t.tables);
    static Frame f;
    for (int frame = 0; frame < 3; ++frame) {
        std::memset(&f, 0, sizeof f);
        // The IPD index changes with each frame, so phase changes are covered too, not only
        // constant parameters.
        runFrame(ps, f, 3, 5, frame, 2);
        for (int n = 0; n < 32; ++n)
            for (int b = 0; b < 64; ++b) {
                ASSERT_EQ(f.lr[n][b], 0.0f);
                ASSERT_EQ(f.li[n][b], 0.0f);
                ASSERT_EQ(f.rr[n][b], 0.0f);
                ASSERT_EQ(f.ri[n][b], 0.0f);
            }
    }
    psFree(ps);
}

TEST(PsStereo, HighBandsAreDelayedOneAndFourteenSlots) {
    const TestTables t(5);
    psContext* ps = psInit(&t.tables);
    static Frame f;
    for (int frame = 0; frame < 2; ++frame) {  // ICC -1: left = d, right = -d once settled
        std::memset(&f, 0, sizeof f);
        runFrame(ps, f, 0, 7);
    }
    std::memset(&f, 0, sizeof f);
    f.lr[5][40] = 1000.0f;
    f.lr[5][30] = 1000.0f;
    runFrame(ps, f, 0, 7);
    for (int band : {40, 30}) {
        // The impulse goes in at slot 5: one slot of delay brings band 40 to slot 6, fourteen
        // bring band 30 to slot 19.
        const int late = band == 40 ? 6 : 19;
        for (int n = 0; n < 32; ++n) {
            if (n == late)
                EXPECT_LT(f.rr[n][band], -10.0f) << band;  // the transient gain has fallen by then
            else
                EXPECT_LT(std::fabs(f.rr[n][band]), 1e-3f) << band << " slot " << n;
        }
    }
    psFree(ps);
}

TEST(PsStereo, FullCoherenceWithoutDifferencesGivesMonoOnBothChannels) {
    const TestTables t(6);
    psContext* ps = psInit(&t.tables);
    static Frame f;
    std::mt19937 rng(2);
    std::normal_distribution<float> noise(0.0f, 1000.0f);
    for (int frame = 0; frame < 2; ++frame) {
        for (int n = 0; n < 38; ++n)
            for (int b = 0; b < 64; ++b) {
                f.lr[n][b] = noise(rng);
                f.li[n][b] = noise(rng);
            }
        const Frame mono = f;
        runFrame(ps, f, 0, 0);
        for (int n = 0; n < 32; ++n)
            for (int b = 0; b < 64; ++b) {
                ASSERT_EQ(f.lr[n][b], f.rr[n][b]) << n << ' ' << b;
                ASSERT_EQ(f.li[n][b], f.ri[n][b]) << n << ' ' << b;
                // Bands 0 to 2 pass through the random hybrid filters, which do not rebuild their
                // input. From band 3 up the samples must come through bit for bit.
                if (b >= 3) {
                    ASSERT_EQ(f.lr[n][b], mono.lr[n][b]) << n << ' ' << b;
                    ASSERT_EQ(f.li[n][b], mono.li[n][b]) << n << ' ' << b;
                }
            }
    }
    psFree(ps);
}

TEST(PsStereo, FlaggedGroupsTurnTheOtherWay) {
    // The same seed gives both contexts identical filters, so the flag set below is the only
    // difference between them.
    TestTables plain(7), flagged(7);
    flagged.map20[10] = uint16_t(flagged.map20[10] | mapNegate);  // QMF band 3, phase bin 10
    flagged.tables.map20 = flagged.map20;
    psContext* a = psInit(&plain.tables);
    psContext* b = psInit(&flagged.tables);
    static Frame fa, fb;
    for (int frame = 0; frame < 4; ++frame) {
        std::memset(&fa, 0, sizeof fa);
        // With a purely real input, any imaginary part in the output comes from the rotation, so
        // turning the other way must give the exact conjugate.
        for (int n = 0; n < 38; ++n) fa.lr[n][3] = 500.0f + 40.0f * float(n);  // real
        fb = fa;
        // ICC index 0 leaves no decorrelated part in the output. The parameters are the same for
        // all four frames, so the last one, checked below, has a settled phase.
        runFrame(a, fa, 0, 0, 0, 2);
        runFrame(b, fb, 0, 0, 0, 2);
    }
    for (int n = 0; n < 32; ++n) {
        EXPECT_GT(std::fabs(fa.li[n][3]), 100.0f) << n;  // a quarter turn
        EXPECT_EQ(fb.lr[n][3], fa.lr[n][3]) << n;
        EXPECT_EQ(fb.li[n][3], -fa.li[n][3]) << n;
    }
    psFree(a);
    psFree(b);
}


TEST(PsStereo, FramesAllocateNothing) {
    REQUIRE_REALTIME_CHECK();
    const TestTables t(8);
    psContext* ps = psInit(&t.tables);
    static Frame f;
    std::memset(&f, 0, sizeof f);
    f.lr[3][7] = 100.0f;
    // Built before the checked section because its vectors allocate. For the same reason the loop
    // calls setFrame directly instead of runFrame, which builds a new Params each time.
    const Params p{true, 5, 5, true, {16, 32}, {{3}, {-2}}, {{4}, {1}}, {{2}, {5}}, {{1}, {6}}};
    {
        // The braces end the check before psFree, so only setFrame and psDecode run under it.
        testsupport::AudioSection section;
        testsupport::RealtimeCheck check("psDecode");
        for (int frame = 0; frame < 4; ++frame) {
            setFrame(ps, p);
            psDecode(ps, f.lr, f.li, f.rr, f.ri);
        }
    }
    psFree(ps);
}


// In the 34-band configuration (here from the ICC mode) an IID row of the 20-bin layout is
// carried over by frequency: a 34-layout bin inside one 20-layout bin takes its value, one that
// straddles two takes their mean rounded toward zero.
TEST(PsStereo, TwentyBinRowsMapOntoTheThirtyFourBinLayoutAsTheReferenceDoes) {
    const TestTables t(9);
    psContext* ps = psInit(&t.tables);
    std::vector<int> row;
    // The row starts -7, -3, 1, 5, so 34-bin 1 expects (-7 - 3) / 2 = -5 and 34-bin 4 expects (1 +
    // 5) / 2 = 3.
    for (int j = 0; j < 20; ++j) row.push_back((j * 4) % 15 - 7);  // distinct neighbours, within -7 .. 7
    // IID mode 1 has 20 bins and ICC mode 2 has 34, the mix that forces the IID row to be
    // remapped.
    setFrame(ps, {true, 1, 2, false, {32}, {row}, {ramp(0, 0, 34)}, {}, {}});
    // Only the index rows matter here, so the parameters are resolved without running any audio.
    psParseData(ps);
    // Readings of ffmpeg's decoder (tools/aac-tables/derive_ps_binmap.py): the layout tables play no
    // part. 34-bins 1 and 4 take the means of 20-bins 0, 1 and 2, 3; QMF bands 5 .. 14 (34-bins
    // 16 .. 23) take 20-bins 10 .. 13, 14, 14, 15, 15.
    EXPECT_EQ(ps->iidIndex[0][0], row[0]);
    EXPECT_EQ(ps->iidIndex[0][1], (row[0] + row[1]) / 2);
    EXPECT_EQ(ps->iidIndex[0][4], (row[2] + row[3]) / 2);
    EXPECT_EQ(ps->iidIndex[0][11], row[7]);
    const int qmf[8] = {10, 11, 12, 13, 14, 14, 15, 15};
    for (int j = 0; j < 8; ++j) EXPECT_EQ(ps->iidIndex[0][16 + j], row[qmf[j]]) << j;
    psFree(ps);
}

}  // namespace
