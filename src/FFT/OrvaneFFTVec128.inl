// Four-lane vocabulary of OrvaneFFTVec.inl on 128-bit vectors. The includer opens a namespace and
// defines ORVANE_FFT_TARGET; needs <emmintrin.h> (or <immintrin.h>).
#define VW 4
using VF = __m128;
#define ORVANE_VOCAB ORVANE_FFT_TARGET static inline __attribute__((always_inline))
ORVANE_VOCAB VF vadd(VF a, VF b) { return _mm_add_ps(a, b); }
ORVANE_VOCAB VF vsub(VF a, VF b) { return _mm_sub_ps(a, b); }
ORVANE_VOCAB VF vmul(VF a, VF b) { return _mm_mul_ps(a, b); }
ORVANE_VOCAB VF vdiv(VF a, VF b) { return _mm_div_ps(a, b); }
ORVANE_VOCAB VF vsqrt(VF a) { return _mm_sqrt_ps(a); }
ORVANE_VOCAB VF vload(const float* p) { return _mm_loadu_ps(p); }
ORVANE_VOCAB void vstore(float* p, VF v) { _mm_storeu_ps(p, v); }
ORVANE_VOCAB VF vset1(float x) { return _mm_set1_ps(x); }
ORVANE_VOCAB VF vzero() { return _mm_setzero_ps(); }
ORVANE_VOCAB VF vand(VF a, VF b) { return _mm_and_ps(a, b); }
ORVANE_VOCAB VF vandnot(VF a, VF b) { return _mm_andnot_ps(a, b); }
ORVANE_VOCAB VF vor(VF a, VF b) { return _mm_or_ps(a, b); }
ORVANE_VOCAB VF vxor(VF a, VF b) { return _mm_xor_ps(a, b); }
ORVANE_VOCAB VF vcmplt(VF a, VF b) { return _mm_cmplt_ps(a, b); }
ORVANE_VOCAB VF vrev(VF v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 1, 2, 3)); }
#undef ORVANE_VOCAB
