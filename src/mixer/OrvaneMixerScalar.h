#pragma once
// Per-sample rules shared by the scalar reference and the tails of the vector kernels.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "mixer/OrvaneMixerKernels.h"

namespace Orvane::mixer {

inline constexpr float kShortScale = 32767.0f;
inline constexpr float kShortInverse = 1.0f / 32767.0f;  // 3.0518509e-05 in single precision
inline constexpr float kIntScale = 2147483648.0f;       // 2^31
inline constexpr float kIntInverse = 1.0f / 2147483648.0f;

inline uint32_t floatBits(float x) {
    uint32_t u;
    std::memcpy(&u, &x, sizeof u);
    return u;
}
inline bool isNaN(float x) { return x != x; }
inline bool isNonFinite(float x) { return (floatBits(x) & 0x7F800000u) == 0x7F800000u; }
inline float absf(float x) {
    uint32_t u = floatBits(x) & 0x7FFFFFFFu;
    std::memcpy(&x, &u, sizeof x);
    return x;
}
// |x| replaces the peak only when greater: a NaN sample never becomes the peak.
inline float peakOf(float peak, float x) {
    float a = absf(x);
    return a > peak ? a : peak;
}

inline float maxOf(float a, float b) { return a > b ? a : b; }

// True when gain + step is gain, bit for bit, however often the step is added.
inline bool keepsGain(float gain, float step) {
    return step == 0.0f && ((floatBits(step) >> 31) || floatBits(gain) != 0x80000000u);  // -0 + +0 is +0
}

inline int16_t floatToShort(float x) {
    if (isNaN(x)) return 0;
    x = x < -1.0f ? -1.0f : (x > 1.0f ? 1.0f : x);
    return static_cast<int16_t>(static_cast<int32_t>(x * kShortScale));
}
inline float shortToFloat(int16_t x) { return static_cast<float>(x) * kShortInverse; }

// x x 2^31 truncated toward zero, saturated at both ends, NaN 0.
inline int32_t floatToInt32(float x) {
    float v = x * kIntScale;
    if (isNaN(v)) return 0;
    if (v >= 2147483648.0f) return INT32_MAX;
    if (v <= -2147483648.0f) return INT32_MIN;
    return static_cast<int32_t>(v);
}
inline float int32ToFloat(int32_t x) { return static_cast<float>(x) * kIntInverse; }

inline int8_t floatToChar(float x) {
    float v = x * 128.0f;
    if (isNaN(v)) return 0;
    if (v >= 127.0f) return 127;
    if (v <= -128.0f) return -128;
    return static_cast<int8_t>(static_cast<int32_t>(v));
}

// Ramp step: (end - start) / frames in single precision, 0 when infinite or NaN.
inline float rampStep(float start, float end, unsigned int frames) {
    float step = (end - start) / static_cast<float>(frames);
    return isNonFinite(step) ? 0.0f : step;
}

// Frames [begin, c.frames) of a mixer chunk one at a time: the reference rule, and the vector
// kernels' tails. gains holds the gains of frame `begin` and is advanced; with two channels the
// peaks are accumulated into inputPeaks and outputPeaks. Everything the loop reads is copied to
// locals first, so the output stores cannot alias it.
template <int kChannels, int kLive>
inline void mixFrames(const MixChunk& c, size_t begin, float* gains, float* inputPeaks, float* outputPeaks) {
    constexpr int kGains = kChannels * kLive;
    const float* in[kLive];
    float g[kGains], step[kGains], ip[kGains] = {}, op[kChannels] = {}, zero[kChannels];
    for (int i = 0; i < kLive; ++i) in[i] = c.inputs[i];
    for (int k = 0; k < kGains; ++k) {
        g[k] = gains[k];
        step[k] = c.steps[k];
        if (kChannels == 2) ip[k] = inputPeaks[k];
    }
    for (int ch = 0; ch < kChannels; ++ch) {
        zero[ch] = c.absentZero[ch];
        if (kChannels == 2) op[ch] = outputPeaks[ch];
    }
    float* const output = c.output;
    for (size_t f = begin; f < c.frames; ++f) {
        float x[kLive][kChannels];
        for (int i = 0; i < kLive; ++i)
            for (int ch = 0; ch < kChannels; ++ch) x[i][ch] = in[i][kChannels * f + ch];
        for (int ch = 0; ch < kChannels; ++ch) {
            float sum = x[0][ch] * g[ch];
            for (int i = 1; i < kLive; ++i) sum = sum + x[i][ch] * g[kChannels * i + ch];
            if (kLive < 4) sum = sum + zero[ch];
            if (kChannels == 2) {
                for (int i = 0; i < kLive; ++i) ip[2 * i + ch] = peakOf(ip[2 * i + ch], x[i][ch]);
                op[ch] = peakOf(op[ch], sum);
            }
            output[kChannels * f + ch] = sum;
        }
        for (int k = 0; k < kGains; ++k) g[k] = g[k] + step[k];
    }
    for (int k = 0; k < kGains; ++k) {
        gains[k] = g[k];
        if (kChannels == 2) inputPeaks[k] = ip[k];
    }
    if (kChannels == 2)
        for (int ch = 0; ch < kChannels; ++ch) outputPeaks[ch] = op[ch];
}

}  // namespace Orvane::mixer
