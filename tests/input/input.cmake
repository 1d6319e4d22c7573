halvex_test(NAME test-input LABEL input
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/RemoteInputTest.cpp ${CMAKE_CURRENT_LIST_DIR}/TextTypingTest.cpp)
halvex_test(NAME test-input-x LABEL input
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/XInjectionTest.cpp ${CMAKE_CURRENT_LIST_DIR}/RecordingWindow.cpp
    ${CMAKE_CURRENT_LIST_DIR}/IntentCases.cpp ${CMAKE_CURRENT_LIST_DIR}/XIntentBackend.cpp)
