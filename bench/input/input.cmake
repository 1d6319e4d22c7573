halvex_bench(NAME bench-input SOURCES ${CMAKE_CURRENT_LIST_DIR}/RemoteInputBench.cpp
    LIBRARIES halvex_test_support benchmark::benchmark_main)
