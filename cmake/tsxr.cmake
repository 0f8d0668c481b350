# tsxr_add_gtest(<name> LABEL <area> SOURCES <files...> [LIBS <targets...>] [ENV <VAR=value...>]
#                [FIXTURE <ctest fixture>] [DISPLAY] [PROPERTIES <ctest properties...>])
# One GoogleTest program whose cases are registered with CTest under the area's label.
# FIXTURE makes every case require that CTest fixture (its setup runs first). DISPLAY runs
# the cases on the display in force, else on a virtual one (tests/support/tsxr_with_display),
# one case at a time with no other test beside it. PROPERTIES are set on every case.
function(tsxr_add_gtest name)
  cmake_parse_arguments(T "DISPLAY" "LABEL;FIXTURE" "SOURCES;LIBS;ENV;PROPERTIES" ${ARGN})
  if(NOT T_LABEL)
    message(FATAL_ERROR "tsxr_add_gtest(${name}): LABEL is required")
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads ${T_LIBS})
  set(props LABELS ${T_LABEL} ${T_PROPERTIES})
  set(emulator "")
  if(T_ENV)
    # Through "cmake -E env", so that several variables reach both discovery and the run.
    set(emulator "${CMAKE_COMMAND};-E;env;${T_ENV}")
  endif()
  if(T_DISPLAY)
    # The windows of two cases must not cover each other while one is clicked, and a busy
    # machine must not hold up the display's events behind the clicks: one case alone.
    list(APPEND emulator "${PROJECT_SOURCE_DIR}/tests/support/tsxr_with_display")
    list(APPEND props RUN_SERIAL TRUE)
  endif()
  if(emulator)
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${emulator}")
  endif()
  if(T_FIXTURE)
    list(APPEND props FIXTURES_REQUIRED ${T_FIXTURE})
  endif()
  gtest_discover_tests(${name} NO_PRETTY_VALUES DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
endfunction()

# tsxr_add_exports_test(<shared library target> LABEL <area> EXPORTS <names...>)
# A test that the library exports exactly these names.
function(tsxr_add_exports_test target)
  cmake_parse_arguments(T "" "LABEL" "EXPORTS" ${ARGN})
  string(REPLACE ";" "\\;" expected "${T_EXPORTS}")
  add_test(NAME ${target}_exports
           COMMAND ${CMAKE_COMMAND} -DLIBRARY=$<TARGET_FILE:${target}> -DEXPECTED=${expected}
                   -P ${PROJECT_SOURCE_DIR}/cmake/check_exports.cmake)
  set_tests_properties(${target}_exports PROPERTIES LABELS ${T_LABEL})
endfunction()
