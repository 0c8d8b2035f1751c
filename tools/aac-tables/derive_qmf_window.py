#!/usr/bin/python3
"""Measures the SBR QMF prototype window c[0 .. 639] from a reference decoder's behaviour and
writes it as C++ source (src/AACdecoder/OrvaneSBRQmfWindow.cpp):
    /usr/bin/python3 tools/aac-tables/derive_qmf_window.py src/AACdecoder/OrvaneSBRQmfWindow.cpp
    /usr/bin/python3 tools/aac-tables/derive_qmf_window.py --check src/AACdecoder/OrvaneSBRQmfWindow.cpp

Frames with a silent core and an SBR payload whose only content is a sinusoid in one QMF band m
during the first four QMF slots of each frame (an envelope of two time slots at the highest level,
the rest of the frame at the lowest, noise floors at the lowest). The synthesis bank turns a slot
s of that band into its 128-value block B_s(n) = Re(X_s exp(i pi (m + 1/2)(2n - 255) / 128)) / 64,
and that block leaves the bank windowed: output sample t (0 .. 639) after the slot is
B_s(t mod 128) c(t). The four slots overlap, so the output over 832 samples is linear in c; the
sinusoid's values X_s are a constant times rho w^s (rho a power of i, w = +-i, its phase steps),
which is found as the best fit of the eight choices. Each band gives c up to a scale, fixed by
c(320) = 0.85373855; eight bands are measured and their median kept; then |c(n)| and |c(640 - n)|
are made equal and c(0) = 0, as in the standard's window."""
import sys

import numpy as np

import faadprobe as f
import sbrprobe as s

FRAMES = 24
F_HIGH = [14, 15, 16, 17, 18, 19, 20, 21, 23]  # linear bands at 44.1 kHz for the header below
C320 = 0.85373855


def payload(high_band):
    b = f.Bits()
    b.put(1, 1).put(1, 1).put(5, 4).put(0, 4).put(0, 3).put(0, 2).put(1, 1).put(1, 1)
    b.put(0, 2).put(0, 1).put(0, 2)  # linear, no alter scale, one noise band
    b.put(3, 2).put(3, 2).put(0, 1).put(1, 1)  # no gain limit, no interpolation, no smoothing
    b.put(0, 1)
    b.put(2, 2).put(0, 2).put(1, 2).put(0, 2).put(0, 2).put(1, 1).put(1, 1)  # VARFIX: 2 + 14 time slots
    b.put(0, 1).put(0, 1).put(0, 1).put(0, 1).put(0, 2)
    b.put(63, 6).raw("0" * 7)  # fEnv30's delta 0 for the other bands
    b.put(0, 6).raw("0" * 7)
    b.put(30, 5).put(30, 5)
    b.put(1, 1)
    for i in range(8):
        b.put(1 if i == high_band else 0, 1)
    b.put(0, 1)
    return b


def burst(high_band):
    out = s.decode([s.block_with_sbr(payload(high_band))] * FRAMES)
    x = np.concatenate(out[8:]).astype(np.float64)[0::2].reshape(-1, 2048).mean(axis=0)
    return x[:832]


def design(m, rho, w):
    theta = np.pi * (m + 0.5) * (2 * np.arange(128) - 255) / 128
    M = np.zeros((832, 640))
    for slot in range(4):
        b = np.real(rho * w ** slot * np.exp(1j * theta)) / 64
        M[np.arange(640) + 64 * slot, np.arange(640)] += b[np.arange(640) % 128]
    return M


def fit(y, m):
    best = None
    for rho in (1, 1j, -1, -1j):
        for w in (1j, -1j):
            M = design(m, rho, w)
            c = np.linalg.lstsq(M, y, rcond=None)[0]
            r = np.linalg.norm(M @ c - y) / np.linalg.norm(y)
            if best is None or r < best[0]:
                best = (r, c, M)
    return best


def measure():
    rows = []
    for band in range(8):
        m = (F_HIGH[band] + F_HIGH[band + 1]) // 2
        r, c, _ = fit(burst(band), m)
        if r > 1e-5:
            raise RuntimeError("band %d: residual %g" % (band, r))
        rows.append(c / c[320] * C320)
    c = np.median(np.array(rows), axis=0)
    # |c(n)| = |c(640 - n)|; the signs agree except at n = 256 and 384, where the sign changes of
    # the window's 128-value blocks fall: average the magnitudes, keep each sign.
    mirror = np.concatenate([[c[0]], c[:0:-1]])
    c = np.sign(c) * (np.abs(c) + np.abs(mirror)) / 2
    c[0] = 0.0
    c[320] = C320
    return c


def literal(v):
    text = "%.9g" % v
    return text + ("f" if "." in text or "e" in text else ".0f")


def write_cpp(path, c):
    lines = ["// The SBR QMF prototype window c[0 .. 639] (the standard's table of QMF bank window",
             "// coefficients), as tools/aac-tables/derive_qmf_window.py measured it from a reference",
             "// decoder's output, to about 1e-6. Generated: do not edit.",
             '#include "OrvaneSBRInternal.h"', "", "namespace Orvane {", "namespace sbr {", "",
             "const float qmfWindow[640] = {"]
    for i in range(0, 640, 6):
        lines.append("    " + " ".join(literal(v) + "," for v in c[i:i + 6]))
    lines += ["};", "", "}  // namespace sbr", "}  // namespace Orvane", ""]
    open(path, "w").write("\n".join(lines))


def read_cpp(path):
    text = open(path).read()
    body = text[text.index("qmfWindow[640] = {"):]
    return np.array([float(v) for v in body[body.index("{") + 1:body.index("};")].replace("f", "").split(",") if v.strip()])


def check(path):
    """The stored window reproduces the reference decoder's bursts of two bands (in one of the
    eight phase choices) to 1e-5 of their size."""
    c = read_cpp(path)
    failures = 0
    for band in (2, 5):
        m = (F_HIGH[band] + F_HIGH[band + 1]) // 2
        y = burst(band)
        best = None
        for rho in (1, 1j, -1, -1j):
            for w in (1j, -1j):
                pred = design(m, rho, w) @ c
                scale = np.dot(pred, y) / np.dot(pred, pred)
                r = np.linalg.norm(scale * pred - y) / np.linalg.norm(y)
                best = r if best is None else min(best, r)
        ok = best < 1e-5
        failures += not ok
        print("band %d: relative residual %.2e %s" % (band, best, "ok" if ok else "FAIL"))
    print("%d passed, %d failed" % (2 - failures, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    if sys.argv[1] == "--check":
        sys.exit(check(sys.argv[2]))
    write_cpp(sys.argv[1], measure())
