halvex_bench(NAME bench-wire SOURCES ${CMAKE_CURRENT_LIST_DIR}/WireBench.cpp LIBRARIES halvex_test_support)
halvex_bench(NAME bench-control SOURCES ${CMAKE_CURRENT_LIST_DIR}/ControlBench.cpp)
