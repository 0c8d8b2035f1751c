#!/usr/bin/python3
"""Measures the parametric-stereo Huffman codebooks and the IID and ICC quantisation values from a
reference decoder's behaviour on crafted HE-AACv2 frames (psprobe.py) and writes them as C++ source:
    /usr/bin/python3 tools/aac-tables/derive_ps_tables.py src/AACdecoder/OrvanePSCodebooks.cpp

Every frame carries sinusoids in the QMF bands 12, 16, 20, 28 and 44, which follow the parameter
bins 15, 16, 17, 18 and 19; in the coarse modes (10 parameters widened to 20 bins) those are the
parameters 7, 8, 8, 9 and 9. A band's left/right level ratio is its IID (the ICC disabled, index 0:
a pure pan), its coherence its ICC (the IID disabled).

Frequency-direction books: one envelope, the row is [reference codewords][probe][delta-0 codewords],
the probe at parameter 2, so every observed band shows reference + probe delta (clamped to the
index range). The value comes from three references (the lowest index, 0 and the highest; two for
the ICC, 0 and 7), which tell every delta of the book apart despite the clamping. A probe string
counts as a codeword when every such frame decodes as parametric stereo, every observed band shows
an index of the lattice, and the frames agree under four continuations: the extension's spare bits
all zeros or all ones (an over-read of the PS payload sees different bits), and the last parameter
moved by +1 or -1 (only the bands of that parameter move, by that much).

The index lattices come from a first walk of each book with the reference 0 alone, whose readings
(the distinct levels or coherences) sort into the indexes; the codewords of that first walk give
the references of the second. The delta-0 codeword of a book is found first, as the shortest string
whose repetition over the whole row leaves every band at index 0.

Time-direction books: two envelopes in one frame (frame class 1, borders 1 and 2, then the decoder
repeats the last one to the frame's end): the first frequency coded with the reference, the second
time coded with the probe at parameter 2 and the delta-0 codeword elsewhere."""
import itertools
import sys

import numpy as np

import psprobe as p
import derive_sbr_tables as sbrbooks
from derive_sbr_tables import check_book
from derive_tables import walk

SINES = (12, 16, 20, 28, 44)
LAST_PARAM_BANDS = (28, 44)   # the bands of parameter 9
PARAMS = 10                   # coarse modes
FRAMES = 8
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
        self.power0 = None

    def header(self):
        return p.ps_header(None if self.is_icc else self.iid_mode, self.icc_mode if self.is_icc else None)

    def reading(self, r, band):
        """The scalar the band (index into SINES) shows: the level difference in dB (IID), or the
        coherence (ICC) 2 <L, R> / (|L|^2 + |R|^2) = C / P. Where the decorrelated part has the
        level of the direct part, that is the ICC's coherence; `level_check` tells how far off."""
        diff, power, cross = r
        if not self.is_icc:
            return diff
        return cross / power

    def level_check(self, r, band):
        """The coherence corrected for the decorrelated part's level: with P and C relative to the
        power P0 of the ICC index 0 in the same band, rho = (P + C) / P0 - 1."""
        _, power, cross = r
        return (power + cross) / self.power0[band] - 1.0

    def calibrate(self):
        if self.is_icc:
            b = self.header()
            p.frame_fixed(b)
            b.put(0, 1).raw(self.zero * PARAMS)
            r = readings(b)
            self.power0 = [x[1] for x in r]


SEGMENT = (800, 2040)  # output samples of a frame that show the second envelope alone (time books)


class BookTest:
    """The probe test of one book, frequency (`time` False) or time direction. `fcodes` is the
    frequency book of the same kind (codeword -> delta), which sets the references; for a
    frequency book it starts as the bootstrap codes and is the book itself. Without a lattice the
    test returns the raw reading of the reference 0 (first walk); with one, the delta."""

    def __init__(self, kind, time=False, lattice=None, fcodes=None, tcodes=None):
        self.kind, self.time, self.lattice = kind, time, lattice
        self.fcodes, self.tcodes = fcodes or {}, tcodes or {}

    @staticmethod
    def code_of(codes, v):
        return next(c for c, x in codes.items() if x == v)

    def ref_codes(self, value):
        """Frequency codewords that set the row to `value` from parameter 0: the largest delta of
        the bootstrap steps first; (bits, count)."""
        if value == 0:
            return self.kind.zero, 1
        steps = sorted((abs(v) for v in self.fcodes.values() if v and -v in self.fcodes.values()
                        and abs(v) <= 3), reverse=True)
        sign = 1 if value > 0 else -1
        bits, n, rest = "", 0, abs(value)
        while rest:
            step = next(x for x in steps if x <= rest)
            bits += self.code_of(self.fcodes, sign * step)
            n += 1
            rest -= step
        if n > 7:
            raise RuntimeError("reference %d needs %d codewords" % (value, n))
        return bits, n

    def payload(self, ref, probe, last):
        """The PS payload: the probe at the parameter after the reference codewords (frequency), or
        at parameter 2 of a time-coded second envelope over a frequency-coded reference row."""
        k = self.kind
        b = k.header()
        ref_bits, n = self.ref_codes(ref)
        if not self.time:
            p.frame_fixed(b)
            b.put(0, 1).raw(ref_bits + probe + k.zero * (PARAMS - n - 2) + self.fcode(last))
        else:
            p.frame_variable(b, [1, 2])
            b.put(0, 1).raw(ref_bits + k.zero * (PARAMS - n))
            b.put(1, 1).raw(k.tzero * 2 + probe + k.tzero * (PARAMS - 4) + self.tcode(last))
        return b

    def fcode(self, v):
        return self.kind.zero if v == 0 else self.code_of(self.fcodes, v)

    def tcode(self, v):
        return self.kind.tzero if v == 0 else self.code_of(self.tcodes, v)

    def frame(self, ref, probe, last, fill):
        return readings(self.payload(ref, probe, last), fill, SEGMENT if self.time else None)

    def values(self, r):
        return [self.kind.reading(x, i) for i, x in enumerate(r)]

    def index_of(self, value):
        """The lattice index nearest to a reading, None off the lattice."""
        d = np.abs(np.asarray(self.lattice) - value)
        i = int(np.argmin(d))
        tol = 0.05 if not self.kind.is_icc else 0.01
        return i + self.kind.lo if d[i] < tol else None

    def clamp(self, v):
        return min(max(v, self.kind.lo), self.kind.hi)

    def refs(self):
        return sorted({self.kind.lo, 0, self.kind.hi})

    def __call__(self, probe):
        if self.lattice is None:
            return self.first(probe)
        found = None
        for ref in self.refs():
            got = self.with_ref(probe, ref)
            if got is None:
                return None
            cand = {v for v in range(self.kind.lo - self.kind.hi, self.kind.hi - self.kind.lo + 1)
                    if self.clamp(ref + v) == got}
            found = cand if found is None else found & cand
        if found is None or len(found) != 1:
            return None
        return found.pop()

    def first(self, probe):
        vals = []
        for fill in (0, 1):
            r = self.frame(0, probe, 0, fill)
            if r is None:
                return None
            v = self.values(r)
            tol = 0.02 if not self.kind.is_icc else 0.005
            if max(v) - min(v) > tol:
                return None
            vals.append(float(np.mean(v)))
        if abs(vals[0] - vals[1]) > 1e-6:
            return None
        return round(vals[0], 6)

    def weak(self, probe, ref):
        """The index all bands show for the probe after the reference, the spare bits as zeros."""
        r = self.frame(ref, probe, 0, 0)
        if r is None:
            return None
        idx = {self.index_of(v) for v in self.values(r)}
        return idx.pop() if len(idx) == 1 else None

    def with_ref(self, probe, ref):
        """The index the bands show for the probe after the reference, checked under the four
        continuations; None when they disagree."""
        base = None
        for fill, last in ((0, 0), (1, 0), (0, 1), (0, -1)):
            r = self.frame(ref, probe, last, fill)
            if r is None:
                return None
            idx = [self.index_of(v) for v in self.values(r)]
            if any(i is None for i in idx):
                return None
            if base is None:
                if len(set(idx)) != 1:
                    return None
                base = idx[0]
            for band, i in zip(SINES, idx):
                want = self.clamp(base + last) if band in LAST_PARAM_BANDS else base
                if i != want:
                    return None
        return base


def find_zero(kind, time=False, fcodes=None):
    """The shortest string whose repetition over a row (frequency coded, or time coded over a
    frequency-coded row of zeros) reads index 0 (0 dB, or full coherence) everywhere under both
    spare-bit fills."""
    for n in range(1, 5):
        for c in itertools.product("01", repeat=n):
            c = "".join(c)
            ok = True
            for fill in (0, 1):
                b = kind.header()
                if time:
                    p.frame_variable(b, [1, 2])
                    b.put(0, 1).raw(kind.zero * PARAMS).put(1, 1).raw(c * PARAMS)
                else:
                    p.frame_fixed(b)
                    b.put(0, 1).raw(c * PARAMS)
                r = readings(b, fill, SEGMENT if time else None)
                if r is None or any(abs(x[0]) > 1e-3 or abs(x[2] / x[1] - 1) > 1e-3 for x in r):
                    ok = False
                    break
            if ok:
                return c
    raise RuntimeError(kind.name + ": no delta-0 codeword")


def icc_bootstrap(kind):
    """The ICC's first walk cannot tell the negative deltas apart (all read index 0 from the
    reference 0), nor see an over-read whose misread deltas are negative: instead, the delta +1 is
    the shortest string whose k-fold repetition (k = 1 .. 7) reads 7 coherences, distinct and
    falling, under both fills: they are the lattice. The delta -1 is then the shortest string
    that, after seven +1, reads 6, 5, 4 when repeated over the last three parameters."""
    for n in range(1, 7):
        for c in itertools.product("01", repeat=n):
            c = "".join(c)
            if c.startswith(kind.zero):
                continue
            lattice, ok = [], True
            for k in range(0, 8):
                vals = set()
                for fill in ((0, 1) if k in (1, 7) else (0,)):
                    b = kind.header()
                    p.frame_fixed(b)
                    b.put(0, 1).raw(c * k + kind.zero * (PARAMS - k))
                    r = readings(b, fill)
                    if r is None:
                        ok = False
                        break
                    v = [kind.reading(x, i) for i, x in enumerate(r)]
                    if max(v) - min(v) > 0.005:
                        ok = False
                        break
                    vals.add(round(float(np.mean(v)), 6))
                if not ok or len(vals) != 1:
                    ok = False
                    break
                lattice.append(vals.pop())
            if ok and all(a - b > 0.01 for a, b in zip(lattice, lattice[1:])):
                plus = c
                break
        else:
            continue
        break
    else:
        raise RuntimeError("no ICC delta +1")
    test = BookTest(kind, lattice=lattice, fcodes={kind.zero: 0, plus: 1})
    for n in range(1, 8):
        for c in itertools.product("01", repeat=n):
            c = "".join(c)
            if c.startswith(kind.zero) or c.startswith(plus):
                continue
            b = kind.header()
            p.frame_fixed(b)
            b.put(0, 1).raw(plus * 7 + c * 3)
            r = readings(b)
            if r is None:
                continue
            idx = [test.index_of(kind.reading(x, i)) for i, x in enumerate(r)]
            if idx == [6, 5, 5, 4, 4]:
                return lattice, {kind.zero: 0, plus: 1, c: -1}
    raise RuntimeError("no ICC delta -1")


def lattice_of(labels, kind):
    """The distinct first-walk readings, sorted into index order, merged within the tolerance."""
    vals = sorted(set(labels.values()), reverse=kind.is_icc)
    merged = []
    for v in vals:
        if merged and abs(merged[-1][-1] - v) < (0.01 if not kind.is_icc else 0.003):
            merged[-1].append(v)
        else:
            merged.append([v])
    n = kind.hi - kind.lo + 1
    if len(merged) != n:
        raise RuntimeError("%s: %d distinct readings, want %d: %r" % (kind.name, len(merged), n, vals))
    return [float(np.mean(m)) for m in merged], [max(m) - min(m) for m in merged]


def measure_freq_book(kind):
    """(codes, lattice, spread of the lattice readings)."""
    kind.zero = find_zero(kind)
    kind.calibrate()
    if kind.is_icc:
        lattice, boot = icc_bootstrap(kind)
        spread = [0.0] * len(lattice)
    else:
        first = walk(BookTest(kind), 20)
        lattice, spread = lattice_of(first, kind)
        boot = {}  # the first walk's reading at the reference 0 tells the deltas inside the range
        for c, v in first.items():
            i = int(np.argmin(np.abs(np.asarray(lattice) - v))) + kind.lo
            if kind.lo < i < kind.hi:
                boot[c] = i
    codes = walk(BookTest(kind, lattice=lattice, fcodes=boot), 20)
    return codes, lattice, spread


def measure_time_book(kind, fcodes, lattice):
    """The time book of the kind, given its frequency book and lattice."""
    kind.zero = next(c for c, v in fcodes.items() if v == 0)
    kind.calibrate()
    kind.tzero = find_zero(kind, time=True)
    first = BookTest(kind, time=True, lattice=lattice, fcodes=fcodes)
    boot = {}
    for ref, lo, hi in ((0, kind.lo, kind.hi), (kind.hi, kind.lo, kind.hi), (kind.lo, kind.lo, kind.hi)):
        def weak(probe, ref=ref):
            i = first.weak(probe, ref)
            return None if i is None else i - ref
        for c, d in walk(weak, 20).items():
            if kind.lo < ref + d < kind.hi and d:
                boot.setdefault(c, d)
        if all(any(v == s for v in boot.values()) for s in (1, -1)):
            break
    codes = walk(BookTest(kind, time=True, lattice=lattice, fcodes=fcodes, tcodes=boot), 20)
    return codes


KINDS = {
    "IID": Kind("IID", 0, None, -7, 7),
    "IIDFine": Kind("IIDFine", 3, None, -15, 15),
    "ICC": Kind("ICC", None, 0, 0, 7),
}

# The books in the order of psCodebookId: (name, kind, direction, delta span).
BOOKS = [
    ("tIID", "IID", "t", 14), ("fIID", "IID", "f", 14),
    ("tIIDFine", "IIDFine", "t", 30), ("fIIDFine", "IIDFine", "f", 30),
    ("tICC", "ICC", "t", 7), ("fICC", "ICC", "f", 7),
    ("tIPD", None, "t", None), ("fIPD", None, "f", None), ("tOPD", None, "t", None), ("fOPD", None, "f", None),
]
DESCRIPTION = {
    "IID": "Inter-channel intensity difference, normal resolution",
    "IIDFine": "Inter-channel intensity difference, fine resolution",
    "ICC": "Inter-channel coherence", "IPD": "Inter-channel phase difference", "OPD": "Overall phase difference",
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
    text = ("%.4f" % v).rstrip("0")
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


def main(path, wanted):
    import json
    books, values, report = {}, {}, {}
    lattices = {}
    for name, kind, direction, span in BOOKS:
        if kind is None or name not in wanted or direction != "f":
            continue
        k = KINDS[kind]
        codes, lattice, spread = measure_freq_book(k)
        check_book(name, codes, span)
        books[name], lattices[kind] = codes, lattice
        values[kind] = lattice
        report[name] = {"codewords": len(codes), "lattice": lattice, "spread": spread}
    for name, kind, direction, span in BOOKS:
        if kind is None or name not in wanted or direction != "t":
            continue
        fname = "f" + name[1:]
        codes = measure_time_book(KINDS[kind], books[fname], lattices[kind])
        check_book(name, codes, span)
        books[name] = codes
        report[name] = {"codewords": len(codes)}
    write_cpp(path, books, values)
    print(json.dumps({"books": books, "report": report}))


if __name__ == "__main__" and sys.argv[1].endswith(".cpp"):
    main(sys.argv[1], set(sys.argv[2].split(",")) if len(sys.argv) > 2 else {b[0] for b in BOOKS})
elif __name__ == "__main__" and sys.argv[1] == "freq":
    import json
    codes, lattice, spread = measure_freq_book(KINDS[sys.argv[2]])
    print(json.dumps({"codes": codes, "lattice": lattice, "spread": spread}))
