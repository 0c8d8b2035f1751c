#!/usr/bin/python3
"""Scripted TLS peers on 127.0.0.1 for the TLS client tests: one connection each, then exit.

    tls_peer.py PKI_DIR SCENARIO [UPSTREAM_PORT]

Prints the listening port on the first line and, when the connection is over, one line that says
what the client did (the alert it sent, "eof", "ok" ...). The full scenarios run a small TLS 1.2
server (RSA key exchange, TLS_RSA_WITH_AES_128_CBC_SHA256) written here with Python's hmac,
hashlib and the cryptography package; the malformed ones answer the ClientHello with crafted
bytes; the relay ones sit between the client and an openssl s_server and spoil its records.
"""
import hashlib
import hmac
import os
import socket
import struct
import sys
import time

from cryptography import x509
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import padding
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

PKI, SCENARIO = sys.argv[1], sys.argv[2]
UPSTREAM = int(sys.argv[3]) if len(sys.argv) > 3 else 0


def recv_exact(s, n):
    out = b""
    while len(out) < n:
        chunk = s.recv(n - len(out))
        if not chunk:
            raise EOFError
        out += chunk
    return out


def read_record(s):
    h = recv_exact(s, 5)
    return h[0], h, recv_exact(s, struct.unpack(">H", h[3:5])[0])


def record(ctype, body, version=b"\x03\x03"):
    return bytes([ctype]) + version + struct.pack(">H", len(body)) + body


def handshake(htype, body):
    return bytes([htype]) + struct.pack(">I", len(body))[1:] + body


def prf(secret, label, seed, n):
    seed = label + seed
    out, a = b"", seed
    while len(out) < n:
        a = hmac.new(secret, a, hashlib.sha256).digest()
        out += hmac.new(secret, a + seed, hashlib.sha256).digest()
    return out[:n]


def der_chain(names):
    out = []
    for n in names:
        with open(os.path.join(PKI, n + ".pem"), "rb") as f:
            out.append(x509.load_pem_x509_certificate(f.read()).public_bytes(serialization.Encoding.DER))
    return out


def certificate_message(ders):
    entries = b"".join(struct.pack(">I", len(d))[1:] + d for d in ders)
    return handshake(11, struct.pack(">I", len(entries))[1:] + entries)


def client_alert(s):
    """What the client sends next: 'alert L D', 'eof' or 'data'."""
    try:
        s.settimeout(5)
        t, _, body = read_record(s)
        if t == 21 and len(body) == 2:
            return "alert %d %d" % (body[0], body[1])
        return "record %d" % t
    except (EOFError, ConnectionError):
        return "eof"
    except socket.timeout:
        return "timeout"


def server_hello(version=b"\x03\x03", session_id=b"", suite=0x3C, compression=0, extensions=None):
    body = version + os.urandom(32) + bytes([len(session_id)]) + session_id + struct.pack(">HB", suite, compression)
    if extensions is not None:
        body += struct.pack(">H", len(extensions)) + extensions
    return handshake(2, body)


class Server:
    """A TLS 1.2 server with TLS_RSA_WITH_AES_128_CBC_SHA256."""

    def __init__(self, sock):
        self.s = sock
        self.transcript = b""
        self.seq_in = self.seq_out = 0
        self.keys = None

    def send_handshake(self, msg):
        self.transcript += msg
        self.send(22, msg)

    def send(self, ctype, body):
        if self.keys is None:
            self.s.sendall(record(ctype, body))
            return
        self.s.sendall(self.protect(ctype, body))

    def protect(self, ctype, body):
        header = bytes([ctype]) + b"\x03\x03" + struct.pack(">H", len(body))
        mac = hmac.new(self.keys["server_mac"], struct.pack(">Q", self.seq_out) + header + body, hashlib.sha256).digest()
        self.seq_out += 1
        data = body + mac
        pad = 15 - len(data) % 16
        data += bytes([pad]) * (pad + 1)
        iv = os.urandom(16)
        enc = Cipher(algorithms.AES(self.keys["server_key"]), modes.CBC(iv)).encryptor()
        return record(ctype, iv + enc.update(data) + enc.finalize())

    def unprotect(self, ctype, body):
        dec = Cipher(algorithms.AES(self.keys["client_key"]), modes.CBC(body[:16])).decryptor()
        data = dec.update(body[16:]) + dec.finalize()
        data = data[: len(data) - data[-1] - 1]
        plain, mac = data[:-32], data[-32:]
        header = bytes([ctype]) + b"\x03\x03" + struct.pack(">H", len(plain))
        want = hmac.new(self.keys["client_mac"], struct.pack(">Q", self.seq_in) + header + plain, hashlib.sha256).digest()
        self.seq_in += 1
        if not hmac.compare_digest(mac, want):
            raise ValueError("bad client MAC")
        return plain

    def read(self):
        t, _, body = read_record(self.s)
        if self.keys is not None and self.client_encrypts:
            body = self.unprotect(t, body)
        return t, body

    def run_handshake(self, extensions=b"\xff\x01\x00\x01\x00", cert_request=False):
        self.client_encrypts = False
        t, hello = self.read()
        assert t == 22 and hello[0] == 1
        self.transcript += hello
        client_random = hello[6:38]
        sh = server_hello(extensions=extensions)
        server_random = sh[6:38]
        self.send_handshake(sh)
        self.send_handshake(certificate_message(der_chain(["localhost", "inter"])))
        if cert_request:
            # Types rsa_sign; one signature algorithm (SHA-256, RSA); no distinguished names.
            self.send_handshake(handshake(13, b"\x01\x01" + b"\x00\x02\x04\x01" + b"\x00\x00"))
        self.send_handshake(handshake(14, b""))
        t, msg = self.read()
        if cert_request:
            assert msg == handshake(11, b"\x00\x00\x00"), "expected an empty Certificate"
            self.transcript += msg
            t, msg = self.read()
        assert t == 22 and msg[0] == 16, msg[:1]
        self.transcript += msg
        with open(os.path.join(PKI, "localhost.key"), "rb") as f:
            key = serialization.load_pem_private_key(f.read(), None)
        premaster = key.decrypt(msg[6:], padding.PKCS1v15())
        master = prf(premaster, b"master secret", client_random + server_random, 48)
        block = prf(master, b"key expansion", server_random + client_random, 96)
        self.keys = dict(client_mac=block[:32], server_mac=block[32:64], client_key=block[64:80], server_key=block[80:96])
        t, ccs = self.read()
        assert t == 20 and ccs == b"\x01"
        self.client_encrypts = True
        t, fin = self.read()
        want = prf(master, b"client finished", hashlib.sha256(self.transcript).digest(), 12)
        assert t == 22 and fin == handshake(20, want), "client Finished"
        self.transcript += fin
        keys, self.keys = self.keys, None
        self.send(20, b"\x01")
        self.keys = keys
        self.send_handshake(handshake(20, prf(master, b"server finished", hashlib.sha256(self.transcript).digest(), 12)))


def malformed(conn, flight):
    read_record(conn)  # the ClientHello
    conn.sendall(flight)
    return client_alert(conn)


def relay(conn, mode):
    """Between the client and s_server: flips a bit in the server's Finished or first
    application-data record, cuts the first application-data record in half, or ("record")
    copies what the server sends into the file named by TLS_RECORD_FILE."""
    up = socket.create_connection(("127.0.0.1", UPSTREAM))
    recording = open(os.environ["TLS_RECORD_FILE"], "wb") if mode == "record" else None
    import threading

    def upstream():
        try:
            while True:
                data = conn.recv(65536)
                if not data:
                    break
                up.sendall(data)
        except OSError:
            pass

    threading.Thread(target=upstream, daemon=True).start()
    seen_ccs = False
    try:
        while True:
            t, h, body = read_record(up)
            if t == 20:
                seen_ccs = True
            elif seen_ccs and t == 22 and mode == "flip_finished":
                body = body[:-5] + bytes([body[-5] ^ 1]) + body[-4:]
            elif t == 23 and mode == "flip_data":
                body = body[:-5] + bytes([body[-5] ^ 0x10]) + body[-4:]
            elif t == 23 and mode == "cut_data":
                conn.sendall(h + body[: len(body) // 2])
                conn.shutdown(socket.SHUT_WR)
                time.sleep(0.5)
                return "cut"
            if recording:
                recording.write(h + body)
                recording.flush()
            conn.sendall(h + body)
    except (EOFError, OSError):
        return "upstream closed"


def scenario(conn):
    if SCENARIO.startswith("relay_"):
        return relay(conn, SCENARIO[6:])
    if SCENARIO == "silent":
        time.sleep(4)
        return "silent"
    certs = certificate_message(der_chain(["localhost", "inter"]))
    sh = server_hello()
    overrun = sh[:1] + struct.pack(">I", len(sh))[1:] + sh[4:] + b"\x00\x10\xff\x01"
    flights = {
        "version_3_0": record(22, server_hello(version=b"\x03\x00"), b"\x03\x00"),
        "version_3_4": record(22, server_hello(version=b"\x03\x04")),
        "unoffered_suite": record(22, server_hello(suite=0x0005)),
        "scsv_as_suite": record(22, server_hello(suite=0x00FF)),
        "sha256_suite_in_tls11": record(22, server_hello(version=b"\x03\x02", suite=0x3C), b"\x03\x02"),
        "compression": record(22, server_hello(compression=1)),
        "session_id_33": record(22, server_hello(session_id=b"\x01" * 33)),
        "bad_renegotiation_info": record(22, server_hello(extensions=b"\xff\x01\x00\x02\x01\x00")),
        # A ServerHello whose 24-bit length ends inside the random.
        "short_server_hello": record(22, b"\x02\x00\x00\x10\x03\x03" + b"\x00" * 14),
        # Extensions announced longer than what follows.
        "extensions_overrun": record(22, overrun),
        "short_certificate_entry": record(22, server_hello() + handshake(11, b"\x00\x00\x53\x00\x00\x50" + b"\x30" * 80)),
        # A CertificateRequest whose type count runs past its end.
        "short_certificate_request": record(22, server_hello()) + record(22, certs) + record(22, handshake(13, b"\x40\x01")),
        "oversized_record": b"\x16\x03\x03\x40\x01" + b"\x00" * 16385,
        "content_type_24": record(24, b"\x00\x00"),
    }
    if SCENARIO in flights:
        return malformed(conn, flights[SCENARIO])
    srv = Server(conn)
    srv.run_handshake(extensions=None if SCENARIO == "no_renegotiation_info" else b"\xff\x01\x00\x01\x00",
                      cert_request=SCENARIO == "certificate_request")
    t, data = srv.read()
    assert t == 23, t
    if SCENARIO == "hello_request":
        srv.send(22, handshake(0, b""))
        t, alert = srv.read()
        srv.send(23, b"after the hello request")
        srv.send(21, b"\x01\x00")
        time.sleep(0.3)
        return "alert %d %d" % (alert[0], alert[1]) if t == 21 else "record %d" % t
    if SCENARIO == "close_notify":
        srv.send(23, b"reply:" + data)
        srv.send(21, b"\x01\x00")
        time.sleep(1.5)  # the socket stays open: the end comes from the alert
        return "ok"
    if SCENARIO == "empty_records":
        srv.send(23, b"")
        srv.send(23, b"")
        srv.send(23, b"after two empty records")
        srv.send(21, b"\x01\x00")
        time.sleep(0.3)
        return "ok"
    if SCENARIO == "tcp_close":
        srv.send(23, b"reply:" + data)
        return "ok"
    if SCENARIO == "cut_record":
        srv.send(23, b"reply:" + data)
        rec = srv.protect(23, b"x" * 100)
        conn.sendall(rec[:60])
        return "cut"
    srv.send(23, b"reply:" + data)
    srv.send(21, b"\x01\x00")
    time.sleep(0.2)
    return "ok"


def main():
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    print(listener.getsockname()[1], flush=True)
    listener.settimeout(20)
    conn, _ = listener.accept()
    try:
        outcome = scenario(conn)
    except Exception as e:  # the client's failure shows in the test; this says what the peer saw
        outcome = "peer error: %s" % e
    print(outcome, flush=True)
    conn.close()


main()
