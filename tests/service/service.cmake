halvex_test(NAME halvex-dev-service-test LABEL service TIMEOUT 180
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/DevServiceTest.cpp ${CMAKE_CURRENT_LIST_DIR}/ServiceProcess.cpp)
target_compile_definitions(halvex-dev-service-test PRIVATE
    HALVEX_SERVICE_PROGRAM="$<TARGET_FILE:halvex-service>"
    HALVEX_DEV_BROWSER="${PROJECT_SOURCE_DIR}/tools/dev-browser")
add_dependencies(halvex-dev-service-test halvex-service)
