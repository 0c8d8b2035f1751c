# Certificate, key and text-coding parsers.
# Seeded by make_pki_seeds.sh (openssl certificates and keys; make_seeds.sh calls it).
orvane_add_fuzz(NAME x509_der_fuzz SOURCES x509_der_fuzz.cpp LIBS orvane_net)
orvane_add_fuzz(NAME pem_base64_fuzz SOURCES pem_base64_fuzz.cpp LIBS orvane_net)
