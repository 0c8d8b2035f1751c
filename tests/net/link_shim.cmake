# The libcrypto stand-ins for the library's hashes and random byte generator, for programs that
# link orvane_net while those units are not in the tree: _net_shim_src and _net_shim_lib name what
# such a program adds (both empty once the library has its own).
set(_net_shim_src "")
set(_net_shim_lib "")
if(NOT EXISTS ${PROJECT_SOURCE_DIR}/src/net/OrvaneHash.cpp)
  find_package(OpenSSL REQUIRED)
  set(_net_shim_src ${PROJECT_SOURCE_DIR}/tests/net/net_link_shim.cpp)
  set(_net_shim_lib OpenSSL::Crypto)
endif()
