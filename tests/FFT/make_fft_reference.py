#!/usr/bin/python3
"""Reference data for fft_test, made at test time with numpy in double precision.

Usage: make_fft_reference.py OUTDIR

Raw little-endian arrays, inputs as float32 ('<f4'), references as float64 ('<f8'):
  cx{L}_in.f4       complex input, N real parts then N imaginary parts (L = 4 .. 12)
  cx{L}_fwd.f8      numpy.fft.fft of it (real parts, imaginary parts)
  cx{L}_inv.f8      N * numpy.fft.ifft of it (the unscaled positive-exponent sum)
  re{L}_in.f4       N real samples packed: even samples, then odd samples (L = 5 .. 13)
  re{L}_fwd.f8      2 * DFT packed: [2X0, 2Re X1 .. 2Re X(N/2-1)], [2X(N/2), 2Im X1 ..]
  re{L}_spec.f4     a packed spectrum Y (first array, second array)
  re{L}_inv.f8      y[n] = sum over all N bins of Y[k] e^(+2 pi i k n / N), packed even/odd
  pf{L}_{v}.f8      polar forward model for valueOfPi v: for k = 1 .. N/2-1 the exact
                    |2X[k]|, the exact angle in radians, and the fast arctangent evaluated in
                    float32 on 2X[k] rounded to float32, in the unit of v (element 0 unused)
  pi{L}_{v}_in.f4   polar inverse input: magnitudes, phases in the unit of v
  pi{L}_{v}_fast.f8 inverse of the spectrum built with the fast sine evaluated in float32
  pi{L}_{v}_exact.f8 inverse of the spectrum built with exact cosine and sine
v is written as 0.5, 1.0, 0.0, 2.5 (one value outside the named cases).
"""
import os
import sys

import numpy as np

F = np.float32
VALUES_OF_PI = ["0.5", "1.0", "0.0", "2.5"]


def polar_constants(v):
    if v == F(0.5):
        return F(0.15915494), F(0.125), F(0.375)
    if v == F(1.0):
        return F(0.31830987), F(0.25), F(0.75)
    if v == F(0.0):
        return F(1.0), F(0.7853982), F(2.3561945)
    return F(float(v) / np.pi), F(0.25) * v, F(0.75) * v


def phase_factor(v):
    if v == F(0.5):
        return F(2.0)
    if v == F(1.0):
        return F(1.0)
    if v == F(0.0):
        return F(0.31830987)
    return F(1.0) / v


def fast_atan2(y, x, v):
    """The fast arctangent, in float32 with the library's order of operations."""
    s, b1, b2 = polar_constants(v)
    av = np.abs(y) + F(1e-10)
    neg = x < 0
    with np.errstate(all="ignore"):
        r = np.where(neg, (x + av) / (av - x), (x - av) / (x + av)).astype(F)
    base = np.where(neg, b2, b1).astype(F)
    angle = ((F(-0.9817) * r + F(0.1963) * (r * r * r)) * s + base).astype(F)
    return np.where(y < 0, -angle, angle).astype(F)


def fast_sin_half_turns(g):
    rounder = F(25165824.0)
    m = g - ((g + rounder) - rounder)
    s = m - m * np.abs(m)
    return s * (F(3.1) + F(3.6) * np.abs(s))


def inverse_packed(first, second):
    """y[n] = sum over all N bins of Y[k] e^(+2 pi i k n/N) for a packed spectrum, packed."""
    half = len(first)
    n = 2 * half
    y = np.zeros(n, dtype=np.complex128)
    y[0] = first[0]
    y[half] = second[0]
    y[1:half] = first[1:].astype(np.float64) + 1j * second[1:].astype(np.float64)
    y[half + 1:] = np.conj(y[1:half][::-1])
    t = (np.fft.ifft(y) * n).real
    return np.concatenate([t[0::2], t[1::2]])


def main():
    out = sys.argv[1]
    rng = np.random.default_rng(20240611)

    def save(name, array, dtype):
        np.asarray(array, dtype=dtype).tofile(os.path.join(out, name))

    for log in range(4, 13):
        n = 1 << log
        x = (rng.standard_normal(n) + 1j * rng.standard_normal(n)).astype(np.complex64)
        save(f"cx{log}_in.f4", np.concatenate([x.real, x.imag]), "<f4")
        xd = x.astype(np.complex128)
        fwd = np.fft.fft(xd)
        inv = np.fft.ifft(xd) * n
        save(f"cx{log}_fwd.f8", np.concatenate([fwd.real, fwd.imag]), "<f8")
        save(f"cx{log}_inv.f8", np.concatenate([inv.real, inv.imag]), "<f8")

    for log in range(5, 14):
        n = 1 << log
        half = n // 2
        t = rng.standard_normal(n).astype(F)
        save(f"re{log}_in.f4", np.concatenate([t[0::2], t[1::2]]), "<f4")
        spectrum = 2.0 * np.fft.rfft(t.astype(np.float64))
        first = spectrum[:half].real.copy()
        second = spectrum[:half].imag.copy()
        second[0] = spectrum[half].real
        save(f"re{log}_fwd.f8", np.concatenate([first, second]), "<f8")

        a = rng.standard_normal(half).astype(F)
        b = rng.standard_normal(half).astype(F)
        save(f"re{log}_spec.f4", np.concatenate([a, b]), "<f4")
        save(f"re{log}_inv.f8", inverse_packed(a, b), "<f8")

        bins = spectrum[1:half]
        xs = bins.real.astype(F)
        ys = bins.imag.astype(F)
        for vtext in VALUES_OF_PI:
            v = F(float(vtext))
            model = np.zeros((3, half))
            model[0, 1:] = np.abs(bins)
            model[1, 1:] = np.angle(bins)
            model[2, 1:] = fast_atan2(ys, xs, v)
            save(f"pf{log}_{vtext}.f8", model.reshape(-1), "<f8")

            unit = np.pi if v == 0 else float(v)
            mags = rng.uniform(0.1, 2.0, half).astype(F)
            phases = rng.uniform(-3.0 * unit, 3.0 * unit, half).astype(F)
            save(f"pi{log}_{vtext}_in.f4", np.concatenate([mags, phases]), "<f4")
            g = (phases * phase_factor(v)).astype(F)
            cos_f = fast_sin_half_turns((g + F(0.5)).astype(F))
            sin_f = fast_sin_half_turns(g)
            re_f = (mags * cos_f).astype(F)
            im_f = (mags * sin_f).astype(F)
            re_f[0] = im_f[0] = 0
            save(f"pi{log}_{vtext}_fast.f8", inverse_packed(re_f, im_f), "<f8")
            rad = phases.astype(np.float64) * np.pi / unit
            re_x = mags * np.cos(rad)
            im_x = mags * np.sin(rad)
            re_x[0] = im_x[0] = 0
            save(f"pi{log}_{vtext}_exact.f8", inverse_packed(re_x, im_x), "<f8")


if __name__ == "__main__":
    main()
