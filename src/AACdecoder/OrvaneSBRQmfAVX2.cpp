// The QMF banks' AVX2 kernels: eight lanes for the windows, the PCM conversions and the rotations,
// the synthesis's two 32-point FFTs side by side (one per half of each register), the analysis's
// one FFT on four lanes. Every function carries its own target attribute; the rest of the library
// stays at the SSE2 baseline.
#include <algorithm>
#include <cstdint>

#include "OrvaneSBRInternal.h"
#include "OrvaneSBRQmfKernels.h"

#if defined(__x86_64__) || defined(__SSE2__)
#include <immintrin.h>

namespace Orvane::sbr {
namespace {

// Lets AVX2 intrinsics compile in a function although the file is built for a lower baseline. A
// member that uses a 256-bit intrinsic needs it, and the result may run only on a CPU that has
// AVX2.
#define ORVANE_QMF_TARGET __attribute__((target("avx2")))

// Two arrays walked together: lanes 0 .. 3 of a register come from `a`, lanes 4 .. 7 from `b`.
struct twin {
    float* a;
    float* b;
    twin operator+(int offset) const { return {a + offset, b + offset}; }
};

// The vector type handed to the shared kernel templates. Its members that touch a twin work on two
// separate four-float blocks, and the others on eight consecutive floats.
struct lanes8 {
    static constexpr int width = 8;
    __m256 v;
    static ORVANE_QMF_TARGET lanes8 load(const float* p) { return {_mm256_loadu_ps(p)}; }
    ORVANE_QMF_TARGET void store(float* p) const { _mm256_storeu_ps(p, v); }
    static ORVANE_QMF_TARGET lanes8 load(twin p) {
        return {_mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(p.a)), _mm_loadu_ps(p.b), 1)};
    }
    ORVANE_QMF_TARGET void store(twin p) const {
        _mm_storeu_ps(p.a, _mm256_castps256_ps128(v));
        _mm_storeu_ps(p.b, _mm256_extractf128_ps(v, 1));
    }
    // Repeats the same four table floats in both halves, so 1 2 3 4 becomes 1 2 3 4 1 2 3 4 and
    // two transforms held one per half get equal factors.
    static ORVANE_QMF_TARGET lanes8 loadTable(const float* p) { return {_mm256_broadcast_ps(reinterpret_cast<const __m128*>(p))}; }
    static ORVANE_QMF_TARGET lanes8 set1(float x) { return {_mm256_set1_ps(x)}; }
    friend ORVANE_QMF_TARGET lanes8 operator+(lanes8 a, lanes8 b) { return {_mm256_add_ps(a.v, b.v)}; }
    friend ORVANE_QMF_TARGET lanes8 operator-(lanes8 a, lanes8 b) { return {_mm256_sub_ps(a.v, b.v)}; }
    friend ORVANE_QMF_TARGET lanes8 operator*(lanes8 a, lanes8 b) { return {_mm256_mul_ps(a.v, b.v)}; }
    // The SSE transpose in each 128-bit half.
    static ORVANE_QMF_TARGET void transpose(lanes8& a, lanes8& b, lanes8& c, lanes8& d) {
        const __m256 t0 = _mm256_unpacklo_ps(a.v, b.v), t2 = _mm256_unpacklo_ps(c.v, d.v);
        const __m256 t1 = _mm256_unpackhi_ps(a.v, b.v), t3 = _mm256_unpackhi_ps(c.v, d.v);
        a.v = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
        b.v = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
        c.v = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
        d.v = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
    }
    static ORVANE_QMF_TARGET lanes8 loadEven(const float* p) {
        // The shuffle picks within 128-bit halves and yields p0 p2 p8 p10 p4 p6 p12 p14. The
        // 64-bit permute then swaps the middle pairs into ascending order. Sixteen floats are
        // read.
        const __m256 s = _mm256_shuffle_ps(_mm256_loadu_ps(p), _mm256_loadu_ps(p + 8), _MM_SHUFFLE(2, 0, 2, 0));
        return {_mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(s), _MM_SHUFFLE(3, 1, 2, 0)))};
    }
    static ORVANE_QMF_TARGET lanes8 loadOdd(const float* p) {
        const __m256 s = _mm256_shuffle_ps(_mm256_loadu_ps(p), _mm256_loadu_ps(p + 8), _MM_SHUFFLE(3, 1, 3, 1));
        return {_mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(s), _MM_SHUFFLE(3, 1, 2, 0)))};
    }
    static ORVANE_QMF_TARGET lanes8 reverse(lanes8 a) {
        // No in-lane shuffle crosses the middle, so the halves are swapped first and then reversed
        // inside.
        const __m256 halves = _mm256_permute2f128_ps(a.v, a.v, 1);
        return {_mm256_shuffle_ps(halves, halves, _MM_SHUFFLE(0, 1, 2, 3))};
    }
    static ORVANE_QMF_TARGET void storeInterleaved(float* p, lanes8 a, lanes8 b) {
        const __m256 lo = _mm256_unpacklo_ps(a.v, b.v), hi = _mm256_unpackhi_ps(a.v, b.v);
        // The unpacks leave a0 b0 a1 b1 and a4 b4 a5 b5 in lo, so 0x20 joins the low halves for
        // the first eight floats and 0x31 the high halves for the rest.
        _mm256_storeu_ps(p, _mm256_permute2f128_ps(lo, hi, 0x20));
        _mm256_storeu_ps(p + 8, _mm256_permute2f128_ps(lo, hi, 0x31));
    }
    static ORVANE_QMF_TARGET lanes8 pcmReversed(const int16_t* p) {
        const __m256 f = _mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))));
        return reverse({f});
    }
    static ORVANE_QMF_TARGET void storePcm(int16_t* p, lanes8 a) {
        // Clamping has to precede the conversion: a float too large for int32 converts to the most
        // negative integer and would pack to -32768. The conversion truncates toward zero, so 1.9
        // gives 1 and -1.9 gives -1.
        const __m256 c = _mm256_min_ps(_mm256_max_ps(a.v, _mm256_set1_ps(-32768.0f)), _mm256_set1_ps(32767.0f));
        const __m256i i = _mm256_cvttps_epi32(c);
        // Packing the two 128-bit halves keeps the samples in order, where a 256-bit pack would
        // interleave the halves.
        const __m128i packed = _mm_packs_epi32(_mm256_castsi256_si128(i), _mm256_extracti128_si256(i, 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), packed);
    }
};

#include "OrvaneSBRQmfKernels.inl"

// Runs the (cr, ci) transform in the low halves and the (sr, si) transform in the high halves, in
// place of two separate calls.
ORVANE_QMF_TARGET void fftSideBySide(float* cr, float* ci, float* sr, float* si, const qmfdetail::rotationTables& t) {
    fft32<lanes8, true>(twin{cr, sr}, twin{ci, si}, t);
}

#undef ORVANE_QMF_TARGET

}  // namespace

const qmfdetail::qmfKernels qmfdetail::avx2Kernels = {analysisSlot<lanes8, lanes4>, synthesisSlot<lanes8, fftSideBySide>};

}  // namespace Orvane::sbr
#endif
