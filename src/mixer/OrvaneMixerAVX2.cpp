// AVX2 kernels, compiled per function with a target attribute and picked only after a CPU check.
// Bit-identical to the scalar reference. Routines that gain nothing from eight lanes reuse SSE2.
// Last, the AVX-512 set: the AVX2 set with a 16-lane FloatToShortInt.
#include "mixer/OrvaneMixerKernels.h"

#if defined(__x86_64__) || defined(__SSE2__)
#include <immintrin.h>

#include "mixer/OrvaneMixerSSE2.h"
#include "mixer/OrvaneMixerScalar.h"

// The attribute sits on each function, helpers included, so the rest of the translation unit keeps
// its baseline instruction set. An AVX2 intrinsic can only be inlined into a function whose target
// allows it, so a new kernel or helper here needs the macro too.
#define ORVANE_AVX2 __attribute__((target("avx2")))

namespace Orvane::mixer::avx2 {
namespace {

// Clears only the sign bit, so -0.0 becomes 0.0, infinities become positive and a NaN stays a NaN;
// the maximum that follows has to deal with it.
ORVANE_AVX2 inline __m256 absPs(__m256 x) {
    return _mm256_and_ps(x, _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF)));
}
// A NaN compares unequal to itself, so its mask is all zero bits and the lane becomes 0.0; other
// lanes pass unchanged.
ORVANE_AVX2 inline __m256 zeroNaN(__m256 x) { return _mm256_and_ps(x, _mm256_cmp_ps(x, x, _CMP_EQ_OQ)); }

// As the SSE2 kernels: clamp after the multiply, NaN passed through to -32768 and then to 0.
ORVANE_AVX2 inline __m256i toShortLanes(__m256 x) {
    const __m256 limit = _mm256_set1_ps(kShortScale);
    __m256 v = _mm256_mul_ps(x, limit);
    // Operand order matters: min and max return their second operand when either is NaN, so
    // keeping v second carries a NaN through both. With the bounds first, an infinity still ends
    // at the limit.
    v = _mm256_max_ps(_mm256_xor_ps(limit, _mm256_set1_ps(-0.0f)), _mm256_min_ps(limit, v));
    // A NaN lane converts to 0x80000000, which no clamped lane can produce.
    return _mm256_cvttps_epi32(v);
}
ORVANE_AVX2 inline __m256i fixNaN(__m256i packed) {
    // Clamped samples never go below -32767, so -32768 can only mark a NaN, and clearing those
    // lanes costs no real value.
    return _mm256_andnot_si256(_mm256_cmpeq_epi16(packed, _mm256_set1_epi16(INT16_MIN)), packed);
}

ORVANE_AVX2 inline __m256i toIntLanes(__m256 x) {
    // NaN has to go before the conversion, which would otherwise turn it into the most negative
    // integer.
    __m256 v = zeroNaN(_mm256_mul_ps(x, _mm256_set1_ps(kIntScale)));
    __m256i r = _mm256_cvttps_epi32(v);
    // The conversion gives 0x80000000 for anything out of range. That is already right for
    // negative overflow; for positive overflow the all-ones mask flips it to 0x7FFFFFFF. For
    // example, 1.0 scales to 2^31, converts to 0x80000000 and leaves as 2147483647.
    __m256 over = _mm256_cmp_ps(v, _mm256_set1_ps(2147483648.0f), _CMP_GE_OQ);
    return _mm256_xor_si256(r, _mm256_castps_si256(over));
}

// These macros, VF and the v wrappers are the vocabulary for the kernels included below, so they
// must be defined before the include.
#define ORVANE_MIX_TARGET ORVANE_AVX2
// Must equal the number of floats in VF.
#define VW 8
using VF = __m256;
ORVANE_AVX2 inline VF vload(const float* p) { return _mm256_loadu_ps(p); }
ORVANE_AVX2 inline void vstore(float* p, VF v) { _mm256_storeu_ps(p, v); }
// The A variants need a 32-byte aligned address and fault on others; use vload and vstore for
// caller buffers.
ORVANE_AVX2 inline VF vloadA(const float* p) { return _mm256_load_ps(p); }
ORVANE_AVX2 inline void vstoreA(float* p, VF v) { _mm256_store_ps(p, v); }
ORVANE_AVX2 inline VF vadd(VF a, VF b) { return _mm256_add_ps(a, b); }
ORVANE_AVX2 inline VF vmul(VF a, VF b) { return _mm256_mul_ps(a, b); }
ORVANE_AVX2 inline VF vabs(VF x) { return absPs(x); }
ORVANE_AVX2 inline VF vzero() { return _mm256_setzero_ps(); }
// Returns b when either operand is NaN, so a running peak belongs in b and the new sample in a.
ORVANE_AVX2 inline VF vmax(VF a, VF b) { return _mm256_max_ps(a, b); }
#include "mixer/OrvaneMixerVec.inl"
#undef VW
#undef ORVANE_MIX_TARGET

// packs works per 128-bit half: (a0-3, b0-3, a4-7, b4-7); the permute restores the order. Two
// independent groups of 16 a step keep the pack-permute-fix chains overlapped.
ORVANE_AVX2 inline __m256i toShorts16(const float* input) {
    // The signed saturation of the pack turns a NaN lane's 0x80000000 into -32768, the marker that
    // fixNaN clears.
    __m256i packed = _mm256_packs_epi32(toShortLanes(_mm256_loadu_ps(input)), toShortLanes(_mm256_loadu_ps(input + 8)));
    return fixNaN(_mm256_permute4x64_epi64(packed, _MM_SHUFFLE(3, 1, 2, 0)));
}

// For 57 values the loop takes 32, the single block 16 and the scalar tail the last 9.
ORVANE_AVX2 void floatToShortInt(const float* input, int16_t* output, size_t values) {
    size_t i = 0;
    for (; i + 32 <= values; i += 32) {
        __m256i a = toShorts16(input + i), b = toShorts16(input + i + 16);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(output + i), a);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(output + i + 16), b);
    }
    // One test is enough, since fewer than 32 values remain after the loop.
    if (i + 16 <= values) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(output + i), toShorts16(input + i));
        i += 16;
    }
    for (; i < values; ++i) output[i] = floatToShort(input[i]);
}

// Per 128-bit half, (l0 r0 l1 r1 | l4 r4 l5 r5) and (l2 r2 l3 r3 | l6 r6 l7 r7) pack to frames 0-3
// and 4-7 in order.
ORVANE_AVX2 void floatToShortIntInterleave(const float* left, const float* right, int16_t* output, size_t frames) {
    size_t f = 0;
    for (; f + 8 <= frames; f += 8) {
        __m256i l = toShortLanes(_mm256_loadu_ps(left + f));
        __m256i r = toShortLanes(_mm256_loadu_ps(right + f));
        // No permute is needed here: the unpacks and the pack split the data by the same halves,
        // so their effects cancel.
        __m256i packed = fixNaN(_mm256_packs_epi32(_mm256_unpacklo_epi32(l, r), _mm256_unpackhi_epi32(l, r)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(output + 2 * f), packed);
    }
    // The SSE2 kernel takes the last 0 to 7 frames; the output offset is doubled because each
    // frame writes two samples.
    sse2::floatToShortIntInterleave(left + f, right + f, output + 2 * f, frames - f);
}

// Eight frames a step: unpacking works per 128-bit half, a cross-half permute restores the order.
ORVANE_AVX2 void interleave(const float* left, const float* right, float* output, size_t frames) {
    size_t f = 0;
    for (; f + 8 <= frames; f += 8) {
        __m256 l = _mm256_loadu_ps(left + f), r = _mm256_loadu_ps(right + f);
        __m256 lo = _mm256_unpacklo_ps(l, r), hi = _mm256_unpackhi_ps(l, r);
        // Selector 0x20 joins the two low halves, frames 0-3, and 0x31 the two high halves, frames
        // 4-7.
        _mm256_storeu_ps(output + 2 * f, _mm256_permute2f128_ps(lo, hi, 0x20));
        _mm256_storeu_ps(output + 2 * f + 8, _mm256_permute2f128_ps(lo, hi, 0x31));
    }
    sse2::interleave(left + f, right + f, output + 2 * f, frames - f);
}

ORVANE_AVX2 void deInterleave(const float* input, float* left, float* right, size_t frames) {
    size_t f = 0;
    for (; f + 8 <= frames; f += 8) {
        __m256 a = _mm256_loadu_ps(input + 2 * f), b = _mm256_loadu_ps(input + 2 * f + 8);
        __m256 lo = _mm256_permute2f128_ps(a, b, 0x20);  // frames 0, 1, 4, 5
        __m256 hi = _mm256_permute2f128_ps(a, b, 0x31);  // frames 2, 3, 6, 7
        // Within each half the shuffle takes the even elements of lo, then of hi: left 0, 1, 2, 3
        // and left 4, 5, 6, 7. The odd elements below are the right channel.
        _mm256_storeu_ps(left + f, _mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0)));
        _mm256_storeu_ps(right + f, _mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1)));
    }
    sse2::deInterleave(input + 2 * f, left + f, right + f, frames - f);
}

ORVANE_AVX2 void shortIntToFloat(const int16_t* input, float* output, size_t values) {
    const __m256 scale = _mm256_set1_ps(kShortInverse);
    size_t i = 0;
    for (; i + 16 <= values; i += 16) {
        // The widening keeps the sign and the order across the whole register, so no permute
        // follows. Every 16-bit value is exact as a float, leaving the multiply as the only
        // rounding.
        __m256i lo = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(input + i)));
        __m256i hi = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(input + i + 8)));
        _mm256_storeu_ps(output + i, _mm256_mul_ps(_mm256_cvtepi32_ps(lo), scale));
        _mm256_storeu_ps(output + i + 8, _mm256_mul_ps(_mm256_cvtepi32_ps(hi), scale));
    }
    for (; i < values; ++i) output[i] = shortToFloat(input[i]);
}

ORVANE_AVX2 void floatToInt(const float* input, int32_t* output, size_t values) {
    size_t i = 0;
    for (; i + 8 <= values; i += 8)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(output + i), toIntLanes(_mm256_loadu_ps(input + i)));
    for (; i < values; ++i) output[i] = floatToInt32(input[i]);
}

ORVANE_AVX2 void intToFloat(const int32_t* input, float* output, size_t values) {
    const __m256 scale = _mm256_set1_ps(kIntInverse);
    size_t i = 0;
    for (; i + 8 <= values; i += 8) {
        __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(input + i));
        // Integers beyond 24 significant bits are rounded in the conversion, so 2147483647 becomes
        // 2^31 and comes out as exactly 1.0.
        _mm256_storeu_ps(output + i, _mm256_mul_ps(_mm256_cvtepi32_ps(v), scale));
    }
    for (; i < values; ++i) output[i] = int32ToFloat(input[i]);
}

ORVANE_AVX2 float peak(const float* values, size_t count) {
    __m256 p0 = _mm256_setzero_ps(), p1 = p0, p2 = p0, p3 = p0;
    size_t i = 0;
    for (; i + 32 <= count; i += 32) {
        // The accumulator is the second operand, which max returns when the sample is NaN, so a
        // NaN never replaces the peak. Four accumulators let the maxima overlap instead of waiting
        // on one chain.
        p0 = _mm256_max_ps(absPs(_mm256_loadu_ps(values + i)), p0);
        p1 = _mm256_max_ps(absPs(_mm256_loadu_ps(values + i + 8)), p1);
        p2 = _mm256_max_ps(absPs(_mm256_loadu_ps(values + i + 16)), p2);
        p3 = _mm256_max_ps(absPs(_mm256_loadu_ps(values + i + 24)), p3);
    }
    for (; i + 8 <= count; i += 8) p0 = _mm256_max_ps(absPs(_mm256_loadu_ps(values + i)), p0);
    // The accumulators start at zero and never hold a NaN, so the merge order does not matter.
    __m256 p = _mm256_max_ps(_mm256_max_ps(p0, p1), _mm256_max_ps(p2, p3));
    alignas(32) float lanes[8];
    _mm256_store_ps(lanes, p);
    float result = 0.0f;
    for (float v : lanes) result = maxOf(v, result);
    for (; i < count; ++i) result = peakOf(result, values[i]);
    return result;
}

// Each 256-bit accumulator holds two of the four 4-lane accumulators: (A0 | A1) and (A2 | A3).
ORVANE_AVX2 float dotProduct(const float* a, const float* b, size_t count) {
    __m256 a01 = _mm256_setzero_ps(), a23 = a01;
    size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        // Multiply and add stay separate: a fused operation rounds once instead of twice and would
        // break bit identity with the scalar result.
        a01 = _mm256_add_ps(a01, _mm256_mul_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i)));
        a23 = _mm256_add_ps(a23, _mm256_mul_ps(_mm256_loadu_ps(a + i + 8), _mm256_loadu_ps(b + i + 8)));
    }
    // Adds A0, A1, A2, A3 strictly in that order; adding a01 to a23 first would be shorter but
    // round differently.
    __m128 acc = _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm256_castps256_ps128(a01), _mm256_extractf128_ps(a01, 1)),
                                       _mm256_castps256_ps128(a23)),
                            _mm256_extractf128_ps(a23, 1));
    for (; i + 4 <= count; i += 4) acc = _mm_add_ps(acc, _mm_mul_ps(_mm_loadu_ps(a + i), _mm_loadu_ps(b + i)));
    // Copying the last 1 to 3 elements into zeroed arrays avoids reading past the inputs and keeps
    // each element in its lane. With count 23, 16 go through the wide loop, 4 through the next and
    // 3 through here.
    if (i < count) {
        alignas(16) float ta[4] = {}, tb[4] = {};
        for (size_t k = 0; i + k < count; ++k) {
            ta[k] = a[i + k];
            tb[k] = b[i + k];
        }
        acc = _mm_add_ps(acc, _mm_mul_ps(_mm_load_ps(ta), _mm_load_ps(tb)));
    }
    alignas(16) float l[4];
    _mm_store_ps(l, acc);
    return ((l[0] + l[1]) + l[2]) + l[3];
}

// The 16-bit pack, compare and blend at 512 bits need avx512bw on top of avx512f.
#define ORVANE_AVX512 __attribute__((target("avx2,avx512f,avx512bw")))

// As the AVX2 kernel on 16 lanes; the 512-bit pack works per 128-bit quarter, a qword permute
// restores the order, and the NaN fix is a masked blend.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"  // gcc 12's own _mm512_min_ps/_mm512_max_ps
#endif
ORVANE_AVX512 void floatToShortInt512(const float* input, int16_t* output, size_t values) {
    const __m512 limit = _mm512_set1_ps(kShortScale), lowest = _mm512_set1_ps(-kShortScale);
    // The arguments run from the highest qword down, so the result takes qwords 0, 2, 4, 6 and
    // then 1, 3, 5, 7: all of a, then all of b.
    const __m512i order = _mm512_set_epi64(7, 5, 3, 1, 6, 4, 2, 0);
    size_t i = 0;
    for (; i + 32 <= values; i += 32) {
        // The product stays the second operand of min and max so that a NaN reaches the
        // conversion, as in toShortLanes.
        __m512 a = _mm512_max_ps(lowest, _mm512_min_ps(limit, _mm512_mul_ps(_mm512_loadu_ps(input + i), limit)));
        __m512 b = _mm512_max_ps(lowest, _mm512_min_ps(limit, _mm512_mul_ps(_mm512_loadu_ps(input + i + 16), limit)));
        __m512i packed = _mm512_packs_epi32(_mm512_cvttps_epi32(a), _mm512_cvttps_epi32(b));
        packed = _mm512_permutexvar_epi64(order, packed);
        const __mmask32 nan = _mm512_cmpeq_epi16_mask(packed, _mm512_set1_epi16(INT16_MIN));
        _mm512_storeu_si512(output + i, _mm512_mask_blend_epi16(nan, packed, _mm512_setzero_si512()));
    }
    // Up to 31 values remain; the AVX2 kernel handles them as at most one block of 16 plus a
    // scalar tail.
    floatToShortInt(input + i, output + i, values - i);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

}  // namespace
}  // namespace Orvane::mixer::avx2

namespace Orvane::mixer {
// Entries are positional and must follow the field order of Kernels. In the nested table the row
// is the first template argument minus 1 and the column the second minus 1.
const Kernels avx2Kernels = {
    avx2::floatToShortInt, avx2::shortIntToFloat, avx2::floatToInt, avx2::intToFloat,
    avx2::floatToShortIntInterleave, sse2::shortIntToFloatGetPeaks, avx2::interleave, avx2::deInterleave,
    avx2::peak, avx2::dotProduct, avx2::stereoMixVec, avx2::monoMixVec,
    {{avx2::mixChunkVec<1, 1>, avx2::mixChunkVec<1, 2>, avx2::mixChunkVec<1, 3>, avx2::mixChunkVec<1, 4>},
     {avx2::mixChunkVec<2, 1>, avx2::mixChunkVec<2, 2>, avx2::mixChunkVec<2, 3>, avx2::mixChunkVec<2, 4>}},
};
// Only the first entry differs from avx2Kernels, so a change to a shared kernel entry belongs in
// both tables.
const Kernels avx512Kernels = {
    avx2::floatToShortInt512, avx2::shortIntToFloat, avx2::floatToInt, avx2::intToFloat,
    avx2::floatToShortIntInterleave, sse2::shortIntToFloatGetPeaks, avx2::interleave, avx2::deInterleave,
    avx2::peak, avx2::dotProduct, avx2::stereoMixVec, avx2::monoMixVec,
    {{avx2::mixChunkVec<1, 1>, avx2::mixChunkVec<1, 2>, avx2::mixChunkVec<1, 3>, avx2::mixChunkVec<1, 4>},
     {avx2::mixChunkVec<2, 1>, avx2::mixChunkVec<2, 2>, avx2::mixChunkVec<2, 3>, avx2::mixChunkVec<2, 4>}},
};
}  // namespace Orvane::mixer

#endif
