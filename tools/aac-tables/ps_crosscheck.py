#!/usr/bin/python3
"""Checks the parametric-stereo tables in src/AACdecoder/OrvanePSCodebooks.cpp against the
reference decoder: each book is a complete prefix code over its delta range; the IID and ICC
quantisation values, measured again with the file's own frequency books as references, agree with
the file within IID_TOLERANCE dB and ICC_TOLERANCE; and sampled codewords of every book (the
shortest ones and a seeded random draw of the rest) decode to the deltas the file gives, under the
probe tests of derive_ps_tables.py and derive_ps_phase.py.
    /usr/bin/python3 tools/aac-tables/ps_crosscheck.py src/AACdecoder/OrvanePSCodebooks.cpp"""
import random
import re
import sys

import derive_ps_phase as phase
import derive_ps_tables as d
import sbr_crosscheck

PER_BOOK = 10
IID_TOLERANCE = 0.001   # dB
ICC_TOLERANCE = 0.0001
VALUE_ARRAYS = {"IID": "iidStepsNormal", "IIDFine": "iidStepsFine", "ICC": "iccValues"}


def tables_of(path):
    books = {name: {c: v - d.LEAF_SHIFT for c, v in codes.items()}
             for name, codes in sbr_crosscheck.books_of(path).items()}
    text = open(path).read()
    values = {}
    for kind, array in VALUE_ARRAYS.items():
        m = re.search(r"const float %s\[\d+\] = \{(.*?)\};" % array, text, re.S)
        if m and m.group(1).strip():
            values[kind] = [float(v) for v in re.findall(r"(-?[\d.]+)f", m.group(1))]
    return books, values


def check_sample(name, codes, sample, test):
    failures = 0
    for code in sample:
        got = test(code)
        if got != codes[code]:
            print("%s %s: file %d, reference decoder %r" % (name, code, codes[code], got))
            failures += 1
    print("%s: %d codewords, %d checked" % (name, len(codes), len(sample)))
    return failures


def main(path):
    books, values = tables_of(path)
    rng = random.Random(17)
    failures = 0
    for name, kind_name, direction, span in d.BOOKS:
        if name not in books:
            print("%s: not in the file" % name)
            continue
        codes = books[name]
        ordered = sorted(codes, key=len)
        sample = ordered[:5] + rng.sample(ordered[5:], min(PER_BOOK - 5, len(ordered) - 5))
        if kind_name in d.PHASE_KINDS:
            phase.check_book(name, codes)
            if not all(n in books for n in ("fIID", "fIPD", "fOPD")) or (direction == "t" and not all(
                    n in books for n in ("tIPD", "tOPD"))):
                print("%s: the books it is probed with are missing" % name)
                failures += 1
                continue
            phase.IID_ZERO = d.BookTest.code_of(books["fIID"], 0)
            test = phase.book_from(kind_name.lower(), direction, books).test
            failures += check_sample(name, codes, sample, test)
            continue
        d.check_book(name, codes, span)
        kind = d.KINDS[kind_name]
        fbook = books.get("f" + name[1:])
        if fbook is None or kind_name not in values:
            print("%s: its frequency book or values are missing" % name)
            failures += 1
            continue
        kind.zero = d.BookTest.code_of(fbook, 0)
        lattice = values[kind_name]
        if direction == "t":
            kind.tzero = d.BookTest.code_of(codes, 0)
            test = d.BookTest(kind, lattice, fbook, codes, time=True)
        else:
            test = d.BookTest(kind, lattice, fbook)
            got, _ = d.measure_values(kind, fbook)
            tol = ICC_TOLERANCE if kind.is_icc else IID_TOLERANCE
            worst = max(abs(a - b) for a, b in zip(got, lattice))
            print("%s values: largest difference %.2g (tolerance %g)" % (kind_name, worst, tol))
            if not worst <= tol:
                print("  file %r\n  measured %r" % (lattice, got))
                failures += 1
        failures += check_sample(name, codes, sample, test)
    print("%d failed" % failures)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
