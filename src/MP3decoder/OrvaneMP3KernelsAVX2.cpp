// AVX2 kernels of the MP3 synthesis, chosen at start-up when the CPU supports AVX2: the same
// 32 x 32 -> 64-bit products and 64-bit sums as the scalar set, four products per instruction
// (vpmuldq on the even and on the odd words). Every function carries its own target attribute; the
// rest of the library stays at the SSE2 baseline.
#include "MP3decoder/OrvaneMP3Kernels.h"

#if defined(__x86_64__) || defined(__SSE2__)
#include <immintrin.h>

#include <cstdint>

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

// Hybrid synthesis: four subbands in the four 64-bit lanes, each lane's value in its low 32-bit
// word. The high words are never read: vpmuldq takes the low words, and each 64-bit product or
// sum is brought back to 32 bits by a logical shift, whose low word equals the arithmetic one's.

// (a x c) >> s, low words.
ORVANE_MP3_TARGET inline __m256i mulShift(__m256i a, int32_t c, int s) {
    return _mm256_srli_epi64(_mm256_mul_epi32(a, _mm256_set1_epi64x(c)), s);
}

// The same, rounded.
ORVANE_MP3_TARGET inline __m256i mulRound(__m256i a, int32_t c, int s) {
    const __m256i product = _mm256_mul_epi32(a, _mm256_set1_epi64x(c));
    return _mm256_srli_epi64(_mm256_add_epi64(product, _mm256_set1_epi64x(int64_t{1} << (s - 1))), s);
}

// -x, with -2^31 giving 2^31 - 1.
ORVANE_MP3_TARGET inline __m256i negateWords(__m256i x) {
    const __m256i r = _mm256_sub_epi32(_mm256_setzero_si256(), x);
    return _mm256_xor_si256(r, _mm256_cmpeq_epi32(x, _mm256_set1_epi32(INT32_MIN)));
}

// a + b saturated to 32 bits: an overflow (both signs differ from the sum's) gives the largest
// value of the operands' sign.
ORVANE_MP3_TARGET inline __m256i addSaturated(__m256i a, __m256i b) {
    const __m256i sum = _mm256_add_epi32(a, b);
    const __m256i overflow =
        _mm256_srai_epi32(_mm256_and_si256(_mm256_xor_si256(a, sum), _mm256_xor_si256(b, sum)), 31);
    const __m256i limit = _mm256_xor_si256(_mm256_srai_epi32(sum, 31), _mm256_set1_epi32(INT32_MIN));
    return _mm256_blendv_epi8(sum, limit, overflow);
}

// v << shift saturated to 32 bits, per word.
ORVANE_MP3_TARGET inline __m256i shiftBackWords(__m256i v, __m256i shift) {
    const __m256i r = _mm256_sllv_epi32(v, shift);
    const __m256i exact = _mm256_cmpeq_epi32(_mm256_srav_epi32(r, shift), v);
    const __m256i limit = _mm256_xor_si256(_mm256_srai_epi32(v, 31), _mm256_set1_epi32(INT32_MAX));
    return _mm256_blendv_epi8(limit, r, exact);
}

// The four low words in order.
ORVANE_MP3_TARGET inline __m128i lowWords(__m256i v) {
    return _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7)));
}

ORVANE_MP3_TARGET inline __m256i loadFour(const int32_t* p) {
    return _mm256_cvtepi32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

ORVANE_MP3_TARGET inline void storeFour(int32_t* p, __m256i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), lowWords(v));
}

ORVANE_MP3_TARGET inline void dct2x9Lanes(const __m256i* v, const int32_t (*c)[4], __m256i* out) {
    __m256i p[4], q[4];
    for (int k = 0; k < 4; ++k) {
        p[k] = _mm256_add_epi32(v[k], v[8 - k]);
        q[k] = _mm256_sub_epi32(v[k], v[8 - k]);
    }
    const __m256i mid = _mm256_slli_epi64(v[4], 31), round = _mm256_set1_epi64x(int64_t{1} << 30);
    out[0] = _mm256_add_epi32(_mm256_add_epi32(_mm256_add_epi32(p[0], p[1]), _mm256_add_epi32(p[2], p[3])), v[4]);
    for (int m = 1; m < 9; ++m) {
        const __m256i* a = (m & 1) ? q : p;
        __m256i acc = _mm256_add_epi64(_mm256_add_epi64(_mm256_mul_epi32(a[0], _mm256_set1_epi64x(c[m][0])),
                                                        _mm256_mul_epi32(a[1], _mm256_set1_epi64x(c[m][1]))),
                                       _mm256_add_epi64(_mm256_mul_epi32(a[2], _mm256_set1_epi64x(c[m][2])),
                                                        _mm256_mul_epi32(a[3], _mm256_set1_epi64x(c[m][3]))));
        acc = _mm256_add_epi64(acc, round);
        if (!(m & 1)) acc = (m & 2) ? _mm256_sub_epi64(acc, mid) : _mm256_add_epi64(acc, mid);
        out[m] = _mm256_srli_epi64(acc, 31);
    }
}

ORVANE_MP3_TARGET inline void dct4x18Lanes(const __m256i* x, const HybridFactors& f, __m256i* out) {
    __m256i u[18], a[9], b[9], s[9], d[9];
    for (int k = 0; k < 18; ++k) u[k] = mulRound(x[k], f.pre18[k], 30);
    for (int k = 0; k < 9; ++k) {
        a[k] = _mm256_add_epi32(u[k], u[17 - k]);
        b[k] = mulRound(_mm256_sub_epi32(u[k], u[17 - k]), f.odd9[k], 30);
    }
    dct2x9Lanes(a, f.dct9, s);
    dct2x9Lanes(b, f.dct9, d);
    __m256i odd = _mm256_srai_epi32(d[0], 1);
    __m256i prev = _mm256_srai_epi32(s[0], 1);
    out[0] = prev;
    for (int m = 0; m < 9; ++m) {
        if (m > 0) odd = _mm256_sub_epi32(d[m], odd);
        prev = _mm256_sub_epi32(odd, prev);
        out[2 * m + 1] = prev;
        if (m < 8) {
            prev = _mm256_sub_epi32(s[m + 1], prev);
            out[2 * m + 2] = prev;
        }
    }
}

ORVANE_MP3_TARGET uint32_t hybridLongAvx2(const int32_t* in, int32_t* overlap, const int32_t* w,
                                          const HybridFactors& f, int32_t* out) {
    const __m128i rows = _mm_setr_epi32(0, 18, 36, 54);
    __m256i x[18];
    __m128i magnitudes = _mm_setzero_si128();
    for (int k = 0; k < 18; ++k) {
        const __m128i g = _mm_i32gather_epi32(in + k, rows, 4);
        magnitudes = _mm_or_si128(magnitudes, _mm_abs_epi32(g));
        x[k] = _mm256_cvtepi32_epi64(g);
    }
    // Per subband the input is brought to just below 2^25 (down by es > 0 or up by -es) and the
    // result scaled back (the left shift saturated, the right one rounded).
    alignas(16) uint32_t m[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(m), magnitudes);
    int down[4], up[4];
    for (int j = 0; j < 4; ++j) {
        const int es = 6 - (m[j] == 0 ? 31 : __builtin_clz(m[j]) - 1);
        down[j] = es > 0 ? es : 0;
        up[j] = es < 0 ? -es : 0;
    }
    const __m256i downShift = _mm256_setr_epi32(down[0], 0, down[1], 0, down[2], 0, down[3], 0);
    const __m256i upShift = _mm256_setr_epi32(up[0], 0, up[1], 0, up[2], 0, up[3], 0);
    const __m256i upRound = _mm256_srli_epi32(_mm256_sllv_epi32(_mm256_set1_epi32(1), upShift), 1);
    for (int k = 0; k < 18; ++k) x[k] = _mm256_srav_epi32(_mm256_sllv_epi32(x[k], upShift), downShift);
    __m256i t[18];
    dct4x18Lanes(x, f, t);
    for (int n = 0; n < 18; ++n)
        t[n] = _mm256_srav_epi32(_mm256_add_epi32(shiftBackWords(t[n], downShift), upRound), upShift);
    __m128i mask = _mm_setzero_si128();
    for (int i = 0; i < 9; ++i) {
        const __m256i xa = t[9 + i], xb = negateWords(t[8 - i]);
        int32_t* ovLow = overlap + 32 * i;
        int32_t* ovHigh = overlap + 32 * (17 - i);
        __m256i low = addSaturated(mulShift(xa, w[i], 31), loadFour(ovLow));
        __m256i high = addSaturated(mulShift(negateWords(xa), w[17 - i], 31), loadFour(ovHigh));
        storeFour(ovLow, mulShift(xb, w[18 + i], 31));
        storeFour(ovHigh, mulShift(xb, w[35 - i], 31));
        // Frequency inversion in the odd subbands (lanes 1 and 3): slot i is odd for odd i, slot
        // 17 - i for even i.
        if (i & 1) low = _mm256_blend_epi32(low, negateWords(low), 0xCC);
        else high = _mm256_blend_epi32(high, negateWords(high), 0xCC);
        const __m128i l = lowWords(low), h = lowWords(high);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32 * i), l);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32 * (17 - i)), h);
        mask = _mm_or_si128(mask, _mm_or_si128(_mm_abs_epi32(l), _mm_abs_epi32(h)));
    }
    mask = _mm_or_si128(mask, _mm_shuffle_epi32(mask, 0x4E));
    mask = _mm_or_si128(mask, _mm_shuffle_epi32(mask, 0xB1));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(mask));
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

// The window stage with 512-bit vectors: sixteen outputs per pass, the same products and sums.
#define ORVANE_MP3_TARGET_512 __attribute__((target("avx2,avx512f,avx512bw")))
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"  // gcc 12's own 512-bit shifts and products
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

ORVANE_MP3_TARGET_512 inline void multiplyAdd512(__m512i x, __m512i w, __m512i wOdd, __m512i& even, __m512i& odd) {
    even = _mm512_add_epi64(even, _mm512_mul_epi32(x, w));
    odd = _mm512_add_epi64(odd, _mm512_mul_epi32(_mm512_srli_epi64(x, 32), wOdd));
}

ORVANE_MP3_TARGET_512 inline __m512i shiftedWords512(__m512i even, __m512i odd) {
    return _mm512_mask_blend_epi32(0xAAAA, _mm512_srli_epi64(even, 28), _mm512_slli_epi64(_mm512_srli_epi64(odd, 28), 32));
}

ORVANE_MP3_TARGET_512 inline __m512i load512(const int32_t* p) { return _mm512_loadu_si512(p); }

ORVANE_MP3_TARGET_512 void windowAvx512(const int32_t* v0, const int32_t* v1, int vIndex, const int32_t* d,
                                        int16_t* out) {
    const __m512i round = _mm512_set1_epi64(int64_t{1} << 27);
    for (int j0 = 0; j0 < 32; j0 += 16) {
        __m512i even0 = round, odd0 = round, even1 = round, odd1 = round;
        for (int i = 0; i < 8; ++i) {
            const int o0 = 64 * ((vIndex + 2 * i) & 15) + j0, o1 = 64 * ((vIndex + 2 * i + 1) & 15) + 32 + j0;
            const __m512i w0 = load512(d + 64 * i + j0), w1 = load512(d + 64 * i + 32 + j0);
            const __m512i w0Odd = _mm512_srli_epi64(w0, 32), w1Odd = _mm512_srli_epi64(w1, 32);
            multiplyAdd512(load512(v0 + o0), w0, w0Odd, even0, odd0);
            multiplyAdd512(load512(v0 + o1), w1, w1Odd, even0, odd0);
            if (v1) {
                multiplyAdd512(load512(v1 + o0), w0, w0Odd, even1, odd1);
                multiplyAdd512(load512(v1 + o1), w1, w1Odd, even1, odd1);
            }
        }
        const __m512i left = shiftedWords512(even0, odd0);
        const __m512i right = v1 ? shiftedWords512(even1, odd1) : left;
        // Each half of eight frames interleaved and saturated as in windowAvx2.
        for (int h = 0; h < 2; ++h) {
            const __m256i l = h ? _mm512_extracti64x4_epi64(left, 1) : _mm512_castsi512_si256(left);
            const __m256i r = h ? _mm512_extracti64x4_epi64(right, 1) : _mm512_castsi512_si256(right);
            const __m256i frames = _mm256_packs_epi32(_mm256_unpacklo_epi32(l, r), _mm256_unpackhi_epi32(l, r));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 2 * (j0 + 8 * h)), frames);
        }
    }
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

}  // namespace

const SynthesisKernels kAvx2SynthesisKernels = {windowAvx2, hybridLongAvx2, matrixingAvx2};
// AVX-512 (F, BW): the window stage on 512-bit vectors, the rest as AVX2.
const SynthesisKernels kAvx512SynthesisKernels = {windowAvx512, hybridLongAvx2, matrixingAvx2};

}  // namespace Orvane::mp3

#endif
