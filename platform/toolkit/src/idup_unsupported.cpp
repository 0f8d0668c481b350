// Entry points that no caller of this mechanism uses, hardware tokens and
// crypto-library switches: each fails with its reason, so that callers take
// their documented fallbacks.
#include "idup_internal.h"

using trm::fail;

namespace {

OM_uint32 unsupported(OM_uint32 *minor_status) { return fail(minor_status, GSS_S_UNAVAILABLE, VELD_R_NOT_SUPPORTED); }

}  // namespace

extern "C" {

OM_uint32 gss_inquire_cred_by_mech(OM_uint32 *m, gss_cred_id_t, gss_OID, gss_name_t *, OM_uint32 *, OM_uint32 *,
                                   int *) {
  return unsupported(m);
}
OM_uint32 gss_display_status(OM_uint32 *m, OM_uint32, int, gss_OID, OM_uint32 *, gss_buffer_t) {
  return unsupported(m);
}
OM_uint32 gss_indicate_mechs(OM_uint32 *m, gss_OID_set *) { return unsupported(m); }
OM_uint32 gss_inquire_mechs_for_name(OM_uint32 *m, gss_name_t, gss_OID_set *) { return unsupported(m); }
OM_uint32 gss_inquire_names_for_mech(OM_uint32 *m, gss_OID, gss_OID_set *) { return unsupported(m); }
OM_uint32 gss_canonicalize_name(OM_uint32 *m, gss_name_t, gss_OID, gss_name_t *) { return unsupported(m); }
OM_uint32 gss_compare_name(OM_uint32 *m, gss_name_t, gss_name_t, int *) { return unsupported(m); }
OM_uint32 gss_display_name(OM_uint32 *m, gss_name_t, gss_buffer_t, gss_OID *) { return unsupported(m); }
OM_uint32 gss_duplicate_name(OM_uint32 *m, gss_name_t, gss_name_t *) { return unsupported(m); }
OM_uint32 gss_export_name(OM_uint32 *m, gss_name_t, gss_buffer_t) { return unsupported(m); }
OM_uint32 gss_add_oid_set_member(OM_uint32 *m, gss_OID, gss_OID_set *) { return unsupported(m); }
OM_uint32 gss_oid_to_str(OM_uint32 *m, gss_OID, gss_buffer_t) { return unsupported(m); }
OM_uint32 gss_release_oid(OM_uint32 *m, gss_OID *) { return unsupported(m); }
OM_uint32 gss_str_to_oid(OM_uint32 *m, gss_buffer_t, gss_OID *) { return unsupported(m); }
OM_uint32 gss_test_oid_set_member(OM_uint32 *m, gss_OID, gss_OID_set, int *) { return unsupported(m); }

OM_uint32 idup_inquire_env(OM_uint32 *m, idup_env_t, gss_OID *, OM_uint32 *) { return unsupported(m); }
OM_uint32 idup_se_multibuffer_startprotect(OM_uint32 *m, idup_env_t, idup_se_protect_options *, idup_target_info *) {
  return unsupported(m);
}
OM_uint32 idup_se_multibuffer_endprotect(OM_uint32 *m, idup_env_t, gss_buffer_t) { return unsupported(m); }
OM_uint32 idup_se_multibuffer_startunprotect(OM_uint32 *m, idup_env_t, gss_buffer_t) { return unsupported(m); }
OM_uint32 idup_se_multibuffer_endunprotect(OM_uint32 *m, idup_env_t, idup_se_pidu_information *) {
  return unsupported(m);
}
OM_uint32 idup_se_process_buffer(OM_uint32 *m, idup_env_t, gss_buffer_t, gss_buffer_t) { return unsupported(m); }
OM_uint32 idup_release_buffer(OM_uint32 *m, gss_buffer_t) { return unsupported(m); }
OM_uint32 idup_release_buffer_content(OM_uint32 *m, gss_buffer_t) { return unsupported(m); }
OM_uint32 idup_release_name(OM_uint32 *m, gss_name_t *) { return unsupported(m); }
OM_uint32 idup_release_name_content(OM_uint32 *m, gss_name_t) { return unsupported(m); }
OM_uint32 idup_create_empty_name_set(OM_uint32 *m, idup_name_set_t *) { return unsupported(m); }
OM_uint32 idup_remove_name_set_member(OM_uint32 *m, gss_name_t, idup_name_set_t) { return unsupported(m); }
OM_uint32 idup_release_name_set(OM_uint32 *m, idup_name_set_t *) { return unsupported(m); }
OM_uint32 idup_set_entrust_compatability(int) { return VELD_R_NOT_SUPPORTED; }
OM_uint32 idup_get_entrust_compatability(int *) { return VELD_R_NOT_SUPPORTED; }
OM_uint32 convert_dn_to_user_name(OM_uint32 *m, gss_buffer_t, gss_buffer_t) { return unsupported(m); }
OM_uint32 trmveld_set_signer_cert_callback(idup_env_t, trmveld_cert_callback, void *) { return VELD_R_NOT_SUPPORTED; }

// No hardware accelerators exist here; the software path is always taken.
OM_uint32 trmveld_set_accelerator(idup_env_t, int) { return VELD_R_ACCELERATOR_NOT_SUPPORTED; }

// PKCS #11 tokens are not supported by this build: without a library name the
// token is reported as not loaded, with one as not present. Callers then use
// the key database.
OM_uint32 trmveld_open_pkcs11token(gss_buffer_t library, gss_buffer_t, gss_buffer_t, trmveld_pkcs11_token_t *token) {
  if (token != nullptr) *token = nullptr;
  if (library == nullptr || library->value == nullptr || library->length == 0) return VELD_R_PKCS11_LIBRARY_NOT_LOADED;
  return VELD_R_PKCS11_TOKEN_NOT_PRESENT;
}
OM_uint32 trmveld_close_pkcs11token(trmveld_pkcs11_token_t *token) {
  // No token can have been opened, so only a null handle is valid.
  return token == nullptr || *token == nullptr ? VELD_R_SUCCESS : VELD_R_INVALID_HANDLE;
}
OM_uint32 trmveld_import_name(gss_buffer_t, int, gss_name_t *name) {
  if (name != nullptr) *name = nullptr;
  return VELD_R_PKCS11_TOKEN_NOT_PRESENT;
}
OM_uint32 trmveld_add_pkcs11token_to_creds(veld_authenticator_t, trmveld_pkcs11_token_t) {
  return VELD_R_PKCS11_TOKEN_NOT_PRESENT;
}
OM_uint32 trmveld_add_pkcs11token_algorithm(idup_env_t, trmveld_pkcs11_token_t) {
  return VELD_R_PKCS11_TOKEN_NOT_PRESENT;
}

OM_uint32 trmveld_fips_on(void) { return VELD_R_FIPS_NOT_SUPPORTED; }
// RSA blinding stays on: these switches would only trade a side-channel defence for speed.
OM_uint32 trmveld_ybc_on(idup_env_t) { return VELD_R_NOT_SUPPORTED; }
OM_uint32 trmveld_ybc_non_blind(idup_env_t) { return VELD_R_NOT_SUPPORTED; }
OM_uint32 trmveld_software_non_blind(idup_env_t) { return VELD_R_NOT_SUPPORTED; }

}  // extern "C"
