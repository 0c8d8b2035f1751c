#pragma once
// Kernel sets behind the transforms of OrvaneFFT.h. The scalar set is the reference; the SSE2 set
// (the x86-64 baseline) and the AVX set do the same float operations in the same order per
// element, so all of them give the same bits. The library's kernel-set choice
// (OrvaneKernelSets.h) picks the set; at the AVX2 level the transforms run their AVX set.
#include "OrvaneKernelSets.h"

namespace Orvane::fftdetail {

// Fast-arctangent constants for one `valueOfPi`: angle = (−0.9817·r + 0.1963·r³)·scale + base.
struct PolarConstants {
    float scale, base1, base2;
};

struct Kernels {
    const char* name;
    // Core complex transform with the positive exponent sign, natural order in and out,
    // logSize 4 .. 12. The forward transform passes the arrays exchanged.
    void (*complexCore)(float* re, float* im, int logSize);
    // Real split steps for 2^logSize real samples (logSize 5 .. 13) on the half-size spectrum;
    // element 0 is handled by the caller.
    void (*realForwardSplit)(float* re, float* im, int logSize);
    void (*realInverseSplit)(float* re, float* im, int logSize);
    // Forward split step that stores magnitudes and fast-arctangent phases.
    void (*polarForwardSplit)(float* re, float* im, int logSize, const PolarConstants& pc);
    // Magnitudes and phases to rectangular form (fast sine and cosine, `phaseToHalfTurns` the
    // factor E), fused with the inverse split step.
    void (*polarInverseSplit)(float* mag, float* phase, int logSize, float phaseToHalfTurns);
};

extern const Kernels kScalarKernels;
extern const Kernels kSse2Kernels;
extern const Kernels kAvxKernels;  // requires the CPU's AVX and the OS's saving of its state

}  // namespace Orvane::fftdetail

namespace Orvane {

// The FFT's names for the library's kernel sets (kept for the transforms' tests and benchmarks).
using FFTKernel = KernelSet;

// Whether the CPU can run the kernel set.
inline bool fftKernelSupported(FFTKernel kernel) { return kernelSetSupported(kernel); }
// The FFT's own kernel set that the transforms use now.
FFTKernel fftActiveKernel();
// Switches the library to `kernel` (useKernelSet); false, and no change, when the CPU cannot run
// it. Not while transforms run on other threads.
inline bool fftSetKernel(FFTKernel kernel) { return useKernelSet(kernel); }

}  // namespace Orvane
