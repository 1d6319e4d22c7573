# wlroots desktops. The sway tests run inside a headless sway session that sway-session.sh starts (as an
# unprivileged user when run as root); they need sway, wev and grim.
add_executable(wayland_sway_tests ${CMAKE_CURRENT_LIST_DIR}/SwayDesktopTest.cpp)
target_link_libraries(wayland_sway_tests PRIVATE halvex_app halvex_test_support GTest::gtest GTest::gtest_main)
add_test(NAME wayland_sway COMMAND ${CMAKE_CURRENT_LIST_DIR}/sway-session.sh $<TARGET_FILE:wayland_sway_tests>)
set_tests_properties(wayland_sway PROPERTIES LABELS "wayland;media;input;display" TIMEOUT 180)
