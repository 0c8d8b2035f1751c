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
//
// The 32-point FFTs are the banks' own, as 4 x 8: four-point transforms across rows of eight,
// a twiddle, a transpose, then eight-point transforms across the four resulting columns. Every
// stage is written once over lane vocabularies (OrvaneSBRQmfKernels.inl): four plain floats for
// the scalar kernel set, SSE2 for the SSE2 and AVX sets, and eight AVX2 lanes (the synthesis's
// two FFTs side by side) for AVX2 and above (OrvaneSBRQmfAVX2.cpp). They run the same operations
// per element in the same order, so every set gives the same bits.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#if defined(__x86_64__) || defined(__SSE2__)
#include <immintrin.h>
#endif

#include "OrvaneKernelSets.h"
#include "OrvaneSBRInternal.h"
#include "OrvaneSBRQmfKernels.h"

namespace Orvane {
namespace sbr {
namespace qmfdetail {

constexpr double kPi = 3.14159265358979323846;

rotationTables::rotationTables() {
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
    for (int k1 = 1; k1 < 4; ++k1)
        for (int n2 = 0; n2 < 8; ++n2) {
            const double a = 2.0 * kPi * n2 * k1 / 32.0;
            fftCos[k1 - 1][n2] = float(std::cos(a));
            fftSin[0][k1 - 1][n2] = float(std::sin(a));
            fftSin[1][k1 - 1][n2] = float(-std::sin(a));
        }
    for (int n = 0; n < 320; ++n) evenWindow[n] = qmfWindow[2 * n];
}

const rotationTables& tables() {
    static const rotationTables t;
    return t;
}

}  // namespace qmfdetail

namespace {

#define ORVANE_QMF_TARGET

// Four lanes as plain floats: the scalar kernel set.
struct lanes1 {
    static constexpr int width = 4;
    float v[4];
    static lanes1 load(const float* p) { return {{p[0], p[1], p[2], p[3]}}; }
    void store(float* p) const {
        for (int l = 0; l < 4; ++l) p[l] = v[l];
    }
    static lanes1 loadTable(const float* p) { return load(p); }
    static lanes1 set1(float x) { return {{x, x, x, x}}; }
    friend lanes1 operator+(lanes1 a, lanes1 b) {
        for (int l = 0; l < 4; ++l) a.v[l] += b.v[l];
        return a;
    }
    friend lanes1 operator-(lanes1 a, lanes1 b) {
        for (int l = 0; l < 4; ++l) a.v[l] -= b.v[l];
        return a;
    }
    friend lanes1 operator*(lanes1 a, lanes1 b) {
        for (int l = 0; l < 4; ++l) a.v[l] *= b.v[l];
        return a;
    }
    static void transpose(lanes1& a, lanes1& b, lanes1& c, lanes1& d) {
        lanes1* r[4] = {&a, &b, &c, &d};
        for (int y = 0; y < 4; ++y)
            for (int x = y + 1; x < 4; ++x) std::swap(r[y]->v[x], r[x]->v[y]);
    }
    static lanes1 loadEven(const float* p) { return {{p[0], p[2], p[4], p[6]}}; }
    static lanes1 loadOdd(const float* p) { return {{p[1], p[3], p[5], p[7]}}; }
    static lanes1 reverse(lanes1 a) { return {{a.v[3], a.v[2], a.v[1], a.v[0]}}; }
    // a0 b0 a1 b1 a2 b2 a3 b3.
    static void storeInterleaved(float* p, lanes1 a, lanes1 b) {
        for (int l = 0; l < 4; ++l) p[2 * l] = a.v[l], p[2 * l + 1] = b.v[l];
    }
    // p[3], p[2], p[1], p[0] as floats.
    static lanes1 pcmReversed(const int16_t* p) { return {{float(p[3]), float(p[2]), float(p[1]), float(p[0])}}; }
    // Saturated, then truncated toward zero (a NaN gives -32768).
    static void storePcm(int16_t* p, lanes1 a) {
        for (int l = 0; l < 4; ++l) p[l] = static_cast<int16_t>(static_cast<int>(std::min(32767.0f, std::max(-32768.0f, a.v[l]))));
    }
};

#include "OrvaneSBRQmfKernels.inl"

constexpr qmfdetail::qmfKernels kScalar = {analysisSlot<lanes1, lanes1>, synthesisSlot<lanes1, fftOneByOne<lanes1>>};
#if defined(__x86_64__) || defined(__SSE2__)
constexpr qmfdetail::qmfKernels kSse2 = {analysisSlot<lanes4, lanes4>, synthesisSlot<lanes4, fftOneByOne<lanes4>>};
constinit const KernelTable<qmfdetail::qmfKernels> qmfKernelTable{&kScalar, &kSse2, &kSse2, &qmfdetail::avx2Kernels,
                                                                  &qmfdetail::avx2Kernels};
#else
constinit const KernelTable<qmfdetail::qmfKernels> qmfKernelTable{&kScalar, &kScalar, &kScalar, &kScalar, &kScalar};
#endif

#undef ORVANE_QMF_TARGET

}  // namespace

void qmfAnalysisSlot(sbrQmfAnalysis& bank, const float* window, const int16_t* input, float* re, float* im) {
    // The analysis reads every second coefficient: the measured window's are kept apart, another
    // window's are gathered here.
    if (window == qmfWindow) {
        qmfKernelTable.active().analysis(bank, qmfdetail::tables().evenWindow, input, re, im);
        return;
    }
    float even[320];
    for (int n = 0; n < 320; ++n) even[n] = window[2 * n];
    qmfKernelTable.active().analysis(bank, even, input, re, im);
}

void qmfSynthesisSlot(sbrQmfSynthesis& bank, const float* window, const float* re, const float* im, int16_t* output) {
    qmfKernelTable.active().synthesis(bank, window, re, im, output);
}

}  // namespace sbr
}  // namespace Orvane
