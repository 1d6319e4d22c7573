# Wayland desktops. The GNOME tests run inside a headless mutter session that gnome-session.sh starts
# (as an unprivileged user when run as root); they need mutter, PipeWire, WirePlumber, wev, GStreamer's
# PipeWire source and ffmpeg.
add_executable(wayland_gnome_tests ${CMAKE_CURRENT_LIST_DIR}/GnomeDesktopTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/GnomeOwnerSessionTest.cpp ${CMAKE_CURRENT_LIST_DIR}/BrazilianLayoutTest.cpp ${CMAKE_CURRENT_LIST_DIR}/GnomeDesktopLossTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CompositorLoss.cpp
    ${CMAKE_CURRENT_LIST_DIR}/WaylandSessionFiles.cpp
    ${CMAKE_CURRENT_LIST_DIR}/WaylandOwnerSession.cpp
    ${CMAKE_CURRENT_LIST_DIR}/GnomeIntentBackend.cpp ${CMAKE_CURRENT_LIST_DIR}/WevObserver.cpp
    ${PROJECT_SOURCE_DIR}/tests/input/IntentCases.cpp ${CMAKE_CURRENT_LIST_DIR}/GnomeDesktopBackend.cpp
    ${PROJECT_SOURCE_DIR}/tests/desktop/DesktopCases.cpp
    ${PROJECT_SOURCE_DIR}/tests/service/ServiceProcess.cpp ${PROJECT_SOURCE_DIR}/tests/support/ChildProcess.cpp
    ${PROJECT_SOURCE_DIR}/tests/support/WaitUntil.cpp)
target_include_directories(wayland_gnome_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/tests/service)
# The programs are copied into the session's bin folder, which is first on PATH there.
target_compile_definitions(wayland_gnome_tests PRIVATE HALVEX_SERVICE_PROGRAM="halvex-service"
    HALVEX_DEV_BROWSER="dev-browser")
target_link_libraries(wayland_gnome_tests PRIVATE halvex_app GTest::gtest GTest::gtest_main)
add_dependencies(wayland_gnome_tests halvex-service halvex-viewer halvex-remote)
add_test(NAME wayland_gnome COMMAND ${CMAKE_CURRENT_LIST_DIR}/gnome-session.sh $<TARGET_FILE:wayland_gnome_tests>
    $<TARGET_FILE:halvex-service> $<TARGET_FILE:halvex-remote> $<TARGET_FILE:halvex-viewer>
    ${PROJECT_SOURCE_DIR}/tools/dev-browser -- --gtest_filter=-BrazilianLayoutTest.*:GnomeDesktopLossTest.*)
set_tests_properties(wayland_gnome PROPERTIES LABELS "wayland;media;input;display;e2e" TIMEOUT 240)

# The same desktop with a Brazilian layout, which bare mutter takes only through the preloaded stand-in
# for GNOME Shell's layout choice.
add_library(halvex-mutter-layout MODULE ${CMAKE_CURRENT_LIST_DIR}/MutterLayoutPreload.cpp)
set_target_properties(halvex-mutter-layout PROPERTIES PREFIX lib)
target_link_libraries(halvex-mutter-layout PRIVATE ${CMAKE_DL_LIBS})
add_dependencies(wayland_gnome_tests halvex-mutter-layout)
add_test(NAME wayland_gnome_br COMMAND ${CMAKE_CURRENT_LIST_DIR}/gnome-session.sh --layout br
    $<TARGET_FILE:wayland_gnome_tests> $<TARGET_FILE:halvex-mutter-layout>
    $<TARGET_FILE:halvex-service> $<TARGET_FILE:halvex-remote> $<TARGET_FILE:halvex-viewer>
    ${PROJECT_SOURCE_DIR}/tools/dev-browser -- --gtest_filter=BrazilianLayoutTest.*)
set_tests_properties(wayland_gnome_br PROPERTIES LABELS "wayland;input;e2e" TIMEOUT 240)

# Mutter killed under a running session and started again, in a session of its own.
add_test(NAME wayland_gnome_loss COMMAND ${CMAKE_CURRENT_LIST_DIR}/gnome-session.sh $<TARGET_FILE:wayland_gnome_tests>
    $<TARGET_FILE:halvex-service> $<TARGET_FILE:halvex-remote> $<TARGET_FILE:halvex-viewer>
    ${PROJECT_SOURCE_DIR}/tools/dev-browser -- --gtest_filter=GnomeDesktopLossTest.*)
set_tests_properties(wayland_gnome_loss PROPERTIES LABELS "wayland;media;display;e2e" TIMEOUT 240)

# Choices that need no compositor.
add_executable(wayland_unit_tests ${CMAKE_CURRENT_LIST_DIR}/WaylandChoiceTest.cpp)
target_link_libraries(wayland_unit_tests PRIVATE halvex_app GTest::gtest GTest::gtest_main)
gtest_discover_tests(wayland_unit_tests PROPERTIES LABELS "wayland;input" TIMEOUT 60 DISCOVERY_TIMEOUT 60)

# The desktop portals' backend against a fake portal on a private session bus.
add_executable(wayland_portal_tests ${CMAKE_CURRENT_LIST_DIR}/PortalRemoteDesktopTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PortalFake.cpp ${CMAKE_CURRENT_LIST_DIR}/PrivateBus.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PortalIntentBackend.cpp ${PROJECT_SOURCE_DIR}/tests/input/IntentCases.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PortalDesktopBackend.cpp ${PROJECT_SOURCE_DIR}/tests/desktop/DesktopCases.cpp
    ${PROJECT_SOURCE_DIR}/tests/support/XvfbServer.cpp ${PROJECT_SOURCE_DIR}/tests/support/ChildProcess.cpp ${PROJECT_SOURCE_DIR}/tests/support/WaitUntil.cpp)
target_include_directories(wayland_portal_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(wayland_portal_tests PRIVATE halvex_app GTest::gtest GTest::gtest_main)
gtest_discover_tests(wayland_portal_tests PROPERTIES LABELS "wayland;input;media" TIMEOUT 60
    DISCOVERY_TIMEOUT 60)

# The keychain's start-up probe against a Secret Service that a private bus starts but that never answers.
add_executable(wayland_keychain_tests ${CMAKE_CURRENT_LIST_DIR}/SecretServiceProbeTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PrivateBus.cpp ${PROJECT_SOURCE_DIR}/tests/support/ChildProcess.cpp
    ${PROJECT_SOURCE_DIR}/tests/support/WaitUntil.cpp)
target_include_directories(wayland_keychain_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(wayland_keychain_tests PRIVATE halvex_app GTest::gtest GTest::gtest_main)
gtest_discover_tests(wayland_keychain_tests PROPERTIES LABELS "wayland;account" TIMEOUT 60 DISCOVERY_TIMEOUT 60)
