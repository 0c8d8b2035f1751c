# AES, the random byte generator, hashes and HMAC against published vectors and openssl.
orvane_add_test(NAME hash_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/hash_test.cpp ${CMAKE_CURRENT_LIST_DIR}/CryptoVectors.cpp LIBS orvane_net)
orvane_add_test(NAME aes_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/aes_test.cpp ${CMAKE_CURRENT_LIST_DIR}/CryptoVectors.cpp LIBS orvane_net)
orvane_add_test(NAME random_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/random_test.cpp ${CMAKE_CURRENT_LIST_DIR}/CryptoVectors.cpp LIBS orvane_net)
