// SBR complex QMF analysis and synthesis banks (ISO/IEC 14496-3 4.6.18.4.1 and 4.6.18.4.2).
//
// The windowing stages are the standard's sums over the history. The modulations go through
// 32-point complex FFTs with a rotation before and after:
//
// Analysis, from the 64 folded values u(n): X(k) = 2 e^(-i pi (k + 1/2) / 128) W(k) with
// W(k) = sum_n u(n) e^(i pi (k + 1/2) n / 32). Splitting n into even and odd, W(k) = A(k) +
// e^(i pi (k + 1/2) / 32) B(k), where A and B are 32-point transforms of u(2m) e^(i pi m / 32)
// and u(2m + 1) e^(i pi m / 32). One FFT of c(m) = (u(2m) + i u(2m + 1)) e^(i pi m / 32) gives
// C = A + iB, and since A(31 - k) = conj A(k) (the same for B), P = C(k) and Q = conj C(31 - k)
// give 2A = P + Q and 2iB = P - Q: X(k) = g(k) P + d(k) Q with two constant rotations g and d.
//
// Synthesis, from the 64 complex bands X(k): the phase pi (k + 1/2) (2n - 255) / 128 is
// pi (k + 1/2) (n + 1/2) / 64 - pi (2k + 1), so v(n) = -(C(n) - S(n)) / 64 for n below 64, with C
// the DCT-IV of the real parts and S the DST-IV of the imaginary parts (64 points each), and the
// two transforms' symmetries about n = 63.5 give v(127 - n) = (C(n) + S(n)) / 64. The DST-IV is
// the DCT-IV of the reversed input with every odd output negated; each DCT-IV runs as a rotation,
// a 32-point FFT of (x(2m) + i x(63 - 2m)) and a second rotation, both by e^(-i pi (m + 1/8) / 64).
//
// The 32-point FFTs are the banks' own, as 4 x 8: four-point transforms across rows of eight,
// a twiddle, a transpose, then eight-point transforms across the four resulting columns. They are
// written once over a four-lane vocabulary: plain floats for the scalar kernel set, SSE2 for the
// others; both run the same operations per element in the same order, so every set gives the
// same bits.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#if defined(__x86_64__) || defined(__SSE2__)
#include <immintrin.h>
#endif

#include "OrvaneKernelSets.h"
#include "OrvaneSBRInternal.h"

namespace Orvane {
namespace sbr {
namespace {

constexpr double kPi = 3.14159265358979323846;

struct rotationTables {
    float preCos[32], preSin[32];      // analysis: e^(i pi m / 32)
    float gCos[32], gSin[32];          // analysis: e^(-i pi (k + 1/2) / 128) (1 - i e^(i pi (k + 1/2) / 32))
    float dCos[32], dSin[32];          // analysis: e^(-i pi (k + 1/2) / 128) (1 + i e^(i pi (k + 1/2) / 32))
    float inCos[32], inSin[32];        // synthesis: e^(-i pi (m + 1/8) / 64) / 64
    float outCos[32], outSin[32];      // synthesis: e^(-i pi (m + 1/8) / 64)
    // The 32-point FFT's twiddles e^(+-2 pi i n2 k1 / 32) for k1 = 1 .. 3 (rows), n2 = 0 .. 7;
    // [0] for the positive exponent, [1] for the negative.
    float fftCos[3][8], fftSin[2][3][8];
    rotationTables() {
        for (int m = 0; m < 32; ++m) {
            preCos[m] = float(std::cos(kPi * m / 32.0));
            preSin[m] = float(std::sin(kPi * m / 32.0));
        }
        for (int k = 0; k < 32; ++k) {
            const double a = -kPi * (k + 0.5) / 128.0, b = kPi * (k + 0.5) / 32.0;
            // (1 -+ i e^(ib)) = (1 +- sin b) -+ i cos b, times e^(ia).
            const double gr = 1.0 + std::sin(b), gi = -std::cos(b), dr = 1.0 - std::sin(b), di = std::cos(b);
            gCos[k] = float(gr * std::cos(a) - gi * std::sin(a));
            gSin[k] = float(gr * std::sin(a) + gi * std::cos(a));
            dCos[k] = float(dr * std::cos(a) - di * std::sin(a));
            dSin[k] = float(dr * std::sin(a) + di * std::cos(a));
        }
        for (int m = 0; m < 32; ++m) {
            const double a = -kPi * (m + 0.125) / 64.0;
            inCos[m] = float(std::cos(a) / 64.0);
            inSin[m] = float(std::sin(a) / 64.0);
            outCos[m] = float(std::cos(a));
            outSin[m] = float(std::sin(a));
        }
        for (int k1 = 1; k1 < 4; ++k1)
            for (int n2 = 0; n2 < 8; ++n2) {
                const double a = 2.0 * kPi * n2 * k1 / 32.0;
                fftCos[k1 - 1][n2] = float(std::cos(a));
                fftSin[0][k1 - 1][n2] = float(std::sin(a));
                fftSin[1][k1 - 1][n2] = float(-std::sin(a));
            }
    }
};

const rotationTables& tables() {
    static const rotationTables t;
    return t;
}

// Four lanes as plain floats: the scalar kernel set.
struct lanes1 {
    float v[4];
    static lanes1 load(const float* p) { return {{p[0], p[1], p[2], p[3]}}; }
    void store(float* p) const {
        for (int l = 0; l < 4; ++l) p[l] = v[l];
    }
    static lanes1 set1(float x) { return {{x, x, x, x}}; }
    friend lanes1 operator+(lanes1 a, lanes1 b) {
        for (int l = 0; l < 4; ++l) a.v[l] += b.v[l];
        return a;
    }
    friend lanes1 operator-(lanes1 a, lanes1 b) {
        for (int l = 0; l < 4; ++l) a.v[l] -= b.v[l];
        return a;
    }
    friend lanes1 operator*(lanes1 a, lanes1 b) {
        for (int l = 0; l < 4; ++l) a.v[l] *= b.v[l];
        return a;
    }
    static void transpose(lanes1& a, lanes1& b, lanes1& c, lanes1& d) {
        lanes1* r[4] = {&a, &b, &c, &d};
        for (int y = 0; y < 4; ++y)
            for (int x = y + 1; x < 4; ++x) std::swap(r[y]->v[x], r[x]->v[y]);
    }
    static lanes1 loadEven(const float* p) { return {{p[0], p[2], p[4], p[6]}}; }
    static lanes1 loadOdd(const float* p) { return {{p[1], p[3], p[5], p[7]}}; }
    static lanes1 reverse(lanes1 a) { return {{a.v[3], a.v[2], a.v[1], a.v[0]}}; }
    // a0 b0 a1 b1 a2 b2 a3 b3.
    static void storeInterleaved(float* p, lanes1 a, lanes1 b) {
        for (int l = 0; l < 4; ++l) p[2 * l] = a.v[l], p[2 * l + 1] = b.v[l];
    }
    // p[3], p[2], p[1], p[0] as floats.
    static lanes1 pcmReversed(const int16_t* p) { return {{float(p[3]), float(p[2]), float(p[1]), float(p[0])}}; }
    // Saturated, then truncated toward zero (a NaN gives -32768).
    static void storePcm(int16_t* p, lanes1 a) {
        for (int l = 0; l < 4; ++l) p[l] = static_cast<int16_t>(static_cast<int>(std::min(32767.0f, std::max(-32768.0f, a.v[l]))));
    }
};

#if defined(__x86_64__) || defined(__SSE2__)
struct lanes4 {
    __m128 v;
    static lanes4 load(const float* p) { return {_mm_loadu_ps(p)}; }
    void store(float* p) const { _mm_storeu_ps(p, v); }
    static lanes4 set1(float x) { return {_mm_set1_ps(x)}; }
    friend lanes4 operator+(lanes4 a, lanes4 b) { return {_mm_add_ps(a.v, b.v)}; }
    friend lanes4 operator-(lanes4 a, lanes4 b) { return {_mm_sub_ps(a.v, b.v)}; }
    friend lanes4 operator*(lanes4 a, lanes4 b) { return {_mm_mul_ps(a.v, b.v)}; }
    static void transpose(lanes4& a, lanes4& b, lanes4& c, lanes4& d) { _MM_TRANSPOSE4_PS(a.v, b.v, c.v, d.v); }
    static lanes4 loadEven(const float* p) {
        return {_mm_shuffle_ps(_mm_loadu_ps(p), _mm_loadu_ps(p + 4), _MM_SHUFFLE(2, 0, 2, 0))};
    }
    static lanes4 loadOdd(const float* p) {
        return {_mm_shuffle_ps(_mm_loadu_ps(p), _mm_loadu_ps(p + 4), _MM_SHUFFLE(3, 1, 3, 1))};
    }
    static lanes4 reverse(lanes4 a) { return {_mm_shuffle_ps(a.v, a.v, _MM_SHUFFLE(0, 1, 2, 3))}; }
    static void storeInterleaved(float* p, lanes4 a, lanes4 b) {
        _mm_storeu_ps(p, _mm_unpacklo_ps(a.v, b.v));
        _mm_storeu_ps(p + 4, _mm_unpackhi_ps(a.v, b.v));
    }
    static lanes4 pcmReversed(const int16_t* p) {
        const __m128i w = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
        const __m128i d = _mm_srai_epi32(_mm_unpacklo_epi16(w, w), 16);
        const __m128 f = _mm_cvtepi32_ps(d);
        return {_mm_shuffle_ps(f, f, _MM_SHUFFLE(0, 1, 2, 3))};
    }
    // max(x, -32768) keeps -32768 for a NaN x, as std::max(-32768.0f, x) does; min likewise.
    static void storePcm(int16_t* p, lanes4 a) {
        const __m128 c = _mm_min_ps(_mm_max_ps(a.v, _mm_set1_ps(-32768.0f)), _mm_set1_ps(32767.0f));
        const __m128i i = _mm_cvttps_epi32(c);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packs_epi32(i, i));
    }
};
#endif

template <class V>
struct cplx {
    V r, i;
};
template <class V>
inline cplx<V> operator+(cplx<V> a, cplx<V> b) { return {a.r + b.r, a.i + b.i}; }
template <class V>
inline cplx<V> operator-(cplx<V> a, cplx<V> b) { return {a.r - b.r, a.i - b.i}; }
// a times e^(+-i pi / 2): +i for the positive exponent, -i for the negative.
template <class V, bool kNegative>
inline cplx<V> quarterTurn(cplx<V> a) {
    if constexpr (kNegative) return {a.i, V::set1(0.0f) - a.r};
    else return {V::set1(0.0f) - a.i, a.r};
}
template <class V>
inline cplx<V> rotate(cplx<V> a, V c, V s) { return {a.r * c - a.i * s, a.r * s + a.i * c}; }

// Four-point DFT of a0 .. a3 in place.
template <class V, bool kNegative>
inline void dft4(cplx<V>& a0, cplx<V>& a1, cplx<V>& a2, cplx<V>& a3) {
    const cplx<V> s02 = a0 + a2, d02 = a0 - a2, s13 = a1 + a3, d13 = quarterTurn<V, kNegative>(a1 - a3);
    a0 = s02 + s13;
    a2 = s02 - s13;
    a1 = d02 + d13;
    a3 = d02 - d13;
}

// X(k) = sum_n x(n) e^(+-2 pi i n k / 32), in place, unscaled; n = 8 n1 + n2, k = k1 + 4 k2.
template <class V, bool kNegative>
inline void fft32(float* re, float* im, const rotationTables& t) {
    cplx<V> rows[8];  // rows[n2]: lanes k1
    for (int half = 0; half < 2; ++half) {
        cplx<V> y[4];
        for (int n1 = 0; n1 < 4; ++n1) y[n1] = {V::load(re + 8 * n1 + 4 * half), V::load(im + 8 * n1 + 4 * half)};
        dft4<V, kNegative>(y[0], y[1], y[2], y[3]);
        for (int k1 = 1; k1 < 4; ++k1)
            y[k1] = rotate(y[k1], V::load(t.fftCos[k1 - 1] + 4 * half), V::load(t.fftSin[kNegative][k1 - 1] + 4 * half));
        V::transpose(y[0].r, y[1].r, y[2].r, y[3].r);
        V::transpose(y[0].i, y[1].i, y[2].i, y[3].i);
        for (int j = 0; j < 4; ++j) rows[4 * half + j] = y[j];
    }
    // Eight-point DFTs over n2: even and odd halves, then the last butterflies.
    dft4<V, kNegative>(rows[0], rows[2], rows[4], rows[6]);
    dft4<V, kNegative>(rows[1], rows[3], rows[5], rows[7]);
    const V h = V::set1(0.70710678f), hs = V::set1(kNegative ? -0.70710678f : 0.70710678f);
    const cplx<V> o1 = rotate(rows[3], h, hs);
    const cplx<V> o2 = quarterTurn<V, kNegative>(rows[5]);
    const cplx<V> o3 = rotate(rows[7], V::set1(0.0f) - h, hs);
    const cplx<V> x[8] = {rows[0] + rows[1], rows[2] + o1, rows[4] + o2, rows[6] + o3,
                          rows[0] - rows[1], rows[2] - o1, rows[4] - o2, rows[6] - o3};
    for (int k2 = 0; k2 < 8; ++k2) {
        x[k2].r.store(re + 4 * k2);
        x[k2].i.store(im + 4 * k2);
    }
}

template <class V>
void analysisSlot(sbrQmfAnalysis& bank, const float* window, const int16_t* input, float* re, float* im) {
    bank.position = bank.position == 0 ? 288 : bank.position - 32;
    float* x = bank.x + bank.position;
    for (int q = 0; q < 32; q += 4) {
        const V r = V::pcmReversed(input + q);
        r.store(x + 28 - q);
        r.store(x + 348 - q);
    }
    float u[64];
    for (int n = 0; n < 64; n += 4) {
        V sum = V::set1(0.0f);
        for (int j = 0; j < 5; ++j) sum = sum + V::load(x + n + 64 * j) * V::loadEven(window + 2 * (n + 64 * j));
        sum.store(u + n);
    }
    const rotationTables& t = tables();
    float cr[32], ci[32];
    for (int m = 0; m < 32; m += 4) {
        const V a = V::loadEven(u + 2 * m), b = V::loadOdd(u + 2 * m), c = V::load(t.preCos + m), s = V::load(t.preSin + m);
        (a * c - b * s).store(cr + m);
        (a * s + b * c).store(ci + m);
    }
    fft32<V, false>(cr, ci, t);
    for (int k = 0; k < 32; k += 4) {
        const V pr = V::load(cr + k), pi = V::load(ci + k);
        const V qr = V::reverse(V::load(cr + 28 - k)), qi = V::reverse(V::load(ci + 28 - k));  // C(31 - k), unconjugated
        const V gc = V::load(t.gCos + k), gs = V::load(t.gSin + k), dc = V::load(t.dCos + k), ds = V::load(t.dSin + k);
        ((gc * pr - gs * pi) + (dc * qr + ds * qi)).store(re + k);
        ((gc * pi + gs * pr) + (ds * qr - dc * qi)).store(im + k);
    }
}

template <class V>
void synthesisSlot(sbrQmfSynthesis& bank, const float* window, const float* re, const float* im, int16_t* output) {
    bank.position = bank.position == 0 ? 1152 : bank.position - 128;
    const rotationTables& t = tables();
    // c: the DCT-IV of the real parts; s: the DCT-IV of the reversed imaginary parts.
    float cr[32], ci[32], sr[32], si[32];
    for (int m = 0; m < 32; m += 4) {
        const V a = V::loadEven(re + 2 * m), b = V::reverse(V::loadOdd(re + 56 - 2 * m));
        const V c = V::reverse(V::loadOdd(im + 56 - 2 * m)), d = V::loadEven(im + 2 * m);
        const V ic = V::load(t.inCos + m), is = V::load(t.inSin + m);
        (a * ic - b * is).store(cr + m);
        (a * is + b * ic).store(ci + m);
        (c * ic - d * is).store(sr + m);
        (c * is + d * ic).store(si + m);
    }
    fft32<V, true>(cr, ci, t);
    fft32<V, true>(sr, si, t);
    // v(2m), v(63 - 2m), v(64 + 2m) and v(127 - 2m) from the two rotated transforms.
    float even[32], oddDown[32], upperEven[32], upperDown[32];
    for (int m = 0; m < 32; m += 4) {
        const V oc = V::load(t.outCos + m), os = V::load(t.outSin + m);
        const V c0 = V::load(cr + m), c1 = V::load(ci + m), s0 = V::load(sr + m), s1 = V::load(si + m);
        const V pr = c0 * oc - c1 * os, pi = c0 * os + c1 * oc;
        const V qr = s0 * oc - s1 * os, qi = s0 * os + s1 * oc;
        (qr - pr).store(even + m);
        (pi + qi).store(oddDown + m);
        (qi - pi).store(upperEven + m);
        (pr + qr).store(upperDown + m);
    }
    float* v = bank.v + bank.position;
    for (int m = 0; m < 32; m += 4) {
        V::storeInterleaved(v + 2 * m, V::load(even + m), V::reverse(V::load(oddDown + 28 - m)));
        V::storeInterleaved(v + 64 + 2 * m, V::load(upperEven + m), V::reverse(V::load(upperDown + 28 - m)));
    }
    // v(256 i + j) and v(256 i + 192 + j), j below 64, each lie inside one 128-value block of the ring.
    const float* early[5];
    const float* late[5];
    for (int i = 0; i < 5; ++i) {
        early[i] = bank.v + (bank.position + 256 * i) % 1280;
        late[i] = bank.v + (bank.position + 256 * i + 192) % 1280;
    }
    for (int j = 0; j < 64; j += 4) {
        V sum = V::set1(0.0f);
        for (int i = 0; i < 5; ++i)
            sum = sum + (V::load(early[i] + j) * V::load(window + 128 * i + j) +
                         V::load(late[i] + j) * V::load(window + 128 * i + 64 + j));
        V::storePcm(output + j, sum);
    }
}

struct qmfKernels {
    void (*analysis)(sbrQmfAnalysis&, const float*, const int16_t*, float*, float*);
    void (*synthesis)(sbrQmfSynthesis&, const float*, const float*, const float*, int16_t*);
};

constexpr qmfKernels kScalar = {analysisSlot<lanes1>, synthesisSlot<lanes1>};
#if defined(__x86_64__) || defined(__SSE2__)
constexpr qmfKernels kSse2 = {analysisSlot<lanes4>, synthesisSlot<lanes4>};
constinit const KernelTable<qmfKernels> qmfKernelTable{&kScalar, &kSse2, &kSse2, &kSse2, &kSse2};
#else
constinit const KernelTable<qmfKernels> qmfKernelTable{&kScalar, &kScalar, &kScalar, &kScalar, &kScalar};
#endif

}  // namespace

void qmfAnalysisSlot(sbrQmfAnalysis& bank, const float* window, const int16_t* input, float* re, float* im) {
    qmfKernelTable.active().analysis(bank, window, input, re, im);
}

void qmfSynthesisSlot(sbrQmfSynthesis& bank, const float* window, const float* re, const float* im, int16_t* output) {
    qmfKernelTable.active().synthesis(bank, window, re, im, output);
}

}  // namespace sbr
}  // namespace Orvane
