halvex_test(NAME keychain-tests LABEL account
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/KeychainTest.cpp ${CMAKE_CURRENT_LIST_DIR}/KeychainStoreTest.cpp)

# Its own process: libsecret keeps the session bus it first met.
halvex_test(NAME keychain-locked-tests LABEL account SOURCES ${CMAKE_CURRENT_LIST_DIR}/KeychainLockedTest.cpp)
