# wlroots desktops. The sway tests run inside a headless sway session that sway-session.sh starts (as an
# unprivileged user when run as root); they need sway, wev, grim and ffmpeg.
add_executable(wayland_sway_tests ${CMAKE_CURRENT_LIST_DIR}/SwayDesktopTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SwayOwnerSessionTest.cpp ${CMAKE_CURRENT_LIST_DIR}/BrazilianLayoutTest.cpp ${CMAKE_CURRENT_LIST_DIR}/SwayReference.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SwayDesktopLossTest.cpp ${CMAKE_CURRENT_LIST_DIR}/CompositorLoss.cpp
    ${CMAKE_CURRENT_LIST_DIR}/WaylandSessionFiles.cpp ${CMAKE_CURRENT_LIST_DIR}/WaylandOwnerSession.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SwayIntentBackend.cpp ${CMAKE_CURRENT_LIST_DIR}/WevObserver.cpp
    ${PROJECT_SOURCE_DIR}/tests/input/IntentCases.cpp ${CMAKE_CURRENT_LIST_DIR}/SwayDesktopBackend.cpp
    ${PROJECT_SOURCE_DIR}/tests/desktop/DesktopCases.cpp
    ${PROJECT_SOURCE_DIR}/tests/service/ServiceProcess.cpp ${PROJECT_SOURCE_DIR}/tests/support/ChildProcess.cpp
    ${PROJECT_SOURCE_DIR}/tests/support/WaitUntil.cpp)
target_include_directories(wayland_sway_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/tests/service)
# The programs are copied into the session's bin folder, which is first on PATH there.
target_compile_definitions(wayland_sway_tests PRIVATE HALVEX_SERVICE_PROGRAM="halvex-service"
    HALVEX_DEV_BROWSER="dev-browser")
target_link_libraries(wayland_sway_tests PRIVATE halvex_app GTest::gtest GTest::gtest_main)
add_dependencies(wayland_sway_tests halvex-service halvex-viewer halvex-remote)
add_test(NAME wayland_sway COMMAND ${CMAKE_CURRENT_LIST_DIR}/sway-session.sh $<TARGET_FILE:wayland_sway_tests>
    $<TARGET_FILE:halvex-service> $<TARGET_FILE:halvex-remote> $<TARGET_FILE:halvex-viewer>
    ${PROJECT_SOURCE_DIR}/tools/dev-browser -- --gtest_filter=-BrazilianLayoutTest.*:SwayDesktopLossTest.*)
set_tests_properties(wayland_sway PROPERTIES LABELS "wayland;media;input;display;e2e" TIMEOUT 240)
add_test(NAME wayland_sway_br COMMAND ${CMAKE_CURRENT_LIST_DIR}/sway-session.sh --layout br
    $<TARGET_FILE:wayland_sway_tests> $<TARGET_FILE:halvex-service> $<TARGET_FILE:halvex-remote>
    $<TARGET_FILE:halvex-viewer> ${PROJECT_SOURCE_DIR}/tools/dev-browser -- --gtest_filter=BrazilianLayoutTest.*)
set_tests_properties(wayland_sway_br PROPERTIES LABELS "wayland;input;e2e" TIMEOUT 240)
# Sway killed under a running session and started again, in a session of its own.
add_test(NAME wayland_sway_loss COMMAND ${CMAKE_CURRENT_LIST_DIR}/sway-session.sh $<TARGET_FILE:wayland_sway_tests>
    $<TARGET_FILE:halvex-service> $<TARGET_FILE:halvex-remote> $<TARGET_FILE:halvex-viewer>
    ${PROJECT_SOURCE_DIR}/tools/dev-browser -- --gtest_filter=SwayDesktopLossTest.*)
set_tests_properties(wayland_sway_loss PROPERTIES LABELS "wayland;media;display;e2e" TIMEOUT 240)

# The tray item on a panel's status notifier host: swaybar in the same headless sway session.
add_executable(wayland_sway_tray_tests ${CMAKE_CURRENT_LIST_DIR}/SwayTrayTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/WaylandSessionFiles.cpp ${PROJECT_SOURCE_DIR}/tests/support/ChildProcess.cpp
    ${PROJECT_SOURCE_DIR}/tests/support/WaitUntil.cpp)
target_include_directories(wayland_sway_tray_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(wayland_sway_tray_tests PRIVATE halvex_app GTest::gtest GTest::gtest_main)
add_dependencies(wayland_sway_tray_tests halvex-remote)
add_test(NAME wayland_sway_tray COMMAND ${CMAKE_CURRENT_LIST_DIR}/sway-session.sh
    $<TARGET_FILE:wayland_sway_tray_tests> $<TARGET_FILE:halvex-remote>)
set_tests_properties(wayland_sway_tray PROPERTIES LABELS "wayland;ui" TIMEOUT 120)
