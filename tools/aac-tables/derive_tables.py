#!/usr/bin/python3
"""Measures the AAC-LC decoding tables from a reference decoder's behaviour on crafted frames and
writes them as C++ source (src/AACdecoder/OrvaneAACTables.cpp):
    /usr/bin/python3 tools/aac-tables/derive_tables.py src/AACdecoder/OrvaneAACTables.cpp
tools/aac-tables/crosscheck.py checks the result against a second reference decoder.

Every table comes from decoding small hand-built raw data blocks with libfaad and reading the
decoded MDCT lines back (faadprobe.lines_of):
- the scale-factor code: a noise band with a raw 9-bit energy and a second noise band whose energy
  delta is the probe; the delta is twice the log2 of the bands' energy ratio;
- the spectral codes: band 0 in codebook k with the probe as its spectral data; the lines give
  the values;
- band offsets: the lines that carry energy for a noise band n, long and eight short windows;
- TNS limits: the first band where an order-1 filter no longer spreads a single line.
A probe string counts as a codeword when the block decodes, consumes exactly the bits written and
shows the same values under two different continuations (sign bits, escape and trailing elements
chosen so that an over- or under-read changes the parse). Each walk checks a Kraft sum of 1 and
the expected set of values."""
import math
import sys

import numpy as np

import faadprobe as f

SILENT = f.silent_block()
RATES = [96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000]
PROBE_RATE = 4  # 44100 Hz: band 0 of long windows is lines 0 to 3 (measured below)


def ics_long(b, gg, max_sfb):
    b.put(0, 3).put(0, 4).put(gg, 8).put(0, 1).put(0, 2).put(0, 1).put(max_sfb, 6).put(0, 1)


def decoded_lines(rate, bits, count=1024):
    blk = bits.tobytes()
    r = f.decode_blocks(rate, [SILENT, blk, SILENT, SILENT])
    if any(a is None for a, _, _ in r) or r[1][2] != (len(bits.bits) + 7) // 8:
        return None
    return r


def walk(test, max_len):
    """Prefix-tree walk: test(prefix) returns the symbol when the prefix is a codeword, else None."""
    codes, stack = {}, ["0", "1"]
    while stack:
        p = stack.pop()
        sym = test(p)
        if sym is not None:
            codes[p] = sym
        elif len(p) < max_len:
            stack += [p + "1", p + "0"]
        else:
            raise RuntimeError("no codeword below " + p)
    kraft = sum(2.0 ** -len(c) for c in codes)
    if kraft != 1.0:
        raise RuntimeError("Kraft sum %r" % kraft)
    return codes


# Scale-factor code.

def noise_delta(raw, p, trailer, tol):
    b = f.Bits()
    ics_long(b, 100, 2)
    b.put(13, 4).put(2, 5).put(raw, 9).raw(p).raw(trailer)
    r = decoded_lines(PROBE_RATE, b)
    if r is None:
        return None
    x = f.lines_of(r)
    e0, e1 = float((x[0:4] ** 2).sum()), float((x[4:8] ** 2).sum())
    if e0 <= 0 or e1 <= 0:
        return None
    d = 2 * math.log2(e1 / e0)
    return round(d) if abs(d - round(d)) <= tol else None


def scale_factor_test(p):
    # First a rough reading with band 0 at energy 60, then an exact one with the two bands placed
    # around 60 and a fill element before the end, so that an over-read parses differently.
    d = noise_delta(256 + 50, p, "000" + "111", 0.3)
    if d is None or abs(d) > 60:
        return None
    return d if noise_delta(256 + 50 - d // 2, p, "000" + "1100000" + "111", 0.01) == d else None


def derive_scale_factor_code():
    codes = walk(scale_factor_test, 22)
    if sorted(codes.values()) != list(range(-60, 61)):
        raise RuntimeError("scale-factor values")
    return {d: c for c, d in codes.items()}


# Spectral codes.

UNSIGNED = {3, 4, 7, 8, 9, 10, 11}
VALUE_COUNT = {1: 81, 2: 81, 3: 81, 4: 81, 5: 81, 6: 81, 7: 64, 8: 64, 9: 169, 10: 169, 11: 289}
LINE_UNIT = 2.0 ** -16  # one dequantised unit at global gain 100 in libfaad's float output


def spectral_lines(cb, body):
    b = f.Bits()
    ics_long(b, 100, 1)
    b.put(cb, 4).put(1, 5).raw("0").put(0, 3).raw(body)  # scale-factor delta 0, no pulse/TNS/gain
    r = decoded_lines(PROBE_RATE, b)
    return None if r is None else f.lines_of(r)[:4] / LINE_UNIT


def quantised(x):
    """Integers q with x = sign(q) |q|^(4/3), or None when a line is not such a value."""
    q = np.round(np.abs(x) ** 0.75)
    if np.any(np.abs(np.abs(x) - q ** (4.0 / 3.0)) > 1e-3 * np.maximum(1.0, q ** (4.0 / 3.0))):
        return None
    return (np.sign(x) * q).astype(int)


def spectral_test(cb):
    quad, unsigned = cb <= 4, cb in UNSIGNED
    dims = 4 if quad else 2

    def test(p):
        for signs in range(dims + 1) if unsigned else [0]:
            for escapes in range(min(signs, 2) + 1) if cb == 11 else [0]:
                # Continuation a: positive signs, escapes "0 0000" (16), end. Continuation b:
                # negative signs, escapes "10 00011" (35), a fill element, end. Pair codebooks carry
                # the probe twice (band 0 holds two pairs).
                if quad:
                    a = p + "0" * signs + "111"
                    b = p + "1" * signs + "1100000" + "111"
                else:
                    a = (p + "0" * signs + "00000" * escapes) * 2 + "111"
                    b = (p + "1" * signs + "1000011" * escapes) * 2 + "1100000" + "111"
                xa = spectral_lines(cb, a)
                if xa is None:
                    continue
                xb = spectral_lines(cb, b)
                if xb is None:
                    continue
                qa, qb = quantised(xa), quantised(xb)
                if qa is None or qb is None:
                    continue
                if not quad and (qa[0] != qa[2] or qa[1] != qa[3]):
                    continue
                qa = qa[:dims]
                qb = qb[:dims]
                if unsigned:
                    if np.any(qa < 0) or np.count_nonzero(qa) != signs:
                        continue
                    if cb == 11:
                        if np.count_nonzero(qa == 16) != escapes or np.any(qa > 16):
                            continue
                        if np.any(np.where(qa == 16, -qb != 35, -qb != qa)):
                            continue
                    elif np.any(-qb != qa):
                        continue
                elif np.any(qa != qb):
                    continue
                return tuple(int(v) for v in qa)
        return None

    return test


def symbol_index(cb, values):
    if cb <= 4:
        v = [x + 1 for x in values] if cb <= 2 else list(values)
        return 27 * v[0] + 9 * v[1] + 3 * v[2] + v[3]
    mod = {5: 9, 6: 9, 7: 8, 8: 8, 9: 13, 10: 13, 11: 17}[cb]
    v = [x + 4 for x in values] if cb <= 6 else list(values)
    return mod * v[0] + v[1]


def derive_spectral_code(cb):
    codes = walk(spectral_test(cb), 20)
    by_index = {symbol_index(cb, v): c for c, v in codes.items()}
    if len(by_index) != VALUE_COUNT[cb] or sorted(by_index) != list(range(VALUE_COUNT[cb])):
        raise RuntimeError("codebook %d values" % cb)
    return by_index


# Band offsets and TNS limits.

def short_basis():
    """Rows (window w, line k) of the sine-windowed lapped basis of the eight short blocks."""
    n = 256
    t = np.arange(n) + 0.5
    w = np.sin(np.pi * t / n)
    k = np.arange(128)[:, None] + 0.5
    block = w[None, :] * np.cos(2 * np.pi / n * (t[None, :] + n / 4) * k)
    rows = np.zeros((8, 128, 2048))
    for win in range(8):
        rows[win, :, 448 + 128 * win:448 + 128 * win + 256] = block
    return rows


SHORT_BASIS = short_basis()


def short_lines(r, first=1):
    y = np.concatenate([r[first][0][0::2], r[first + 1][0][0::2]]).astype(np.float64)
    return SHORT_BASIS @ y  # (8, 128)


def ics_short(b, gg, max_sfb, grouping=0x7F):
    b.put(0, 3).put(0, 4).put(gg, 8).put(0, 1).put(2, 2).put(0, 1).put(max_sfb, 4).put(grouping, 7)


def sections(b, codebooks, len_bits):
    """Section data for one group: runs of equal codebooks."""
    i = 0
    escape = (1 << len_bits) - 1
    while i < len(codebooks):
        j = i
        while j < len(codebooks) and codebooks[j] == codebooks[i]:
            j += 1
        b.put(codebooks[i], 4)
        n = j - i
        while n >= escape:
            b.put(escape, len_bits)
            n -= escape
        b.put(n, len_bits)
        i = j


def noise_band_lines(rate, band, short):
    """Lines carrying energy when band `band` alone is noise; None when the block does not decode."""
    b = f.Bits()
    if short:
        ics_short(b, 100, band + 1)
        sections(b, [0] * band + [13], 3)
    else:
        ics_long(b, 100, band + 1)
        sections(b, [0] * band + [13], 5)
    b.put(256 + 50, 9).put(0, 3).put(7, 3)
    blk = b.tobytes()
    # The noise generator can leave single lines near zero: the union over three blocks in a row.
    r = f.decode_blocks(rate, [SILENT, blk, SILENT, blk, SILENT, blk, SILENT, SILENT])
    if any(a is None for a, _, _ in r) or r[1][2] != (len(b.bits) + 7) // 8:
        return None
    lit = np.zeros(128 if short else 1024, bool)
    for i in (1, 3, 5):
        e = (short_lines(r, i) ** 2)[3] if short else f.lines_of(r, i) ** 2
        if e.max() > 0:
            lit |= e > e.max() * 1e-11
    return np.nonzero(lit)[0]


def derive_band_offsets(rate, short):
    limit = 16 if short else 64
    offsets = [0]
    for band in range(limit):
        lines = noise_band_lines(rate, band, short)
        if lines is None or len(lines) == 0:
            break
        if lines[0] != offsets[-1] or np.any(np.diff(lines) != 1):
            raise RuntimeError("rate %d band %d lines %r" % (rate, band, lines))
        offsets.append(int(lines[-1]) + 1)
    if offsets[-1] != (128 if short else 1024):
        raise RuntimeError("rate %d offsets end at %d" % (rate, offsets[-1]))
    return offsets


def tns_block(band, offsets, short):
    """A unit line at the start of `band` and an order-1 TNS filter over every band."""
    total = len(offsets) - 1
    b = f.Bits()
    cbs = [0] * band + [1] + [0] * (total - band - 1)
    if short:
        ics_short(b, 100, total)
        sections(b, cbs, 3)
    else:
        ics_long(b, 100, total)
        sections(b, cbs, 5)
    b.raw("0")  # scale-factor delta 0 for the coded band
    b.put(0, 1)  # no pulse
    b.put(1, 1)  # TNS
    if short:
        b.put(1, 1).put(1, 1).put(min(total, 15), 4).put(1, 3).put(0, 1).put(0, 1).put(7, 4)
        for _ in range(7):
            b.put(0, 1)
    else:
        b.put(1, 2).put(1, 1).put(total, 6).put(1, 5).put(0, 1).put(0, 1).put(7, 4)
    b.put(0, 1)  # no gain control
    width = offsets[band + 1] - offsets[band]
    # Band `band` in codebook 1: quad (1, 0, 0, 0) then zero quads (all eight windows of the one
    # group in short blocks).
    b.raw("10000").raw("0" * ((8 if short else 1) * width // 4 - 1))
    b.put(7, 3)
    return b


def spread(x, start):
    """True when the line after a unit line at `start` received part of it."""
    return abs(x[start + 1]) > 1e-3 * abs(x[start])


def tns_spreads(rate, band, offsets, short):
    r = decoded_lines(rate, tns_block(band, offsets, short))
    if r is None:
        raise RuntimeError("TNS probe rate %d band %d does not decode" % (rate, band))
    x = short_lines(r)[0] if short else f.lines_of(r)
    return spread(x, offsets[band])


def derive_tns_max(rate, offsets, short):
    total = len(offsets) - 1
    for band in range(total):
        if not tns_spreads(rate, band, offsets, short):
            return band
    return total


# Output.

def c_array(name, ctype, values, per_line=16, fmt="%d"):
    lines = []
    for i in range(0, len(values), per_line):
        lines.append("    " + ", ".join(fmt % v for v in values[i:i + per_line]) + ",")
    return "const %s %s[%d] = {\n%s\n};\n" % (ctype, name, len(values), "\n".join(lines))


def main(out_path):
    sf = derive_scale_factor_code()
    spectral = {cb: derive_spectral_code(cb) for cb in range(1, 12)}
    long_offsets = [derive_band_offsets(r, False) for r in range(12)]
    short_offsets = [derive_band_offsets(r, True) for r in range(12)]
    tns_long = [derive_tns_max(r, long_offsets[r], False) for r in range(12)]
    tns_short = [derive_tns_max(r, short_offsets[r], True) for r in range(12)]

    sf_codes = [int(sf[d], 2) for d in range(-60, 61)]
    sf_lengths = [len(sf[d]) for d in range(-60, 61)]
    spec_codes, spec_lengths, starts = [], [], [0]
    for cb in range(1, 12):
        for i in range(VALUE_COUNT[cb]):
            spec_codes.append(int(spectral[cb][i], 2))
            spec_lengths.append(len(spectral[cb][i]))
        starts.append(len(spec_codes))
    if max(spec_lengths) > 16 or max(sf_lengths) > 19:
        raise RuntimeError("codeword lengths exceed the decoder's peek widths")

    src = []
    src.append("// AAC-LC decoding tables: the scale-factor and spectral Huffman codes, the band offsets per\n"
               "// sampling rate and the TNS band limits. Generated by tools/aac-tables/derive_tables.py,\n"
               "// which measured them from a reference decoder's behaviour on crafted frames (see that\n"
               "// script); do not edit by hand.\n")
    src.append('#include "AACdecoder/OrvaneAACInternal.h"\n\nnamespace Orvane::aac {\n\n')
    src.append("// Scale-factor code, indexed by delta + 60.\n")
    src.append(c_array("scaleFactorCodes", "uint32_t", sf_codes, 8, "0x%05x"))
    src.append(c_array("scaleFactorLengths", "uint8_t", sf_lengths, 20))
    src.append("// Spectral codes of codebooks 1 to 11 one after the other (spectrumCodebookStart), indexed by\n"
               "// the codebook's value index.\n")
    src.append(c_array("spectrumCodes", "uint16_t", spec_codes, 10, "0x%04x"))
    src.append(c_array("spectrumLengths", "uint8_t", spec_lengths, 24))
    src.append(c_array("spectrumCodebookStart", "uint16_t", starts, 12))
    src.append("\nnamespace {\n\n")
    names = {}
    for kind, table in (("Long", long_offsets), ("Short", short_offsets)):
        for r in range(12):
            key = (kind, tuple(table[r]))
            if key in names:
                continue
            name = "kBands%s%d" % (kind, RATES[r])
            names[key] = name
            src.append("constexpr " + c_array(name, "uint16_t", table[r], 16))
    src.append("\n}  // namespace\n\n")
    for kind, table in (("Long", long_offsets), ("Short", short_offsets)):
        ptrs = [names[(kind, tuple(table[r]))] for r in range(12)]
        rows = ["    " + ", ".join(ptrs[i:i + 4]) + "," for i in range(0, 12, 4)]
        src.append("const uint16_t* const bandOffsets%s[12] = {\n%s\n};\n" % (kind, "\n".join(rows)))
    src.append(c_array("bandTotalLong", "uint8_t", [len(o) - 1 for o in long_offsets], 12))
    src.append(c_array("bandTotalShort", "uint8_t", [len(o) - 1 for o in short_offsets], 12))
    src.append(c_array("tnsMaxBandsLong", "uint8_t", tns_long, 12))
    src.append(c_array("tnsMaxBandsShort", "uint8_t", tns_short, 12))
    src.append("\n}  // namespace Orvane::aac\n")
    with open(out_path, "w") as fh:
        fh.write("".join(src))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "OrvaneAACTables.cpp")
