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


    # Parametric stereo behind the first probe (mode 0x2C: the entry's stand-in PS codebook, where
    # "0" is the delta 0): a PS header, one envelope, and the IPD/OPD extension.
    book = d.Book("level", 1, "f", "0")
    for iid_mode, icc_mode, env_idx in ((1, 0, 1), (2, 5, 2), (3, 4, 3)):
        bins = {0: 10, 1: 20, 2: 34, 3: 10, 4: 20, 5: 34}
        ps = d.f.Bits()
        ps.put(2, 2)  # extension id: parametric stereo
        ps.put(1, 1).put(1, 1).put(iid_mode, 3).put(1, 1).put(icc_mode, 3).put(1, 1)
        envs = (0, 1, 2, 4)[env_idx]
        ps.put(0, 1).put(env_idx, 2)
        for _ in range(envs):
            ps.put(0, 1).put(0, bins[iid_mode])
        for _ in range(envs):
            ps.put(1, 1).put(0, bins[icc_mode])
        ipd = (5, 11, 17, 5, 11, 17)[iid_mode]
        body = 3 + envs * (2 + 2 * ipd) + 1
        size = (body + 7) // 8
        ps.put(size, 4).put(0, 2).put(1, 1)
        for _ in range(envs):
            ps.put(0, 1).put(0, ipd).put(0, 1).put(0, ipd)
        ps.put(0, 1).put(0, 8 * size - body)
        ext_bytes = (len(ps.bits) + 7) // 8
        frame = book.payload("0", book.start)
        frame.bits.pop()
        frame.put(1, 1)
        if ext_bytes < 15:
            frame.put(ext_bytes, 4)
        else:
            frame.put(15, 4).put(ext_bytes - 15, 8)
        frame.bits.extend(ps.bits)
        frame.put(0, 8 * ext_bytes - len(ps.bits))
        p = payload_bytes(frame)
        with open(os.path.join(out, "seed_%d" % n), "wb") as fh:
            fh.write(bytes([0x2C]) + b"".join(bytes([len(p)]) + p for _ in range(3)))
        n += 1


if __name__ == "__main__":
    main(sys.argv[1])
