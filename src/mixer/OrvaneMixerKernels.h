#pragma once
// Vector kernels behind the mixer unit's hot routines. The scalar set is always built and is
// the reference; every other set gives bit-identical results. The best set the processor
// supports is picked once at start-up (SSE2 is the x86-64 baseline; AVX2 after a CPU check);
// the environment variable ORVANE_MIXER_KERNELS=scalar|sse2|avx2 forces a set.
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace Orvane::mixer {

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
    // One mixer chunk: inputs never null; gains holds the current gains on entry (advanced by the
    // kernel, the caller then sets them to the targets); peaks are overwritten.
    void (*stereoMix)(const float* const* inputs, float* output, size_t frames, float* gains, const float* steps,
                      float* inputPeaks, float* outputPeaks);
    void (*monoMix)(const float* const* inputs, float* output, size_t frames, float* gains, const float* steps);
};

enum class KernelSet { Scalar, SSE2, AVX2 };

extern const Kernels scalarKernels;
#if defined(__x86_64__) || defined(__SSE2__)
extern const Kernels sse2Kernels;
extern const Kernels avx2Kernels;
#endif

// The kernels in use (relaxed atomic: switching sets while other threads run is safe, each call
// runs wholly on one set).
extern std::atomic<const Kernels*> activeKernels;
inline const Kernels& kernels() { return *activeKernels.load(std::memory_order_relaxed); }
// True when the processor can run the set.
bool kernelSetSupported(KernelSet set);
// Switches to a set (false, nothing changed, when unsupported). For tests and benchmarks.
bool useKernelSet(KernelSet set);
KernelSet activeKernelSet();
// The set chosen at start-up.
KernelSet bestKernelSet();

}  // namespace Orvane::mixer
