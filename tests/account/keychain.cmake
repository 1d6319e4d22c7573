halvex_test(NAME keychain-tests LABEL account
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/KeychainTest.cpp ${CMAKE_CURRENT_LIST_DIR}/KeychainStoreTest.cpp)
