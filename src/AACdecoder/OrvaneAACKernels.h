#pragma once
// Kernel sets of the AAC decoder: the small-magnitude dequantisation, and for the inverse MDCT the
// DCT-IV with its pre- and post-twiddle and the windowing, overlap-add and PCM conversion of a long
// block. The scalar set is the reference (twiddle, FFT, twiddle, then unfold and window as separate
// passes); the SSE2 and AVX2 sets do the same operations per element in the same order, with the
// unfolding folded into the passes around it, so every set gives the same bits.
#include <algorithm>
#include <cstdint>

#include "OrvaneKernelSets.h"

namespace Orvane::aac {

struct aacKernels {
    // Replaces groups of four values whose magnitudes are all below 16 by table[magnitude] with the
    // value's sign, from v on, stopping at the first group holding a larger magnitude or when fewer
    // than four of the count values are left; answers how many values it replaced.
    int (*dequantizeSmall)(int32_t* v, int count, const int32_t* table);
    // DCT-IV of m = 1024 or 128 Q5 values into out, each input scaled by `scale` (a power of two),
    // through an m/2-point complex FFT on `work` (real parts from 0, imaginary from 576). cs and
    // sn: cos and sin of pi (k + 1/8) / m for k below m/2.
    void (*dct4)(const int32_t* in, float* out, int m, float* work, float scale, const float* cs, const float* sn);
    // ONLY_LONG from the DCT-IV output y (1024 values): pcm[n] = the overlap plus the unfolded
    // block times the rising window; the overlap becomes the second half times the falling window
    // (both windows as their rising halves, 1024 values). `scratch` holds 2048 floats.
    void (*windowLong)(const float* y, const float* rise, const float* fall, float* overlap, int16_t* pcm,
                       float* scratch);
};

extern const KernelTable<aacKernels> aacKernelTable;

// s x 2^26 truncated toward zero; above 32766 gives 32767, below -32767 gives -32768.
inline int16_t toPcm(float s) {
    const float v = s * 67108864.0f;
    int t = static_cast<int>(std::min(std::max(v, -32768.0f), 32767.0f));
    t = v > 32766.0f ? 32767 : t;
    t = v < -32767.0f ? -32768 : t;
    return static_cast<int16_t>(t);
}

// The full 2m-sample inverse MDCT output from the DCT-IV y of m values.
inline void unfold(const float* y, float* x, int m) {
    const int h = m / 2;
    for (int i = 0; i < h; ++i) x[i] = y[h + i];
    for (int i = 0; i < m; ++i) x[h + i] = -y[m - 1 - i];
    for (int i = 0; i < h; ++i) x[h + m + i] = -y[i];
}

}  // namespace Orvane::aac
