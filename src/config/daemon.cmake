# The policy daemon's settings: table, value block, checks and the settings record.
add_library(tsxrd_settings STATIC ${CMAKE_CURRENT_LIST_DIR}/orsk_settings.cpp)
target_include_directories(tsxrd_settings PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(tsxrd_settings PUBLIC tsxr_common tsxr_cfgvalue)

tsxr_add_gtest(settings_test LABEL daemon
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/settings_test.cpp
  LIBS tsxrd_settings xreg_testing tsxr_test_support)
