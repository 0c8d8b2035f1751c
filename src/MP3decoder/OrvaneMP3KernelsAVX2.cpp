// AVX2 kernels of the MP3 synthesis, chosen at start-up when the CPU supports AVX2: the same
// 32 x 32 -> 64-bit products and 64-bit sums as the scalar set, four products per instruction
// (vpmuldq on the even and on the odd words). Every function carries its own target attribute; the
// rest of the library stays at the SSE2 baseline.
#include "MP3decoder/OrvaneMP3Kernels.h"

#if defined(__x86_64__) || defined(__SSE2__)
#include <immintrin.h>

namespace Orvane::mp3 {
namespace {

#define ORVANE_MP3_TARGET __attribute__((target("avx2")))

// Signed products of the even and of the odd 32-bit words (wOdd: the odd words of w moved down),
// added to the two sums.
ORVANE_MP3_TARGET inline void multiplyAdd(__m256i x, __m256i w, __m256i wOdd, __m256i& even, __m256i& odd) {
    even = _mm256_add_epi64(even, _mm256_mul_epi32(x, w));
    odd = _mm256_add_epi64(odd, _mm256_mul_epi32(_mm256_srli_epi64(x, 32), wOdd));
}

// The sums fit in 54 bits and their quotients by 2^28 in 32: the low words of the logical shift
// are those of the arithmetic one.
ORVANE_MP3_TARGET inline __m256i shiftedWords(__m256i even, __m256i odd) {
    return _mm256_blend_epi32(_mm256_srli_epi64(even, 28), _mm256_slli_epi64(_mm256_srli_epi64(odd, 28), 32), 0xAA);
}

ORVANE_MP3_TARGET inline __m256i load(const int32_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }

// The window sums of outputs j0..j0+7 of two channels (v1 null: one), shifted down: 32-bit words.
ORVANE_MP3_TARGET inline void windowEight(const int32_t* v0, const int32_t* v1, int vIndex, const int32_t* d, int j0,
                                          __m256i& left, __m256i& right) {
    const __m256i round = _mm256_set1_epi64x(int64_t{1} << 27);
    __m256i even0 = round, odd0 = round, even1 = round, odd1 = round;
    for (int i = 0; i < 8; ++i) {
        const int o0 = 64 * ((vIndex + 2 * i) & 15) + j0, o1 = 64 * ((vIndex + 2 * i + 1) & 15) + 32 + j0;
        const __m256i w0 = load(d + 64 * i + j0), w1 = load(d + 64 * i + 32 + j0);
        const __m256i w0Odd = _mm256_srli_epi64(w0, 32), w1Odd = _mm256_srli_epi64(w1, 32);
        multiplyAdd(load(v0 + o0), w0, w0Odd, even0, odd0);
        multiplyAdd(load(v0 + o1), w1, w1Odd, even0, odd0);
        if (v1) {
            multiplyAdd(load(v1 + o0), w0, w0Odd, even1, odd1);
            multiplyAdd(load(v1 + o1), w1, w1Odd, even1, odd1);
        }
    }
    left = shiftedWords(even0, odd0);
    right = v1 ? shiftedWords(even1, odd1) : left;
}

ORVANE_MP3_TARGET void windowAvx2(const int32_t* v0, const int32_t* v1, int vIndex, const int32_t* d, int16_t* out) {
    for (int j0 = 0; j0 < 32; j0 += 8) {
        __m256i left, right;
        windowEight(v0, v1, vIndex, d, j0, left, right);
        // Words interleaved left, right, then saturated to 16 bits: eight frames in order.
        const __m256i frames = _mm256_packs_epi32(_mm256_unpacklo_epi32(left, right), _mm256_unpackhi_epi32(left, right));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 2 * j0), frames);
    }
}

// x >> 5 of signed 64-bit lanes (AVX2 has no arithmetic 64-bit shift): the logical shift with its
// bit 58, the sign, extended by an exclusive or and a subtraction.
ORVANE_MP3_TARGET inline __m256i shiftRight5(__m256i x) {
    const __m256i sign = _mm256_set1_epi64x(int64_t{1} << 58);
    return _mm256_sub_epi64(_mm256_xor_si256(_mm256_srli_epi64(x, 5), sign), sign);
}

// The odd words of a row are the even words of the row one word on: vpmuldq reads them directly.
ORVANE_MP3_TARGET void imdct36SumsAvx2(const int32_t* in, const int32_t* m, int64_t* sums) {
    const __m256i x0 = load(in), x0odd = load(in + 1), x1 = load(in + 8), x1odd = load(in + 9);
    for (int r = 0; r < 18; ++r) {
        const int32_t* row = m + 18 * r;
        __m256i acc = _mm256_add_epi64(shiftRight5(_mm256_mul_epi32(x0, load(row))),
                                       shiftRight5(_mm256_mul_epi32(x0odd, load(row + 1))));
        acc = _mm256_add_epi64(acc, shiftRight5(_mm256_mul_epi32(x1, load(row + 8))));
        acc = _mm256_add_epi64(acc, shiftRight5(_mm256_mul_epi32(x1odd, load(row + 9))));
        const __m128i half = _mm_add_epi64(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
        sums[r] = _mm_cvtsi128_si64(half) + _mm_extract_epi64(half, 1) + ((int64_t{in[16]} * row[16]) >> 5) +
                  ((int64_t{in[17]} * row[17]) >> 5);
    }
}

#include "MP3decoder/OrvaneMP3Matrixing.inl"

// Eight time slots in the eight words of a vector.
struct Avx2Ops {
    using T = __m256i;
    ORVANE_MP3_TARGET static __m256i add(__m256i a, __m256i b) { return _mm256_add_epi32(a, b); }
    ORVANE_MP3_TARGET static __m256i sub(__m256i a, __m256i b) { return _mm256_sub_epi32(a, b); }
    // (a c + 2^26) >> 27 per word: the low words of the logical shift are those of the arithmetic one.
    ORVANE_MP3_TARGET static __m256i mulQ27(__m256i a, int32_t c) {
        const __m256i cv = _mm256_set1_epi32(c);
        const __m256i round = _mm256_set1_epi64x(int64_t{1} << 26);
        const __m256i even = _mm256_srli_epi64(_mm256_add_epi64(_mm256_mul_epi32(a, cv), round), 27);
        const __m256i odd = _mm256_add_epi64(_mm256_mul_epi32(_mm256_srli_epi64(a, 32), cv), round);
        return _mm256_blend_epi32(even, _mm256_slli_epi64(_mm256_srli_epi64(odd, 27), 32), 0xAA);
    }
};

// Transposes the 8 x 8 words of r in place.
ORVANE_MP3_TARGET inline void transpose8(__m256i* r) {
    const __m256i t0 = _mm256_unpacklo_epi32(r[0], r[1]), t1 = _mm256_unpackhi_epi32(r[0], r[1]);
    const __m256i t2 = _mm256_unpacklo_epi32(r[2], r[3]), t3 = _mm256_unpackhi_epi32(r[2], r[3]);
    const __m256i t4 = _mm256_unpacklo_epi32(r[4], r[5]), t5 = _mm256_unpackhi_epi32(r[4], r[5]);
    const __m256i t6 = _mm256_unpacklo_epi32(r[6], r[7]), t7 = _mm256_unpackhi_epi32(r[6], r[7]);
    const __m256i u0 = _mm256_unpacklo_epi64(t0, t2), u1 = _mm256_unpackhi_epi64(t0, t2);
    const __m256i u2 = _mm256_unpacklo_epi64(t1, t3), u3 = _mm256_unpackhi_epi64(t1, t3);
    const __m256i u4 = _mm256_unpacklo_epi64(t4, t6), u5 = _mm256_unpackhi_epi64(t4, t6);
    const __m256i u6 = _mm256_unpacklo_epi64(t5, t7), u7 = _mm256_unpackhi_epi64(t5, t7);
    r[0] = _mm256_permute2x128_si256(u0, u4, 0x20);
    r[1] = _mm256_permute2x128_si256(u1, u5, 0x20);
    r[2] = _mm256_permute2x128_si256(u2, u6, 0x20);
    r[3] = _mm256_permute2x128_si256(u3, u7, 0x20);
    r[4] = _mm256_permute2x128_si256(u0, u4, 0x31);
    r[5] = _mm256_permute2x128_si256(u1, u5, 0x31);
    r[6] = _mm256_permute2x128_si256(u2, u6, 0x31);
    r[7] = _mm256_permute2x128_si256(u3, u7, 0x31);
}

ORVANE_MP3_TARGET void matrixingAvx2(const int32_t* slots, int shift, const int32_t* lee, int32_t* out) {
    const __m128i count = _mm_cvtsi32_si128(shift);
    for (int s0 = 0; s0 + 8 <= 18; s0 += 8) {
        __m256i in[32], x[32];
        for (int b = 0; b < 4; ++b) {  // columns 8b..8b+7 of the eight slots, one subband per vector
            for (int i = 0; i < 8; ++i)
                in[8 * b + i] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(slots + 32 * (s0 + i) + 8 * b));
            transpose8(in + 8 * b);
        }
        for (__m256i& v : in) v = _mm256_sra_epi32(v, count);
        leeMatrixing<Avx2Ops, 32>(in, x, lee);
        for (int b = 0; b < 4; ++b) {
            transpose8(x + 8 * b);
            for (int i = 0; i < 8; ++i)
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32 * (s0 + i) + 8 * b), x[8 * b + i]);
        }
    }
    for (int slot = 16; slot < 18; ++slot) matrixSlot(slots + 32 * slot, shift, lee, out + 32 * slot);
}

}  // namespace

const SynthesisKernels kAvx2SynthesisKernels = {windowAvx2, imdct36SumsAvx2, matrixingAvx2};

}  // namespace Orvane::mp3

#endif
