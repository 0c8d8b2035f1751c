// Public transforms: size checks, direction handling and the kernel set chosen at start-up.
#include "FFT/OrvaneFFT.h"

#include <atomic>

#include "FFT/OrvaneFFTKernels.h"

namespace Orvane {
namespace {

using fftdetail::Kernels;

// Constant-initialised to the baseline, so transforms called from other units' static
// initialisers work too; upgraded once before main() when the CPU has more.
std::atomic<const Kernels*> gKernels{&fftdetail::kSse2Kernels};

bool cpuHasAvx() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx");  // also checks that the OS saves the AVX state
#else
    return false;
#endif
}

const Kernels* kernelsOf(FFTKernel k) {
    switch (k) {
        case FFTKernel::Scalar: return &fftdetail::kScalarKernels;
        case FFTKernel::SSE2: return &fftdetail::kSse2Kernels;
        case FFTKernel::AVX: return &fftdetail::kAvxKernels;
    }
    return nullptr;
}

[[maybe_unused]] const bool gKernelsChosen = [] {
    if (cpuHasAvx()) gKernels.store(&fftdetail::kAvxKernels, std::memory_order_relaxed);
    return true;
}();

inline const Kernels& kernels() { return *gKernels.load(std::memory_order_relaxed); }

}  // namespace

bool fftKernelSupported(FFTKernel kernel) {
    return kernel == FFTKernel::AVX ? cpuHasAvx() : kernelsOf(kernel) != nullptr;
}

FFTKernel fftActiveKernel() {
    const Kernels* k = gKernels.load(std::memory_order_relaxed);
    if (k == &fftdetail::kScalarKernels) return FFTKernel::Scalar;
    if (k == &fftdetail::kAvxKernels) return FFTKernel::AVX;
    return FFTKernel::SSE2;
}

bool fftSetKernel(FFTKernel kernel) {
    if (!fftKernelSupported(kernel)) return false;
    gKernels.store(kernelsOf(kernel), std::memory_order_relaxed);
    return true;
}

void FFTComplex(float* real, float* imag, int logSize, bool forward) {
    if (logSize < 4 || logSize > 12 || !real || !imag) return;
    // The core runs with the positive exponent sign; exchanging the arrays conjugates it.
    if (forward) kernels().complexCore(imag, real, logSize);
    else kernels().complexCore(real, imag, logSize);
}

void FFTReal(float* real, float* imag, int logSize, bool forward) {
    if (logSize < 5 || logSize > 13 || !real || !imag) return;
    const Kernels& k = kernels();
    if (forward) {
        k.complexCore(imag, real, logSize - 1);
        const float a = real[0], b = imag[0];
        real[0] = 2.0f * a + 2.0f * b;  // 2·X[0]
        imag[0] = 2.0f * a - 2.0f * b;  // 2·X[N/2]
        k.realForwardSplit(real, imag, logSize);
    } else {
        const float a = real[0], b = imag[0];
        real[0] = a + b;
        imag[0] = a - b;
        k.realInverseSplit(real, imag, logSize);
        k.complexCore(real, imag, logSize - 1);
    }
}

void PolarFFT(float* magnitudes, float* phases, int logSize, bool forward, float valueOfPi) {
    if (logSize < 5 || logSize > 13 || !magnitudes || !phases) return;
    const Kernels& k = kernels();
    if (forward) {
        fftdetail::PolarConstants pc;
        if (valueOfPi == 0.5f) pc = {0.15915494f, 0.125f, 0.375f};
        else if (valueOfPi == 1.0f) pc = {0.31830987f, 0.25f, 0.75f};
        else if (valueOfPi == 0.0f) pc = {1.0f, 0.7853982f, 2.3561945f};
        else pc = {static_cast<float>(static_cast<double>(valueOfPi) / 3.141592653589793), 0.25f * valueOfPi,
                   0.75f * valueOfPi};
        k.complexCore(phases, magnitudes, logSize - 1);
        magnitudes[0] = 0.0f;  // DC and Nyquist are dropped
        phases[0] = 0.0f;
        k.polarForwardSplit(magnitudes, phases, logSize, pc);
    } else {
        float e;  // phase · e = half-turns
        if (valueOfPi == 0.5f) e = 2.0f;
        else if (valueOfPi == 1.0f) e = 1.0f;
        else if (valueOfPi == 0.0f) e = 0.31830987f;
        else e = 1.0f / valueOfPi;
        magnitudes[0] = 0.0f;  // DC and Nyquist are silent
        phases[0] = 0.0f;
        k.polarInverseSplit(magnitudes, phases, logSize, e);
        k.complexCore(magnitudes, phases, logSize - 1);
    }
}

}  // namespace Orvane
