#!/usr/bin/python3
"""Reference output of the guitar distortion, by scipy.signal.lfilter and numpy.

Input and output are raw interleaved stereo float32. The chain modelled is what runs in steady
state once the effect is on: optionally the first distortion sound (pre-gain section, diode,
drive section A, diode with the output gain) and the second (drive section B, diode, two band
sections with diodes, diode with 1.5 x the output gain); the five 0 dB peaking bands (an exact
identity, left out); the bass high-pass at 1 Hz and the treble low-pass at RATE/2 - 100 Hz
(resonance 0.01, Q 0.1) as audio-EQ-cookbook biquads with float32 coefficients, unless switched
off; then the cabinet's fixed sections in series and parallel. Drive sections are the RC-network
formulas evaluated in float32 as the effect does; the filtering itself runs in double.

usage: gd_reference.py RATE CABINET|none in.f32 out.f32 [dist0] [dist1] [drive=D] [gain=dB]
                       [nobass] [notreble]
"""
import sys
import numpy as np
from scipy import signal

f32 = np.float32
SECTIONS = {
    "m1": (4.695, -9.379499, 4.6844997, 1.977, -0.9776),
    "m2": (0.01065, -0.018585, 0.0081105, 1.973, -0.9732),
    "m3": (0.4383, -0.8631, 0.42495, 1.907, -0.9091),
    "m4": (1.01985, -2.0025, 0.9835501, 1.667, -0.695),
    "m5": (0.1698, 0.01611, 0.0003825, 1.604, -0.643),
    "v2": (0.06122, -0.12198, 0.06078, 1.926, -0.9313),
    "v3": (0.5878, -1.1264, 0.5396, 1.516, -0.6606),
    "v4": (0.7088, 0.7022, -0.006528, 1.557, -0.682),
    "a1": (0.034305, -0.032564998, 0.0077294996, 1.862, -0.8671),
    "a2": (2.3985, -4.7925, 2.3955, 1.997, -0.9972),
    "a3": (0.21375, 0.01533, -0.1983, 0.6623, -0.3893),
    "a4": (0.66585, 0.3729, -0.29295, 0.5897, -0.08694),
    "band1": (0.4741, 5.551e-17, -0.4741, 0.8363, 0.1637),
    "band2": (-1.665, 2.22e-16, 1.665, 0.6155, 0.3233),
}


def run(coefs, x):
    b0, b1, b2, c1, c2 = [float(f32(v)) for v in coefs]
    return signal.lfilter([b0, b1, b2], [1.0, -c1, -c2], x)


def sec(name, x):
    return run(SECTIONS[name], x)


def diode(x, g):
    x = np.clip(x, -2.0, 2.0)
    return float(f32(g)) * (0.7409 * x - 0.0602679 * x ** 3)


def pregain(fs):
    d = f32(3.14159274) / f32(fs)
    e = f32(1800) * d * d + f32(603) * d + f32(1)
    return ((f32(3600) * d * d - f32(2)) / e, (f32(1800) * d * d - f32(603) * d + f32(1)) / e, f32(63.0957) / e, 0, 0)


def drive_a(drive, fs):
    x = max(f32(0.00001), f32(2) * f32(drive))
    r1 = f32(100000) * x
    r2 = f32(100000) * (f32(1) - x) + f32(4700)
    c1, c2, h = f32(2.5e-10), f32(1e-6), f32(2) * f32(fs)
    m = f32(1) / (r1 * c1 * r2 * c2)
    t = f32(1) / (r1 * c1) + f32(1) / (r2 * c2)
    l = t + f32(1) / (r2 * c1)
    v = h * h + t * h + m
    b1 = (f32(2) * m - f32(2) * h * h) / v
    return ((h * h + l * h + m) / v, b1, (h * h - l * h + m) / v, -b1, -(h * h - t * h + m) / v)


def drive_b(drive, fs):
    x = max(f32(0.00001), f32(2) * f32(drive))
    sr = f32(fs)
    r = f32(1000000) * x + f32(56000)
    a = f32(7674.44) * r * f32(1e-10) * f32(2.2e-7)
    c = f32(2) * a * sr
    d = f32(0.5) / sr
    e0 = f32(2.201e-7) * r + f32(0.0016883768)
    e1 = f32(1e-10) * r + f32(0.0016883768)
    g = c + d + e1
    k = (f32(1) / sr - f32(4) * a * sr) / g
    return (f32(2) * (c + d + e0) / g, f32(2) * k, f32(2) * (c + d - e0) / g, -k, -(c + d - e1) / g)


def resonant(fs, f0, q, high):
    w0 = 2 * np.pi * f0 / fs
    s, c = np.sin(w0), np.cos(w0)
    alpha = s / (2 * q)
    b = [(1 + c) / 2, -(1 + c), (1 + c) / 2] if high else [(1 - c) / 2, 1 - c, (1 - c) / 2]
    a = [1 + alpha, -2 * c, 1 - alpha]
    return [float(f32(b[0] / a[0])), float(f32(b[1] / a[0])), float(f32(b[2] / a[0])),
            float(f32(-a[1] / a[0])), float(f32(-a[2] / a[0]))]


def main():
    fs = int(sys.argv[1])
    cab = sys.argv[2]
    opts = sys.argv[5:]
    drive = 0.0
    gain_db = 0.0
    for o in opts:
        if o.startswith("drive="):
            drive = float(o[6:])
        if o.startswith("gain="):
            gain_db = float(o[5:])
    lin = float(f32(10) ** (f32(gain_db) * f32(0.05)))
    x = np.fromfile(sys.argv[3], dtype=np.float32).astype(np.float64).reshape(-1, 2)
    y = np.empty_like(x)
    for ch in range(2):
        s = x[:, ch]
        if "dist0" in opts:
            s = diode(run(pregain(fs), s), 1.0)
            s = diode(run(drive_a(drive, fs), s), lin)
        if "dist1" in opts:
            s = diode(run(drive_b(drive, fs), s), 1.0)
            s = diode(sec("band1", s), 1.0)
            s = diode(sec("band2", s), float(f32(1.5) * f32(lin)))
        if "nobass" not in opts:
            s = run(resonant(fs, 1.0, 0.1, True), s)
        if "notreble" not in opts:
            s = run(resonant(fs, float(fs // 2 - 100), 0.1, False), s)
        if cab == "marshall":
            s = sec("m2", sec("m1", s)) + sec("m5", sec("m3", s) + sec("m4", s))
        elif cab == "vtwin":
            s = sec("v4", sec("v2", s) + sec("v3", s))
        elif cab == "ada":
            s = sec("a2", sec("a1", s)) + sec("a4", sec("a3", s))
        elif cab != "none":
            raise SystemExit("unknown cabinet " + cab)
        y[:, ch] = s
    y.astype(np.float32).tofile(sys.argv[4])


main()
