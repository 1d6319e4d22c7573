halvex_bench(NAME bench-capture SOURCES ${CMAKE_CURRENT_LIST_DIR}/CaptureBench.cpp ${CMAKE_CURRENT_LIST_DIR}/MovingPicture.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TimedSession.cpp ${CMAKE_CURRENT_LIST_DIR}/SteppedCapture.cpp
    LIBRARIES halvex_test_support)
halvex_bench(NAME bench-capture-gnome SOURCES ${CMAKE_CURRENT_LIST_DIR}/GnomeCaptureBench.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CaptureMeasure.cpp ${CMAKE_CURRENT_LIST_DIR}/TimedSession.cpp
    LIBRARIES halvex_test_support)
target_compile_definitions(bench-capture-gnome PRIVATE
    HALVEX_GNOME_SESSION="${PROJECT_SOURCE_DIR}/tests/wayland/gnome-session.sh")
halvex_bench(NAME bench-capture-sway SOURCES ${CMAKE_CURRENT_LIST_DIR}/SwayCaptureBench.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CaptureMeasure.cpp ${CMAKE_CURRENT_LIST_DIR}/TimedSession.cpp
    LIBRARIES halvex_test_support)
target_compile_definitions(bench-capture-sway PRIVATE
    HALVEX_SWAY_SESSION="${PROJECT_SOURCE_DIR}/tests/wayland/sway-session.sh")
halvex_bench(NAME bench-encoder SOURCES ${CMAKE_CURRENT_LIST_DIR}/EncoderBench.cpp ${CMAKE_CURRENT_LIST_DIR}/MovingPicture.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SteppedCapture.cpp
    LIBRARIES halvex_test_support)
# The moving picture for the Wayland benches, and for the X11 run they are compared with.
find_package(Qt6 REQUIRED COMPONENTS Gui)
add_executable(moving-picture-client ${CMAKE_CURRENT_LIST_DIR}/MovingPictureClient.cpp)
target_include_directories(moving-picture-client PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(moving-picture-client PRIVATE Qt6::Gui)
set_target_properties(moving-picture-client PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench)
foreach(bench bench-capture-gnome bench-capture-sway)
    add_dependencies(${bench} moving-picture-client)
    target_compile_definitions(${bench} PRIVATE HALVEX_PICTURE_CLIENT="${PROJECT_BINARY_DIR}/bench/moving-picture-client")
endforeach()
