// AVX kernels, chosen at start-up when the CPU and the OS support AVX. Eight lanes where a pass's
// span allows it (spans of 8 and more, the split steps), four lanes with VEX encoding for the
// span-4 pass and the last pass. Every function carries its own target attribute; the rest of
// the library stays at the SSE2 baseline.
#include <immintrin.h>

#include "FFT/OrvaneFFTKernels.h"
#include "FFT/OrvaneFFTTables.h"

namespace Orvane::fftdetail {
namespace {

#define ORVANE_FFT_TARGET __attribute__((target("avx")))

namespace v4 {
#include "FFT/OrvaneFFTVec128.inl"
#include "FFT/OrvaneFFTVec.inl"
#undef VW
}  // namespace v4

namespace v8 {
#define VW 8
using VF = __m256;
#define ORVANE_VOCAB ORVANE_FFT_TARGET static inline __attribute__((always_inline))
ORVANE_VOCAB VF vadd(VF a, VF b) { return _mm256_add_ps(a, b); }
ORVANE_VOCAB VF vsub(VF a, VF b) { return _mm256_sub_ps(a, b); }
ORVANE_VOCAB VF vmul(VF a, VF b) { return _mm256_mul_ps(a, b); }
ORVANE_VOCAB VF vdiv(VF a, VF b) { return _mm256_div_ps(a, b); }
ORVANE_VOCAB VF vsqrt(VF a) { return _mm256_sqrt_ps(a); }
ORVANE_VOCAB VF vload(const float* p) { return _mm256_loadu_ps(p); }
ORVANE_VOCAB void vstore(float* p, VF v) { _mm256_storeu_ps(p, v); }
ORVANE_VOCAB VF vset1(float x) { return _mm256_set1_ps(x); }
ORVANE_VOCAB VF vzero() { return _mm256_setzero_ps(); }
ORVANE_VOCAB VF vand(VF a, VF b) { return _mm256_and_ps(a, b); }
ORVANE_VOCAB VF vandnot(VF a, VF b) { return _mm256_andnot_ps(a, b); }
ORVANE_VOCAB VF vor(VF a, VF b) { return _mm256_or_ps(a, b); }
ORVANE_VOCAB VF vxor(VF a, VF b) { return _mm256_xor_ps(a, b); }
ORVANE_VOCAB VF vcmplt(VF a, VF b) { return _mm256_cmp_ps(a, b, _CMP_LT_OQ); }  // as SSE's cmplt
ORVANE_VOCAB VF vrev(VF v) {
    const VF halves = _mm256_permute2f128_ps(v, v, 1);
    return _mm256_permute_ps(halves, _MM_SHUFFLE(0, 1, 2, 3));
}
#undef ORVANE_VOCAB
#include "FFT/OrvaneFFTVec.inl"
#undef VW
}  // namespace v8

// The four-lane core's pass sequence, each pass at eight lanes when its span allows.
ORVANE_FFT_TARGET void complexCoreAvx(float* re, float* im, int logSize) {
    const int n = 1 << logSize;
    int span;
    if (logSize & 1) {
        if (n / 8 >= 8) v8::radix8Pass(re, im, n);
        else v4::radix8Pass(re, im, n);
        span = n / 32;
    } else {
        if (n / 4 >= 8) v8::noWeights(re, im, n / 4);
        else v4::noWeights(re, im, n / 4);
        span = n / 16;
    }
    for (; span >= 4; span /= 4) {
        if (span >= 8) {
            v8::noWeights(re, im, span);
            v8::weightedBlocks(re, im, span, 1, n / (4 * span));
        } else {
            v4::noWeights(re, im, span);
            v4::weightedBlocks(re, im, span, 1, n / (4 * span));
        }
    }
    v4::lastPass4(re, im, logSize);
}

#undef ORVANE_FFT_TARGET

}  // namespace

// The split steps run at eight lanes: N/4 is a multiple of 8 for every real size (32 and up).
const Kernels kAvxKernels = {"avx", complexCoreAvx, v8::realForwardSplit, v8::realInverseSplit,
                             v8::polarForwardSplit, v8::polarInverseSplit};

}  // namespace Orvane::fftdetail
