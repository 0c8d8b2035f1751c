#!/usr/bin/python3
"""Compares a 16-bit stereo HE-AAC decode with ffmpeg's and faad's decodes of the same stream.

sbr_band_compare.py OURS.raw FFMPEG.raw FAAD.raw RATE KX M [GUARD]
sbr_band_compare.py OURS.raw REF.raw - RATE KX M [GUARD]    (one reference that starts with ours)
All three are interleaved stereo 16-bit little-endian (raw, or a WAV file for a name ending in .wav). faad drops the first 2048 frames that
ffmpeg emits, so faad frame n stands beside ffmpeg frame n + 2048; ours is aligned with ffmpeg by
the lag of the largest cross-correlation (printed; our output and ffmpeg's start together when it
is 0). The first and last 4096 frames of the common span are left out.

Prints one line: lag, then the largest difference in dB, over both channels, of the third-octave
band energies (whole file) of the bands lying between the crossover kx x RATE / 128 and the SBR
stop frequency (kx + M) x RATE / 128, against ffmpeg and against faad; then the RMS difference in
LSB of the low band (below the crossover less a guard band of GUARD QMF bands, default 2) against ffmpeg and
against faad, and for scale the same two measures between ffmpeg and faad themselves.
"""
import sys
import wave

import numpy as np


def load(path):
    if path.endswith(".wav"):
        with wave.open(path, "rb") as w:
            assert w.getsampwidth() == 2 and w.getnchannels() == 2
            data = np.frombuffer(w.readframes(w.getnframes()), dtype='<i2')
    else:
        data = np.fromfile(path, dtype='<i2')
    return data.reshape(-1, 2).astype(np.float64)


def lag_of(a, b, span=16384):
    """The shift s for which a[n + s] best matches b[n] (|s| <= span)."""
    n = min(len(a), len(b))
    x, y = a[:n].sum(axis=1), b[:n].sum(axis=1)
    size = 1 << int(np.ceil(np.log2(2 * n)))
    c = np.fft.irfft(np.fft.rfft(x, size) * np.conj(np.fft.rfft(y, size)), size)
    c = np.concatenate((c[-span:], c[:span + 1]))
    return int(np.argmax(c)) - span


def third_octave_worst(a, b, rate, lo, hi):
    f = np.fft.rfftfreq(len(a), 1.0 / rate)
    worst = 0.0
    for ch in range(2):
        pa = np.abs(np.fft.rfft(a[:, ch])) ** 2
        pb = np.abs(np.fft.rfft(b[:, ch])) ** 2
        for k in range(-20, 20):
            centre = 1000.0 * 2.0 ** (k / 3.0)
            low, high = centre * 2.0 ** (-1.0 / 6.0), centre * 2.0 ** (1.0 / 6.0)
            if low < lo or high > hi:
                continue
            sel = (f >= low) & (f < high)
            ea, eb = pa[sel].sum(), pb[sel].sum()
            if eb <= 0.0:
                continue
            worst = max(worst, abs(10.0 * np.log10(max(ea, 1e-30) / eb)))
    return worst


def low_band_rms(a, b, rate, top):
    """RMS of the difference below `top`: the difference is tapered over 2048 frames at both ends
    (so that the cut edges of a large high-band difference do not leak into the low band) and
    cut off above `top` in the frequency domain; the RMS is taken over the untapered middle."""
    f = np.fft.rfftfreq(len(a), 1.0 / rate)
    keep = f < top
    d = a - b
    taper = np.ones(len(d))
    ramp = 0.5 - 0.5 * np.cos(np.pi * np.arange(2048) / 2048.0)
    taper[:2048], taper[-2048:] = ramp, ramp[::-1]
    total = 0.0
    for ch in range(2):
        s = np.fft.rfft(d[:, ch] * taper)
        s[~keep] = 0.0
        total += np.mean(np.fft.irfft(s, len(d))[4096:-4096] ** 2)
    return np.sqrt(total / 2.0)


def main():
    ours, ffm = load(sys.argv[1]), load(sys.argv[2])
    rate, kx, m = float(sys.argv[4]), int(sys.argv[5]), int(sys.argv[6])
    if sys.argv[3] == "-":
        faad = ffm
    else:  # frame k of the padded faad decode stands beside frame k of ffmpeg's
        faad = np.concatenate((np.zeros((2048, 2)), load(sys.argv[3])))
    lag = lag_of(ours, ffm)
    start = max(0, -lag)
    ours, ffm, faad = ours[start + lag:], ffm[start:], faad[start:]
    n = min(len(ours), len(ffm), len(faad)) - 4096
    o, r, g = ours[4096:n], ffm[4096:n], faad[4096:n]
    lo, hi = kx * rate / 128.0, (kx + m) * rate / 128.0
    guard = int(sys.argv[7]) if len(sys.argv) > 7 else 2
    top = (kx - guard) * rate / 128.0
    print("%d %.4f %.4f %.4f %.4f %.4f %.4f" % (
        lag, third_octave_worst(o, r, rate, lo, hi), third_octave_worst(o, g, rate, lo, hi),
        low_band_rms(o, r, rate, top), low_band_rms(o, g, rate, top),
        third_octave_worst(r, g, rate, lo, hi), low_band_rms(r, g, rate, top)))


if __name__ == "__main__":
    main()
