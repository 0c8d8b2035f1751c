#!/usr/bin/python3
# Band-limited noise for the framer reconstruction test: white Gaussian noise (seed 6) through a
# 10th-order Butterworth band-pass, 3 kHz to 17 kHz at 44100 Hz, run forwards and backwards
# (scipy.signal.sosfiltfilt), so nothing lies near DC or Nyquist. Written as raw float32 stereo
# (left: the noise, right: the noise delayed by 37 samples and scaled by 0.5).
import sys
import numpy as np
from scipy import signal

frames = int(sys.argv[2]) if len(sys.argv) > 2 else 32768
rng = np.random.default_rng(6)
x = rng.standard_normal(frames + 2000)
sos = signal.butter(10, [3000, 17000], btype="bandpass", fs=44100, output="sos")
y = signal.sosfiltfilt(sos, x)[1000:1000 + frames + 37]
y = 0.25 * y / np.max(np.abs(y))
left = y[37:37 + frames]
right = 0.5 * y[:frames]
np.stack([left, right], axis=1).astype(np.float32).tofile(sys.argv[1])
