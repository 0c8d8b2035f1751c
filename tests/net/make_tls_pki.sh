#!/usr/bin/env bash
# The PKI of the TLS tests, made by openssl at test time:
#   make_tls_pki.sh DIR
# root.pem (trusted), inter.pem (pathlen:0, under root), and server key/chain pairs NAME.key with
# NAME.chain.pem (leaf then the chain the server sends):
#   localhost  DNS:localhost, IP:127.0.0.1       other      DNS:other.test
#   expired    DNS:localhost, expired yesterday   selfsigned DNS:localhost, its own issuer
#   untrusted  DNS:localhost under a root the client does not trust
#   nointer    the localhost leaf without the intermediate
set -euo pipefail
d=${1:?usage: make_tls_pki.sh DIR}
cd "$d"
key() { openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$1.key" 2>/dev/null; }
root() {  # name subject
  key "$1"
  openssl req -x509 -new -key "$1.key" -subj "/CN=$2" -days 3650 -sha256 -out "$1.pem" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
}
sign() {  # name subject issuer extensions [days]
  key "$1"
  openssl req -new -key "$1.key" -subj "/CN=$2" -out "$1.csr" 2>/dev/null
  printf '%s\n' "$4" >"$1.ext"
  openssl x509 -req -in "$1.csr" -CA "$3.pem" -CAkey "$3.key" -CAcreateserial -days "${5:-30}" -sha256 \
    -extfile "$1.ext" -out "$1.pem" 2>/dev/null
}
server() { printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\nsubjectAltName=%s\n' "$1"; }

root root "TLS Test Root"
root other_root "Untrusted Root"
sign inter "TLS Test Intermediate" root 'basicConstraints=critical,CA:TRUE,pathlen:0
keyUsage=critical,keyCertSign,cRLSign'
sign localhost localhost inter "$(server DNS:localhost,IP:127.0.0.1)"
sign other other.test inter "$(server DNS:other.test)"
sign expired localhost inter "$(server DNS:localhost,IP:127.0.0.1)" -1
sign untrusted localhost other_root "$(server DNS:localhost,IP:127.0.0.1)"
key selfsigned
openssl req -x509 -new -key selfsigned.key -subj "/CN=localhost" -days 30 -sha256 -out selfsigned.pem \
  -addext "subjectAltName=DNS:localhost,IP:127.0.0.1" 2>/dev/null
for n in localhost other expired; do cat "$n.pem" inter.pem >"$n.chain.pem"; done
cat untrusted.pem >untrusted.chain.pem
cat selfsigned.pem >selfsigned.chain.pem
cp localhost.key nointer.key
cat localhost.pem >nointer.chain.pem
