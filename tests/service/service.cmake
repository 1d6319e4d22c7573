find_package(SQLite3 REQUIRED)

# A test program of the service, and its twin "<name>-postgresql" whose tests (named "postgresql.…") run
# every service they start on a PostgreSQL server of their own. FILTER leaves out of the twin the tests that
# are about SQLite itself.
function(halvex_service_test name)
    cmake_parse_arguments(T "" "TIMEOUT;FILTER" "SOURCES" ${ARGN})
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 120)
    endif()
    set(sources ${T_SOURCES} ${CMAKE_CURRENT_LIST_DIR}/ServiceProcess.cpp)
    halvex_test(NAME ${name} LABEL service TIMEOUT ${T_TIMEOUT} SOURCES ${sources} LIBRARIES SQLite::SQLite3)
    add_executable(${name}-postgresql ${sources} ${CMAKE_CURRENT_LIST_DIR}/PostgresServer.cpp
        ${CMAKE_CURRENT_LIST_DIR}/PostgresBackend.cpp)
    target_link_libraries(${name}-postgresql PRIVATE halvex_app halvex_test_support GTest::gtest GTest::gmock
        GTest::gtest_main SQLite::SQLite3)
    set(filter)
    if(T_FILTER)
        set(filter TEST_FILTER ${T_FILTER})
    endif()
    gtest_discover_tests(${name}-postgresql TEST_PREFIX "postgresql." ${filter}
        PROPERTIES LABELS service TIMEOUT ${T_TIMEOUT} DISCOVERY_TIMEOUT 60)
    foreach(test IN ITEMS ${name} ${name}-postgresql)
        target_compile_definitions(${test} PRIVATE
            HALVEX_SERVICE_PROGRAM="$<TARGET_FILE:halvex-service>"
            HALVEX_DEV_BROWSER="${PROJECT_SOURCE_DIR}/tools/dev-browser")
        add_dependencies(${test} halvex-service)
    endforeach()
endfunction()

halvex_service_test(halvex-dev-service-test TIMEOUT 180 SOURCES ${CMAKE_CURRENT_LIST_DIR}/DevServiceTest.cpp)
halvex_service_test(halvex-service-limits-test TIMEOUT 240
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/ServiceLimitsTest.cpp ${CMAKE_CURRENT_LIST_DIR}/RawConnection.cpp
    ${CMAKE_CURRENT_LIST_DIR}/StoredState.cpp)
halvex_service_test(halvex-service-faults-test TIMEOUT 240 FILTER "-ServiceFaultsTest.APresenceThatStopsReading*"
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/ServiceFaultsTest.cpp ${CMAKE_CURRENT_LIST_DIR}/RawConnection.cpp)
halvex_service_test(halvex-service-computers-test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/ServiceComputersTest.cpp ${CMAKE_CURRENT_LIST_DIR}/RawConnection.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SignInClient.cpp ${CMAKE_CURRENT_LIST_DIR}/StoredState.cpp)
halvex_service_test(halvex-service-revocation-test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/ServiceRevocationTest.cpp ${CMAKE_CURRENT_LIST_DIR}/RawConnection.cpp
    ${CMAKE_CURRENT_LIST_DIR}/StoredState.cpp)
halvex_service_test(halvex-service-tls-test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/ServiceTlsTest.cpp ${CMAKE_CURRENT_LIST_DIR}/RawConnection.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TestAuthority.cpp)
halvex_service_test(halvex-service-store-test FILTER "-SqliteFileTest.*"
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/ServiceStoreTest.cpp ${CMAKE_CURRENT_LIST_DIR}/StoredState.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RawConnection.cpp)

halvex_test(NAME halvex-service-postgresql-test LABEL service
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/ServicePostgresTest.cpp ${CMAKE_CURRENT_LIST_DIR}/ServiceProcess.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PostgresServer.cpp ${CMAKE_CURRENT_LIST_DIR}/RawConnection.cpp)
target_compile_definitions(halvex-service-postgresql-test PRIVATE
    HALVEX_SERVICE_PROGRAM="$<TARGET_FILE:halvex-service>" HALVEX_DEV_BROWSER="${PROJECT_SOURCE_DIR}/tools/dev-browser")
add_dependencies(halvex-service-postgresql-test halvex-service)
find_package(PostgreSQL REQUIRED)
halvex_test(NAME halvex-service-nodes-test LABEL service TIMEOUT 180
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/ServiceNodesTest.cpp ${CMAKE_CURRENT_LIST_DIR}/ServiceProcess.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PostgresServer.cpp ${CMAKE_CURRENT_LIST_DIR}/NginxFront.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RawConnection.cpp
    LIBRARIES PostgreSQL::PostgreSQL)
target_compile_definitions(halvex-service-nodes-test PRIVATE
    HALVEX_NGINX_SITE="${PROJECT_SOURCE_DIR}/tools/service/deploy/nginx-halvex-nodes.conf"
    HALVEX_SERVICE_PROGRAM="$<TARGET_FILE:halvex-service>" HALVEX_DEV_BROWSER="${PROJECT_SOURCE_DIR}/tools/dev-browser")
add_dependencies(halvex-service-nodes-test halvex-service)
halvex_service_test(halvex-sign-in-test TIMEOUT 240
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/SignInTest.cpp ${CMAKE_CURRENT_LIST_DIR}/SignInClient.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RawConnection.cpp ${CMAKE_CURRENT_LIST_DIR}/StoredState.cpp)
# The minute-long database outage also carries the label "long", and a longer time-out.
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/service-nodes-labels.cmake
    "foreach(test IN LISTS halvex-service-nodes-test_TESTS)\n"
    "    if(test MATCHES \"\\\\.Long\")\n"
    "        set_tests_properties(\${test} PROPERTIES LABELS \"service;long\" TIMEOUT 300)\n"
    "    endif()\n"
    "endforeach()\n")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_CURRENT_BINARY_DIR}/service-nodes-labels.cmake)
halvex_test(NAME halvex-postgres-store-test LABEL service
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/PostgresStoreTest.cpp ${CMAKE_CURRENT_LIST_DIR}/PostgresServer.cpp
    ${PROJECT_SOURCE_DIR}/tools/service/PostgresStore.cpp ${PROJECT_SOURCE_DIR}/tools/service/PostgresConnection.cpp
    LIBRARIES PostgreSQL::PostgreSQL)
halvex_test(NAME halvex-relay-pump-test LABEL service
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/RelayPumpTest.cpp ${PROJECT_SOURCE_DIR}/tools/service/RelayPump.cpp
    ${PROJECT_SOURCE_DIR}/tools/service/SignalSocket.cpp ${PROJECT_SOURCE_DIR}/tools/service/ServiceHttp.cpp
    ${PROJECT_SOURCE_DIR}/tools/service/ConnectionThreads.cpp ${PROJECT_SOURCE_DIR}/tools/service/TlsStream.cpp)
halvex_test(NAME halvex-tls-stream-test LABEL service
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/TlsStreamTest.cpp ${CMAKE_CURRENT_LIST_DIR}/TestAuthority.cpp
    ${PROJECT_SOURCE_DIR}/tools/service/TlsStream.cpp)
