#!/usr/bin/python3
"""Flattens a Wycheproof RSA file into one case a line for the C++ harness:
    tcId result key message-or-digest signature-or-ciphertext label flags
(hexadecimal, '-' for empty). Signature files give the public key's DER and the SHA-256 digest of
the message; decryption files the PKCS#8 private key and the expected message."""
import hashlib
import json
import sys

d = json.load(open(sys.argv[1]))
for g in d["testGroups"]:
    for t in g["tests"]:
        if "sig" in t:
            key = g["publicKeyDer"]
            data = hashlib.new(g["sha"].replace("-", "").lower(), bytes.fromhex(t["msg"])).hexdigest()
            blob = t["sig"]
        else:
            key = g["privateKeyPkcs8"]
            data, blob = t["msg"], t["ct"]
        print(t["tcId"], t["result"], key, data or "-", blob or "-", t.get("label") or "-",
              ",".join(t["flags"]) or "-")
