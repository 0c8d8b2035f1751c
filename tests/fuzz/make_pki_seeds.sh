#!/usr/bin/env bash
# Seeds for the certificate and text-coding entries, made by openssl (tests/net/make_pki.sh):
#   make_pki_seeds.sh OUT   writes OUT/x509_der_fuzz (DER certificates and keys) and
#                           OUT/pem_base64_fuzz (the same as PEM, and a URL text).
set -euo pipefail
out=${1:?usage: make_pki_seeds.sh OUT}
pki=$(mktemp -d)
trap 'rm -rf "$pki"' EXIT
mkdir -p "$out"/{x509_der_fuzz,pem_base64_fuzz}
bash "$(dirname "$0")/../net/make_pki.sh" "$pki" >/dev/null
for c in leaf inter root leaf_wild leaf_cn leaf_md5 leaf_fake cross leaf_client; do
  openssl x509 -in "$pki/$c.pem" -outform DER -out "$out/x509_der_fuzz/$c.der"
  cp "$pki/$c.pem" "$out/pem_base64_fuzz/$c.pem"
done
for k in leaf root1024; do
  openssl pkcs8 -topk8 -nocrypt -in "$pki/$k.key" -outform DER -out "$out/x509_der_fuzz/$k.p8.der"
  openssl rsa -in "$pki/$k.key" -outform DER -out "$out/x509_der_fuzz/$k.p1.der" 2>/dev/null
  openssl pkey -in "$pki/$k.key" -pubout -outform DER -out "$out/x509_der_fuzz/$k.spki.der"
  cp "$pki/$k.key" "$out/pem_base64_fuzz/$k.p8.pem"
  openssl pkey -in "$pki/$k.key" -traditional -out "$out/pem_base64_fuzz/$k.p1.pem"
  openssl pkey -in "$pki/$k.key" -pubout -out "$out/pem_base64_fuzz/$k.spki.pem"
done
printf 'a+b%%41%%4' >"$out/pem_base64_fuzz/url.txt"
