# Builds tests/e2e/E2eSystem.h into `target`, a test or a benchmark, with the programs it starts.
function(halvex_e2e_system target)
    target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests/e2e/E2eSystem.cpp
        ${PROJECT_SOURCE_DIR}/tests/service/ServiceProcess.cpp)
    target_compile_definitions(${target} PRIVATE
        HALVEX_SERVICE_PROGRAM="$<TARGET_FILE:halvex-service>"
        HALVEX_VIEWER_PROGRAM="$<TARGET_FILE:halvex-viewer>"
        HALVEX_HOST_PROGRAM="$<TARGET_FILE:halvex-remote>"
        HALVEX_DEV_BROWSER="${PROJECT_SOURCE_DIR}/tools/dev-browser"
        HALVEX_DEMO_SCENE="${PROJECT_SOURCE_DIR}/tools/demo-scene")
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests/service
        ${PROJECT_SOURCE_DIR}/tests/e2e)
    add_dependencies(${target} halvex-service halvex-viewer halvex-remote)
endfunction()

halvex_test(NAME e2e_tests LABEL e2e TIMEOUT 300 SOURCES ${CMAKE_CURRENT_LIST_DIR}/E2eTest.cpp)
halvex_e2e_system(e2e_tests)

halvex_test(NAME e2e-fault-tests LABEL e2e TIMEOUT 300 SOURCES ${CMAKE_CURRENT_LIST_DIR}/FaultsTest.cpp)
halvex_e2e_system(e2e-fault-tests)

halvex_test(NAME e2e_audio_tests LABEL e2e TIMEOUT 300 SOURCES ${CMAKE_CURRENT_LIST_DIR}/E2eAudioTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/E2eViewportTest.cpp)
halvex_e2e_system(e2e_audio_tests)
target_compile_definitions(e2e_audio_tests PRIVATE
    HALVEX_DRIVER_BUNDLE="${PROJECT_BINARY_DIR}/driver/HalvexRemoteMicrophone.driver"
    HALVEX_AUDIO_HOST="$<TARGET_FILE:halvex-audio-host>")
add_dependencies(e2e_audio_tests HalvexRemoteMicrophone halvex-audio-host)

halvex_test(NAME e2e-account-fault-tests LABEL e2e TIMEOUT 300 SOURCES ${CMAKE_CURRENT_LIST_DIR}/AccountFaultsTest.cpp)
halvex_e2e_system(e2e-account-fault-tests)

halvex_test(NAME e2e-link-scale-tests LABEL e2e TIMEOUT 300
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/E2eLinkScaleTest.cpp)
halvex_e2e_system(e2e-link-scale-tests)
