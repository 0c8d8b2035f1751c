#!/usr/bin/python3
"""The standard's complex QMF banks (ISO/IEC 14496-3 4.6.18.4) in numpy double precision, for
sbr_qmf_test, as matrices: analysis X(k) = sum_n u(n) 2 exp(i pi (k + 1/2)(2n - 1/2) / 64) over the
folded, windowed 320-sample buffer; synthesis v(n) = 1/64 sum_k Re(X(k) exp(i pi (k + 1/2)(2n - 255)
/ 128)), windowed over the 1280-sample history and summed into 64 samples.
    sbr_qmf_reference.py CASE OUT
CASE: int32 slots, float32 window[640], int16 input[slots * 32], float32 re[slots][64], im[slots][64].
OUT: float32 analysis re[slots][32], im[slots][32], then int16 output[slots * 64]."""
import sys

import numpy as np


def main(case, out):
    raw = open(case, "rb").read()
    slots = int(np.frombuffer(raw[:4], dtype=np.int32)[0])
    c = np.frombuffer(raw[4:2564], dtype=np.float32).astype(np.float64)
    pos = 2564
    pcm = np.frombuffer(raw[pos:pos + 64 * slots], dtype=np.int16).astype(np.float64)
    pos += 64 * slots
    xs = np.frombuffer(raw[pos:], dtype=np.float32).astype(np.float64).reshape(2, slots, 64)
    X = xs[0] + 1j * xs[1]

    k = np.arange(32)[:, None]
    n = np.arange(64)[None, :]
    analysis = 2 * np.exp(1j * np.pi * (k + 0.5) * (2 * n - 0.5) / 64)
    x = np.zeros(320)
    bands = []
    for s in range(slots):
        x = np.concatenate([pcm[32 * s:32 * s + 32][::-1], x[:288]])
        z = x * c[2 * np.arange(320)]
        u = z.reshape(5, 64).sum(axis=0)
        bands.append(analysis @ u)
    bands = np.array(bands)

    k = np.arange(64)[None, :]
    n = np.arange(128)[:, None]
    synthesis = np.exp(1j * np.pi * (k + 0.5) * (2 * n - 255) / 128) / 64
    v = np.zeros(1280)
    samples = []
    for s in range(slots):
        v = np.concatenate([(synthesis @ X[s]).real, v[:1152]])
        g = np.concatenate([np.concatenate([v[256 * j:256 * j + 64], v[256 * j + 192:256 * j + 256]]) for j in range(5)])
        w = g * c
        y = w.reshape(10, 64).sum(axis=0)
        samples.append(np.clip(np.trunc(y), -32768, 32767))
    with open(out, "wb") as fh:
        fh.write(bands.real.astype(np.float32).tobytes())
        fh.write(bands.imag.astype(np.float32).tobytes())
        fh.write(np.concatenate(samples).astype(np.int16).tobytes())


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
