#!/usr/bin/python3
"""Left/right levels of core tones over QMF bands 0 .. 4 and of SBR sinusoids in QMF bands 5 .. 14
under 10- and 20-bin IID rows in the 34-band configuration (IID mode 0 or 1, ICC mode 2 at index 0),
from libfaad (ctypes), ffmpeg and this decoder (`ps_decode_raw`), side by side:
    /usr/bin/python3 tools/aac-tables/ps_binmap_probe.py build/release/bin/ps_decode_raw
The IID rows are ramps (20 bins: -7, -6, .. 7, 7, ..; 10 bins: -7, -5, .. 7, 7, 7), so the index
read in a band names the bin (or the mean of two) that the band takes. A probe, not a test."""
import re
import subprocess
import sys
import tempfile

import numpy as np

try:
    import derive_ps_groups as g
    import ps_groups_decoder_check as c
    import psprobe as p
except OSError as e:
    print("libfaad missing (%s): skipped" % e)
    sys.exit(77)

ROWS = {1: [max(-7, min(7, k - 7)) for k in range(20)], 0: [max(-7, min(7, 2 * k - 7)) for k in range(10)]}


def payload(iid_mode):
    b = p.ps_header(iid_mode=iid_mode, icc_mode=2)
    p.frame_fixed(b)
    b.put(0, 1).raw(g.iid_row(ROWS[iid_mode]))
    b.put(0, 1).raw(g.book("fICC")[0] * 34)
    return b


def ffmpeg(blocks, tmp):
    path = tmp + "/in.aac"
    with open(path, "wb") as fh:
        fh.write(c.adts(blocks))
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-f", "f32le", "-ac", "2", "-"],
                         capture_output=True, check=True).stdout
    x = np.frombuffer(raw, np.float32).astype(np.float64)
    return x[0::2][p.FRAME:], x[1::2][p.FRAME:]   # ffmpeg's output starts a frame earlier


def index_of(d):
    """The IID index whose level difference (iidStepsNormal) is nearest `d`."""
    m = re.search(r"iidStepsNormal\[15\] = \{(.*?)\};", g._source("src/AACdecoder/OrvanePSCodebooks.cpp"), re.S)
    steps = [float(x) for x in re.findall(r"-?[\d.]+(?=f)", m.group(1))]
    return min(range(15), key=lambda k: abs(steps[k] - d)) - 7


def main(decoder):
    with tempfile.TemporaryDirectory() as tmp:
        for mode in (1, 0):
            ps = payload(mode)
            print("IID mode %d, row %s" % (mode, ROWS[mode]))
            print("  core line: ffmpeg / libfaad / ours dB")
            for off in (0, 4):
                lines = list(range(off, 160, 8))
                blocks = [g.core_block(lines, ps, gain=c.GAIN)] * c.FRAMES
                ff = c.readings(ffmpeg(blocks, tmp), lines)
                fa = c.readings(p.stereo(p.decode(blocks, g.S96), first=0), lines)
                ou = c.readings(c.ours(decoder, blocks, tmp), lines)
                print("  " + " ".join("%d: %.1f/%.1f/%.1f" % (ln, ff[ln][0], fa[ln][0], ou[ln][0]) for ln in lines))
            sel = [5, 8, 11, 14]
            blocks = [p.Frame(sel, setup=g.S96).block(ps)] * g.FRAMES
            res = []
            for lr in (ffmpeg(blocks, tmp), p.stereo(p.decode(blocks, g.S96)), c.ours(decoder, blocks, tmp)):
                res.append([index_of(st[0] - st[1]) for st in (p.band_stats(lr, b, rate=96000) for b in sel)])
            print("  QMF bands %s: IID index ffmpeg %s, libfaad %s, ours %s" % (sel, *res))


if __name__ == "__main__":
    main(sys.argv[1])
