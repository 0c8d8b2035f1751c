# Big numbers, text codings, ASN.1, RSA and X.509 against Python's integers, openssl and the shared
# Wycheproof files.
foreach(_t bignum coding asn1 rsa x509)
  orvane_add_test(NAME net_${_t}_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/${_t}_test.cpp
                  ${CMAKE_CURRENT_LIST_DIR}/NetTestSupport.cpp LIBS orvane_net)
endforeach()
