#pragma once
// Vector kernels of the MP3 synthesis. The scalar set is the reference and always built; the AVX2
// set gives the same bits (32 x 32 -> 64-bit products, 64-bit sums, the same shifts). The
// library's kernel-set choice (OrvaneKernelSets.h) picks the set; below AVX2 the scalar set runs.
#include <cstdint>

#include "OrvaneKernelSets.h"

namespace Orvane::mp3 {

// Factors of the 36-point transform taken as an 18-point DCT-IV on two 9-point DCT-IIs: the
// input scales sqrt(2) cos((2k + 1) pi / 72) (Q30; they carry the 1/sqrt(2) that removes the
// spectrum's extra sqrt(2)), the odd half's scales 2 cos((2k + 1) pi / 36) (Q30) and the 9-point
// factors cos(m (2k + 1) pi / 18), m = 1..8, k = 0..3 (Q31; row 0 unused).
struct HybridFactors {
    int32_t pre18[18];
    int32_t odd9[9];
    int32_t dct9[9][4];
};

struct SynthesisKernels {
    // Window stage of one time slot: histories v0 and v1 of the two channels (16 blocks of 64
    // words, the newest at block `vIndex`; v1 null: one channel, written to both), window d (512
    // words, Q18), 32 stereo frames rounded and saturated to 16 bits, interleaved.
    void (*window)(const int32_t* v0, const int32_t* v1, int vIndex, const int32_t* d, int16_t* out);
    // Hybrid synthesis of four long-block subbands sb..sb+3 (sb even): the 36-point transform of
    // each one's 18 lines (in: 4 x 18 words), window (36 words, Q31), overlap-add and new overlap
    // (overlap: the words of subband sb, 18 rows of stride 32), frequency inversion of the odd
    // subbands, written to out (subband sb's column, 18 rows of stride 32). Returns the OR of the
    // output magnitudes.
    uint32_t (*hybridLong)(const int32_t* in, int32_t* overlap, const int32_t* window, const HybridFactors& f,
                           int32_t* out);
    // The 32-point polyphase matrixing X[m] = sum_k s[k] cos(m (2k + 1) pi / 64), m = 0..31, of the
    // 18 time slots of one channel (rows of 32 words), each value shifted right by `shift` first;
    // lee: the 31 Q27 factors of the fast split. Output rows of 32 words.
    void (*matrixing)(const int32_t* slots, int shift, const int32_t* lee, int32_t* out);
};

extern const SynthesisKernels kScalarSynthesisKernels;
#if defined(__x86_64__) || defined(__SSE2__)
extern const SynthesisKernels kAvx2SynthesisKernels;
extern const SynthesisKernels kAvx512SynthesisKernels;
#endif

// The factors of the transform (built once).
const HybridFactors& hybridFactors();

// The set in use.
const SynthesisKernels& synthesisKernels();

}  // namespace Orvane::mp3
