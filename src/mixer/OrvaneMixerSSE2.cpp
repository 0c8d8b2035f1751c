// SSE2 kernels (the x86-64 baseline, no CPU check). Bit-identical to the scalar reference: the
// same single-precision operations in the same order, only several lanes at once.
#include "mixer/OrvaneMixerKernels.h"

#if defined(__x86_64__) || defined(__SSE2__)
#include <emmintrin.h>

#include "mixer/OrvaneMixerSSE2.h"
#include "mixer/OrvaneMixerScalar.h"

namespace Orvane::mixer::sse2 {
namespace {

// Clears only the sign bit, so -0 becomes +0 and a NaN stays a NaN.
inline __m128 absPs(__m128 x) { return _mm_and_ps(x, _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF))); }
// A NaN compares unequal to itself, which makes its lane mask all zeros; other lanes pass
// unchanged.
inline __m128 zeroNaN(__m128 x) { return _mm_and_ps(x, _mm_cmpeq_ps(x, x)); }

// floatToShort before packing: x x 32767 clamped to +-32767 equals the clamp of x to +-1 times
// 32767 (rounding is monotonic and 32767 is exact). minps/maxps with the constant first pass a
// NaN through; cvttps2dq makes it 0x80000000, which packssdw saturates to -32768, a value no
// other input gives: fixNaN then turns it into 0.
inline __m128i toShortLanes(__m128 x) {
    // Worked lanes: 2.0 scales to 65534 and is limited to 32767, while -0.5 scales to -16383.5 and
    // truncates to -16383.
    const __m128 limit = _mm_set1_ps(kShortScale);
    __m128 v = _mm_mul_ps(x, limit);
    v = _mm_max_ps(_mm_xor_ps(limit, _mm_set1_ps(-0.0f)), _mm_min_ps(limit, v));
    return _mm_cvttps_epi32(v);
}
inline __m128i fixNaN(__m128i packed) {
    // This must run after the pack, on 16-bit lanes. Clamped samples stay within -32767..32767, so
    // only the NaN marker matches.
    return _mm_andnot_si128(_mm_cmpeq_epi16(packed, _mm_set1_epi16(INT16_MIN)), packed);
}

// floatToInt32 on four lanes: cvttps2dq gives 0x80000000 for v >= 2^31; flipping every bit of
// those lanes gives INT32_MAX. NaN is zeroed first; v <= -2^31 already gives INT32_MIN.
inline __m128i toIntLanes(__m128 x) {
    // Without the zeroing, a NaN lane would convert to 0x80000000 and come out as INT32_MIN,
    // whereas the scalar rule gives 0.
    __m128 v = zeroNaN(_mm_mul_ps(x, _mm_set1_ps(kIntScale)));
    __m128i r = _mm_cvttps_epi32(v);
    // The comparison mask is all ones in the lanes that are too large: for x = 1.0, 0x80000000 xor
    // 0xFFFFFFFF is 0x7FFFFFFF.
    __m128 over = _mm_cmpge_ps(v, _mm_set1_ps(2147483648.0f));
    return _mm_xor_si128(r, _mm_castps_si128(over));
}

inline float lane(__m128 v, int i) {
    // _mm_store_ps needs a 16-byte aligned address, hence the alignas.
    alignas(16) float f[4];
    _mm_store_ps(f, v);
    return f[i];
}

}  // namespace

void floatToShortInt(const float* input, int16_t* output, size_t values) {
    size_t i = 0;
    // Two vectors of four floats fill one register of eight shorts, so the step is eight; up to
    // seven values are left to the scalar rule.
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
        // Unpacking v with itself puts each short in both halves of a 32-bit lane, and the
        // arithmetic shift then leaves it sign-extended: 0xFFFE becomes 0xFFFEFFFE, then
        // 0xFFFFFFFE, which is -2.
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
        // The conversion rounds to 24 significant bits just as the scalar cast does, so vector
        // part and tail agree bit for bit.
        _mm_storeu_ps(output + i, _mm_mul_ps(_mm_cvtepi32_ps(v), scale));
    }
    for (; i < values; ++i) output[i] = int32ToFloat(input[i]);
}

void floatToShortIntInterleave(const float* left, const float* right, int16_t* output, size_t frames) {
    size_t f = 0;
    for (; f + 4 <= frames; f += 4) {
        __m128i l = toShortLanes(_mm_loadu_ps(left + f));
        __m128i r = toShortLanes(_mm_loadu_ps(right + f));
        // Interleaving happens while the samples are still 32-bit lanes: the unpacks give l0 r0 l1
        // r1 and l2 r2 l3 r3, and the pack joins them in that order. One fixNaN then covers both
        // channels.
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
    // Samples arrive as left, right, left, right, so lanes 0 and 2 collect the left peak and lanes
    // 1 and 3 the right one.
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
    // The tail carries on from the vector peaks, so the result covers all frames, including when
    // fewer than four were given.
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

// Eight frames a step, as two independent groups of four: one group a step runs no faster than
// the compiler's own vectorisation of the scalar loop.
void interleave(const float* left, const float* right, float* output, size_t frames) {
    size_t f = 0;
    for (; f + 8 <= frames; f += 8) {
        __m128 l0 = _mm_loadu_ps(left + f), r0 = _mm_loadu_ps(right + f);
        __m128 l1 = _mm_loadu_ps(left + f + 4), r1 = _mm_loadu_ps(right + f + 4);
        // The low unpack yields l0 r0 l1 r1 and the high one l2 r2 l3 r3, so the two stores write
        // four frames in order.
        _mm_storeu_ps(output + 2 * f, _mm_unpacklo_ps(l0, r0));
        _mm_storeu_ps(output + 2 * f + 4, _mm_unpackhi_ps(l0, r0));
        _mm_storeu_ps(output + 2 * f + 8, _mm_unpacklo_ps(l1, r1));
        _mm_storeu_ps(output + 2 * f + 12, _mm_unpackhi_ps(l1, r1));
    }
    for (; f < frames; ++f) {
        output[2 * f] = left[f];
        output[2 * f + 1] = right[f];
    }
}

void deInterleave(const float* input, float* left, float* right, size_t frames) {
    size_t f = 0;
    for (; f + 8 <= frames; f += 8) {
        __m128 a = _mm_loadu_ps(input + 2 * f), b = _mm_loadu_ps(input + 2 * f + 4);
        __m128 c = _mm_loadu_ps(input + 2 * f + 8), d = _mm_loadu_ps(input + 2 * f + 12);
        // With a = L0 R0 L1 R1 and b = L2 R2 L3 R3, the even lanes give L0 L1 L2 L3; the (3, 1, 3,
        // 1) shuffle takes the odd lanes for the right channel.
        _mm_storeu_ps(left + f, _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
        _mm_storeu_ps(right + f, _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
        _mm_storeu_ps(left + f + 4, _mm_shuffle_ps(c, d, _MM_SHUFFLE(2, 0, 2, 0)));
        _mm_storeu_ps(right + f + 4, _mm_shuffle_ps(c, d, _MM_SHUFFLE(3, 1, 3, 1)));
    }
    for (; f < frames; ++f) {
        left[f] = input[2 * f];
        right[f] = input[2 * f + 1];
    }
}

// Lanes hold no NaN (maxps keeps the accumulator when the sample is NaN), so combining them in
// any order gives the scalar peak.
float peak(const float* values, size_t count) {
    // Four separate accumulators let the maxima of one step proceed without waiting for each
    // other.
    __m128 p0 = _mm_setzero_ps(), p1 = p0, p2 = p0, p3 = p0;
    size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        // Operand order matters: maxps returns its second operand when either is NaN, so the
        // accumulator has to come second.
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
    // a0 to a3 match the four accumulators of dotProductScalar. Float addition is not associative,
    // so changing their number or the order they are summed in would change result bits.
    __m128 a0 = _mm_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
    size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        // Multiply and add stay separate operations with a rounding each; a fused multiply-add
        // would round once and differ from the scalar result.
        a0 = _mm_add_ps(a0, _mm_mul_ps(_mm_loadu_ps(a + i), _mm_loadu_ps(b + i)));
        a1 = _mm_add_ps(a1, _mm_mul_ps(_mm_loadu_ps(a + i + 4), _mm_loadu_ps(b + i + 4)));
        a2 = _mm_add_ps(a2, _mm_mul_ps(_mm_loadu_ps(a + i + 8), _mm_loadu_ps(b + i + 8)));
        a3 = _mm_add_ps(a3, _mm_mul_ps(_mm_loadu_ps(a + i + 12), _mm_loadu_ps(b + i + 12)));
    }
    __m128 acc = _mm_add_ps(_mm_add_ps(_mm_add_ps(a0, a1), a2), a3);
    for (; i + 4 <= count; i += 4) acc = _mm_add_ps(acc, _mm_mul_ps(_mm_loadu_ps(a + i), _mm_loadu_ps(b + i)));
    if (i < count) {
        // The last one to three pairs are copied into zeroed arrays, so a full vector can be
        // loaded without reading past the inputs. With count 23, i is 20 here and the fourth lane
        // adds 0 x 0.
        alignas(16) float ta[4] = {}, tb[4] = {};
        for (size_t k = 0; i + k < count; ++k) {
            ta[k] = a[i + k];
            tb[k] = b[i + k];
        }
        acc = _mm_add_ps(acc, _mm_mul_ps(_mm_load_ps(ta), _mm_load_ps(tb)));
    }
    // The lanes are added strictly left to right, as the scalar reference does.
    return ((lane(acc, 0) + lane(acc, 1)) + lane(acc, 2)) + lane(acc, 3);
}

namespace {

#define ORVANE_MIX_TARGET
// VW, VF and the small wrappers below are what the included mixer code is written against; it
// supplies stereoMixVec, monoMixVec and mixChunkVec. VW must equal the number of floats in VF.
#define VW 4
using VF = __m128;
// vload and vstore accept any address.
inline VF vload(const float* p) { return _mm_loadu_ps(p); }
inline void vstore(float* p, VF v) { _mm_storeu_ps(p, v); }
// The A forms need a 16-byte aligned address and may fault on any other.
inline VF vloadA(const float* p) { return _mm_load_ps(p); }
inline void vstoreA(float* p, VF v) { _mm_store_ps(p, v); }
inline VF vadd(VF a, VF b) { return _mm_add_ps(a, b); }
inline VF vmul(VF a, VF b) { return _mm_mul_ps(a, b); }
inline VF vabs(VF x) { return absPs(x); }
inline VF vzero() { return _mm_setzero_ps(); }
// Returns b when either operand is NaN, so a running peak belongs in b for NaN samples to be
// ignored.
inline VF vmax(VF a, VF b) { return _mm_max_ps(a, b); }
#include "mixer/OrvaneMixerVec.inl"
#undef VW
#undef ORVANE_MIX_TARGET

}  // namespace

}  // namespace Orvane::mixer::sse2

namespace Orvane::mixer {
// Entries follow the member order of Kernels. The extern declaration in the header gives this
// const object external linkage, which a namespace-scope const lacks by default.
const Kernels sse2Kernels = {
    sse2::floatToShortInt, sse2::shortIntToFloat, sse2::floatToInt, sse2::intToFloat,
    sse2::floatToShortIntInterleave, sse2::shortIntToFloatGetPeaks, sse2::interleave, sse2::deInterleave,
    sse2::peak, sse2::dotProduct, sse2::stereoMixVec, sse2::monoMixVec,
    {{sse2::mixChunkVec<1, 1>, sse2::mixChunkVec<1, 2>, sse2::mixChunkVec<1, 3>, sse2::mixChunkVec<1, 4>},
     {sse2::mixChunkVec<2, 1>, sse2::mixChunkVec<2, 2>, sse2::mixChunkVec<2, 3>, sse2::mixChunkVec<2, 4>}},
};
}  // namespace Orvane::mixer

#endif
