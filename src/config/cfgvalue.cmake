# Clear configuration values through the access-management runtime's administration API.
add_library(tsxr_cfgvalue STATIC ${CMAKE_CURRENT_LIST_DIR}/cfgvalue.cpp)
target_include_directories(tsxr_cfgvalue PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(tsxr_cfgvalue PUBLIC tsxr_accessmgr)
