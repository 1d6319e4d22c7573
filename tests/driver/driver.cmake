halvex_test(NAME test-driver LABEL driver SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/DriverTest.cpp
    ${PROJECT_SOURCE_DIR}/tools/audio-host/DriverBundle.cpp
    LIBRARIES ${CMAKE_DL_LIBS})
target_compile_definitions(test-driver PRIVATE
    HALVEX_DRIVER_BUNDLE="${PROJECT_BINARY_DIR}/driver/HalvexRemoteMicrophone.driver")
add_dependencies(test-driver HalvexRemoteMicrophone)

halvex_test(NAME test-microphone-package LABEL driver TIMEOUT 120 SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/PackageTest.cpp)
target_compile_definitions(test-microphone-package PRIVATE
    HALVEX_PACKAGE="${PROJECT_BINARY_DIR}/Halvex Remote Microphone.deb")
add_dependencies(test-microphone-package microphone-package)
