#!/usr/bin/python3
"""A click track: a 48 kHz 16-bit stereo WAV with a short decaying 3 kHz burst on every beat.

Each click starts at a sample boundary (first beat + k x 60000 / bpm ms, rounded to the sample)
with a 1 ms linear attack, then decays over 15 ms, so onset tools find it within a millisecond.

usage: click_track.py OUT.wav BPM FIRST_BEAT_MS SECONDS [FREQUENCY_HZ]
"""
import sys
import numpy as np
import scipy.io.wavfile

out, bpm, first, seconds = sys.argv[1], float(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4])
freq = float(sys.argv[5]) if len(sys.argv) > 5 else 3000.0
rate = 48000
n = int(round(seconds * rate))
x = np.zeros(n)
t = np.arange(int(0.03 * rate)) / rate
click = np.sin(2 * np.pi * freq * t) * np.minimum(t / 0.001, 1.0) * np.exp(-t / 0.015)
beat = 60.0 / bpm
k = 0
while True:
    start = int(round((first / 1000.0 + k * beat) * rate))
    if start >= n:
        break
    end = min(n, start + len(click))
    x[start:end] += click[: end - start]
    k += 1
pcm = np.round(x * 0.5 * 32767).astype(np.int16)
scipy.io.wavfile.write(out, rate, np.stack([pcm, pcm], axis=1))
