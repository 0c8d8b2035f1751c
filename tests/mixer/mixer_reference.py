#!/usr/bin/python3
"""Float32 reference results for the mixer tests, computed with numpy in the same order of
single-precision operations as the library documents (ramps by sequential float32 addition).

Usage: mixer_reference.py DIR
DIR/cases.txt has one case a line: "<id> <op> <param>...", each param a float32 bit pattern in
hex. Inputs are DIR/<id>_in<k>.bin (raw little-endian arrays, type fixed by the op); the result
goes to DIR/<id>_out.bin. Every operation uses numpy float32 scalars or arrays only: no value is
allowed to pass through float64 (numpy 1.x promotes float32 scalar and Python float to float64).
"""
import sys
import numpy as np

F = np.float32
D = None


def load(case_id, k, dtype):
    return np.fromfile(f"{D}/{case_id}_in{k}.bin", dtype=dtype)


def finite_or(x, fallback):
    return x if np.isfinite(x) else F(fallback)


def ramp_step(start, end, frames):
    with np.errstate(all="ignore"):
        step = F(F(end) - F(start)) / F(frames)
    return step if np.isfinite(step) else F(0)


def gains(start, step, frames):
    """Sequential float32 addition: g[0] = start, g[f + 1] = g[f] + step."""
    g = np.empty(frames, dtype=F)
    cur = F(start)
    step = F(step)
    with np.errstate(all="ignore"):
        for f in range(frames):
            g[f] = cur
            cur = F(cur + step)
    return g


def saturate_int(v, lo, hi):
    """v: float32 array already scaled; truncation toward zero, saturation, NaN -> 0."""
    out = np.zeros(v.shape, dtype=np.int64)
    with np.errstate(all="ignore"):
        ok = np.isfinite(v)
        t = np.trunc(v.astype(np.float64))
        out[ok] = np.clip(t[ok], lo, hi).astype(np.int64)
        out[np.isposinf(v)] = hi
        out[np.isneginf(v)] = lo
    return out


def f2s(x):
    with np.errstate(all="ignore"):
        y = np.where(np.isnan(x), F(0), x).astype(F)
        y = np.clip(y, F(-1), F(1)).astype(F)
        v = (y * F(32767)).astype(F)
    return np.trunc(v.astype(np.float64)).astype(np.int16)


def f2i(x):
    with np.errstate(all="ignore"):
        v = (x * F(2147483648.0)).astype(F)
    return saturate_int(v, -2147483648, 2147483647).astype(np.int32)


def f2c(x):
    with np.errstate(all="ignore"):
        v = (x * F(128)).astype(F)
    return saturate_int(v, -128, 127).astype(np.int8)


def peak(x):
    a = np.abs(x[~np.isnan(x)])
    return F(a.max()) if a.size else F(0)


def dot(a, b):
    n = a.size
    acc = np.zeros((4, 4), dtype=F)
    i = 0
    with np.errstate(all="ignore"):
        while i + 16 <= n:
            acc = (acc + (a[i:i + 16] * b[i:i + 16]).reshape(4, 4)).astype(F)
            i += 16
        lanes = (((acc[0] + acc[1]).astype(F) + acc[2]).astype(F) + acc[3]).astype(F)
        while i + 4 <= n:
            lanes = (lanes + a[i:i + 4] * b[i:i + 4]).astype(F)
            i += 4
        if i < n:
            pa = np.zeros(4, dtype=F)
            pb = np.zeros(4, dtype=F)
            pa[:n - i] = a[i:]
            pb[:n - i] = b[i:]
            lanes = (lanes + pa * pb).astype(F)
        return F(F(F(lanes[0] + lanes[1]) + lanes[2]) + lanes[3])


def stereo_mixer(case_id, p):
    # p: calls, then per call: frames, null mask, 8 input gains, 2 output gains
    calls = int(p[0])
    cur = np.zeros(8, dtype=F)
    out = []
    pos = 1
    for c in range(calls):
        frames = int(p[pos]); mask = int(p[pos + 1])
        in_gain = np.array(p[pos + 2:pos + 10], dtype=F)
        out_gain = np.array(p[pos + 10:pos + 12], dtype=F)
        pos += 12
        x = [load(case_id, 4 * c + i, F).reshape(-1, 2) if not (mask >> i) & 1 else np.zeros((frames, 2), F)
             for i in range(4)]
        result = np.empty((frames, 2), dtype=F)
        ip = np.zeros(8, dtype=F)
        op = np.zeros(2, dtype=F)
        start = 0
        while start < frames:
            n = min(1024, frames - start)
            with np.errstate(all="ignore"):
                target = (in_gain * np.tile(out_gain, 4)).astype(F)
            target[~np.isfinite(target)] = F(0)
            g = np.empty((8, n), dtype=F)
            for k in range(8):
                g[k] = gains(cur[k], ramp_step(cur[k], target[k], n), n)
            with np.errstate(all="ignore"):
                for ch in range(2):
                    s = (x[0][start:start + n, ch] * g[ch]).astype(F)
                    for i in (1, 2, 3):
                        s = (s + x[i][start:start + n, ch] * g[2 * i + ch]).astype(F)
                    result[start:start + n, ch] = s
                    op[ch] = peak(s)
                for i in range(4):
                    for ch in range(2):
                        ip[2 * i + ch] = peak(x[i][start:start + n, ch])
            cur = target.copy()
            start += n
        out.append(result.ravel())
        out.append(ip)
        out.append(op)
    return np.concatenate(out).astype(F)


def mono_mixer(case_id, p):
    # p: calls, then per call: frames, null mask, 4 input gains, output gain
    calls = int(p[0])
    cur = np.zeros(4, dtype=F)
    out = []
    pos = 1
    for c in range(calls):
        frames = int(p[pos]); mask = int(p[pos + 1])
        in_gain = np.array(p[pos + 2:pos + 6], dtype=F)
        out_gain = F(p[pos + 6])
        pos += 7
        x = [load(case_id, 4 * c + i, F) if not (mask >> i) & 1 else np.zeros(frames, F) for i in range(4)]
        result = np.empty(frames, dtype=F)
        start = 0
        while start < frames:
            n = min(1024, frames - start)
            with np.errstate(all="ignore"):
                target = (in_gain * out_gain).astype(F)
            target[~np.isfinite(target)] = F(0)
            with np.errstate(all="ignore"):
                s = (x[0][start:start + n] * gains(cur[0], ramp_step(cur[0], target[0], n), n)).astype(F)
                for i in (1, 2, 3):
                    g = gains(cur[i], ramp_step(cur[i], target[i], n), n)
                    s = (s + x[i][start:start + n] * g).astype(F)
            result[start:start + n] = s
            cur = target.copy()
            start += n
        out.append(result)
    return np.concatenate(out).astype(F)


def run_case(case_id, op, p):
    err = np.errstate(all="ignore")
    err.__enter__()
    if op == "f2s":
        return f2s(load(case_id, 0, F))
    if op == "s2f":
        return (load(case_id, 0, np.int16).astype(F) * F(F(1) / F(32767))).astype(F)
    if op == "f2i":
        return f2i(load(case_id, 0, F))
    if op == "i2f":
        return (load(case_id, 0, np.int32).astype(F) * F(2.0 ** -31)).astype(F)
    if op == "f2c":
        return f2c(load(case_id, 0, F))
    if op == "c2f":
        return (load(case_id, 0, np.int8).astype(F) * F(1.0 / 128)).astype(F)
    if op == "f2b24":
        w = f2i(load(case_id, 0, F)).view(np.uint32)
        return np.stack([(w >> 8) & 255, (w >> 16) & 255, (w >> 24) & 255], axis=1).astype(np.uint8).ravel()
    if op in ("volume", "volumeadd", "changevolume", "changevolumeadd"):
        start, second, frames = p[0], p[1], int(p[2])
        x = load(case_id, 0, F).reshape(-1, 2)
        if op.startswith("volume"):
            step = F(0) if start == second else ramp_step(start, second, frames)
        else:
            start = finite_or(start, 1)
            step = finite_or(second, 0)
        g = gains(start, step, frames)[:, None]
        y = (x * g).astype(F)
        if op.endswith("add"):
            y = (load(case_id, 1, F).reshape(-1, 2) + y).astype(F)
        return y.ravel()
    if op == "stereotomono":
        frames = int(p[4])
        x = load(case_id, 0, F).reshape(-1, 2)
        gl = gains(p[0], ramp_step(p[0], p[1], frames), frames)
        gr = gains(p[2], ramp_step(p[2], p[3], frames), frames)
        return ((x[:, 0] * gl).astype(F) + (x[:, 1] * gr).astype(F)).astype(F)
    if op in ("crossmono", "crossstereo"):
        frames = int(p[4])
        a = load(case_id, 0, F)
        b = load(case_id, 1, F)
        ga = gains(p[0], ramp_step(p[0], p[1], frames), frames)
        gb = gains(p[2], ramp_step(p[2], p[3], frames), frames)
        if op == "crossstereo":
            a = a.reshape(-1, 2); b = b.reshape(-1, 2); ga = ga[:, None]; gb = gb[:, None]
        return ((a * ga).astype(F) + (b * gb).astype(F)).astype(F).ravel()
    if op == "midside":
        x = load(case_id, 0, F).reshape(-1, 2)
        return np.stack([(x[:, 0] + x[:, 1]).astype(F), (x[:, 0] - x[:, 1]).astype(F)], axis=1).ravel()
    if op == "sidemid":
        x = load(case_id, 0, F).reshape(-1, 2)
        return np.stack([((x[:, 0] + x[:, 1]).astype(F) * F(0.5)).astype(F),
                         ((x[:, 0] - x[:, 1]).astype(F) * F(0.5)).astype(F)], axis=1).ravel()
    if op == "add4":
        a, b, c, d = (load(case_id, k, F) for k in range(4))
        return (((a + b).astype(F) + c).astype(F) + d).astype(F)
    if op == "peak":
        return np.array([peak(load(case_id, 0, F))], dtype=F)
    if op == "getpeaks":
        ch = int(p[0])
        x = load(case_id, 0, F).reshape(-1, ch)
        return np.array([peak(x[:, c]) for c in range(ch)], dtype=F)
    if op == "dot":
        return np.array([dot(load(case_id, 0, F), load(case_id, 1, F))], dtype=F)
    if op == "stereomixer":
        return stereo_mixer(case_id, p)
    if op == "monomixer":
        return mono_mixer(case_id, p)
    raise SystemExit(f"unknown op {op}")


def main():
    global D
    D = sys.argv[1]
    with open(f"{D}/cases.txt") as f:
        for line in f:
            words = line.split()
            if not words:
                continue
            case_id, op = words[0], words[1]
            p = [F(np.uint32(int(w, 16)).view(F)) for w in words[2:]]
            np.asarray(run_case(case_id, op, p)).tofile(f"{D}/{case_id}_out.bin")


if __name__ == "__main__":
    main()
