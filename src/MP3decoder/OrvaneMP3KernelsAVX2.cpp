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

// Signed products of the even and of the odd 32-bit words, added to the two sums.
ORVANE_MP3_TARGET inline void multiplyAdd(__m256i x, __m256i w, __m256i& even, __m256i& odd) {
    even = _mm256_add_epi64(even, _mm256_mul_epi32(x, w));
    odd = _mm256_add_epi64(odd, _mm256_mul_epi32(_mm256_srli_epi64(x, 32), _mm256_srli_epi64(w, 32)));
}

ORVANE_MP3_TARGET void windowAvx2(const int32_t* v, int vIndex, const int32_t* d, int16_t* out) {
    alignas(32) int32_t r[32];
    const __m256i round = _mm256_set1_epi64x(int64_t{1} << 27);
    for (int j0 = 0; j0 < 32; j0 += 8) {
        __m256i even = round, odd = round;
        for (int i = 0; i < 8; ++i) {
            const int32_t* b0 = v + 64 * ((vIndex + 2 * i) & 15) + j0;
            const int32_t* b1 = v + 64 * ((vIndex + 2 * i + 1) & 15) + 32 + j0;
            multiplyAdd(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(b0)),
                        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + 64 * i + j0)), even, odd);
            multiplyAdd(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(b1)),
                        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + 64 * i + 32 + j0)), even, odd);
        }
        // The sums fit in 54 bits and their quotients by 2^28 in 32: the low words of the logical
        // shift are those of the arithmetic one.
        even = _mm256_srli_epi64(even, 28);
        odd = _mm256_slli_epi64(_mm256_srli_epi64(odd, 28), 32);
        _mm256_store_si256(reinterpret_cast<__m256i*>(r + j0), _mm256_blend_epi32(even, odd, 0xAA));
    }
    for (int j = 0; j < 32; ++j) out[2 * j] = static_cast<int16_t>(r[j] > 32767 ? 32767 : (r[j] < -32768 ? -32768 : r[j]));
}

// x >> 5 of signed 64-bit lanes (AVX2 has no arithmetic 64-bit shift): the shift of the bits
// complemented for negative values, complemented back.
ORVANE_MP3_TARGET inline __m256i shiftRight5(__m256i x) {
    const __m256i sign = _mm256_cmpgt_epi64(_mm256_setzero_si256(), x);
    return _mm256_xor_si256(_mm256_srli_epi64(_mm256_xor_si256(x, sign), 5), sign);
}

ORVANE_MP3_TARGET void imdct36SumsAvx2(const int32_t* in, const int32_t* m, int64_t* sums) {
    const __m256i x0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
    const __m256i x1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 8));
    const __m256i x0odd = _mm256_srli_epi64(x0, 32), x1odd = _mm256_srli_epi64(x1, 32);
    for (int r = 0; r < 18; ++r) {
        const int32_t* row = m + 18 * r;
        const __m256i w0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row));
        const __m256i w1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + 8));
        __m256i acc = _mm256_add_epi64(shiftRight5(_mm256_mul_epi32(x0, w0)),
                                       shiftRight5(_mm256_mul_epi32(x0odd, _mm256_srli_epi64(w0, 32))));
        acc = _mm256_add_epi64(acc, shiftRight5(_mm256_mul_epi32(x1, w1)));
        acc = _mm256_add_epi64(acc, shiftRight5(_mm256_mul_epi32(x1odd, _mm256_srli_epi64(w1, 32))));
        const __m128i half = _mm_add_epi64(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
        sums[r] = _mm_cvtsi128_si64(half) + _mm_extract_epi64(half, 1) + ((int64_t{in[16]} * row[16]) >> 5) +
                  ((int64_t{in[17]} * row[17]) >> 5);
    }
}

}  // namespace

const SynthesisKernels kAvx2SynthesisKernels = {windowAvx2, imdct36SumsAvx2};

}  // namespace Orvane::mp3

#endif
