#!/usr/bin/python3
"""Fixtures for the analyser tests, written as 32-bit float stereo WAV files.

  drums OUT BPM SECONDS OFFSET [RATE]   kick on every beat from OFFSET seconds, snare on beats 2
                                        and 4, closed hi-hat on the off-beats
  triad OUT ROOT MINOR SECONDS [RATE]   a sustained triad: ROOT semitones above A (0..11), minor
                                        when MINOR is 1; every note in 110..1661 Hz (root and
                                        fifth in two octaves, the third once)
  triads DIR SECONDS [RATE]             the 24 triads as DIR/triad_ROOT_MINOR.wav
  chordstream OUT SECONDS [RATE]        a sustained C major triad under the 120 bpm drums (first
                                        kick at 0), for the live analyser and the benchmark
"""
import sys

import numpy as np
from scipy.io import wavfile


def write(path, left, right, rate):
    wavfile.write(path, rate, np.stack([left, right], axis=1).astype(np.float32))


def drums(bpm, seconds, offset, rate):
    n = int(seconds * rate)
    out = np.zeros(n, dtype=np.float64)
    rng = np.random.default_rng(7)
    beat = 60.0 / bpm
    t = np.arange(int(0.25 * rate)) / rate
    # Kick: a sine gliding from 120 Hz to 45 Hz with a fast decay.
    freq = 45.0 + 75.0 * np.exp(-t * 30.0)
    kick = np.sin(2 * np.pi * np.cumsum(freq) / rate) * np.exp(-t * 12.0) * 0.6
    snare_len = int(0.15 * rate)
    snare = rng.uniform(-1, 1, snare_len) * np.exp(-np.arange(snare_len) / rate * 25.0) * 0.2
    snare += np.sin(2 * np.pi * 190.0 * np.arange(snare_len) / rate) * np.exp(-np.arange(snare_len) / rate * 30.0) * 0.1
    hat_len = int(0.04 * rate)
    hat = np.diff(rng.uniform(-1, 1, hat_len + 1)) * np.exp(-np.arange(hat_len) / rate * 90.0) * 0.15

    def put(sample, at):
        i = int(round(at * rate))
        if i >= n:
            return
        m = min(len(sample), n - i)
        out[i:i + m] += sample[:m]

    k = 0
    while offset + k * beat < seconds:
        at = offset + k * beat
        put(kick, at)
        if k % 2 == 1:
            put(snare, at)
        put(hat, at + beat / 2)
        k += 1
    return out, out


def triad(root, minor, seconds, rate):
    t = np.arange(int(seconds * rate)) / rate
    f0 = 110.0 * 2 ** (root / 12.0)
    third = 3 if minor else 4
    notes = [f0, f0 * 2, f0 * 2 ** (third / 12.0) * 2, f0 * 2 ** (7 / 12.0), f0 * 2 ** (7 / 12.0) * 2]
    x = sum(np.sin(2 * np.pi * f * t) for f in notes) * (0.6 / len(notes))
    return x, x


def main():
    kind, path = sys.argv[1], sys.argv[2]
    a = sys.argv[3:]
    if kind == "drums":
        rate = int(a[3]) if len(a) > 3 else 44100
        l, r = drums(float(a[0]), float(a[1]), float(a[2]), rate)
    elif kind == "triad":
        rate = int(a[3]) if len(a) > 3 else 44100
        l, r = triad(int(a[0]), a[1] == "1", float(a[2]), rate)
    elif kind == "triads":
        rate = int(a[1]) if len(a) > 1 else 44100
        for root in range(12):
            for minor in (0, 1):
                l, r = triad(root, minor, float(a[0]), rate)
                write("%s/triad_%d_%d.wav" % (path, root, minor), l, r, rate)
        return
    elif kind == "chordstream":
        rate = int(a[1]) if len(a) > 1 else 44100
        dl, _ = drums(120.0, float(a[0]), 0.0, rate)
        cl, _ = triad(3, False, float(a[0]), rate)
        l = r = dl * 0.8 + cl * 0.4
    else:
        sys.exit("unknown fixture " + kind)
    write(path, np.asarray(l, dtype=np.float32), np.asarray(r, dtype=np.float32), rate)


if __name__ == "__main__":
    main()
