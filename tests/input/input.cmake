halvex_test(NAME test-input LABEL input
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/RemoteInputTest.cpp ${CMAKE_CURRENT_LIST_DIR}/TextTypingTest.cpp
    LIBRARIES GTest::gtest_main)
