#!/usr/bin/python3
"""Measures how ffmpeg's decoder lays 10- and 20-bin IID rows onto the 34-bin layout of the 34-band
configuration (a probe: it prints what it reads, it writes no table yet):
    /usr/bin/python3 tools/aac-tables/derive_ps_binmap.py

Readings (derive_ps_groups.py's frames as ADTS through ffmpeg): core tones over QMF bands 0 .. 4
and SBR sinusoids, each located in a 34-bin by the binary IID codes of IID mode 2 (a location
counts only where every code reads a pure +-25 dB pan). Sources: binary codes of the sent bin
number (bit set: +7, clear: -7) under IID mode 1 (20 bins) or 0 (10 bins), ICC mode 2 at 0 (which
selects the 34-band configuration). A 34-bin that takes one sent bin reads +-25 dB on every code;
one that takes the mean of two reads 0 dB on the codes where the two differ (then printed as
(common bits, common | differing bits)). Rounding of a mean: rows with the pairs at (1, 2), ...
What ffmpeg lets this read so far: only 34-bins 16 .. 23 (SBR sinusoids in QMF bands 5 .. 14).
Core tones in the hybrid rows do not read pure pans through ffmpeg (leakage between the narrow
hybrid rows of the 34-band layout), ffmpeg refuses SBR ranges of more than 32 bands, and the
22050 Hz core setup below reads no stereo at all through ffmpeg; so bins 0 .. 15 and 24 .. 33 and
the rounding of means stay unmeasured.
libfaad does not serve here: it puts the mean of sent bins 0 and 1 on every 34-bin."""
import os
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


def main(argv):
    global STEPS
    import re
    m = re.search(r"iidStepsNormal\[15\] = \{(.*?)\};", g._source("src/AACdecoder/OrvanePSCodebooks.cpp"), re.S)
    STEPS = [float(x) for x in re.findall(r"-?[\d.]+(?=f)", m.group(1))]
    with tempfile.TemporaryDirectory() as tmp:
        loc = locate(tmp)
        print("located:", sorted(set(loc.values())))
        m20 = measure_sources(20, 1, loc, tmp)
        print("20 -> 34:", m20)
        m10 = measure_sources(10, 0, loc, tmp)
        print("10 -> 34:", m10)
        print("rounding:", measure_rounding(m20, loc, tmp))


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
