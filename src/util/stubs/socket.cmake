# Loopback sockets between the interceptors and the policy daemon.
target_sources(tsxr_common PRIVATE ${CMAKE_CURRENT_LIST_DIR}/orsk_socket_util.cpp ${CMAKE_CURRENT_LIST_DIR}/orsk_daemon_link.cpp)

tsxr_add_gtest(socket_test LABEL common
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/socket_test.cpp
  LIBS tsxr_common tsxr_test_support)
