# The interceptor core: compiled into kiro_axe, secxrm and secxric32 (each links its own
# copy). The folders idup, xr, login and version add their sources to this target.
add_library(tsxr_core STATIC
  ${CMAKE_CURRENT_LIST_DIR}/orsk_calls.cpp
  ${CMAKE_CURRENT_LIST_DIR}/orsk_stubs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/orsk_stubs_azn.cpp
  ${CMAKE_CURRENT_LIST_DIR}/orsk_stubs_cache.cpp
  ${CMAKE_CURRENT_LIST_DIR}/orsk_stubs_frame.cpp
)
set_target_properties(tsxr_core PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_include_directories(tsxr_core PUBLIC
  ${CMAKE_CURRENT_LIST_DIR}
  ${CMAKE_SOURCE_DIR}/src/util/idup
  ${CMAKE_SOURCE_DIR}/src/util/xr
  ${CMAKE_SOURCE_DIR}/src/util/login
  ${CMAKE_SOURCE_DIR}/src/util/version
  ${CMAKE_SOURCE_DIR}/platform/toolkit/include
  ${CMAKE_SOURCE_DIR}/platform/middleware/include)
target_link_libraries(tsxr_core PUBLIC tsxr_common xreg ${CMAKE_DL_LIBS})

tsxr_add_gtest(core_transport_test LABEL core
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/orsk_calls_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/orsk_stubs_test.cpp
  LIBS tsxr_core xreg_testing tsxr_test_support)
