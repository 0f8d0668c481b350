// A mechanism library that records what the acquisition hands to it, so that the tests see
// the exact buffers (lengths and bytes) of each call.
#include <string.h>

#include <string>

#include "trmveld_idup.h"

namespace {
// Writes the buffers handed to the credential calls into one process-wide text log and answers
// each call with success and a dummy handle. A test clears the log, runs an acquisition and reads
// the lines in call order. Calls that release something only null the handle and leave no line.
// The log has no lock, so calls have to come from one thread at a time.
std::string g_log;
int g_marker;
// A one-byte OID, so that VELDGetOID has a non-null answer for whatever it is asked.
gss_OID_desc g_mech = {1, const_cast<char *>("\x01")};

// One line per buffer: its counted length and bytes (NUL and newline written as \0 and \n),
// and, when the counted bytes do not end in a NUL, whether one follows them.
void record(const char *call, const gss_buffer_t buffer) {
  // A null buffer pointer is logged as "none", which keeps it apart from an empty buffer, logged
  // with length 0.
  g_log += call;
  if (buffer == nullptr) {
    g_log += " none\n";
    return;
  }
  const char *bytes = static_cast<const char *>(buffer->value);
  g_log += ' ';
  g_log += std::to_string(buffer->length);
  g_log += " [";
  for (OM_uint32 i = 0; i < buffer->length; ++i) {
    g_log += bytes[i] == '\0' ? std::string("\\0") : bytes[i] == '\n' ? std::string("\\n") : std::string(1, bytes[i]);
  }
  g_log += "]";
  // Looks one byte past the count, so value must have length + 1 readable bytes unless the counted
  // bytes end in NUL. "alice" with length 5 and a terminator gives "5 [alice] +nul"; with length 6
  // it gives "6 [alice\0]" and no suffix.
  if (buffer->length == 0 || bytes[buffer->length - 1] != '\0') g_log += bytes[buffer->length] == '\0' ? " +nul" : " -";
  g_log += "\n";
}
template <typename T>
T *marker() {
  // Handles of all types point at the same int. They are only good for null checks and must not be
  // dereferenced.
  return reinterpret_cast<T *>(&g_marker);
}
}  // namespace

extern "C" {
// The pointer is into g_log and holds only until the next recorded call or reset.
TRM_API const char *recording_toolkit_log() { return g_log.c_str(); }
TRM_API void recording_toolkit_reset() { g_log.clear(); }

TRM_API void *VELDGetOID(int) { return &g_mech; }
TRM_API OM_uint32 veld_establish_creds(veld_creds_callback, gss_buffer_t kdb_path, gss_buffer_t password, gss_OID,
                                       OM_uint32 *minor_status, veld_authenticator_t *auth) {
  record("kdb", kdb_path);
  record("password", password);
  *minor_status = 0;
  *auth = marker<trm_auth>();
  return GSS_S_COMPLETE;
}
TRM_API OM_uint32 veld_abolish_creds(veld_authenticator_t *auth, OM_uint32 *minor_status) {
  *auth = nullptr;
  *minor_status = 0;
  return GSS_S_COMPLETE;
}
TRM_API OM_uint32 trmveld_open_pkcs11token(gss_buffer_t library, gss_buffer_t token_label, gss_buffer_t pin,
                                           trmveld_pkcs11_token_t *token) {
  record("p11-library", library);
  record("p11-label", token_label);
  record("p11-pin", pin);
  *token = marker<trm_pkcs11_token>();
  return 0;
}
TRM_API OM_uint32 trmveld_close_pkcs11token(trmveld_pkcs11_token_t *token) {
  *token = nullptr;
  return 0;
}
TRM_API OM_uint32 trmveld_add_pkcs11token_to_creds(veld_authenticator_t, trmveld_pkcs11_token_t) { return 0; }
TRM_API OM_uint32 trmveld_import_name(gss_buffer_t key_label, int, gss_name_t *name) {
  // Tagged differently from gss_import_name, so the log shows which way the name was imported.
  record("token-name", key_label);
  *name = marker<trm_name>();
  return 0;
}
TRM_API OM_uint32 gss_import_name(OM_uint32 *minor_status, gss_buffer_t input, gss_OID, gss_name_t *name) {
  record("name", input);
  *minor_status = 0;
  *name = marker<trm_name>();
  return GSS_S_COMPLETE;
}
TRM_API OM_uint32 gss_release_name(OM_uint32 *minor_status, gss_name_t *name) {
  *name = nullptr;
  *minor_status = 0;
  return GSS_S_COMPLETE;
}
TRM_API OM_uint32 idup_acquire_cred_with_auth(gss_name_t, veld_authenticator_t, OM_int32, gss_OID_set, int,
                                              OM_uint32 *minor_status, gss_cred_id_t *cred, gss_OID_set *, int *,
                                              OM_uint32 *) {
  *minor_status = 0;
  *cred = marker<trm_cred>();
  return GSS_S_COMPLETE;
}
}
