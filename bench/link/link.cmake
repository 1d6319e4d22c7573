halvex_bench(NAME bench-link SOURCES ${CMAKE_CURRENT_LIST_DIR}/LinkBench.cpp ${CMAKE_CURRENT_LIST_DIR}/MovingPicture.cpp
    LIBRARIES halvex_test_support)
halvex_e2e_system(bench-link)
