# The TLS client: its record layer, cipher layer and pseudo-random functions against openssl, and
# whole connections against openssl s_server, nginx and scripted Python peers on 127.0.0.1.
orvane_add_test(NAME net_tls_record_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/tls_record_test.cpp
                ${CMAKE_CURRENT_LIST_DIR}/NetTestSupport.cpp LIBS orvane_net)
orvane_add_test(NAME net_tls_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/tls_test.cpp
                ${CMAKE_CURRENT_LIST_DIR}/TLSTestSupport.cpp ${CMAKE_CURRENT_LIST_DIR}/NetTestSupport.cpp LIBS orvane_net)
orvane_add_test(NAME net_https_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/https_test.cpp
                ${CMAKE_CURRENT_LIST_DIR}/TLSTestSupport.cpp ${CMAKE_CURRENT_LIST_DIR}/NetTestSupport.cpp LIBS orvane_net)
