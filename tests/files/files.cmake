halvex_test(NAME files_tests LABEL files
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/ExchangePair.cpp
        ${CMAKE_CURRENT_LIST_DIR}/FileExchangeTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/FileOfferRulesTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/PosixFileSystemTest.cpp)

halvex_test(NAME files_large_tests LABEL files TIMEOUT 600
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/ExchangePair.cpp ${CMAKE_CURRENT_LIST_DIR}/LargeTransferTest.cpp
    LIBRARIES OpenSSL::Crypto)
