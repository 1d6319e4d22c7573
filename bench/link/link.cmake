halvex_bench(NAME bench-link SOURCES ${CMAKE_CURRENT_LIST_DIR}/LinkBench.cpp ${PROJECT_SOURCE_DIR}/bench/media/MovingPicture.cpp
    ${PROJECT_SOURCE_DIR}/bench/e2e/ViewerPackets.cpp
    LIBRARIES halvex_test_support)
halvex_e2e_system(bench-link)
