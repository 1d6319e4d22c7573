halvex_test(NAME display-tests LABEL display SOURCES ${CMAKE_CURRENT_LIST_DIR}/DisplayFitTest.cpp)
halvex_test(NAME display-randr-tests LABEL display SOURCES ${CMAKE_CURRENT_LIST_DIR}/RandrDisplayModesTest.cpp)
