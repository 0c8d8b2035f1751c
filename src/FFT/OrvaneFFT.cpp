// Public transforms: size checks, direction handling and the FFT's kernel table.
#include "FFT/OrvaneFFT.h"

#include "FFT/OrvaneFFTKernels.h"

namespace Orvane {
namespace {

using fftdetail::Kernels;

// One entry per library kernel set. The sets above the third reuse the AVX kernels, so raising the
// library's set beyond AVX leaves the transforms on the same code. constinit fixes the table at
// compile time.
constinit const KernelTable<Kernels> gKernels{&fftdetail::kScalarKernels, &fftdetail::kSse2Kernels,
                                             &fftdetail::kAvxKernels, &fftdetail::kAvxKernels,
                                             &fftdetail::kAvxKernels};

inline const Kernels& kernels() { return gKernels.active(); }

}  // namespace

FFTKernel fftActiveKernel() { return gKernels.activeSet(); }

void FFTComplex(float* real, float* imag, int logSize, bool forward) {
    // The upper limit is tied to the tables: the last pass has twiddles for logSize 4 to 12 only,
    // and its lookup does no range check of its own.
    if (logSize < 4 || logSize > 12 || !real || !imag) return;
    // The core runs with the positive exponent sign; exchanging the arrays conjugates it.
    if (forward) kernels().complexCore(imag, real, logSize);
    else kernels().complexCore(real, imag, logSize);
}

void FFTReal(float* real, float* imag, int logSize, bool forward) {
    // The limits are one higher than in FFTComplex because the core runs on N/2 points, so it
    // still receives 4 to 12.
    if (logSize < 5 || logSize > 13 || !real || !imag) return;
    const Kernels& k = kernels();
    if (forward) {
        k.complexCore(imag, real, logSize - 1);
        // Bin 0 holds the sum of the even samples (a) and of the odd samples (b). For 32 samples
        // of 1, a = b = 16, giving 64 = 2·X[0] and 0. Both are read before either is written.
        const float a = real[0], b = imag[0];
        real[0] = 2.0f * a + 2.0f * b;  // 2·X[0]
        imag[0] = 2.0f * a - 2.0f * b;  // 2·X[N/2]
        k.realForwardSplit(real, imag, logSize);
    } else {
        // Here the split must come before the core, the reverse of the forward path. Packed bins
        // 64 and 0 become 64 and 64.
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
        // The fields are valueOfPi/π, valueOfPi/4 and 3·valueOfPi/4. Zero needs its own branch,
        // since the general formula would make every phase 0.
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
        // This must precede the core, which would otherwise spread element 0 over all samples as a
        // constant.
        magnitudes[0] = 0.0f;  // DC and Nyquist are silent
        phases[0] = 0.0f;
        k.polarInverseSplit(magnitudes, phases, logSize, e);
        k.complexCore(magnitudes, phases, logSize - 1);
    }
}

}  // namespace Orvane
