// Vector kernels, written once over a vector width and included by OrvaneFFTSSE2.cpp (four lanes,
// plain SSE2) and by OrvaneFFTAVX.cpp (four lanes with VEX encoding, and eight lanes). Every step
// mirrors OrvaneFFTScalar.cpp element by element, which keeps all kernel sets bit-identical.
//
// The includer opens a namespace and defines ORVANE_FFT_TARGET (a function attribute, possibly
// empty) and the vector vocabulary: VF (type), VW (lanes), vadd, vsub, vmul, vdiv, vsqrt, vload,
// vstore (unaligned), vset1, vzero, vand, vandnot, vor, vxor, vcmplt (ordered: false for NaN),
// vrev (lanes reversed). With VW == 4 the last pass and a whole complex core are built too.
//
// Needs "FFT/OrvaneFFTKernels.h" and "FFT/OrvaneFFTTables.h".

#define ORVANE_V ORVANE_FFT_TARGET static inline __attribute__((always_inline))
// Not every includer uses every kernel (the AVX set takes its split steps from eight lanes).
#define ORVANE_KERNEL [[maybe_unused]] ORVANE_FFT_TARGET static

struct CV {
    VF r, i;
};

ORVANE_V CV ld(const float* re, const float* im, int n) { return {vload(re + n), vload(im + n)}; }
ORVANE_V void st(float* re, float* im, int n, CV v) {
    vstore(re + n, v.r);
    vstore(im + n, v.i);
}
ORVANE_V CV add(CV a, CV b) { return {vadd(a.r, b.r), vadd(a.i, b.i)}; }
ORVANE_V CV sub(CV a, CV b) { return {vsub(a.r, b.r), vsub(a.i, b.i)}; }
ORVANE_V CV addI(CV a, CV b) { return {vsub(a.r, b.i), vadd(a.i, b.r)}; }
ORVANE_V CV subI(CV a, CV b) { return {vadd(a.r, b.i), vsub(a.i, b.r)}; }
ORVANE_V CV twiddle(CV x, VF c, VF s) {
    return {vsub(vmul(x.r, c), vmul(x.i, s)), vadd(vmul(x.r, s), vmul(x.i, c))};
}

ORVANE_V void butterfly(CV a, CV b1, CV c1, CV d1, CV& o0, CV& o1, CV& o2, CV& o3) {
    const CV t0 = add(a, c1), t1 = sub(a, c1), t2 = add(b1, d1), t3 = sub(b1, d1);
    o0 = add(t0, t2);
    o1 = sub(t0, t2);
    o2 = addI(t1, t3);
    o3 = subI(t1, t3);
}

ORVANE_KERNEL void radix8Pass(float* re, float* im, int n) {
    const int span = n / 8;
    const VF k = vset1(0.70710677f);
    for (int j = 0; j < span; j += VW) {
        CV y[8];
        for (int m = 0; m < 4; ++m) {
            const CV a = ld(re, im, j + m * span), b = ld(re, im, j + (m + 4) * span);
            y[m] = add(a, b);
            y[m + 4] = sub(a, b);
        }
        const CV z0 = add(y[0], y[2]), z2 = sub(y[0], y[2]), z1 = add(y[1], y[3]), z3 = sub(y[1], y[3]);
        const CV z4 = addI(y[4], y[6]), z6 = subI(y[4], y[6]), z5 = addI(y[5], y[7]), z7 = subI(y[5], y[7]);
        const CV h5 = {vmul(k, vsub(z5.r, z5.i)), vmul(k, vadd(z5.r, z5.i))};
        const VF h7r = vmul(k, vadd(z7.r, z7.i)), h7i = vmul(k, vsub(z7.r, z7.i));
        st(re, im, j, add(z0, z1));
        st(re, im, j + span, sub(z0, z1));
        st(re, im, j + 2 * span, addI(z2, z3));
        st(re, im, j + 3 * span, subI(z2, z3));
        st(re, im, j + 4 * span, add(z4, h5));
        st(re, im, j + 5 * span, sub(z4, h5));
        st(re, im, j + 6 * span, CV{vsub(z6.r, h7r), vadd(z6.i, h7i)});
        st(re, im, j + 7 * span, CV{vadd(z6.r, h7r), vsub(z6.i, h7i)});
    }
}

ORVANE_KERNEL void noWeights(float* re, float* im, int span) {
    for (int j = 0; j < span; j += VW) {
        CV o0, o1, o2, o3;
        butterfly(ld(re, im, j), ld(re, im, j + span), ld(re, im, j + 2 * span), ld(re, im, j + 3 * span),
                     o0, o1, o2, o3);
        st(re, im, j, o0);
        st(re, im, j + span, o1);
        st(re, im, j + 2 * span, o2);
        st(re, im, j + 3 * span, o3);
    }
}

// Twiddled radix-4 blocks first .. blocks-1 of a pass of the given span (span >= 4).
ORVANE_KERNEL void weightedBlocks(float* re, float* im, int span, int first, int blocks) {
    for (int b = first; b < blocks; ++b) {
        const float* w = commonWeightsInt.data() + 6 * b;
        const VF c1 = vset1(w[0]), s1 = vset1(w[1]), c2 = vset1(w[2]),
                     s2 = vset1(w[3]), c3 = vset1(w[4]), s3 = vset1(w[5]);
        float* r = re + 4 * span * b;
        float* i = im + 4 * span * b;
        for (int j = 0; j < span; j += VW) {
            CV o0, o1, o2, o3;
            butterfly(ld(r, i, j), twiddle(ld(r, i, j + span), c1, s1), twiddle(ld(r, i, j + 2 * span), c2, s2),
                         twiddle(ld(r, i, j + 3 * span), c3, s3), o0, o1, o2, o3);
            st(r, i, j, o0);
            st(r, i, j + span, o1);
            st(r, i, j + 2 * span, o2);
            st(r, i, j + 3 * span, o3);
        }
    }
}

// Shared shape of the split steps: four bins k = k0 .. k0+3 against half-k (reversed).
struct SplitV {
    VF c, s, ar, ai, br, bi;
};

ORVANE_V SplitV loadSplit(const float* re, const float* im, const float* cs, int half, int quarter, int k0) {
    return {vload(cs + k0 - 1), vload(cs + quarter + k0 - 1), vload(re + k0),
            vload(im + k0), vrev(vload(re + half - k0 - (VW - 1))), vrev(vload(im + half - k0 - (VW - 1)))};
}

ORVANE_KERNEL void realForwardSplit(float* re, float* im, int logSize) {
    const int half = 1 << (logSize - 1), quarter = half / 2;
    const float* cs = realToComplexesTable(logSize);
    for (int k0 = 1; k0 <= quarter; k0 += VW) {
        const SplitV v = loadSplit(re, im, cs, half, quarter, k0);
        const VF sum = vadd(v.ar, v.br), diff = vsub(v.ai, v.bi);
        const VF p = vadd(v.bi, v.ai), d = vsub(v.br, v.ar);
        const VF t1 = vadd(vmul(v.c, p), vmul(v.s, d));
        const VF t2 = vsub(vmul(v.c, d), vmul(v.s, p));
        vstore(re + k0, vadd(sum, t1));
        vstore(im + k0, vadd(diff, t2));
        vstore(re + half - k0 - (VW - 1), vrev(vsub(sum, t1)));
        vstore(im + half - k0 - (VW - 1), vrev(vsub(t2, diff)));
    }
}

ORVANE_KERNEL void realInverseSplit(float* re, float* im, int logSize) {
    const int half = 1 << (logSize - 1), quarter = half / 2;
    const float* cs = realToComplexesTable(logSize);
    for (int k0 = 1; k0 <= quarter; k0 += VW) {
        const SplitV v = loadSplit(re, im, cs, half, quarter, k0);
        const VF sum = vadd(v.ar, v.br), diff = vsub(v.ai, v.bi);
        const VF p = vadd(v.bi, v.ai), d = vsub(v.ar, v.br);
        const VF t1 = vadd(vmul(v.c, p), vmul(v.s, d));
        const VF t2 = vsub(vmul(v.c, d), vmul(v.s, p));
        vstore(re + half - k0 - (VW - 1), vrev(vadd(t1, sum)));
        vstore(im + half - k0 - (VW - 1), vrev(vsub(t2, diff)));
        vstore(re + k0, vsub(sum, t1));
        vstore(im + k0, vadd(diff, t2));
    }
}

// Fast arctangent, four lanes; see fastAtan2 in OrvaneFFTScalar.cpp.
ORVANE_V VF selectv(VF mask, VF a, VF b) {  // mask ? a : b
    return vor(vand(mask, a), vandnot(mask, b));
}

ORVANE_V VF fastAtan2v(VF y, VF x, VF scale, VF base1, VF base2) {
    const VF sign = vset1(-0.0f), zero = vzero();
    const VF v = vadd(vandnot(sign, y), vset1(1e-10f));
    const VF neg = vcmplt(x, zero);  // false for NaN, like the scalar branch
    const VF num = selectv(neg, vadd(x, v), vsub(x, v));
    const VF den = selectv(neg, vsub(v, x), vadd(x, v));
    const VF r = vdiv(num, den);
    const VF base = selectv(neg, base2, base1);
    const VF r3 = vmul(vmul(r, r), r);
    const VF poly = vadd(vmul(vset1(-0.9817f), r), vmul(vset1(0.1963f), r3));
    const VF angle = vadd(vmul(poly, scale), base);
    return vxor(angle, vand(vcmplt(y, zero), sign));
}

ORVANE_KERNEL void polarForwardSplit(float* re, float* im, int logSize, const PolarConstants& pc) {
    const int half = 1 << (logSize - 1), quarter = half / 2;
    const float* cs = realToComplexesTable(logSize);
    const VF scale = vset1(pc.scale), base1 = vset1(pc.base1), base2 = vset1(pc.base2);
    for (int k0 = 1; k0 <= quarter; k0 += VW) {
        const SplitV v = loadSplit(re, im, cs, half, quarter, k0);
        const VF sum = vadd(v.ar, v.br), diff = vsub(v.ai, v.bi);
        const VF p = vadd(v.bi, v.ai), d = vsub(v.br, v.ar);
        const VF t1 = vadd(vmul(v.c, p), vmul(v.s, d));
        const VF t2 = vsub(vmul(v.c, d), vmul(v.s, p));
        const VF xa = vadd(sum, t1), ya = vadd(diff, t2);
        const VF xb = vsub(sum, t1), yb = vsub(t2, diff);
        const VF ma = vsqrt(vadd(vmul(xa, xa), vmul(ya, ya)));
        const VF mb = vsqrt(vadd(vmul(xb, xb), vmul(yb, yb)));
        const VF pa = fastAtan2v(ya, xa, scale, base1, base2);
        const VF pb = fastAtan2v(yb, xb, scale, base1, base2);
        vstore(re + k0, ma);
        vstore(im + k0, pa);
        vstore(re + half - k0 - (VW - 1), vrev(mb));
        vstore(im + half - k0 - (VW - 1), vrev(pb));
    }
}

// Fast sine of π·g, four lanes; see fastSinHalfTurns in OrvaneFFTScalar.cpp.
ORVANE_V VF fastSinv(VF g) {
    const VF rounder = vset1(25165824.0f), sign = vset1(-0.0f);
    const VF m = vsub(g, vsub(vadd(g, rounder), rounder));
    const VF s = vsub(m, vmul(m, vandnot(sign, m)));
    return vmul(s, vadd(vset1(3.1f), vmul(vset1(3.6f), vandnot(sign, s))));
}

ORVANE_V void polarToRect(VF mag, VF phase, VF e, VF& re, VF& im) {
    const VF g = vmul(phase, e);
    const VF sine = fastSinv(g), cosine = fastSinv(vadd(g, vset1(0.5f)));
    re = vmul(mag, cosine);
    im = vmul(mag, sine);
}

ORVANE_KERNEL void polarInverseSplit(float* mag, float* ph, int logSize, float phaseToHalfTurns) {
    const int half = 1 << (logSize - 1), quarter = half / 2;
    const float* cs = realToComplexesTable(logSize);
    const VF e = vset1(phaseToHalfTurns);
    for (int k0 = 1; k0 <= quarter; k0 += VW) {
        const VF c = vload(cs + k0 - 1), s = vload(cs + quarter + k0 - 1);
        VF ar, ai, br, bi;
        polarToRect(vload(mag + k0), vload(ph + k0), e, ar, ai);
        polarToRect(vrev(vload(mag + half - k0 - (VW - 1))), vrev(vload(ph + half - k0 - (VW - 1))), e, br, bi);
        const VF sum = vadd(ar, br), diff = vsub(ai, bi);
        const VF p = vadd(bi, ai), d = vsub(ar, br);
        const VF t1 = vadd(vmul(c, p), vmul(s, d));
        const VF t2 = vsub(vmul(c, d), vmul(s, p));
        vstore(mag + half - k0 - (VW - 1), vrev(vadd(t1, sum)));
        vstore(ph + half - k0 - (VW - 1), vrev(vsub(t2, diff)));
        vstore(mag + k0, vsub(sum, t1));
        vstore(ph + k0, vadd(diff, t2));
    }
}

#if VW == 4
// One group of the last pass: the four blocks at `from` + {0, N/2, N/4, 3N/4} (already loaded),
// transposed so that each vector holds one butterfly input of four consecutive outputs k.
ORVANE_V void transpose4(VF& a, VF& b, VF& c, VF& d) {
    const VF t0 = _mm_unpacklo_ps(a, b), t1 = _mm_unpacklo_ps(c, d);
    const VF t2 = _mm_unpackhi_ps(a, b), t3 = _mm_unpackhi_ps(c, d);
    a = _mm_movelh_ps(t0, t1);
    b = _mm_movehl_ps(t1, t0);
    c = _mm_movelh_ps(t2, t3);
    d = _mm_movehl_ps(t3, t2);
}

struct Group4 {
    CV a, b, c, d;
};

ORVANE_V Group4 loadGroup4(const float* re, const float* im, int from, int q) {
    Group4 g{ld(re, im, from), ld(re, im, from + 2 * q), ld(re, im, from + q), ld(re, im, from + 3 * q)};
    transpose4(g.a.r, g.b.r, g.c.r, g.d.r);
    transpose4(g.a.i, g.b.i, g.c.i, g.d.i);
    return g;
}

ORVANE_V void finishGroup4(float* re, float* im, int to, int q, const Group4& g, const float* w) {
    CV o0, o1, o2, o3;
    butterfly(g.a, twiddle(g.b, vload(w), vload(w + 4)),
                 twiddle(g.c, vload(w + 8), vload(w + 12)),
                 twiddle(g.d, vload(w + 16), vload(w + 20)), o0, o1, o2, o3);
    st(re, im, to, o0);
    st(re, im, to + 2 * q, o1);
    st(re, im, to + q, o2);
    st(re, im, to + 3 * q, o3);
}

ORVANE_KERNEL void lastPass4(float* re, float* im, int logSize) {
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

ORVANE_KERNEL void complexCore4(float* re, float* im, int logSize) {
    const int n = 1 << logSize;
    int span;
    if (logSize & 1) {
        radix8Pass(re, im, n);
        span = n / 32;
    } else {
        noWeights(re, im, n / 4);
        span = n / 16;
    }
    for (; span >= 4; span /= 4) {
        noWeights(re, im, span);
        weightedBlocks(re, im, span, 1, n / (4 * span));
    }
    lastPass4(re, im, logSize);
}

#endif  // VW == 4

#undef ORVANE_V
#undef ORVANE_KERNEL
