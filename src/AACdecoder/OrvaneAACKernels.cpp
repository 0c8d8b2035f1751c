// The AAC decoder's kernel sets: the scalar reference, the SSE2 set and the AVX2 set (see
// OrvaneAACKernels.h). Every set runs the same float operations per element in the same order. The
// AVX2 functions carry their own target attribute; the rest stays at the SSE2 baseline.
#include "AACdecoder/OrvaneAACKernels.h"

#if defined(__x86_64__) || defined(__SSE2__)
#include <immintrin.h>
#endif

#include "FFT/OrvaneFFT.h"

namespace Orvane::aac {

namespace {

int dequantizeSmallScalar(int32_t* v, int count, const int32_t* table) {
    int done = 0;
    for (; done + 4 <= count; done += 4) {
        int32_t* g = v + done;
        bool small = true;
        for (int k = 0; k < 4; ++k) small &= g[k] > -16 && g[k] < 16;
        if (!small) break;
        for (int k = 0; k < 4; ++k) g[k] = g[k] < 0 ? -table[-g[k]] : table[g[k]];
    }
    return done;
}

void dct4Scalar(const int32_t* in, float* out, int m, float* work, float scale, const float* cs, const float* sn) {
    const int half = m / 2;
    float* re = work;
    float* im = work + 576;
    for (int k = 0; k < half; ++k) {
        const float a = static_cast<float>(in[2 * k]) * scale, b = static_cast<float>(in[m - 1 - 2 * k]) * scale;
        re[k] = a * cs[k] + b * sn[k];
        im[k] = b * cs[k] - a * sn[k];
    }
    FFTComplex(re, im, m == 1024 ? 9 : 6, true);
    for (int k = 0; k < half; ++k) {
        const float ur = re[k] * cs[k] + im[k] * sn[k];
        const float ui = im[k] * cs[k] - re[k] * sn[k];
        out[2 * k] = ur;
        out[m - 1 - 2 * k] = -ui;
    }
}

void windowLongScalar(const float* y, const float* rise, const float* fall, float* overlap, int16_t* pcm,
                      float* scratch) {
    float* x = scratch;
    unfold(y, x, 1024);
    for (int n = 0; n < 1024; ++n) pcm[n] = toPcm(overlap[n] + x[n] * rise[n]);
    for (int n = 0; n < 1024; ++n) overlap[n] = x[1024 + n] * fall[1023 - n];
}

constexpr aacKernels kScalar = {dequantizeSmallScalar, dct4Scalar, windowLongScalar};

#if defined(__x86_64__) || defined(__SSE2__)

inline __m128 reversed(__m128 v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 1, 2, 3)); }
inline __m128 negated(__m128 v) { return _mm_xor_ps(v, _mm_set1_ps(-0.0f)); }

// Four values of toPcm, as 32-bit integers that the caller packs to 16 bits with saturation: the
// clamped truncation, moved one further out where the end selects apply (v above 32766 gives at
// least 32767, v below -32767 at most -32768), so that the saturation lands on the selected ends.
inline __m128i toPcm4(__m128 s) {
    const __m128 v = _mm_mul_ps(s, _mm_set1_ps(67108864.0f));
    const __m128i t = _mm_cvttps_epi32(_mm_min_ps(_mm_max_ps(v, _mm_set1_ps(-32768.0f)), _mm_set1_ps(32767.0f)));
    const __m128i high = _mm_castps_si128(_mm_cmpgt_ps(v, _mm_set1_ps(32766.0f)));
    const __m128i low = _mm_castps_si128(_mm_cmplt_ps(v, _mm_set1_ps(-32767.0f)));
    return _mm_sub_epi32(_mm_add_epi32(t, low), high);
}

void dct4Sse2(const int32_t* in, float* out, int m, float* work, float scale, const float* cs, const float* sn) {
    const int half = m / 2;
    float* re = work;
    float* im = work + 576;
    const __m128 sc = _mm_set1_ps(scale);
    for (int k = 0; k < half; k += 4) {
        // a: in[2k], in[2k + 2], ...; b: in[m - 1 - 2k], in[m - 3 - 2k], ...
        const __m128 lo = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * k)));
        const __m128 hi = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * k + 4)));
        const __m128 blo = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + m - 8 - 2 * k)));
        const __m128 bhi = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + m - 4 - 2 * k)));
        const __m128 a =
            _mm_mul_ps(_mm_cvtepi32_ps(_mm_castps_si128(_mm_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0)))), sc);
        const __m128 b =
            _mm_mul_ps(_mm_cvtepi32_ps(_mm_castps_si128(_mm_shuffle_ps(bhi, blo, _MM_SHUFFLE(1, 3, 1, 3)))), sc);
        const __m128 c = _mm_loadu_ps(cs + k), s = _mm_loadu_ps(sn + k);
        _mm_storeu_ps(re + k, _mm_add_ps(_mm_mul_ps(a, c), _mm_mul_ps(b, s)));
        _mm_storeu_ps(im + k, _mm_sub_ps(_mm_mul_ps(b, c), _mm_mul_ps(a, s)));
    }
    FFTComplex(re, im, m == 1024 ? 9 : 6, true);
    // Block k (values k .. k + 3) and its mirror block j = half - 4 - k together: out[2k + 1] is
    // the negated imaginary result of half - 1 - k, which the mirror block holds.
    for (int k = 0; k < half / 2; k += 4) {
        const int j = half - 4 - k;
        const __m128 ck = _mm_loadu_ps(cs + k), sk = _mm_loadu_ps(sn + k);
        const __m128 rk = _mm_loadu_ps(re + k), ik = _mm_loadu_ps(im + k);
        const __m128 cj = _mm_loadu_ps(cs + j), sj = _mm_loadu_ps(sn + j);
        const __m128 rj = _mm_loadu_ps(re + j), ij = _mm_loadu_ps(im + j);
        const __m128 urk = _mm_add_ps(_mm_mul_ps(rk, ck), _mm_mul_ps(ik, sk));
        const __m128 uik = _mm_sub_ps(_mm_mul_ps(ik, ck), _mm_mul_ps(rk, sk));
        const __m128 urj = _mm_add_ps(_mm_mul_ps(rj, cj), _mm_mul_ps(ij, sj));
        const __m128 uij = _mm_sub_ps(_mm_mul_ps(ij, cj), _mm_mul_ps(rj, sj));
        const __m128 nj = reversed(negated(uij)), nk = reversed(negated(uik));
        _mm_storeu_ps(out + 2 * k, _mm_unpacklo_ps(urk, nj));
        _mm_storeu_ps(out + 2 * k + 4, _mm_unpackhi_ps(urk, nj));
        _mm_storeu_ps(out + 2 * j, _mm_unpacklo_ps(urj, nk));
        _mm_storeu_ps(out + 2 * j + 4, _mm_unpackhi_ps(urj, nk));
    }
}

// The unfolded block x[n] read straight from y: x[n] = y[512 + n] (n < 512), -y[1535 - n] (512 ..
// 1535), -y[n - 1536] (from 1536).
void windowLongSse2(const float* y, const float* rise, const float* fall, float* overlap, int16_t* pcm, float*) {
    for (int n = 0; n < 1024; n += 8) {
        __m128 x0, x1;
        if (n < 512) {
            x0 = _mm_loadu_ps(y + 512 + n);
            x1 = _mm_loadu_ps(y + 516 + n);
        } else {
            x0 = negated(reversed(_mm_loadu_ps(y + 1532 - n)));
            x1 = negated(reversed(_mm_loadu_ps(y + 1528 - n)));
        }
        const __m128 s0 = _mm_add_ps(_mm_loadu_ps(overlap + n), _mm_mul_ps(x0, _mm_loadu_ps(rise + n)));
        const __m128 s1 = _mm_add_ps(_mm_loadu_ps(overlap + n + 4), _mm_mul_ps(x1, _mm_loadu_ps(rise + n + 4)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pcm + n), _mm_packs_epi32(toPcm4(s0), toPcm4(s1)));
    }
    for (int n = 0; n < 1024; n += 4) {
        // x[1024 + n]: -y[511 - n] below 512, -y[n - 512] from there.
        const __m128 x = n < 512 ? negated(reversed(_mm_loadu_ps(y + 508 - n))) : negated(_mm_loadu_ps(y + n - 512));
        _mm_storeu_ps(overlap + n, _mm_mul_ps(x, reversed(_mm_loadu_ps(fall + 1020 - n))));
    }
}

constexpr aacKernels kSse2 = {dequantizeSmallScalar, dct4Sse2, windowLongSse2};

#define ORVANE_AAC_AVX2 __attribute__((target("avx2")))

ORVANE_AAC_AVX2 inline __m256 reversed8(__m256 v) {
    return _mm256_permutevar8x32_ps(v, _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0));
}
ORVANE_AAC_AVX2 inline __m256 negated8(__m256 v) { return _mm256_xor_ps(v, _mm256_set1_ps(-0.0f)); }
ORVANE_AAC_AVX2 inline __m256 loadInts(const int32_t* p) {
    return _mm256_castsi256_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
}

// toPcm4 on eight values.
ORVANE_AAC_AVX2 inline __m256i toPcm8(__m256 s) {
    const __m256 v = _mm256_mul_ps(s, _mm256_set1_ps(67108864.0f));
    const __m256i t =
        _mm256_cvttps_epi32(_mm256_min_ps(_mm256_max_ps(v, _mm256_set1_ps(-32768.0f)), _mm256_set1_ps(32767.0f)));
    const __m256i high = _mm256_castps_si256(_mm256_cmp_ps(v, _mm256_set1_ps(32766.0f), _CMP_GT_OQ));
    const __m256i low = _mm256_castps_si256(_mm256_cmp_ps(v, _mm256_set1_ps(-32767.0f), _CMP_LT_OQ));
    return _mm256_sub_epi32(_mm256_add_epi32(t, low), high);
}

// Eight values at a time by two in-register lookups of eight table entries, four at the end by a
// gather.
ORVANE_AAC_AVX2 int dequantizeSmallAvx2(int32_t* v, int count, const int32_t* table) {
    const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(table));
    const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(table + 8));
    const __m256i limit = _mm256_set1_epi32(15);
    int done = 0;
    for (; done + 8 <= count; done += 8) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + done));
        const __m256i magnitude = _mm256_abs_epi32(x);
        if (!_mm256_testz_si256(_mm256_cmpgt_epi32(magnitude, limit), _mm256_cmpgt_epi32(magnitude, limit)))
            return done;
        const __m256 fromLow = _mm256_castsi256_ps(_mm256_permutevar8x32_epi32(low, magnitude));
        const __m256 fromHigh = _mm256_castsi256_ps(_mm256_permutevar8x32_epi32(high, magnitude));
        const __m256 q = _mm256_blendv_ps(fromLow, fromHigh, _mm256_castsi256_ps(_mm256_slli_epi32(magnitude, 28)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(v + done), _mm256_sign_epi32(_mm256_castps_si256(q), x));
    }
    if (done + 4 <= count) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + done));
        const __m128i magnitude = _mm_abs_epi32(x);
        if (_mm_movemask_epi8(_mm_cmpgt_epi32(magnitude, _mm_set1_epi32(15)))) return done;
        const __m128i q = _mm_i32gather_epi32(table, magnitude, 4);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(v + done), _mm_sign_epi32(q, x));
        done += 4;
    }
    return done;
}

ORVANE_AAC_AVX2 void dct4Avx2(const int32_t* in, float* out, int m, float* work, float scale, const float* cs,
                              const float* sn) {
    const int half = m / 2;
    float* re = work;
    float* im = work + 576;
    const __m256 sc = _mm256_set1_ps(scale);
    const __m256i evens = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
    const __m256i oddsDown = _mm256_setr_epi32(7, 5, 3, 1, 6, 4, 2, 0);
    for (int k = 0; k < half; k += 8) {
        const __m256 lo = _mm256_permutevar8x32_ps(loadInts(in + 2 * k), evens);
        const __m256 hi = _mm256_permutevar8x32_ps(loadInts(in + 2 * k + 8), evens);
        const __m256 bhi = _mm256_permutevar8x32_ps(loadInts(in + m - 8 - 2 * k), oddsDown);
        const __m256 blo = _mm256_permutevar8x32_ps(loadInts(in + m - 16 - 2 * k), oddsDown);
        const __m256 a =
            _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_castps_si256(_mm256_permute2f128_ps(lo, hi, 0x20))), sc);
        const __m256 b =
            _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_castps_si256(_mm256_permute2f128_ps(bhi, blo, 0x20))), sc);
        const __m256 c = _mm256_loadu_ps(cs + k), s = _mm256_loadu_ps(sn + k);
        _mm256_storeu_ps(re + k, _mm256_add_ps(_mm256_mul_ps(a, c), _mm256_mul_ps(b, s)));
        _mm256_storeu_ps(im + k, _mm256_sub_ps(_mm256_mul_ps(b, c), _mm256_mul_ps(a, s)));
    }
    FFTComplex(re, im, m == 1024 ? 9 : 6, true);
    for (int k = 0; k < half / 2; k += 8) {
        const int j = half - 8 - k;
        const __m256 ck = _mm256_loadu_ps(cs + k), sk = _mm256_loadu_ps(sn + k);
        const __m256 rk = _mm256_loadu_ps(re + k), ik = _mm256_loadu_ps(im + k);
        const __m256 cj = _mm256_loadu_ps(cs + j), sj = _mm256_loadu_ps(sn + j);
        const __m256 rj = _mm256_loadu_ps(re + j), ij = _mm256_loadu_ps(im + j);
        const __m256 urk = _mm256_add_ps(_mm256_mul_ps(rk, ck), _mm256_mul_ps(ik, sk));
        const __m256 uik = _mm256_sub_ps(_mm256_mul_ps(ik, ck), _mm256_mul_ps(rk, sk));
        const __m256 urj = _mm256_add_ps(_mm256_mul_ps(rj, cj), _mm256_mul_ps(ij, sj));
        const __m256 uij = _mm256_sub_ps(_mm256_mul_ps(ij, cj), _mm256_mul_ps(rj, sj));
        const __m256 nj = reversed8(negated8(uij)), nk = reversed8(negated8(uik));
        const __m256 klo = _mm256_unpacklo_ps(urk, nj), khi = _mm256_unpackhi_ps(urk, nj);
        const __m256 jlo = _mm256_unpacklo_ps(urj, nk), jhi = _mm256_unpackhi_ps(urj, nk);
        _mm256_storeu_ps(out + 2 * k, _mm256_permute2f128_ps(klo, khi, 0x20));
        _mm256_storeu_ps(out + 2 * k + 8, _mm256_permute2f128_ps(klo, khi, 0x31));
        _mm256_storeu_ps(out + 2 * j, _mm256_permute2f128_ps(jlo, jhi, 0x20));
        _mm256_storeu_ps(out + 2 * j + 8, _mm256_permute2f128_ps(jlo, jhi, 0x31));
    }
}

ORVANE_AAC_AVX2 void windowLongAvx2(const float* y, const float* rise, const float* fall, float* overlap, int16_t* pcm,
                                    float*) {
    for (int n = 0; n < 1024; n += 16) {
        __m256 x0, x1;
        if (n < 512) {
            x0 = _mm256_loadu_ps(y + 512 + n);
            x1 = _mm256_loadu_ps(y + 520 + n);
        } else {
            x0 = negated8(reversed8(_mm256_loadu_ps(y + 1528 - n)));
            x1 = negated8(reversed8(_mm256_loadu_ps(y + 1520 - n)));
        }
        const __m256 s0 = _mm256_add_ps(_mm256_loadu_ps(overlap + n), _mm256_mul_ps(x0, _mm256_loadu_ps(rise + n)));
        const __m256 s1 =
            _mm256_add_ps(_mm256_loadu_ps(overlap + n + 8), _mm256_mul_ps(x1, _mm256_loadu_ps(rise + n + 8)));
        const __m256i packed = _mm256_packs_epi32(toPcm8(s0), toPcm8(s1));  // 128-bit halves interleaved
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(pcm + n), _mm256_permute4x64_epi64(packed, 0xD8));
    }
    for (int n = 0; n < 1024; n += 8) {
        const __m256 x =
            n < 512 ? negated8(reversed8(_mm256_loadu_ps(y + 504 - n))) : negated8(_mm256_loadu_ps(y + n - 512));
        _mm256_storeu_ps(overlap + n, _mm256_mul_ps(x, reversed8(_mm256_loadu_ps(fall + 1016 - n))));
    }
}

constexpr aacKernels kAvx2 = {dequantizeSmallAvx2, dct4Avx2, windowLongAvx2};

#endif

}  // namespace

#if defined(__x86_64__) || defined(__SSE2__)
constinit const KernelTable<aacKernels> aacKernelTable{&kScalar, &kSse2, &kSse2, &kAvx2, &kAvx2};
#else
constinit const KernelTable<aacKernels> aacKernelTable{&kScalar, &kScalar, &kScalar, &kScalar, &kScalar};
#endif

}  // namespace Orvane::aac
