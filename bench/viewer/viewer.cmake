halvex_bench(NAME bench-viewer SOURCES ${CMAKE_CURRENT_LIST_DIR}/ViewerBench.cpp LIBRARIES halvex_viewer_window)
