# The test directory server: one private slapd shared by every test that requires the CTest
# fixture tsxr_slapd (tsxr_add_gtest(... FIXTURE tsxr_slapd ENV TSXR_SLAPD_DIR=${TSXR_SLAPD_DIR})).
# The setup test starts it on free loopback ports with our schema, base.ldif and every LDIF
# handed to tsxr_slapd_ldif(); the cleanup test stops it. The fixture folder holds its URLs,
# the CA certificate and the generated passwords (see slapd/slapd_fixture.sh).
set(TSXR_SLAPD_DIR ${CMAKE_BINARY_DIR}/slapd-fixture CACHE INTERNAL "test directory server folder")
set(TSXR_SLAPD_LDIF_DIR ${CMAKE_BINARY_DIR}/slapd-ldif CACHE INTERNAL "extra LDIFs of the test directory")
set(TSXR_SLAPD_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/../slapd/slapd_fixture.sh)
file(MAKE_DIRECTORY ${TSXR_SLAPD_LDIF_DIR})

# tsxr_slapd_ldif(<file>...): load these entries into the test directory too.
function(tsxr_slapd_ldif)
  foreach(f IN LISTS ARGN)
    get_filename_component(abs ${f} ABSOLUTE)
    configure_file(${abs} ${TSXR_SLAPD_LDIF_DIR}/ COPYONLY)
  endforeach()
endfunction()

add_test(NAME accessmgr_slapd_start
         COMMAND ${TSXR_SLAPD_SCRIPT} start ${TSXR_SLAPD_DIR} ${TSXR_SLAPD_LDIF_DIR})
add_test(NAME accessmgr_slapd_stop COMMAND ${TSXR_SLAPD_SCRIPT} stop ${TSXR_SLAPD_DIR})
set_tests_properties(accessmgr_slapd_start PROPERTIES FIXTURES_SETUP tsxr_slapd LABELS accessmgr)
set_tests_properties(accessmgr_slapd_stop PROPERTIES FIXTURES_CLEANUP tsxr_slapd LABELS accessmgr)
