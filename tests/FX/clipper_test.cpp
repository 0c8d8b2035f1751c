// Clipper: the clipping line, its parameter clamps and the quiet-signal rule for maxima below 0 dB.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "FX/OrvaneClipper.h"
#include "FX/OrvaneFX.h"
#include "CaseNames.h"

using Orvane::Clipper;
using Orvane::fxRead;
using Orvane::fxWrite;

using casenames::PrintTo;  // the case rows below live outside the unnamed namespace

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

std::vector<float> clip(Clipper& c, std::vector<float> v) {
    c.process(v.data(), v.data(), unsigned(v.size() / 2));
    return v;
}

}  // namespace

TEST(Clipper, DefaultsAreAHardClipAtFullScale) {
    Clipper c;
    EXPECT_EQ(fxRead(c.thresholdDb), 0.0f);
    EXPECT_EQ(fxRead(c.maximumDb), 6.0f);
    const std::vector<float> in = {0.0f, -0.0f, 0.25f, -0.25f, 0.999f, -0.999f, 1.0f, -1.0f, 1.0001f, -1.5f,
                                   3.0f, -100.0f, 1e30f, -1e30f, kInf, -kInf, kNaN, 0.5f};
    const std::vector<float> out = clip(c, in);
    for (size_t i = 0; i < in.size(); i++) {
        const float x = in[i];
        // Non-finite results of the clipping line become 0: NaN and the infinities give silence.
        const float expect = !std::isfinite(x) ? 0.0f : (x > 1.0f ? 1.0f : (x < -1.0f ? -1.0f : x));
        EXPECT_EQ(out[i], expect) << "input " << x;
    }
}

struct FieldCase {
    const char* name;
    float thresholdIn, maximumIn;
    float thresholdOut, maximumOut;
};
const FieldCase kFieldCases[] = {
    {"round_down", -3.4f, 6.0f, -3.0f, 6.0f},
    {"half_away_from_zero", -2.5f, 6.0f, -3.0f, 6.0f},
    {"positive_threshold", 5.0f, 6.0f, 0.0f, 6.0f},
    {"very_low_threshold", -150.0f, 6.0f, -100.0f, 6.0f},
    {"nan_threshold", kNaN, 6.0f, 0.0f, 6.0f},
    {"minus_inf_threshold", -kInf, 6.0f, 0.0f, 6.0f},
    {"maximum_high", -6.0f, 60.0f, -6.0f, 48.0f},
    {"maximum_low", -6.0f, -60.0f, -6.0f, -48.0f},
    {"maximum_nan", -6.0f, kNaN, -6.0f, 6.0f},
    {"maximum_inf", -6.0f, kInf, -6.0f, 6.0f},
};
class ClipperFields : public testing::TestWithParam<FieldCase> {};
TEST_P(ClipperFields, ClampedAndWrittenBackAtTheNextCall) {
    const FieldCase& k = GetParam();
    Clipper c;
    fxWrite(c.thresholdDb, k.thresholdIn);
    fxWrite(c.maximumDb, k.maximumIn);
    std::vector<float> v = {0.1f, 0.1f};
    c.process(v.data(), v.data(), 1);
    EXPECT_EQ(fxRead(c.thresholdDb), k.thresholdOut);
    EXPECT_EQ(fxRead(c.maximumDb), k.maximumOut);
}
INSTANTIATE_TEST_SUITE_P(Table, ClipperFields, testing::ValuesIn(kFieldCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The line through (t, t) and (m, 1): quiet levels pass, the threshold maps to itself, the
// maximum to full scale, and the output never rises above the input level.
TEST(Clipper, SoftLineMeetsThresholdAndMaximum) {
    for (float thr : {-12.0f, -6.0f, -3.0f, -1.0f}) {
        for (float max : {0.5f, 3.0f, 6.0f, 20.0f}) {
            Clipper c;
            fxWrite(c.thresholdDb, thr);
            fxWrite(c.maximumDb, max);
            const float t = std::pow(10.0f, thr * 0.05f), m = std::pow(10.0f, max * 0.05f);
            std::vector<float> in = {0.5f * t, -0.5f * t, t, -t, m, -m};
            const std::vector<float> out = clip(c, in);
            EXPECT_EQ(out[0], in[0]);
            EXPECT_EQ(out[1], in[1]);
            EXPECT_NEAR(out[2], t, 1e-6f);
            EXPECT_NEAR(out[3], -t, 1e-6f);
            EXPECT_NEAR(out[4], 1.0f, 2e-6f);
            EXPECT_NEAR(out[5], -1.0f, 2e-6f);
            // Monotone and never louder than the input across the whole range.
            float prev = 0.0f;
            for (int i = 0; i <= 2000; i++) {
                std::vector<float> x = {float(i) * 0.002f, -float(i) * 0.002f};
                const std::vector<float> y = clip(c, x);
                EXPECT_LE(std::fabs(y[0]), x[0] + 1e-7f);
                EXPECT_GE(y[0], prev - 1e-7f);
                EXPECT_EQ(y[1], -y[0]);
                prev = y[0];
            }
        }
    }
}

// A maximum below 0 dB puts the line's zero crossing above 0: quiet signals would come out
// inverted (threshold -10, maximum -3: 0.05 as -0.149). They pass unchanged instead.
TEST(Clipper, MaximumBelowZeroDbNeverInvertsQuietSignals) {
    Clipper c;
    fxWrite(c.thresholdDb, -10.0f);
    fxWrite(c.maximumDb, -3.0f);
    std::vector<float> in;
    for (int i = -100; i <= 100; i++) in.push_back(float(i) * 0.01f);
    if (in.size() % 2) in.push_back(0.0f);
    const std::vector<float> out = clip(c, in);
    for (size_t i = 0; i < in.size(); i++) {
        EXPECT_EQ(std::signbit(out[i]), std::signbit(in[i])) << in[i];
        EXPECT_LE(std::fabs(out[i]), std::fabs(in[i])) << in[i];
        if (std::fabs(in[i]) <= std::pow(10.0f, -0.5f)) {
            EXPECT_EQ(out[i], in[i]);
        }
    }
}

TEST(Clipper, MaximumNotAboveThresholdIsACopy) {
    Clipper c;
    fxWrite(c.thresholdDb, -6.0f);
    fxWrite(c.maximumDb, -12.0f);
    const std::vector<float> in = {0.9f, -3.0f, 100.0f, kInf};
    std::vector<float> out(4, 7.0f);
    c.process(const_cast<float*>(in.data()), out.data(), 2);
    EXPECT_EQ(out[0], 0.9f);
    EXPECT_EQ(out[1], -3.0f);
    EXPECT_EQ(out[2], 100.0f);
    EXPECT_EQ(out[3], kInf);
}
