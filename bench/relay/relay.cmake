halvex_bench(NAME bench-relay SOURCES ${CMAKE_CURRENT_LIST_DIR}/RelayBench.cpp LIBRARIES halvex_test_support)
