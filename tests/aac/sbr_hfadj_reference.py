#!/usr/bin/python3
"""The SBR HF adjustment in numpy (double precision except the approximate square root, which is
bit-level on float32), for sbr_hfadj_test: reads the case file the test wrote, writes the slots.
    sbr_hfadj_reference.py CASE OUT
CASE: int32 header block (see the test), then float32 arrays; OUT: float32 re[40][64], im[40][64],
then int32 noise position and phase."""
import sys

import numpy as np

NI = 16 + 6 + 5 + 64 + 64 + 65 + 65 + 3 + 64 + 1 + 40


def asqrt(v):
    b = np.array([v], dtype=np.float32).view(np.int32)[0]
    b = (int(b) >> 1) + 0x1FBB4F2E
    return float(np.array([b], dtype=np.int32).view(np.float32)[0])


def main(case, out):
    raw = open(case, "rb").read()
    ints = np.frombuffer(raw[:4 * NI], dtype=np.int32).tolist()
    (kx, M, nE, nQn, lclass, pointer, interpol, limgains, carry, addflag, prevflag, pos, phase,
     header_changed, n_high, n_low) = ints[:16]
    o = 16
    tE = ints[o:o + 6]; o += 6
    freq_res = ints[o:o + 5]; o += 5
    add = ints[o:o + 64]; o += 64
    prev_add = ints[o:o + 64]; o += 64
    f_high = ints[o:o + 65]; o += 65
    f_low = ints[o:o + 65]; o += 65
    tQ = ints[o:o + 3]; o += 3
    band_map = ints[o:o + 64]; o += 64
    n_lim = ints[o]; f_lim = ints[o + 1:o + 41]
    fl = np.frombuffer(raw[4 * NI:], dtype=np.float32)
    env = fl[:320].reshape(5, 64).astype(np.float64)
    nq = fl[320:320 + 256].reshape(2, 64, 2).astype(np.float64)
    noise = fl[576:576 + 1024].reshape(512, 2).astype(np.float64)
    xs = fl[1600:1600 + 5120].reshape(2, 40, 64).astype(np.float64)
    x = xs[0] + 1j * xs[1]

    if lclass == 0:
        lA = -1
    elif lclass == 2:
        lA = -1 if pointer < 2 else pointer - 1
    else:
        lA = -1 if pointer == 0 else nE + 1 - pointer
    if header_changed:
        pos = 0
    lim_gain = [0.5, 1.0, 2.0, 1e10][limgains]
    q = 0
    for l in range(nE):
        w = tE[l + 1] - tE[l]
        slots = range(tE[l] + 2, tE[l] + 2 + w)
        table = f_high if freq_res[l] else f_low
        nb = n_high if freq_res[l] else n_low
        ecurr = np.zeros(M)
        if w > 0:
            if interpol:
                for m in range(M):
                    ecurr[m] = sum(abs(x[s, kx + m]) ** 2 for s in slots) / w
            else:
                for i in range(nb):
                    a, b = table[i], table[i + 1]
                    tot = sum(abs(x[s, k]) ** 2 for s in slots for k in range(a, b))
                    for k in range(a, b):
                        ecurr[k - kx] = tot / max(w * (b - a), 1)
        if nQn > 1 and tE[l + 1] > tQ[1]:
            q = 1
        delta = 0 if (l == lA or l == carry) else 1
        live = [bool(add[i]) and (l >= lA or (prev_add[i] and prevflag)) for i in range(n_high)]
        sin_at = set((f_high[i] + f_high[i + 1]) // 2 - kx for i in range(n_high) if live[i])
        eorig = np.zeros(M); smap = np.zeros(M, dtype=bool)
        for i in range(nb):
            if freq_res[l]:
                flag = live[i]
            else:
                h = 2 * i - n_high % 2
                flag = any(0 <= j < n_high and live[j] for j in (h, h + 1))
            for k in range(table[i], table[i + 1]):
                eorig[k - kx] = env[l, i]; smap[k - kx] = flag
        Q0 = np.array([nq[q, band_map[kx + m], 0] for m in range(M)])
        Q1 = np.array([nq[q, band_map[kx + m], 1] for m in range(M)])
        G = np.zeros(M); QM = np.zeros(M); SM = np.zeros(M)
        for j in range(n_lim):
            lo, hi = f_lim[j], f_lim[j + 1]
            sE = eorig[lo:hi].sum(); sC = ecurr[lo:hi].sum()
            r = sE / sC if sC else np.inf
            gmax = lim_gain * (0.0 if not np.isfinite(r) else min(1e10, r))
            den = 0.0
            for m in range(lo, hi):
                num = eorig[m] * Q1[m] if smap[m] else (eorig[m] * Q0[m] if delta else eorig[m])
                g2 = num / (1 + ecurr[m]); qm2 = eorig[m] * Q1[m]
                if g2 > gmax:
                    qm2 = qm2 * gmax / g2; g2 = gmax
                sm2 = eorig[m] * Q0[m] if m in sin_at else 0.0
                G[m], QM[m], SM[m] = g2, qm2, sm2
                den += ecurr[m] * g2 + (sm2 if m in sin_at else (qm2 if l != lA else 0.0))
            boost = sE / den if den else np.inf
            boost = 0.0 if not np.isfinite(boost) else min(boost, 2.5118864)
            for m in range(lo, hi):
                G[m] = asqrt(G[m] * boost); QM[m] = asqrt(QM[m] * boost)
                SM[m] = 0.0 if SM[m] * boost == 0 else asqrt(SM[m] * boost)
        for m in range(M):
            if n_lim == 0 or m < f_lim[0] or m >= f_lim[n_lim]:
                G[m] = QM[m] = 0.0
        for s in slots:
            for m in range(M):
                v = noise[(pos + m) % 512]
                y = G[m] * x[s, kx + m]
                if SM[m] == 0 and delta:
                    y += QM[m] * (v[0] + 1j * v[1])
                sgn = -1 if (kx + m) % 2 else 1
                y += [SM[m], 1j * SM[m] * sgn, -SM[m], -1j * SM[m] * sgn][phase]
                x[s, kx + m] = y
            pos = (pos + ((M + 7) // 8) * 8) % 512
            phase = (phase + 1) % 4
    with open(out, "wb") as f:
        np.concatenate([x.real, x.imag]).astype(np.float32).tofile(f)
        np.array([pos, phase], dtype=np.int32).tofile(f)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
