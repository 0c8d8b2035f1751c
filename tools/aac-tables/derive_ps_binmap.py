#!/usr/bin/python3
"""Measures how ffmpeg's decoder lays 10- and 20-bin IID rows onto the 34-bin layout of the 34-band
configuration, and writes the mapping as C++ source (about two minutes):
    /usr/bin/python3 tools/aac-tables/derive_ps_binmap.py src/AACdecoder/OrvanePSBinMap.cpp

Readings (derive_ps_groups.py's frames as ADTS through ffmpeg): core tones over QMF bands 0 .. 4
and SBR sinusoids, each located in a 34-bin by the binary IID codes of IID mode 2 (a location
counts only where every code reads a pure +-25 dB pan). Sources: binary codes of the sent bin
number (bit set: +7, clear: -7) under IID mode 1 (20 bins) or 0 (10 bins), ICC mode 2 at 0 (which
selects the 34-band configuration). A 34-bin that takes one sent bin reads +-25 dB on every code;
one that takes the mean of two reads 0 dB on the codes where the two differ (then printed as
(common bits, common | differing bits)). Rounding of a mean: rows with the pairs at (1, 2), ...
SBR sinusoids give 34-bins 16 .. 23 (QMF bands 5 .. 14). Core tones in the hybrid rows do not read
pure pans through ffmpeg (leakage between the narrow hybrid rows), so 34-bins 0 .. 15 are fitted:
per code, the 34-bin row (+7, 0, -7) whose ffmpeg output for core tones is nearest the output under
the sent row. ffmpeg refuses SBR ranges of more than 32 bands and the 22050 Hz core setup reads no
stereo through it, so 34-bins 24 .. 33 take the rule 16 .. 23 read (the lowest 20-bin sharing a QMF
band), and the rounding of means stays unmeasured.
libfaad does not serve here: it puts the mean of sent bins 0 and 1 on every 34-bin."""
import multiprocessing as mp
import os
import re
import subprocess
import sys
import tempfile

import numpy as np

try:
    import derive_ps_groups as g
    import faadprobe as f
    import psprobe as p
except OSError as e:
    print("libfaad missing (%s): skipped" % e)
    sys.exit(77)

CORE_LINES = list(range(1, 160, 2))
# SBR ranges ffmpeg accepts (at most 32 SBR bands): QMF bands 15 .. 27 stay unread.
SBR_RANGES = ((g.S96, 5, 15), (p.Setup(p.s.CORE_RATE_INDEX, 4, 44100, 14, 11, 28, 55), 28, 55))
RATE_INDEX = {96000: 3, 44100: 7}   # core rate index by output rate of the setups
STEPS = None


def adts(blocks, index):
    out = bytearray()
    for blk in blocks:
        h = f.Bits()
        h.put(0xFFF, 12).put(0, 1).put(0, 2).put(1, 1)
        h.put(1, 2).put(index, 4).put(0, 1).put(1, 3)
        h.put(0, 4).put(len(blk) + 7, 13).put(0x7FF, 11).put(0, 2)
        out += h.tobytes() + blk
    return bytes(out)


def ffmpeg(blocks, rate, tmp):
    path = os.path.join(tmp, "in.aac")
    with open(path, "wb") as fh:
        fh.write(adts(blocks, RATE_INDEX[rate]))
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-f", "f32le", "-ac", "2", "-"],
                         capture_output=True, check=True).stdout
    x = np.frombuffer(raw, np.float32).astype(np.float64)
    return x[0::2][p.FRAME:], x[1::2][p.FRAME:]   # ffmpeg's output starts a frame earlier


def levels(ps, tmp):
    """{('c', line) or ('s', band): left/right level difference dB} of one payload, from ffmpeg."""
    out = {}
    for r in range(16):
        sel = CORE_LINES[r::16]
        lr = ffmpeg([g.core_block(sel, ps, gain=150)] * 12, 96000, tmp)
        n = len(lr[0])
        l, rr = (x[4 * p.FRAME:n - 2 * p.FRAME] for x in lr)
        w = np.hanning(len(l))
        sl, sr = np.fft.rfft(l * w), np.fft.rfft(rr * w)
        freq = np.fft.rfftfreq(len(l), 1.0 / 96000)
        for ln in sel:
            m = np.abs(freq - (ln + 0.5) * g.LINE_HZ) < 8
            out[("c", ln)] = float(10 * np.log10(np.sum(np.abs(sl[m]) ** 2) / np.sum(np.abs(sr[m]) ** 2)))
    for setup, lo, hi in SBR_RANGES:
        for ph in range(3):
            sel = list(range(lo, hi))[ph::3]
            lr = ffmpeg([p.Frame(sel, setup=setup).block(ps)] * g.FRAMES, setup.out_rate, tmp)
            for band in sel:
                st = p.band_stats(lr, band, rate=setup.out_rate)
                if st is None:
                    continue
                out[("s", band)] = st[0] - st[1]
    return out


def iid_payload(iid_mode, row, icc_mode=2, icc=None):
    b = p.ps_header(iid_mode=iid_mode, icc_mode=icc_mode)
    p.frame_fixed(b)
    b.put(0, 1).raw(g.iid_row(row))
    fi = g.book("fICC")
    prev, bits = 0, ""
    for v in (icc if icc is not None else [0] * 34):
        bits += fi[v - prev]
        prev = v
    b.put(0, 1).raw(bits)
    return b


def codes(n):
    nbits = max(1, (n - 1).bit_length())
    return [[7 if (k >> bit) & 1 else -7 for k in range(n)] for bit in range(nbits)]


def locate(tmp):
    """{location: 34-bin} of the locations that read a pure pan on every code of IID mode 2."""
    bins, ok = {}, {}
    for bit, row in enumerate(codes(34)):
        for key, d in levels(iid_payload(2, row), tmp).items():
            bins[key] = bins.get(key, 0) | ((1 << bit) if d > 0 else 0)
            ok[key] = ok.get(key, True) and abs(abs(d) - 25.0) < 1.5
    return {k: b for k, b in bins.items() if ok[k] and b < 34}


def measure_sources(sent, iid_mode, loc, tmp):
    """{34-bin: (low, high)} sent bins."""
    per = {}
    for bit, row in enumerate(codes(sent)):
        for key, d in levels(iid_payload(iid_mode, row), tmp).items():
            if key in loc:
                per.setdefault(loc[key], {}).setdefault(bit, []).append(d)
    out = {}
    for j in sorted(per):
        lo = hi = 0
        for bit, ds in per[j].items():
            d = float(np.median(ds))
            if d > 12:
                lo |= 1 << bit
                hi |= 1 << bit
            elif abs(d) < 1.5:
                hi |= 1 << bit   # differs: one of the two has the bit
            elif d > -12:
                raise RuntimeError("34-bin %d: %.1f dB on code %d" % (j, d, bit))
        out[j] = (lo, hi)
    return out


def index_of(d):
    k = int(np.argmin([abs(d - s) for s in STEPS]))
    return k - 7


def measure_rounding(m20, loc, tmp):
    result = {}
    pairs = sorted({m20[j] for j in m20 if m20[j][0] != m20[j][1]})
    means = [j for j in m20 if m20[j][0] != m20[j][1]]
    for a, b in ((1, 2), (-1, -2), (2, 1), (-2, -1), (7, -6), (-7, 6)):
        row = [0] * 20
        for lo, hi in pairs:
            row[lo], row[hi] = a, b
        got = levels(iid_payload(1, row), tmp)
        reads = sorted({index_of(float(np.median([d for k, d in got.items() if loc.get(k) == j]))) for j in means})
        result[(a, b)] = reads
    return result


# Hybrid 34-bins 0 .. 15: the 34-bin row (values +7, 0, -7) whose ffmpeg output for core tones
# in the middle of hybrid rows is nearest the output under a sent code.
HYBRID_LINES = [1,4,7,9,12,15,17,20,23,25,28,31]+[32+o for o in (2,6,10,14,18,22,26,30)]+[32*b+o for b in (2,3,4) for o in (4,12,20,28)]
def core_output(ps, t):
    out = []
    for r in range(4):
        sel = HYBRID_LINES[r::4]
        lr = ffmpeg([g.core_block(sel, ps, gain=150)]*12, 96000, t)
        n = len(lr[0]); l, rr = (x[4*p.FRAME:n-2*p.FRAME] for x in lr)
        out.append(np.concatenate([l, rr]))
    return np.concatenate(out)
def fit(args):
    mode, sent, bit = args
    row = [7 if (k >> bit) & 1 else -7 for k in range(sent)]
    with tempfile.TemporaryDirectory() as t:
        target = core_output(iid_payload(mode, row), t)
        cand = [-7]*34
        err = lambda c: float(np.sum((core_output(iid_payload(2, c), t) - target)**2))
        best = err(cand)
        for _ in range(2):
            for j in range(16):
                for v in (7, 0, -7):
                    if v == cand[j]: continue
                    c = cand[:j]+[v]+cand[j+1:]
                    e = err(c)
                    if e < best: best, cand = e, c
            if best == 0: break
        return (mode, bit, cand[:16], best)

def combine(fits, sbr, sent):
    """{34-bin: (low, high)} from the fitted codes of the hybrid bins and the SBR readings."""
    out = {}
    for j in range(16):
        lo = hi = 0
        for bit, row in fits.items():
            if row[j] == 7:
                lo |= 1 << bit
                hi |= 1 << bit
            elif row[j] == 0:
                hi |= 1 << bit
        out[j] = (lo, hi)
    out.update(sbr)
    return out


def write_cpp(path, m20):
    text = """// Sent 20-bin parameter bins (10-bin rows widened to 20 first) taken by each bin of the 34-bin
// layout of the 34-band configuration: {low, high}, one bin where both are equal, else the mean of
// the two indexes. Bins 0 .. 23 measured from ffmpeg's decoder by
// tools/aac-tables/derive_ps_binmap.py; bins 24 .. 33 (QMF bands 15 .. 63, not readable through it)
// take the lowest 20-bin sharing a QMF band with them, the rule bins 16 .. 23 read.
// Generated: do not edit.
#include "OrvanePSInternal.h"

namespace Orvane {
namespace ps {

const uint8_t binMap20To34[34][2] = {%s};

}  // namespace ps
}  // namespace Orvane
""" % ", ".join("{%d, %d}" % m20[j] for j in range(34))
    with open(path, "w") as fh:
        fh.write(text)


def qmf_rule():
    """{34-bin: (b, b)} for bins 16 .. 33: the lowest 20-bin sharing a QMF band."""
    src = g._source("src/AACdecoder/OrvanePSGroupTables.cpp")
    t = lambda n, k: [int(x) for x in re.findall(r"\d+", re.search(n + r"\[" + str(k) + r"\] = \{(.*?)\};", src, re.S).group(1))]
    b20, m20, b34, m34 = t("groupBorder20", 23), t("groupMap20", 22), t("groupBorder34", 51), t("groupMap34", 50)
    q20 = {b: m20[k] & 0xFF for k in range(10, 22) for b in range(b20[k], min(b20[k + 1], 64))}
    out = {}
    for k in range(32, 50):
        for b in range(b34[k], b34[k + 1]):
            j = m34[k] & 0xFF
            out[j] = min(out.get(j, 99), q20[b])
    return {j: (v, v) for j, v in out.items()}


def main(argv):
    global STEPS
    m = re.search(r"iidStepsNormal\[15\] = \{(.*?)\};", g._source("src/AACdecoder/OrvanePSCodebooks.cpp"), re.S)
    STEPS = [float(x) for x in re.findall(r"-?[\d.]+(?=f)", m.group(1))]
    with tempfile.TemporaryDirectory() as tmp:
        loc = locate(tmp)
        print("located:", sorted(set(loc.values())))
        m20 = measure_sources(20, 1, loc, tmp)
        print("20 -> 34:", m20)
        m10 = measure_sources(10, 0, loc, tmp)
        print("10 -> 34:", m10)
    rule = qmf_rule()
    for j, v in m20.items():
        if rule[j] != v:
            raise RuntimeError("34-bin %d reads %s, the QMF-band rule gives %s" % (j, v, rule[j]))
    with mp.Pool(6) as pool:
        got = pool.map(fit, [(1, 20, b) for b in range(5)] + [(0, 10, b) for b in range(4)])
    print("hybrid fits:", got)
    fits20 = {bit: row for mode, bit, row, _ in got if mode == 1}
    fits10 = {bit: row for mode, bit, row, _ in got if mode == 0}
    full = combine(fits20, {j: rule[j] for j in range(16, 34)}, 20)
    h10 = combine(fits10, {}, 10)
    for j in range(16):
        w = (full[j][0] // 2, full[j][1] // 2)
        if h10[j] != w:
            raise RuntimeError("34-bin %d: 10 bins read %s, the widened 20-bin mapping %s" % (j, h10[j], w))
    for j, v in m10.items():
        if v != (full[j][0] // 2, full[j][1] // 2):
            raise RuntimeError("34-bin %d: 10 bins read %s" % (j, v))
    print("20 -> 34:", [full[j] for j in range(34)])
    if argv:
        write_cpp(argv[0], full)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
