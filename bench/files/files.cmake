halvex_bench(NAME bench-files
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/FileTransferBench.cpp ${PROJECT_SOURCE_DIR}/tests/files/ExchangePair.cpp
    LIBRARIES halvex_test_support)
