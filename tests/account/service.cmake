halvex_test(NAME halvex-service-test LABEL account SOURCES ${CMAKE_CURRENT_LIST_DIR}/HalvexServiceTest.cpp)
