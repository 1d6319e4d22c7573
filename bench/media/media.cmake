halvex_bench(NAME bench-capture SOURCES ${CMAKE_CURRENT_LIST_DIR}/CaptureBench.cpp LIBRARIES halvex_test_support)
