halvex_test(NAME viewer_window_tests LABEL viewer TIMEOUT 180
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/ViewerWindowTest.cpp ${CMAKE_CURRENT_LIST_DIR}/WindowSystem.cpp
        ${CMAKE_CURRENT_LIST_DIR}/KeyMapTest.cpp
    LIBRARIES halvex_viewer_window)
halvex_e2e_system(viewer_window_tests)
target_include_directories(viewer_window_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR})

halvex_test(NAME viewer_window_audio_tests LABEL viewer TIMEOUT 180
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/ViewerWindowAudioTest.cpp ${CMAKE_CURRENT_LIST_DIR}/WindowSystem.cpp
    LIBRARIES halvex_viewer_window)
halvex_e2e_system(viewer_window_audio_tests)
target_include_directories(viewer_window_audio_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_compile_definitions(viewer_window_audio_tests PRIVATE
    HALVEX_DRIVER_BUNDLE="${PROJECT_BINARY_DIR}/driver/HalvexRemoteMicrophone.driver"
    HALVEX_AUDIO_HOST="$<TARGET_FILE:halvex-audio-host>")
add_dependencies(viewer_window_audio_tests HalvexRemoteMicrophone halvex-audio-host)
