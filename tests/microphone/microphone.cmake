halvex_test(NAME test-microphone LABEL microphone SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/HVRingTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/MicrophoneBridgeTest.cpp)
target_compile_definitions(test-microphone PRIVATE
    HALVEX_DRIVER_BUNDLE="${PROJECT_BINARY_DIR}/driver/HalvexRemoteMicrophone.driver")
add_dependencies(test-microphone HalvexRemoteMicrophone)

halvex_test(NAME test-microphone-pulse LABEL microphone TIMEOUT 60 SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/MicrophoneEndToEndTest.cpp)
target_compile_definitions(test-microphone-pulse PRIVATE
    HALVEX_DRIVER_BUNDLE="${PROJECT_BINARY_DIR}/driver/HalvexRemoteMicrophone.driver"
    HALVEX_AUDIO_HOST="${PROJECT_BINARY_DIR}/tools/audio-host/halvex-audio-host")
add_dependencies(test-microphone-pulse HalvexRemoteMicrophone halvex-audio-host)
