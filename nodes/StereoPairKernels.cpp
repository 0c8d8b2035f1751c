/*
 * Moves samples between two planar channels and one interleaved run, using either the host's
 * conversion helpers or AVX2 code. The public functions fetch the active entry of a kernel table
 * on each call and jump through its pointers. The AVX2 routines handle blocks of 16 frames and
 * leave the remainder to the host helpers, so any frame count works, including 0.
 */
#include "nodes/StereoPairKernels.h"


#include "OrvaneKernelSets.h"
#include "vorlax/Conversion.h"

#if defined(__x86_64__)
#include <immintrin.h>
// Enables AVX2 for the marked functions alone, so the rest can still run on a processor without
// it. Such functions must be reached only through the table, after the kernel choice.
#define ORVANE_NODE_AVX2 __attribute__((target("avx2")))
#endif

namespace vorlax::extensions::orvane::kernels {

namespace {

// The name sits beside the pointers so that pairKernelName reports the set that really runs.
struct PairKernels {
    void (*interleave)(const float*, const float*, float*, uint32_t);
    void (*deinterleave)(const float*, float*, float*, uint32_t);
    const char* name;
};

void interleaveHost(const float* left, const float* right, float* output, uint32_t frames) {
    const float* const pair[2] = {left, right};
    conversion::interleave<float>(pair, output, 2, frames);
}

void deinterleaveHost(const float* input, float* left, float* right, uint32_t frames) {
    float* const pair[2] = {left, right};
    conversion::deinterleave<float>(input, pair, 2, frames);
}

#if defined(__x86_64__)

// 16 frames per step: two pairs of 8-lane loads, lanes paired by unpack, 128-bit halves put in
// frame order by permute.
ORVANE_NODE_AVX2 void interleaveAvx2(const float* left, const float* right, float* output, uint32_t frames) {
    uint32_t i = 0;
    for (; i + 16 <= frames; i += 16) {
        float* o = output + 2 * size_t(i);
        const __m256 l0 = _mm256_loadu_ps(left + i), r0 = _mm256_loadu_ps(right + i);
        const __m256 l1 = _mm256_loadu_ps(left + i + 8), r1 = _mm256_loadu_ps(right + i + 8);
        // Unpack works inside each 128-bit half: lo0 holds frames 0, 1, 4, 5 and hi0 holds 2, 3,
        // 6, 7. Permute 0x20 then joins the low halves into frames 0 to 3, and 0x31 the high
        // halves into 4 to 7.
        const __m256 lo0 = _mm256_unpacklo_ps(l0, r0), hi0 = _mm256_unpackhi_ps(l0, r0);
        const __m256 lo1 = _mm256_unpacklo_ps(l1, r1), hi1 = _mm256_unpackhi_ps(l1, r1);
        _mm256_storeu_ps(o, _mm256_permute2f128_ps(lo0, hi0, 0x20));
        _mm256_storeu_ps(o + 8, _mm256_permute2f128_ps(lo0, hi0, 0x31));
        _mm256_storeu_ps(o + 16, _mm256_permute2f128_ps(lo1, hi1, 0x20));
        _mm256_storeu_ps(o + 24, _mm256_permute2f128_ps(lo1, hi1, 0x31));
    }
    // For 40 frames the loop covers 32 and the last 8 go through the host helper.
    if (i < frames) interleaveHost(left + i, right + i, output + 2 * size_t(i), frames - i);
}

ORVANE_NODE_AVX2 void deinterleaveAvx2(const float* input, float* left, float* right, uint32_t frames) {
    uint32_t i = 0;
    for (; i + 16 <= frames; i += 16) {
        const float* p = input + 2 * size_t(i);
        const __m256 a0 = _mm256_loadu_ps(p), b0 = _mm256_loadu_ps(p + 8);
        const __m256 a1 = _mm256_loadu_ps(p + 16), b1 = _mm256_loadu_ps(p + 24);
        // Regroups the halves first: x0 gets frames 0, 1, 4, 5 and y0 frames 2, 3, 6, 7. The
        // shuffles, which also stay inside a half, then pick even elements for left and odd ones
        // for right, already in frame order.
        const __m256 x0 = _mm256_permute2f128_ps(a0, b0, 0x20), y0 = _mm256_permute2f128_ps(a0, b0, 0x31);
        const __m256 x1 = _mm256_permute2f128_ps(a1, b1, 0x20), y1 = _mm256_permute2f128_ps(a1, b1, 0x31);
        _mm256_storeu_ps(left + i, _mm256_shuffle_ps(x0, y0, _MM_SHUFFLE(2, 0, 2, 0)));
        _mm256_storeu_ps(right + i, _mm256_shuffle_ps(x0, y0, _MM_SHUFFLE(3, 1, 3, 1)));
        _mm256_storeu_ps(left + i + 8, _mm256_shuffle_ps(x1, y1, _MM_SHUFFLE(2, 0, 2, 0)));
        _mm256_storeu_ps(right + i + 8, _mm256_shuffle_ps(x1, y1, _MM_SHUFFLE(3, 1, 3, 1)));
    }
    if (i < frames) deinterleaveHost(input + 2 * size_t(i), left + i, right + i, frames - i);
}

#endif

// The library's kernel choice: the AVX2 moves from the AVX2 set up, the host's SSE2 helpers below.
constexpr PairKernels kHostKernels{&interleaveHost, &deinterleaveHost, "sse2"};
#if defined(__x86_64__)
constexpr PairKernels kAvx2Kernels{&interleaveAvx2, &deinterleaveAvx2, "avx2"};
#else
// Keeps the table below valid on other processors, where the AVX2 functions do not exist.
constexpr PairKernels kAvx2Kernels = kHostKernels;
#endif
// Entries follow the library's kernel levels in rising order: the first three use the host
// helpers, the last two AVX2.
constexpr Orvane::KernelTable<PairKernels> kPairKernels(&kHostKernels, &kHostKernels, &kHostKernels, &kAvx2Kernels,
                                                        &kAvx2Kernels);
const PairKernels& pairKernels() { return kPairKernels.active(); }

}  // namespace

void interleavePair(const float* left, const float* right, float* output, uint32_t frames) {
    pairKernels().interleave(left, right, output, frames);
}
void deinterleavePair(const float* input, float* left, float* right, uint32_t frames) {
    pairKernels().deinterleave(input, left, right, frames);
}
const char* pairKernelName() { return pairKernels().name; }

}  // namespace vorlax::extensions::orvane::kernels
