find_package(Qt6 REQUIRED COMPONENTS Widgets)

halvex_test(NAME ui_startup_tests LABEL ui
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/UiFixture.cpp ${CMAKE_CURRENT_LIST_DIR}/StartupTest.cpp
    LIBRARIES halvex_ui)

# The window and the menu need a QApplication before the tests run, hence their own main.
add_executable(ui_window_tests ${CMAKE_CURRENT_LIST_DIR}/UiFixture.cpp ${CMAKE_CURRENT_LIST_DIR}/WindowTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Screenshots.cpp ${CMAKE_CURRENT_LIST_DIR}/FileExchangePanelTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/QtTestMain.cpp)
target_link_libraries(ui_window_tests PRIVATE halvex_ui halvex_test_support GTest::gtest GTest::gmock)
gtest_discover_tests(ui_window_tests
    PROPERTIES LABELS ui TIMEOUT 120 ENVIRONMENT QT_QPA_PLATFORM=offscreen
    DISCOVERY_TIMEOUT 60)

halvex_test(NAME ui_headless_tests LABEL ui TIMEOUT 120
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/HeadlessBinaryTest.cpp ${PROJECT_SOURCE_DIR}/tests/service/ServiceProcess.cpp)
target_compile_definitions(ui_headless_tests PRIVATE
    HALVEX_REMOTE_PROGRAM="$<TARGET_FILE:halvex-remote>"
    HALVEX_SERVICE_PROGRAM="$<TARGET_FILE:halvex-service>"
    HALVEX_DEV_BROWSER="${PROJECT_SOURCE_DIR}/tools/dev-browser")
add_dependencies(ui_headless_tests halvex-remote halvex-service)
