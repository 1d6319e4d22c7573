halvex_bench(NAME bench-relay SOURCES ${CMAKE_CURRENT_LIST_DIR}/RelayBench.cpp LIBRARIES halvex_test_support)

halvex_bench(NAME bench-relay-path SOURCES ${CMAKE_CURRENT_LIST_DIR}/RelayPathBench.cpp
    ${CMAKE_CURRENT_LIST_DIR}/LoopbackCapture.cpp ${CMAKE_CURRENT_LIST_DIR}/RelayRounds.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RelayedFiles.cpp
    LIBRARIES halvex_test_support)
halvex_e2e_system(bench-relay-path)
