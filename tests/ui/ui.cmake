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
    HALVEX_VIEWER_PROGRAM="$<TARGET_FILE:halvex-viewer>"
    HALVEX_AUDIO_HOST_PROGRAM="$<TARGET_FILE:halvex-audio-host>"
    HALVEX_DEV_BROWSER="${PROJECT_SOURCE_DIR}/tools/dev-browser"
    HALVEX_BUILD_DIR="${CMAKE_BINARY_DIR}")
add_dependencies(ui_headless_tests halvex-remote halvex-service halvex-viewer halvex-audio-host)

halvex_test(NAME ui_daily_tests LABEL ui SOURCES ${CMAKE_CURRENT_LIST_DIR}/DailyUseTest.cpp LIBRARIES halvex_ui)
target_compile_definitions(ui_daily_tests PRIVATE HALVEX_SOURCE_DIR="${PROJECT_SOURCE_DIR}")

# The application package as lintian judges it: no error (the microphone package has its own test).
find_program(LINTIAN lintian)
if(LINTIAN)
    execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE architecture
        OUTPUT_STRIP_TRAILING_WHITESPACE)
    add_test(NAME application_package_lintian
        COMMAND ${LINTIAN} --fail-on error --tag-display-limit 0
            ${PROJECT_BINARY_DIR}/halvex-remote_${PROJECT_VERSION}_${architecture}.deb)
    set_tests_properties(application_package_lintian PROPERTIES LABELS ui TIMEOUT 300)
endif()

# The whole system's logs, read for its secrets.
halvex_test(NAME e2e_secrets_tests LABEL e2e TIMEOUT 300 SOURCES ${PROJECT_SOURCE_DIR}/tests/e2e/SecretsInLogsTest.cpp)
halvex_e2e_system(e2e_secrets_tests)
