#include "timeStretching/formantCorrector.h"

#include <cmath>
#include <cstring>

#include "OrvaneMemory.h"

namespace {
constexpr float kTiny = 9.5367431640625e-07f;   // 2^-20
constexpr float kTinyU = 3.814697265625e-06f;   // 2^-18
constexpr float kMaxGain = 500.0f;
}  // namespace

formantCorrector::formantCorrector(int fftSize) {
    numberOfBins = fftSize / 2 > 0 ? fftSize / 2 : 1;
    gains = static_cast<float*>(Orvane::allocOrDie(size_t(numberOfBins) * sizeof(float) + 64, 16));
    std::memset(coefficients, 0, sizeof(coefficients));
    binLimit = numberOfBins;
    step = 65536;
    enabled = false;
}

formantCorrector::~formantCorrector() { Orvane::alignedFree(gains); }

void formantCorrector::adjust(int cents, float amount) {
    // A NaN amount would make the bin limit INT_MIN and the gain clearing write before the array.
    if (std::isnan(amount)) amount = 0.0f;
    const int effectiveCents = (cents >= 50 || cents <= -50) ? cents : 0;
    const bool nowEnabled = effectiveCents != 0 && amount != 0.0f;
    if (nowEnabled && !enabled) std::memset(gains, 0, size_t(numberOfBins) * sizeof(float));
    enabled = nowEnabled;
    if (!enabled) return;

    // The amount scales the correction in log frequency: e = ratio^amount. Taken as a factor on
    // the ratio (ratio × amount), amounts below 1 pushed the envelope the wrong way, further than
    // no correction at all (at +12 semitones 0.5 corrected nothing and 0.25 moved a 1.2 kHz
    // formant to 5 kHz); amount 1 is the same either way.
    const float e = std::exp2(float(effectiveCents) * 0.01f / 12.0f * amount);
    // min(bins, trunc(bins / e)), kept inside 0 .. bins for any ratio (tiny, negative, infinite).
    const float limit = float(numberOfBins) / e;
    if (!(limit < float(numberOfBins)))
        binLimit = numberOfBins;
    else
        binLimit = limit > 0.0f ? int(limit) : 0;
    const float fixed = e * 65536.0f;
    step = fixed >= 2147483520.0f ? 2147483520 : (fixed > 0.0f ? int(fixed) : 0);

    const float c = amount * 0.19f + 0.01f;
    const float h = 1.0f - c;
    const float h2 = h * h, h3 = h2 * h, h4 = h3 * h;
    const float m[16] = {c, 0, 0, 0,          // output 0 from inputs 0..3
                         c * h, c, 0, 0,      // output 1
                         c * h2, c * h, c, 0, // output 2
                         c * h3, c * h2, c * h, c};
    std::memcpy(coefficients, m, sizeof(m));
    coefficients[16] = h;
    coefficients[17] = h2;
    coefficients[18] = h3;
    coefficients[19] = h4;
}

void formantCorrector::correct(float* magnitudeL, float* magnitudeR) {
    if (!enabled) return;
    const int bins = numberOfBins;
    const int limit = binLimit;
    const int wholeBlocks = (limit / 16) * 16;

    float total = kTiny;
    unsigned int source = 0;  // k × step, accumulated in 32 bits
    int k = 0;
    for (; k < wholeBlocks; k++, source += unsigned(step)) {
        const float m = magnitudeL[k] + magnitudeR[k];
        const int s = int(source >> 16);
        const float g = (magnitudeL[s] + magnitudeR[s]) / (m > kTiny ? m : kTiny);
        gains[k] = g < kMaxGain ? g : kMaxGain;
        total += m;
    }
    for (; k < limit; k++, source += unsigned(step)) {
        const float m = magnitudeL[k] + magnitudeR[k];
        const int s = int(source >> 16);
        const float g = (magnitudeL[s] + magnitudeR[s]) / (m + kTiny);
        gains[k] = g < kMaxGain ? g : kMaxGain;
        total += m;
    }
    for (; k < bins; k++) gains[k] = 0.0f;

    // One-pole low-pass y[k] = c·g[k] + (1 − c)·y[k − 1] from y = 1, four bins per step.
    const float* cm = coefficients;
    float y = 1.0f;
    float used = kTinyU;
    for (k = 0; k + 4 <= bins; k += 4) {
        const float g0 = gains[k], g1 = gains[k + 1], g2 = gains[k + 2], g3 = gains[k + 3];
        float out[4];
        for (int j = 0; j < 4; j++)
            out[j] = cm[4 * j] * g0 + cm[4 * j + 1] * g1 + cm[4 * j + 2] * g2 + cm[4 * j + 3] * g3 + cm[16 + j] * y;
        for (int j = 0; j < 4; j++) {
            const float l = magnitudeL[k + j] * out[j];
            const float r = magnitudeR[k + j] * out[j];
            magnitudeL[k + j] = l;
            magnitudeR[k + j] = r;
            used += l + r;
        }
        y = out[3];
    }
    const float scale = total / used;
    for (k = 0; k < bins; k++) {
        magnitudeL[k] *= scale;
        magnitudeR[k] *= scale;
    }
}
