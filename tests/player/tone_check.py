#!/usr/bin/python3
# Tone checks of the player tests.
#   peak WAV          the frequency of the strongest partial of the left channel over the middle
#                     80% (Hann window, zero-padded FFT, parabolic interpolation on log magnitude)
#   compare OURS REF MAXLAG  the lag of OURS against REF in frames (the integer lag of least
#                     error in -MAXLAG..MAXLAG, keep it under half a period for a tone, then
#                     its fraction) and the SNR of OURS, shifted by that lag, against REF over
#                     the middle 80%
import sys

import numpy as np


def read(path):
    import scipy.io.wavfile as wf
    rate, data = wf.read(path)
    data = data.astype(np.float64)
    if data.dtype.kind == 'i' or np.abs(data).max() > 2:
        data = data / 32768.0
    if data.ndim > 1:
        data = data[:, 0]
    return rate, data


def middle(x):
    n = len(x)
    return x[n // 10: n - n // 10]


def peak(path):
    rate, x = read(path)
    x = middle(x)
    w = np.hanning(len(x))
    size = 1 << int(np.ceil(np.log2(len(x) * 8)))
    spectrum = np.abs(np.fft.rfft(x * w, size))
    k = int(np.argmax(spectrum[1:])) + 1
    a, b, c = np.log(spectrum[k - 1: k + 2] + 1e-300)
    delta = 0.5 * (a - c) / (a - 2 * b + c)
    print("%.6f" % ((k + delta) * rate / size))


def compare(ours, ref, maxlag):
    _, a = read(ours)
    _, b = read(ref)
    n = min(len(a), len(b))
    a, b = a[:n], b[:n]
    lo, hi = n // 10, n - n // 10
    spectrum = np.fft.rfft(a)
    freqs = np.fft.rfftfreq(n)

    def error(d):
        shifted = np.fft.irfft(spectrum * np.exp(2j * np.pi * freqs * d), n)
        e = shifted[lo:hi] - b[lo:hi]
        return float(np.dot(e, e)), shifted

    # Integer lag by least error, then the fraction by golden-section search around it.
    best = min(range(-maxlag, maxlag + 1), key=lambda d: error(d)[0])
    x0, x1 = best - 1.0, best + 1.0
    g = (np.sqrt(5) - 1) / 2
    for _ in range(40):
        c, d = x1 - g * (x1 - x0), x0 + g * (x1 - x0)
        if error(c)[0] < error(d)[0]:
            x1 = d
        else:
            x0 = c
    lag = (x0 + x1) / 2
    e, _ = error(lag)
    s = b[lo:hi]
    print("%.4f %.3f" % (lag, 10 * np.log10(np.sum(s * s) / max(e, 1e-300))))


if __name__ == "__main__":
    if sys.argv[1] == "peak":
        peak(sys.argv[2])
    else:
        compare(sys.argv[2], sys.argv[3], int(sys.argv[4]))
