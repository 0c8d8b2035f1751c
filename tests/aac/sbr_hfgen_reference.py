#!/usr/bin/python3
"""The standard's HF generator (ISO/IEC 14496-3 4.6.18.6.2) in numpy double precision, for
sbr_hfgen_test: reads the case file the test wrote, writes the generated slots.
    sbr_hfgen_reference.py CASE OUT
CASE: int32 kx, num_patches, first, last, then 6 widths and 6 starts, 64 noise-band indexes, then
float32 bw[8], then float32 re[40][64] and im[40][64]. OUT: float32 re and im after generation."""
import sys

import numpy as np


def main(case, out):
    raw = open(case, "rb").read()
    ints = np.frombuffer(raw[:4 * 80], dtype=np.int32)
    kx, num_patches, first, last = ints[:4]
    widths, starts, band_map = ints[4:10], ints[10:16], ints[16:80]
    bw = np.frombuffer(raw[320:352], dtype=np.float32).astype(np.float64)
    xs = np.frombuffer(raw[352:], dtype=np.float32).reshape(2, 40, 64).astype(np.float64)
    x = xs[0] + 1j * xs[1]
    y = x.copy()
    g = kx
    for p in range(num_patches):
        for offset in range(widths[p]):
            j = starts[p] + offset
            b = bw[band_map[g]]
            s = x[:, j]

            def phi(i, k):
                return sum(s[n + 2 - i] * np.conj(s[n + 2 - k]) for n in range(38))

            p01, p02, p11, p12, p22 = phi(0, 1), phi(0, 2), phi(1, 1).real, phi(1, 2), phi(2, 2).real
            d = p22 * p11 - abs(p12) ** 2 / (1 + 1e-6)
            a0 = a1 = 0j
            if d != 0 and p11 != 0:
                a1 = (p01 * p12 - p02 * p11) / d
                a0 = -(p01 + a1 * np.conj(p12)) / p11
                if abs(a0) ** 2 >= 16 or abs(a1) ** 2 >= 16:
                    a0 = a1 = 0j
            for l in range(first, last + 1):
                y[l, g] = s[l] + b * a0 * s[l - 1] + b * b * a1 * s[l - 2]
            g += 1
    np.concatenate([y.real, y.imag]).astype(np.float32).tofile(out)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
