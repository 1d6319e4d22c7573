halvex_bench(NAME bench-capture SOURCES ${CMAKE_CURRENT_LIST_DIR}/CaptureBench.cpp ${CMAKE_CURRENT_LIST_DIR}/MovingPicture.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TimedSession.cpp ${CMAKE_CURRENT_LIST_DIR}/SteppedCapture.cpp
    LIBRARIES halvex_test_support)
halvex_bench(NAME bench-capture-gnome SOURCES ${CMAKE_CURRENT_LIST_DIR}/GnomeCaptureBench.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CaptureMeasure.cpp ${CMAKE_CURRENT_LIST_DIR}/TimedSession.cpp)
target_compile_definitions(bench-capture-gnome PRIVATE
    HALVEX_GNOME_SESSION="${PROJECT_SOURCE_DIR}/tests/wayland/gnome-session.sh")
halvex_bench(NAME bench-capture-sway SOURCES ${CMAKE_CURRENT_LIST_DIR}/SwayCaptureBench.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CaptureMeasure.cpp ${CMAKE_CURRENT_LIST_DIR}/TimedSession.cpp)
target_compile_definitions(bench-capture-sway PRIVATE
    HALVEX_SWAY_SESSION="${PROJECT_SOURCE_DIR}/tests/wayland/sway-session.sh")
halvex_bench(NAME bench-encoder SOURCES ${CMAKE_CURRENT_LIST_DIR}/EncoderBench.cpp ${CMAKE_CURRENT_LIST_DIR}/MovingPicture.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SteppedCapture.cpp
    LIBRARIES halvex_test_support)
