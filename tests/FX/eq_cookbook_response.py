#!/usr/bin/python3
"""Magnitude response, in dB, of a chain of audio-EQ-cookbook biquads (R. Bristow-Johnson).

Used by the three-band equaliser tests as the independent reference. Each section is given as
  lowshelf:f0:dB:S   highshelf:f0:dB:S   peaking:f0:dB:BWoct   notch:f0:BWoct
coefficients are computed in double and rounded to float32, as a single-precision biquad stores
them. Prints one dB value per frequency.

usage: eq_cookbook_response.py RATE "section section ..." FREQ [FREQ ...]
"""
import sys
import numpy as np
from scipy import signal


def cookbook(kind, fs, f0, *p):
    w0 = 2 * np.pi * f0 / fs
    s, c = np.sin(w0), np.cos(w0)
    if kind in ("lowshelf", "highshelf"):
        db, S = p
        A = 10 ** (db / 40)
        alpha = s / 2 * np.sqrt((A + 1 / A) * (1 / S - 1) + 2)
        k = 2 * np.sqrt(A) * alpha
        if kind == "lowshelf":
            b = [A * ((A + 1) - (A - 1) * c + k), 2 * A * ((A - 1) - (A + 1) * c), A * ((A + 1) - (A - 1) * c - k)]
            a = [(A + 1) + (A - 1) * c + k, -2 * ((A - 1) + (A + 1) * c), (A + 1) + (A - 1) * c - k]
        else:
            b = [A * ((A + 1) + (A - 1) * c + k), -2 * A * ((A - 1) + (A + 1) * c), A * ((A + 1) + (A - 1) * c - k)]
            a = [(A + 1) - (A - 1) * c + k, 2 * ((A - 1) - (A + 1) * c), (A + 1) - (A - 1) * c - k]
    elif kind == "peaking":
        db, bw = p
        A = 10 ** (db / 40)
        alpha = s * np.sinh(np.log(2) / 2 * bw * w0 / s)
        b = [1 + alpha * A, -2 * c, 1 - alpha * A]
        a = [1 + alpha / A, -2 * c, 1 - alpha / A]
    elif kind == "notch":
        (bw,) = p
        alpha = s * np.sinh(np.log(2) / 2 * bw * w0 / s)
        b = [1, -2 * c, 1]
        a = [1 + alpha, -2 * c, 1 - alpha]
    else:
        raise SystemExit("unknown section " + kind)
    b = np.float32(np.array(b) / a[0]).astype(np.float64)
    a = np.float32(np.array(a) / a[0]).astype(np.float64)
    return b, a


def main():
    fs = float(sys.argv[1])
    freqs = np.array([float(v) for v in sys.argv[3:]])
    h = np.ones(len(freqs), complex)
    for item in sys.argv[2].split():
        kind, *vals = item.split(":")
        b, a = cookbook(kind, fs, *[float(v) for v in vals])
        _, hs = signal.freqz(b, a, worN=freqs, fs=fs)
        h *= hs
    for v in 20 * np.log10(np.abs(h)):
        print("%.6f" % v)


main()
