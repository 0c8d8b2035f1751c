#!/usr/bin/python3
"""Frequency (Hz) of the peak of a noise recording's power spectrum.

Welch estimate (Hann, 2048 points), then each bin averaged over the bins within +-5% of its
frequency, so that the estimate's scatter (a few tenths of a dB per bin) does not move the
maximum of a broad resonance. The whoosh test writes the added noise (output minus input, one
channel, raw float32) and checks this against the peak of its Q = 2 low-pass.

usage: whoosh_noise_peak.py RATE noise.f32
"""
import sys
import numpy as np
from scipy import signal

fs = float(sys.argv[1])
x = np.fromfile(sys.argv[2], dtype=np.float32).astype(np.float64)
f, p = signal.welch(x, fs=fs, window="hann", nperseg=2048)
smooth = np.array([p[(f >= 0.95 * fc) & (f <= 1.05 * fc)].mean() if fc > 0 else 0.0 for fc in f])
print("%.3f" % f[np.argmax(smooth)])
