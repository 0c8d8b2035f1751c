// SBR complex QMF analysis and synthesis banks (ISO/IEC 14496-3 4.6.18.4.1 and 4.6.18.4.2).
//
// The windowing stages are the standard's sums over the history. The modulations go through
// 32-point complex FFTs with a rotation before and after:
//
// Analysis, from the 64 folded values u(n): X(k) = 2 e^(-i pi (k + 1/2) / 128) W(k) with
// W(k) = sum_n u(n) e^(i pi (k + 1/2) n / 32). Splitting n into even and odd, W(k) = A(k) +
// e^(i pi (k + 1/2) / 32) B(k), where A and B are 32-point transforms of u(2m) e^(i pi m / 32)
// and u(2m + 1) e^(i pi m / 32). One FFT of c(m) = (u(2m) + i u(2m + 1)) e^(i pi m / 32) gives
// C = A + iB, and since A(31 - k) = conj A(k) (the same for B), P = C(k) and Q = conj C(31 - k)
// give 2A = P + Q and 2iB = P - Q: X(k) = g(k) P + d(k) Q with two constant rotations g and d.
//
// Synthesis, from the 64 complex bands X(k): the phase pi (k + 1/2) (2n - 255) / 128 is
// pi (k + 1/2) (n + 1/2) / 64 - pi (2k + 1), so v(n) = -(C(n) - S(n)) / 64 for n below 64, with C
// the DCT-IV of the real parts and S the DST-IV of the imaginary parts (64 points each), and the
// two transforms' symmetries about n = 63.5 give v(127 - n) = (C(n) + S(n)) / 64. The DST-IV is
// the DCT-IV of the reversed input with every odd output negated; each DCT-IV runs as a rotation,
// a 32-point FFT of (x(2m) + i x(63 - 2m)) and a second rotation, both by e^(-i pi (m + 1/8) / 64).
#include <algorithm>
#include <cmath>
#include <cstring>

#include "FFT/OrvaneFFT.h"
#include "OrvaneSBRInternal.h"

namespace Orvane {
namespace sbr {
namespace {

constexpr double kPi = 3.14159265358979323846;

struct rotationTables {
    float preCos[32], preSin[32];      // analysis: e^(i pi m / 32)
    float gCos[32], gSin[32];          // analysis: e^(-i pi (k + 1/2) / 128) (1 - i e^(i pi (k + 1/2) / 32))
    float dCos[32], dSin[32];          // analysis: e^(-i pi (k + 1/2) / 128) (1 + i e^(i pi (k + 1/2) / 32))
    float inCos[32], inSin[32];        // synthesis: e^(-i pi (m + 1/8) / 64) / 64
    float outCos[32], outSin[32];      // synthesis: e^(-i pi (m + 1/8) / 64)
    rotationTables() {
        for (int m = 0; m < 32; ++m) {
            preCos[m] = float(std::cos(kPi * m / 32.0));
            preSin[m] = float(std::sin(kPi * m / 32.0));
        }
        for (int k = 0; k < 32; ++k) {
            const double a = -kPi * (k + 0.5) / 128.0, b = kPi * (k + 0.5) / 32.0;
            // (1 -+ i e^(ib)) = (1 +- sin b) -+ i cos b, times e^(ia).
            const double gr = 1.0 + std::sin(b), gi = -std::cos(b), dr = 1.0 - std::sin(b), di = std::cos(b);
            gCos[k] = float(gr * std::cos(a) - gi * std::sin(a));
            gSin[k] = float(gr * std::sin(a) + gi * std::cos(a));
            dCos[k] = float(dr * std::cos(a) - di * std::sin(a));
            dSin[k] = float(dr * std::sin(a) + di * std::cos(a));
        }
        for (int m = 0; m < 32; ++m) {
            const double a = -kPi * (m + 0.125) / 64.0;
            inCos[m] = float(std::cos(a) / 64.0);
            inSin[m] = float(std::sin(a) / 64.0);
            outCos[m] = float(std::cos(a));
            outSin[m] = float(std::sin(a));
        }
    }
};

const rotationTables& tables() {
    static const rotationTables t;
    return t;
}

}  // namespace

void qmfAnalysisSlot(sbrQmfAnalysis& bank, const float* window, const int16_t* input, float* re, float* im) {
    std::memmove(bank.x + 32, bank.x, sizeof(float) * 288);
    for (int n = 0; n < 32; ++n) bank.x[31 - n] = input[n];
    float u[64];
    for (int n = 0; n < 64; ++n) {
        float sum = 0.0f;
        for (int j = 0; j < 5; ++j) sum += bank.x[n + 64 * j] * window[2 * (n + 64 * j)];
        u[n] = sum;
    }
    const rotationTables& t = tables();
    float cr[32], ci[32];
    for (int m = 0; m < 32; ++m) {
        const float a = u[2 * m], b = u[2 * m + 1];
        cr[m] = a * t.preCos[m] - b * t.preSin[m];
        ci[m] = a * t.preSin[m] + b * t.preCos[m];
    }
    FFTComplex(cr, ci, 5, false);
    for (int k = 0; k < 32; ++k) {
        const float pr = cr[k], pi = ci[k], qr = cr[31 - k], qi = -ci[31 - k];
        re[k] = (t.gCos[k] * pr - t.gSin[k] * pi) + (t.dCos[k] * qr - t.dSin[k] * qi);
        im[k] = (t.gCos[k] * pi + t.gSin[k] * pr) + (t.dCos[k] * qi + t.dSin[k] * qr);
    }
}

void qmfSynthesisSlot(sbrQmfSynthesis& bank, const float* window, const float* re, const float* im, int16_t* output) {
    std::memmove(bank.v + 128, bank.v, sizeof(float) * 1152);
    const rotationTables& t = tables();
    // c: the DCT-IV of the real parts; s: the DCT-IV of the reversed imaginary parts.
    float cr[32], ci[32], sr[32], si[32];
    for (int m = 0; m < 32; ++m) {
        const float a = re[2 * m], b = re[63 - 2 * m], c = im[63 - 2 * m], d = im[2 * m];
        cr[m] = a * t.inCos[m] - b * t.inSin[m];
        ci[m] = a * t.inSin[m] + b * t.inCos[m];
        sr[m] = c * t.inCos[m] - d * t.inSin[m];
        si[m] = c * t.inSin[m] + d * t.inCos[m];
    }
    FFTComplex(cr, ci, 5, true);
    FFTComplex(sr, si, 5, true);
    float* v = bank.v;
    for (int m = 0; m < 32; ++m) {
        const float pr = cr[m] * t.outCos[m] - ci[m] * t.outSin[m], pi = cr[m] * t.outSin[m] + ci[m] * t.outCos[m];
        const float qr = sr[m] * t.outCos[m] - si[m] * t.outSin[m], qi = sr[m] * t.outSin[m] + si[m] * t.outCos[m];
        v[2 * m] = qr - pr;
        v[63 - 2 * m] = pi + qi;
        v[64 + 2 * m] = qi - pi;
        v[127 - 2 * m] = pr + qr;
    }
    for (int j = 0; j < 64; ++j) {
        float sum = 0.0f;
        for (int i = 0; i < 5; ++i)
            sum += bank.v[256 * i + j] * window[128 * i + j] + bank.v[256 * i + 192 + j] * window[128 * i + 64 + j];
        // Saturated, then truncated toward zero by the conversion (a NaN gives -32768).
        output[j] = static_cast<int16_t>(static_cast<int>(std::min(32767.0f, std::max(-32768.0f, sum))));
    }
}

}  // namespace sbr
}  // namespace Orvane
