#pragma once
// SNR of a resampled tone, shared by the resampler's tests and its benchmark.
#include <algorithm>
#include <cmath>
#include <vector>

namespace resamplertest {

// The left channel of `stereo` (frames `skip` .. frames - skip) fitted with a sinusoid of
// `cyclesPerFrame` (least squares for a cos + b sin + c, any phase and offset): the fit's power
// over the residual's, in dB.
inline double toneSnr(const std::vector<float>& stereo, int frames, double cyclesPerFrame, int skip) {
    // Least squares for a cos + b sin + c on the left channel.
    double sxx = 0, sxy = 0, syy = 0, sx1 = 0, sy1 = 0, s11 = 0, bx = 0, by = 0, b1 = 0;
    for (int i = skip; i < frames - skip; ++i) {
        const double w = 2 * M_PI * cyclesPerFrame * i;
        const double x = std::cos(w), y = std::sin(w), v = stereo[2 * size_t(i)];
        sxx += x * x, sxy += x * y, syy += y * y, sx1 += x, sy1 += y, s11 += 1;
        bx += x * v, by += y * v, b1 += v;
    }
    // Solve the 3x3 normal equations by Cramer's rule.
    const double m[3][3] = {{sxx, sxy, sx1}, {sxy, syy, sy1}, {sx1, sy1, s11}};
    auto det = [](const double a[3][3]) {
        return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
               a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    };
    const double d = det(m);
    double coef[3];
    const double rhs[3] = {bx, by, b1};
    for (int k = 0; k < 3; ++k) {
        double mk[3][3];
        for (int r = 0; r < 3; ++r)
            for (int cc = 0; cc < 3; ++cc) mk[r][cc] = cc == k ? rhs[r] : m[r][cc];
        coef[k] = det(mk) / d;
    }
    double signal = 0, error = 0;
    for (int i = skip; i < frames - skip; ++i) {
        const double w = 2 * M_PI * cyclesPerFrame * i;
        const double fit = coef[0] * std::cos(w) + coef[1] * std::sin(w) + coef[2];
        const double v = stereo[2 * size_t(i)];
        signal += fit * fit;
        error += (v - fit) * (v - fit);
    }
    return 10 * std::log10(signal / std::max(error, 1e-30));
}

}  // namespace resamplertest
