// The interceptors' road to the security toolkit's IDUP mechanism: the library is loaded at
// run time from the toolkit's install tree and its entry points bound by name into one
// process-wide table; on top of it, credential acquisition, the IDUP environment, single-buffer
// protect and unprotect, mapping a credential to a user through the daemon, and release.
//
// Results: orsk_idup_init 1 bound, 0 not; acquire, establish and inquire 0 success, 1
// failure; map 0 success or the mapping's answer; protect, unprotect, abolish and release the toolkit's major status (0 success).
#pragma once

#include "common/tsxr.h"
#include "trmveld_idup.h"

// The toolkit version the system is built for, and the library file of each version.
#define ORSK_IDUP_TOOLKIT_VERSION 7
#define ORSK_IDUP_LIBRARY_V7 "libtrm7veldidup.so"
#define ORSK_IDUP_LIBRARY_V6 "libtrm6veldidup.so"

// The 65 entry points, in binding order.
#define ORSK_IDUP_ENTRY_POINTS(X)                                                                                      \
  X(veld_establish_creds)                                                                                              \
  X(veld_abolish_creds)                                                                                                \
  X(gss_inquire_cred) X(gss_inquire_cred_by_mech) X(gss_release_cred) X(gss_display_status) X(gss_indicate_mechs) X(   \
      gss_inquire_mechs_for_name) X(gss_inquire_names_for_mech) X(gss_canonicalize_name) X(gss_compare_name)           \
      X(gss_display_name) X(gss_duplicate_name) X(gss_export_name) X(gss_import_name) X(gss_release_name) X(           \
          gss_release_buffer) X(gss_add_oid_set_member) X(gss_create_empty_oid_set) X(gss_oid_to_str)                  \
          X(gss_release_oid) X(gss_str_to_oid) X(gss_test_oid_set_member) X(idup_establish_env) X(idup_abolish_env) X( \
              idup_inquire_env) X(idup_se_singlebuffer_protect) X(idup_se_singlebuffer_unprotect)                      \
              X(idup_se_multibuffer_startprotect) X(idup_se_multibuffer_endprotect) X(                                 \
                  idup_se_multibuffer_startunprotect) X(idup_se_multibuffer_endunprotect) X(idup_se_process_buffer)    \
                  X(idup_acquire_cred_with_auth) X(idup_se_alloc_protect_options) X(idup_se_release_protect_options)   \
                      X(idup_se_alloc_pidu_information) X(idup_se_release_pidu_information) X(idup_release_buffer)     \
                          X(idup_release_buffer_content) X(idup_release_name) X(idup_release_name_content)             \
                              X(idup_create_empty_name_set) X(idup_add_name_set_member) X(idup_remove_name_set_member) \
                                  X(idup_release_name_set) X(idup_alloc_target_info) X(idup_release_target_info)       \
                                      X(VELDGetOID) X(idup_set_entrust_compatability)                                  \
                                          X(idup_get_entrust_compatability) X(convert_name_to_dn)                      \
                                              X(convert_dn_to_user_name) X(trmveld_set_signer_cert_callback)           \
                                                  X(trmveld_set_accelerator) X(trmveld_open_pkcs11token)               \
                                                      X(trmveld_close_pkcs11token) X(trmveld_import_name)              \
                                                          X(trmveld_import_recipient_cert)                             \
                                                              X(trmveld_add_pkcs11token_to_creds)                      \
                                                                  X(trmveld_add_pkcs11token_algorithm)                 \
                                                                      X(trmveld_fips_on) X(trmveld_ybc_on)             \
                                                                          X(trmveld_ybc_non_blind)                     \
                                                                              X(trmveld_software_non_blind)

// Written once by orsk_idup_init, read-only afterwards; the library is never unloaded. An
// entry the library does not export stays NULL.
struct IdupEntryTable {
  int toolkit_version;
  const char *library_name;
#define ORSK_IDUP_ENTRY_FIELD(name) decltype(&::name) name;
  ORSK_IDUP_ENTRY_POINTS(ORSK_IDUP_ENTRY_FIELD)
#undef ORSK_IDUP_ENTRY_FIELD
};

extern IdupEntryTable orsk_idup_table;

#define ORSK_IDUP_ENTRY_COUNT 65

#ifdef __cplusplus
extern "C" {
#endif

// Loads <toolkit InstallPath>/lib/<library> (the toolkit's key in the machine registry)
// and binds the entry points.
int orsk_idup_init(void);

// Key database and key label come from the interactive-login context when login is on;
// otherwise from the caller (the key database's stash file then gives the password). The
// PKCS #11 token is used when library, label and PIN are all given.
int orsk_idup_acquire_cred_with_auth(tsxr_i32 *pki_system, int reserved, const char *key_database,
                                     const char *key_label, const char *pkcs11_library, const char *pkcs11_token_label,
                                     const char *pkcs11_pin, trmveld_pkcs11_token_t *token, veld_authenticator_t *auth,
                                     gss_cred_id_t *cred);
int orsk_idup_establish_env(tsxr_i32 *pki_system, gss_cred_id_t cred, trmveld_pkcs11_token_t *token, idup_env_t *env);
OM_uint32 orsk_idup_se_singlebuffer_protect(tsxr_i32 *pki_system, idup_env_t env, idup_se_protect_options *options,
                                            idup_target_info *targets, gss_buffer_t input, int reserved,
                                            OM_uint32 *minor_status, gss_buffer_t token, void *reserved_out);
OM_uint32 orsk_idup_se_singlebuffer_unprotect(tsxr_i32 *pki_system, idup_env_t env, gss_buffer_t token,
                                              void *reserved_in, OM_uint32 *minor_status, gss_buffer_t output,
                                              idup_se_pidu_information *info, int reserved);
OM_uint32 orsk_idup_abolish_env(tsxr_i32 *pki_system, idup_env_t *env, OM_uint32 *minor_status);
OM_uint32 orsk_idup_release_cred(tsxr_i32 *pki_system, veld_authenticator_t *auth, gss_cred_id_t *cred,
                                 OM_uint32 *minor_status);
int orsk_idup_inquire_cred(tsxr_i32 *pki_system, gss_cred_id_t cred, gss_name_t *name, OM_uint32 *lifetime,
                           int reserved, gss_OID_set *mechs, OM_uint32 *minor_status);
// The access-management user of the credential's certificate; a heap text the caller frees.
// 0, or the mapping's answer (a reason of the mapping library, or the daemon link's status);
// TSXR_MAP_INVALID_CERT_DN when the credential gives no DN to map.
int orsk_idup_map_id(gss_cred_id_t cred, char **user);
// The first argument of every veld_establish_creds: stores and returns ~value.
int32_t orsk_idup_creds_callback(int32_t value, int32_t *result);

#ifdef __cplusplus
}
#endif
