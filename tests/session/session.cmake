halvex_test(NAME session-tests LABEL session SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/WireTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ControlTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PairingTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/GuestAccessTest.cpp)
