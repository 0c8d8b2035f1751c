#pragma once
// The SBR QMF banks' kernel sets (OrvaneSBRQmf.cpp, OrvaneSBRQmfAVX2.cpp): the rotation tables of
// the fast transforms and one record of the two slot functions per set.
#include <cstdint>

#include "OrvaneSBRInternal.h"

namespace Orvane::sbr::qmfdetail {

struct rotationTables {
    float preCos[32], preSin[32];      // analysis: e^(i pi m / 32)
    float gCos[32], gSin[32];          // analysis: e^(-i pi (k + 1/2) / 128) (1 - i e^(i pi (k + 1/2) / 32))
    float dCos[32], dSin[32];          // analysis: e^(-i pi (k + 1/2) / 128) (1 + i e^(i pi (k + 1/2) / 32))
    float inCos[32], inSin[32];        // synthesis: e^(-i pi (m + 1/8) / 64) / 64
    float outCos[32], outSin[32];      // synthesis: e^(-i pi (m + 1/8) / 64)
    // The 32-point FFT's twiddles e^(+-2 pi i n2 k1 / 32) for k1 = 1 .. 3 (rows), n2 = 0 .. 7;
    // [0] for the positive exponent, [1] for the negative.
    float fftCos[3][8], fftSin[2][3][8];
    // The analysis's coefficients c(2n), n = 0 .. 319, of the measured window qmfWindow.
    float evenWindow[320];
    rotationTables();
};

// Built once, on first use.
const rotationTables& tables();

struct qmfKernels {
    // `window` here holds the analysis's coefficients c(2n), n = 0 .. 319.
    void (*analysis)(sbrQmfAnalysis&, const float*, const int16_t*, float*, float*);
    void (*synthesis)(sbrQmfSynthesis&, const float*, const float*, const float*, int16_t*);
};

#if defined(__x86_64__) || defined(__SSE2__)
// Eight lanes for the windows and rotations, the synthesis's two FFTs side by side
// (OrvaneSBRQmfAVX2.cpp).
extern const qmfKernels avx2Kernels;
#endif

}  // namespace Orvane::sbr::qmfdetail
