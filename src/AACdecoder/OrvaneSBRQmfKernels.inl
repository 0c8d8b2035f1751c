// The QMF banks' slot functions, written once over lane vocabularies and included, inside an
// unnamed namespace, by OrvaneSBRQmf.cpp (scalar and SSE2) and OrvaneSBRQmfAVX2.cpp.
//
// A vocabulary V has `width` lanes and: load, store, loadTable (four table values, repeated
// in every group of four lanes), set1, +, -, *, transpose (4 x 4 within each group of four lanes),
// loadEven / loadOdd (every second value from 2 x width), reverse, storeInterleaved,
// pcmReversed (16-bit samples in reverse order as floats) and storePcm (saturated, truncated
// toward zero). Every vocabulary runs the same float operations per element in the same order.
//
// The includer defines ORVANE_QMF_TARGET (a function attribute, possibly empty) and includes
// "OrvaneSBRQmfKernels.h".

#if defined(__x86_64__) || defined(__SSE2__)
// Four SSE lanes (VEX-encoded where the includer's target allows it).
struct lanes4 {
    static constexpr int width = 4;
    __m128 v;
    static ORVANE_QMF_TARGET lanes4 load(const float* p) { return {_mm_loadu_ps(p)}; }
    ORVANE_QMF_TARGET void store(float* p) const { _mm_storeu_ps(p, v); }
    static ORVANE_QMF_TARGET lanes4 loadTable(const float* p) { return load(p); }
    static ORVANE_QMF_TARGET lanes4 set1(float x) { return {_mm_set1_ps(x)}; }
    friend ORVANE_QMF_TARGET lanes4 operator+(lanes4 a, lanes4 b) { return {_mm_add_ps(a.v, b.v)}; }
    friend ORVANE_QMF_TARGET lanes4 operator-(lanes4 a, lanes4 b) { return {_mm_sub_ps(a.v, b.v)}; }
    friend ORVANE_QMF_TARGET lanes4 operator*(lanes4 a, lanes4 b) { return {_mm_mul_ps(a.v, b.v)}; }
    static ORVANE_QMF_TARGET void transpose(lanes4& a, lanes4& b, lanes4& c, lanes4& d) { _MM_TRANSPOSE4_PS(a.v, b.v, c.v, d.v); }
    static ORVANE_QMF_TARGET lanes4 loadEven(const float* p) {
        return {_mm_shuffle_ps(_mm_loadu_ps(p), _mm_loadu_ps(p + 4), _MM_SHUFFLE(2, 0, 2, 0))};
    }
    static ORVANE_QMF_TARGET lanes4 loadOdd(const float* p) {
        return {_mm_shuffle_ps(_mm_loadu_ps(p), _mm_loadu_ps(p + 4), _MM_SHUFFLE(3, 1, 3, 1))};
    }
    static ORVANE_QMF_TARGET lanes4 reverse(lanes4 a) { return {_mm_shuffle_ps(a.v, a.v, _MM_SHUFFLE(0, 1, 2, 3))}; }
    static ORVANE_QMF_TARGET void storeInterleaved(float* p, lanes4 a, lanes4 b) {
        _mm_storeu_ps(p, _mm_unpacklo_ps(a.v, b.v));
        _mm_storeu_ps(p + 4, _mm_unpackhi_ps(a.v, b.v));
    }
    static ORVANE_QMF_TARGET lanes4 pcmReversed(const int16_t* p) {
        const __m128i w = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
        const __m128i d = _mm_srai_epi32(_mm_unpacklo_epi16(w, w), 16);
        const __m128 f = _mm_cvtepi32_ps(d);
        return {_mm_shuffle_ps(f, f, _MM_SHUFFLE(0, 1, 2, 3))};
    }
    // max(x, -32768) keeps -32768 for a NaN x, as std::max(-32768.0f, x) does; min likewise.
    static ORVANE_QMF_TARGET void storePcm(int16_t* p, lanes4 a) {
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
ORVANE_QMF_TARGET inline cplx<V> operator+(cplx<V> a, cplx<V> b) { return {a.r + b.r, a.i + b.i}; }
template <class V>
ORVANE_QMF_TARGET inline cplx<V> operator-(cplx<V> a, cplx<V> b) { return {a.r - b.r, a.i - b.i}; }
// a times e^(+-i pi / 2): +i for the positive exponent, -i for the negative.
template <class V, bool kNegative>
ORVANE_QMF_TARGET inline cplx<V> quarterTurn(cplx<V> a) {
    if constexpr (kNegative) return {a.i, V::set1(0.0f) - a.r};
    else return {V::set1(0.0f) - a.i, a.r};
}
template <class V>
ORVANE_QMF_TARGET inline cplx<V> rotate(cplx<V> a, V c, V s) { return {a.r * c - a.i * s, a.r * s + a.i * c}; }

// Four-point DFT of a0 .. a3 in place.
template <class V, bool kNegative>
ORVANE_QMF_TARGET inline void dft4(cplx<V>& a0, cplx<V>& a1, cplx<V>& a2, cplx<V>& a3) {
    const cplx<V> s02 = a0 + a2, d02 = a0 - a2, s13 = a1 + a3, d13 = quarterTurn<V, kNegative>(a1 - a3);
    a0 = s02 + s13;
    a2 = s02 - s13;
    a1 = d02 + d13;
    a3 = d02 - d13;
}

// X(k) = sum_n x(n) e^(+-2 pi i n k / 32), in place, unscaled; n = 8 n1 + n2, k = k1 + 4 k2. Each
// group of four lanes of V carries one transform: P is float* for a four-lane V, or a pointer
// pair for two transforms side by side.
template <class V, bool kNegative, class P>
ORVANE_QMF_TARGET inline void fft32(P re, P im, const qmfdetail::rotationTables& t) {
    cplx<V> rows[8];  // rows[n2]: lanes k1
    for (int half = 0; half < 2; ++half) {
        cplx<V> y[4];
        for (int n1 = 0; n1 < 4; ++n1) y[n1] = {V::load(re + (8 * n1 + 4 * half)), V::load(im + (8 * n1 + 4 * half))};
        dft4<V, kNegative>(y[0], y[1], y[2], y[3]);
        for (int k1 = 1; k1 < 4; ++k1)
            y[k1] = rotate(y[k1], V::loadTable(t.fftCos[k1 - 1] + 4 * half),
                           V::loadTable(t.fftSin[kNegative][k1 - 1] + 4 * half));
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

// Analysis: W for the windows and rotations, F (four lanes) for the FFT; `even` holds the window's
// coefficients c(2n), n = 0 .. 319.
template <class W, class F>
ORVANE_QMF_TARGET void analysisSlot(sbrQmfAnalysis& bank, const float* even, const int16_t* input, float* re,
                                    float* im) {
    constexpr int w = W::width;
    bank.position = bank.position == 0 ? 288 : bank.position - 32;
    float* x = bank.x + bank.position;
    for (int q = 0; q < 32; q += w) {
        const W r = W::pcmReversed(input + q);
        r.store(x + 32 - w - q);
        r.store(x + 352 - w - q);
    }
    float u[64];
    for (int n = 0; n < 64; n += w) {
        W sum = W::set1(0.0f);
        for (int j = 0; j < 5; ++j) sum = sum + W::load(x + n + 64 * j) * W::load(even + n + 64 * j);
        sum.store(u + n);
    }
    const qmfdetail::rotationTables& t = qmfdetail::tables();
    float cr[32], ci[32];
    for (int m = 0; m < 32; m += w) {
        const W a = W::loadEven(u + 2 * m), b = W::loadOdd(u + 2 * m), c = W::load(t.preCos + m), s = W::load(t.preSin + m);
        (a * c - b * s).store(cr + m);
        (a * s + b * c).store(ci + m);
    }
    fft32<F, false>(cr, ci, t);
    for (int k = 0; k < 32; k += w) {
        const W pr = W::load(cr + k), pi = W::load(ci + k);
        // C(31 - k), unconjugated
        const W qr = W::reverse(W::load(cr + 32 - w - k)), qi = W::reverse(W::load(ci + 32 - w - k));
        const W gc = W::load(t.gCos + k), gs = W::load(t.gSin + k), dc = W::load(t.dCos + k), ds = W::load(t.dSin + k);
        ((gc * pr - gs * pi) + (dc * qr + ds * qi)).store(re + k);
        ((gc * pi + gs * pr) + (ds * qr - dc * qi)).store(im + k);
    }
}

// Synthesis: W for the windows and rotations; the two FFTs through fftPair(cr, ci, sr, si, t).
template <class W, void (*fftPair)(float*, float*, float*, float*, const qmfdetail::rotationTables&)>
ORVANE_QMF_TARGET void synthesisSlot(sbrQmfSynthesis& bank, const float* window, const float* re, const float* im,
                                     int16_t* output) {
    constexpr int w = W::width;
    bank.position = bank.position == 0 ? 1152 : bank.position - 128;
    const qmfdetail::rotationTables& t = qmfdetail::tables();
    // c: the DCT-IV of the real parts; s: the DCT-IV of the reversed imaginary parts.
    float cr[32], ci[32], sr[32], si[32];
    for (int m = 0; m < 32; m += w) {
        const W a = W::loadEven(re + 2 * m), b = W::reverse(W::loadOdd(re + 64 - 2 * w - 2 * m));
        const W c = W::reverse(W::loadOdd(im + 64 - 2 * w - 2 * m)), d = W::loadEven(im + 2 * m);
        const W ic = W::load(t.inCos + m), is = W::load(t.inSin + m);
        (a * ic - b * is).store(cr + m);
        (a * is + b * ic).store(ci + m);
        (c * ic - d * is).store(sr + m);
        (c * is + d * ic).store(si + m);
    }
    fftPair(cr, ci, sr, si, t);
    // v(2m), v(63 - 2m), v(64 + 2m) and v(127 - 2m) from the two rotated transforms.
    float even[32], oddDown[32], upperEven[32], upperDown[32];
    for (int m = 0; m < 32; m += w) {
        const W oc = W::load(t.outCos + m), os = W::load(t.outSin + m);
        const W c0 = W::load(cr + m), c1 = W::load(ci + m), s0 = W::load(sr + m), s1 = W::load(si + m);
        const W pr = c0 * oc - c1 * os, pi = c0 * os + c1 * oc;
        const W qr = s0 * oc - s1 * os, qi = s0 * os + s1 * oc;
        (qr - pr).store(even + m);
        (pi + qi).store(oddDown + m);
        (qi - pi).store(upperEven + m);
        (pr + qr).store(upperDown + m);
    }
    float* v = bank.v + bank.position;
    for (int m = 0; m < 32; m += w) {
        W::storeInterleaved(v + 2 * m, W::load(even + m), W::reverse(W::load(oddDown + 32 - w - m)));
        W::storeInterleaved(v + 64 + 2 * m, W::load(upperEven + m), W::reverse(W::load(upperDown + 32 - w - m)));
    }
    // v(256 i + j) and v(256 i + 192 + j), j below 64, each lie inside one 128-value block of the ring.
    const float* early[5];
    const float* late[5];
    for (int i = 0; i < 5; ++i) {
        early[i] = bank.v + (bank.position + 256 * i) % 1280;
        late[i] = bank.v + (bank.position + 256 * i + 192) % 1280;
    }
    for (int j = 0; j < 64; j += w) {
        W sum = W::set1(0.0f);
        for (int i = 0; i < 5; ++i)
            sum = sum + (W::load(early[i] + j) * W::load(window + 128 * i + j) +
                         W::load(late[i] + j) * W::load(window + 128 * i + 64 + j));
        W::storePcm(output + j, sum);
    }
}

// The synthesis's two FFTs one after the other, on a four-lane F.
template <class F>
ORVANE_QMF_TARGET void fftOneByOne(float* cr, float* ci, float* sr, float* si, const qmfdetail::rotationTables& t) {
    fft32<F, true>(cr, ci, t);
    fft32<F, true>(sr, si, t);
}
