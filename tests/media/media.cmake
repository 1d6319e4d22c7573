halvex_test(NAME media-tests LABEL media
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/H264EncoderTest.cpp ${CMAKE_CURRENT_LIST_DIR}/CaptureTablesTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/FrameConverterTest.cpp ${CMAKE_CURRENT_LIST_DIR}/LibavCompressionSessionTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/FramePacerTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RateControllerTest.cpp)
halvex_test(NAME media-pipeline-tests LABEL media TIMEOUT 60
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/CapturePipelineTest.cpp ${CMAKE_CURRENT_LIST_DIR}/XcbDisplayStreamTest.cpp)
