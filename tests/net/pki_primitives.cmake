# Big numbers, text codings, ASN.1, RSA and X.509 against Python's integers, openssl and the shared
# Wycheproof files (with the libcrypto stand-ins of link_shim.cmake while they are needed).
include(${CMAKE_CURRENT_LIST_DIR}/link_shim.cmake)
foreach(_t bignum coding asn1 rsa x509)
  orvane_add_test(NAME net_${_t}_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/${_t}_test.cpp
                  ${CMAKE_CURRENT_LIST_DIR}/NetTestSupport.cpp ${_net_shim_src} LIBS orvane_net ${_net_shim_lib})
endforeach()
