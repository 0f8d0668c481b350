# The daemon's PKI directory client.
find_library(TSXR_LDAP_LIB ldap REQUIRED)
find_library(TSXR_LBER_LIB lber REQUIRED)
add_library(tsxr_pki_ldap STATIC ${CMAKE_CURRENT_LIST_DIR}/tsxr_ldap.cpp)
target_include_directories(tsxr_pki_ldap PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(tsxr_pki_ldap PUBLIC tsxr_common tsxrd_settings PRIVATE ${TSXR_LDAP_LIB} ${TSXR_LBER_LIB})

find_package(OpenSSL REQUIRED)
tsxr_add_gtest(pki_ldap_test LABEL daemon
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/tsxr_ldap_test.cpp
  LIBS tsxr_pki_ldap tsxr_test_support OpenSSL::Crypto ${TSXR_LDAP_LIB} ${TSXR_LBER_LIB}
  FIXTURE tsxr_slapd ENV TSXR_SLAPD_DIR=${TSXR_SLAPD_DIR})
# The reconnect test restarts a private server of its own, started by the same script.
target_compile_definitions(pki_ldap_test PRIVATE
  TSXR_SLAPD_SCRIPT="${CMAKE_SOURCE_DIR}/platform/accessmgr/runtime/slapd/slapd_fixture.sh")
