// Four-wide kernels on 128-bit vectors, included by OrvaneFFTSSE2.cpp (plain SSE2) and by
// OrvaneFFTAVX.cpp (the same code with VEX encoding, for the passes that 256-bit vectors do not
// fit). The includer defines ORVANE_FFT_TARGET (a function attribute, possibly empty) and opens
// the namespace. Every step mirrors OrvaneFFTScalar.cpp element by element.
//
// Needs <emmintrin.h>, "FFT/OrvaneFFTKernels.h" and "FFT/OrvaneFFTTables.h".

#define ORVANE_V4 ORVANE_FFT_TARGET static inline __attribute__((always_inline))

struct C4 {
    __m128 r, i;
};

ORVANE_V4 C4 ld4(const float* re, const float* im, int n) { return {_mm_loadu_ps(re + n), _mm_loadu_ps(im + n)}; }
ORVANE_V4 void st4(float* re, float* im, int n, C4 v) {
    _mm_storeu_ps(re + n, v.r);
    _mm_storeu_ps(im + n, v.i);
}
ORVANE_V4 C4 add4(C4 a, C4 b) { return {_mm_add_ps(a.r, b.r), _mm_add_ps(a.i, b.i)}; }
ORVANE_V4 C4 sub4(C4 a, C4 b) { return {_mm_sub_ps(a.r, b.r), _mm_sub_ps(a.i, b.i)}; }
ORVANE_V4 C4 addI4(C4 a, C4 b) { return {_mm_sub_ps(a.r, b.i), _mm_add_ps(a.i, b.r)}; }
ORVANE_V4 C4 subI4(C4 a, C4 b) { return {_mm_add_ps(a.r, b.i), _mm_sub_ps(a.i, b.r)}; }
ORVANE_V4 C4 twiddle4(C4 x, __m128 c, __m128 s) {
    return {_mm_sub_ps(_mm_mul_ps(x.r, c), _mm_mul_ps(x.i, s)), _mm_add_ps(_mm_mul_ps(x.r, s), _mm_mul_ps(x.i, c))};
}

ORVANE_V4 void butterfly4x4(C4 a, C4 b1, C4 c1, C4 d1, C4& o0, C4& o1, C4& o2, C4& o3) {
    const C4 t0 = add4(a, c1), t1 = sub4(a, c1), t2 = add4(b1, d1), t3 = sub4(b1, d1);
    o0 = add4(t0, t2);
    o1 = sub4(t0, t2);
    o2 = addI4(t1, t3);
    o3 = subI4(t1, t3);
}

ORVANE_FFT_TARGET static void radix8Pass4(float* re, float* im, int n) {
    const int span = n / 8;
    const __m128 k = _mm_set1_ps(0.70710677f);
    for (int j = 0; j < span; j += 4) {
        C4 y[8];
        for (int m = 0; m < 4; ++m) {
            const C4 a = ld4(re, im, j + m * span), b = ld4(re, im, j + (m + 4) * span);
            y[m] = add4(a, b);
            y[m + 4] = sub4(a, b);
        }
        const C4 z0 = add4(y[0], y[2]), z2 = sub4(y[0], y[2]), z1 = add4(y[1], y[3]), z3 = sub4(y[1], y[3]);
        const C4 z4 = addI4(y[4], y[6]), z6 = subI4(y[4], y[6]), z5 = addI4(y[5], y[7]), z7 = subI4(y[5], y[7]);
        const C4 h5 = {_mm_mul_ps(k, _mm_sub_ps(z5.r, z5.i)), _mm_mul_ps(k, _mm_add_ps(z5.r, z5.i))};
        const __m128 h7r = _mm_mul_ps(k, _mm_add_ps(z7.r, z7.i)), h7i = _mm_mul_ps(k, _mm_sub_ps(z7.r, z7.i));
        st4(re, im, j, add4(z0, z1));
        st4(re, im, j + span, sub4(z0, z1));
        st4(re, im, j + 2 * span, addI4(z2, z3));
        st4(re, im, j + 3 * span, subI4(z2, z3));
        st4(re, im, j + 4 * span, add4(z4, h5));
        st4(re, im, j + 5 * span, sub4(z4, h5));
        st4(re, im, j + 6 * span, C4{_mm_sub_ps(z6.r, h7r), _mm_add_ps(z6.i, h7i)});
        st4(re, im, j + 7 * span, C4{_mm_add_ps(z6.r, h7r), _mm_sub_ps(z6.i, h7i)});
    }
}

ORVANE_FFT_TARGET static void noWeights4(float* re, float* im, int span) {
    for (int j = 0; j < span; j += 4) {
        C4 o0, o1, o2, o3;
        butterfly4x4(ld4(re, im, j), ld4(re, im, j + span), ld4(re, im, j + 2 * span), ld4(re, im, j + 3 * span),
                     o0, o1, o2, o3);
        st4(re, im, j, o0);
        st4(re, im, j + span, o1);
        st4(re, im, j + 2 * span, o2);
        st4(re, im, j + 3 * span, o3);
    }
}

// Twiddled radix-4 blocks first .. blocks-1 of a pass of the given span (span >= 4).
ORVANE_FFT_TARGET static void weightedBlocks4(float* re, float* im, int span, int first, int blocks) {
    for (int b = first; b < blocks; ++b) {
        const float* w = commonWeightsInt.data() + 6 * b;
        const __m128 c1 = _mm_set1_ps(w[0]), s1 = _mm_set1_ps(w[1]), c2 = _mm_set1_ps(w[2]),
                     s2 = _mm_set1_ps(w[3]), c3 = _mm_set1_ps(w[4]), s3 = _mm_set1_ps(w[5]);
        float* r = re + 4 * span * b;
        float* i = im + 4 * span * b;
        for (int j = 0; j < span; j += 4) {
            C4 o0, o1, o2, o3;
            butterfly4x4(ld4(r, i, j), twiddle4(ld4(r, i, j + span), c1, s1), twiddle4(ld4(r, i, j + 2 * span), c2, s2),
                         twiddle4(ld4(r, i, j + 3 * span), c3, s3), o0, o1, o2, o3);
            st4(r, i, j, o0);
            st4(r, i, j + span, o1);
            st4(r, i, j + 2 * span, o2);
            st4(r, i, j + 3 * span, o3);
        }
    }
}

// One group of the last pass: the four blocks at `from` + {0, N/2, N/4, 3N/4} (already loaded),
// transposed so that each vector holds one butterfly input of four consecutive outputs k.
ORVANE_V4 void transpose4(__m128& a, __m128& b, __m128& c, __m128& d) {
    const __m128 t0 = _mm_unpacklo_ps(a, b), t1 = _mm_unpacklo_ps(c, d);
    const __m128 t2 = _mm_unpackhi_ps(a, b), t3 = _mm_unpackhi_ps(c, d);
    a = _mm_movelh_ps(t0, t1);
    b = _mm_movehl_ps(t1, t0);
    c = _mm_movelh_ps(t2, t3);
    d = _mm_movehl_ps(t3, t2);
}

struct Group4 {
    C4 a, b, c, d;
};

ORVANE_V4 Group4 loadGroup4(const float* re, const float* im, int from, int q) {
    Group4 g{ld4(re, im, from), ld4(re, im, from + 2 * q), ld4(re, im, from + q), ld4(re, im, from + 3 * q)};
    transpose4(g.a.r, g.b.r, g.c.r, g.d.r);
    transpose4(g.a.i, g.b.i, g.c.i, g.d.i);
    return g;
}

ORVANE_V4 void finishGroup4(float* re, float* im, int to, int q, const Group4& g, const float* w) {
    C4 o0, o1, o2, o3;
    butterfly4x4(g.a, twiddle4(g.b, _mm_loadu_ps(w), _mm_loadu_ps(w + 4)),
                 twiddle4(g.c, _mm_loadu_ps(w + 8), _mm_loadu_ps(w + 12)),
                 twiddle4(g.d, _mm_loadu_ps(w + 16), _mm_loadu_ps(w + 20)), o0, o1, o2, o3);
    st4(re, im, to, o0);
    st4(re, im, to + 2 * q, o1);
    st4(re, im, to + q, o2);
    st4(re, im, to + 3 * q, o3);
}

ORVANE_FFT_TARGET static void lastPass4(float* re, float* im, int logSize) {
    const int q = (1 << logSize) / 4, bits = logSize - 4;
    const float* w = finalIntTable(logSize);
    for (unsigned g = 0; g < (1u << bits); ++g) {  // the order of forEachLastPassPair
        const unsigned r = reverseBits(g, bits);
        if (r < g) continue;
        const Group4 inG = loadGroup4(re, im, 4 * int(r), q);
        if (r == g) {
            finishGroup4(re, im, 4 * int(g), q, inG, w);
            w += 24;
            continue;
        }
        const Group4 inR = loadGroup4(re, im, 4 * int(g), q);
        finishGroup4(re, im, 4 * int(g), q, inG, w);
        finishGroup4(re, im, 4 * int(r), q, inR, w + 24);
        w += 48;
    }
}

// Reverses the four lanes (bins half-k-3 .. half-k loaded ascending become k .. k+3).
ORVANE_V4 __m128 rev4(__m128 v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 1, 2, 3)); }

// Shared shape of the split steps: four bins k = k0 .. k0+3 against half-k (reversed).
struct Split4 {
    __m128 c, s, ar, ai, br, bi;
};

ORVANE_V4 Split4 loadSplit4(const float* re, const float* im, const float* cs, int half, int quarter, int k0) {
    return {_mm_loadu_ps(cs + k0 - 1), _mm_loadu_ps(cs + quarter + k0 - 1), _mm_loadu_ps(re + k0),
            _mm_loadu_ps(im + k0), rev4(_mm_loadu_ps(re + half - k0 - 3)), rev4(_mm_loadu_ps(im + half - k0 - 3))};
}

ORVANE_FFT_TARGET static void realForwardSplit4(float* re, float* im, int logSize) {
    const int half = 1 << (logSize - 1), quarter = half / 2;
    const float* cs = realToComplexesTable(logSize);
    for (int k0 = 1; k0 <= quarter; k0 += 4) {
        const Split4 v = loadSplit4(re, im, cs, half, quarter, k0);
        const __m128 sum = _mm_add_ps(v.ar, v.br), diff = _mm_sub_ps(v.ai, v.bi);
        const __m128 p = _mm_add_ps(v.bi, v.ai), d = _mm_sub_ps(v.br, v.ar);
        const __m128 t1 = _mm_add_ps(_mm_mul_ps(v.c, p), _mm_mul_ps(v.s, d));
        const __m128 t2 = _mm_sub_ps(_mm_mul_ps(v.c, d), _mm_mul_ps(v.s, p));
        _mm_storeu_ps(re + k0, _mm_add_ps(sum, t1));
        _mm_storeu_ps(im + k0, _mm_add_ps(diff, t2));
        _mm_storeu_ps(re + half - k0 - 3, rev4(_mm_sub_ps(sum, t1)));
        _mm_storeu_ps(im + half - k0 - 3, rev4(_mm_sub_ps(t2, diff)));
    }
}

ORVANE_FFT_TARGET static void realInverseSplit4(float* re, float* im, int logSize) {
    const int half = 1 << (logSize - 1), quarter = half / 2;
    const float* cs = realToComplexesTable(logSize);
    for (int k0 = 1; k0 <= quarter; k0 += 4) {
        const Split4 v = loadSplit4(re, im, cs, half, quarter, k0);
        const __m128 sum = _mm_add_ps(v.ar, v.br), diff = _mm_sub_ps(v.ai, v.bi);
        const __m128 p = _mm_add_ps(v.bi, v.ai), d = _mm_sub_ps(v.ar, v.br);
        const __m128 t1 = _mm_add_ps(_mm_mul_ps(v.c, p), _mm_mul_ps(v.s, d));
        const __m128 t2 = _mm_sub_ps(_mm_mul_ps(v.c, d), _mm_mul_ps(v.s, p));
        _mm_storeu_ps(re + half - k0 - 3, rev4(_mm_add_ps(t1, sum)));
        _mm_storeu_ps(im + half - k0 - 3, rev4(_mm_sub_ps(t2, diff)));
        _mm_storeu_ps(re + k0, _mm_sub_ps(sum, t1));
        _mm_storeu_ps(im + k0, _mm_add_ps(diff, t2));
    }
}

// Fast arctangent, four lanes; see fastAtan2 in OrvaneFFTScalar.cpp.
ORVANE_V4 __m128 select4(__m128 mask, __m128 a, __m128 b) {  // mask ? a : b
    return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b));
}

ORVANE_V4 __m128 fastAtan2x4(__m128 y, __m128 x, __m128 scale, __m128 base1, __m128 base2) {
    const __m128 sign = _mm_set1_ps(-0.0f), zero = _mm_setzero_ps();
    const __m128 v = _mm_add_ps(_mm_andnot_ps(sign, y), _mm_set1_ps(1e-10f));
    const __m128 neg = _mm_cmplt_ps(x, zero);  // false for NaN, like the scalar branch
    const __m128 num = select4(neg, _mm_add_ps(x, v), _mm_sub_ps(x, v));
    const __m128 den = select4(neg, _mm_sub_ps(v, x), _mm_add_ps(x, v));
    const __m128 r = _mm_div_ps(num, den);
    const __m128 base = select4(neg, base2, base1);
    const __m128 r3 = _mm_mul_ps(_mm_mul_ps(r, r), r);
    const __m128 poly = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(-0.9817f), r), _mm_mul_ps(_mm_set1_ps(0.1963f), r3));
    const __m128 angle = _mm_add_ps(_mm_mul_ps(poly, scale), base);
    return _mm_xor_ps(angle, _mm_and_ps(_mm_cmplt_ps(y, zero), sign));
}

ORVANE_FFT_TARGET static void polarForwardSplit4(float* re, float* im, int logSize, const PolarConstants& pc) {
    const int half = 1 << (logSize - 1), quarter = half / 2;
    const float* cs = realToComplexesTable(logSize);
    const __m128 scale = _mm_set1_ps(pc.scale), base1 = _mm_set1_ps(pc.base1), base2 = _mm_set1_ps(pc.base2);
    for (int k0 = 1; k0 <= quarter; k0 += 4) {
        const Split4 v = loadSplit4(re, im, cs, half, quarter, k0);
        const __m128 sum = _mm_add_ps(v.ar, v.br), diff = _mm_sub_ps(v.ai, v.bi);
        const __m128 p = _mm_add_ps(v.bi, v.ai), d = _mm_sub_ps(v.br, v.ar);
        const __m128 t1 = _mm_add_ps(_mm_mul_ps(v.c, p), _mm_mul_ps(v.s, d));
        const __m128 t2 = _mm_sub_ps(_mm_mul_ps(v.c, d), _mm_mul_ps(v.s, p));
        const __m128 xa = _mm_add_ps(sum, t1), ya = _mm_add_ps(diff, t2);
        const __m128 xb = _mm_sub_ps(sum, t1), yb = _mm_sub_ps(t2, diff);
        const __m128 ma = _mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(xa, xa), _mm_mul_ps(ya, ya)));
        const __m128 mb = _mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(xb, xb), _mm_mul_ps(yb, yb)));
        const __m128 pa = fastAtan2x4(ya, xa, scale, base1, base2);
        const __m128 pb = fastAtan2x4(yb, xb, scale, base1, base2);
        _mm_storeu_ps(re + k0, ma);
        _mm_storeu_ps(im + k0, pa);
        _mm_storeu_ps(re + half - k0 - 3, rev4(mb));
        _mm_storeu_ps(im + half - k0 - 3, rev4(pb));
    }
}

// Fast sine of π·g, four lanes; see fastSinHalfTurns in OrvaneFFTScalar.cpp.
ORVANE_V4 __m128 fastSin4(__m128 g) {
    const __m128 rounder = _mm_set1_ps(25165824.0f), abs = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    const __m128 m = _mm_sub_ps(g, _mm_sub_ps(_mm_add_ps(g, rounder), rounder));
    const __m128 s = _mm_sub_ps(m, _mm_mul_ps(m, _mm_and_ps(m, abs)));
    return _mm_mul_ps(s, _mm_add_ps(_mm_set1_ps(3.1f), _mm_mul_ps(_mm_set1_ps(3.6f), _mm_and_ps(s, abs))));
}

ORVANE_V4 void polarToRect4(__m128 mag, __m128 phase, __m128 e, __m128& re, __m128& im) {
    const __m128 g = _mm_mul_ps(phase, e);
    const __m128 sine = fastSin4(g), cosine = fastSin4(_mm_add_ps(g, _mm_set1_ps(0.5f)));
    re = _mm_mul_ps(mag, cosine);
    im = _mm_mul_ps(mag, sine);
}

ORVANE_FFT_TARGET static void polarInverseSplit4(float* mag, float* ph, int logSize, float phaseToHalfTurns) {
    const int half = 1 << (logSize - 1), quarter = half / 2;
    const float* cs = realToComplexesTable(logSize);
    const __m128 e = _mm_set1_ps(phaseToHalfTurns);
    for (int k0 = 1; k0 <= quarter; k0 += 4) {
        const __m128 c = _mm_loadu_ps(cs + k0 - 1), s = _mm_loadu_ps(cs + quarter + k0 - 1);
        __m128 ar, ai, br, bi;
        polarToRect4(_mm_loadu_ps(mag + k0), _mm_loadu_ps(ph + k0), e, ar, ai);
        polarToRect4(rev4(_mm_loadu_ps(mag + half - k0 - 3)), rev4(_mm_loadu_ps(ph + half - k0 - 3)), e, br, bi);
        const __m128 sum = _mm_add_ps(ar, br), diff = _mm_sub_ps(ai, bi);
        const __m128 p = _mm_add_ps(bi, ai), d = _mm_sub_ps(ar, br);
        const __m128 t1 = _mm_add_ps(_mm_mul_ps(c, p), _mm_mul_ps(s, d));
        const __m128 t2 = _mm_sub_ps(_mm_mul_ps(c, d), _mm_mul_ps(s, p));
        _mm_storeu_ps(mag + half - k0 - 3, rev4(_mm_add_ps(t1, sum)));
        _mm_storeu_ps(ph + half - k0 - 3, rev4(_mm_sub_ps(t2, diff)));
        _mm_storeu_ps(mag + k0, _mm_sub_ps(sum, t1));
        _mm_storeu_ps(ph + k0, _mm_add_ps(diff, t2));
    }
}

ORVANE_FFT_TARGET static void complexCore4(float* re, float* im, int logSize) {
    const int n = 1 << logSize;
    int span;
    if (logSize & 1) {
        radix8Pass4(re, im, n);
        span = n / 32;
    } else {
        noWeights4(re, im, n / 4);
        span = n / 16;
    }
    for (; span >= 4; span /= 4) {
        noWeights4(re, im, span);
        weightedBlocks4(re, im, span, 1, n / (4 * span));
    }
    lastPass4(re, im, logSize);
}

#undef ORVANE_V4
