#pragma once
// Vector kernels of the MP3 synthesis. The scalar set is the reference and always built; the AVX2
// set gives the same bits (32 x 32 -> 64-bit products, 64-bit sums, the same shifts). The
// library's kernel-set choice (OrvaneKernelSets.h) picks the set; below AVX2 the scalar set runs.
#include <cstdint>

#include "OrvaneKernelSets.h"

namespace Orvane::mp3 {

struct SynthesisKernels {
    // Window stage of one time slot: histories v0 and v1 of the two channels (16 blocks of 64
    // words, the newest at block `vIndex`; v1 null: one channel, written to both), window d (512
    // words, Q18), 32 stereo frames rounded and saturated to 16 bits, interleaved.
    void (*window)(const int32_t* v0, const int32_t* v1, int vIndex, const int32_t* d, int16_t* out);
    // The 18 sums of the 36-point transform: a[i] = sum_k (in[k] x m[i][k] >> 5) for the 18 rows
    // of m (18 words each), i = 0..17.
    void (*imdct36Sums)(const int32_t* in, const int32_t* m, int64_t* sums);
    // The 32-point polyphase matrixing X[m] = sum_k s[k] cos(m (2k + 1) pi / 64), m = 0..31, of the
    // 18 time slots of one channel (rows of 32 words), each value shifted right by `shift` first;
    // lee: the 31 Q27 factors of the fast split. Output rows of 32 words.
    void (*matrixing)(const int32_t* slots, int shift, const int32_t* lee, int32_t* out);
};

extern const SynthesisKernels kScalarSynthesisKernels;
#if defined(__x86_64__) || defined(__SSE2__)
extern const SynthesisKernels kAvx2SynthesisKernels;
#endif

// The set in use.
const SynthesisKernels& synthesisKernels();

}  // namespace Orvane::mp3
