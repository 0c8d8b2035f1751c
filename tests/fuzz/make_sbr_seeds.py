#!/usr/bin/python3
"""Seeds of sbr_payload_fuzz: SBR payloads built as tools/aac-tables/derive_sbr_tables.py builds its
probes (single channel and coupled pairs, both amplitude resolutions, both delta directions), each
run behind the entry's mode byte and every payload behind its length byte.
    make_sbr_seeds.py OUT_DIR"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tools", "aac-tables"))
import derive_sbr_tables as d  # noqa: E402


def payload_bytes(bits):
    b = d.f.Bits()
    b.put(13, 4)
    b.bits.extend(bits.bits)
    return b.tobytes()


def main(out):
    os.makedirs(out, exist_ok=True)
    probes = [("level", 1, "f", "0"), ("level", 1, "t", "0"), ("level", 0, "f", "00"), ("level", 0, "t", "00")]
    n = 0
    for kind, amp, direction, zero in probes:
        book = d.Book(kind, amp, direction)
        frames = [payload_bytes(book.payload(zero, book.start)) for _ in range(3)]
        for mode in (0x08, 0x88):
            with open(os.path.join(out, "seed_%d" % n), "wb") as fh:
                fh.write(bytes([mode]) + b"".join(bytes([len(p)]) + p for p in frames))
            n += 1
    for amp, direction, zero in ((1, "f", "0"), (1, "t", "0"), (0, "f", "00"), (0, "t", "00")):
        book = d.BalanceBook(amp, direction, zero)
        frames = [payload_bytes(book.payload("0", book.centre, book.centre)) for _ in range(3)]
        with open(os.path.join(out, "seed_%d" % n), "wb") as fh:
            fh.write(bytes([0x09]) + b"".join(bytes([len(p)]) + p for p in frames))
        n += 1


if __name__ == "__main__":
    main(sys.argv[1])
