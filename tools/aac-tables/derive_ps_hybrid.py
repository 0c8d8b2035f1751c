#!/usr/bin/python3
"""Measures the parametric-stereo hybrid filters, the decorrelator's fractional delays and the
sub-subband centre frequencies from a reference decoder's behaviour, and writes them as C++ source
(src/AACdecoder/OrvanePSHybridTables.cpp), or checks the stored ones against a new measurement:
    /usr/bin/python3 tools/aac-tables/derive_ps_hybrid.py src/AACdecoder/OrvanePSHybridTables.cpp
    /usr/bin/python3 tools/aac-tables/derive_ps_hybrid.py --check src/AACdecoder/OrvanePSHybridTables.cpp

Hybrid filters (pshybridprobe.py builds the frames). A noise-like core fills the lowest QMF bands;
the PS payload codes one IID row per frame and no ICC (full coherence: no decorrelated signal), so
left = c_L s and right = c_R s in every parameter bin. Decodes with an IID step at bin b and at
bin b + 1 differ only in bin b's sub-subbands: the difference is (c_L - 1) times the synthesis of
the QMF band that holds them, fed with the sum of their filters applied to the band's analysis
signal. That is linear in the 13 complex taps, solved by least squares over both channels (c_L,
c_R from a decode with the step at bin 0). The QMF model is checked on the two-band filters of
bands 1 and 2, whose real prototype is known in closed form.

In the 20-band configuration every parameter bin of QMF band 0 holds a pair of sub-subbands whose
filters are complex conjugates (q and 7 - q: 0 and 7, 1 and 6; 2 and 5, 3 and 4 are merged before
mixing), so each bin shows 2 g(n) cos(pi (2q + 1)(n - 6) / 8): real and symmetric, as measured.
That gives the real prototype g of the complex-modulated filters g(n) exp(i 2 pi (q + 1/2)(n - 6) / 8)
at every tap except n = 2 and 10, where all the cosines vanish; those two taps are measured through
the decorrelator, which treats the two sub-subbands of a pair apart (below).

Decorrelator. An SBR sinusoid in one QMF band (psprobe.py) is a constant-level phasor, so the
transient detector leaves the decorrelated signal unscaled; with IID 0 and the ICC step word
(coherence 0) L + R = 2 cos(a) s and L - R = 2 sin(a) d. Per-slot fits of both through the
synthesis model give d / s. A rising staircase of envelope levels (never a falling energy, so
still no transient reduction) shows the all-pass's step response; a fit of the standard's
structure (2-slot delay, phase exp(-i pi q0 f), three links of 3, 4, 5 slots with phases
exp(-i pi q_m f) and the gains of the decay rows) per band, f = k + 1/2, gives each band's phases;
the fractional delays q follow from a lattice scan over the bands and are refined on the steady
responses of bands 11 to 22 (one complex value each, accurate to about 2e-4), then on steady core
tones at the centres of QMF bands 3 to 8 (the model then fits to 2e-7; the delays are rounded to
1e-5). With the delays known, core tones in the hybrid bands give each row's centre frequency
(the decorrelated part fits to 2e-7 with the rows' modulation frequencies in the 20-band layout)
and taps 2 and 10 of the 8-band prototype, through the pairs 0/7 and 1/6 whose all-passes differ.

34-band configuration: the same IID steps with 34 bins; most bins hold a single row, so every
prototype tap is seen. Its decorrelator behaves as if each row's centre were the integer part of
the row's frequency (checked bin by bin over tones); those are the centres stored.
"""
import os
import sys

import numpy as np
from scipy.optimize import least_squares
from scipy.signal import lfilter

try:
    import psprobe as p
    import pshybridprobe as h  # loads libfaad through ctypes
except OSError as e:
    print("libfaad missing (%s): skipped" % e)
    sys.exit(77)

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
TAPS = 13
LINK_GAINS = np.array([0.651439, 0.564718, 0.489542])  # the decay table's full row
LINK_DELAYS = (3, 4, 5)
TWO_BAND = {1: 0.30596632, 3: -0.072931394, 5: 0.018994875}  # odd distances from the centre tap


def two_band_filters():
    g = np.zeros(TAPS)
    g[6] = 0.5
    for d, v in TWO_BAND.items():
        g[6 - d] = g[6 + d] = v
    return g, g * np.where(np.arange(TAPS) % 2 == 0, 1, -1)  # low (sum) and high (difference)


# Hybrid filters from IID steps.

class StepSet:
    """Decodes of IID steps over one noise-like core and what the QMF model needs."""

    def __init__(self, tables, iid_mode, bins, frames=16, seed=2, nsfb=24):
        self.t = tables
        cores = h.random_cores(tables, frames, seed, nsfb)
        self.X = h.analysis(tables.window, h.core_signal(cores))
        self.lo, self.hi = 3 * h.FRAME, (frames - 1) * h.FRAME
        zero = h.decode([h.block(c, h.ps_iid(iid_mode, "0" * 80)) for c in cores])
        self.lag = h.find_lag(tables.window, self.X, zero[0], 14)
        self.steps = [h.decode([h.block(c, h.ps_iid(iid_mode, "0" * b + h.IID_STEP + "0" * 80)) for c in cores])
                      for b in range(bins + 1)]
        sl = slice(self.lo, self.hi)
        self.gains = [np.dot(self.steps[0][ch][sl], zero[0][sl]) / np.dot(zero[0][sl], zero[0][sl]) for ch in (0, 1)]
        self.zero = zero

    def columns(self, k, Z):
        o = h.synthesis_one_band(self.t.window, k, Z)
        return o[self.lo - self.lag:self.hi - self.lag]

    def tap_columns(self, k):
        """Output of tap j (real, imaginary) of a filter in band k: slot n gets X(n + 6 - j)."""
        S = self.X.shape[0]
        cols = []
        for j in range(TAPS):
            Z = np.zeros(S, complex)
            src = np.arange(S) + 6 - j
            ok = (src >= 0) & (src < S)
            Z[ok] = self.X[src[ok], k]
            cols += [self.columns(k, Z), self.columns(k, 1j * Z)]
        return np.stack(cols, 1)

    def difference(self, b):
        """Both channels' output change of bin b, stacked, and the two gains' factors."""
        sl = slice(self.lo, self.hi)
        d = [self.steps[b][ch][sl] - self.steps[b + 1][ch][sl] for ch in (0, 1)]
        return np.concatenate(d), [g - 1 for g in self.gains]

    def fit_free(self, b, k, M=None):
        """13 complex taps of the filter sum of bin b (band k): taps, relative residual."""
        M = self.tap_columns(k) if M is None else M
        y, fac = self.difference(b)
        A = np.vstack([M * fac[0], M * fac[1]])
        u = np.linalg.lstsq(A, y, rcond=None)[0]
        return u[0::2] + 1j * u[1::2], np.linalg.norm(A @ u - y) / np.linalg.norm(y)

    def residual_of(self, b, k, taps, M=None):
        M = self.tap_columns(k) if M is None else M
        y, fac = self.difference(b)
        u = np.ravel(np.stack([np.real(taps), np.imag(taps)], 1))
        pred = np.concatenate([M @ u * fac[0], M @ u * fac[1]])
        return np.linalg.norm(pred - y) / np.linalg.norm(y)


def pair_cosine(q, count):
    n = np.arange(TAPS) - 6
    return 2 * np.cos(2 * np.pi * (q + 0.5) * n / count)


def fit_prototype(st, k, bins_rows, count):
    """Real symmetric prototype g of the `count`-band filters of band k from the bins whose
    filter sums are conjugate pairs (bins_rows: bin -> q of the pair's first member). Taps where
    every pair's cosine vanishes are left out (NaN). Returns g and the joint relative residual."""
    M = st.tap_columns(k)
    half = list(range(7))
    seen = [n for n in half if any(abs(pair_cosine(q, count)[n]) > 1e-9 for q in bins_rows.values())]
    rows, ys = [], []
    for b, q in bins_rows.items():
        y, fac = st.difference(b)
        c = pair_cosine(q, count)
        cols = []
        for n in seen:
            taps = np.zeros(TAPS)
            taps[n] = c[n]
            taps[TAPS - 1 - n] = c[TAPS - 1 - n]
            u = np.ravel(np.stack([taps, np.zeros(TAPS)], 1))
            cols.append(np.concatenate([M @ u * fac[0], M @ u * fac[1]]))
        rows.append(np.stack(cols, 1))
        ys.append(y)
    A, y = np.vstack(rows), np.concatenate(ys)
    v = np.linalg.lstsq(A, y, rcond=None)[0]
    g = np.full(TAPS, np.nan)
    for n, val in zip(seen, v):
        g[n] = g[TAPS - 1 - n] = val
    return g, np.linalg.norm(A @ v - y) / np.linalg.norm(y)


def modulated(g, count):
    n = np.arange(TAPS) - 6
    return np.array([g * np.exp(2j * np.pi * (q + 0.5) * n / count) for q in range(count)])


def measure_hybrid20(tables, log=print):
    st = StepSet(tables, 1, 8)
    log("20 bands: output offset %d, step gains left %.6f right %.6f" % (st.lag, st.gains[0], st.gains[1]))
    low, high = two_band_filters()
    worst = 0.0
    for k, bins, filters in ((1, (4, 5), (high, low)), (2, (6, 7), (low, high))):
        M = st.tap_columns(k)
        for b, expect in zip(bins, filters):
            taps, r = st.fit_free(b, k, M)
            e = np.abs(taps - expect).max()
            worst = max(worst, e)
            log("  band %d bin %d: free fit residual %.2e, differs from the two-band prototype by %.2e "
                "(prototype residual %.2e)" % (k, b, r, e, st.residual_of(b, k, expect, M)))
    if worst > 1e-6:
        raise RuntimeError("the QMF model does not reproduce the two-band filters")
    M = st.tap_columns(0)
    sums = []
    for b in range(4):
        taps, r = st.fit_free(b, 0, M)
        sums.append(taps)
        log("  band 0 bin %d: free fit residual %.2e, imaginary part at most %.1e" % (b, r, np.abs(taps.imag).max()))
    delta = np.zeros(TAPS)
    delta[6] = 1
    log("  band 0: the four bins' filters sum to a unit impulse within %.1e" % np.abs(sum(sums) - delta).max())
    g, r = fit_prototype(st, 0, {0: 0, 1: 1, 2: 2, 3: 3}, 8)
    log("  band 0 prototype (joint fit, residual %.2e): %s" % (r, " ".join("%.8f" % v for v in g)))
    return st, g


# Decorrelator.

def allpass(x, phase, link_phases, gains):
    """The decorrelator's all-pass: a 2-slot delay turned by `phase`, then three links."""
    v = np.concatenate([[0, 0], x[:-2]]) * phase
    for Q, g, d in zip(link_phases, gains, LINK_DELAYS):
        b = np.zeros(d + 1, complex)
        a = np.zeros(d + 1, complex)
        b[0], b[d] = -g, Q
        a[0], a[d] = 1, -g * Q
        v = lfilter(b, a, v)
    return v


def decay(k, cutoff):
    """Factor of the link gains in QMF band k (decay rows)."""
    return 1.0 if k <= cutoff else max(0.0, 1.25 - 0.05 * (k - cutoff + 5))


def allpass_response(q, f, gains, z):
    H = z ** -2 * np.exp(-1j * np.pi * q[0] * f)
    for m in range(3):
        Qz = np.exp(-1j * np.pi * q[m + 1] * f) * z ** -LINK_DELAYS[m]
        H *= (Qz - gains[m]) / (1 - gains[m] * Qz)
    return H


def sinusoid_slots(tables, lag, band, levels, icc_word, frames, span=None):
    """Per-slot QMF values of s and d in `band` from decodes of an SBR sinusoid there (levels per
    frame) with IID 0 and one ICC row: (s, d, first and last reliable slot). `span` limits the
    output frames fitted (first, end)."""
    ps = h.ps_icc(1, icc_word + "0" * 30)
    L, R = h.decode([p.Frame(sines=(band,), level=lv).block(ps) for lv in levels])
    lo, hi = (0, len(L)) if span is None else (span[0] * h.FRAME, span[1] * h.FRAME)
    slots = frames * 32 + 40
    M, used = h.slot_matrix(tables.window, band, slots, lo, hi, lag)
    out = []
    for sig in ((L + R) / 2, (L - R) / 2):
        u = np.linalg.lstsq(M, sig[lo:hi], rcond=None)[0]
        full = np.zeros(2 * slots)
        full[used] = u
        out.append(full[0::2] + 1j * full[1::2])
    return out[0], out[1], 96, slots - 60


def steady_response(tables, lag, band, frames=12):
    s, d, a, b = sinusoid_slots(tables, lag, band, [64] * frames, h.ICC_STEP, frames, span=(4, 10))
    a, b = (4 * h.FRAME - lag) // 64 + 12, (10 * h.FRAME - lag) // 64 - 24
    ratio = np.sum(d[a:b] * np.conj(s[a:b])) / np.sum(np.abs(s[a:b]) ** 2)
    step = np.sum(s[a + 1:b] * np.conj(s[a:b - 1]))
    return ratio, step / abs(step)


def staircase_phases(tables, lag, band, cutoff, frames=16, starts=12, seed=1):
    s, d, a, b = sinusoid_slots(tables, lag, band, [20 + 3 * i for i in range(frames)], h.ICC_STEP, frames)
    w = 1 / np.maximum(np.abs(s[a:b]), 1e-12)
    gains = LINK_GAINS * decay(band, cutoff)

    def resid(th):
        e = (allpass(s, np.exp(1j * th[0]), np.exp(1j * th[1:]), gains) - d)[a:b] * w
        return np.concatenate([e.real, e.imag])

    rng = np.random.default_rng(seed)
    best = None
    for _ in range(starts):
        r = least_squares(resid, rng.uniform(-np.pi, np.pi, 4))
        c = np.linalg.norm(r.fun) / np.sqrt(len(r.fun))
        if best is None or c < best[0]:
            best = (c, r.x)
    return best


def lattice(phases, bands):
    """q in [0, 2) with exp(-i pi q (k + 1/2)) closest to the bands' phases."""
    qs = np.arange(0, 2, 1e-5)
    cost = np.zeros(len(qs))
    for th, k in zip(phases, bands):
        cost += np.abs(np.exp(1j * th) - np.exp(-1j * np.pi * qs * (k + 0.5))) ** 2
    i = int(np.argmin(cost))
    far = np.abs(((qs - qs[i]) + 1) % 2 - 1) > 0.02
    return qs[i], cost[i], cost[far].min()


def measure_decorrelator(tables, lag, log=print, stair_bands=(11, 12, 13, 14), steady_bands=range(11, 23)):
    cutoff = 3  # 20-band configuration
    per_band = []
    for k in stair_bands:
        c, th = staircase_phases(tables, lag, k, cutoff)
        per_band.append(th)
        log("  staircase band %d: fit rms %.2e, phases / pi %s" % (k, c, " ".join("%.4f" % v for v in np.mod(th / np.pi, 2))))
    q0 = []
    for m in range(4):
        q, c, other = lattice([th[m] for th in per_band], stair_bands)
        log("  lattice %d: q %.5f (cost %.1e, best other %.1e)" % (m, q, c, other))
        if other < 20 * c:
            raise RuntimeError("the lattice scan is ambiguous")
        q0.append(q)
    data = [(k,) + steady_response(tables, lag, k) for k in steady_bands]

    def resid(q):
        e = np.array([allpass_response(q, k + 0.5, LINK_GAINS * decay(k, cutoff), z) - r for k, r, z in data])
        return np.concatenate([e.real, e.imag])

    r = least_squares(resid, q0, xtol=1e-15, ftol=1e-15, gtol=1e-15)
    err = np.abs(resid(r.x)).max()
    log("  steady responses of bands %d-%d: q = %s, largest error %.1e" % (data[0][0], data[-1][0], " ".join("%.6f" % v for v in r.x), err))
    return r.x, err, data


# Sub-subband centres and the taps that only the decorrelator shows.

class ToneSet:
    """ICC steps over a core holding one steady sinusoid (constant bin energies: no transient
    reduction). The decorrelated part of bin b, (dL - dR) / 2, is sin(a) times the synthesis of the
    all-passed sub-subband signals."""

    def __init__(self, tables, lag, freq, icc_mode, b, frames=16):
        self.t, self.lag = tables, lag
        cores = h.tone_cores(tables, freq, frames)
        self.X = h.analysis(tables.window, h.core_signal(cores))
        A = h.decode([h.block(c, h.ps_icc(icc_mode, "0" * b + h.ICC_STEP + "0" * 60)) for c in cores])
        B = h.decode([h.block(c, h.ps_icc(icc_mode, "0" * (b + 1) + h.ICC_STEP + "0" * 60)) for c in cores])
        self.lo, self.hi = 4 * h.FRAME, (frames - 1) * h.FRAME
        self.dec = ((A[0] - B[0]) - (A[1] - B[1]))[self.lo:self.hi] / 2

    def filtered(self, k, taps):
        S = self.X.shape[0]
        y = np.zeros(S, complex)
        for j in range(TAPS):
            src = np.arange(S) + 6 - j
            ok = (src >= 0) & (src < S)
            y[ok] += taps[j] * self.X[src[ok], k]
        return y

    def column(self, k, parts, q, gains=LINK_GAINS):
        """Output of the sub-subband signals `parts` (list of (signal, centre)) all-passed."""
        z = np.zeros(self.X.shape[0], complex)
        for y, fc in parts:
            z += allpass(y, np.exp(-1j * np.pi * q[0] * fc), np.exp(-1j * np.pi * np.asarray(q[1:]) * fc), gains)
        o = h.synthesis_one_band(self.t.window, k, z)
        return o[self.lo - self.lag:self.hi - self.lag]

    def fit(self, k, groups, q, centres, gains=LINK_GAINS, vector=False):
        """groups: per all-pass, a list of (signal, extra signal or None) summed into it; returns
        the linear coefficients (sin a, sin a times the extra taps' value) and the residual."""
        cols = [self.column(k, [(g[0], fc) for g, fc in zip(groups, centres)], q, gains)]
        extra = [(g[1], fc) for g, fc in zip(groups, centres) if g[1] is not None]
        if extra:
            cols.append(self.column(k, extra, q))
        M = np.stack(cols, 1)
        u = np.linalg.lstsq(M, self.dec, rcond=None)[0]
        if vector:
            return (M @ u - self.dec) / np.linalg.norm(self.dec)
        return u, np.linalg.norm(M @ u - self.dec) / np.linalg.norm(self.dec)


def measure_band0_rest(tables, lag, g, q, log=print):
    """The taps 2 and 10 of the 8-band prototype and the centres of all 20-band sub-subbands.
    Returns (g complete, centres20[12], largest residual)."""
    n = np.arange(TAPS) - 6
    edge = np.zeros(TAPS)
    edge[2] = edge[10] = 1
    g0 = np.nan_to_num(g)
    low, high = two_band_filters()
    worst = 0.0
    estimates = []
    centres = np.array([alias_centre(r, 8, 0) for r in range(8)] + [1.75, 1.25, 2.25, 2.75])
    # bin: tone frequency, band, rows (pairs mixed in the bin; merged rows join their partner's all-pass)
    plan = [(0, 0.125, 0, [[0], [7]]), (1, 0.375, 0, [[1], [6]]), (1, 0.3, 0, [[1], [6]]), (1, 0.45, 0, [[1], [6]]),
            (2, 0.625, 0, [[2, 5]]), (3, 0.875, 0, [[3, 4]]),
            (4, 1.25, 1, [[9]]), (5, 1.75, 1, [[8]]), (6, 2.25, 2, [[10]]), (7, 2.75, 2, [[11]])]
    fitted = {}
    for b, freq, k, groups in plan:
        ts = ToneSet(tables, lag, freq, 1, b)
        sig = []
        for rows in groups:
            main, extra = 0, 0
            for r in rows:
                if r < 8:
                    mod = np.exp(2j * np.pi * (r + 0.5) * n / 8)
                    main = main + ts.filtered(0, g0 * mod)
                    extra = extra + ts.filtered(0, edge * mod)
                else:
                    main = main + ts.filtered(k, low if r in (8, 10) else high)
                    extra = None
            sig.append((main, None if extra is None or np.all(extra == 0) else extra))
        lead = [rows[0] for rows in groups]

        def cost(fcs):
            u, r = ts.fit(k, sig, q, fcs)
            return r

        start = [centres[r] for r in lead]
        r0 = cost(start)
        res = least_squares(lambda v: [cost(v)], start, diff_step=1e-6, xtol=1e-12, ftol=1e-14)
        u, r1 = ts.fit(k, sig, q, res.x)
        worst = max(worst, r0)
        line = "  bin %d, tone at %.3f: rows %s centres as modulated %s residual %.2e; best centres %s residual %.2e, sin a %.6f" % (
            b, freq, lead, " ".join("%.4f" % c for c in start), r0, " ".join("%.5f" % c for c in res.x), r1, u[0].real)
        if len(u) > 1 and len(groups) == 2:  # a pair with separate all-passes shows taps 2 and 10
            u0, _ = ts.fit(k, sig, q, start)
            estimates.append(u0[1].real / u0[0].real)
            line += ", taps 2 and 10: %.6f" % estimates[-1]
        log(line)
        for r, c in zip(lead, res.x):
            fitted.setdefault(r, []).append(c)
    g = g.copy()
    g[2] = g[10] = float(np.mean(estimates))
    log("  taps 2 and 10 of the 8-band prototype: %.6f (spread %.1e)" % (g[2], np.ptp(estimates)))
    return g, centres, fitted, worst


def refine_delays(tables, lag, q, bands=range(3, 9), log=print):
    # Band 9 shares its bin with band 10, where the tone leaks: left out.
    """The fractional delays refined on steady tones at the centres of QMF bands 3 .. 8 (parameter
    bins 8 .. 13 of the 20-band layout, one band each), where the model fits to float precision."""
    sets = [(k, ToneSet(tables, lag, k + 0.5, 1, k + 5)) for k in bands]
    for k, ts in sets:
        ts.x_k = ts.X[:, k]

    def resid(v):
        return np.concatenate([ts.fit(k, [(ts.x_k, None)], v, [k + 0.5], LINK_GAINS * decay(k, 3), vector=True) for k, ts in sets])

    r = least_squares(resid, q, xtol=1e-15, ftol=1e-15, gtol=1e-15, diff_step=1e-7)
    for k, ts in sets:
        u, res0 = ts.fit(k, [(ts.x_k, None)], q, [k + 0.5], LINK_GAINS * decay(k, 3))
        u, res1 = ts.fit(k, [(ts.x_k, None)], r.x, [k + 0.5], LINK_GAINS * decay(k, 3))
        log("  tone in band %d: residual %.2e with the sinusoid fit's delays, %.2e refined (sin a %.6f)" % (k, res0, res1, u[0].real))
    log("  refined delays: %s" % " ".join("%.7f" % v for v in r.x))
    return r.x


# The 34-band configuration.

FAMILIES34 = ((0, 12), (1, 8), (2, 4), (3, 4), (4, 4))  # QMF band, rows of its filter


def measure_hybrid34(tables, log=print):
    """Filter sums per parameter bin of the 34-bin layout, all hybridised bands fitted at once; the
    rows a bin holds are those whose modulation the sum projects on. Most bins hold one row, so the
    free fits show the complex filters themselves; the real prototype of each family (band 0's 12
    rows, band 1's 8, the 4 of bands 2 .. 4 together) is fitted jointly on every bin that holds its
    rows. Returns {family: (g, rows seen)} and the worst free-fit deviation from the model."""
    st = StepSet(tables, 2, 17, nsfb=28)
    Ms = [st.tap_columns(k) for k in range(6)]
    M = np.hstack(Ms)
    n = np.arange(TAPS) - 6
    sums = {}
    for b in range(17):
        y, fac = st.difference(b)
        A = np.vstack([M * fac[0], M * fac[1]])
        u = np.linalg.lstsq(A, y, rcond=None)[0]
        r = np.linalg.norm(A @ u - y) / np.linalg.norm(y)
        taps = (u[0::2] + 1j * u[1::2]).reshape(6, TAPS)
        parts = []
        for k, count in FAMILIES34:
            if np.abs(taps[k]).sum() < 0.05:
                continue
            proj = np.array([abs(np.sum(taps[k] * np.exp(-2j * np.pi * (q + 0.5) * n / count))) for q in range(count)])
            rows = [int(q) for q in np.nonzero(proj > 0.5)[0]]
            sums[(b, k)] = (rows, taps[k])
            parts.append("band %d rows %s" % (k, rows))
        log("  34 bands, bin %2d: residual %.2e, %s" % (b, r, ", ".join(parts)))
    out = {}
    worst = 0.0
    for fam in ((0,), (1,), (2, 3, 4)):
        count = dict(FAMILIES34)[fam[0]]
        rows_a, rows_b = [], []
        for (b, k), (rows, taps) in sums.items():
            if k not in fam:
                continue
            basis = np.zeros((TAPS, 7), complex)  # g(n) = g(12 - n), unknowns n = 0 .. 6
            for q in rows:
                mod = np.exp(2j * np.pi * (q + 0.5) * n / count)
                for j in range(7):
                    basis[j, j] += mod[j]
                    if j != 6:
                        basis[TAPS - 1 - j, j] += mod[TAPS - 1 - j]
            rows_a.append(np.vstack([basis.real, basis.imag]))
            rows_b.append(np.concatenate([taps.real, taps.imag]))
        A, y = np.vstack(rows_a), np.concatenate(rows_b)
        v = np.linalg.lstsq(A, y, rcond=None)[0]
        dev = np.abs(A @ v - y).max()
        worst = max(worst, dev)
        g = np.concatenate([v, v[5::-1]])
        seen = sorted({q for (b, k), (rows, _) in sums.items() if k in fam for q in rows})
        log("  bands %s: %d-band prototype %s; free fits deviate from the modulated rows by at most %.1e; rows seen %s" % (
            fam, count, " ".join("%.8f" % x for x in g), dev, seen))
        out[fam] = (g, seen)
    return out, worst, sums


def alias_centre(q, count, band):
    """Centre of row q of a `count`-band filter of QMF band `band`: the frequency f (band units)
    with pi f = 2 pi (q + 1/2) / count modulo 2 pi that lies nearest to the band's centre."""
    f = 2 * (q + 0.5) / count
    return f + 2 * np.round((band + 0.5 - f) / 2)


def centres34():
    return np.concatenate([[alias_centre(q, count, k) for q in range(count)] for k, count in FAMILIES34])


def check_centres34(tables, lag, filters, q, log=print):
    """Decorrelated output of single 34-band bins over steady tones, against the model with the
    rows' alias centres (and, for comparison, each row's centre moved by 2). Returns the worst
    residual of the model."""
    n = np.arange(TAPS) - 6
    plan = [(3, 0.5833, [(0, 3)]), (6, 1.1, [(0, 6), (0, 7), (1, 4)]), (4, 0.7, [(0, 4), (1, 2)]),
            (9, 1.8, [(1, 7), (2, 3)]), (12, 3.25, [(2, 2), (3, 2)]), (14, 4.2, [(3, 0), (4, 0)])]
    worst = 0.0
    for b, freq, rows in plan:
        ts = ToneSet(tables, lag, freq, 2, b)
        for moved in (None,) + tuple(range(len(rows))):
            z = {}
            for i, (k, r) in enumerate(rows):
                count = dict(FAMILIES34)[k]
                fc = alias_centre(r, count, k) + (2 if moved == i else 0)
                y = ts.filtered(k, filters[k][r])
                z[k] = z.get(k, 0) + allpass(y, np.exp(-1j * np.pi * q[0] * fc), np.exp(-1j * np.pi * np.asarray(q[1:]) * fc), LINK_GAINS)
            col = sum(h.synthesis_one_band(tables.window, k, zk)[ts.lo - ts.lag:ts.hi - ts.lag] for k, zk in z.items())
            a = np.dot(col, ts.dec) / np.dot(col, col)
            r = np.linalg.norm(a * col - ts.dec) / np.linalg.norm(ts.dec)
            if moved is None:
                worst = max(worst, r)
                log("  34 bands, bin %d, tone at %.3f: rows %s at centres %s: residual %.2e (sin a %.6f)" % (
                    b, freq, rows, " ".join("%.4f" % alias_centre(rr, dict(FAMILIES34)[k], k) for k, rr in rows), r, a))
            else:
                log("      row %s's centre moved by 2: residual %.2e" % (rows[moved], r))
    return worst


BINS34 = {0: [(0, 0), (0, 11)], 1: [(0, 1), (0, 10)], 2: [(0, 2), (0, 9)], 3: [(0, 3)], 4: [(0, 4), (1, 2)],
          5: [(0, 5), (1, 3)], 6: [(0, 6), (0, 7), (1, 4)], 7: [(0, 8), (1, 5)], 8: [(1, 6)], 9: [(1, 7), (2, 3)],
          10: [(1, 0), (1, 1), (2, 0)], 11: [(2, 1), (3, 1)], 12: [(2, 2), (3, 2)], 13: [(3, 3), (4, 3)],
          14: [(3, 0), (4, 0)], 15: [(4, 1)]}  # (QMF band, row) per parameter bin, as measured above


def decorrelator_centres34():
    """The centres that the reference decoder's 34-band decorrelator behaves with: the integer part
    of each row's alias centre, and 0 for the rows below 0 (checked by `check_decorrelator34`)."""
    return np.maximum(0.0, np.floor(centres34()))


def bin_residual34(tables, lag, filters, q, centres, b, freq):
    """Relative residual of the decorrelated part of 34-band bin b over a tone at `freq`."""
    ts = ToneSet(tables, lag, freq, 2, b)
    start = {0: 0, 1: 12, 2: 20, 3: 24, 4: 28}
    z = {}
    for k, r in BINS34[b]:
        fc = centres[start[k] + r]
        y = ts.filtered(k, filters[k][r])
        z[k] = z.get(k, 0) + allpass(y, np.exp(-1j * np.pi * q[0] * fc), np.exp(-1j * np.pi * np.asarray(q[1:]) * fc), LINK_GAINS)
    col = sum(h.synthesis_one_band(tables.window, k, zk)[ts.lo - ts.lag:ts.hi - ts.lag] for k, zk in z.items())
    a = np.dot(col, ts.dec) / np.dot(col, col)
    return np.linalg.norm(a * col - ts.dec) / np.linalg.norm(ts.dec)


def check_decorrelator34(tables, lag, filters, q, log=print, bins=range(16)):
    """Each bin's decorrelated part over a tone at its rows' mean centre, with the integer centres
    and with the rows' own (fractional) alias centres."""
    fractional, integer = centres34(), decorrelator_centres34()
    start = {0: 0, 1: 12, 2: 20, 3: 24, 4: 28}
    worst = 0.0
    for b in bins:
        freq = float(np.mean([fractional[start[k] + r] for k, r in BINS34[b]]))
        r_int = bin_residual34(tables, lag, filters, q, integer, b, freq)
        r_frac = bin_residual34(tables, lag, filters, q, fractional, b, freq)
        worst = max(worst, r_int)
        log("  34 bands, bin %2d, tone at %.3f: residual %.1e with integer centres, %.1e with fractional ones" % (b, freq, r_int, r_frac))
    return worst


# Output.

def literal(v):
    text = "%.9g" % v
    return text + ("f" if "." in text or "e" in text else ".0f")


def filter_lines(name, filters):
    lines = ["const float %s[%d][13][2] = {" % (name, len(filters))]
    for q, taps in enumerate(filters):
        lines.append("    {  // row %d" % q)
        for j in range(0, TAPS, 4):
            lines.append("        " + " ".join("{%s, %s}," % (literal(v.real), literal(v.imag)) for v in taps[j:j + 4]))
        lines.append("    },")
    lines.append("};")
    return lines


def write_cpp(path, tables):
    t = tables
    lines = [
        "// Hybrid filter coefficients, decorrelator fractional delays and sub-subband centre frequencies of",
        "// parametric stereo, as tools/aac-tables/derive_ps_hybrid.py measured them from a reference",
        "// decoder's output (see that script for the method and the residuals). Generated: do not edit.",
        "//",
        "// Every filter is a measured real prototype g, complex-modulated: row q of a Q-band filter is",
        "// g(n) exp(i 2 pi (q + 1/2)(n - 6) / Q); the prototypes are good to a few 1e-6. A row passes the",
        "// frequency f (QMF band units) with pi f = 2 pi (q + 1/2) / Q modulo 2 pi nearest to its QMF",
        "// band's centre.",
        "// hybridCentre20: those frequencies (rows 4 and 5, merged into 3 and 2 before mixing, keep their",
        "// own), then band 1's two-band rows (the sum filter, then the difference filter) and band 2's.",
        "// hybridCentre34 (12, 8, 4, 4, 4 rows): the reference decoder's 34-band decorrelator turns every",
        "// row as if its centre were the integer part of its frequency, 0 for the rows below 0; these are",
        "// the values stored, so that the phases exp(-i pi q f) come out as that decoder's.",
        '#include "OrvanePSInternal.h"', "", "namespace Orvane {", "namespace ps {", ""]
    for name, count in (("hybridFilter8x20", 8), ("hybridFilter12x34", 12), ("hybridFilter8x34", 8), ("hybridFilter4x34", 4)):
        if name in t:
            lines += filter_lines(name, t[name])
        else:
            lines.append("const float %s[%d][13][2] = {};" % (name, count))
    lines.append("const float fractionalDelay = %s;" % literal(t["fractionalDelay"]))
    lines.append("const float linkFractionalDelay[3] = {%s};" % ", ".join(literal(v) for v in t["linkFractionalDelay"]))
    for name, count in (("hybridCentre20", 12), ("hybridCentre34", 32)):
        if name in t:
            lines.append("const float %s[%d] = {%s};" % (name, count, ", ".join(literal(v) for v in t[name])))
        else:
            lines.append("const float %s[%d] = {};" % (name, count))
    lines += ["", "}  // namespace ps", "}  // namespace Orvane", ""]
    open(path, "w").write("\n".join(lines))


def read_cpp(path):
    import re
    text = re.sub(r"//[^\n]*", "", open(path).read())
    out = {}
    for m in re.finditer(r"const float (\w+)(\[[^=]*\])?\s*=\s*([^;]*);", text):
        body = m.group(3).replace("f", "")
        vals = [float(v) for v in re.findall(r"[-+0-9.e]+", body)]
        out[m.group(1)] = np.array(vals)
    return out


def measure_all(log=print):
    tables = h.Tables(ROOT)
    st, g = measure_hybrid20(tables, log)
    q, err, _ = measure_decorrelator(tables, st.lag, log)
    if err > 2e-3:
        raise RuntimeError("the all-pass model does not fit the steady responses")
    q = refine_delays(tables, st.lag, q, log=log)
    rounded = np.round(q, 5)
    log("  delays rounded to 1e-5 (the refinement's resolution): %s" % " ".join("%.5f" % v for v in rounded))
    q = rounded
    g, centres, fitted, worst = measure_band0_rest(tables, st.lag, g, q, log)
    for r, cs in fitted.items():
        if np.max(np.abs(np.array(cs) - centres[r])) > 1e-4:
            raise RuntimeError("row %d: decorrelator centre %r is not the filter's centre %r" % (r, cs, centres[r]))
    out34, dev, _ = measure_hybrid34(tables, log)
    if dev > 1e-4:
        raise RuntimeError("the 34-band free fits are not the modulated rows")
    filters = {0: modulated(out34[(0,)][0], 12), 1: modulated(out34[(1,)][0], 8)}
    for k in (2, 3, 4):
        filters[k] = modulated(out34[(2, 3, 4)][0], 4)
    worst = check_decorrelator34(tables, st.lag, filters, q, log)
    if worst > 5e-5:
        raise RuntimeError("the 34-band decorrelator centres do not reproduce the output")
    return {"hybridFilter8x20": modulated(g, 8), "fractionalDelay": q[0], "linkFractionalDelay": q[1:],
            "hybridCentre20": centres, "hybridFilter12x34": filters[0], "hybridFilter8x34": filters[1],
            "hybridFilter4x34": filters[2], "hybridCentre34": decorrelator_centres34()}


def check(path):
    """Re-measures the 20-band filters (free fits per bin), the steady decorrelator responses of QMF
    bands 11 .. 22 and one sub-subband pair's decorrelated signal, and compares them with the
    stored tables."""
    stored = read_cpp(path)
    tables = h.Tables(ROOT)
    failures = 0

    def verdict(what, value, limit):
        nonlocal failures
        ok = value <= limit
        failures += not ok
        print("%s: %.2e (limit %.0e) %s" % (what, value, limit, "ok" if ok else "FAIL"))

    f8 = stored["hybridFilter8x20"].reshape(8, 13, 2)
    f8 = f8[..., 0] + 1j * f8[..., 1]
    st = StepSet(tables, 1, 4)
    M = st.tap_columns(0)
    pairs = {0: f8[0] + f8[7], 1: f8[1] + f8[6], 2: f8[2] + f8[5], 3: f8[3] + f8[4]}
    for b, expect in pairs.items():
        taps, r = st.fit_free(b, 0, M)
        verdict("20 bands, bin %d: measured filter sum against the stored rows" % b, np.abs(taps - expect).max(), 2e-5)
        verdict("20 bands, bin %d: stored rows reproduce the output (relative residual)" % b, st.residual_of(b, 0, expect, M), 3e-6)
    q = np.concatenate([[float(stored["fractionalDelay"][0])], stored["linkFractionalDelay"]])
    worst = 0.0
    for k in (11, 16, 21):
        r, z = steady_response(tables, st.lag, k)
        worst = max(worst, abs(allpass_response(q, k + 0.5, LINK_GAINS * decay(k, 3), z) - r))
    verdict("decorrelator, QMF bands 11-22: stored delays against steady responses", worst, 2e-3)
    centres = stored["hybridCentre20"]
    ts = ToneSet(tables, st.lag, 0.375, 1, 1)
    sig = [(ts.filtered(0, f8[1]), None), (ts.filtered(0, f8[6]), None)]
    u, r = ts.fit(0, sig, q, [centres[1], centres[6]])
    verdict("decorrelator, 20-band rows 1 and 6: stored filters, centres and delays reproduce the output", r, 1e-5)
    stored34 = {}
    for name, k, count in (("hybridFilter12x34", 0, 12), ("hybridFilter8x34", 1, 8), ("hybridFilter4x34", 2, 4)):
        v = stored[name].reshape(count, 13, 2)
        stored34[k] = v[..., 0] + 1j * v[..., 1]
    stored34[3] = stored34[4] = stored34[2]
    st34 = StepSet(tables, 2, 16, nsfb=28)
    for b in (3, 8, 15):  # bins that hold one row of one band
        (k, r), = BINS34[b]
        taps, res = st34.fit_free(b, k)
        verdict("34 bands, bin %d (band %d row %d): measured filter against the stored row" % (b, k, r), np.abs(taps - stored34[k][r]).max(), 1e-4)
    for b in (0, 6, 12):
        freq = float(np.mean([centres34()[{0: 0, 1: 12, 2: 20, 3: 24, 4: 28}[k] + r] for k, r in BINS34[b]]))
        verdict("decorrelator, 34-band bin %d: stored filters, centres and delays reproduce the output" % b,
                bin_residual34(tables, st.lag, stored34, q, stored["hybridCentre34"], b, freq), 5e-5)
    print("%d failed" % failures)
    return 1 if failures else 0


if __name__ == "__main__":
    if sys.argv[1] == "--check":
        sys.exit(check(sys.argv[2]))
    write_cpp(sys.argv[1], measure_all())
