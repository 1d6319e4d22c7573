halvex_test(NAME host_tests LABEL host
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/HostFixture.cpp
        ${CMAKE_CURRENT_LIST_DIR}/Viewer.cpp
        ${CMAKE_CURRENT_LIST_DIR}/HostAcceptanceTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/CandidateDecisionTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/HostSessionTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/HostFilesTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/HostAvailabilityTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/ViewportChangeTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/HostCaptureTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/HostRelayTest.cpp)

halvex_test(NAME host_platform_tests LABEL host
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/RandrDisplaysTest.cpp ${CMAKE_CURRENT_LIST_DIR}/HostEnvironmentTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/XcbClipboardTest.cpp)

halvex_test(NAME host_capture_x_tests LABEL host
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/HostFixture.cpp ${CMAKE_CURRENT_LIST_DIR}/Viewer.cpp
        ${CMAKE_CURRENT_LIST_DIR}/HostCaptureXTest.cpp)
