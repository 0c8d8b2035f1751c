#pragma once
// In-place Fourier transforms on split (separate real and imaginary) single-precision arrays.
//
// All three functions are stateless and allocation-free: any thread (the audio thread included)
// may call any of them at any time on its own arrays. The twiddle tables are read-only and
// built before main() runs; the SIMD kernels are chosen once at start-up. The arrays need no
// particular alignment (16 bytes or more is faster); the two arrays of a call must not overlap.
// A `logSize` outside the valid range, or a null array, returns at once and leaves both arrays
// untouched.
//
// Real packing (FFTReal, PolarFFT), N = 2^logSize:
//   time samples: x[2n] in the first array, x[2n+1] in the second, n = 0 .. N/2-1;
//   spectrum:     first[0] = 2·X[0] (DC), second[0] = 2·X[N/2] (Nyquist),
//                 first[k] = 2·Re X[k], second[k] = 2·Im X[k] for k = 1 .. N/2-1.

namespace Orvane {

// Complex FFT of N = 2^logSize points, logSize 4 .. 12 (16 .. 4096), natural order in and out,
// unscaled. forward: X[k] = Σ x[n]·e^(−2πikn/N); inverse: x[n] = Σ X[k]·e^(+2πikn/N), so a
// forward then an inverse transform gives N times the input. `real` and `imag` hold N floats each.
void FFTComplex(float* real, float* imag, int logSize, bool forward);

// Real FFT of N = 2^logSize samples, logSize 5 .. 13 (32 .. 8192), in the packing above; each
// array holds N/2 floats. forward: packed time samples in, packed spectrum (2 × DFT) out.
// inverse: packed spectrum Y in (Y[N−k] = conj Y[k]), y[n] = Σ over all N bins Y[k]·e^(+2πikn/N)
// out as packed time samples. A forward then an inverse transform gives 2N times the input.
void FFTReal(float* real, float* imag, int logSize, bool forward);

// Real FFT in polar form, logSize 5 .. 13, each array N/2 floats. `valueOfPi` is the number that
// stands for π in `phases`: 0.5 (turns), 1.0 (half-turns), 0 (radians) or any other non-zero
// value. forward: packed time samples in; out magnitudes[k] = |2·X[k]| and phases[k] = fast
// arctangent of 2·X[k] (within about 0.0102 rad) in (−valueOfPi, valueOfPi], k = 1 .. N/2-1;
// element 0 of both arrays becomes 0 (DC and Nyquist dropped). inverse: element 0 of both arrays
// is set to 0, each bin becomes magnitude·(fast cos, fast sin of the phase) (within about 0.001),
// and the FFTReal inverse of that spectrum is written as packed time samples.
void PolarFFT(float* magnitudes, float* phases, int logSize, bool forward, float valueOfPi);

}  // namespace Orvane
