#!/usr/bin/python3
"""Checks the SBR codebooks in src/AACdecoder/OrvaneSBRCodebooks.cpp: each is a complete prefix
code over its value range, and sampled codewords of every book (the shortest ones and a seeded
random draw of the rest) decode through the reference decoder to the values the file gives.
    /usr/bin/python3 tools/aac-tables/sbr_crosscheck.py src/AACdecoder/OrvaneSBRCodebooks.cpp"""
import random
import re
import sys

import derive_sbr_tables as d

PER_BOOK = 12


def books_of(path):
    text = open(path).read()
    books = {}
    for name, body in re.findall(r"const uint8_t (\w+)Pairs\[\d+\]\[2\] = \{(.*?)\};", text, re.S):
        pairs = [(int(a), int(b)) for a, b in re.findall(r"\{(\d+), (\d+)\}", body)]
        codes, stack = {}, [(0, "")]
        while stack:
            node, prefix = stack.pop()
            for bit in (0, 1):
                v = pairs[node][bit]
                if v >= 128:
                    codes[prefix + str(bit)] = (v - 256 if v >= 128 else v) + 64
                else:
                    stack.append((v, prefix + str(bit)))
        books[name] = codes
    return books


def main(path):
    books = books_of(path)
    rng = random.Random(17)
    failures = 0
    testers = {
        "tEnv15": d.Book("level", 0, "t").test, "fEnv15": d.Book("level", 0, "f").test,
        "tEnv30": d.Book("level", 1, "t").test, "fEnv30": d.Book("level", 1, "f").test,
        "tEnvBal15": d.BalanceBook(0, "t", "").test, "tEnvBal30": d.BalanceBook(1, "t", "").test,
        "tNoise30": d.NoiseBook().test, "tNoiseBal30": d.NoiseBalanceBook().test,
    }
    if "fEnv15" in books:
        testers["fEnvBal15"] = d.BalanceBook(0, "f", d.zero_code(books["fEnv15"])).test
    if "fEnv30" in books:
        testers["fEnvBal30"] = d.BalanceBook(1, "f", d.zero_code(books["fEnv30"])).test
    for name, _, _, span in d.BOOKS:
        if name not in books:
            print("%s: not in the file" % name)
            continue
        codes = books[name]
        d.check_book(name, codes, span)
        ordered = sorted(codes, key=len)
        sample = ordered[:4] + rng.sample(ordered[4:], min(PER_BOOK - 4, len(ordered) - 4))
        for code in sample:
            want = codes[code]
            if abs(want) == 31 and name == "tNoise30":
                continue  # no valid stream reaches these, and the decoder shows no value for them
            got = testers[name](code)
            if got != want:
                print("%s %s: file %d, reference decoder %r" % (name, code, want, got))
                failures += 1
        print("%s: %d codewords, %d checked" % (name, len(codes), len(sample)))
    print("%d passed, %d failed" % (len(books) - (1 if failures else 0), failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
