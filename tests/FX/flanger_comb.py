#!/usr/bin/python3
"""Comb dips of a flanger recording against those its delay predicts.

The flanger test feeds white noise through the flanger with the sweep nearly frozen at a known
delay and writes the input and the output (one channel each, raw float32). The flanger is
  y = dry x + wet d,  d[n] = l[n - D],  l[n] = 0.6 l[n - D] + hp(x)[n]
with hp the 180 Hz, Q 1 high-pass of the RBJ cookbook, so its response is
  H = dry + wet z^-D HP(z) / (1 - 0.6 z^-D).
This script estimates the measured response as Pxy / Pxx (Welch, Hann, NPERSEG), finds the
model's minima between LO Hz and 0.45 x RATE on a fine grid, and for each one the lowest
measured bin within a third of the dip spacing. It prints one line per dip
("predicted measured") and exits 1 when a measured dip lies more than one bin away.

usage: flanger_comb.py RATE DELAY DRY WET NPERSEG LO input.f32 output.f32
"""
import sys
import numpy as np
from scipy import signal

fs = float(sys.argv[1])
delay = int(sys.argv[2])
dry = float(sys.argv[3])
wet = float(sys.argv[4])
nperseg = int(sys.argv[5])
lo = float(sys.argv[6])
x = np.fromfile(sys.argv[7], dtype=np.float32).astype(np.float64)
y = np.fromfile(sys.argv[8], dtype=np.float32).astype(np.float64)

f, pxy = signal.csd(x, y, fs=fs, window="hann", nperseg=nperseg)
_, pxx = signal.welch(x, fs=fs, window="hann", nperseg=nperseg)
measured = np.abs(pxy / pxx)
binw = fs / nperseg

w0 = 2 * np.pi * 180.0 / fs
alpha = np.sin(w0) / 2.0
b = np.array([(1 + np.cos(w0)) / 2, -(1 + np.cos(w0)), (1 + np.cos(w0)) / 2])
a = np.array([1 + alpha, -2 * np.cos(w0), 1 - alpha])
grid = np.linspace(lo, 0.45 * fs, 400000)
_, hp = signal.freqz(b, a, worN=grid, fs=fs)
u = np.exp(-2j * np.pi * grid * delay / fs)
model = np.abs(dry + wet * u * hp / (1 - 0.6 * u))
mins = signal.argrelmin(model)[0]

spacing = fs / delay
bad = 0
for i in mins:
    fp = grid[i]
    sel = np.where(np.abs(f - fp) < spacing / 3)[0]
    if len(sel) == 0:
        continue
    fm = f[sel[np.argmin(measured[sel])]]
    ok = abs(fm - fp) <= binw
    bad += 0 if ok else 1
    print("%.2f %.2f%s" % (fp, fm, "" if ok else " FAR"))
print("dips %d bin %.3f" % (len(mins), binw))
sys.exit(1 if bad or len(mins) < 3 else 0)
