#!/usr/bin/python3
"""Measures the parametric-stereo Huffman codebooks and the IID and ICC quantisation values from a
reference decoder's behaviour on crafted HE-AACv2 frames (psprobe.py) and writes them as C++ source:
    /usr/bin/python3 tools/aac-tables/derive_ps_tables.py src/AACdecoder/OrvanePSCodebooks.cpp [books]

Every frame carries sinusoids in the QMF bands 12, 16, 20, 28 and 44, which follow the parameter
bins 15, 16, 17, 18 and 19 of the 20-bin modes used here (IID mode 1, fine IID mode 4, ICC mode 1:
the books are those of every mode of their kind). A band's left/right level ratio is its IID (the
ICC disabled, index 0: a pure pan), its coherence 2<L,R>/(|L|^2+|R|^2) its ICC (the IID disabled).

Bootstrap, per kind: the delta-0 codeword is the shortest string whose repetition over a whole
frequency-coded row reads index 0 everywhere; the delta +1 the shortest string whose k-fold
repetition at the row's start (k = 0 .. the top index) reads distinct values that rise in index
order in every band, under both spare-bit fills: those readings are the lattice of the indexes
(for the IID the delta -1 likewise gives the negative half; for the ICC the delta -1 is the
shortest string that reads 6, 5, 4 after seven +1).

Frequency-direction books: one envelope, the row is [reference][probe][delta 0 ...][last], the
reference being |R| codewords of +1 or -1, so every observed band shows R + the probe's delta
(clamped to the index range) and the band of the last parameter (44) that moved by `last`. The
delta comes from the references lowest index, 0 and top index, which tell every delta of the book
apart despite the clamping. A probe string counts as a codeword when every such frame decodes as
parametric stereo, every band reads an index of the lattice, and the frames agree under four
continuations: the extension's spare bits all zeros or all ones (an over-read of the PS payload
sees different bits), and the last parameter moved by +1 or -1.

Time-direction books: two envelopes in one frame (frame class 1, borders 1 and 2; the decoder
repeats the last one to the frame's end), the first frequency coded with the reference row R, the
second time coded: the probe at parameter 17 (band 20), `last` at 19 (band 44), delta 0 elsewhere;
a time delta moves its own parameter only. The readings are taken over the part of each frame that
shows the second envelope alone."""
import sys

import numpy as np

import derive_ps_phase as phase
from derive_ps_phase import strings
import psprobe as p
import derive_sbr_tables as sbrbooks
from derive_sbr_tables import check_book
from derive_tables import walk

SINES = (12, 16, 20, 28, 44)
PARAMS = 20
LAST = 19                 # the parameter of `last`: band 44
TIME_PROBE = 17           # the parameter of a time probe: band 20
BAND_PARAM = dict(zip(SINES, (15, 16, 17, 18, 19)))
FRAMES = 8
SEGMENT = (800, 2040)     # output samples of a frame that show the second envelope alone
_FRAME = p.Frame(SINES)


def readings(payload, fill=0, segment=None):
    """Per observed band (L/R level difference dB, mean power, cross power) over the frames'
    `segment` (psprobe.band_stats); None when a frame fails or a band is silent."""
    out = p.decode([_FRAME.block(payload, fill)] * FRAMES)
    lr = p.stereo(out)
    if lr is None:
        return None
    result = []
    for band in SINES:
        st = p.band_stats(lr, band, segment)
        if st is None:
            return None
        l_db, r_db, _, power, cross = st
        result.append((l_db - r_db, power, cross))
    return result


class Kind:
    """What a book codes: IID normal or fine, or ICC; its header mode and index range."""

    def __init__(self, name, iid_mode, icc_mode, lo, hi):
        self.name, self.iid_mode, self.icc_mode, self.lo, self.hi = name, iid_mode, icc_mode, lo, hi
        self.is_icc = icc_mode is not None
        self.zero = self.tzero = None

    def header(self):
        return p.ps_header(None if self.is_icc else self.iid_mode, self.icc_mode if self.is_icc else None)

    def reading(self, r):
        """The scalar a band shows: the level difference in dB (IID), or the coherence C / P (ICC)."""
        diff, power, cross = r
        return cross / power if self.is_icc else diff

    def frow(self, row, fill=0):
        """Readings (one scalar per band) of one frequency-coded envelope."""
        b = self.header()
        p.frame_fixed(b)
        b.put(0, 1).raw(row)
        r = readings(b, fill)
        return None if r is None else [self.reading(x) for x in r]

    def trow(self, ref_row, row, fill=0):
        """Readings of a time-coded envelope over a frequency-coded one."""
        b = self.header()
        p.frame_variable(b, [1, 2])
        b.put(0, 1).raw(ref_row).put(1, 1).raw(row)
        r = readings(b, fill, SEGMENT)
        return None if r is None else [self.reading(x) for x in r]


def agree(v, kind):
    return v is not None and max(v) - min(v) < (0.02 if not kind.is_icc else 0.002)


def find_zero(kind, time=False):
    """The shortest string whose repetition over a row (frequency coded, or time coded over a
    frequency-coded row of zeros) reads index 0 (0 dB, or full coherence) everywhere under both
    spare-bit fills."""
    for c in strings(4):
        ok = True
        for fill in (0, 1):
            v = kind.trow(kind.zero * PARAMS, c * PARAMS, fill) if time else kind.frow(c * PARAMS, fill)
            if v is None or any(abs(x - (1.0 if kind.is_icc else 0.0)) > 1e-3 for x in v):
                ok = False
                break
        if ok:
            return c
    raise RuntimeError(kind.name + ": no delta-0 codeword")


def repetition(kind, c, count, fills=(0,)):
    """The common reading of all bands for the row c * count + delta 0 ..., None when the bands
    or fills disagree."""
    vals = []
    for fill in fills:
        v = kind.frow(c * count + kind.zero * (PARAMS - count), fill)
        if not agree(v, kind):
            return None
        vals.append(float(np.mean(v)))
    return vals[0] if max(vals) - min(vals) < 1e-6 else None


def bootstrap(kind, max_len=7):
    """(lattice, spread, codes of +1 and -1), see the module's notes."""
    rising = (lambda a, b: b < a - 0.005) if kind.is_icc else (lambda a, b: b > a + 0.01)
    zero_reading = 1.0 if kind.is_icc else 0.0
    plus = upper = None
    for c in strings(max_len, (kind.zero,)):
        seq = [zero_reading]
        for k in range(1, kind.hi + 1):
            v = repetition(kind, c, k, (0, 1) if k in (1, kind.hi) else (0,))
            if v is None or not rising(seq[-1], v):
                break
            seq.append(v)
        if len(seq) == kind.hi + 1:
            plus, upper = c, seq
            break
    if plus is None:
        raise RuntimeError(kind.name + ": no delta +1")
    if kind.is_icc:
        lattice = upper
        for c in strings(max_len, (kind.zero, plus)):
            v = kind.frow(plus * 7 + c * 3 + kind.zero * (PARAMS - 10))
            if v is None:
                continue
            # seven +1 and three -1: every observed band (parameters 15 .. 19) reads index 4
            if agree(v, kind) and abs(np.mean(v) - lattice[4]) < 0.01:
                v2 = kind.frow(plus * 7 + c * 1 + kind.zero * (PARAMS - 8))
                if v2 is not None and agree(v2, kind) and abs(np.mean(v2) - lattice[6]) < 0.01:
                    return lattice, {kind.zero: 0, plus: 1, c: -1}
        raise RuntimeError(kind.name + ": no delta -1")
    for c in strings(max_len, (kind.zero, plus)):
        seq = [zero_reading]
        for k in range(1, -kind.lo + 1):
            v = repetition(kind, c, k, (0, 1) if k in (1, -kind.lo) else (0,))
            if v is None or not rising(v, seq[-1]):
                break
            seq.append(v)
        if len(seq) == -kind.lo + 1:
            return seq[::-1] + upper[1:], {kind.zero: 0, plus: 1, c: -1}
    raise RuntimeError(kind.name + ": no delta -1")


class BookTest:
    """The probe test of one book, frequency (`time` False) or time direction: returns the delta,
    None when the string is not a codeword. `fcodes` holds the frequency codewords of +1, -1 and 0
    (the references), `tcodes` those of the time book for `last`."""

    def __init__(self, kind, lattice, fcodes, tcodes=None, time=False):
        self.kind, self.time, self.lattice = kind, time, lattice
        self.fcodes, self.tcodes = fcodes, tcodes or {}

    @staticmethod
    def code_of(codes, v):
        return next(c for c, x in codes.items() if x == v)

    def ref_row(self, ref):
        """The frequency codewords that set parameters 0 .. |ref| - 1 on the way to `ref`; the rest
        is delta 0. (bits, count)."""
        if ref == 0:
            return "", 0
        return self.code_of(self.fcodes, 1 if ref > 0 else -1) * abs(ref), abs(ref)

    def values(self, ref, probe, last, fill):
        k = self.kind
        bits, n = self.ref_row(ref)
        if not self.time:
            return k.frow(bits + probe + k.zero * (LAST - n - 1) + self.code(self.fcodes, k.zero, last), fill)
        row = k.tzero * TIME_PROBE + probe + k.tzero * (LAST - TIME_PROBE - 1) + self.code(self.tcodes, k.tzero, last)
        return k.trow(bits + k.zero * (PARAMS - n), row, fill)

    def code(self, codes, zero, v):
        return zero if v == 0 else self.code_of(codes, v)

    def index_of(self, value):
        """The lattice index nearest to a reading, None off the lattice: within a fifth of the
        gap to the nearest other value (the time probes' readings at the largest level differences
        take in a little of the neighbouring bands and of the frame's first slot)."""
        lattice = np.asarray(self.lattice)
        d = np.abs(lattice - value)
        i = int(np.argmin(d))
        gap = np.min(np.abs(np.delete(lattice, i) - lattice[i]))
        return i + self.kind.lo if d[i] < 0.2 * gap else None

    def clamp(self, v):
        return min(max(v, self.kind.lo), self.kind.hi)

    def expected(self, band, ref, base, last):
        """The index a band should read when the probe gives `base`."""
        param = BAND_PARAM[band]
        if self.time:
            own = base if param == TIME_PROBE else ref
            return self.clamp(own + last) if param == LAST else own
        return self.clamp(base + last) if param == LAST else base

    def __call__(self, probe):
        found = None
        for ref in sorted({self.kind.lo, 0, self.kind.hi}):
            got = self.with_ref(probe, ref)
            if got is None:
                return None
            cand = {v for v in range(self.kind.lo - self.kind.hi, self.kind.hi - self.kind.lo + 1)
                    if self.clamp(ref + v) == got}
            found = cand if found is None else found & cand
        if found is None or len(found) != 1:
            return None
        return found.pop()

    def with_ref(self, probe, ref, checks=((0, 0), (1, 0), (0, 1), (0, -1))):
        """The index the probe's parameter shows after the reference, checked under the
        continuations (fill, last); None when they disagree."""
        base = None
        for fill, last in checks:
            v = self.values(ref, probe, last, fill)
            if v is None:
                return None
            idx = [self.index_of(x) for x in v]
            if any(i is None for i in idx):
                return None
            if base is None:
                base = idx[SINES.index(20)]
            for band, i in zip(SINES, idx):
                if i != self.expected(band, ref, base, last):
                    return None
        return base


def time_bootstrap(kind, lattice, fcodes, max_len=7):
    """The time codewords of +1 and -1: the shortest strings that move the probe's parameter by
    that much (from 0, or for the ICC's -1 from 7) under both fills, with all else in place."""
    kind.tzero = find_zero(kind, time=True)
    found = {kind.tzero: 0}
    for delta, ref in ((1, 0), (-1, 0 if not kind.is_icc else kind.hi)):
        test = BookTest(kind, lattice, fcodes, time=True)
        for c in strings(max_len, tuple(found)):
            if test.with_ref(c, ref, ((0, 0), (1, 0))) == ref + delta:
                found[c] = delta
                break
        else:
            raise RuntimeError("%s: no time delta %d" % (kind.name, delta))
    return found


def measure_freq_book(kind):
    """(codes, lattice)."""
    kind.zero = find_zero(kind)
    lattice, boot = bootstrap(kind)
    return walk(BookTest(kind, lattice, boot), 20), lattice


def measure_values(kind, fcodes):
    """Every index's reading again, the row set to it by +1 or -1 codewords: (means over the
    bands, largest difference between bands). The ICC's coherence is read here corrected for the
    level of the decorrelated part: with P the mean power and C the cross power of a band, and P0
    the band's power at the index 0, rho = (P + C) / P0 - 1 (C / P alone, the walk's reading,
    leans by up to 2e-5 where the decorrelated part's level is not quite the direct one's)."""
    kind.zero = BookTest.code_of(fcodes, 0)
    test = BookTest(kind, None, fcodes)
    power0 = None
    means, spreads = [], []
    for idx in range(kind.lo, kind.hi + 1):
        bits, n = test.ref_row(idx)
        b = kind.header()
        p.frame_fixed(b)
        b.put(0, 1).raw(bits + kind.zero * (PARAMS - n))
        r = readings(b)
        if r is None:
            means.append(float("nan"))
            spreads.append(float("nan"))
            continue
        if kind.is_icc:
            if idx == 0:
                power0 = [x[1] for x in r]
            v = [(x[1] + x[2]) / p0 - 1.0 for x, p0 in zip(r, power0)]
        else:
            v = [kind.reading(x) for x in r]
        means.append(float(np.mean(v)))
        spreads.append(float(max(v) - min(v)))
    return means, spreads


def measure_time_book(kind, fcodes, lattice):
    """The time book of the kind, given its frequency book and lattice."""
    kind.zero = BookTest.code_of(fcodes, 0)
    tboot = time_bootstrap(kind, lattice, fcodes)
    return walk(BookTest(kind, lattice, fcodes, tboot, time=True), 20)


KINDS = {
    "IID": Kind("IID", 1, None, -7, 7),
    "IIDFine": Kind("IIDFine", 4, None, -15, 15),
    "ICC": Kind("ICC", None, 1, 0, 7),
}

# The books in the order of psCodebookId: (name, kind, direction, delta span).
BOOKS = [
    ("tIID", "IID", "t", 14), ("fIID", "IID", "f", 14),
    ("tIIDFine", "IIDFine", "t", 30), ("fIIDFine", "IIDFine", "f", 30),
    ("tICC", "ICC", "t", 7), ("fICC", "ICC", "f", 7),
    ("tIPD", "IPD", "t", None), ("fIPD", "IPD", "f", None), ("tOPD", "OPD", "t", None), ("fOPD", "OPD", "f", None),
]
PHASE_KINDS = ("IPD", "OPD")
DESCRIPTION = {
    "IID": "Inter-channel intensity difference, normal resolution",
    "IIDFine": "Inter-channel intensity difference, fine resolution",
    "ICC": "Inter-channel coherence",
    "IPD": "Inter-channel phase difference (index k: left leads right by k * 45 degrees), deltas modulo 8",
    "OPD": "Overall phase difference (index k: left leads the mono signal by k * 45 degrees), deltas modulo 8",
}


# The SBR books' leaves are the delta minus 64, these the delta minus 31: the SBR tree builder
# and reader serve with the deltas moved by 33.
LEAF_SHIFT = 64 - 31


def tree_of(codes):
    """Pairs of bytes: from pair 0 each bit picks a byte, below 128 the next pair, else a leaf
    (the delta minus 31 as a byte)."""
    if any(not -97 <= v <= 30 for v in codes.values()):
        raise RuntimeError("a delta outside the leaf range")
    return sbrbooks.tree_of({c: v + LEAF_SHIFT for c, v in codes.items()})


def fmt(v):
    """A measured value to 5 decimals (the measurements agree to better than 2e-6)."""
    text = ("%.5f" % (0.0 if abs(v) < 5e-6 else v)).rstrip("0")
    return (text + "0" if text.endswith(".") else text) + "f"


def write_cpp(path, books, values):
    out = ["// Parametric-stereo Huffman codebooks and quantised parameter values, as",
           "// tools/aac-tables/derive_ps_tables.py measured them from a reference decoder's behaviour on",
           "// crafted frames; tools/aac-tables/ps_crosscheck.py decodes codewords of every book again",
           "// through that decoder and measures the values again.",
           "// Generated: do not edit.",
           '#include "OrvanePSInternal.h"', "", "namespace Orvane {", "namespace ps {", "namespace {", ""]
    for name, kind, direction, span in BOOKS:
        if name not in books:
            continue
        codes = books[name]
        pairs = tree_of(codes)
        out.append("// %s, %s direction: %d codewords, deltas %d .. %d." % (
            DESCRIPTION[kind], "time" if direction == "t" else "frequency", len(codes), min(codes.values()),
            max(codes.values())))
        out.append("const uint8_t %sPairs[%d][2] = {" % (name, len(pairs)))
        row = ["{%d, %d}" % (a, b) for a, b in pairs]
        for i in range(0, len(row), 8):
            out.append("    " + ", ".join(row[i:i + 8]) + ",")
        out.append("};")
        out.append("")
    out += ["}  // namespace", "",
            "// Null entries are codebooks not measured: a payload that needs one is unusable.",
            "const sbr::sbrHuffmanTree codebooks[codebookCount] = {"]
    for name, _, _, _ in BOOKS:
        if name in books:
            out.append("    {%sPairs, %d}," % (name, len(tree_of(books[name]))))
        else:
            out.append("    {nullptr, 0},  // %s" % name)
    out.append("};")
    out.append("")
    for cname, key, count, comment in (
            ("iidStepsNormal", "IID", 15, "Level differences (left over right, dB) of the IID indexes -7 .. 7."),
            ("iidStepsFine", "IIDFine", 31, "Level differences (left over right, dB) of the fine IID indexes -15 .. 15."),
            ("iccValues", "ICC", 8, "Coherences of the ICC indexes 0 .. 7.")):
        out.append("// " + comment)
        vals = values.get(key)
        if vals is None:
            out.append("const float %s[%d] = {};  // not measured" % (cname, count))
        else:
            if len(vals) != count:
                raise RuntimeError(cname)
            out.append("const float %s[%d] = {" % (cname, count))
            items = [fmt(v) for v in vals]
            for i in range(0, len(items), 8):
                out.append("    " + ", ".join(items[i:i + 8]) + ",")
            out.append("};")
    out += ["", "}  // namespace ps", "}  // namespace Orvane", ""]
    with open(path, "w") as fh:
        fh.write("\n".join(out))


def measure(name, cache):
    """Measures one book (a time book needs its frequency book in the cache) into the cache:
    {"books": {name: codes}, "values": {kind: lattice}, "report": {name: ...}}."""
    _, kind, direction, span = next(b for b in BOOKS if b[0] == name)
    if kind in PHASE_KINDS:
        phase.IID_ZERO = BookTest.code_of(cache["books"]["fIID"], 0)
        codes = phase.measure(kind.lower(), direction)
        phase.check_book(name, codes)
        cache["books"][name] = codes
        cache["report"][name] = {"codewords": len(codes)}
        print("%s: %d codewords" % (name, len(codes)), file=sys.stderr)
        return
    k = KINDS[kind]
    if direction == "f":
        codes, lattice = measure_freq_book(k)
        check_book(name, codes, span)
        again, spread = measure_values(k, codes)
        cache["values"][kind] = again
        cache["report"][name] = {"codewords": len(codes), "values": again, "bands": max(spread),
                                 "walk lattice": max(abs(a - b) for a, b in zip(again, lattice))}
    else:
        codes = measure_time_book(k, cache["books"]["f" + name[1:]], cache["values"][kind])
        check_book(name, codes, span)
        cache["report"][name] = {"codewords": len(codes)}
    cache["books"][name] = codes
    print("%s: %d codewords" % (name, len(codes)), file=sys.stderr)


def main(path, wanted, cache_path=None):
    """Measures the wanted books (frequency books first) and writes the C++ file. With a cache
    file, books already in it are taken from it and new ones are added to it."""
    import json
    import os
    cache = {"books": {}, "values": {}, "report": {}}
    if cache_path and os.path.exists(cache_path):
        with open(cache_path) as fh:
            cache = json.load(fh)
    for direction in ("f", "t"):
        for name, kind, d, _ in BOOKS:
            if d != direction or name not in wanted or name in cache["books"]:
                continue
            measure(name, cache)
            if cache_path:
                with open(cache_path, "w") as fh:
                    json.dump(cache, fh)
    books = {n: c for n, c in cache["books"].items() if n in wanted}
    write_cpp(path, books, cache["values"])
    print(json.dumps(cache["report"]))


if __name__ == "__main__" and sys.argv[1].endswith(".cpp"):
    main(sys.argv[1], set(sys.argv[2].split(",")) if len(sys.argv) > 2 else {b[0] for b in BOOKS},
         sys.argv[3] if len(sys.argv) > 3 else None)
