#!/usr/bin/python3
"""Numpy transcription of the parametric stereo synthesis of one or more frames (hybrid analysis,
energies, transient reduction, decorrelation, mixing procedures A and B with IPD/OPD phases,
interpolation, hybrid synthesis), in double precision, on the tables and decoded parameters that
ps_stereo_test writes.
    ps_stereo_reference.py CASE OUT"""
import sys

import numpy as np


class Reader:
    def __init__(self, data):
        self.data = data
        self.pos = 0

    def f32(self, n):
        v = np.frombuffer(self.data, dtype="<f4", count=n, offset=self.pos).astype(np.float64)
        self.pos += 4 * n
        return v

    def i32(self, n):
        v = np.frombuffer(self.data, dtype="<i4", count=n, offset=self.pos).astype(np.int64)
        self.pos += 4 * n
        return v


LINK_GAIN = np.array([0.651439, 0.564718, 0.489542])
LINK_DELAY = (3, 4, 5)


def mixing(iid_db, rho, procedure_b):
    c = 10.0 ** (iid_db / 20.0)
    if not procedure_b:
        c1 = np.sqrt(2.0 / (1.0 + c * c))
        c2 = np.sqrt(2.0 * c * c / (1.0 + c * c))
        alpha = 0.5 * np.arccos(rho)
        beta = alpha * (c1 - c2) / np.sqrt(2.0)
        return np.array([c2 * np.cos(beta + alpha), c1 * np.cos(beta - alpha),
                         c2 * np.sin(beta + alpha), c1 * np.sin(beta - alpha)])
    if c == 1.0:
        alpha = np.pi / 4
    else:
        alpha = 0.5 * np.arctan(2.0 * c * rho / (c * c - 1.0))
        if alpha < 0:
            alpha += np.pi / 2
    mu = 1.0 + (4.0 * rho * rho - 4.0) / (c + 1.0 / c) ** 2
    gamma = np.arctan(np.sqrt((1.0 - np.sqrt(max(mu, 0.0))) / (1.0 + np.sqrt(max(mu, 0.0)))))
    r2 = np.sqrt(2.0)
    return np.array([r2 * np.cos(alpha) * np.cos(gamma), r2 * np.sin(alpha) * np.cos(gamma),
                     -r2 * np.sin(alpha) * np.sin(gamma), r2 * np.cos(alpha) * np.sin(gamma)])


def approx_mag(z):
    a, b = abs(z.real), abs(z.imag)
    return 0.94805944 * max(a, b) + 0.3926991 * min(a, b)


class State:
    def __init__(self):
        self.history = np.zeros((5, 12), dtype=complex)
        self.peak = np.zeros(34)
        self.peak_diff = np.zeros(34)
        self.smooth = np.zeros(34)
        # All-pass: per unit (hybrid rows 0..31, QMF bands 32 + k) the 2-sample input delay and
        # the three link lines, all as rings whose positions every unit shares and that advance by
        # 32 each frame, used or not (a unit left idle by the configuration keeps its old samples).
        self.ap_in = {}
        self.ap_link = {}
        self.delay = {}
        self.slot = 0  # absolute slot count: the ring positions are it modulo the ring lengths
        self.prev_mix = np.zeros((50, 4), dtype=complex)
        self.prev_mix[:, 0] = 1.0
        self.prev_mix[:, 1] = 1.0
        self.ipd_hist = [[] for _ in range(17)]
        self.opd_hist = [[] for _ in range(17)]


def hybrid_analysis(st, left, tables, use34):
    rows = np.zeros((32, 32), dtype=complex)
    g = {1: 0.30596632, 3: -0.072931394, 5: 0.018994875}
    proto2 = np.zeros(13)
    proto2[6] = 0.5
    for d, v in g.items():
        proto2[6 - d] = proto2[6 + d] = v
    if use34:
        plan = [(0, tables["f12x34"]), (1, tables["f8x34"]), (2, tables["f4x34"]), (3, tables["f4x34"]),
                (4, tables["f4x34"])]
    else:
        plan = [(0, tables["f8x20"]), (1, "two"), (2, "two")]
    out_row = 0
    for band, coef in plan:
        x = np.concatenate([st.history[band], left[6:38, band]])
        st.history[band] = x[32:44]
        if isinstance(coef, str):
            lo = np.array([sum(proto2[t] * x[n + 12 - t] for t in range(13)) for n in range(32)])
            hi = 2 * 0.5 * x[6:38] - lo  # centre * 0.5 minus the symmetric sum
            rows[out_row] = lo
            rows[out_row + 1] = hi
            out_row += 2
            continue
        for q in range(coef.shape[0]):
            c = coef[q, :, 0] + 1j * coef[q, :, 1]
            rows[out_row] = [np.sum(c * x[n + 12 - np.arange(13)]) for n in range(32)]
            out_row += 1
    if not use34:
        rows[3] += rows[4]
        rows[2] += rows[5]
        rows[4] = 0
        rows[5] = 0
    return rows


def units_of(k, border, hybrid_groups):
    if k < hybrid_groups:
        return [("h", border[k])]
    return [("q", b) for b in range(border[k], border[k + 1])]


def frame(st, tables, p, left):
    use34 = p["use34"]
    if use34:
        groups, hgroups, bins, cutoff = 50, 32, 34, 5
        border, gmap, centre = tables["border34"], tables["map34"], tables["centre34"]
    else:
        groups, hgroups, bins, cutoff = 22, 10, 20, 3
        border, gmap, centre = tables["border20"], tables["map20"], tables["centre20"]
    hyb = hybrid_analysis(st, left, tables, use34)
    qmf = left[:32].copy()

    def sample(unit):
        kind, idx = unit
        return hyb[idx] if kind == "h" else qmf[:, idx]

    # Energies and transient gains.
    power = np.zeros((34, 32))
    for k in range(groups):
        b = gmap[k] & 0xFF
        for u in units_of(k, border, hgroups):
            power[b] += np.abs(sample(u)) ** 2
    gain = np.ones((34, 32))
    for b in range(bins):
        for n in range(32):
            pw = power[b, n]
            st.peak[b] = max(0.7659283 * st.peak[b], pw)
            st.peak_diff[b] = 0.75 * st.peak_diff[b] + 0.25 * (st.peak[b] - pw)
            st.smooth[b] = 0.75 * st.smooth[b] + 0.25 * pw
            w = 1.5 * st.peak_diff[b]
            if use34 and b >= 32:
                gain[b, n] = 1.0 if w == 0 else min(1.0, st.smooth[b] / w)
            else:
                gain[b, n] = min(1.0, st.smooth[b] / (w + 1e-10))

    # Decorrelation.
    t0 = st.slot
    dec_h = np.zeros((32, 32), dtype=complex)
    dec_q = np.zeros((32, 64), dtype=complex)
    q_phi = tables["delay"]
    q_link = tables["links"]
    for k in range(groups):
        b = gmap[k] & 0xFF
        for kind, idx in units_of(k, border, hgroups):
            x = hyb[idx] if kind == "h" else qmf[:, idx]
            if kind == "q" and idx >= 22:
                d = 14 if idx < 36 else 1
                line = st.delay.setdefault(idx, {})
                for n in range(32):
                    line[t0 + n] = x[n]
                y = np.array([line.get(t0 + n - d, 0.0) for n in range(32)])
                dec_q[:, idx] = y * gain[b]
                continue
            unit = idx if kind == "h" else 32 + idx
            f = centre[idx] if kind == "h" else idx + 0.5
            phi = np.exp(-1j * np.pi * q_phi * f)
            qm = [np.exp(-1j * np.pi * q_link[m] * f) for m in range(3)]
            slope = 1.0 if kind == "h" or idx <= cutoff else max(0.0, 1.0 - 0.05 * (idx - cutoff))
            g = LINK_GAIN * slope
            ins = st.ap_in.setdefault(unit, np.zeros(2, dtype=complex))
            links = st.ap_link.setdefault(unit, [np.zeros(d, dtype=complex) for d in LINK_DELAY])
            out = np.zeros(32, dtype=complex)
            for n in range(32):
                t = t0 + n
                v = ins[t % 2] * phi
                ins[t % 2] = x[n]
                for m in range(3):
                    cell = t % LINK_DELAY[m]
                    y = qm[m] * links[m][cell] - g[m] * v
                    links[m][cell] = v + g[m] * y
                    v = y
                out[n] = v
            if kind == "h":
                dec_h[idx] = out * gain[b]
            else:
                dec_q[:, idx] = out * gain[b]
    st.slot += 32

    # Mixing.
    fine = p["iidMode"] >= 3
    proc_b = p["iccMode"] >= 3
    phase_bins = 17 if use34 else 11
    vec = lambda i: np.exp(1j * np.pi * i / 4)
    out_h = hyb.copy()
    out_hr = dec_h.copy()
    out_q = qmf.copy()
    out_qr = dec_q.copy()
    for e in range(p["numEnv"]):
        phases = {}
        if p["ipdopd"]:
            for b in range(phase_bins):
                def smoothed(hist, idx):
                    z = vec(idx)
                    if len(hist) >= 1:
                        z = z + 0.5 * vec(hist[-1])
                    if len(hist) >= 2:
                        z = z + 0.25 * vec(hist[-2])
                    return z
                zi = smoothed(st.ipd_hist[b], p["ipd"][e][b])
                zo = smoothed(st.opd_hist[b], p["opd"][e][b])
                st.ipd_hist[b].append(p["ipd"][e][b])
                st.opd_hist[b].append(p["opd"][e][b])
                ui = (zi.real / approx_mag(zi)) + 1j * (zi.imag / approx_mag(zi))
                uo = (zo.real / approx_mag(zo)) + 1j * (zo.imag / approx_mag(zo))
                phases[b] = (uo, uo * np.conj(ui))
        lo, hi = p["borders"][e], p["borders"][e + 1]
        w = hi - lo
        for k in range(groups):
            b = gmap[k] & 0xFF
            iid = p["iid"][e][b]
            iid_db = tables["iidFine"][iid + 15] if fine else tables["iidNormal"][iid + 7]
            h = mixing(iid_db, tables["icc"][p["icc"][e][b]], proc_b).astype(complex)
            if b in phases:
                t1, t2 = phases[b]
                h = np.array([h[0] * t1, h[1] * t2, h[2] * t1, h[3] * t2])
            prev = st.prev_mix[k].copy()
            step = (h - prev) / w if w > 0 else np.zeros(4, dtype=complex)
            st.prev_mix[k] = h
            if gmap[k] & 0x1000:
                prev = np.conj(prev)
                step = np.conj(step)
            for j, n in enumerate(range(lo, hi)):
                c = prev + (j + 1) * step
                for kind, idx in units_of(k, border, hgroups):
                    if kind == "h":
                        s, d = hyb[idx][n], dec_h[idx][n]
                        out_h[idx][n] = c[0] * s + c[2] * d
                        out_hr[idx][n] = c[1] * s + c[3] * d
                    else:
                        s, d = qmf[n, idx], dec_q[n, idx]
                        out_q[n, idx] = c[0] * s + c[2] * d
                        out_qr[n, idx] = c[1] * s + c[3] * d

    # Hybrid synthesis.
    counts = (12, 8, 4, 4, 4) if use34 else (8, 2, 2)
    row = 0
    for band, cnt in enumerate(counts):
        out_q[:, band] = out_h[row:row + cnt].sum(axis=0)
        out_qr[:, band] = out_hr[row:row + cnt].sum(axis=0)
        row += cnt
    return out_q, out_qr


def main(case_path, out_path):
    r = Reader(open(case_path, "rb").read())
    frames = int(r.i32(1)[0])
    t = {}
    t["f8x20"] = r.f32(8 * 13 * 2).reshape(8, 13, 2)
    t["f12x34"] = r.f32(12 * 13 * 2).reshape(12, 13, 2)
    t["f8x34"] = r.f32(8 * 13 * 2).reshape(8, 13, 2)
    t["f4x34"] = r.f32(4 * 13 * 2).reshape(4, 13, 2)
    t["delay"] = r.f32(1)[0]
    t["links"] = r.f32(3)
    t["centre20"] = r.f32(12)
    t["centre34"] = r.f32(32)
    t["border20"] = r.i32(23)
    t["map20"] = r.i32(22)
    t["border34"] = r.i32(51)
    t["map34"] = r.i32(50)
    t["iidNormal"] = r.f32(15)
    t["iidFine"] = r.f32(31)
    t["icc"] = r.f32(8)
    st = State()
    out = []
    for _ in range(frames):
        head = r.i32(5)
        p = {"use34": bool(head[0]), "iidMode": int(head[1]), "iccMode": int(head[2]), "ipdopd": bool(head[3]),
             "numEnv": int(head[4])}
        p["borders"] = [int(v) for v in r.i32(6)]
        p["iid"] = r.i32(5 * 34).reshape(5, 34)
        p["icc"] = r.i32(5 * 34).reshape(5, 34)
        p["ipd"] = r.i32(5 * 17).reshape(5, 17)
        p["opd"] = r.i32(5 * 17).reshape(5, 17)
        left = r.f32(38 * 64).reshape(38, 64) + 1j * r.f32(38 * 64).reshape(38, 64)
        lq, rq = frame(st, t, p, left)
        out += [lq.real, lq.imag, rq.real, rq.imag]
    np.concatenate([o.astype("<f4").ravel() for o in out]).tofile(out_path)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
