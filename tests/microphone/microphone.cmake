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

halvex_test(NAME test-microphone-session LABEL microphone TIMEOUT 60 SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/MicrophoneSessionTest.cpp
    ${PROJECT_SOURCE_DIR}/tests/host/HostFixture.cpp
    ${PROJECT_SOURCE_DIR}/tests/host/Viewer.cpp)
target_compile_definitions(test-microphone-session PRIVATE
    HALVEX_DRIVER_BUNDLE="${PROJECT_BINARY_DIR}/driver/HalvexRemoteMicrophone.driver"
    HALVEX_AUDIO_HOST="${PROJECT_BINARY_DIR}/tools/audio-host/halvex-audio-host")
add_dependencies(test-microphone-session HalvexRemoteMicrophone halvex-audio-host)

halvex_test(NAME test-audio-server LABEL microphone TIMEOUT 90 SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/AudioServerTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PipeWireServer.cpp
    ${PROJECT_SOURCE_DIR}/tests/wayland/PrivateBus.cpp)
target_compile_definitions(test-audio-server PRIVATE
    HALVEX_DRIVER_BUNDLE="${PROJECT_BINARY_DIR}/driver/HalvexRemoteMicrophone.driver"
    HALVEX_AUDIO_HOST="${PROJECT_BINARY_DIR}/tools/audio-host/halvex-audio-host")
add_dependencies(test-audio-server HalvexRemoteMicrophone halvex-audio-host)

halvex_test(NAME test-microphone-installer LABEL microphone TIMEOUT 120 SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/MicrophoneInstallerTest.cpp)
target_compile_definitions(test-microphone-installer PRIVATE
    HALVEX_MICROPHONE_PACKAGE="${PROJECT_BINARY_DIR}/Halvex Remote Microphone.deb")
add_dependencies(test-microphone-installer microphone-package)
