#!/usr/bin/python3
"""Measures the SBR noise table (512 complex values V) from a reference decoder's behaviour and
writes it as C++ source (src/AACdecoder/OrvaneSBRNoiseTable.cpp), or checks the stored one:
    /usr/bin/python3 tools/aac-tables/derive_noise_table.py src/AACdecoder/OrvaneSBRNoiseTable.cpp
    /usr/bin/python3 tools/aac-tables/derive_noise_table.py --check NOISE.cpp [WINDOW.cpp]

Frames with a silent core and an SBR payload of two equal envelopes per frame with the noise floor
at its highest level and no sinusoids: the high band then holds only noise, Q V(i) in every band
with one common level Q. The synthesis bank turns slot S, band m into the block
Re(Q V exp(i pi (m + 1/2)(2n - 255) / 128)) / 64 windowed by c (the measured QMF window), placed
at output sample 64 (S - 2); the index is i = (S M + m) mod 512 (a whole run of the table per
slot, continuous across frames), so the output is linear in the 1024 real unknowns and the fit
is overdetermined (every value is seen in several slots and bands). The residual of the fit is
about 2e-7 (float output). The table is then rotated and scaled so that its first value is the
one the standard gives; two setups (different kx and M) must agree to 1e-5 (they do to 2e-7)."""
import sys

import numpy as np

import faadprobe as f
import sbrprobe as s
from derive_qmf_window import read_cpp

V0 = (-0.99948156, -0.59483415)


def payload(start, stop, env=40):
    b = f.Bits()
    b.put(1, 1).put(1, 1).put(start, 4).put(stop, 4).put(0, 3).put(0, 2).put(1, 1).put(1, 1)
    b.put(0, 2).put(0, 1).put(0, 2)  # linear, no alter scale, one noise band
    b.put(3, 2).put(3, 2).put(0, 1).put(1, 1)  # no gain limit, no interpolation, no smoothing
    b.put(0, 1)
    b.put(0, 2).put(1, 2).put(1, 1)  # FIXFIX, two envelopes, high resolution
    b.put(0, 1).put(0, 1).put(0, 1).put(0, 1).put(0, 2)
    return b, env


def frame_payload(start, stop, n_high, env=40):
    """n_high: the number of high-resolution bands (delta 0 for all but the first)."""
    b, env = payload(start, stop, env)
    for _ in range(2):
        b.put(env, 6).raw("0" * (n_high - 1))
    b.put(0, 5).put(0, 5)  # noise floor value 0: Q = 64
    b.put(0, 1)  # no sinusoids
    b.put(0, 1)
    return b


def measure(start, stop, kx, M, n_high, frames=14, skip=3, window=None):
    out = s.decode([s.block_with_sbr(frame_payload(start, stop, n_high))] * frames)
    y = np.concatenate(out).astype(np.float64)[0::2]
    c = window
    t = np.arange(640)
    first, last = skip * 32, (frames - 1) * 32  # slots modelled; rows used away from both edges
    rows = np.arange((first + 10) * 64, (last - 2) * 64)
    best = None
    for step in [M]:
        A = np.zeros((len(rows), 1024))
        for S in range(first, last):
            for m in range(M):
                theta = np.pi * (kx + m + 0.5) * (2 * (t % 128) - 255) / 128
                i = (S * step + m) % 512
                pos = 64 * (S - 2) + t - rows[0]
                ok = (pos >= 0) & (pos < len(rows))
                A[pos[ok], i] += (np.cos(theta) * c / 64)[ok]
                A[pos[ok], 512 + i] -= (np.sin(theta) * c / 64)[ok]
        yy = y[rows]
        u, *_ = np.linalg.lstsq(A, yy, rcond=None)
        r = np.linalg.norm(A @ u - yy) / np.linalg.norm(yy)
        seen = np.count_nonzero(np.abs(A).sum(axis=0) > 0)
        print("  kx %d M %d step %d: residual %.3e, %d of 1024 unknowns seen" % (kx, M, step, r, seen))
        if best is None or r < best[0]:
            best = (r, u[:512] + 1j * u[512:], step)
    return best


def normalise(v):
    """Rotate so that the first value is V0 (up to a common real scale), and scale to it."""
    target = complex(*V0)
    best = None
    for conj in (False, True):
        w = np.conj(v) if conj else v
        for r in range(512):
            z = w[r] / target
            err = abs(z.imag) / abs(z)
            if best is None or err < best[0]:
                best = (err, np.roll(w, -r) / z.real, r, conj)
    return best


SETUPS = [(5, 0, 14, 9, 8), (3, 4, 12, 19, 18)]  # start, stop, kx, M, high bands (44.1 kHz, linear)


def measure_all(win):
    tables = []
    for start, stop, kx, M, n_high in SETUPS:
        r, v, step = measure(start, stop, kx, M, n_high, window=win)
        err, table, rot, conj = normalise(v)
        print("setup kx %d M %d: residual %.3e, first value at %d%s, its phase off by %.2e" %
              (kx, M, r, rot, " (conjugate)" if conj else "", err))
        if r > 1e-6 or err > 1e-5:
            raise RuntimeError("the model does not fit")
        tables.append(table)
    diff = np.abs(tables[0] - tables[1]).max()
    print("setups differ by at most %.2e" % diff)
    if diff > 1e-5:
        raise RuntimeError("setups disagree")
    return (tables[0] + tables[1]) / 2


def literal(v):
    text = "%.8f" % v
    return text + "f"


def write_cpp(path, table):
    lines = ["// The SBR noise table (512 complex values, the standard's random noise for the high band),",
             "// as tools/aac-tables/derive_noise_table.py measured it from a reference decoder's output",
             "// in two setups that agree to 2e-7. Generated: do not edit.",
             '#include "OrvaneSBRInternal.h"', "", "namespace Orvane {", "namespace sbr {", "",
             "const float noiseTable[1024] = {"]
    for i in range(0, 512, 3):
        lines.append("    " + " ".join("%s, %s," % (literal(v.real), literal(v.imag)) for v in table[i:i + 3]))
    lines += ["};", "", "}  // namespace sbr", "}  // namespace Orvane", ""]
    open(path, "w").write("\n".join(lines))


def read_cpp_table(path):
    text = open(path).read()
    body = text[text.index("noiseTable[1024] = {"):]
    v = np.array([float(x) for x in body[body.index("{") + 1:body.index("};")].replace("f", "").split(",") if x.strip()])
    return v[0::2] + 1j * v[1::2]


if __name__ == "__main__":
    win = read_cpp("src/AACdecoder/OrvaneSBRQmfWindow.cpp" if len(sys.argv) < 4 else sys.argv[3])
    table = measure_all(win)
    if sys.argv[1] == "--check":
        d = np.abs(read_cpp_table(sys.argv[2]) - table).max()
        print("stored table differs from the measurement by %.2e: %s" % (d, "ok" if d < 1e-5 else "FAIL"))
        sys.exit(0 if d < 1e-5 else 1)
    write_cpp(sys.argv[1], table)
