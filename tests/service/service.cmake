halvex_test(NAME halvex-dev-service-test LABEL service TIMEOUT 180
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/DevServiceTest.cpp ${CMAKE_CURRENT_LIST_DIR}/ServiceProcess.cpp)
halvex_test(NAME halvex-service-limits-test LABEL service TIMEOUT 240
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/ServiceLimitsTest.cpp ${CMAKE_CURRENT_LIST_DIR}/ServiceProcess.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RawConnection.cpp)
halvex_test(NAME halvex-service-tls-test LABEL service
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/ServiceTlsTest.cpp ${CMAKE_CURRENT_LIST_DIR}/ServiceProcess.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RawConnection.cpp)
find_package(SQLite3 REQUIRED)
halvex_test(NAME halvex-service-store-test LABEL service
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/ServiceStoreTest.cpp ${CMAKE_CURRENT_LIST_DIR}/ServiceProcess.cpp
    LIBRARIES SQLite::SQLite3)
halvex_test(NAME halvex-service-postgresql-test LABEL service
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/ServicePostgresTest.cpp ${CMAKE_CURRENT_LIST_DIR}/ServiceProcess.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PostgresServer.cpp ${CMAKE_CURRENT_LIST_DIR}/RawConnection.cpp)
# The development service's tests once more, with the state in a PostgreSQL server of their own.
add_executable(halvex-dev-service-postgresql-test ${CMAKE_CURRENT_LIST_DIR}/DevServiceTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ServiceProcess.cpp ${CMAKE_CURRENT_LIST_DIR}/PostgresServer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PostgresBackend.cpp)
target_link_libraries(halvex-dev-service-postgresql-test PRIVATE halvex_app halvex_test_support GTest::gtest
    GTest::gtest_main)
gtest_discover_tests(halvex-dev-service-postgresql-test TEST_PREFIX "postgresql."
    PROPERTIES LABELS service TIMEOUT 180 DISCOVERY_TIMEOUT 60)
foreach(test IN ITEMS halvex-dev-service-test halvex-service-limits-test halvex-service-store-test
        halvex-service-tls-test halvex-service-postgresql-test halvex-dev-service-postgresql-test)
    target_compile_definitions(${test} PRIVATE
        HALVEX_SERVICE_PROGRAM="$<TARGET_FILE:halvex-service>"
        HALVEX_DEV_BROWSER="${PROJECT_SOURCE_DIR}/tools/dev-browser")
    add_dependencies(${test} halvex-service)
endforeach()
halvex_test(NAME halvex-service-nodes-test LABEL service TIMEOUT 180
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/ServiceNodesTest.cpp ${CMAKE_CURRENT_LIST_DIR}/ServiceProcess.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PostgresServer.cpp ${CMAKE_CURRENT_LIST_DIR}/NginxFront.cpp)
target_compile_definitions(halvex-service-nodes-test PRIVATE
    HALVEX_NGINX_SITE="${PROJECT_SOURCE_DIR}/tools/service/deploy/nginx-halvex-nodes.conf"
    HALVEX_SERVICE_PROGRAM="$<TARGET_FILE:halvex-service>" HALVEX_DEV_BROWSER="${PROJECT_SOURCE_DIR}/tools/dev-browser")
add_dependencies(halvex-service-nodes-test halvex-service)
