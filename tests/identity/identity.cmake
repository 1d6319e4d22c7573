halvex_test(NAME identity-tests LABEL identity
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/DerTest.cpp ${CMAKE_CURRENT_LIST_DIR}/HostIdentityTest.cpp)
