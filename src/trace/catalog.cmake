# The message catalog: six tables compiled into the common runtime from tsxr_messages.def.
target_sources(tsxr_common PRIVATE ${CMAKE_CURRENT_LIST_DIR}/tsxr_msgs.cpp)

tsxr_add_gtest(catalog_test LABEL common
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/catalog_test.cpp
  LIBS tsxr_common)
