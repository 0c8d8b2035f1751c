// The vector forms of the inverse-MDCT kernels, written once over a vocabulary that the including
// file defines for its width VW (floats per vector VF, with ORVANE_VOCAB marking its functions):
// vload, vstore, vset1, vadd, vsub, vmul, vneg (sign flip), vrev (lanes reversed), vtwiddleIn (the
// pre-twiddle's inputs a and b of VW values from k), vstorePair (two vectors interleaved) and
// vpcmStore (2 VW samples of toPcm); ORVANE_KERNEL marks the kernels. Per element the operations
// are those of the scalar kernels.

ORVANE_KERNEL void dct4Vec(const int32_t* in, float* out, int m, float* work, float scale, const float* cs,
                           const float* sn) {
    const int half = m / 2;
    float* re = work;
    float* im = work + 576;
    const VF sc = vset1(scale);
    for (int k = 0; k < half; k += VW) {
        VF a, b;  // in[2k], in[2k + 2], ... and in[m - 1 - 2k], in[m - 3 - 2k], ..., scaled
        vtwiddleIn(in, m, k, sc, a, b);
        const VF c = vload(cs + k), s = vload(sn + k);
        vstore(re + k, vadd(vmul(a, c), vmul(b, s)));
        vstore(im + k, vsub(vmul(b, c), vmul(a, s)));
    }
    FFTComplex(re, im, m == 1024 ? 9 : 6, true);
    // Block k (values k .. k + VW - 1) and its mirror block j = half - VW - k together: out[2k + 1]
    // is the negated imaginary result of half - 1 - k, which the mirror block holds.
    for (int k = 0; k < half / 2; k += VW) {
        const int j = half - VW - k;
        const VF ck = vload(cs + k), sk = vload(sn + k), rk = vload(re + k), ik = vload(im + k);
        const VF cj = vload(cs + j), sj = vload(sn + j), rj = vload(re + j), ij = vload(im + j);
        const VF urk = vadd(vmul(rk, ck), vmul(ik, sk)), uik = vsub(vmul(ik, ck), vmul(rk, sk));
        const VF urj = vadd(vmul(rj, cj), vmul(ij, sj)), uij = vsub(vmul(ij, cj), vmul(rj, sj));
        vstorePair(out + 2 * k, urk, vrev(vneg(uij)));
        vstorePair(out + 2 * j, urj, vrev(vneg(uik)));
    }
}

// The unfolded block x[n] read straight from y: x[n] = y[512 + n] (n < 512), -y[1535 - n] (512 ..
// 1535), -y[n - 1536] (from 1536).
ORVANE_KERNEL void windowLongVec(const float* y, const float* rise, const float* fall, float* overlap, int16_t* pcm,
                                 float*) {
    for (int n = 0; n < 1024; n += 2 * VW) {
        const VF x0 = n < 512 ? vload(y + 512 + n) : vneg(vrev(vload(y + 1536 - VW - n)));
        const VF x1 = n < 512 ? vload(y + 512 + VW + n) : vneg(vrev(vload(y + 1536 - 2 * VW - n)));
        vpcmStore(pcm + n, vadd(vload(overlap + n), vmul(x0, vload(rise + n))),
                  vadd(vload(overlap + n + VW), vmul(x1, vload(rise + n + VW))));
    }
    for (int n = 0; n < 1024; n += VW) {
        // x[1024 + n]: -y[511 - n] below 512, -y[n - 512] from there.
        const VF x = n < 512 ? vneg(vrev(vload(y + 512 - VW - n))) : vneg(vload(y + n - 512));
        vstore(overlap + n, vmul(x, vrev(vload(fall + 1024 - VW - n))));
    }
}
