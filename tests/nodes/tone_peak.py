#!/usr/bin/python3
"""Frequency (Hz) of the strongest spectral peak of a recording.

Hann window over the whole recording, the real FFT zero-padded to four times its length, then a
parabola through the log magnitudes of the largest bin and its two neighbours. For a steady tone
of a few seconds this is accurate to a few hundredths of a hertz, well inside one cent. The
pitch-shift node test writes one channel of its output (raw float32) and checks the peak against
the input tone times 2^(cents / 1200).

usage: tone_peak.py RATE samples.f32
"""
import sys
import numpy as np

fs = float(sys.argv[1])
x = np.fromfile(sys.argv[2], dtype=np.float32).astype(np.float64)
n = len(x)
spectrum = np.abs(np.fft.rfft(x * np.hanning(n), 4 * n))
k = int(np.argmax(spectrum[1:-1])) + 1
a, b, c = np.log(spectrum[k - 1 : k + 2] + 1e-300)
offset = 0.5 * (a - c) / (a - 2 * b + c)
print("%.6f" % ((k + offset) * fs / (4 * n)))
