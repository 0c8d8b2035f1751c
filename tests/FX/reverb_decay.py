#!/usr/bin/python3
"""Low-frequency decay time of reverb impulse responses.

The reverb test writes the wet part of an impulse response (one channel, raw float32) for each
room size. This script low-passes each (4th-order Butterworth at 400 Hz, zero phase), takes
the Schroeder backward-integrated energy decay curve, fits a line to it between -5 and -25 dB
and prints the reverberation time it gives (the time of a 60 dB decay) in seconds, one per file.

usage: reverb_decay.py RATE ir1.f32 [ir2.f32 ...]
"""
import sys
import numpy as np
from scipy import signal

fs = float(sys.argv[1])
sos = signal.butter(4, 400.0, btype="low", fs=fs, output="sos")
for path in sys.argv[2:]:
    h = np.fromfile(path, dtype=np.float32).astype(np.float64)
    h = signal.sosfiltfilt(sos, h)
    e = np.cumsum((h ** 2)[::-1])[::-1]
    edc = 10 * np.log10(e / e[0] + 1e-300)
    sel = np.where((edc <= -5) & (edc >= -25))[0]
    if len(sel) < 2:
        print("nan")
        continue
    t = sel / fs
    slope, _ = np.polyfit(t, edc[sel], 1)
    print("%.4f" % (-60.0 / slope))
