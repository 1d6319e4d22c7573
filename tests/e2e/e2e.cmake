halvex_test(NAME e2e_tests LABEL e2e TIMEOUT 300
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/E2eSystem.cpp ${CMAKE_CURRENT_LIST_DIR}/E2eTest.cpp
        ${PROJECT_SOURCE_DIR}/tests/service/ServiceProcess.cpp)
target_compile_definitions(e2e_tests PRIVATE
    HALVEX_SERVICE_PROGRAM="$<TARGET_FILE:halvex-service>"
    HALVEX_VIEWER_PROGRAM="$<TARGET_FILE:halvex-viewer>"
    HALVEX_HOST_PROGRAM="$<TARGET_FILE:halvex-remote>"
    HALVEX_DEV_BROWSER="${PROJECT_SOURCE_DIR}/tools/dev-browser"
    HALVEX_DEMO_SCENE="${PROJECT_SOURCE_DIR}/tools/demo-scene")
target_include_directories(e2e_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests/service)
add_dependencies(e2e_tests halvex-service halvex-viewer halvex-remote)
