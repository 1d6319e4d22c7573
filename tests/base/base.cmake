halvex_test(NAME base-tests LABEL session SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/Base64Test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/JsonTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/UuidTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TaskTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TaskOwnerTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ObservableTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/FailureReasonTest.cpp)
