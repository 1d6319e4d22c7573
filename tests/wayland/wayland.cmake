# Wayland desktops. The GNOME test runs inside a headless mutter session that gnome-session.sh starts
# (as an unprivileged user when run as root); it needs mutter, PipeWire, WirePlumber, wev and GStreamer's
# PipeWire source.
add_executable(wayland_gnome_tests ${CMAKE_CURRENT_LIST_DIR}/GnomeDesktopTest.cpp)
target_link_libraries(wayland_gnome_tests PRIVATE halvex_app GTest::gtest GTest::gtest_main)
add_test(NAME wayland_gnome COMMAND ${CMAKE_CURRENT_LIST_DIR}/gnome-session.sh $<TARGET_FILE:wayland_gnome_tests>)
set_tests_properties(wayland_gnome PROPERTIES LABELS "wayland;media;input;display" TIMEOUT 180)

# Choices that need no compositor.
add_executable(wayland_unit_tests ${CMAKE_CURRENT_LIST_DIR}/WaylandChoiceTest.cpp)
target_link_libraries(wayland_unit_tests PRIVATE halvex_app GTest::gtest GTest::gtest_main)
gtest_discover_tests(wayland_unit_tests PROPERTIES LABELS "wayland;input" TIMEOUT 60 DISCOVERY_TIMEOUT 60)
