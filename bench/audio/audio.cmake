halvex_bench(NAME bench-audio SOURCES ${CMAKE_CURRENT_LIST_DIR}/AudioBench.cpp
    ${PROJECT_SOURCE_DIR}/tests/microphone/PipeWireServer.cpp ${PROJECT_SOURCE_DIR}/tests/wayland/PrivateBus.cpp
    LIBRARIES halvex_test_support pulse-simple)
halvex_e2e_system(bench-audio)
target_compile_definitions(bench-audio PRIVATE
    HALVEX_DRIVER_BUNDLE="${PROJECT_BINARY_DIR}/driver/HalvexRemoteMicrophone.driver"
    HALVEX_AUDIO_HOST="$<TARGET_FILE:halvex-audio-host>")
add_dependencies(bench-audio HalvexRemoteMicrophone halvex-audio-host)
