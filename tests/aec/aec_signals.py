#!/usr/bin/python3
"""Echo-canceller signals at one rate, as little-endian float32 files in OUTDIR.

usage: aec_signals.py OUTDIR RATE

far_noise.f32    10 s of white noise at -20 dBFS RMS (the loudspeaker)
echo_path.f32    a random 300-tap exponentially decaying room response, echo about 6 dB down
echo_noise.f32   far_noise through echo_path (scipy.signal.lfilter)
near.f32         espeak-ng speech from 5 to 7 s, its RMS over those 2 s 6 dB above the echo's
far_speech.f32   10 s of espeak-ng speech (the loudspeaker), peak -6 dBFS
echo_speech.f32  far_speech through echo_path plus a -65 dBFS RMS white noise floor
"""
import os
import subprocess
import sys
import tempfile

import numpy as np
from scipy.io import wavfile
from scipy.signal import lfilter, resample_poly


def speech(text, fs, seconds):
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "s.wav")
        subprocess.run(["espeak-ng", "-s", "150", "-w", path, text], check=True)
        r, x = wavfile.read(path)
    x = x.astype(np.float64) / 32768.0
    g = np.gcd(int(fs), int(r))
    x = resample_poly(x, int(fs) // g, int(r) // g)
    n = int(seconds * fs)
    while len(x) < n:
        x = np.concatenate([x, x])
    return x[:n]


def rms(x):
    return np.sqrt(np.mean(np.square(x)))


def main():
    out, fs = sys.argv[1], int(sys.argv[2])
    n = 10 * fs
    rng = np.random.default_rng(1)
    far = rng.standard_normal(n)
    far *= 0.1 / rms(far)
    taps = 300
    h = np.random.default_rng(2).standard_normal(taps) * np.exp(-np.arange(taps) / 60.0)
    h *= 0.5 / np.sqrt(np.sum(h * h))
    echo = lfilter(h, 1.0, far)

    near = np.zeros(n)
    talk = speech("The quick brown fox jumps over the lazy dog near the river bank.", fs, 2.0)
    a, b = 5 * fs, 7 * fs
    near[a:b] = talk * (2.0 * rms(echo[a:b]) / rms(talk))

    fars = speech("Good morning. This is the far end talking through the loudspeaker. "
                  "We are testing how well the echo canceller removes what it hears.", fs, 10.0)
    fars *= 0.5 / np.max(np.abs(fars))
    floor = np.random.default_rng(3).standard_normal(n)
    floor *= 10 ** (-65 / 20) / rms(floor)
    echos = lfilter(h, 1.0, fars) + floor

    for name, x in [("far_noise", far), ("echo_path", h), ("echo_noise", echo), ("near", near),
                    ("far_speech", fars), ("echo_speech", echos)]:
        x.astype("<f4").tofile(os.path.join(out, name + ".f32"))


if __name__ == "__main__":
    main()
