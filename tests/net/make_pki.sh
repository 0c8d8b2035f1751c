#!/usr/bin/env bash
# A small PKI made by openssl for the certificate tests:
#   make_pki.sh DIR    writes DIR/*.pem and prints the scenario table, one row a line:
#   name leaf untrusted(,-separated or -) trusted(,-separated) hostname attime-offset-seconds
set -euo pipefail
d=${1:?usage: make_pki.sh DIR}
cd "$d"
key() { openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:${2:-2048} -out "$1.key" 2>/dev/null; }
root() {  # name subject [bits] [extra extensions] [digest]
  key "$1" "${3:-2048}"
  openssl req -x509 -new -key "$1.key" -subj "/CN=$2" -days 3650 "-${5:-sha256}" -out "$1.pem" \
    -addext "basicConstraints=critical,CA:TRUE${4:-}" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
}
sign() {  # name subject issuer extensions [bits] [digest] [days]
  key "$1" "${5:-2048}"
  openssl req -new -key "$1.key" -subj "/CN=$2" -out "$1.csr" 2>/dev/null
  printf '%s\n' "$4" >"$1.ext"
  openssl x509 -req -in "$1.csr" -CA "$3.pem" -CAkey "$3.key" -CAcreateserial -days "${7:-30}" \
    "-${6:-sha256}" -extfile "$1.ext" -out "$1.pem" 2>/dev/null
}
ca='basicConstraints=critical,CA:TRUE
keyUsage=critical,keyCertSign,cRLSign'
server() { printf 'basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\nsubjectAltName=%s\n' "$1"; }

root root "Test Root"
root root_pl0 "Root Pathlen 0" 2048 ",pathlen:0"
root root1024 "Weak Root" 1024
root root_sha1 "SHA-1 Root" 2048 "" sha1
root old_root "Old Root"
sign inter "Test Intermediate" root "$ca"
sign inter_pl0 "Intermediate Pathlen 0" root "$ca
basicConstraints=critical,CA:TRUE,pathlen:0"
sign inter2 "Second Intermediate" inter_pl0 "$ca"
sign inter_noca "Not A CA" root "basicConstraints=critical,CA:FALSE"
sign inter_ku "No CertSign" root "basicConstraints=critical,CA:TRUE
keyUsage=critical,digitalSignature"
# A leaf whose basic constraints say CA:FALSE with a path length: no issuer.
sign fake_ca "Fake CA" inter "basicConstraints=CA:FALSE,pathlen:3"
sign pl0_inter "Under Pathlen 0 Root" root_pl0 "$ca"
# The root's name and key again, issued by an old root the client does not trust (a cross-sign).
openssl req -new -key root.key -subj "/CN=Test Root" -out cross.csr 2>/dev/null
printf '%s\n' "$ca" >cross.ext
openssl x509 -req -in cross.csr -CA old_root.pem -CAkey old_root.key -CAcreateserial -days 30 -sha256 \
  -extfile cross.ext -out cross.pem 2>/dev/null

sign leaf "good.test" inter "$(server DNS:good.test,DNS:alt.test)"
sign leaf_direct "direct.test" root "$(server DNS:direct.test)"
sign leaf_short "short.test" inter "$(server DNS:short.test)" 2048 sha256 1
sign leaf_wild "wild" inter "$(server DNS:*.wild.test)"
sign leaf_cn "cn.test" inter "basicConstraints=CA:FALSE"
sign leaf_san_cn "cn2.test" inter "$(server DNS:other.test)"
sign leaf_md5 "md5.test" inter "$(server DNS:md5.test)" 2048 md5
sign leaf_sha1 "sha1.test" inter "$(server DNS:sha1.test)" 2048 sha1
sign leaf_weak "weak.test" root1024 "$(server DNS:weak.test)"
sign leaf_noca "noca.test" inter_noca "$(server DNS:noca.test)"
sign leaf_ku "ku.test" inter_ku "$(server DNS:ku.test)"
sign leaf_fake "fake.test" fake_ca "$(server DNS:fake.test)"
sign leaf_pl0_direct "pl0.test" root_pl0 "$(server DNS:pl0.test)"
sign leaf_pl0_deep "pl0deep.test" pl0_inter "$(server DNS:pl0deep.test)"
sign leaf_inter2 "deep.test" inter2 "$(server DNS:deep.test)"
sign leaf_client "client.test" inter "basicConstraints=CA:FALSE
extendedKeyUsage=clientAuth
subjectAltName=DNS:client.test"
sign leaf_anyeku "any.test" inter "basicConstraints=CA:FALSE
extendedKeyUsage=anyExtendedKeyUsage,clientAuth
subjectAltName=DNS:any.test"
sign leaf_small "small.test" inter "$(server DNS:small.test)" 1024
sign leaf_s1r "s1r.test" root_sha1 "$(server DNS:s1r.test)"

day=86400
cat <<ROWS
good_chain leaf inter root good.test 0
second_san_name leaf inter root alt.test 0
upper_case_name leaf inter root GOOD.Test 0
wrong_name leaf inter root bad.test 0
no_name_given leaf inter root - 0
missing_root leaf inter inter_noca good.test 0
missing_intermediate leaf - root good.test 0
direct_leaf leaf_direct - root direct.test 0
expired leaf_short inter root short.test $((3 * day))
not_yet_valid leaf inter root good.test -$((2 * day))
wildcard_one_label leaf_wild inter root a.wild.test 0
wildcard_bare_domain leaf_wild inter root wild.test 0
wildcard_two_labels leaf_wild inter root x.a.wild.test 0
cn_without_san leaf_cn inter root cn.test 0
cn_beside_san leaf_san_cn inter root cn2.test 0
md5_leaf leaf_md5 inter root md5.test 0
sha1_leaf leaf_sha1 inter root sha1.test 0
weak_anchor leaf_weak - root1024 weak.test 0
small_leaf_key leaf_small inter root small.test 0
intermediate_not_ca leaf_noca inter_noca root noca.test 0
intermediate_without_certsign leaf_ku inter_ku root ku.test 0
ca_false_with_pathlen_issuer leaf_fake fake_ca,inter root fake.test 0
pathlen0_root_signs_leaf leaf_pl0_direct - root_pl0 pl0.test 0
pathlen0_root_over_intermediate leaf_pl0_deep pl0_inter root_pl0 pl0deep.test 0
pathlen0_intermediate_over_intermediate leaf_inter2 inter2,inter_pl0 root deep.test 0
client_auth_only leaf_client inter root client.test 0
any_extended_key_usage leaf_anyeku inter root any.test 0
sha1_signed_anchor leaf_s1r - root_sha1 s1r.test 0
cross_signed_root_sent leaf inter,cross root good.test 0
cross_signed_root_only_old_trusted leaf inter,cross old_root good.test 0
ROWS
