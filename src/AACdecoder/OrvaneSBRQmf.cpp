// SBR complex QMF analysis and synthesis banks (ISO/IEC 14496-3 4.6.18.4.1 and 4.6.18.4.2),
// computed directly from their modulation sums.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "OrvaneSBRInternal.h"

namespace Orvane {
namespace sbr {
namespace {

constexpr double kPi = 3.14159265358979323846;

// exp(i pi (k + 0.5) (2n - 0.5) / 64) for the analysis, and exp(i pi (k + 0.5) (2n - 255) / 128)
// for the synthesis, computed once.
struct modulationTables {
    float aCos[32][64], aSin[32][64];
    float sCos[64][128], sSin[64][128];
    modulationTables() {
        for (int k = 0; k < 32; ++k)
            for (int n = 0; n < 64; ++n) {
                const double phase = kPi * (k + 0.5) * (2.0 * n - 0.5) / 64.0;
                aCos[k][n] = static_cast<float>(std::cos(phase));
                aSin[k][n] = static_cast<float>(std::sin(phase));
            }
        for (int k = 0; k < 64; ++k)
            for (int n = 0; n < 128; ++n) {
                const double phase = kPi * (k + 0.5) * (2.0 * n - 255.0) / 128.0;
                sCos[k][n] = static_cast<float>(std::cos(phase));
                sSin[k][n] = static_cast<float>(std::sin(phase));
            }
    }
};

const modulationTables& tables() {
    static const modulationTables t;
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
    const modulationTables& m = tables();
    for (int k = 0; k < 32; ++k) {
        float r = 0.0f, i = 0.0f;
        for (int n = 0; n < 64; ++n) {
            r += u[n] * m.aCos[k][n];
            i += u[n] * m.aSin[k][n];
        }
        re[k] = 2.0f * r;
        im[k] = 2.0f * i;
    }
}

void qmfSynthesisSlot(sbrQmfSynthesis& bank, const float* window, const float* re, const float* im, int16_t* output) {
    std::memmove(bank.v + 128, bank.v, sizeof(float) * 1152);
    const modulationTables& m = tables();
    for (int n = 0; n < 128; ++n) {
        float sum = 0.0f;
        for (int k = 0; k < 64; ++k) sum += re[k] * m.sCos[k][n] - im[k] * m.sSin[k][n];
        bank.v[n] = sum / 64.0f;
    }
    for (int j = 0; j < 64; ++j) {
        float sum = 0.0f;
        for (int i = 0; i < 5; ++i)
            sum += bank.v[256 * i + j] * window[128 * i + j] + bank.v[256 * i + 192 + j] * window[128 * i + 64 + j];
        const float clipped = std::clamp(std::trunc(sum), -32768.0f, 32767.0f);
        output[j] = static_cast<int16_t>(clipped);
    }
}

}  // namespace sbr
}  // namespace Orvane
