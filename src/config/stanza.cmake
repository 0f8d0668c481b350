# Stanza files: reader and writers of the product's text configuration files.
target_sources(tsxr_common PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/stanza.cpp
  ${CMAKE_CURRENT_LIST_DIR}/stanza_write.cpp)

tsxr_add_gtest(stanza_test LABEL common
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/stanza_read_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/stanza_write_test.cpp
  LIBS tsxr_common tsxr_test_support)
