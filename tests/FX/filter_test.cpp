// Filter: the seven types and custom coefficients against sox, the change crossfade against the
// mixer's CrossStereo over the whole block, NaN recovery, on/off fades and parameter clamps.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "FX/OrvaneFilter.h"
#include "mixer/OrvaneMixer.h"
#include "tests/support/TestSupport.h"
#include "CaseNames.h"
#include "FxTestSupport.h"

using Orvane::Filter;
using Orvane::fxRead;
using Orvane::fxWrite;

namespace {

using casenames::PrintTo;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kGuard = 12345.0f;

std::vector<float> noise(size_t frames, unsigned channels, float amplitude, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-amplitude, amplitude);
    std::vector<float> v(frames * channels);
    for (float& x : v) x = u(rng);
    return v;
}

// Runs the filter on (a copy of) x in irregular blocks, in place; the first call enables it.
std::vector<float> runBlocks(Filter& f, const std::vector<float>& x, unsigned channels,
                             const std::vector<unsigned>& pattern) {
    std::vector<float> y = x;
    y.push_back(kGuard);
    fxWrite(f.enabled, true);
    size_t frames = x.size() / channels, done = 0, i = 0;
    while (done < frames) {
        unsigned n = unsigned(std::min<size_t>(pattern[i++ % pattern.size()], frames - done));
        bool wrote = channels == 2 ? f.process(y.data() + 2 * done, y.data() + 2 * done, n)
                                   : f.processMono(y.data() + done, y.data() + done, n);
        EXPECT_TRUE(wrote);
        done += n;
    }
    EXPECT_EQ(y.back(), kGuard) << "wrote past the buffer";
    y.pop_back();
    return y;
}

// Residual of y against the reference r, in dB relative to r, from frame `from` on.
double residualDb(const std::vector<float>& y, const std::vector<float>& r, size_t from) {
    double e = 0, s = 0;
    for (size_t i = from; i < y.size() && i < r.size(); ++i) {
        const double d = double(y[i]) - double(r[i]);
        e += d * d;
        s += double(r[i]) * double(r[i]);
    }
    return 10.0 * std::log10(e / s + 1e-300);
}

std::string soxArgs(int type, float f, float p, float db) {
    char b[200];
    switch (type) {
        case 0: std::snprintf(b, sizeof b, "lowpass -2 %.9g %.9gq", f, 10.0 * p); break;
        case 1: std::snprintf(b, sizeof b, "highpass -2 %.9g %.9gq", f, 10.0 * p); break;
        case 2: std::snprintf(b, sizeof b, "bandpass -c %.9g %.9go", f, p); break;
        case 3: std::snprintf(b, sizeof b, "bandreject %.9g %.9go", f, p); break;
        case 4: std::snprintf(b, sizeof b, "bass %.9g %.9g %.9gs", db, f, p); break;
        case 5: std::snprintf(b, sizeof b, "treble %.9g %.9g %.9gs", db, f, p); break;
        default: std::snprintf(b, sizeof b, "equalizer %.9g %.9go %.9g", f, p, db); break;
    }
    return b;
}

bool soxReference(const std::vector<float>& x, unsigned channels, int rate, const std::string& effect,
                  std::vector<float>& out) {
    testsupport::TempDir dir;
    testsupport::Audio a;
    a.sampleRate = rate;
    a.channels = int(channels);
    a.samples = x;
    if (!testsupport::writeFloatWav(dir.file("in.wav"), a)) return false;
    const std::string cmd = "sh " + testsupport::shellQuote(testsupport::sourceDir() + "/tests/FX/filter_sox.sh") +
                            " " + dir.file("in.wav") + " " + dir.file("out.wav") + " " + effect;
    if (testsupport::run(cmd) != 0) return false;
    testsupport::Audio r;
    if (!testsupport::readAudio(dir.file("out.wav"), r)) return false;
    out = r.samples;
    return true;
}

void setParameters(Filter& f, int type, float freq, float p, float db) {
    fxWrite(f.frequency, freq);
    fxWrite(f.decibel, db);
    if (type <= 1) fxWrite(f.resonance, p);
    else if (type <= 3 || type == 6) fxWrite(f.octave, p);
    else fxWrite(f.slope, p);
}

struct TypeCase {
    const char* name;
    int type;
    float corner;  // as a fraction of the rate when below 1, else Hz
    float param;   // resonance, octave or slope
    float db;
    double boundDb;
};

// Corners from 1 kHz to 0.4 x the rate must match to -80 dB; below 1 kHz float32 arithmetic
// cannot, so those cases carry a looser bound.
const TypeCase kTypes[] = {
    {"lowpass_1k", 0, 1000, 0.5f, 0, -80},       {"lowpass_5k", 0, 5000, 0.9f, 0, -80},
    {"lowpass_04fs", 0, 0.4f, 0.3f, 0, -80},     {"lowpass_200", 0, 200, 0.5f, 0, -55},
    {"highpass_1k", 1, 1000, 0.5f, 0, -80},      {"highpass_04fs", 1, 0.4f, 0.7f, 0, -80},
    {"bandpass_1k", 2, 1000, 0.4f, 0, -80},      {"bandpass_04fs", 2, 0.4f, 1.0f, 0, -80},
    {"notch_2k", 3, 2000, 0.4f, 0, -80},         {"notch_04fs", 3, 0.4f, 0.2f, 0, -80},
    {"lowshelf_1k", 4, 1000, 1.0f, -6, -80},     {"lowshelf_3k", 4, 3000, 0.5f, 6, -80},
    {"highshelf_1k", 5, 1000, 1.0f, -6, -80},    {"highshelf_04fs", 5, 0.4f, 0.3f, -12, -80},
    {"parametric_1k", 6, 1000, 0.4f, 12, -80},   {"parametric_04fs", 6, 0.4f, 2.0f, -20, -80},
    {"parametric_300", 6, 300, 0.4f, -96, -50},
};

class FilterAgainstSox : public ::testing::TestWithParam<std::tuple<int, TypeCase>> {};

TEST_P(FilterAgainstSox, StereoInIrregularBlocksMatches) {
    REQUIRE_TOOL("sox");
    const int rate = std::get<0>(GetParam());
    const TypeCase& c = std::get<1>(GetParam());
    const float freq = c.corner < 1 ? c.corner * float(rate) : c.corner;
    const auto x = noise(rate / 4, 2, 0.25f, 7);
    std::vector<float> ref;
    ASSERT_TRUE(soxReference(x, 2, rate, soxArgs(c.type, freq, c.param, c.db), ref));
    Filter f(Filter::FilterType(c.type), unsigned(rate));
    setParameters(f, c.type, freq, c.param, c.db);
    const auto y = runBlocks(f, x, 2, {16, 1, 2, 3, 4, 7, 64, 1000, 333, 4096});
    EXPECT_LT(residualDb(y, ref, 2 * 16), c.boundDb);
}

INSTANTIATE_TEST_SUITE_P(Rates, FilterAgainstSox,
                         ::testing::Combine(::testing::Values(44100, 48000), ::testing::ValuesIn(kTypes)),
                         [](const auto& info) {
                             return std::string(std::get<1>(info.param).name) + "_" +
                                    std::to_string(std::get<0>(info.param));
                         });

// processMono: the 1 kHz case of every type (the 8-sample block form and its remainder).
class FilterMonoAgainstSox : public ::testing::TestWithParam<TypeCase> {};

TEST_P(FilterMonoAgainstSox, MonoInIrregularBlocksMatches) {
    REQUIRE_TOOL("sox");
    const int rate = 44100;
    const TypeCase& c = GetParam();
    const auto x = noise(rate / 4, 1, 0.25f, 9);
    std::vector<float> ref;
    ASSERT_TRUE(soxReference(x, 1, rate, soxArgs(c.type, c.corner, c.param, c.db), ref));
    Filter f(Filter::FilterType(c.type), unsigned(rate));
    setParameters(f, c.type, c.corner, c.param, c.db);
    const auto y = runBlocks(f, x, 1, {16, 5, 8, 1024, 13});
    EXPECT_LT(residualDb(y, ref, 16), c.boundDb);
}

const TypeCase kMonoTypes[] = {
    {"lowpass", 0, 1000, 0.5f, 0, -80},   {"highpass", 1, 1000, 0.5f, 0, -80},
    {"bandpass", 2, 1000, 0.4f, 0, -80},  {"notch", 3, 1000, 0.4f, 0, -80},
    {"lowshelf", 4, 1000, 1.0f, -6, -80}, {"highshelf", 5, 1000, 1.0f, -6, -80},
    {"parametric", 6, 1000, 0.4f, 12, -80},
};

INSTANTIATE_TEST_SUITE_P(Types, FilterMonoAgainstSox, ::testing::ValuesIn(kMonoTypes),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Filter, CustomCoefficientsMatchSoxBiquadAndASecondSetTakesEffect) {
    REQUIRE_TOOL("sox");
    const int rate = 48000;
    // A resonant low-pass near 3 kHz, then a gentle high-shelf-like set.
    const float set1[5] = {0.0674553f, 0.1349106f, 0.0674553f, 1.1429805f, -0.4128016f};
    const float set2[5] = {0.9f, -0.5f, 0.2f, 0.3f, -0.1f};
    const auto x = noise(rate / 4, 2, 0.25f, 11);
    for (const float* s : {set1, set2}) {
        char args[200];
        std::snprintf(args, sizeof args, "biquad %.9g %.9g %.9g 1 %.9g %.9g", s[0], s[1], s[2], -s[3], -s[4]);
        std::vector<float> ref;
        ASSERT_TRUE(soxReference(x, 2, rate, args, ref));
        Filter f(Filter::FilterType(7), rate);
        f.setCustomCoefficients(s[0], s[1], s[2], s[3], s[4]);
        const auto y = runBlocks(f, x, 2, {16, 1024, 3, 4000});
        EXPECT_LT(residualDb(y, ref, 32), -80.0) << args;
    }

    // One filter of type 7: the second set is crossfaded in over one block and then used alone.
    Filter f(Filter::FilterType(7), rate);
    f.setCustomCoefficients(0.5f, 0, 0, 0, 0);
    std::vector<float> ones(2 * 256, 1.0f), y = ones;
    fxWrite(f.enabled, true);
    f.process(y.data(), y.data(), 256);
    y = ones;
    f.process(y.data(), y.data(), 256);
    for (float v : y) ASSERT_EQ(v, 0.5f);
    f.setCustomCoefficients(0.25f, 0, 0, 0, 0);
    y = ones;
    f.process(y.data(), y.data(), 256);
    EXPECT_EQ(y[0], 0.5f);
    EXPECT_LT(y[510], 0.252f);
    y = ones;
    f.process(y.data(), y.data(), 256);
    for (float v : y) ASSERT_EQ(v, 0.25f);
    // No new set: no change, and a later block stays on the second set.
    y = ones;
    f.process(y.data(), y.data(), 256);
    for (float v : y) ASSERT_EQ(v, 0.25f);
}

TEST(Filter, TypeSevenWithoutCoefficientsIsSilent) {
    Filter f(Filter::FilterType(7), 44100);
    auto x = noise(512, 2, 0.5f, 3);
    fxWrite(f.enabled, true);
    f.process(x.data(), x.data(), 512);
    x = noise(512, 2, 0.5f, 4);
    ASSERT_TRUE(f.process(x.data(), x.data(), 512));
    for (float v : x) ASSERT_EQ(v, 0.0f);
}

// A change while on: the block equals CrossStereo of the old and the new filter over the whole
// block (history zero, so twins built with each parameter set give the two paths exactly).
struct CrossCase {
    const char* name;
    unsigned frames;
    unsigned channels;
    int nanFrame = -1;  // a NaN input sample at this frame (the history reset must fall where one run puts it)
};
const CrossCase kCross[] = {{"stereo_48000", 48000, 2}, {"stereo_1027", 1027, 2}, {"stereo_3", 3, 2},
                            {"mono_48000", 48000, 1},   {"mono_5001", 5001, 1},
                            // The last part of the block holds only per-frame remainder frames.
                            {"stereo_1026_nan", 1026, 2, 500}, {"stereo_2049_nan", 2049, 2, 1500},
                            {"mono_2050_nan", 2050, 1, 1000}};

// Equal, or NaN on both sides.
bool sameSample(float a, float b) { return a == b || (std::isnan(a) && std::isnan(b)); }

class FilterCrossfade : public ::testing::TestWithParam<CrossCase> {};

TEST_P(FilterCrossfade, IsOneCrossfadeOverTheWholeBlock) {
    const CrossCase c = GetParam();
    auto prime = [&](Filter& f, float freq) {
        fxWrite(f.frequency, freq);
        fxWrite(f.enabled, true);
        std::vector<float> z(64 * c.channels, 0.0f);
        c.channels == 2 ? f.process(z.data(), z.data(), 64) : f.processMono(z.data(), z.data(), 64);
    };
    Filter oldF(Filter::Resonant_Lowpass, 48000), newF(Filter::Resonant_Lowpass, 48000),
        test(Filter::Resonant_Lowpass, 48000);
    prime(oldF, 800);
    prime(newF, 6000);
    prime(test, 800);
    auto x = noise(c.frames, c.channels, 0.5f, 21);
    if (c.nanFrame >= 0) x[size_t(c.nanFrame) * c.channels] = kNaN;
    auto a = x, b = x, y = x;
    y.push_back(kGuard);
    if (c.channels == 2) {
        oldF.process(a.data(), a.data(), c.frames);
        newF.process(b.data(), b.data(), c.frames);
        fxWrite(test.frequency, 6000.0f);
        test.process(y.data(), y.data(), c.frames);
    } else {
        oldF.processMono(a.data(), a.data(), c.frames);
        newF.processMono(b.data(), b.data(), c.frames);
        fxWrite(test.frequency, 6000.0f);
        test.processMono(y.data(), y.data(), c.frames);
    }
    ASSERT_EQ(y.back(), kGuard);
    y.pop_back();
    std::vector<float> expect(x.size());
    if (c.channels == 2) Orvane::CrossStereo(a.data(), b.data(), expect.data(), 1, 0, 0, 1, c.frames);
    else Orvane::CrossMono(a.data(), b.data(), expect.data(), 1, 0, 0, 1, c.frames);
    for (size_t i = 0; i < y.size(); ++i) ASSERT_TRUE(sameSample(y[i], expect[i])) << "sample " << i;
    if (c.nanFrame >= 0) {
        EXPECT_TRUE(std::isnan(y[size_t(c.nanFrame) * c.channels]));
        EXPECT_TRUE(std::isfinite(y.back()));  // after the reset that ends the block-form part
    }
    // The next block runs the new filter alone, continuing its history.
    auto x2 = noise(100, c.channels, 0.5f, 22), b2 = x2, y2 = x2;
    if (c.channels == 2) {
        newF.process(b2.data(), b2.data(), 100);
        test.process(y2.data(), y2.data(), 100);
    } else {
        newF.processMono(b2.data(), b2.data(), 100);
        test.processMono(y2.data(), y2.data(), 100);
    }
    EXPECT_EQ(y2, b2);
}

INSTANTIATE_TEST_SUITE_P(Blocks, FilterCrossfade, ::testing::ValuesIn(kCross),
                         [](const auto& info) { return std::string(info.param.name); });

struct NaNCase {
    const char* name;
    unsigned channels;
    unsigned block;
};
const NaNCase kNaNCases[] = {{"stereo_4", 2, 4}, {"stereo_256", 2, 256}, {"mono_8", 1, 8}, {"mono_512", 1, 512}};

class FilterNaN : public ::testing::TestWithParam<NaNCase> {};

TEST_P(FilterNaN, BurstRecoversAfterOneBlock) {
    const NaNCase c = GetParam();
    Filter f(Filter::Parametric, 44100);
    fxWrite(f.enabled, true);
    auto run = [&](std::vector<float>& v) {
        return c.channels == 2 ? f.process(v.data(), v.data(), c.block) : f.processMono(v.data(), v.data(), c.block);
    };
    for (int i = 0; i < 4; ++i) {
        auto v = noise(c.block, c.channels, 0.5f, i);
        run(v);
    }
    auto burst = noise(c.block, c.channels, 0.5f, 99);
    burst[0] = kNaN;
    burst[burst.size() / 2] = std::numeric_limits<float>::infinity();
    run(burst);
    auto after = noise(c.block, c.channels, 0.5f, 100);
    run(after);
    for (float v : after) ASSERT_TRUE(std::isfinite(v));
}

INSTANTIATE_TEST_SUITE_P(Blocks, FilterNaN, ::testing::ValuesIn(kNaNCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Filter, NeverEnabledWritesNothingButComputesCoefficients) {
    Filter f(Filter::Resonant_Lowpass, 44100);
    fxWrite(f.frequency, 30000.0f);
    std::vector<float> x(64, 0.25f), y(64, kGuard);
    EXPECT_FALSE(f.process(x.data(), y.data(), 32));
    for (float v : y) EXPECT_EQ(v, kGuard);
    EXPECT_EQ(fxRead(f.frequency), 22049.0f);
    EXPECT_FALSE(f.process(nullptr, y.data(), 32));
    EXPECT_FALSE(f.process(x.data(), nullptr, 32));
    EXPECT_FALSE(f.process(x.data(), y.data(), 0));
}

TEST(Filter, EnableFadesInAndDisableFadesOut) {
    // One-frame enabling block: fully dry; on afterwards.
    {
        Filter f(Filter::Resonant_Highpass, 44100);
        fxWrite(f.enabled, true);
        float fr[2] = {0.5f, -0.25f};
        EXPECT_TRUE(f.process(fr, fr, 1));
        EXPECT_EQ(fr[0], 0.5f);
        EXPECT_EQ(fr[1], -0.25f);
        float g[2] = {0.5f, -0.25f};
        EXPECT_TRUE(f.process(g, g, 1));
        EXPECT_NE(g[0], 0.5f);
    }
    // Disabling: 16 frames crossfade to dry, the rest dry; the next call returns false.
    Filter f(Filter::Resonant_Lowpass, 44100);
    fxWrite(f.frequency, 500.0f);
    fxWrite(f.enabled, true);
    auto x = noise(512, 2, 0.5f, 5);
    f.process(x.data(), x.data(), 512);
    fxWrite(f.enabled, false);
    x = noise(512, 2, 0.5f, 6);
    auto y = x;
    EXPECT_TRUE(f.process(x.data(), y.data(), 512));
    EXPECT_NE(y[0], x[0]);
    for (size_t i = 32; i < y.size(); ++i) ASSERT_EQ(y[i], x[i]);
    EXPECT_FALSE(f.process(x.data(), y.data(), 512));
    // Disabling and re-enabling between two calls is no change.
    Filter g(Filter::Resonant_Lowpass, 44100);
    fxWrite(g.enabled, true);
    x = noise(64, 2, 0.5f, 7);
    g.process(x.data(), x.data(), 64);
    fxWrite(g.enabled, false);
    fxWrite(g.enabled, true);
    x = noise(64, 2, 0.5f, 8);
    y = x;
    EXPECT_TRUE(g.process(x.data(), y.data(), 64));
    x = noise(64, 2, 0.5f, 9);
    EXPECT_TRUE(g.process(x.data(), y.data(), 64));
}

TEST(Filter, ClampsWriteBackOnlyWhatTheTypeUses) {
    Filter lp(Filter::Resonant_Lowpass, 44100);
    fxWrite(lp.resonance, 0.0f);
    fxWrite(lp.octave, 10.0f);
    std::vector<float> x(64, 0.0f);
    lp.process(x.data(), x.data(), 32);
    EXPECT_EQ(fxRead(lp.resonance), 0.01f);
    EXPECT_EQ(fxRead(lp.octave), 10.0f);

    Filter bp(Filter::Bandlimited_Bandpass, 44100);
    fxWrite(bp.resonance, 0.0f);
    fxWrite(bp.octave, 10.0f);
    bp.process(x.data(), x.data(), 32);
    EXPECT_EQ(fxRead(bp.resonance), 0.0f);
    EXPECT_EQ(fxRead(bp.octave), 5.0f);

    // Low-frequency mode: resonance below -999 allows corners down to 0.01 Hz.
    Filter lf(Filter::Resonant_Lowpass, 44100);
    fxWrite(lf.resonance, -999.5f);
    fxWrite(lf.frequency, 0.05f);
    lf.process(x.data(), x.data(), 32);
    EXPECT_EQ(fxRead(lf.resonance), 0.5f);
    EXPECT_EQ(fxRead(lf.frequency), 0.05f);
    Filter lf2(Filter::Resonant_Lowpass, 44100);
    fxWrite(lf2.resonance, -999.0f);
    fxWrite(lf2.frequency, 0.05f);
    lf2.process(x.data(), x.data(), 32);
    EXPECT_EQ(fxRead(lf2.frequency), 1.0f);

    Filter eq(Filter::Parametric, 44100);
    fxWrite(eq.decibel, -std::numeric_limits<float>::infinity());
    eq.process(x.data(), x.data(), 32);
    EXPECT_EQ(fxRead(eq.decibel), -96.0f);
    // decibel is ignored and not clamped by types 0 to 3.
    Filter hp(Filter::Resonant_Highpass, 44100);
    fxWrite(hp.decibel, -500.0f);
    hp.process(x.data(), x.data(), 32);
    EXPECT_EQ(fxRead(hp.decibel), -500.0f);
}

TEST(Filter, NonFiniteParametersAndTinyRatesKeepTheCoefficients) {
    for (int mode = 0; mode < 3; ++mode) {
        Filter f(Filter::Resonant_Lowpass, 44100), ref(Filter::Resonant_Lowpass, 44100);
        fxWrite(f.enabled, true);
        fxWrite(ref.enabled, true);
        auto x = noise(256, 2, 0.5f, 1), a = x;
        f.process(x.data(), x.data(), 256);
        ref.process(a.data(), a.data(), 256);
        if (mode == 0) fxWrite(f.frequency, kNaN);
        if (mode == 1) fxWrite(f.resonance, std::numeric_limits<float>::infinity());
        if (mode == 2) fxWrite(f.samplerate, 3u);
        x = noise(256, 2, 0.5f, 2);
        a = x;
        f.process(x.data(), x.data(), 256);
        ref.process(a.data(), a.data(), 256);
        // The crossfade runs between two identical results: equal up to the crossfade's rounding.
        for (size_t i = 0; i < x.size(); ++i) ASSERT_NEAR(x[i], a[i], 1e-6f) << mode;
        if (mode == 0) {
            EXPECT_TRUE(std::isnan(fxRead(f.frequency)));
        }
    }
}

TEST(Filter, ShortBlocksEqualTheBlockForm) {
    Filter a(Filter::HighShelf, 48000), b(Filter::HighShelf, 48000);
    const auto x = noise(4096, 2, 0.5f, 31);
    const auto ya = runBlocks(a, x, 2, {4096});
    const auto yb = runBlocks(b, x, 2, {16, 1, 2, 3});
    // 16 frames of fade-in then per-frame recursion against the block form.
    EXPECT_LT(residualDb(yb, ya, 32), -100.0);
}

// A parametric band next to half the rate, wide enough that its width term overflows (the guitar
// distortion's 6600 Hz band at 8 kHz, clamped to 3999 Hz), passes the signal through, at any
// gain; a NaN gain still silences it.
TEST(Filter, ParametricWhoseWidthOverflowsPassesThrough) {
    for (unsigned rate : {8000u, 11025u, 48000u}) {
        for (float db : {0.0f, 6.0f, -12.0f}) {
            Filter f(Filter::Parametric, rate);
            fxWrite(f.frequency, float(rate));  // clamped to the top
            fxWrite(f.octave, 1.5994621f);
            fxWrite(f.decibel, db);
            const auto x = noise(1000, 2, 0.5f, rate);
            const auto y = runBlocks(f, x, 2, {256, 3, 741});
            for (size_t i = 2 * 16; i < x.size(); ++i) ASSERT_EQ(y[i], x[i]) << rate << " Hz, " << db << " dB, " << i;
        }
        Filter silent(Filter::Parametric, rate);
        fxWrite(silent.frequency, float(rate));
        fxWrite(silent.decibel, kNaN);
        const auto y = runBlocks(silent, noise(256, 2, 0.5f, 9), 2, {256});
        for (size_t i = 2 * 16; i < y.size(); ++i) ASSERT_EQ(y[i], 0.0f) << i;
    }
}

struct LongCase {
    const char* name;
    Filter::FilterType type;
    bool top;  // at the highest allowed frequency (else 1 Hz)
    float resonance;
};
constexpr LongCase kLong[] = {
    {"Lowpass1Hz", Filter::Resonant_Lowpass, false, 0.5f},
    {"Lowpass1HzRes001", Filter::Resonant_Lowpass, false, 0.01f},
    {"LowpassTop", Filter::Resonant_Lowpass, true, 0.5f},
    {"LowpassTopRes001", Filter::Resonant_Lowpass, true, 0.01f},
    {"Highpass1Hz", Filter::Resonant_Highpass, false, 0.5f},
    {"Highpass1HzRes001", Filter::Resonant_Highpass, false, 0.01f},
    {"HighpassTop", Filter::Resonant_Highpass, true, 0.5f},
    {"HighpassTopRes001", Filter::Resonant_Highpass, true, 0.01f},
};
void PrintTo(const LongCase& c, std::ostream* os) { *os << c.name; }
class FilterLongRun : public testing::TestWithParam<std::tuple<LongCase, unsigned>> {};

// Coefficients rounded to single precision can put a pole of these corner filters on or past the
// unit circle (of the four-frame block form or the per-frame recursion), or so near it that the
// rounding of the evaluation makes it grow; the output must neither run away nor fall silent over
// a minute at any rate.
TEST_P(FilterLongRun, StaysFiniteBoundedAndAudible) {
    const auto& [c, rate] = GetParam();
    Filter f(c.type, rate);
    fxWrite(f.frequency, c.top ? float(rate / 2 - 1) : 1.0f);
    fxWrite(f.resonance, c.resonance);
    fxWrite(f.enabled, true);
    const OrvaneFxTest::LongRunPeaks p =
        OrvaneFxTest::runLongAtRate(f, rate, OrvaneFxTest::kLongSeconds, 1.0f, 0.25f);
    EXPECT_TRUE(p.finite);
    EXPECT_LE(p.last, p.first);
    // The last seconds hold 0.075 of DC and of the highest frequency beside the noise: each type
    // passes one of them (a corrected set keeps the design's gain there), about 0.03 to 0.4.
    EXPECT_GT(p.last, 0.01f) << "first second " << p.first;
}

// Where the corrected set replaces a 1 Hz corner, its response has no resonance beyond the
// design's (Q = 10 x resonance: about 5 at resonance 0.5, none at 0.01), measured from the impulse
// response at 32 frequencies from 0.5 Hz to 4 kHz.
TEST(Filter, CorrectedCornersDoNotResonate) {
    for (unsigned rate : {44100u, 176400u, 768000u}) {
        for (Filter::FilterType type : {Filter::Resonant_Lowpass, Filter::Resonant_Highpass}) {
            for (float resonance : {0.5f, 0.01f}) {
                Filter f(type, rate);
                fxWrite(f.frequency, 1.0f);
                fxWrite(f.resonance, resonance);
                const size_t frames = rate / 4;
                std::vector<float> x(2 * frames, 0.0f);
                x[2 * 16] = x[2 * 16 + 1] = 1.0f;  // after the fade-in's 16 frames
                const auto h = runBlocks(f, x, 2, {4096});
                double peak = 0.0;
                for (int i = 0; i < 32; ++i) {
                    const double hz = 0.5 * std::pow(2.0, i * 13.0 / 31.0);
                    double re = 0.0, im = 0.0;
                    for (size_t n = 16; n < frames; ++n) {
                        const double w = 6.283185307179586 * hz * double(n - 16) / rate;
                        re += h[2 * n] * std::cos(w);
                        im -= h[2 * n] * std::sin(w);
                    }
                    peak = std::max(peak, std::sqrt(re * re + im * im));
                }
                EXPECT_LT(peak, resonance > 0.1f ? 5.3 : 1.1) << rate << " Hz, type " << int(type) << ", resonance "
                                                               << resonance;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, FilterLongRun,
                         testing::Combine(testing::ValuesIn(kLong), testing::ValuesIn(OrvaneFxTest::kLongRates)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::to_string(std::get<1>(info.param)) + "Hz";
                         });

}  // namespace
