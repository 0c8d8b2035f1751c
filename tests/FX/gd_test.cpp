// Guitar distortion: the cabinet topologies and distortion sounds against a scipy lfilter model,
// stability past the first drive section's limit, bounded output, the chunk splits, clamping and
// write-back, off and fades, and hostile parameters.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "FX/OrvaneGD.h"
#include "tests/support/TestSupport.h"
#include "FxTestSupport.h"
#include "CaseNames.h"

using Orvane::fxRead;
using Orvane::fxWrite;
using Orvane::GuitarDistortion;
using OrvaneFxTest::expectDistinctOutputMatchesInPlace;
using OrvaneFxTest::kGuard;
using OrvaneFxTest::kInf;
using OrvaneFxTest::kNaN;
using OrvaneFxTest::runGuarded;
using OrvaneFxTest::runWhileOwnerWrites;
using OrvaneFxTest::uniformNoise;

namespace {

using casenames::PrintTo;

// Runs `input` through in blocks of the given sizes (cycled), in place, with guards.
std::vector<float> runBlocks(GuitarDistortion& fx, const std::vector<float>& input, std::vector<unsigned> blocks) {
    std::vector<float> out;
    const unsigned frames = unsigned(input.size() / 2);
    for (unsigned done = 0, b = 0; done < frames; ++b) {
        const unsigned n = std::min(blocks[b % blocks.size()], frames - done);
        std::vector<float> block(input.begin() + 2 * done, input.begin() + 2 * (done + n));
        EXPECT_TRUE(runGuarded(fx, block));
        out.insert(out.end(), block.begin(), block.end());
        done += n;
    }
    return out;
}

// The stages that stay on after switching on, except the treble low-pass, are moved out: the bass
// high-pass at 1 Hz (its pole 1.4e-5 from the unit circle puts single-precision rounding near
// -30 dB, whatever the filter form) and the 0 dB equaliser bands. Two silent blocks: the first
// moves them off their "off" values, the second back, which switches them off.
void switchOnWithoutBassAndEqualiser(GuitarDistortion& fx, unsigned frames) {
    float GuitarDistortion::*bands[] = {&GuitarDistortion::eq80HzDecibel, &GuitarDistortion::eq240HzDecibel,
                                        &GuitarDistortion::eq750HzDecibel, &GuitarDistortion::eq2200HzDecibel,
                                        &GuitarDistortion::eq6600HzDecibel};
    fxWrite(fx.enabled, true);
    for (float value : {1.0f, 0.0f}) {
        fxWrite(fx.bassFrequency, 1.0f + value);
        for (auto band : bands) fxWrite(fx.*band, value);
        std::vector<float> silent(size_t(frames) * 2, 0.0f);
        EXPECT_TRUE(fx.process(silent.data(), silent.data(), frames));
    }
}

struct ModelCase {
    const char* name;
    unsigned rate;
    const char* cabinet;  // marshall, vtwin, ada or none
    bool dist0, dist1;
    float drive, gainDb, amplitude;
    double boundDb;  // error energy relative to the signal's
};
// Bounds: single-precision filtering against the double model. A per-frame direct form I reaches
// about -83 dB on every cabinet; the filters' four-frame block form rounds more where poles sit
// near the unit circle (ada's 99 Hz section at radius 0.9986: about -67 dB; marshall about -75).
constexpr ModelCase kModel[] = {
    {"TrebleOnly44100", 44100, "none", false, false, 0, 0, 0.5f, -78},
    {"Marshall44100", 44100, "marshall", false, false, 0, 0, 0.5f, -72},
    {"Vtwin44100", 44100, "vtwin", false, false, 0, 0, 0.5f, -78},
    {"Ada44100", 44100, "ada", false, false, 0, 0, 0.5f, -64},
    {"Marshall48000", 48000, "marshall", false, false, 0, 0, 0.5f, -72},
    {"Ada96000", 96000, "ada", false, false, 0, 0, 0.5f, -64},
    {"Distortion1Drive05", 44100, "none", true, false, 0.5f, 0, 0.01f, -70},
    {"Distortion1Drive02Loud", 44100, "none", true, false, 0.2f, -6, 0.5f, -70},
    {"Distortion2Drive03", 44100, "none", false, true, 0.3f, 6, 0.05f, -70},
    {"BothSoundsVtwin", 48000, "vtwin", true, true, 0.25f, 0, 0.02f, -70},
};
class GDModel : public testing::TestWithParam<ModelCase> {};

// Switched on during silent blocks (the 16-frame fades then mix zeros), so from the next block on
// the output is the model's from a zero state.
TEST_P(GDModel, MatchesScipyLfilter) {
    const ModelCase& c = GetParam();
    constexpr unsigned kFrames = 24000;
    const std::vector<float> input = uniformNoise(kFrames, 77, c.amplitude);

    testsupport::TempDir dir;
    ASSERT_TRUE(testsupport::writeFile(dir.file("in.f32"), input.data(), input.size() * sizeof(float)));
    std::string cmd = testsupport::python() + " " + testsupport::sourceDir() + "/tests/FX/gd_reference.py " +
                      std::to_string(c.rate) + " " + c.cabinet + " " + dir.file("in.f32") + " " +
                      dir.file("out.f32") + " nobass drive=" + std::to_string(c.drive) + " gain=" + std::to_string(c.gainDb);
    if (c.dist0) cmd += " dist0";
    if (c.dist1) cmd += " dist1";
    ASSERT_EQ(testsupport::run(cmd), 0) << cmd;
    const std::vector<uint8_t> bytes = testsupport::readFile(dir.file("out.f32"));
    ASSERT_EQ(bytes.size(), input.size() * sizeof(float));
    std::vector<float> want(input.size());
    std::memcpy(want.data(), bytes.data(), bytes.size());

    GuitarDistortion fx(c.rate);
    fxWrite(fx.marshall, std::string(c.cabinet) == "marshall");
    fxWrite(fx.vtwin, std::string(c.cabinet) == "vtwin");
    fxWrite(fx.ada, std::string(c.cabinet) == "ada");
    fxWrite(fx.distortion0, c.dist0);
    fxWrite(fx.distortion1, c.dist1);
    fxWrite(fx.drive, c.drive);
    fxWrite(fx.gainDecibel, c.gainDb);
    switchOnWithoutBassAndEqualiser(fx, 2048);
    const std::vector<float> got = runBlocks(fx, input, {512, 1000, 3, 4096});
    double err = 0, sig = 0;
    for (size_t i = 0; i < got.size(); ++i) {
        err += (double(got[i]) - want[i]) * (double(got[i]) - want[i]);
        sig += double(want[i]) * want[i];
    }
    ASSERT_GT(sig, 0.0);
    EXPECT_LT(10 * std::log10(err / sig), c.boundDb);
}

INSTANTIATE_TEST_SUITE_P(Table, GDModel, testing::ValuesIn(kModel),
                         [](const auto& info) { return std::string(info.param.name); });

// Past drive 0.5235 the first drive section's pole would leave the unit circle and its state run
// away: a faint input would come out as a full-scale buzz. It must stay a faint, finite output.
TEST(GuitarDistortion, DrivePastTheStableLimitStaysFaintAndFinite) {
    for (unsigned rate : {8000u, 44100u, 192000u}) {
        for (float drive : {0.5235f, 0.524f, 0.6f, 1.0f}) {
            GuitarDistortion fx(rate);
            fxWrite(fx.distortion0, true);
            fxWrite(fx.drive, drive);
            fxWrite(fx.enabled, true);
            const std::vector<float> out = runBlocks(fx, uniformNoise(rate / 2, 5, 1e-7f), {512});
            float peak = 0;
            for (float v : out) {
                ASSERT_TRUE(std::isfinite(v));
                peak = std::max(peak, std::fabs(v));
            }
            EXPECT_LT(peak, 0.05f) << rate << " Hz, drive " << drive;
        }
    }
}

// The diode bounds each distortion sound; with the linear stages after it the output stays finite
// and bounded for any finite input, and hostile input values do not poison the state.
TEST(GuitarDistortion, OutputBounded) {
    struct Setting {
        bool dist0, dist1, cabinets;
        float drive, gain, eq;
        float bound;
    };
    // The diode's bound times the L1 norm of the bass and treble filters' impulse responses
    // (at most 2: the high-pass's tail is negative) bounds the output without cabinets.
    const float diode = 0.99966f * 2.0f;
    const Setting settings[] = {
        {true, false, false, 0.5f, 0.0f, 0.0f, diode},
        {true, false, false, 1.0f, 24.0f, 0.0f, diode * 15.849f},
        {false, true, false, 1.0f, 0.0f, 0.0f, diode * 1.5f},
        {true, true, true, 1.0f, 24.0f, 24.0f, 1e6f},
    };
    for (const Setting& s : settings) {
        GuitarDistortion fx(44100);
        fxWrite(fx.distortion0, s.dist0);
        fxWrite(fx.distortion1, s.dist1);
        fxWrite(fx.marshall, s.cabinets);
        fxWrite(fx.vtwin, s.cabinets);
        fxWrite(fx.ada, s.cabinets);
        fxWrite(fx.drive, s.drive);
        fxWrite(fx.gainDecibel, s.gain);
        fxWrite(fx.eq80HzDecibel, s.eq);
        fxWrite(fx.eq750HzDecibel, s.eq);
        fxWrite(fx.eq6600HzDecibel, s.eq);
        fxWrite(fx.enabled, true);
        std::vector<float> input = uniformNoise(44100, 8, 1.0f);
        for (unsigned i = 997; i < 44100; i += 997) input[2 * i] = 1e30f;  // after the fade-in
        input[2 * 20000] = kNaN;
        input[2 * 30001 + 1] = -kInf;
        const std::vector<float> out = runBlocks(fx, input, {512, 2049, 7});
        for (size_t i = 0; i < out.size(); ++i) {
            ASSERT_TRUE(std::isfinite(out[i])) << i;
            ASSERT_LE(std::fabs(out[i]), s.bound) << i;
        }
    }
}

struct SplitCase {
    const char* name;
    unsigned frames;
    std::vector<unsigned> chunks;  // how one block of `frames` is carried out
    std::vector<unsigned> other;   // a split that is not
};
const SplitCase kSplit[] = {
    {"Block3000", 3000, {1500, 1500}, {1000, 2000}},
    {"Block5000", 5000, {1250, 1875, 1875}, {2500, 2500}},
    {"Block2048", 2048, {2048}, {1024, 1024}},
};
class GDSplit : public testing::TestWithParam<SplitCase> {};

// A coefficient change crossfades over one filter call: over the first chunk of a long block. So a
// block equals the same frames given as its chunks, and differs from another split.
TEST_P(GDSplit, LongBlocksRunInHalvedChunks) {
    const SplitCase& c = GetParam();
    const auto build = [](GuitarDistortion& fx) {
        fxWrite(fx.distortion1, true);
        fxWrite(fx.marshall, true);
        fxWrite(fx.eq750HzDecibel, 6.0f);
        fxWrite(fx.drive, 0.1f);
        fxWrite(fx.enabled, true);
        std::vector<float> warm = uniformNoise(512, 1, 0.1f);
        runGuarded(fx, warm);
        fxWrite(fx.drive, 0.4f);
        fxWrite(fx.eq750HzDecibel, -3.0f);
    };
    GuitarDistortion whole(44100), chunked(44100), other(44100);
    build(whole);
    build(chunked);
    build(other);
    const std::vector<float> input = uniformNoise(c.frames, 2, 0.1f);
    const std::vector<float> a = runBlocks(whole, input, {c.frames});
    const std::vector<float> b = runBlocks(chunked, input, c.chunks);
    const std::vector<float> d = runBlocks(other, input, c.other);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, d);
}

INSTANTIATE_TEST_SUITE_P(Table, GDSplit, testing::ValuesIn(kSplit),
                         [](const auto& info) { return std::string(info.param.name); });

struct ClampCase {
    const char* name;
    unsigned rate;
    float GuitarDistortion::*field;
    float written, want;
};
const ClampCase kClamp[] = {
    {"Treble5000Reads6000", 44100, &GuitarDistortion::trebleFrequency, 5000, 6000},
    {"Treble30000Reads21950", 44100, &GuitarDistortion::trebleFrequency, 30000, 21950},
    {"Treble30000Reads23900At48000", 48000, &GuitarDistortion::trebleFrequency, 30000, 23900},
    {"TrebleNaNReadsTop", 44100, &GuitarDistortion::trebleFrequency, kNaN, 21950},
    {"Bass300Reads250", 44100, &GuitarDistortion::bassFrequency, 300, 250},
    {"Bass0Reads1", 44100, &GuitarDistortion::bassFrequency, 0, 1},
    {"BassNaNReads1", 44100, &GuitarDistortion::bassFrequency, kNaN, 1},
    {"Eq30Reads24", 44100, &GuitarDistortion::eq750HzDecibel, 30, 24},
    {"EqMinus200ReadsMinus96", 44100, &GuitarDistortion::eq80HzDecibel, -200, -96},
    {"EqInfReads24", 44100, &GuitarDistortion::eq6600HzDecibel, kInf, 24},
    {"EqNaNReads0", 44100, &GuitarDistortion::eq2200HzDecibel, kNaN, 0},
    {"Gain100Reads24", 44100, &GuitarDistortion::gainDecibel, 100, 24},
    {"GainNaNReads0", 44100, &GuitarDistortion::gainDecibel, kNaN, 0},
    {"GainMinusInfReadsMinus96", 44100, &GuitarDistortion::gainDecibel, -kInf, -96},
    {"Drive2Reads1", 44100, &GuitarDistortion::drive, 2, 1},
    {"DriveMinus1Reads0", 44100, &GuitarDistortion::drive, -1, 0},
    {"DriveNaNReads0", 44100, &GuitarDistortion::drive, kNaN, 0},
};
class GDClamp : public testing::TestWithParam<ClampCase> {};

TEST_P(GDClamp, RunningCallWritesBackOffCallDoesNot) {
    const ClampCase& c = GetParam();
    GuitarDistortion fx(c.rate);
    fxWrite(fx.distortion0, true);
    fxWrite(fx.*c.field, c.written);
    std::vector<float> buffer = uniformNoise(256, 3, 0.1f);
    ASSERT_TRUE(runGuarded(fx, buffer));  // off: copies, clamps nothing
    const float before = fxRead(fx.*c.field);
    EXPECT_TRUE(std::memcmp(&before, &c.written, sizeof before) == 0);
    fxWrite(fx.enabled, true);
    buffer = uniformNoise(256, 4, 0.1f);
    ASSERT_TRUE(runGuarded(fx, buffer));
    EXPECT_EQ(fxRead(fx.*c.field), c.want);
    for (float v : buffer) ASSERT_TRUE(std::isfinite(v));
}

INSTANTIATE_TEST_SUITE_P(Table, GDClamp, testing::ValuesIn(kClamp),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(GuitarDistortion, StartValues) {
    GuitarDistortion fx(44100);
    EXPECT_EQ(fx.trebleFrequency, 21950.0f);
    EXPECT_EQ(fx.bassFrequency, 1.0f);
    EXPECT_FALSE(fx.enabled);
    GuitarDistortion at48(48000);
    EXPECT_EQ(at48.trebleFrequency, 23900.0f);
}

// Off copies to a distinct output; switching on starts fully dry; switching off fades the last
// 16 frames to dry and later calls copy.
TEST(GuitarDistortion, OffCopiesAndFades) {
    GuitarDistortion fx(44100), twin(44100);
    const std::vector<float> input = uniformNoise(512, 5, 0.3f);
    std::vector<float> out(input.size(), 0.0f);
    EXPECT_TRUE(fx.process(const_cast<float*>(input.data()), out.data(), 512));
    EXPECT_EQ(out, input);
    EXPECT_FALSE(fx.process(nullptr, out.data(), 512));
    EXPECT_FALSE(fx.process(out.data(), out.data(), 0));

    for (GuitarDistortion* g : {&fx, &twin}) {
        fxWrite(g->marshall, true);
        fxWrite(g->distortion0, true);
        fxWrite(g->drive, 0.3f);
        fxWrite(g->enabled, true);
    }
    std::vector<float> a = input, b = input;
    ASSERT_TRUE(runGuarded(fx, a));
    ASSERT_TRUE(runGuarded(twin, b));
    EXPECT_EQ(a[0], input[0]);
    EXPECT_EQ(a[1], input[1]);
    EXPECT_NE(a[2 * 100], input[2 * 100]);
    // Only the switched components stay on through a disable; the stages that follow `enabled`
    // (bass, treble, equaliser) are moved off, so the twin shows the wet signal exactly.
    for (GuitarDistortion* g : {&fx, &twin}) {
        fxWrite(g->trebleFrequency, 6000.0f);
        switchOnWithoutBassAndEqualiser(*g, 512);
        fxWrite(g->trebleFrequency, 21950.0f);
        std::vector<float> warm = input;
        ASSERT_TRUE(runGuarded(*g, warm));
    }

    fxWrite(fx.enabled, false);
    a = input, b = input;
    ASSERT_TRUE(runGuarded(fx, a));
    ASSERT_TRUE(runGuarded(twin, b));
    for (unsigned k = 0; k < 512 - 16; ++k) ASSERT_EQ(a[2 * k], b[2 * k]) << k;
    for (unsigned k = 0; k < 16; ++k) {
        const size_t i = 2 * (512 - 16 + k);
        const float w = float(k) / 16.0f;
        EXPECT_NEAR(a[i], b[i] * (1 - w) + input[i] * w, 1e-5f) << k;
    }
    a = input;
    std::vector<float> copy(input.size(), 0.0f);
    EXPECT_TRUE(fx.process(a.data(), copy.data(), 512));
    EXPECT_EQ(copy, input);
}

struct HostileCase {
    const char* name;
    unsigned rate;
    float value;  // written into every float field
};
constexpr HostileCase kHostile[] = {
    {"Rate0", 0, 0.5f},          {"Rate1", 1, 1.0f},           {"Rate8000NaN", 8000, kNaN},
    {"Rate96000Inf", 96000, kInf}, {"Rate192000MinusInf", 192000, -kInf}, {"RateMaxHuge", 4294967295u, 1e30f},
};
class GDHostile : public testing::TestWithParam<HostileCase> {};

TEST_P(GDHostile, StaysClean) {
    const HostileCase& c = GetParam();
#ifdef ORVANE_SANITIZE_BUILD
    const unsigned sizes[] = {1u, 4096u, 24000u};
#else
    const unsigned sizes[] = {1u, 4096u, 48000u};
#endif
    for (unsigned frames : sizes) {
        for (unsigned constructed : {44100u, c.rate}) {
            GuitarDistortion fx(constructed);
            fxWrite(fx.samplerate, c.rate);
            for (float GuitarDistortion::*f :
                 {&GuitarDistortion::gainDecibel, &GuitarDistortion::drive, &GuitarDistortion::bassFrequency,
                  &GuitarDistortion::trebleFrequency, &GuitarDistortion::eq80HzDecibel,
                  &GuitarDistortion::eq240HzDecibel, &GuitarDistortion::eq750HzDecibel,
                  &GuitarDistortion::eq2200HzDecibel, &GuitarDistortion::eq6600HzDecibel})
                fxWrite(fx.*f, c.value);
            for (bool GuitarDistortion::*s : {&GuitarDistortion::distortion0, &GuitarDistortion::distortion1,
                                              &GuitarDistortion::marshall, &GuitarDistortion::ada,
                                              &GuitarDistortion::vtwin})
                fxWrite(fx.*s, true);
            fxWrite(fx.enabled, true);
            for (int call = 0; call < 3; ++call) {
                std::vector<float> buffer = uniformNoise(frames, 60 + call);
                EXPECT_TRUE(runGuarded(fx, buffer));
                for (float v : buffer) ASSERT_TRUE(std::isfinite(v));
            }
            const float drive = fxRead(fx.drive);
            EXPECT_TRUE(drive >= 0.0f && drive <= 1.0f);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, GDHostile, testing::ValuesIn(kHostile),
                         [](const auto& info) { return std::string(info.param.name); });

// A distinct output gives what in place gives, and the input stays as it was.
TEST(GuitarDistortion, DistinctOutputMatchesInPlace) {
    GuitarDistortion a(44100), b(44100);
    for (GuitarDistortion* fx : {&a, &b}) {
        fxWrite(fx->distortion0, true);
        fxWrite(fx->distortion1, true);
        fxWrite(fx->marshall, true);
        fxWrite(fx->vtwin, true);
        fxWrite(fx->ada, true);
        fxWrite(fx->drive, 0.3f);
        fxWrite(fx->eq240HzDecibel, 4.0f);
        fxWrite(fx->enabled, true);
    }
    expectDistinctOutputMatchesInPlace(a, b);
}

// The owner writes the public fields from another thread while the audio thread runs blocks
// (ThreadSanitizer must see only atomic accesses).
TEST(GuitarDistortion, OwnerWritesWhileProcessing) {
    GuitarDistortion fx(44100);
    fxWrite(fx.enabled, true);
    runWhileOwnerWrites(fx, [&](int i) {
        fxWrite(fx.drive, float(i % 11) * 0.1f);
        fxWrite(fx.gainDecibel, float(i % 30) - 10.0f);
        fxWrite(fx.bassFrequency, float(i % 300));
        fxWrite(fx.trebleFrequency, float(5000 + (i * 97) % 20000));
        fxWrite(fx.eq750HzDecibel, float(i % 12));
        fxWrite(fx.distortion0, (i & 1) != 0);
        fxWrite(fx.marshall, (i & 2) != 0);
        fxWrite(fx.samplerate, (i & 4) ? 44100u : 48000u);
        fxWrite(fx.enabled, (i & 7) != 0);
    });
}

struct OnePassCase {
    const char* name;
    unsigned rate;
    bool dist0, dist1, marshall, vtwin, ada;
    float bass, treble, eq;  // eq: the 80, 750 and 6600 Hz bands; treble 0: left at the top
};
constexpr OnePassCase kOnePass[] = {
    {"Defaults", 44100, false, false, false, false, false, 1, 0, 0},
    {"Distortion1", 44100, true, false, false, false, false, 1, 0, 0},
    {"Distortion2Eq", 48000, false, true, false, false, false, 1, 0, 4},
    {"MarshallAda", 44100, false, false, true, false, true, 80, 9000, 0},
    {"VtwinBass", 96000, false, false, false, true, false, 120, 0, -3},
    {"EveryStage", 44100, true, true, true, true, true, 80, 9000, 3},
    {"EveryStage8000", 8000, true, true, true, true, true, 1, 0, 6},
};
void PrintTo(const OnePassCase& c, std::ostream* os) { *os << c.name; }
class GDOnePass : public testing::TestWithParam<OnePassCase> {};

// The cascade in one pass gives the bits of the stages run one filter call at a time, over block
// sizes with and without a per-frame remainder, long blocks in chunks, parameter changes and
// switches (whose chunks run stage by stage), on and off, non-finite input, and a distinct output.
TEST_P(GDOnePass, EqualsStageByStageBitForBit) {
    const OnePassCase& c = GetParam();
    GuitarDistortion one(c.rate), stages(c.rate);
    for (GuitarDistortion* fx : {&one, &stages}) {
        fxWrite(fx->distortion0, c.dist0);
        fxWrite(fx->distortion1, c.dist1);
        fxWrite(fx->marshall, c.marshall);
        fxWrite(fx->vtwin, c.vtwin);
        fxWrite(fx->ada, c.ada);
        fxWrite(fx->drive, 0.3f);
        fxWrite(fx->bassFrequency, c.bass);
        if (c.treble > 0) fxWrite(fx->trebleFrequency, c.treble);
        fxWrite(fx->eq80HzDecibel, c.eq);
        fxWrite(fx->eq750HzDecibel, c.eq);
        fxWrite(fx->eq6600HzDecibel, c.eq);
        fxWrite(fx->enabled, true);
    }
    const unsigned blocks[] = {512, 1, 3, 4, 7, 256, 1021, 2048, 3000, 5000, 64, 333};
    for (int call = 0; call < 60; ++call) {
        const unsigned frames = blocks[call % 12];
        std::vector<float> input = uniformNoise(frames, 500 + call, 0.4f);
        if (call == 20) input[2 * (frames / 2)] = kNaN;
        if (call == 21) input[1] = kInf;
        for (GuitarDistortion* fx : {&one, &stages}) {
            if (call == 14) fxWrite(fx->drive, 0.45f);
            if (call == 26) fxWrite(fx->eq750HzDecibel, c.eq + 2.0f);
            if (call == 31) fxWrite(fx->ada, !c.ada);
            if (call == 38) fxWrite(fx->enabled, false);
            if (call == 41) fxWrite(fx->enabled, true);
        }
        std::vector<float> a = input, b = input, d(input.size(), kGuard);
        Orvane::gdSetOnePass(true);
        ASSERT_TRUE(one.process(a.data(), (call % 5 == 4) ? d.data() : a.data(), frames));
        if (call % 5 == 4) a = d;
        Orvane::gdSetOnePass(false);
        ASSERT_TRUE(stages.process(b.data(), b.data(), frames));
        Orvane::gdSetOnePass(true);
        ASSERT_EQ(0, std::memcmp(a.data(), b.data(), a.size() * sizeof(float))) << "call " << call;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, GDOnePass, testing::ValuesIn(kOnePass),
                         [](const auto& info) { return std::string(info.param.name); });

class GDLongRun : public testing::TestWithParam<std::tuple<bool, unsigned>> {};

// Default settings (the bass high-pass at 1 Hz and the treble low-pass at the top stay on after
// switching on; at 8 and 11.025 kHz the 6600 Hz band sits at the top) and every stage on: over a
// minute at any rate the output stays finite, does not grow and does not fall silent.
TEST_P(GDLongRun, StaysFiniteBoundedAndAudible) {
    const auto& [everything, rate] = GetParam();
    GuitarDistortion fx(rate);
    if (everything) {
        for (bool GuitarDistortion::*s : {&GuitarDistortion::distortion0, &GuitarDistortion::distortion1,
                                          &GuitarDistortion::marshall, &GuitarDistortion::ada, &GuitarDistortion::vtwin})
            fxWrite(fx.*s, true);
        for (float GuitarDistortion::*band : {&GuitarDistortion::eq80HzDecibel, &GuitarDistortion::eq240HzDecibel,
                                              &GuitarDistortion::eq750HzDecibel, &GuitarDistortion::eq2200HzDecibel,
                                              &GuitarDistortion::eq6600HzDecibel})
            fxWrite(fx.*band, 6.0f);
        fxWrite(fx.drive, 0.3f);
    }
    fxWrite(fx.enabled, true);
    // After the loud first second the input is quiet enough that the distortion sounds (a DC gain
    // of about 60 before their first diode) clip less.
    const float quiet = everything ? 0.0005f : 0.05f;
    const OrvaneFxTest::LongRunPeaks p =
        OrvaneFxTest::runLongAtRate(fx, rate, OrvaneFxTest::kLongSeconds, 0.5f, quiet);
    EXPECT_TRUE(p.finite);
    EXPECT_LE(p.last, p.first);
    // Silence, as the zeroed 6600 Hz band gave at 8 kHz, is about 1e-6.
    EXPECT_GT(p.last, 0.1f * quiet) << "first second " << p.first;
}

INSTANTIATE_TEST_SUITE_P(Rates, GDLongRun,
                         testing::Combine(testing::Bool(), testing::ValuesIn(OrvaneFxTest::kLongRates)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param) ? "EveryStage_" : "Default_") +
                                    std::to_string(std::get<1>(info.param)) + "Hz";
                         });

}  // namespace
