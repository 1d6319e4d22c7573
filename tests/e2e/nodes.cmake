# The whole system in front of two service nodes behind nginx.
halvex_test(NAME e2e-nodes-test LABEL service TIMEOUT 300 SOURCES ${CMAKE_CURRENT_LIST_DIR}/E2eNodesTest.cpp
    ${PROJECT_SOURCE_DIR}/tests/service/PostgresServer.cpp ${PROJECT_SOURCE_DIR}/tests/service/NginxFront.cpp)
halvex_e2e_system(e2e-nodes-test)
target_compile_definitions(e2e-nodes-test PRIVATE
    HALVEX_NGINX_SITE="${PROJECT_SOURCE_DIR}/tools/service/deploy/nginx-halvex-nodes.conf")
