#pragma once
// Per-sample rules shared by the scalar reference and the tails of the vector kernels.
#include <cstdint>
#include <cstring>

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

}  // namespace Orvane::mixer
