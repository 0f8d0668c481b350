# Registry values, the install path and the location of the access-management runtime.
target_sources(tsxr_common PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/getregval.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tsxr_compat.cpp)
target_link_libraries(tsxr_common PUBLIC xreg)

tsxr_add_gtest(registry_test LABEL common
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/registry_values_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/registry_runtime_test.cpp
  LIBS tsxr_common xreg_testing tsxr_test_support)
