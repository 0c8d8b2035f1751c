#!/usr/bin/python3
"""A sung-like tone and an independent pitch measurement, for the pitch-corrector tests (numpy).

vocal.py tone OUT F0 SECONDS RATE [STEREO]
    harmonics 1..8 of F0 (amplitude 1/k, peak about 0.5) with a 5.5 Hz vibrato of +-12 cents,
    a 20 ms fade-in, as little-endian float32 (interleaved, the right channel 0.8 x the left,
    when STEREO is 1)
vocal.py measure IN RATE FROM TO [CHANNELS]
    prints the fundamental in Hz (Hann-windowed, zero-padded spectrum peak between 80 and 1200
    Hz, refined by a parabola on the log magnitude) and the RMS over FROM..TO seconds (channel 0)
"""
import sys

import numpy as np


def tone(out, f0, seconds, fs, stereo):
    t = np.arange(int(seconds * fs)) / fs
    cents = 12.0 * np.sin(2 * np.pi * 5.5 * t)
    phase = 2 * np.pi * np.cumsum(f0 * 2.0 ** (cents / 1200.0)) / fs
    x = sum(np.sin(k * phase) / k for k in range(1, 9))
    x *= 0.5 / np.max(np.abs(x))
    x *= np.minimum(1.0, t / 0.02)
    if stereo:
        x = np.stack([x, 0.8 * x], axis=1).reshape(-1)
    x.astype("<f4").tofile(out)


def measure(path, fs, a, b, channels):
    x = np.fromfile(path, dtype="<f4").astype(np.float64)[::channels]
    seg = x[int(a * fs):int(b * fs)]
    n = 1 << 21
    spectrum = np.abs(np.fft.rfft(seg * np.hanning(len(seg)), n))
    lo, hi = int(80 * n / fs), int(1200 * n / fs)
    k = lo + int(np.argmax(spectrum[lo:hi]))
    la, lm, lb = np.log(spectrum[k - 1:k + 2] + 1e-30)
    d = 0.5 * (la - lb) / (la + lb - 2 * lm)
    print("%.6f %.8f" % ((k + d) * fs / n, np.sqrt(np.mean(seg * seg))))


if __name__ == "__main__":
    if sys.argv[1] == "tone":
        tone(sys.argv[2], float(sys.argv[3]), float(sys.argv[4]), int(sys.argv[5]),
             len(sys.argv) > 6 and sys.argv[6] == "1")
    else:
        measure(sys.argv[2], int(sys.argv[3]), float(sys.argv[4]), float(sys.argv[5]),
                int(sys.argv[6]) if len(sys.argv) > 6 else 1)
