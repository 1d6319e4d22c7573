halvex_bench(NAME bench-service SOURCES ${CMAKE_CURRENT_LIST_DIR}/ServiceFloodBench.cpp
    ${PROJECT_SOURCE_DIR}/tests/service/ServiceProcess.cpp ${PROJECT_SOURCE_DIR}/tests/service/RawConnection.cpp
    LIBRARIES halvex_test_support)
target_include_directories(bench-service PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_compile_definitions(bench-service PRIVATE HALVEX_SERVICE_PROGRAM="$<TARGET_FILE:halvex-service>"
    HALVEX_DEV_BROWSER="${PROJECT_SOURCE_DIR}/tools/dev-browser")
add_dependencies(bench-service halvex-service)
# A bench that starts halvex-service processes with the tests' helpers, next to its extra sources.
function(halvex_service_bench name)
    halvex_bench(NAME ${name} SOURCES ${ARGN} ${PROJECT_SOURCE_DIR}/tests/service/ServiceProcess.cpp
        ${PROJECT_SOURCE_DIR}/tests/service/PostgresServer.cpp LIBRARIES halvex_test_support)
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    target_compile_definitions(${name} PRIVATE HALVEX_SERVICE_PROGRAM="$<TARGET_FILE:halvex-service>"
        HALVEX_DEV_BROWSER="${PROJECT_SOURCE_DIR}/tools/dev-browser")
    add_dependencies(${name} halvex-service)
endfunction()

halvex_service_bench(bench-service-load ${CMAKE_CURRENT_LIST_DIR}/ServiceLoadBench.cpp
    ${PROJECT_SOURCE_DIR}/tests/service/RawConnection.cpp ${PROJECT_SOURCE_DIR}/tests/service/SignInClient.cpp
    ${PROJECT_SOURCE_DIR}/tests/service/NginxFront.cpp)
target_compile_definitions(bench-service-load PRIVATE
    HALVEX_NGINX_SITE="${PROJECT_SOURCE_DIR}/tools/service/deploy/nginx-halvex-nodes.conf")
halvex_service_bench(bench-service-idle ${CMAKE_CURRENT_LIST_DIR}/ServiceIdleBench.cpp
    ${PROJECT_SOURCE_DIR}/tests/service/TestAuthority.cpp)
