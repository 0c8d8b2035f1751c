// Band-pass filter bank against sox's band-pass biquad (constant 0 dB peak, width in octaves) at
// half gain, in whole and split blocks, accumulating and not; its volume measures; and the
// stand-alone peak waveform's point lengths, capacity and bytes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "analyzer/OrvaneAnalyzer.h"
#include "analyzer/OrvaneBandpassFilterbank.h"
#include "OrvaneKernelSets.h"
#include "tests/analyzer/AnalyzerTestSupport.h"

using Orvane::BandpassFilterbank;
using Orvane::Waveform;

namespace {

constexpr unsigned kRate = 44100;
const float kFrequencies[8] = {110.0f, 440.0f, 1661.22f, 45.0f, 2000.0f, 9000.0f, 565.0f, 4550.0f};
const float kWidths[8] = {0.027777778f, 0.027777778f, 0.027777778f, 0.5f, 0.020833334f, 0.020833334f, 3.0f, 3.0f};

std::vector<float> noise(size_t frames, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-0.4f, 0.4f);
    std::vector<float> x(frames * 2);
    for (float& v : x) v = u(rng);
    return x;
}

// sox's "bandpass F Wo" over the mono sum (left + right), halved: the bank's band output.
std::vector<float> soxBand(const std::vector<float>& stereo, float frequency, float width) {
    testsupport::TempDir dir;
    testsupport::Audio in;
    in.sampleRate = int(kRate);
    in.channels = 1;
    in.samples.resize(stereo.size() / 2);
    for (size_t f = 0; f < in.samples.size(); ++f) in.samples[f] = (stereo[2 * f] + stereo[2 * f + 1]) * 0.25f;
    // The sum is scaled by 1/4 to stay inside full scale; the output is scaled back by 2 (half gain).
    EXPECT_TRUE(testsupport::writeFloatWav(dir.file("in.wav"), in));
    char effect[128];
    std::snprintf(effect, sizeof effect, "bandpass %.9g %.9go", frequency, width);
    EXPECT_EQ(testsupport::run("sox -D " + dir.file("in.wav") + " -e floating-point -b 32 " + dir.file("out.wav") +
                               " " + effect + " 2>/dev/null"),
              0);
    testsupport::Audio out;
    EXPECT_TRUE(testsupport::readAudio(dir.file("out.wav"), out));
    for (float& v : out.samples) v *= 2.0f;
    return out.samples;
}

TEST(BandpassFilterbank, FrameByFrameOutputsMatchSoxAtHalfGain) {
    REQUIRE_TOOL("sox");
    const size_t frames = 8000;
    const std::vector<float> x = noise(frames, 3);
    BandpassFilterbank bank(8, kFrequencies, kWidths, kRate, 1);
    std::vector<std::vector<float>> ours(8, std::vector<float>(frames));
    for (size_t f = 0; f < frames; ++f) {
        bank.processNoAdd(x.data() + 2 * f, 1, 0);  // magnitude = |output| at the last frame
        for (int b = 0; b < 8; ++b) ours[b][f] = bank.getBands()[b];
    }
    for (int b = 0; b < 8; ++b) {
        const std::vector<float> ref = soxBand(x, kFrequencies[b], kWidths[b]);
        ASSERT_EQ(ref.size(), frames);
        double err = 0, energy = 0;
        for (size_t f = 0; f < frames; ++f) {
            err += std::pow(double(ours[b][f]) - std::fabs(double(ref[f])), 2);
            energy += double(ref[f]) * ref[f];
        }
        // sox runs the biquad in double precision; ours has single-precision coefficients and states,
        // which cost most where the poles sit nearest the unit circle (45 Hz: about -50 dB).
        EXPECT_LT(10 * std::log10(err / energy), -45.0) << "band " << b << " at " << kFrequencies[b] << " Hz";
    }
}

TEST(BandpassFilterbank, AccumulatesTheSameOverAnyBlockSplit) {
    const size_t frames = 10000;
    const std::vector<float> x = noise(frames, 5);
    BandpassFilterbank whole(8, kFrequencies, kWidths, kRate), split(8, kFrequencies, kWidths, kRate);
    whole.process(x.data(), unsigned(frames), 0);
    const unsigned pattern[] = {1, 293, 7, 1024, 64};
    size_t done = 0;
    for (int i = 0; done < frames; ++i) {
        const unsigned n = unsigned(std::min<size_t>(pattern[i % 5], frames - done));
        split.process(x.data() + 2 * done, n, 0);
        done += n;
    }
    for (int b = 0; b < 8; ++b) EXPECT_EQ(whole.getBands()[b], split.getBands()[b]) << b;
    // After a noAdd block the magnitude is only that block's last |output|; process adds to it.
    const float before = split.getBands()[0];
    split.processNoAdd(x.data(), 10, 0);
    EXPECT_LT(split.getBands()[0], before);
    const float last = split.getBands()[0];
    split.process(x.data(), 1, 0);
    EXPECT_GT(split.getBands()[0], last);
    split.resetBands();
    for (int b = 0; b < 8; ++b) EXPECT_EQ(split.getBands()[b], 0.0f);
}

TEST(BandpassFilterbank, VectorLanesMatchTheScalarReferenceBitForBit) {
    // 12 bands (three blocks: one pair and one alone), irregular blocks, both magnitude modes.
    float frequencies[12], widths[12];
    for (int b = 0; b < 12; ++b) frequencies[b] = kFrequencies[b % 8] * (b < 8 ? 1.0f : 1.5f), widths[b] = kWidths[b % 8];
    const std::vector<float> x = noise(20000, 11);
    std::vector<float> result[2];
    for (int scalar = 0; scalar < 2; ++scalar) {
        const Orvane::KernelSet before = Orvane::activeKernelSet();
        Orvane::useKernelSet(scalar == 1 ? Orvane::KernelSet::Scalar : Orvane::bestKernelSet());
        BandpassFilterbank bank(12, frequencies, widths, kRate);
        size_t done = 0;
        for (unsigned n : {1u, 300u, 7u, 4096u, 257u, 9000u, 6339u}) {
            if (n % 2) bank.processNoAdd(x.data() + 2 * done, n, 0);
            else bank.process(x.data() + 2 * done, n, 0);
            done += n;
            result[scalar].insert(result[scalar].end(), bank.getBands(), bank.getBands() + 12);
        }
        Orvane::useKernelSet(before);
    }
    ASSERT_EQ(result[0].size(), result[1].size());
    for (size_t i = 0; i < result[0].size(); ++i) ASSERT_EQ(result[0][i], result[1][i]) << i;
}

TEST(BandpassFilterbank, SineAtTheCentreComesOutAtHalfTheMonoSum) {
    for (float f : {110.0f, 440.0f, 1661.22f}) {
        const float bands[4] = {f, 1000.0f, 2000.0f, 3000.0f}, widths[4] = {0.027777778f, 1, 1, 1};
        BandpassFilterbank bank(4, bands, widths, kRate);
        std::vector<float> x(size_t(kRate) * 4);
        for (size_t i = 0; i < kRate * 2; ++i)
            x[2 * i] = x[2 * i + 1] = 0.25f * std::sin(2.0f * float(M_PI) * f * float(i) / float(kRate));
        bank.process(x.data(), kRate, 0);  // settle
        bank.resetBands();
        bank.process(x.data() + 2 * kRate, kRate, 0);
        // Mono sum amplitude 0.5, band output amplitude 0.25: mean |y| = 0.25 x 2 / pi.
        EXPECT_NEAR(bank.getBands()[0] / float(kRate), 0.25f * 2.0f / float(M_PI), 0.002f) << f;
    }
}

TEST(BandpassFilterbank, VolumesPeakAndRateChange) {
    BandpassFilterbank bank(4, kFrequencies, kWidths, kRate);
    EXPECT_EQ(bank.getAverageVolume(), 0.0f);
    const float x[6] = {0.5f, -0.25f, -0.75f, 0.0f, 0.1f, NAN};
    bank.process(x, 2, 0);
    EXPECT_FLOAT_EQ(bank.getSumVolume(), 1.5f);
    EXPECT_FLOAT_EQ(bank.getAverageVolume(), 0.75f);
    EXPECT_EQ(bank.getPeakVolume(), 0.75f);
    bank.resetPeakVolume();
    bank.resetSumAndAverageVolume();
    EXPECT_EQ(bank.getPeakVolume(), 0.0f);
    EXPECT_EQ(bank.getAverageVolume(), 0.0f);
    // A new rate recomputes the coefficients with cleared states: the same as a bank built for it.
    const std::vector<float> n = noise(2000, 9);
    BandpassFilterbank fresh(4, kFrequencies, kWidths, 48000);
    bank.samplerate = 48000;
    bank.resetBands();
    bank.process(n.data(), 2000, 0);
    fresh.process(n.data(), 2000, 0);
    for (int b = 0; b < 4; ++b) EXPECT_EQ(bank.getBands()[b], fresh.getBands()[b]) << b;
}

// ---- Peak waveform -------------------------------------------------------------------------------

TEST(Waveform, PointLengthsFollowTheRate) {
    // 44100 Hz: 294 frames a point. 32000 Hz: the first 50 points of a second have 214 frames.
    struct Case { unsigned rate, frames; int points; } cases[] = {
        {44100, 294 * 3 - 1, 2}, {44100, 294 * 3, 3}, {32000, 214 * 50 - 1, 49}, {32000, 214 * 50, 50},
        {32000, 214 * 50 + 213, 51}, {32000, 32000, 150}};
    for (const auto& c : cases) {
        std::vector<float> x(size_t(c.frames) * 2, 0.5f);
        Waveform w(c.rate, 1);
        w.process(x.data(), c.frames);
        w.makeResult();
        EXPECT_EQ(w.waveformSize, c.points) << c.rate << " Hz, " << c.frames << " frames";
        std::free(w.getPeakWaveform(true));
        EXPECT_EQ(w.getPeakWaveform(true), nullptr);
    }
}

TEST(Waveform, BytesScaleToTheLargestPeak) {
    std::vector<float> x(size_t(294) * 4 * 2, 0.0f);
    const float levels[4] = {0.8f, 0.4f, 0.0f, 0.2f};
    for (int p = 0; p < 4; ++p) x[size_t(p) * 294 * 2 + 101] = (p % 2 ? -1 : 1) * levels[p];
    Waveform w(44100, 0);
    w.process(x.data(), 294 * 4);
    w.makeResult();
    ASSERT_EQ(w.waveformSize, 4);
    unsigned char* b = w.getPeakWaveform(false);
    EXPECT_EQ(b[0], 255);
    EXPECT_EQ(b[1], 127);
    EXPECT_EQ(b[2], 0);
    EXPECT_EQ(b[3], 63);

    std::vector<float> silence(44100 * 2, 0.0f);
    Waveform s(44100, 1);
    s.process(silence.data(), 44100);
    s.makeResult();
    unsigned char* z = s.getPeakWaveform(false);
    for (int i = 0; i < s.waveformSize; ++i) ASSERT_EQ(z[i], 0);
}

TEST(Waveform, CapacityKeepsTheFirstPointsAndNeverShrinksBelowTheMade) {
    std::vector<float> x(size_t(44100) * 8 * 2);
    for (size_t f = 0; f < x.size() / 2; ++f) x[2 * f] = x[2 * f + 1] = float((f / 294) % 97 + 1) / 100.0f;
    Waveform two(44100, 2);
    two.process(x.data(), 44100 * 4);
    two.makeResult();
    EXPECT_EQ(two.waveformSize, 450);

    // 4 s made (600 points), a length of 2 (no room for more), then 10 and 2 s more: 900 points,
    // the same bytes as the 4 s and the last 2 s fed straight.
    Waveform a(44100, 10), b(44100, 10);
    a.process(x.data(), 44100 * 4);
    a.process(x.data() + 2 * 44100 * 4, 44100 * 2, 2);
    a.process(x.data() + 2 * 44100 * 6, 44100 * 2, 10);
    b.process(x.data(), 44100 * 4);
    b.process(x.data() + 2 * 44100 * 6, 44100 * 2);
    a.makeResult();
    b.makeResult();
    ASSERT_EQ(a.waveformSize, 900);
    ASSERT_EQ(b.waveformSize, 900);
    unsigned char* pa = a.getPeakWaveform(false);
    unsigned char* pb = b.getPeakWaveform(false);
    for (int i = 0; i < 900; ++i) ASSERT_EQ(pa[i], pb[i]) << i;
}

}  // namespace
