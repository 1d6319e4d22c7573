halvex_bench(NAME bench-viewer SOURCES ${CMAKE_CURRENT_LIST_DIR}/ViewerBench.cpp LIBRARIES halvex_viewer_window)

halvex_bench(NAME bench-viewer-window SOURCES ${CMAKE_CURRENT_LIST_DIR}/WindowBench.cpp
    ${PROJECT_SOURCE_DIR}/tests/viewer/WindowSystem.cpp ${PROJECT_SOURCE_DIR}/bench/e2e/ScreenPainter.cpp
    LIBRARIES halvex_viewer_window halvex_test_support)
halvex_e2e_system(bench-viewer-window)
target_include_directories(bench-viewer-window PRIVATE ${PROJECT_SOURCE_DIR}/tests/viewer)
