halvex_test(NAME test-microphone LABEL microphone SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/HVRingTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/MicrophoneBridgeTest.cpp
    LIBRARIES GTest::gtest_main)
target_compile_definitions(test-microphone PRIVATE
    HALVEX_DRIVER_BUNDLE="${PROJECT_BINARY_DIR}/driver/HalvexRemoteMicrophone.driver")
add_dependencies(test-microphone HalvexRemoteMicrophone)
