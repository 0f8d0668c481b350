// The process credential: key database, toolkit credential, IDUP environment and the
// identity the credential maps to, built once at the first controlled open and kept.
#include <pwd.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "axe/kiro_axe.h"
#include "common/tsxr_secret.h"
#include "trace/tsxr_svc.h"
#include "util/idup/orsk_idup.h"
#include "util/login/tsxr_ilogin.h"
#include "util/stubs/orsk_stubs.h"

namespace {

std::mutex g_build_mutex;
std::atomic<PkiContext *> g_pki{nullptr};

const char *text_or_null(const std::string &text) { return text.empty() ? nullptr : text.c_str(); }

tsxr_u32 acquire_pki(PkiContext **out) {
  PkiContext pki{};
  pki.pki_system = ORSK_PKI_VELD;
  if (const passwd *pw = getpwuid(geteuid())) snprintf(pki.os_user, sizeof pki.os_user, "%s", pw->pw_name);

  std::string profile, label;
  if (orsk_config_get_user_profile_and_key("foo", pki.os_user, &profile, &label) != 0) {
    if (!tsxr_ilogin_is_on()) {
      TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XROPEN, TSXR_SEV_ERROR, TSXR_XRM(1624), "%s", pki.os_user);
      return TSXR_XRM(1624);
    }
    profile = "INTERACTIVE";
    label.clear();
  }
  OrskPkcs11Data pkcs11;
  if (profile == "pkcs11") {
    if (orsk_config_get_pkcs11_data(&pkcs11) != 0) {
      TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XROPEN, TSXR_SEV_INFO, TSXR_XRM(1318), "");
      return TSXR_XRM(1318);
    }
    TSXR_DEBUG(tsxr_svc_handle_klx, TSXR_KLX_SUB_DEBUG, 3, "PKCS #11 library %s, token %s", pkcs11.library.c_str(),
               pkcs11.token_label.c_str());
    profile = pkcs11.secondary_kdb;
  }
  // The context keeps them as heap texts, NULL when empty.
  pki.key_database = profile.empty() ? nullptr : strdup(profile.c_str());
  pki.key_label = label.empty() ? nullptr : strdup(label.c_str());

  tsxr_u32 status = orsk_idup_acquire_cred_with_auth(
      &pki.pki_system, 0, pki.key_database, pki.key_label, text_or_null(pkcs11.library),
      text_or_null(pkcs11.token_label), text_or_null(pkcs11.pin), &pki.token, &pki.authenticator, &pki.cred);
  if (status == 0 && orsk_idup_map_id(pki.cred, &pki.user) != 0) {
    TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XROPEN, TSXR_SEV_ERROR, TSXR_XRM(1307), "%lx", (unsigned long)1);
    OM_uint32 minor = 0;
    if (orsk_idup_release_cred(&pki.pki_system, &pki.authenticator, &pki.cred, &minor) != GSS_S_COMPLETE)
      TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XROPEN, TSXR_SEV_ERROR, TSXR_XRM(1300), "%d", (int)minor);
    status = TSXR_XRM(1307);
  } else if (status != 0) {
    TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XROPEN, TSXR_SEV_ERROR, TSXR_XRM(1306), "%lx", (unsigned long)status);
    TSXR_DEBUG(tsxr_svc_handle_klx, TSXR_KLX_SUB_DEBUG, 1, "no credential from key database %s, key label %s",
               pki.key_database ? pki.key_database : "", pki.key_label ? pki.key_label : "");
    status = TSXR_XRM(1306);
  }
  if (status == 0 && orsk_idup_establish_env(&pki.pki_system, pki.cred, &pki.token, &pki.env) != 0)
    status = TSXR_XRM(1306);
  if (status == 0) {
    *out = static_cast<PkiContext *>(malloc(sizeof(PkiContext)));
    if (*out) {
      **out = pki;
      return 0;
    }
    TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XROPEN, TSXR_SEV_ERROR, TSXR_XRM(1001), "");
    status = TSXR_XRM(1001);
  }
  free(pki.user);
  free(pki.key_database);
  free(pki.key_label);
  return status;
}

}  // namespace

const PkiContext *kiro_axe_pki(void) { return g_pki.load(); }

tsxr_u32 kiro_axe_acquire_pki_once(void) {
  if (g_pki.load()) {
    TSXR_DEBUG(tsxr_svc_handle_klx, TSXR_KLX_SUB_DEBUG, 5, "Already acquired credentials, reusing");
    return 0;
  }
  // One builder at a time; a caller that waited finds the published context, or builds
  // again when the first attempt failed.
  std::lock_guard<std::mutex> lock(g_build_mutex);
  if (g_pki.load()) return 0;
  TSXR_DEBUG(tsxr_svc_handle_klx, TSXR_KLX_SUB_DEBUG, 5, "No cached credentials, acquiring");
  PkiContext *pki = nullptr;
  tsxr_u32 status = acquire_pki(&pki);
  if (status == 0) g_pki.store(pki);
  return status;
}
