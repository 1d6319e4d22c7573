halvex_test(NAME test-desktop-x LABEL display
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/DesktopCases.cpp ${CMAKE_CURRENT_LIST_DIR}/XDesktopBackend.cpp)
