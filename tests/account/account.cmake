halvex_test(NAME halvex-account-test LABEL account SOURCES ${CMAKE_CURRENT_LIST_DIR}/HalvexAccountTest.cpp)
