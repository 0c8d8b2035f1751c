#!/usr/bin/env bash
# Seeds for tls_client_fuzz (see its header for the two leading bytes):
#   make_tls_seeds.sh OUT    writes OUT/*
# Mode 0: server flights recorded from openssl s_server (every version and suite, PKI made here)
# by the relay of tests/net/tls_peer.py while openssl s_client connects through it. Modes 2 and
# 3: plain and fixed-key records (application data, empty records, alerts, a HelloRequest) made
# with Python's cryptography package. Mode 1: a certificate request and hello-done.
set -euo pipefail
out=${1:?usage: make_tls_seeds.sh OUT}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$out"
pki=$(mktemp -d)
trap 'rm -rf "$pki"' EXIT
bash "$here/../net/make_tls_pki.sh" "$pki"
port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
for cell in "tls1 AES128-SHA 1" "tls1_1 AES256-SHA 2" "tls1_2 AES128-SHA256 3" "tls1_2 AES256-SHA 3"; do
  set -- $cell
  # s_server ends when its input ends: a FIFO held open by this script keeps it going.
  rm -f "$pki/in" && mkfifo "$pki/in"
  openssl s_server -accept "127.0.0.1:$port" -cert "$pki/localhost.pem" -key "$pki/localhost.key" \
    -cert_chain "$pki/inter.pem" "-$1" -cipher "$2:@SECLEVEL=0" -no_ticket -quiet <"$pki/in" >/dev/null 2>&1 &
  server=$!
  exec 4>"$pki/in"
  for _ in $(seq 100); do (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break; sleep 0.05; done
  coproc relay { TLS_RECORD_FILE="$pki/flight" exec /usr/bin/python3 "$here/../net/tls_peer.py" "$pki" relay_record "$port"; }
  read -r relayPort <&"${relay[0]}"
  timeout 5 openssl s_client -connect "127.0.0.1:$relayPort" "-$1" -cipher "$2:@SECLEVEL=0" -CAfile "$pki/root.pem" \
    </dev/null >/dev/null 2>&1 || true
  wait "$relay_PID" 2>/dev/null || true
  exec 4>&-
  kill "$server" 2>/dev/null || true
  wait "$server" 2>/dev/null || true
  { printf '\x00\x00'; cat "$pki/flight"; } >"$out/flight-$1-$2"
done
/usr/bin/python3 - "$out" <<'PY'
import hashlib, hmac, struct, sys
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
out = sys.argv[1]
def record(t, body, minor=3):
    return bytes([t, 3, minor]) + struct.pack(">H", len(body)) + body
plain = [record(23, b"hello"), record(22, b"\x00\x00\x00\x00"), record(23, b"after"),
         record(21, b"\x01\x64"), record(21, b"\x01\x00")]
open(out + "/plain-records", "wb").write(b"\x02\x02" + b"".join(plain))
# Fixed keys: all-zero MAC key, AES key and (TLS 1.0) IV. Second byte: minor = 1 + b % 3,
# suite = (b / 3) % 4 (of 0x2F, 0x35, 0x3C, 0x3D; TLS 1.0 and 1.1 take the first two only).
for b, minor, key_bytes, digest in ((0, 1, 16, hashlib.sha1), (4, 2, 32, hashlib.sha1), (8, 3, 16, hashlib.sha256)):
    seq, iv, data = 0, bytes(16), b""
    for t, body in ((23, b"x" * 40), (23, b""), (22, b"\x00\x00\x00\x00"), (23, b"y" * 300), (21, b"\x01\x00")):
        header = bytes([t, 3, minor]) + struct.pack(">H", len(body))
        mac = hmac.new(bytes(digest().digest_size), struct.pack(">Q", seq) + header + body, digest).digest()
        seq += 1
        padded = body + mac
        pad = 15 - len(padded) % 16
        padded += bytes([pad]) * (pad + 1)
        explicit = bytes(range(16)) if minor >= 2 else b""
        enc = Cipher(algorithms.AES(bytes(key_bytes)), modes.CBC(explicit or iv)).encryptor()
        ct = enc.update(padded) + enc.finalize()
        if minor == 1:
            iv = ct[-16:]
        data += record(t, explicit + ct, minor)
    open(out + "/keyed-records-%d" % minor, "wb").write(bytes([3, b]) + data)
# A TLS 1.2 certificate request (rsa_sign, SHA-256/RSA, no names) and the hello-done.
cr = bytes([13]) + struct.pack(">I", 8)[1:] + b"\x01\x01\x00\x02\x04\x01\x00\x00"
open(out + "/certificate-request", "wb").write(b"\x01\x02" + record(22, cr + b"\x0e\x00\x00\x00"))
PY
