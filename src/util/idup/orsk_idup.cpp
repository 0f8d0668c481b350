// Credentials, environment, single-buffer protection and credential mapping over the bound
// IDUP mechanism. No PIN or password is ever logged or traced; buffers that held them are
// wiped before they are freed.
#include <stdlib.h>
#include <string.h>

#include <mutex>
#include <string>

#include "common/tsxr_secret.h"
#include "trace/tsxr_dsp.h"
#include "trace/tsxr_svc.h"
#include "util/idup/orsk_idup.h"
#include "util/idup/orsk_owned.h"
#include "util/login/tsxr_ilogin.h"
#include "util/mapping/tsxr_map.h"
#include "util/stubs/orsk_stubs.h"

namespace {

// Longest DN, without terminator, that is sent for mapping; one of 512 characters is refused
// beforehand.
constexpr size_t kMaxDnLength = 511;
constexpr OM_uint32 kEnvLifetime = 3600;

#define IDUP_DEBUG(...) TSXR_DEBUG(tsxr_svc_handle_klx, TSXR_KLX_SUB_DEBUG, 1, __VA_ARGS__)

// The login context as the acquisition uses it; the password is wiped when it goes.
struct LoginContext {
  std::string key_label, key_database, password;
  bool present = false;
  ~LoginContext() { tsxr_wipe(password); }
  // Succeeds only if the login service answers 1; otherwise the texts stay empty and present stays
  // false. The three texts are copied, and the originals are handed to owners that let them go at
  // the end of the call.
  bool read() {
    char *label = nullptr, *database = nullptr, *secret = nullptr;
    if (tsxr_ilogin_get_context(&label, &database, &secret) != 1) return false;
    orsk::MallocText owned_label(label), owned_database(database);
    orsk::SecretText owned_secret(secret);
    key_label = label;
    key_database = database;
    password = secret;
    present = true;
    return true;
  }
};

gss_OID mechanism_oid() { return static_cast<gss_OID>(orsk_idup_table.VELDGetOID(VELD_OID_MECHANISM)); }

const char *reason_text(OM_uint32 minor) { return tsxr_name_of_mech_status(minor); }

// Covers what acquiring from a key database needs. The PKCS #11 entries are tested where they are
// used, so a toolkit without them can still serve key databases.
bool acquisition_entries_bound() {
  const IdupEntryTable &t = orsk_idup_table;
  return t.veld_establish_creds && t.VELDGetOID && t.gss_import_name && t.gss_release_name &&
         t.idup_acquire_cred_with_auth;
}

bool present(const char *text) { return text != nullptr && text[0] != '\0'; }

// Opens the PKCS #11 token and attaches it to the authenticator; the token handle stays
// NULL when it cannot be opened.
void attach_token(veld_authenticator_t auth, const char *library, const char *label, const char *pin,
                  trmveld_pkcs11_token_t *token) {
  const IdupEntryTable &t = orsk_idup_table;
  if (!t.trmveld_open_pkcs11token || !t.trmveld_add_pkcs11token_to_creds) {
    TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XROPEN, TSXR_SEV_ERROR, TSXR_XRM(1320), "%d", (int)VELD_R_NOT_SUPPORTED);
    *token = nullptr;
    return;
  }
  // Copies, because the toolkit's buffers take non-const pointers. The PIN's copy is wiped
  // straight after the call, before its result is tested.
  std::string lib(library), tok(label), secret(pin);
  // The lengths of library and label count the terminating NUL (a label of 5 characters is passed
  // as 6); the length of the PIN does not.
  gss_buffer_desc lib_buffer = {(OM_uint32)lib.size() + 1, lib.data()};
  gss_buffer_desc tok_buffer = {(OM_uint32)tok.size() + 1, tok.data()};
  gss_buffer_desc pin_buffer = {(OM_uint32)secret.size(), secret.data()};
  OM_uint32 rc = t.trmveld_open_pkcs11token(&lib_buffer, &tok_buffer, &pin_buffer, token);
  tsxr_wipe(secret);
  if (rc != 0) {
    TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XROPEN, TSXR_SEV_ERROR, TSXR_XRM(1320), "%d", (int)rc);
    *token = nullptr;
    return;
  }
  rc = t.trmveld_add_pkcs11token_to_creds(auth, *token);
  if (rc != 0) TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XROPEN, TSXR_SEV_ERROR, TSXR_XRM(1321), "%d", (int)rc);
}

// The ';' separators of a DN become ','; a leading ';' and an escaped "\;" stay.
std::string commas_for_semicolons(const std::string &dn) {
  std::string out = dn;
  // Starts at 1 because each ';' is judged by the character before it. "CN=a;O=b\;c" becomes
  // "CN=a,O=b\;c".
  for (size_t i = 1; i < out.size(); ++i) {
    if (out[i] == ';' && dn[i - 1] != '\\') out[i] = ',';
  }
  return out;
}

// One mapping request; the user as a malloc'd text (NULL when the daemon names none). An
// exception inside counts as a failed mapping.
tsxr_u32 map_dn(const std::string &dn, char **user) {
  try {
    std::string name;
    const tsxr_u32 status = tsxr_map_cert_get_user("default", nullptr, nullptr, dn.c_str(), &name);
    if (status != 0) return status;
    *user = name.empty() ? nullptr : strdup(name.c_str());
    // An empty name is a success that leaves *user NULL, so callers must test both. A name that
    // strdup could not copy gives 1.
    return name.empty() || *user ? 0 : 1;
  } catch (...) {
    IDUP_DEBUG("tsxrmap.dll raise exception, mapping failed");
    return 1;
  }
}

// The empty service set every environment is established with. The binding has no call that
// releases a set, so one set serves the whole process instead of one lost per environment.
OM_uint32 empty_service_set(OM_uint32 *minor, gss_OID_set *set) {
  static std::mutex mutex;
  static gss_OID_set shared = nullptr;
  // Held over test and creation, so two first callers cannot each make a set. While shared is
  // still NULL a later call tries again.
  std::lock_guard<std::mutex> lock(mutex);
  if (shared == nullptr) {
    OM_uint32 major = orsk_idup_table.gss_create_empty_oid_set(minor, &shared);
    if (major != 0) return major;
  }
  *set = shared;
  return 0;
}

}  // namespace

// Answers the toolkit with the bitwise complement of value, through result and as the return value
// alike: 0 gives -1, 5 gives -6.
int32_t orsk_idup_creds_callback(int32_t value, int32_t *result) {
  *result = (int32_t) ~(uint32_t)value;
  return *result;
}

// Works in a fixed order: interactive login if it is on, authenticator from the key database, PKCS
// #11 token if fully described, name, credential. *token must be NULL on entry: it is written only
// on the token path or on failure, yet its value decides which form of name is imported. Returns 0
// with the authenticator, the credential and any token now the caller's to release, or 1.
int orsk_idup_acquire_cred_with_auth(tsxr_i32 * /*pki_system*/, int /*reserved*/, const char *key_database,
                                     const char *key_label, const char *pkcs11_library, const char *pkcs11_token_label,
                                     const char *pkcs11_pin, trmveld_pkcs11_token_t *token, veld_authenticator_t *auth,
                                     gss_cred_id_t *cred) {
  if (!acquisition_entries_bound()) {
    IDUP_DEBUG("the IDUP mechanism is not bound, cannot acquire credentials");
    return 1;
  }
  const IdupEntryTable &t = orsk_idup_table;
  LoginContext login;
  std::string database = key_database ? key_database : "";
  std::string label = key_label ? key_label : "";
  if (tsxr_ilogin_is_on()) {
    if (!login.read()) {
      // No context yet, so the launcher gets a chance to create one. Whether the second read
      // worked is judged by login.present, not by its return value.
      try {
        tsxr_ilogin_run_launcher();
      } catch (...) {
        return 1;
      }
      login.read();
    }
    if (login.present) {
      database = login.key_database;
      label = login.key_label;
    } else if (present(key_database) && present(key_label)) {
      // Goes on with the database and label from the arguments; login.present is false, so no
      // password is passed below.
      IDUP_DEBUG("interactive login failed,will try stash file login");
    } else {
      IDUP_DEBUG("don't have enough information to logon");
      return 1;
    }
  }

  gss_buffer_desc db_buffer = {(OM_uint32)database.size(), database.data()};
  gss_buffer_desc pw_buffer = {(OM_uint32)login.password.size(), login.password.data()};
  OM_uint32 minor = 0;
  OM_uint32 major = t.veld_establish_creds(orsk_idup_creds_callback, database.empty() ? nullptr : &db_buffer,
                                           login.present ? &pw_buffer : nullptr, mechanism_oid(), &minor, auth);
  // Only the call above needs the password, so it is wiped before the result is looked at and no
  // return below leaves it behind.
  tsxr_wipe(login.password);
  if (major != 0) {
    IDUP_DEBUG("veld_establish_creds failed with reason code %d (%s)", (int)minor, reason_text(minor));
    return 1;
  }

  // A failed acquisition hands nothing back: what it opened is released again, the token
  // before the authenticator it is attached to.
  orsk::AuthenticatorPtr owned_auth(*auth);
  // Declared after owned_auth because locals are destroyed in reverse order.
  orsk::TokenPtr owned_token;
  // Clears only the caller's copies of the handles; the two owners still hold the real ones and
  // release them as the function returns.
  auto abandon = [&] {
    *auth = nullptr;
    *token = nullptr;
    return 1;
  };

  bool lib = present(pkcs11_library), tok = present(pkcs11_token_label), pin = present(pkcs11_pin);
  // The token is used only when library, label and PIN are all there. One or two of them bring a
  // warning, and the key database is used without a token.
  if (lib && tok && pin) {
    attach_token(*auth, pkcs11_library, pkcs11_token_label, pkcs11_pin, token);
    // If the token could not be opened this is NULL, and the acquisition falls back to the name
    // made from key database and label.
    owned_token.reset(*token);
  } else if (lib || tok || pin) {
    TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XROPEN, TSXR_SEV_WARNING, TSXR_XRM(1319), "");
  }

  gss_name_t name = nullptr;
  std::string input;
  // With a token the label alone is the name and its NUL is counted: "key1" is passed as 5 bytes.
  // The other form leaves the NUL out: "/db.kdb" and "key1" make 7 + 1 + 4 = 12 bytes.
  if (*token != nullptr) {
    if (label.empty() || !t.trmveld_import_name) return abandon();
    input = label;
    gss_buffer_desc input_buffer = {(OM_uint32)input.size() + 1, input.data()};
    OM_uint32 rc = t.trmveld_import_name(&input_buffer, 0, &name);
    if (rc != 0) {
      TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XROPEN, TSXR_SEV_ERROR, TSXR_XRM(1323), "%d", (int)rc);
      return abandon();
    }
  } else {
    // Without a token the name is "<key database>\n<key label>"; without a key database or a
    // label there is nothing to name.
    if (database.empty() || label.empty()) {
      IDUP_DEBUG("don't have enough information to logon");
      return abandon();
    }
    input = database + "\n" + label;
    gss_buffer_desc input_buffer = {(OM_uint32)input.size(), input.data()};
    if (t.gss_import_name(&minor, &input_buffer, mechanism_oid(), &name) != 0) {
      IDUP_DEBUG("gss_import_name failed with reason code %d (%s)", (int)minor, reason_text(minor));
      return abandon();
    }
  }
  orsk::NamePtr owned_name(name);
  gss_OID_set actual_mechs = nullptr;  // the three outputs are not used
  int actual_usage = 0;
  OM_uint32 lifetime = 0;
  major = t.idup_acquire_cred_with_auth(name, *auth, -1, static_cast<gss_OID_set>(t.VELDGetOID(VELD_OID_MECHANISM_SET)),
                                        0, &minor, cred, &actual_mechs, &actual_usage, &lifetime);
  if (major != 0) {
    IDUP_DEBUG("idup_acquire_cred_with_auth failed with reason code %d (%s)", (int)minor, reason_text(minor));
    return abandon();
  }
  // The handles now belong to the caller, so the owners must let go or they would release them on
  // return.
  owned_token.release();
  owned_auth.release();
  return 0;
}

// Every check that can fail the call comes before the environment is accepted as made. After that
// the result is 0 whatever the tuning steps report, so a caller who gets 0 has an environment to
// abolish, though perhaps without the accelerator or token algorithm asked for.
int orsk_idup_establish_env(tsxr_i32 *pki_system, gss_cred_id_t cred, trmveld_pkcs11_token_t *token, idup_env_t *env) {
  const IdupEntryTable &t = orsk_idup_table;
  tsxr_i32 accelerator = 0, crypto_mode = 0, rsa_blinding = 1;
  tsxr_u32 status = orsk_config_get_accelerator_id(&accelerator, &crypto_mode, &rsa_blinding);
  if (status != 0) {
    IDUP_DEBUG("Could not get accelerator information, reason 0x %8.8lx.", (unsigned long)status);
    return 1;
  }
  if (!t.gss_create_empty_oid_set || !t.idup_establish_env) return 1;
  OM_uint32 minor = 0;
  gss_OID_set services = nullptr;
  OM_uint32 major = empty_service_set(&minor, &services);
  if (major != 0) {
    IDUP_DEBUG("Failed to create empty OID set.");
    return (int)major;
  }
  if (*pki_system != ORSK_PKI_VELD) return 1;
  gss_OID actual_mech = nullptr;  // the three outputs are not used
  OM_uint32 lifetime = 0, flags = 0;
  major = t.idup_establish_env(cred, nullptr, nullptr, kEnvLifetime, 0, &minor, env, &actual_mech, &lifetime, &flags,
                               services);
  if (major != 0) {
    IDUP_DEBUG("idup_establish_env failed with reason %d (%s)", (int)minor, reason_text(minor));
    return 1;
  }
  // Crypto-library switches: each only reported when it fails; the environment stays usable.
  if (t.toolkit_version == 6 && crypto_mode) {
    // In this mode blinding chooses between two switches, one of which is always wanted. Outside
    // it only turning blinding off takes a call, so leaving it on calls nothing.
    if (rsa_blinding) {
      if (!t.trmveld_ybc_on) {
        IDUP_DEBUG("Unable to enable YBC, trmveld_ybc_on() not found in %s", t.library_name);
      } else if (OM_uint32 rc = t.trmveld_ybc_on(*env)) {
        IDUP_DEBUG("trmveld_ybc_on failed with return code %d", (int)rc);
      }
    } else if (!t.trmveld_ybc_non_blind) {
      IDUP_DEBUG("Unable to disable RSA blinding, trmveld_ybc_non_blind() not found in %s", t.library_name);
    } else if (OM_uint32 rc = t.trmveld_ybc_non_blind(*env)) {
      IDUP_DEBUG("trmveld_ybc_non_blind failed with return code %d", (int)rc);
    }
  } else if (!rsa_blinding) {
    if (!t.trmveld_software_non_blind) {
      IDUP_DEBUG("Unable to disable RSA blinding, trmveld_software_non_blind() not found in %s", t.library_name);
    } else if (OM_uint32 rc = t.trmveld_software_non_blind(*env)) {
      IDUP_DEBUG("trmveld_software_non_blind failed with return code %d", (int)rc);
    }
  }
  // Device codes of the two accelerators; any other value means none.
  int device = accelerator == ORSK_ACCELERATOR_NCIPHER ? 201 : accelerator == ORSK_ACCELERATOR_RAINBOW ? 101 : 0;
  if (device != 0 && (!t.trmveld_set_accelerator || t.trmveld_set_accelerator(*env, device) != 0)) {
    IDUP_DEBUG("Warning: Activate hardware accelerator failed.");
  }
  if (token != nullptr && *token != nullptr) {
    // A missing entry is given a status of its own, so that it is logged in the same way as a
    // failed call.
    OM_uint32 rc = t.trmveld_add_pkcs11token_algorithm ? t.trmveld_add_pkcs11token_algorithm(*env, *token)
                                                       : (OM_uint32)VELD_R_NOT_SUPPORTED;
    if (rc != 0) TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XROPEN, TSXR_SEV_ERROR, TSXR_XRM(1322), "%d", (int)rc);
  }
  return 0;
}

// Hands the toolkit's major status back unchanged. For ORSK_PKI_NONE it returns 0 without writing
// token or minor_status, so the caller must not take them for results in that case.
OM_uint32 orsk_idup_se_singlebuffer_protect(tsxr_i32 *pki_system, idup_env_t env, idup_se_protect_options *options,
                                            idup_target_info *targets, gss_buffer_t input, int /*reserved*/,
                                            OM_uint32 *minor_status, gss_buffer_t token, void *reserved_out) {
  if (*pki_system == ORSK_PKI_NONE) return 0;
  if (*pki_system != ORSK_PKI_VELD || !orsk_idup_table.idup_se_singlebuffer_protect) return GSS_S_FAILURE;
  OM_uint32 major =
      orsk_idup_table.idup_se_singlebuffer_protect(env, options, targets, input, minor_status, token, reserved_out);
  if (major != 0) {
    IDUP_DEBUG("idup_se_singlebuffer_protect() failed with return code %d, reason %d (%s).", (int)major,
               (int)*minor_status, reason_text(*minor_status));
  }
  return major;
}

// Follows the same rules as protection: ORSK_PKI_NONE returns 0 with output and info untouched,
// and another unknown kind or an unbound entry gives GSS_S_FAILURE.
OM_uint32 orsk_idup_se_singlebuffer_unprotect(tsxr_i32 *pki_system, idup_env_t env, gss_buffer_t token,
                                              void *reserved_in, OM_uint32 *minor_status, gss_buffer_t output,
                                              idup_se_pidu_information *info, int /*reserved*/) {
  if (*pki_system == ORSK_PKI_NONE) return 0;
  if (*pki_system != ORSK_PKI_VELD || !orsk_idup_table.idup_se_singlebuffer_unprotect) return GSS_S_FAILURE;
  OM_uint32 major = orsk_idup_table.idup_se_singlebuffer_unprotect(env, token, reserved_in, minor_status, output, info);
  if (major != 0) {
    IDUP_DEBUG("idup_se_singlebuffer_unprotect() failed withreturn code %d, reason %d (%s).", (int)major,
               (int)*minor_status, reason_text(*minor_status));
  }
  return major;
}

OM_uint32 orsk_idup_abolish_env(tsxr_i32 * /*pki_system*/, idup_env_t *env, OM_uint32 *minor_status) {
  if (!orsk_idup_table.idup_abolish_env) return GSS_S_FAILURE;
  return orsk_idup_table.idup_abolish_env(env, minor_status);
}

// The credential goes before the authenticator it was acquired with, and the authenticator only if
// that worked. For another PKI kind it returns 0 and releases nothing.
OM_uint32 orsk_idup_release_cred(tsxr_i32 *pki_system, veld_authenticator_t *auth, gss_cred_id_t *cred,
                                 OM_uint32 *minor_status) {
  if (*pki_system != ORSK_PKI_VELD) return 0;
  const IdupEntryTable &t = orsk_idup_table;
  // Both entries are tested up front, so the credential is not released when the authenticator
  // could not follow.
  if (!t.gss_release_cred || !t.veld_abolish_creds) return GSS_S_FAILURE;
  OM_uint32 major = t.gss_release_cred(minor_status, cred);
  if (major != 0) {
    IDUP_DEBUG("release credential failed, reason %ld (%s)", (long)*minor_status, reason_text(*minor_status));
    return major;
  }
  major = t.veld_abolish_creds(auth, minor_status);
  if (major != 0) {
    IDUP_DEBUG("abolish veld creds failed, reason %ld (%s)", (long)*minor_status, reason_text(*minor_status));
  }
  return major;
}

// Sets *pki_system rather than reading it, and reduces the toolkit's status to 0 or 1; the usage
// is fetched but not passed on.
int orsk_idup_inquire_cred(tsxr_i32 *pki_system, gss_cred_id_t cred, gss_name_t *name, OM_uint32 *lifetime,
                           int /*reserved*/, gss_OID_set *mechs, OM_uint32 *minor_status) {
  *pki_system = ORSK_PKI_VELD;
  if (!orsk_idup_table.gss_inquire_cred) return 1;
  int usage = 0;
  return orsk_idup_table.gss_inquire_cred(minor_status, cred, name, lifetime, &usage, mechs) == 0 ? 0 : 1;
}

// Asks for the user with the DN's separators turned into commas, then, if that form has no user,
// with the DN as given. Returns 0 or a mapping reason. On 0 *user is a malloc'd text for the
// caller to free, or NULL when nobody is named. The early failures do not write *user, so the
// caller should set it to NULL first.
int orsk_idup_map_id(gss_cred_id_t cred, char **user) {
  const IdupEntryTable &t = orsk_idup_table;
  if (!t.convert_name_to_dn || !t.gss_release_buffer) return TSXR_MAP_INVALID_CERT_DN;
  OM_uint32 minor = 0;
  orsk::ToolkitBuffer dn_buffer;
  // Success is judged by the buffer alone: no value or a length of 0 means there is no DN.
  t.convert_name_to_dn(&minor, cred, dn_buffer.get());
  if (dn_buffer->value == nullptr || dn_buffer->length == 0) {
    IDUP_DEBUG("convert_name_to_dn() failed, can't get DN from credential, VELD reason %ld (%s).", (long)minor,
               reason_text(minor));
    return TSXR_MAP_INVALID_CERT_DN;
  }
  // Stops at a NUL or at the buffer's length, whichever comes first, so "CN=a" gives 4 characters
  // whether its length is 4 or 5.
  std::string as_given(static_cast<const char *>(dn_buffer->value),
                       strnlen(static_cast<const char *>(dn_buffer->value), dn_buffer->length));
  dn_buffer.reset();
  if (as_given.size() > kMaxDnLength) {
    IDUP_DEBUG("the credential's DN is longer than %zu characters, mapping failed", kMaxDnLength);
    return TSXR_MAP_INVALID_CERT_DN;
  }
  std::string with_commas = commas_for_semicolons(as_given);
  // If this request could not be answered, its status is returned without a second try, because
  // the caller takes such a reason to mean that the user is undecided and not missing. After a
  // verdict the second request's status replaces this one.
  tsxr_u32 status = map_dn(with_commas, user);
  // The DN's other form is worth asking only when the first had no user.
  if (status != 0 && tsxr_map_reason_is_verdict(status)) status = map_dn(as_given, user);
  if (status != 0) {
    IDUP_DEBUG("%s-%d\nPKI mapping failed for both %s and %s, reason %s.", __FILE__, __LINE__, with_commas.c_str(),
               as_given.c_str(), tsxr_name_of_map_reason((int)status));
    return (int)status;
  }
  return 0;
}
