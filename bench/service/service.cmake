halvex_bench(NAME bench-service SOURCES ${CMAKE_CURRENT_LIST_DIR}/ServiceFloodBench.cpp
    ${PROJECT_SOURCE_DIR}/tests/service/ServiceProcess.cpp ${PROJECT_SOURCE_DIR}/tests/service/RawConnection.cpp
    LIBRARIES halvex_test_support)
target_include_directories(bench-service PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_compile_definitions(bench-service PRIVATE HALVEX_SERVICE_PROGRAM="$<TARGET_FILE:halvex-service>"
    HALVEX_DEV_BROWSER="${PROJECT_SOURCE_DIR}/tools/dev-browser")
add_dependencies(bench-service halvex-service)
halvex_bench(NAME bench-service-load SOURCES ${CMAKE_CURRENT_LIST_DIR}/ServiceLoadBench.cpp
    ${PROJECT_SOURCE_DIR}/tests/service/ServiceProcess.cpp ${PROJECT_SOURCE_DIR}/tests/service/PostgresServer.cpp
    ${PROJECT_SOURCE_DIR}/tests/service/RawConnection.cpp ${PROJECT_SOURCE_DIR}/tests/service/SignInClient.cpp
    LIBRARIES halvex_test_support)
target_include_directories(bench-service-load PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_compile_definitions(bench-service-load PRIVATE HALVEX_SERVICE_PROGRAM="$<TARGET_FILE:halvex-service>"
    HALVEX_DEV_BROWSER="${PROJECT_SOURCE_DIR}/tools/dev-browser")
add_dependencies(bench-service-load halvex-service)
