#pragma once
// Internal to the effects: the filter's four-frame block form, its per-frame recursion and its
// history, and a split of Filter::process for an effect that runs several filters over the same
// frames in one pass (the guitar distortion's cascade). The one-pass code and Filter::process use
// the same steps, so their outputs are the same bits.
#include <cmath>

#include "FX/OrvaneFilter.h"

#if defined(__SSE2__) || defined(__x86_64__)
#include <emmintrin.h>
#define ORVANE_FILTER_SSE 1
#endif

namespace Orvane {

// Direct form I, four frames at a time: y[n..n+3] = M x (x[n+3], x[n+2], x[n+1], x[n], x[n-1],
// x[n-2], y[n-1], y[n-2]); stored column by column, 4 rows each.
struct alignas(16) BlockCoefficients {
    float m[32];
    float b0() const { return m[3 * 4]; }
    float b1() const { return m[4 * 4]; }
    float b2() const { return m[5 * 4]; }
    float c1() const { return m[6 * 4]; }
    float c2() const { return m[7 * 4]; }
};

// Per channel x[n-2], x[n-1], y[n-2], y[n-1]; left channel first.
struct History {
    float v[8];
};

inline void resetNonFinite(History& h) {
    for (float& v : h.v)
        if (!std::isfinite(v)) v = 0.0f;
}

// One frame of one channel through row 0 of the set; hist is that channel's four values.
inline float frameStep(const BlockCoefficients& k, float x, float* hist) {
    const float y = k.b0() * x + k.b1() * hist[1] + k.b2() * hist[0] + k.c1() * hist[3] + k.c2() * hist[2];
    hist[0] = hist[1];
    hist[1] = x;
    hist[2] = hist[3];
    hist[3] = y;
    return y;
}

#if ORVANE_FILTER_SSE
// The history of both channels as broadcast registers, for runs of the stereo block form.
struct StereoLanes {
    __m128 xm2L, xm1L, ym2L, ym1L, xm2R, xm1R, ym2R, ym1R;

    void load(const History& h) {
        xm2L = _mm_set1_ps(h.v[0]);
        xm1L = _mm_set1_ps(h.v[1]);
        ym2L = _mm_set1_ps(h.v[2]);
        ym1L = _mm_set1_ps(h.v[3]);
        xm2R = _mm_set1_ps(h.v[4]);
        xm1R = _mm_set1_ps(h.v[5]);
        ym2R = _mm_set1_ps(h.v[6]);
        ym1R = _mm_set1_ps(h.v[7]);
    }
    void store(History& h) const {
        h.v[0] = _mm_cvtss_f32(xm2L);
        h.v[1] = _mm_cvtss_f32(xm1L);
        h.v[2] = _mm_cvtss_f32(ym2L);
        h.v[3] = _mm_cvtss_f32(ym1L);
        h.v[4] = _mm_cvtss_f32(xm2R);
        h.v[5] = _mm_cvtss_f32(xm1R);
        h.v[6] = _mm_cvtss_f32(ym2R);
        h.v[7] = _mm_cvtss_f32(ym1R);
    }
};

// Four stereo frames through the block form: l and r hold frames n..n+3 of each channel and
// become the output; m is the set's 8 columns. The sums run in one fixed order.
inline void stereoBlockStep(const __m128* m, StereoLanes& h, __m128& l, __m128& r) {
    const __m128 x0L = _mm_shuffle_ps(l, l, _MM_SHUFFLE(0, 0, 0, 0));
    const __m128 x1L = _mm_shuffle_ps(l, l, _MM_SHUFFLE(1, 1, 1, 1));
    const __m128 x2L = _mm_shuffle_ps(l, l, _MM_SHUFFLE(2, 2, 2, 2));
    const __m128 x3L = _mm_shuffle_ps(l, l, _MM_SHUFFLE(3, 3, 3, 3));
    const __m128 x0R = _mm_shuffle_ps(r, r, _MM_SHUFFLE(0, 0, 0, 0));
    const __m128 x1R = _mm_shuffle_ps(r, r, _MM_SHUFFLE(1, 1, 1, 1));
    const __m128 x2R = _mm_shuffle_ps(r, r, _MM_SHUFFLE(2, 2, 2, 2));
    const __m128 x3R = _mm_shuffle_ps(r, r, _MM_SHUFFLE(3, 3, 3, 3));
    const __m128 m0 = m[0], m1 = m[1], m2 = m[2], m3 = m[3], m4 = m[4], m5 = m[5], m6 = m[6], m7 = m[7];
    __m128 accL = _mm_mul_ps(m0, x3L);
    __m128 accR = _mm_mul_ps(m0, x3R);
    accL = _mm_add_ps(accL, _mm_mul_ps(m1, x2L));
    accR = _mm_add_ps(accR, _mm_mul_ps(m1, x2R));
    accL = _mm_add_ps(accL, _mm_mul_ps(m2, x1L));
    accR = _mm_add_ps(accR, _mm_mul_ps(m2, x1R));
    accL = _mm_add_ps(accL, _mm_mul_ps(m3, x0L));
    accR = _mm_add_ps(accR, _mm_mul_ps(m3, x0R));
    accL = _mm_add_ps(accL, _mm_mul_ps(m4, h.xm1L));
    accR = _mm_add_ps(accR, _mm_mul_ps(m4, h.xm1R));
    accL = _mm_add_ps(accL, _mm_mul_ps(m5, h.xm2L));
    accR = _mm_add_ps(accR, _mm_mul_ps(m5, h.xm2R));
    accL = _mm_add_ps(accL, _mm_mul_ps(m6, h.ym1L));
    accR = _mm_add_ps(accR, _mm_mul_ps(m6, h.ym1R));
    l = _mm_add_ps(accL, _mm_mul_ps(m7, h.ym2L));
    r = _mm_add_ps(accR, _mm_mul_ps(m7, h.ym2R));
    h.xm1L = x3L;
    h.xm2L = x2L;
    h.xm1R = x3R;
    h.xm2R = x2R;
    h.ym1L = _mm_shuffle_ps(l, l, _MM_SHUFFLE(3, 3, 3, 3));
    h.ym2L = _mm_shuffle_ps(l, l, _MM_SHUFFLE(2, 2, 2, 2));
    h.ym1R = _mm_shuffle_ps(r, r, _MM_SHUFFLE(3, 3, 3, 3));
    h.ym2R = _mm_shuffle_ps(r, r, _MM_SHUFFLE(2, 2, 2, 2));
}
#endif

// Filter::process in two halves, for stereo frames. take does what a process call with valid
// buffers does before touching a frame (the on/off transition, the change detection) and says
// what the rest of the call would do; finish does that rest. A filter taken as Steady may instead
// be run by the caller with its current set on its history (the block form over the largest
// multiple of 4 frames, the non-finite history reset after it when there was one, the remainder
// per frame), which is what finish would do. Audio thread, inside the caller's DenormalGuard.
struct FilterStage {
    enum Take : uint8_t {
        Off,     // writes nothing (finish still takes up a changed set)
        Steady,  // on, no change: the current set over every frame
        Moving,  // a fade or a change crossfade
    };
    static Take take(Filter& f);
    static bool finish(Filter& f, float* input, float* output, unsigned int frames);
    static const BlockCoefficients& coefficients(const Filter& f);
    static History& history(Filter& f);
};

}  // namespace Orvane
