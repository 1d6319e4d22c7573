halvex_test(NAME halvex-viewer-connection-test LABEL viewer
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/ServiceConnectionTest.cpp ${CMAKE_CURRENT_LIST_DIR}/TabletServiceTest.cpp
    ${PROJECT_SOURCE_DIR}/tests/service/TestAuthority.cpp
    LIBRARIES halvex_viewer)
target_include_directories(halvex-viewer-connection-test PRIVATE ${PROJECT_SOURCE_DIR}/tests/service)
