halvex_bench(NAME bench-microphone SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/MicrophoneBench.cpp
    ${PROJECT_SOURCE_DIR}/tools/audio-host/DriverBundle.cpp
    LIBRARIES ${CMAKE_DL_LIBS})
target_compile_definitions(bench-microphone PRIVATE
    HALVEX_DRIVER_BUNDLE="${PROJECT_BINARY_DIR}/driver/HalvexRemoteMicrophone.driver")
add_dependencies(bench-microphone HalvexRemoteMicrophone)
