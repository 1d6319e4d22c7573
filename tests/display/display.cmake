halvex_test(NAME display-tests LABEL display SOURCES ${CMAKE_CURRENT_LIST_DIR}/DisplayFitTest.cpp)
halvex_test(NAME display-randr-tests LABEL display SOURCES ${CMAKE_CURRENT_LIST_DIR}/RandrDisplayModesTest.cpp)
halvex_test(NAME display-watch-tests LABEL display SOURCES ${CMAKE_CURRENT_LIST_DIR}/DesktopWatchTest.cpp
    ${PROJECT_SOURCE_DIR}/tests/wayland/PrivateBus.cpp)
