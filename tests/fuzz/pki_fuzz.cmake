# Certificate, key and text-coding parsers (with the libcrypto stand-ins while they are needed).
# Seeded by make_pki_seeds.sh (openssl certificates and keys; make_seeds.sh calls it).
include(${PROJECT_SOURCE_DIR}/tests/net/link_shim.cmake)
orvane_add_fuzz(NAME x509_der_fuzz SOURCES x509_der_fuzz.cpp ${_net_shim_src} LIBS orvane_net ${_net_shim_lib})
orvane_add_fuzz(NAME pem_base64_fuzz SOURCES pem_base64_fuzz.cpp ${_net_shim_src} LIBS orvane_net ${_net_shim_lib})
