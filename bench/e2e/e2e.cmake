halvex_bench(NAME bench-e2e SOURCES ${CMAKE_CURRENT_LIST_DIR}/E2eBench.cpp ${PROJECT_SOURCE_DIR}/bench/media/MovingPicture.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PointerWatch.cpp ${CMAKE_CURRENT_LIST_DIR}/ViewerPackets.cpp
    ${PROJECT_SOURCE_DIR}/bench/relay/RelayedFiles.cpp
    LIBRARIES halvex_test_support)
halvex_e2e_system(bench-e2e)
