/*
 * Builds the caller's credential step by step: the effective user's name leads to a key database
 * and label, these to a toolkit credential, and that to a mapped user. A step that fails logs and
 * returns a status, and the half-built object gives back whatever it already holds. The caller's
 * pointer is set only after the last step has succeeded. A question that could not be put is kept
 * apart from a negative answer, because it leaves open who the caller is.
 */
#include "util/idup/orsk_credential.h"

#include <pwd.h>
#include <string.h>
#include <unistd.h>

#include <new>

#include "trace/tsxr_svc.h"
#include "util/idup/orsk_idup.h"
#include "util/login/tsxr_ilogin.h"
#include "util/mapping/tsxr_map.h"
#include "util/stubs/orsk_stubs.h"

namespace orsk {

namespace {

// The effective user's name; empty when the system knows none (no profile is found for it).
std::string os_user() {
  const passwd *pw = getpwuid(geteuid());
  // Copied into the returned string, since a later getpwuid call may overwrite the record.
  return pw && pw->pw_name ? pw->pw_name : "";
}

// The pointer belongs to text and is good only while text lives unchanged.
const char *or_null(const std::string &text) { return text.empty() ? nullptr : text.c_str(); }

// The daemon could not be asked where user's keys are: nothing is known about the caller.
tsxr_u32 not_asked(const std::string &user, tsxr_u32 status) {
  TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XROPEN, TSXR_SEV_ERROR, TSXR_XRM(1334), "%s%lx", user.c_str(),
           static_cast<unsigned long>(status));
  return ORSK_CREDENTIAL_UNDECIDED;
}

}  // namespace

Credential::~Credential() {
  token_.reset();  // before the authenticator it is attached to
  // Both are NULL when nothing was acquired or the acquisition failed, and then there is nothing
  // to release.
  if (!auth_ && !cred_) return;
  tsxr_i32 pki = ORSK_PKI_VELD;
  OM_uint32 minor = 0;
  if (orsk_idup_release_cred(&pki, &auth_, &cred_, &minor) != GSS_S_COMPLETE)
    TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XROPEN, TSXR_SEV_ERROR, TSXR_XRM(1300), "%d", (int)minor);
}

int Credential::establish_env(EnvPtr *env) {
  tsxr_i32 pki = ORSK_PKI_VELD;
  // The call wants an address, so it gets a local copy of the handle; token_ stays the owner.
  trmveld_pkcs11_token_t token = token_.get();
  idup_env_t made = nullptr;
  if (orsk_idup_establish_env(&pki, cred_, &token, &made) != 0) return 1;
  env->reset(made);
  return 0;
}

tsxr_u32 Credential::acquire(const char *host, std::unique_ptr<Credential> *credential) {
  auto made = std::make_unique<Credential>();
  const std::string user = os_user();
  tsxr_u32 status = orsk_config_get_user_profile_and_key(host, user.c_str(), &made->key_database_, &made->key_label_);
  // Tested before the general failure, or an unanswered request would pass for "no profile" and,
  // under interactive login, carry on as "INTERACTIVE".
  if (orsk_not_asked(status)) return not_asked(user, status);
  if (status != 0) {
    if (!tsxr_ilogin_is_on()) {
      TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XRCONFIG, TSXR_SEV_ERROR, TSXR_XRM(1624), "%s", user.c_str());
      return TSXR_XRM(1624);
    }
    made->key_database_ = "INTERACTIVE";
    made->key_label_.clear();
  }

  OrskPkcs11Data pkcs11;
  if (made->key_database_ == "pkcs11") {
    if (const tsxr_u32 got = orsk_config_get_pkcs11_data(&pkcs11); got == ORSK_CONFIG_ACCESS_DENIED) {
      TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XROPEN, TSXR_SEV_ERROR, TSXR_XRM(1331), "%s", user.c_str());
      return TSXR_XRM(1331);
    } else if (orsk_not_asked(got)) {
      return not_asked(user, got);
    } else if (got != 0) {
      TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XROPEN, TSXR_SEV_INFO, TSXR_XRM(1318), "");
      return TSXR_XRM(1318);
    }
    TSXR_DEBUG(tsxr_svc_handle_klx, TSXR_KLX_SUB_DEBUG, 3, "PKCS #11 library %s, token %s", pkcs11.library.c_str(),
               pkcs11.token_label.c_str());
    // From here on the secondary database stands in for the word "pkcs11", both in the acquisition
    // and in what key_database() reports.
    made->key_database_ = pkcs11.secondary_kdb;
  }

  tsxr_i32 pki = ORSK_PKI_VELD;
  trmveld_pkcs11_token_t token = nullptr;
  if (orsk_idup_acquire_cred_with_auth(&pki, 0, or_null(made->key_database_), or_null(made->key_label_),
                                       or_null(pkcs11.library), or_null(pkcs11.token_label), or_null(pkcs11.pin),
                                       &token, &made->auth_, &made->cred_) != 0) {
    // A failed acquisition hands nothing back.
    made->auth_ = nullptr;
    // With both handles NULL the destructor returns early instead of trying to release them.
    made->cred_ = nullptr;
    TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XROPEN, TSXR_SEV_ERROR, TSXR_XRM(1306), "%lx", 1ul);
    TSXR_DEBUG(tsxr_svc_handle_klx, TSXR_KLX_SUB_DEBUG, 1, "no credential from key database %s, key label %s",
               made->key_database_.c_str(), made->key_label_.c_str());
    return TSXR_XRM(1306);
  }
  made->token_.reset(token);

  char *mapped = nullptr;
  const int mapping = orsk_idup_map_id(made->cred_, &mapped);
  if (mapping != 0 || !mapped) {
    free(mapped);
    // Only an answer about the DN says the caller has no user; when the directory (or the
    // daemon) could not be asked, who the caller is stays open.
    if (mapping != 0 && !tsxr_map_reason_is_verdict(static_cast<unsigned long>(mapping))) {
      TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XROPEN, TSXR_SEV_ERROR, ORSK_CREDENTIAL_UNDECIDED, "%lx",
               static_cast<unsigned long>(mapping));
      return ORSK_CREDENTIAL_UNDECIDED;
    }
    // Also reached when the mapping returns 0 but names nobody, which is an answer too.
    TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XROPEN, TSXR_SEV_ERROR, TSXR_XRM(1307), "%lx", 1ul);
    return TSXR_XRM(1307);
  }
  // Takes the malloc'd text before the string copy below, which may throw.
  MallocText owned_mapped(mapped);
  made->user_ = mapped;
  *credential = std::move(made);
  return 0;
}

tsxr_u32 acquire_credential(const char *host, std::unique_ptr<Credential> *credential) {
  // Running out of memory in any step becomes a status here; unwinding has by then destroyed the
  // half-built credential.
  try {
    return Credential::acquire(host, credential);
  } catch (const std::bad_alloc &) {
    TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XROPEN, TSXR_SEV_ERROR, TSXR_XRM(1001), "");
    return TSXR_XRM(1001);
  }
}

}  // namespace orsk
