#!/usr/bin/python3
"""Checks the committed AAC tables (src/AACdecoder/OrvaneAACTables.cpp): each code is prefix-free
with a Kraft sum of 1 and the expected values, and a second reference decoder (libavcodec, through
the ffmpeg command line) decodes the tables' codewords, band offsets and TNS limits as the
tables say. Usage: crosscheck.py TABLES.cpp [sample fraction, default 1]. Exit code 77 (skipped)
without ffmpeg or libfaad."""
import math
import random
import re
import shutil
import sys

import numpy as np

if shutil.which("ffmpeg") is None:
    print("ffmpeg missing: skipped")
    sys.exit(77)
try:
    import derive_tables as d  # the block builders; importing them loads libfaad through ctypes
    import faadprobe as f
    import ffmpegprobe as g
except OSError as e:
    print("libfaad missing (%s): skipped" % e)
    sys.exit(77)


def parse_tables(path):
    text = open(path).read()
    arrays = {}
    for m in re.finditer(r"(?:constexpr |const )\s*\w+\s+(\w+)\[\d+\]\s*=\s*\{([^}]*)\};", text):
        arrays[m.group(1)] = [int(v, 0) for v in m.group(2).replace("\n", " ").split(",") if v.strip()]
    for m in re.finditer(r"const uint16_t\* const (\w+)\[12\]\s*=\s*\{([^}]*)\};", text):
        arrays[m.group(1)] = [arrays[n.strip()] for n in m.group(2).split(",") if n.strip()]
    return arrays


def code_strings(codes, lengths):
    return [format(c, "0%db" % n) for c, n in zip(codes, lengths)]


def check_prefix_code(words, what):
    if sum(2.0 ** -len(w) for w in words) != 1.0:
        raise AssertionError(what + ": Kraft sum is not 1")
    ordered = sorted(words)
    for a, b in zip(ordered, ordered[1:]):
        if b.startswith(a):
            raise AssertionError("%s: %s is a prefix of %s" % (what, a, b))


def values_of(cb, index):
    if cb <= 4:
        v = [index // 27, index // 9 % 3, index // 3 % 3, index % 3]
        return [x - 1 for x in v] if cb <= 2 else v
    mod = {5: 9, 6: 9, 7: 8, 8: 8, 9: 13, 10: 13, 11: 17}[cb]
    v = [index // mod, index % mod]
    return [x - 4 for x in v] if cb <= 6 else v


def spectral_block(cb, word, values):
    nonzero = sum(1 for v in values if v)
    escapes = sum(1 for v in values if cb == 11 and v == 16)
    body = word + "0" * (nonzero if cb in d.UNSIGNED else 0) + "00000" * escapes
    b = f.Bits()
    d.ics_long(b, 100, 1)
    b.put(cb, 4).put(1, 5).raw("0").put(0, 3).raw(body if cb <= 4 else body * 2).put(7, 3)
    return b.tobytes()


def scale_factor_block(word):
    b = f.Bits()
    d.ics_long(b, 100, 2)
    b.put(13, 4).put(2, 5).put(256 + 20, 9).raw(word).put(0, 3).put(7, 3)
    return b.tobytes()


def main():
    t = parse_tables(sys.argv[1])
    fraction = float(sys.argv[2]) if len(sys.argv) > 2 else 1.0
    rng = random.Random(7)
    basis = f.lapped_basis()
    failures = []

    sf = code_strings(t["scaleFactorCodes"], t["scaleFactorLengths"])
    check_prefix_code(sf, "scale-factor code")
    starts = t["spectrumCodebookStart"]
    books = {}
    for cb in range(1, 12):
        words = code_strings(t["spectrumCodes"][starts[cb - 1]:starts[cb]], t["spectrumLengths"][starts[cb - 1]:starts[cb]])
        if len(words) != d.VALUE_COUNT[cb]:
            raise AssertionError("codebook %d has %d entries" % (cb, len(words)))
        check_prefix_code(words, "codebook %d" % cb)
        books[cb] = words

    # Scale-factor deltas: band 1's energy over band 0's (band 0 at energy 30).
    picked = [i for i in range(121) if rng.random() < fraction]
    segments = g.decode_probes(d.PROBE_RATE, [scale_factor_block(sf[i]) for i in picked])
    if segments is None:
        raise AssertionError("ffmpeg: scale-factor probes did not all decode")
    for i, y in zip(picked, segments):
        x = basis @ y
        delta = 2 * math.log2((x[4:8] ** 2).sum() / (x[0:4] ** 2).sum())
        if abs(delta - (i - 60)) > 0.05:
            failures.append("scale-factor delta %d decodes as %.2f" % (i - 60, delta))

    # Spectral codewords: the first pair or quad of band 0.
    for cb in range(1, 12):
        picked = [i for i in range(len(books[cb])) if rng.random() < fraction]
        segments = g.decode_probes(d.PROBE_RATE, [spectral_block(cb, books[cb][i], values_of(cb, i)) for i in picked])
        if segments is None:
            raise AssertionError("ffmpeg: codebook %d probes did not all decode" % cb)
        for i, y in zip(picked, segments):
            q = d.quantised((basis @ y)[:4] / d.LINE_UNIT)
            want = values_of(cb, i)
            if q is None or list(q[:len(want)]) != want:
                failures.append("codebook %d index %d decodes as %r" % (cb, i, None if q is None else list(q)))

    # Band offsets and TNS limits, per rate, long and eight short windows.
    for rate in range(12):
        for short in (False, True):
            kind = "Short" if short else "Long"
            offsets = t["bandOffsets" + kind][rate]
            total = t["bandTotal" + kind][rate]
            if len(offsets) != total + 1 or offsets[-1] != (128 if short else 1024):
                failures.append("rate %d: %s offsets end badly" % (rate, kind))
                continue

            def lines(y):
                return (d.SHORT_BASIS @ y)[3] if short else basis @ y

            bands = [n for n in range(total) if rng.random() < fraction]
            blocks = []
            for n in bands:
                b = f.Bits()
                if short:
                    d.ics_short(b, 100, n + 1)
                    d.sections(b, [0] * n + [13], 3)
                else:
                    d.ics_long(b, 100, n + 1)
                    d.sections(b, [0] * n + [13], 5)
                b.put(256 + 50, 9).put(0, 3).put(7, 3)
                blocks.append(b.tobytes())
            segments = g.decode_probes(rate, blocks)
            if segments is None:
                raise AssertionError("ffmpeg: band probes at rate %d did not all decode" % rate)
            for n, y in zip(bands, segments):
                e = lines(y) ** 2
                lit = np.nonzero(e > e.max() * 1e-11)[0]
                width = offsets[n + 1] - offsets[n]
                if lit.min() < offsets[n] or lit.max() >= offsets[n + 1] or len(lit) < width // 2:
                    failures.append("rate %d %s band %d: lines %d..%d lit" % (rate, kind, n, lit.min(), lit.max()))
            tns_max = t["tnsMaxBands" + kind][rate]
            probe = [n for n in (tns_max - 1, tns_max) if n < total]
            segments = g.decode_probes(rate, [d.tns_block(n, offsets, short).tobytes() for n in probe])
            if segments is None:
                raise AssertionError("ffmpeg: TNS probes at rate %d did not all decode" % rate)
            for n, y in zip(probe, segments):
                x = (d.SHORT_BASIS @ y)[0] if short else basis @ y
                if d.spread(x, offsets[n]) != (n < tns_max):
                    failures.append("rate %d %s: TNS at band %d disagrees with limit %d" % (rate, kind, n, tns_max))

    for line in failures:
        print(line)
    print("%d disagreements" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
