#!/usr/bin/python3
"""Reference output of the whoosh for a null input, by numpy and scipy.signal.lfilter.

The noise is the two-lane xor-add generator (r ^= t; t += r per lane, modulo 2^32; the sample is
t as signed 32-bit x 2^-31, left start r = 67452301h, right r = 17452301h, t = EFCDAB89h), through
the audio-EQ-cookbook Q = 2 low-pass at FREQ (double coefficients rounded to float32), times a
gain that rises from 0 over the first block of BLOCK frames (step target / BLOCK, accumulated in
float32) and then holds target = WET x LEVEL. Writes raw interleaved stereo float32.

usage: whoosh_reference.py RATE FREQ WET LEVEL FRAMES BLOCK out.f32
"""
import sys
import numpy as np
from scipy import signal

fs, freq, wet, level = float(sys.argv[1]), float(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4])
frames, block = int(sys.argv[5]), int(sys.argv[6])

w0 = 2 * np.pi * freq / fs
alpha = np.sin(w0) / (2 * 2.0)
c = np.cos(w0)
b = np.float32(np.array([(1 - c) / 2, 1 - c, (1 - c) / 2]) / (1 + alpha)).astype(np.float64)
a = np.array([1.0, -float(np.float32(2 * c / (1 + alpha))), float(np.float32((1 - alpha) / (1 + alpha)))])

out = np.empty((frames, 2))
for ch, r0 in enumerate((0x67452301, 0x17452301)):
    r, t = r0, 0xEFCDAB89
    ts = np.empty(frames, np.uint32)
    for i in range(frames):
        ts[i] = t
        r ^= t
        t = (t + r) & 0xFFFFFFFF
    noise = ts.view(np.int32).astype(np.float64) * 2.0 ** -31
    out[:, ch] = signal.lfilter(b, a, noise)

target = np.float32(np.float32(wet) * np.float32(level))
gain = np.empty(frames, np.float32)
g = np.float32(0)
step = np.float32(target / np.float32(block))
for i in range(frames):
    if i < block:
        gain[i] = g
        g = np.float32(g + step)
    else:
        gain[i] = target
(out * gain[:, None].astype(np.float64)).astype(np.float32).tofile(sys.argv[7])
