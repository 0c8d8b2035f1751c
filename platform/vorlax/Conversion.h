#pragma once
// Raw interleaving and de-interleaving of 32-bit float and 16-bit samples (host header code:
// every module that includes it compiles its own copy, so the host's and an extension's copies
// behave exactly alike).
//
//   interleave:   output[i * channels + c] = input[c][i]
//   deinterleave: output[c][i] = input[i * channels + c]
// for every frame i < frames and channel c < channels.
//
// The caller guarantees that every pointer covers the samples named (frames per channel, or
// channels * frames for the interleaved side), that the tables hold `channels` entries and that
// input and output do not overlap (debug builds assert it); nothing else is checked. When two
// entries of a de-interleave output table are equal, the higher-numbered channel's samples are
// the ones left there.
// No allocation, lock or system call: audio thread safe, any number of threads on disjoint
// memory. One channel is a plain copy; two to four channels move blocks of 4 float frames or
// 8 16-bit frames with 128-bit shuffles (any alignment), then the rest one sample at a time;
// other counts go frame by frame.
#include <cassert>
#include <cstdint>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vorlax::conversion {

namespace detail {

template <typename T>
inline void interleaveScalar(const T* const* input, T* output, uint32_t channels, uint32_t from, uint32_t frames) {
    for (uint32_t i = from; i < frames; ++i) {
        T* out = output + size_t(i) * channels;
        uint32_t c = 0;
        for (; c + 4 <= channels; c += 4) {
            out[c] = input[c][i];
            out[c + 1] = input[c + 1][i];
            out[c + 2] = input[c + 2][i];
            out[c + 3] = input[c + 3][i];
        }
        for (; c < channels; ++c) out[c] = input[c][i];
    }
}

template <typename T>
inline void deinterleaveScalar(const T* input, T* const* output, uint32_t channels, uint32_t from, uint32_t frames) {
    for (uint32_t i = from; i < frames; ++i) {
        const T* in = input + size_t(i) * channels;
        uint32_t c = 0;
        for (; c + 4 <= channels; c += 4) {
            output[c][i] = in[c];
            output[c + 1][i] = in[c + 1];
            output[c + 2][i] = in[c + 2];
            output[c + 3][i] = in[c + 3];
        }
        for (; c < channels; ++c) output[c][i] = in[c];
    }
}

#if defined(__SSE2__)

// ---- 32-bit float, blocks of 4 frames -------------------------------------------------------

inline uint32_t interleaveBlocks(const float* const* in, float* out, uint32_t channels, uint32_t frames) {
    uint32_t i = 0;
    switch (channels) {
        case 2:
            for (; i + 4 <= frames; i += 4) {
                __m128 a = _mm_loadu_ps(in[0] + i), b = _mm_loadu_ps(in[1] + i);
                float* o = out + size_t(i) * 2;
                _mm_storeu_ps(o, _mm_unpacklo_ps(a, b));
                _mm_storeu_ps(o + 4, _mm_unpackhi_ps(a, b));
            }
            break;
        case 3:
            for (; i + 4 <= frames; i += 4) {
                __m128 f0 = _mm_loadu_ps(in[0] + i), f1 = _mm_loadu_ps(in[1] + i), f2 = _mm_loadu_ps(in[2] + i);
                __m128 f3 = _mm_setzero_ps();
                _MM_TRANSPOSE4_PS(f0, f1, f2, f3);  // f_k = frame k: (c0, c1, c2, 0)
                __m128 t0 = _mm_shuffle_ps(f0, f1, _MM_SHUFFLE(0, 0, 2, 2));
                __m128 t2 = _mm_shuffle_ps(f2, f3, _MM_SHUFFLE(0, 0, 2, 2));
                float* o = out + size_t(i) * 3;
                _mm_storeu_ps(o, _mm_shuffle_ps(f0, t0, _MM_SHUFFLE(2, 0, 1, 0)));
                _mm_storeu_ps(o + 4, _mm_shuffle_ps(f1, f2, _MM_SHUFFLE(1, 0, 2, 1)));
                _mm_storeu_ps(o + 8, _mm_shuffle_ps(t2, f3, _MM_SHUFFLE(2, 1, 2, 0)));
            }
            break;
        case 4:
            for (; i + 4 <= frames; i += 4) {
                __m128 a = _mm_loadu_ps(in[0] + i), b = _mm_loadu_ps(in[1] + i);
                __m128 c = _mm_loadu_ps(in[2] + i), d = _mm_loadu_ps(in[3] + i);
                _MM_TRANSPOSE4_PS(a, b, c, d);
                float* o = out + size_t(i) * 4;
                _mm_storeu_ps(o, a);
                _mm_storeu_ps(o + 4, b);
                _mm_storeu_ps(o + 8, c);
                _mm_storeu_ps(o + 12, d);
            }
            break;
        default: break;
    }
    return i;
}

inline uint32_t deinterleaveBlocks(const float* in, float* const* out, uint32_t channels, uint32_t frames) {
    uint32_t i = 0;
    switch (channels) {
        case 2:
            for (; i + 4 <= frames; i += 4) {
                const float* p = in + size_t(i) * 2;
                __m128 v0 = _mm_loadu_ps(p), v1 = _mm_loadu_ps(p + 4);
                __m128 l = _mm_shuffle_ps(v0, v1, _MM_SHUFFLE(2, 0, 2, 0));
                __m128 r = _mm_shuffle_ps(v0, v1, _MM_SHUFFLE(3, 1, 3, 1));
                _mm_storeu_ps(out[0] + i, l);
                _mm_storeu_ps(out[1] + i, r);
            }
            break;
        case 3:
            for (; i + 4 <= frames; i += 4) {
                const float* p = in + size_t(i) * 3;
                __m128 v0 = _mm_loadu_ps(p), v1 = _mm_loadu_ps(p + 4), v2 = _mm_loadu_ps(p + 8);
                __m128 f0 = v0;
                __m128 t = _mm_shuffle_ps(v0, v1, _MM_SHUFFLE(1, 0, 3, 3));
                __m128 f1 = _mm_shuffle_ps(t, t, _MM_SHUFFLE(3, 3, 2, 0));
                __m128 f2 = _mm_shuffle_ps(v1, v2, _MM_SHUFFLE(0, 0, 3, 2));
                __m128 f3 = _mm_shuffle_ps(v2, v2, _MM_SHUFFLE(3, 3, 2, 1));
                _MM_TRANSPOSE4_PS(f0, f1, f2, f3);
                _mm_storeu_ps(out[0] + i, f0);
                _mm_storeu_ps(out[1] + i, f1);
                _mm_storeu_ps(out[2] + i, f2);
            }
            break;
        case 4:
            for (; i + 4 <= frames; i += 4) {
                const float* p = in + size_t(i) * 4;
                __m128 a = _mm_loadu_ps(p), b = _mm_loadu_ps(p + 4), c = _mm_loadu_ps(p + 8), d = _mm_loadu_ps(p + 12);
                _MM_TRANSPOSE4_PS(a, b, c, d);
                _mm_storeu_ps(out[0] + i, a);
                _mm_storeu_ps(out[1] + i, b);
                _mm_storeu_ps(out[2] + i, c);
                _mm_storeu_ps(out[3] + i, d);
            }
            break;
        default: break;
    }
    return i;
}

// ---- 16-bit, blocks of 8 frames -------------------------------------------------------------

inline __m128i loadI16(const int16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void storeI16(int16_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// Four channel vectors of 8 samples -> four vectors of 2 frames each (a b c d a b c d).
inline void interleave4x8(__m128i a, __m128i b, __m128i c, __m128i d, __m128i& o0, __m128i& o1, __m128i& o2,
                          __m128i& o3) {
    __m128i t0 = _mm_unpacklo_epi16(a, b), t1 = _mm_unpackhi_epi16(a, b);
    __m128i t2 = _mm_unpacklo_epi16(c, d), t3 = _mm_unpackhi_epi16(c, d);
    o0 = _mm_unpacklo_epi32(t0, t2);
    o1 = _mm_unpackhi_epi32(t0, t2);
    o2 = _mm_unpacklo_epi32(t1, t3);
    o3 = _mm_unpackhi_epi32(t1, t3);
}

// The inverse of interleave4x8.
inline void deinterleave4x8(__m128i v0, __m128i v1, __m128i v2, __m128i v3, __m128i& a, __m128i& b, __m128i& c,
                            __m128i& d) {
    __m128i t0 = _mm_unpacklo_epi16(v0, v1), t1 = _mm_unpackhi_epi16(v0, v1);
    __m128i t2 = _mm_unpacklo_epi16(v2, v3), t3 = _mm_unpackhi_epi16(v2, v3);
    __m128i u0 = _mm_unpacklo_epi16(t0, t1), u1 = _mm_unpackhi_epi16(t0, t1);
    __m128i u2 = _mm_unpacklo_epi16(t2, t3), u3 = _mm_unpackhi_epi16(t2, t3);
    a = _mm_unpacklo_epi64(u0, u2);
    b = _mm_unpackhi_epi64(u0, u2);
    c = _mm_unpacklo_epi64(u1, u3);
    d = _mm_unpackhi_epi64(u1, u3);
}

inline uint32_t interleaveBlocks(const int16_t* const* in, int16_t* out, uint32_t channels, uint32_t frames) {
    uint32_t i = 0;
    switch (channels) {
        case 2:
            for (; i + 8 <= frames; i += 8) {
                __m128i a = loadI16(in[0] + i), b = loadI16(in[1] + i);
                int16_t* o = out + size_t(i) * 2;
                storeI16(o, _mm_unpacklo_epi16(a, b));
                storeI16(o + 8, _mm_unpackhi_epi16(a, b));
            }
            break;
        case 3: {
            // Frames as 64-bit lanes (c0 c1 c2 0), then packed to 48 bits each with byte shifts.
            const __m128i m012 = _mm_set_epi16(0, 0, 0, 0, 0, -1, -1, -1);
            const __m128i m345 = _mm_set_epi16(0, 0, -1, -1, -1, 0, 0, 0);
            for (; i + 8 <= frames; i += 8) {
                __m128i f01, f23, f45, f67;
                interleave4x8(loadI16(in[0] + i), loadI16(in[1] + i), loadI16(in[2] + i), _mm_setzero_si128(), f01,
                              f23, f45, f67);
                auto pack = [&](__m128i f) {
                    return _mm_or_si128(_mm_and_si128(f, m012), _mm_and_si128(_mm_srli_si128(f, 2), m345));
                };
                __m128i c01 = pack(f01), c23 = pack(f23), c45 = pack(f45), c67 = pack(f67);  // 6 samples each
                int16_t* o = out + size_t(i) * 3;
                storeI16(o, _mm_or_si128(c01, _mm_slli_si128(c23, 12)));
                storeI16(o + 8, _mm_or_si128(_mm_srli_si128(c23, 4), _mm_slli_si128(c45, 8)));
                storeI16(o + 16, _mm_or_si128(_mm_srli_si128(c45, 8), _mm_slli_si128(c67, 4)));
            }
            break;
        }
        case 4:
            for (; i + 8 <= frames; i += 8) {
                __m128i o0, o1, o2, o3;
                interleave4x8(loadI16(in[0] + i), loadI16(in[1] + i), loadI16(in[2] + i), loadI16(in[3] + i), o0, o1,
                              o2, o3);
                int16_t* o = out + size_t(i) * 4;
                storeI16(o, o0);
                storeI16(o + 8, o1);
                storeI16(o + 16, o2);
                storeI16(o + 24, o3);
            }
            break;
        default: break;
    }
    return i;
}

inline uint32_t deinterleaveBlocks(const int16_t* in, int16_t* const* out, uint32_t channels, uint32_t frames) {
    uint32_t i = 0;
    switch (channels) {
        case 2:
            for (; i + 8 <= frames; i += 8) {
                const int16_t* p = in + size_t(i) * 2;
                __m128i v0 = loadI16(p), v1 = loadI16(p + 8);
                // Even 16-bit lanes are the left channel: sign-extend each half of a 32-bit lane
                // and pack back (exact, the values are already 16-bit).
                __m128i l = _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(v0, 16), 16),
                                            _mm_srai_epi32(_mm_slli_epi32(v1, 16), 16));
                __m128i r = _mm_packs_epi32(_mm_srai_epi32(v0, 16), _mm_srai_epi32(v1, 16));
                storeI16(out[0] + i, l);
                storeI16(out[1] + i, r);
            }
            break;
        case 3: {
            const __m128i m012 = _mm_set_epi16(0, 0, 0, 0, 0, -1, -1, -1);
            const __m128i m456 = _mm_set_epi16(0, -1, -1, -1, 0, 0, 0, 0);
            for (; i + 8 <= frames; i += 8) {
                const int16_t* p = in + size_t(i) * 3;
                __m128i v0 = loadI16(p), v1 = loadI16(p + 8), v2 = loadI16(p + 16);
                // Runs of two frames (6 samples) at the bottom of a register...
                __m128i c01 = v0;
                __m128i c23 = _mm_or_si128(_mm_srli_si128(v0, 12), _mm_slli_si128(v1, 4));
                __m128i c45 = _mm_or_si128(_mm_srli_si128(v1, 8), _mm_slli_si128(v2, 8));
                __m128i c67 = _mm_srli_si128(v2, 4);
                // ...spread to 64-bit frame lanes (c0 c1 c2 x).
                auto spread = [&](__m128i c) {
                    return _mm_or_si128(_mm_and_si128(c, m012), _mm_and_si128(_mm_slli_si128(c, 2), m456));
                };
                __m128i a, b, c, d;
                deinterleave4x8(spread(c01), spread(c23), spread(c45), spread(c67), a, b, c, d);
                (void)d;
                storeI16(out[0] + i, a);
                storeI16(out[1] + i, b);
                storeI16(out[2] + i, c);
            }
            break;
        }
        case 4:
            for (; i + 8 <= frames; i += 8) {
                const int16_t* p = in + size_t(i) * 4;
                __m128i a, b, c, d;
                deinterleave4x8(loadI16(p), loadI16(p + 8), loadI16(p + 16), loadI16(p + 24), a, b, c, d);
                storeI16(out[0] + i, a);
                storeI16(out[1] + i, b);
                storeI16(out[2] + i, c);
                storeI16(out[3] + i, d);
            }
            break;
        default: break;
    }
    return i;
}

#else

template <typename T>
inline uint32_t interleaveBlocks(const T* const*, T*, uint32_t, uint32_t) { return 0; }
template <typename T>
inline uint32_t deinterleaveBlocks(const T*, T* const*, uint32_t, uint32_t) { return 0; }

#endif

template <typename T>
inline constexpr bool isSampleType = std::is_same_v<T, float> || std::is_same_v<T, int16_t>;

// Debug builds: true when no channel plane overlaps the interleaved run.
template <typename T>
inline bool planesApartFromRun(const T* const* planes, const T* run, uint32_t channels, uint32_t frames) {
    const uintptr_t runStart = reinterpret_cast<uintptr_t>(run);
    const uintptr_t runEnd = runStart + size_t(channels) * frames * sizeof(T);
    for (uint32_t c = 0; c < channels; ++c) {
        const uintptr_t start = reinterpret_cast<uintptr_t>(planes[c]);
        const uintptr_t end = start + size_t(frames) * sizeof(T);
        if (start < runEnd && runStart < end) return false;
    }
    return true;
}

}  // namespace detail

// Planar channels -> one interleaved run. T is float or int16_t (short).
template <typename T>
inline void interleave(const T* const* input, T* output, uint32_t channels, uint32_t frames) {
    static_assert(detail::isSampleType<T>, "interleave is offered for float and 16-bit samples");
    if (channels == 0 || frames == 0) return;
    assert(detail::planesApartFromRun<T>(input, output, channels, frames) && "interleave is never in place");
    if (channels == 1) {
        std::memcpy(output, input[0], size_t(frames) * sizeof(T));
        return;
    }
    uint32_t done = (channels <= 4) ? detail::interleaveBlocks(input, output, channels, frames) : 0;
    detail::interleaveScalar(input, output, channels, done, frames);
}

// One interleaved run -> planar channels. T is float or int16_t (short).
template <typename T>
inline void deinterleave(const T* input, T* const* output, uint32_t channels, uint32_t frames) {
    static_assert(detail::isSampleType<T>, "deinterleave is offered for float and 16-bit samples");
    if (channels == 0 || frames == 0) return;
    assert(detail::planesApartFromRun<T>(output, input, channels, frames) && "deinterleave is never in place");
    if (channels == 1) {
        std::memcpy(output[0], input, size_t(frames) * sizeof(T));
        return;
    }
    uint32_t done = (channels <= 4) ? detail::deinterleaveBlocks(input, output, channels, frames) : 0;
    detail::deinterleaveScalar(input, output, channels, done, frames);
}

}  // namespace vorlax::conversion
