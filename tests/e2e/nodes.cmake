# The whole system in front of two service nodes behind nginx with TLS.
add_executable(e2e-nodes-test ${CMAKE_CURRENT_LIST_DIR}/E2eNodesTest.cpp
    ${PROJECT_SOURCE_DIR}/tests/service/PostgresServer.cpp ${PROJECT_SOURCE_DIR}/tests/service/NginxFront.cpp
    ${PROJECT_SOURCE_DIR}/tests/service/TestAuthority.cpp)
target_link_libraries(e2e-nodes-test PRIVATE halvex_app halvex_viewer halvex_test_support GTest::gtest
    GTest::gtest_main)
gtest_discover_tests(e2e-nodes-test PROPERTIES LABELS service TIMEOUT 180 DISCOVERY_TIMEOUT 60)
# And e2e, once the tests are discovered: PROPERTIES above passes a single label only.
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/e2e-nodes-labels.cmake
    "foreach(test IN LISTS e2e-nodes-test_TESTS)\n"
    "    set_tests_properties(\${test} PROPERTIES LABELS \"service;e2e\")\n"
    "endforeach()\n")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_CURRENT_BINARY_DIR}/e2e-nodes-labels.cmake)
halvex_e2e_system(e2e-nodes-test)
target_compile_definitions(e2e-nodes-test PRIVATE
    HALVEX_NGINX_SITE="${PROJECT_SOURCE_DIR}/tools/service/deploy/nginx-halvex-nodes.conf")
