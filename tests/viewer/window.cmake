halvex_test(NAME viewer_window_tests LABEL viewer TIMEOUT 180
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/ViewerWindowTest.cpp ${CMAKE_CURRENT_LIST_DIR}/WindowSystem.cpp
        ${CMAKE_CURRENT_LIST_DIR}/KeyMapTest.cpp
    LIBRARIES halvex_viewer_window)
halvex_e2e_system(viewer_window_tests)
target_include_directories(viewer_window_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR})
