halvex_test(NAME relay_tests LABEL relay
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/RelayFixture.cpp
        ${CMAKE_CURRENT_LIST_DIR}/RelaySignalTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/RelayTunnelTest.cpp)
