halvex_test(NAME halvex-viewer-test LABEL viewer
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/ViewerTest.cpp ${CMAKE_CURRENT_LIST_DIR}/ViewerFilesTest.cpp
        ${PROJECT_SOURCE_DIR}/tools/viewer/VideoDecoder.cpp ${PROJECT_SOURCE_DIR}/tools/viewer/ViewerFiles.cpp
        ${PROJECT_SOURCE_DIR}/tests/service/ServiceProcess.cpp ${PROJECT_SOURCE_DIR}/tests/files/ExchangePair.cpp)
target_compile_definitions(halvex-viewer-test PRIVATE
    HALVEX_SERVICE_PROGRAM="$<TARGET_FILE:halvex-service>"
    HALVEX_VIEWER_PROGRAM="$<TARGET_FILE:halvex-viewer>"
    HALVEX_DEV_BROWSER="${PROJECT_SOURCE_DIR}/tools/dev-browser")
target_include_directories(halvex-viewer-test PRIVATE ${PROJECT_SOURCE_DIR}/tests/service
    ${PROJECT_SOURCE_DIR}/tests/files)
add_dependencies(halvex-viewer-test halvex-service halvex-viewer)
