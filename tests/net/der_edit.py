#!/usr/bin/python3
"""Edits a DER certificate for the parser tests, re-encoding every enclosing length:
    der_edit.py IN OUT dup-ext HEXOID     the extension with that OID, twice
    der_edit.py IN OUT version N          the [0] version INTEGER set to N
    der_edit.py IN OUT critical HEXOID    an unknown extension with that OID, marked critical
    der_edit.py IN OUT signature +1|-1    the signature one byte longer (a zero appended) or shorter
    der_edit.py IN OUT times A,B          notBefore and notAfter as UTCTime texts A and B
The signature is left as it was: the parser does not check it."""
import sys


def parse(b, i=0, end=None):
    end = len(b) if end is None else end
    out = []
    while i < end:
        tag = b[i]; i += 1
        n = b[i]; i += 1
        if n & 0x80:
            k = n & 0x7F
            n = int.from_bytes(b[i:i + k], "big"); i += k
        content = b[i:i + n]
        kids = parse(b, i, i + n) if tag & 0x20 else None
        out.append([tag, kids if kids is not None else content])
        i += n
    return out


def enc(node):
    tag, v = node
    body = b"".join(enc(k) for k in v) if isinstance(v, list) else v
    n = len(body)
    ln = bytes([n]) if n < 0x80 else bytes([0x80 | ((n.bit_length() + 7) // 8)]) + n.to_bytes((n.bit_length() + 7) // 8, "big")
    return bytes([tag]) + ln + body


src, dst, op, arg = sys.argv[1:5]
cert = parse(open(src, "rb").read())[0]
tbs = cert[1][0][1]
exts = next((k for k in tbs if k[0] == 0xA3), [0, [[0, []]]])[1][0][1]
if op == "dup-ext":
    e = next(x for x in exts if x[1][0][1] == bytes.fromhex(arg))
    exts.append([e[0], list(e[1])])
elif op == "critical":
    exts.append([0x30, [[6, bytes.fromhex(arg)], [1, b"\xff"], [4, b"\x05\x00"]]])
elif op == "version":
    tbs[0][1][0][1] = bytes([int(arg)])
elif op == "times":
    validity = next(k for k in tbs if k[0] == 0x30 and isinstance(k[1], list) and k[1] and k[1][0][0] in (23, 24))
    validity[1] = [[23, t.encode()] for t in arg.split(",")]
elif op == "signature":
    sig = cert[1][2]
    sig[1] = sig[1] + b"\0" if arg == "+1" else sig[1][:-1]
open(dst, "wb").write(enc(cert))
