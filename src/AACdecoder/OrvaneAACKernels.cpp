// The AAC decoder's kernel sets: the scalar reference, the SSE2 set and the AVX2 set (see
// OrvaneAACKernels.h). The two vector sets share the inverse-MDCT kernels of
// OrvaneAACKernelsVec.inl, each with its own vocabulary. Every set runs the same float operations per element in the same order. The
// AVX2 functions carry their own target attribute; the rest stays at the SSE2 baseline.
#include "AACdecoder/OrvaneAACKernels.h"

#if defined(__x86_64__) || defined(__SSE2__)
#include <immintrin.h>
#endif

#include "FFT/OrvaneFFT.h"

namespace Orvane::aac {

namespace {

// Checks a whole group of four before writing any of it, so the group that stops the loop is left
// as it was and the caller can go on from v + the returned count. The table needs entries 0 to 15.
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

// Folds the m real inputs into m/2 complex values, rotates each by the angle of cs and sn, runs
// the FFT in place on work, and rotates again on the way out. The input is left unchanged.
void dct4Scalar(const int32_t* in, float* out, int m, float* work, float scale, const float* cs, const float* sn) {
    const int half = m / 2;
    float* re = work;
    float* im = work + 576;
    for (int k = 0; k < half; ++k) {
        // Even positions are taken from the front and odd ones from the back: with m = 1024, k = 0
        // pairs in[0] with in[1023] and k = 1 pairs in[2] with in[1021].
        const float a = static_cast<float>(in[2 * k]) * scale, b = static_cast<float>(in[m - 1 - 2 * k]) * scale;
        re[k] = a * cs[k] + b * sn[k];
        im[k] = b * cs[k] - a * sn[k];
    }
    // The first argument after the arrays is the base-2 logarithm of the FFT size: 9 for 512
    // points (m = 1024), 6 for 64 points (m = 128).
    FFTComplex(re, im, m == 1024 ? 9 : 6, true);
    for (int k = 0; k < half; ++k) {
        const float ur = re[k] * cs[k] + im[k] * sn[k];
        const float ui = im[k] * cs[k] - re[k] * sn[k];
        // The outputs mirror the input pairing: real parts fill the even positions upwards,
        // negated imaginary parts the odd positions downwards, so each of the m outputs is written
        // once.
        out[2 * k] = ur;
        out[m - 1 - 2 * k] = -ui;
    }
}

void windowLongScalar(const float* y, const float* rise, const float* fall, float* overlap, int16_t* pcm,
                      float* scratch) {
    float* x = scratch;
    unfold(y, x, 1024);
    // This pass must finish with the old overlap before the next one replaces it with the tail of
    // the current block.
    for (int n = 0; n < 1024; ++n) pcm[n] = toPcm(overlap[n] + x[n] * rise[n]);
    // The falling window is stored as its rising half, hence the backward read: n = 0 uses
    // fall[1023].
    for (int n = 0; n < 1024; ++n) overlap[n] = x[1024 + n] * fall[1023 - n];
}

constexpr aacKernels kScalar = {dequantizeSmallScalar, dct4Scalar, windowLongScalar};

#if defined(__x86_64__) || defined(__SSE2__)

namespace v4 {
// The lane count, VF and the helpers below form the vocabulary that the included kernels are
// written in. The macros are undefined after the include so that v8 can define its own.
#define VW 4
using VF = __m128;
#define ORVANE_VOCAB static inline __attribute__((always_inline))
#define ORVANE_KERNEL
ORVANE_VOCAB VF vload(const float* p) { return _mm_loadu_ps(p); }
ORVANE_VOCAB void vstore(float* p, VF v) { _mm_storeu_ps(p, v); }
ORVANE_VOCAB VF vset1(float x) { return _mm_set1_ps(x); }
ORVANE_VOCAB VF vadd(VF a, VF b) { return _mm_add_ps(a, b); }
ORVANE_VOCAB VF vsub(VF a, VF b) { return _mm_sub_ps(a, b); }
ORVANE_VOCAB VF vmul(VF a, VF b) { return _mm_mul_ps(a, b); }
// Flips only the sign bit, so 0 becomes -0 just as scalar negation makes it; subtracting from zero
// would give +0.
ORVANE_VOCAB VF vneg(VF v) { return _mm_xor_ps(v, _mm_set1_ps(-0.0f)); }
ORVANE_VOCAB VF vrev(VF v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 1, 2, 3)); }
// The integers keep their bit patterns in a float register so that float shuffles can reorder
// them. They are not numbers to calculate with until toFloat has converted them.
ORVANE_VOCAB VF loadInts(const int32_t* p) { return _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))); }
ORVANE_VOCAB VF toFloat(VF ints, VF scale) { return _mm_mul_ps(_mm_cvtepi32_ps(_mm_castps_si128(ints)), scale); }
// Loads the scalar twiddle's a and b for k to k + 3. With m = 1024 and k = 0, a takes in[0],
// in[2], in[4], in[6] and b takes in[1023], in[1021], in[1019], in[1017].
ORVANE_VOCAB void vtwiddleIn(const int32_t* in, int m, int k, VF scale, VF& a, VF& b) {
    const VF lo = loadInts(in + 2 * k), hi = loadInts(in + 2 * k + 4);
    const VF blo = loadInts(in + m - 8 - 2 * k), bhi = loadInts(in + m - 4 - 2 * k);
    a = toFloat(_mm_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0)), scale);
    b = toFloat(_mm_shuffle_ps(bhi, blo, _MM_SHUFFLE(1, 3, 1, 3)), scale);
}
ORVANE_VOCAB void vstorePair(float* p, VF a, VF b) {
    _mm_storeu_ps(p, _mm_unpacklo_ps(a, b));
    _mm_storeu_ps(p + 4, _mm_unpackhi_ps(a, b));
}
// Four values of toPcm, as 32-bit integers that the caller packs to 16 bits with saturation: the
// clamped truncation, moved one further out where the end selects apply (v above 32766 gives at
// least 32767, v below -32767 at most -32768), so that the saturation lands on the selected ends.
ORVANE_VOCAB __m128i toPcm4(VF s) {
    const VF v = _mm_mul_ps(s, _mm_set1_ps(67108864.0f));
    // The clamp has to come before the conversion, because an out-of-range float converts to the
    // most negative integer and a loud positive sample would flip sign.
    const __m128i t = _mm_cvttps_epi32(_mm_min_ps(_mm_max_ps(v, _mm_set1_ps(-32768.0f)), _mm_set1_ps(32767.0f)));
    const __m128i high = _mm_castps_si128(_mm_cmpgt_ps(v, _mm_set1_ps(32766.0f)));
    const __m128i low = _mm_castps_si128(_mm_cmplt_ps(v, _mm_set1_ps(-32767.0f)));
    // The comparison masks are -1 where true. 32766.5 truncates to 32766 and becomes 32767; 40000
    // clamps to 32767, becomes 32768 and is packed back to 32767. On the other side, -32767.5
    // truncates to -32767 and becomes -32768.
    return _mm_sub_epi32(_mm_add_epi32(t, low), high);
}
ORVANE_VOCAB void vpcmStore(int16_t* p, VF s0, VF s1) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_packs_epi32(toPcm4(s0), toPcm4(s1)));
}
#include "AACdecoder/OrvaneAACKernelsVec.inl"
#undef VW
#undef ORVANE_VOCAB
#undef ORVANE_KERNEL
}  // namespace v4

constexpr aacKernels kSse2 = {dequantizeSmallScalar, v4::dct4Vec, v4::windowLongVec};

#define ORVANE_AAC_AVX2 __attribute__((target("avx2")))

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
        // The permutes use only the low three bits of each index, so both table halves are looked
        // up and bit 3, shifted into the sign position, picks one. Magnitude 11 reads entry 3 of
        // both halves and takes the high one, table[11].
        const __m256 fromLow = _mm256_castsi256_ps(_mm256_permutevar8x32_epi32(low, magnitude));
        const __m256 fromHigh = _mm256_castsi256_ps(_mm256_permutevar8x32_epi32(high, magnitude));
        const __m256 q = _mm256_blendv_ps(fromLow, fromHigh, _mm256_castsi256_ps(_mm256_slli_epi32(magnitude, 28)));
        // The sign instruction writes 0 wherever x is 0, while the scalar writes table[0], so the
        // sets agree only if table[0] is 0.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(v + done), _mm256_sign_epi32(_mm256_castps_si256(q), x));
    }
    // Fewer than eight values are left here, so at most one group of four remains.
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

namespace v8 {
#define VW 8
using VF = __m256;
// An always-inline function can only be inlined into a caller whose target includes its
// instructions, so helpers and kernels carry the same attribute.
#define ORVANE_VOCAB ORVANE_AAC_AVX2 static inline __attribute__((always_inline))
#define ORVANE_KERNEL ORVANE_AAC_AVX2
ORVANE_VOCAB VF vload(const float* p) { return _mm256_loadu_ps(p); }
ORVANE_VOCAB void vstore(float* p, VF v) { _mm256_storeu_ps(p, v); }
ORVANE_VOCAB VF vset1(float x) { return _mm256_set1_ps(x); }
ORVANE_VOCAB VF vadd(VF a, VF b) { return _mm256_add_ps(a, b); }
ORVANE_VOCAB VF vsub(VF a, VF b) { return _mm256_sub_ps(a, b); }
ORVANE_VOCAB VF vmul(VF a, VF b) { return _mm256_mul_ps(a, b); }
ORVANE_VOCAB VF vneg(VF v) { return _mm256_xor_ps(v, _mm256_set1_ps(-0.0f)); }
ORVANE_VOCAB VF vrev(VF v) { return _mm256_permutevar8x32_ps(v, _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0)); }
// Eight ints from p, their lanes picked by `order`.
ORVANE_VOCAB VF loadInts(const int32_t* p, __m256i order) {
    return _mm256_permutevar8x32_ps(_mm256_castsi256_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p))),
                                    order);
}
// Joins the low 128 bits of both arguments and drops their upper halves, so the lane orders used
// in vtwiddleIn must put the wanted values in the first four lanes.
ORVANE_VOCAB VF toFloat(VF lowHalf, VF highHalf, VF scale) {
    const VF ints = _mm256_permute2f128_ps(lowHalf, highHalf, 0x20);
    return _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_castps_si256(ints)), scale);
}
ORVANE_VOCAB void vtwiddleIn(const int32_t* in, int m, int k, VF scale, VF& a, VF& b) {
    const __m256i evens = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
    const __m256i oddsDown = _mm256_setr_epi32(7, 5, 3, 1, 6, 4, 2, 0);
    a = toFloat(loadInts(in + 2 * k, evens), loadInts(in + 2 * k + 8, evens), scale);
    // The block nearest the end comes first because b runs downwards: with m = 1024 and k = 0, the
    // first load gives in[1023] to in[1017] and the second in[1015] to in[1009], odd positions
    // only.
    b = toFloat(loadInts(in + m - 8 - 2 * k, oddsDown), loadInts(in + m - 16 - 2 * k, oddsDown), scale);
}
ORVANE_VOCAB void vstorePair(float* p, VF a, VF b) {
    const VF lo = _mm256_unpacklo_ps(a, b), hi = _mm256_unpackhi_ps(a, b);  // within 128-bit halves
    // The unpacks leave pairs 0, 1, 4, 5 in lo and 2, 3, 6, 7 in hi; joining the low halves and
    // then the high halves restores the order 0 to 7.
    _mm256_storeu_ps(p, _mm256_permute2f128_ps(lo, hi, 0x20));
    _mm256_storeu_ps(p + 8, _mm256_permute2f128_ps(lo, hi, 0x31));
}
// v4's toPcm4 on eight values.
ORVANE_VOCAB __m256i toPcm8(VF s) {
    const VF v = _mm256_mul_ps(s, _mm256_set1_ps(67108864.0f));
    const __m256i t =
        _mm256_cvttps_epi32(_mm256_min_ps(_mm256_max_ps(v, _mm256_set1_ps(-32768.0f)), _mm256_set1_ps(32767.0f)));
    const __m256i high = _mm256_castps_si256(_mm256_cmp_ps(v, _mm256_set1_ps(32766.0f), _CMP_GT_OQ));
    const __m256i low = _mm256_castps_si256(_mm256_cmp_ps(v, _mm256_set1_ps(-32767.0f), _CMP_LT_OQ));
    return _mm256_sub_epi32(_mm256_add_epi32(t, low), high);
}
ORVANE_VOCAB void vpcmStore(int16_t* p, VF s0, VF s1) {
    const __m256i packed = _mm256_packs_epi32(toPcm8(s0), toPcm8(s1));  // 128-bit halves interleaved
    // The pack yields s0's first four, s1's first four, s0's last four, s1's last four; 0xD8 swaps
    // the middle two quarters so that the samples are in time order.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), _mm256_permute4x64_epi64(packed, 0xD8));
}
#include "AACdecoder/OrvaneAACKernelsVec.inl"
#undef VW
#undef ORVANE_VOCAB
#undef ORVANE_KERNEL
}  // namespace v8

constexpr aacKernels kAvx2 = {dequantizeSmallAvx2, v8::dct4Vec, v8::windowLongVec};

#endif

}  // namespace

#if defined(__x86_64__) || defined(__SSE2__)
// Constant initialisation makes the table usable from static constructors in other source files.
// Five slots share three sets, so a new kernel must be added to each set in the field order of
// aacKernels.
constinit const KernelTable<aacKernels> aacKernelTable{&kScalar, &kSse2, &kSse2, &kAvx2, &kAvx2};
#else
// Every slot is filled with the scalar set, so no slot is null on other processors.
constinit const KernelTable<aacKernels> aacKernelTable{&kScalar, &kScalar, &kScalar, &kScalar, &kScalar};
#endif

}  // namespace Orvane::aac
