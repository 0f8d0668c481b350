# Serviceability set-up of the product, on top of the access-management runtime's layer.
target_sources(tsxr_common PRIVATE ${CMAKE_CURRENT_LIST_DIR}/tsxr_svc.cpp)
target_link_libraries(tsxr_common PUBLIC tssvcutl)

# Logs one catalog message and one debug record: shows where a program's logs go.
add_executable(tsxrlogmsg ${CMAKE_CURRENT_LIST_DIR}/tools/tsxrlogmsg.cpp)
target_link_libraries(tsxrlogmsg PRIVATE tsxr_common)

tsxr_add_gtest(svc_test LABEL common
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/svc_paths_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/svc_setup_test.cpp
  LIBS tsxr_common tsxr_test_support)

if(TSXR_BENCHMARKS)
  find_package(benchmark REQUIRED)
  add_executable(svc_bench ${CMAKE_CURRENT_LIST_DIR}/tests/svc_bench.cpp)
  target_link_libraries(svc_bench PRIVATE tsxr_common benchmark::benchmark)
endif()
