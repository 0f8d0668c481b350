# Authorization (component 0x400) and configuration queries (component 0x800), part of the
# daemon's core.
target_sources(tsxrd_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/PolicyArgs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AuthznHandler.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ConfigHandler.cpp
)
target_link_libraries(tsxrd_core PUBLIC orsk_config orsk_azn_core)
target_link_libraries(tsxrd PRIVATE orsk_azn)

tsxr_add_gtest(tsxrd_policy_test LABEL daemon
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/authzn_handler_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/config_query_handler_test.cpp
  LIBS orsk_fake_azn tsxrd_core tsxrd_fake_map)

# The policy requests end to end: real policy store, test directory server, running daemon.
tsxr_add_gtest(tsxrd_policy_integration_test LABEL daemon
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/authzn_integration_test.cpp
  LIBS tsxrd_core tsxrd_fake_map xreg tsxr_test_support
  FIXTURE tsxr_slapd
  ENV TSXR_SLAPD_DIR=${TSXR_SLAPD_DIR})
target_compile_definitions(tsxrd_policy_integration_test PRIVATE TSXRD_PROGRAM="$<TARGET_FILE:tsxrd>"
  TSAMADMIN_PROGRAM="$<TARGET_FILE:tsamadmin>")
add_dependencies(tsxrd_policy_integration_test tsxrd tsamadmin)
