#!/usr/bin/python3
"""This decoder's parametric stereo against libfaad's on crafted HE-AACv2 frames: core tones in QMF
bands 0 .. 4 and SBR sinusoids above (derive_ps_groups.py's frames, louder so that 16-bit output
keeps the quieter channel), under the binary IID codes of both configurations and under IPD
index 2 on bins 1 .. (bin 0 at index 0, then at index 2 too: bin 0 carries its phases as in
libfaad and ffmpeg). The frames go through the decoder front as ADTS (48 kHz
core, the SBR and parametric stereo found in the stream) by `ps_decode_raw`:
    /usr/bin/python3 tools/aac-tables/ps_groups_decoder_check.py build/release/bin/ps_decode_raw
A reading fails when the left/right level differences part by more than 0.5 dB (where libfaad's
is within 35 dB: deeper ones are a channel cancelled to near the 16-bit floor) or the phases of
left against right by more than 1 degree. Exit status 77 without libfaad."""
import os
import subprocess
import sys
import tempfile

import numpy as np

try:
    import derive_ps_groups as g
    import psprobe as p
    import faadprobe as f
except OSError as e:
    print("libfaad missing (%s): skipped" % e)
    sys.exit(77)

GAIN = 150          # global gain of the core: tones near -40 dBFS
FRAMES = 12
FIRST, LAST = 4, 2  # frames left out at the start (settling) and the end


def adts(blocks):
    """ADTS frames (AAC-LC, 48 kHz, mono, no CRC) around raw data blocks."""
    out = bytearray()
    for blk in blocks:
        h = f.Bits()
        h.put(0xFFF, 12).put(0, 1).put(0, 2).put(1, 1)
        h.put(1, 2).put(3, 4).put(0, 1).put(1, 3)
        h.put(0, 4).put(len(blk) + 7, 13).put(0x7FF, 11).put(0, 2)
        out += h.tobytes() + blk
    return bytes(out)


def ours(decoder, blocks, tmp):
    src, dst = os.path.join(tmp, "in.aac"), os.path.join(tmp, "out.raw")
    with open(src, "wb") as fh:
        fh.write(adts(blocks))
    r = subprocess.run([decoder, src, dst], capture_output=True, text=True)
    if r.returncode != 0 or r.stdout.strip() != "96000":
        raise RuntimeError("ps_decode_raw: %s %s" % (r.stdout, r.stderr))
    x = np.fromfile(dst, np.int16).astype(np.float64) / 32768
    return x[0::2], x[1::2]


def readings(lr, lines):
    """{line: (left/right level difference dB, phase of left against right degrees)}."""
    n = len(lr[0])
    l, r = (x[FIRST * p.FRAME:n - LAST * p.FRAME] for x in lr)
    w = np.hanning(len(l))
    spec_l, spec_r = np.fft.rfft(l * w), np.fft.rfft(r * w)
    freq = np.fft.rfftfreq(len(l), 1.0 / 96000)
    out = {}
    for ln in lines:
        sel = np.abs(freq - (ln + 0.5) * g.LINE_HZ) < 8
        el, er = np.sum(np.abs(spec_l[sel]) ** 2), np.sum(np.abs(spec_r[sel]) ** 2)
        out[ln] = (10 * np.log10(el / er), float(np.degrees(np.angle(np.sum(spec_l[sel] * np.conj(spec_r[sel]))))))
    return out


def ipd_payload(bins, first=0):
    """IID and ICC at 0, IPD index 2 on every bin but bin 0 (index `first`), OPD 0."""
    b = p.ps_header(iid_mode=g.CONFIGS[bins]["iid_mode"], ext=True)
    p.frame_fixed(b)
    b.put(0, 1).raw(g.iid_row([0] * bins))
    fipd, fopd = g.book("fIPD"), g.book("fOPD")
    n = 11 if bins == 20 else 17
    ext = [0, 0, 1, 0] + [int(c) for c in fipd[first] + fipd[2 - first] + fipd[0] * (n - 2)]
    ext += [0] + [int(c) for c in fopd[0] * n]
    ext.append(0)
    size = (len(ext) + 7) // 8
    b.put(size, 4)
    b.bits.extend(ext)
    b.bits.extend([0] * (8 * size - len(ext)))
    return b


def main(decoder):
    failures = 0
    with tempfile.TemporaryDirectory() as tmp:
        for bins in (20, 34):
            worst_db = worst_deg = 0.0
            payloads = [("IID bit %d" % k, g.payload(bins, row)) for k, row in enumerate(g.code_rows(bins))]
            payloads.append(("IPD", ipd_payload(bins)))
            payloads.append(("IPD with bin 0", ipd_payload(bins, first=2)))
            for offset in range(8):
                lines = list(range(offset, 160, 8))
                for name, ps in payloads:
                    blocks = [g.core_block(lines, ps, gain=GAIN)] * FRAMES
                    mine = readings(ours(decoder, blocks, tmp), lines)
                    ref = readings(p.stereo(p.decode(blocks, g.S96), first=0), lines)
                    for ln in lines:
                        if name == "IPD with bin 0" and abs(ref[ln][0]) > 35:
                            continue  # a channel cancelled (the tone at 12 Hz): no phase to read
                        if name.startswith("IPD"):
                            d = abs((mine[ln][1] - ref[ln][1] + 180) % 360 - 180)
                            worst_deg = max(worst_deg, d)
                            bad = d > 1.0
                        else:
                            if abs(ref[ln][0]) > 35:
                                continue
                            d = abs(mine[ln][0] - ref[ln][0])
                            worst_db = max(worst_db, d)
                            bad = d > 0.5
                        if bad:
                            failures += 1
                            print("%d bins, %s, core line %d: ours %.2f dB %.1f deg, libfaad %.2f dB %.1f deg"
                                  % (bins, name, ln, mine[ln][0], mine[ln][1], ref[ln][0], ref[ln][1]))
            print("%d bins: level differences within %.3f dB, phases within %.2f degrees of libfaad"
                  % (bins, worst_db, worst_deg))
    return failures


if __name__ == "__main__":
    sys.exit(1 if main(sys.argv[1]) else 0)
