# Audit requests (component 0x200) and the JMS-client protocol (KIROJH frames), part of the
# daemon's core.
target_sources(tsxrd_core PRIVATE ${CMAKE_CURRENT_LIST_DIR}/AuditHandler.cpp ${CMAKE_CURRENT_LIST_DIR}/JClientHandler.cpp)
target_link_libraries(tsxrd_core PUBLIC tsxr_audit tsxr_nvmsg orsk_config orsk_azn_core trm7km)

tsxr_add_gtest(tsxrd_jclient_test LABEL daemon
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/audit_handler_test.cpp ${CMAKE_CURRENT_LIST_DIR}/tests/jclient_handler_test.cpp
  LIBS tsxrd_core tsxrd_fake_map tsxr_test_support)
target_include_directories(tsxrd_jclient_test PRIVATE ${CMAKE_SOURCE_DIR}/platform/accessmgr/runtime/tests)

add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/fuzz)
