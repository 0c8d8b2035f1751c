// SSE2 kernels (the x86-64 baseline, no CPU check). Bit-identical to the scalar reference: the
// same single-precision operations in the same order, only several lanes at once.
#include "mixer/OrvaneMixerKernels.h"

#if defined(__x86_64__) || defined(__SSE2__)
#include <emmintrin.h>

#include "mixer/OrvaneMixerSSE2.h"
#include "mixer/OrvaneMixerScalar.h"

namespace Orvane::mixer::sse2 {
namespace {

inline __m128 absPs(__m128 x) { return _mm_and_ps(x, _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF))); }
inline __m128 zeroNaN(__m128 x) { return _mm_and_ps(x, _mm_cmpeq_ps(x, x)); }

// floatToShort before packing: x x 32767 clamped to +-32767 equals the clamp of x to +-1 times
// 32767 (rounding is monotonic and 32767 is exact). minps/maxps with the constant first pass a
// NaN through; cvttps2dq makes it 0x80000000, which packssdw saturates to -32768, a value no
// other input gives: fixNaN then turns it into 0.
inline __m128i toShortLanes(__m128 x) {
    const __m128 limit = _mm_set1_ps(kShortScale);
    __m128 v = _mm_mul_ps(x, limit);
    v = _mm_max_ps(_mm_xor_ps(limit, _mm_set1_ps(-0.0f)), _mm_min_ps(limit, v));
    return _mm_cvttps_epi32(v);
}
inline __m128i fixNaN(__m128i packed) {
    return _mm_andnot_si128(_mm_cmpeq_epi16(packed, _mm_set1_epi16(INT16_MIN)), packed);
}

// floatToInt32 on four lanes: cvttps2dq gives 0x80000000 for v >= 2^31; flipping every bit of
// those lanes gives INT32_MAX. NaN is zeroed first; v <= -2^31 already gives INT32_MIN.
inline __m128i toIntLanes(__m128 x) {
    __m128 v = zeroNaN(_mm_mul_ps(x, _mm_set1_ps(kIntScale)));
    __m128i r = _mm_cvttps_epi32(v);
    __m128 over = _mm_cmpge_ps(v, _mm_set1_ps(2147483648.0f));
    return _mm_xor_si128(r, _mm_castps_si128(over));
}

inline float lane(__m128 v, int i) {
    alignas(16) float f[4];
    _mm_store_ps(f, v);
    return f[i];
}
inline float maxOf(float a, float b) { return a > b ? a : b; }

}  // namespace

void floatToShortInt(const float* input, int16_t* output, size_t values) {
    size_t i = 0;
    for (; i + 8 <= values; i += 8) {
        __m128i a = toShortLanes(_mm_loadu_ps(input + i));
        __m128i b = toShortLanes(_mm_loadu_ps(input + i + 4));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(output + i), fixNaN(_mm_packs_epi32(a, b)));
    }
    for (; i < values; ++i) output[i] = floatToShort(input[i]);
}

void shortIntToFloat(const int16_t* input, float* output, size_t values) {
    const __m128 scale = _mm_set1_ps(kShortInverse);
    size_t i = 0;
    for (; i + 8 <= values; i += 8) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(input + i));
        __m128i lo = _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16);
        __m128i hi = _mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16);
        _mm_storeu_ps(output + i, _mm_mul_ps(_mm_cvtepi32_ps(lo), scale));
        _mm_storeu_ps(output + i + 4, _mm_mul_ps(_mm_cvtepi32_ps(hi), scale));
    }
    for (; i < values; ++i) output[i] = shortToFloat(input[i]);
}

void floatToInt(const float* input, int32_t* output, size_t values) {
    size_t i = 0;
    for (; i + 4 <= values; i += 4)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(output + i), toIntLanes(_mm_loadu_ps(input + i)));
    for (; i < values; ++i) output[i] = floatToInt32(input[i]);
}

void intToFloat(const int32_t* input, float* output, size_t values) {
    const __m128 scale = _mm_set1_ps(kIntInverse);
    size_t i = 0;
    for (; i + 4 <= values; i += 4) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(input + i));
        _mm_storeu_ps(output + i, _mm_mul_ps(_mm_cvtepi32_ps(v), scale));
    }
    for (; i < values; ++i) output[i] = int32ToFloat(input[i]);
}

void floatToShortIntInterleave(const float* left, const float* right, int16_t* output, size_t frames) {
    size_t f = 0;
    for (; f + 4 <= frames; f += 4) {
        __m128i l = toShortLanes(_mm_loadu_ps(left + f));
        __m128i r = toShortLanes(_mm_loadu_ps(right + f));
        __m128i packed = fixNaN(_mm_packs_epi32(_mm_unpacklo_epi32(l, r), _mm_unpackhi_epi32(l, r)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(output + 2 * f), packed);
    }
    for (; f < frames; ++f) {
        output[2 * f] = floatToShort(left[f]);
        output[2 * f + 1] = floatToShort(right[f]);
    }
}

void shortIntToFloatGetPeaks(const int16_t* input, float* output, size_t frames, float* peaks) {
    const __m128 scale = _mm_set1_ps(kShortInverse);
    __m128 p = _mm_setzero_ps();
    size_t f = 0;
    for (; f + 4 <= frames; f += 4) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(input + 2 * f));
        __m128 lo = _mm_mul_ps(_mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16)), scale);
        __m128 hi = _mm_mul_ps(_mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16)), scale);
        _mm_storeu_ps(output + 2 * f, lo);
        _mm_storeu_ps(output + 2 * f + 4, hi);
        p = _mm_max_ps(absPs(lo), p);
        p = _mm_max_ps(absPs(hi), p);
    }
    float peakLeft = maxOf(lane(p, 0), lane(p, 2)), peakRight = maxOf(lane(p, 1), lane(p, 3));
    for (; f < frames; ++f) {
        float l = shortToFloat(input[2 * f]), r = shortToFloat(input[2 * f + 1]);
        output[2 * f] = l;
        output[2 * f + 1] = r;
        peakLeft = peakOf(peakLeft, l);
        peakRight = peakOf(peakRight, r);
    }
    peaks[0] = peakLeft;
    peaks[1] = peakRight;
}

void interleave(const float* left, const float* right, float* output, size_t frames) {
    size_t f = 0;
    for (; f + 4 <= frames; f += 4) {
        __m128 l = _mm_loadu_ps(left + f), r = _mm_loadu_ps(right + f);
        _mm_storeu_ps(output + 2 * f, _mm_unpacklo_ps(l, r));
        _mm_storeu_ps(output + 2 * f + 4, _mm_unpackhi_ps(l, r));
    }
    for (; f < frames; ++f) {
        output[2 * f] = left[f];
        output[2 * f + 1] = right[f];
    }
}

void deInterleave(const float* input, float* left, float* right, size_t frames) {
    size_t f = 0;
    for (; f + 4 <= frames; f += 4) {
        __m128 a = _mm_loadu_ps(input + 2 * f), b = _mm_loadu_ps(input + 2 * f + 4);
        _mm_storeu_ps(left + f, _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
        _mm_storeu_ps(right + f, _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
    }
    for (; f < frames; ++f) {
        left[f] = input[2 * f];
        right[f] = input[2 * f + 1];
    }
}

// Lanes hold no NaN (maxps keeps the accumulator when the sample is NaN), so combining them in
// any order gives the scalar peak.
float peak(const float* values, size_t count) {
    __m128 p0 = _mm_setzero_ps(), p1 = p0, p2 = p0, p3 = p0;
    size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        p0 = _mm_max_ps(absPs(_mm_loadu_ps(values + i)), p0);
        p1 = _mm_max_ps(absPs(_mm_loadu_ps(values + i + 4)), p1);
        p2 = _mm_max_ps(absPs(_mm_loadu_ps(values + i + 8)), p2);
        p3 = _mm_max_ps(absPs(_mm_loadu_ps(values + i + 12)), p3);
    }
    for (; i + 4 <= count; i += 4) p0 = _mm_max_ps(absPs(_mm_loadu_ps(values + i)), p0);
    __m128 p = _mm_max_ps(_mm_max_ps(p0, p1), _mm_max_ps(p2, p3));
    float result = maxOf(maxOf(lane(p, 0), lane(p, 1)), maxOf(lane(p, 2), lane(p, 3)));
    for (; i < count; ++i) result = peakOf(result, values[i]);
    return result;
}

float dotProduct(const float* a, const float* b, size_t count) {
    __m128 a0 = _mm_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
    size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        a0 = _mm_add_ps(a0, _mm_mul_ps(_mm_loadu_ps(a + i), _mm_loadu_ps(b + i)));
        a1 = _mm_add_ps(a1, _mm_mul_ps(_mm_loadu_ps(a + i + 4), _mm_loadu_ps(b + i + 4)));
        a2 = _mm_add_ps(a2, _mm_mul_ps(_mm_loadu_ps(a + i + 8), _mm_loadu_ps(b + i + 8)));
        a3 = _mm_add_ps(a3, _mm_mul_ps(_mm_loadu_ps(a + i + 12), _mm_loadu_ps(b + i + 12)));
    }
    __m128 acc = _mm_add_ps(_mm_add_ps(_mm_add_ps(a0, a1), a2), a3);
    for (; i + 4 <= count; i += 4) acc = _mm_add_ps(acc, _mm_mul_ps(_mm_loadu_ps(a + i), _mm_loadu_ps(b + i)));
    if (i < count) {
        alignas(16) float ta[4] = {}, tb[4] = {};
        for (size_t k = 0; i + k < count; ++k) {
            ta[k] = a[i + k];
            tb[k] = b[i + k];
        }
        acc = _mm_add_ps(acc, _mm_mul_ps(_mm_load_ps(ta), _mm_load_ps(tb)));
    }
    return ((lane(acc, 0) + lane(acc, 1)) + lane(acc, 2)) + lane(acc, 3);
}

// Two frames a vector: lanes (L, R) of frame f and (L, R) of frame f + 1. Each gain lane moves by
// two single additions of its step per iteration, the same sequence as one addition per frame.
void stereoMix(const float* const* in, float* output, size_t frames, float* gains, const float* steps,
               float* inputPeaks, float* outputPeaks) {
    __m128 g[4], s[4], p[4];
    for (int i = 0; i < 4; ++i) {
        s[i] = _mm_setr_ps(steps[2 * i], steps[2 * i + 1], steps[2 * i], steps[2 * i + 1]);
        g[i] = _mm_setr_ps(gains[2 * i], gains[2 * i + 1], gains[2 * i] + steps[2 * i],
                           gains[2 * i + 1] + steps[2 * i + 1]);
        p[i] = _mm_setzero_ps();
    }
    __m128 po = _mm_setzero_ps();
    size_t f = 0;
    for (; f + 2 <= frames; f += 2) {
        __m128 x0 = _mm_loadu_ps(in[0] + 2 * f), x1 = _mm_loadu_ps(in[1] + 2 * f);
        __m128 x2 = _mm_loadu_ps(in[2] + 2 * f), x3 = _mm_loadu_ps(in[3] + 2 * f);
        p[0] = _mm_max_ps(absPs(x0), p[0]);
        p[1] = _mm_max_ps(absPs(x1), p[1]);
        p[2] = _mm_max_ps(absPs(x2), p[2]);
        p[3] = _mm_max_ps(absPs(x3), p[3]);
        __m128 sum = _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(x0, g[0]), _mm_mul_ps(x1, g[1])),
                                           _mm_mul_ps(x2, g[2])),
                                _mm_mul_ps(x3, g[3]));
        po = _mm_max_ps(absPs(sum), po);
        _mm_storeu_ps(output + 2 * f, sum);
        for (int i = 0; i < 4; ++i) g[i] = _mm_add_ps(_mm_add_ps(g[i], s[i]), s[i]);
    }
    float gl[8], ip[8], op[2];
    for (int i = 0; i < 4; ++i) {
        gl[2 * i] = lane(g[i], 0);
        gl[2 * i + 1] = lane(g[i], 1);
        ip[2 * i] = maxOf(lane(p[i], 0), lane(p[i], 2));
        ip[2 * i + 1] = maxOf(lane(p[i], 1), lane(p[i], 3));
    }
    op[0] = maxOf(lane(po, 0), lane(po, 2));
    op[1] = maxOf(lane(po, 1), lane(po, 3));
    for (; f < frames; ++f) {
        float x[8];
        for (int i = 0; i < 4; ++i) {
            x[2 * i] = in[i][2 * f];
            x[2 * i + 1] = in[i][2 * f + 1];
        }
        for (int k = 0; k < 8; ++k) ip[k] = peakOf(ip[k], x[k]);
        float l = ((x[0] * gl[0] + x[2] * gl[2]) + x[4] * gl[4]) + x[6] * gl[6];
        float r = ((x[1] * gl[1] + x[3] * gl[3]) + x[5] * gl[5]) + x[7] * gl[7];
        op[0] = peakOf(op[0], l);
        op[1] = peakOf(op[1], r);
        output[2 * f] = l;
        output[2 * f + 1] = r;
        for (int k = 0; k < 8; ++k) gl[k] = gl[k] + steps[k];
    }
    for (int k = 0; k < 8; ++k) {
        gains[k] = gl[k];
        inputPeaks[k] = ip[k];
    }
    outputPeaks[0] = op[0];
    outputPeaks[1] = op[1];
}

// Four frames a vector; each lane's gain moves by four single additions per iteration.
void monoMix(const float* const* in, float* output, size_t frames, float* gains, const float* steps) {
    __m128 g[4], s[4];
    for (int i = 0; i < 4; ++i) {
        float g0 = gains[i], g1 = g0 + steps[i], g2 = g1 + steps[i], g3 = g2 + steps[i];
        g[i] = _mm_setr_ps(g0, g1, g2, g3);
        s[i] = _mm_set1_ps(steps[i]);
    }
    size_t f = 0;
    for (; f + 4 <= frames; f += 4) {
        __m128 sum = _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_loadu_ps(in[0] + f), g[0]),
                                                      _mm_mul_ps(_mm_loadu_ps(in[1] + f), g[1])),
                                           _mm_mul_ps(_mm_loadu_ps(in[2] + f), g[2])),
                                _mm_mul_ps(_mm_loadu_ps(in[3] + f), g[3]));
        _mm_storeu_ps(output + f, sum);
        for (int i = 0; i < 4; ++i) g[i] = _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_add_ps(g[i], s[i]), s[i]), s[i]), s[i]);
    }
    float gl[4] = {lane(g[0], 0), lane(g[1], 0), lane(g[2], 0), lane(g[3], 0)};
    for (; f < frames; ++f) {
        output[f] = ((in[0][f] * gl[0] + in[1][f] * gl[1]) + in[2][f] * gl[2]) + in[3][f] * gl[3];
        for (int i = 0; i < 4; ++i) gl[i] = gl[i] + steps[i];
    }
    for (int i = 0; i < 4; ++i) gains[i] = gl[i];
}

}  // namespace Orvane::mixer::sse2

namespace Orvane::mixer {
const Kernels sse2Kernels = {
    sse2::floatToShortInt, sse2::shortIntToFloat, sse2::floatToInt, sse2::intToFloat,
    sse2::floatToShortIntInterleave, sse2::shortIntToFloatGetPeaks, sse2::interleave, sse2::deInterleave,
    sse2::peak, sse2::dotProduct, sse2::stereoMix, sse2::monoMix,
};
}  // namespace Orvane::mixer

#endif
