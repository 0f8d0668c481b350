# Value names and trace dumps of protection headers, middleware records and buffers.
target_sources(tsxr_common PRIVATE ${CMAKE_CURRENT_LIST_DIR}/tsxr_dsp.cpp)
target_include_directories(tsxr_common PUBLIC ${CMAKE_SOURCE_DIR}/platform/middleware/include)

tsxr_add_gtest(dsp_test LABEL common
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/dsp_names_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/dsp_hexdump_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/dsp_records_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/dsp_trace_test.cpp
  LIBS tsxr_common tsxr_test_support)
