#pragma once
// Vector kernels behind the mixer unit's hot routines. The scalar set is always built and is
// the reference; the SSE2, AVX2 and AVX-512 sets give bit-identical results. The library's
// kernel-set choice (OrvaneKernelSets.h) picks the set; at the AVX level the mixer runs its SSE2
// set.
#include <cstddef>
#include <cstdint>

#include "OrvaneKernelSets.h"

namespace Orvane::mixer {

// A mixer chunk (at most 1024 frames of 1 or 2 channels) over its live inputs. Each output value
// is the sum, in input order, of the live inputs' products x x gain, plus absentZero: the signed
// zero that the absent inputs' products (0 x gain) add up to, which leaves every sum but a zero
// as it is. With four live inputs absentZero is not read.
struct MixChunk {
    const float* inputs[4];  // the live inputs, in input order, never null
    float* output;           // may be one of the inputs
    size_t frames;
    float gains[8];        // channels per live input: the gains of frame 0, advanced by the kernel
    float steps[8];        // channels per live input: added to the gain after every frame
    float absentZero[2];   // per channel
    float inputPeaks[8];   // written for two channels: channels per live input
    float outputPeaks[2];  // written for two channels
};

struct Kernels {
    void (*floatToShortInt)(const float* input, int16_t* output, size_t values);
    void (*shortIntToFloat)(const int16_t* input, float* output, size_t values);
    void (*floatToInt)(const float* input, int32_t* output, size_t values);
    void (*intToFloat)(const int32_t* input, float* output, size_t values);
    void (*floatToShortIntInterleave)(const float* left, const float* right, int16_t* output, size_t frames);
    // peaks[0], peaks[1] are overwritten.
    void (*shortIntToFloatGetPeaks)(const int16_t* input, float* output, size_t frames, float* peaks);
    void (*interleave)(const float* left, const float* right, float* output, size_t frames);
    void (*deInterleave)(const float* input, float* left, float* right, size_t frames);
    float (*peak)(const float* values, size_t count);
    float (*dotProduct)(const float* a, const float* b, size_t count);
    // One mixer chunk of four inputs: inputs never null; gains holds the current gains on entry
    // (advanced by the kernel); peaks are overwritten.
    void (*stereoMix)(const float* const* inputs, float* output, size_t frames, float* gains, const float* steps,
                      float* inputPeaks, float* outputPeaks);
    void (*monoMix)(const float* const* inputs, float* output, size_t frames, float* gains, const float* steps);
    // One mixer chunk over its live inputs only: mixChunk[channels - 1][live inputs - 1].
    void (*mixChunk[2][4])(MixChunk& chunk);
};

extern const Kernels scalarKernels;
#if defined(__x86_64__) || defined(__SSE2__)
extern const Kernels sse2Kernels;
extern const Kernels avx2Kernels;
extern const Kernels avx512Kernels;
#endif
extern const KernelTable<Kernels> kernelTable;

// The kernels in use.
inline const Kernels& kernels() { return kernelTable.active(); }

using Orvane::activeKernelSet;
using Orvane::bestKernelSet;
using Orvane::KernelSet;
using Orvane::kernelSetSupported;
using Orvane::useKernelSet;

}  // namespace Orvane::mixer
