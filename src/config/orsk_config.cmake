# The daemon's configuration cache and the answers to the configuration queries. The
# authorization runtime beneath comes from the user (orsk_azn, or a scripted one in tests).
add_library(orsk_config STATIC
  ${CMAKE_CURRENT_LIST_DIR}/orsk_config_monitor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/orsk_config.cpp
  ${CMAKE_CURRENT_LIST_DIR}/orsk_config_host.cpp
  ${CMAKE_CURRENT_LIST_DIR}/orsk_config_dump.cpp
  ${CMAKE_CURRENT_LIST_DIR}/orsk_config_query.cpp
)
target_include_directories(orsk_config PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(orsk_config PUBLIC tsxr_common tsxrd_settings orsk_azn_core tsxr_pki_ldap)

tsxr_add_gtest(config_cache_test LABEL daemon
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../util/azn/tests/update_time_stub.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/config_monitor_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/config_map_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/config_cache_test.cpp
  LIBS orsk_config orsk_fake_azn)
target_compile_definitions(config_cache_test PRIVATE TSXR_CONFIG_TEST_DIR="${CMAKE_CURRENT_LIST_DIR}/tests")
