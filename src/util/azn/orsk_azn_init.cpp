// Start and end of the authorization runtime.
#include <stdio.h>
#include <stdlib.h>

#include <atomic>
#include <mutex>

#include "common/getregval.h"
#include "util/azn/orsk_azn_cred.h"
#include "util/azn/orsk_azn_internal.h"

namespace {

// Set once the runtime is up: at the start, or later on the thread that tries again while the
// user directory is away, with connection threads reading it meanwhile.
std::atomic<bool> g_initialised{false};
std::atomic<const ConfigSettings *> g_settings{nullptr};
std::mutex g_init_mutex;  // one initialisation at a time

void log_azn_error(tsxr_u32 id, azn_status_t st) {
  TSXR_LOG(tsxr_svc_handle_xrd, TSXR_XRD_SUB_UTIL, TSXR_SEV_ERROR, id, "%x%x", azn_error_major(st),
           azn_error_minor(st));
  orsk_azn_log_error_text(st);
}

// The initialisation under the mutex. log_away: log a failure for want of the user directory
// as any other (the first try); later tries only trace it.
tsxr_u32 init_locked(const ConfigSettings *settings, bool log_away, bool *directory_away) {
  if (directory_away) *directory_away = false;
  if (g_initialised) return 0;
  // Kept also when the runtime is not up yet: the credential cache takes its lifetime from it,
  // and a later try its path.
  g_settings = settings;
  if (!settings || !settings->azn_config_file) {
    TSXR_LOG(tsxr_svc_handle_xrd, TSXR_XRD_SUB_UTIL, TSXR_SEV_ERROR, ORSK_AZN_NO_CONFIG_FILE, "");
    return ORSK_AZN_NO_CONFIG_FILE;
  }
  azn_attrlist_h_t init_list = AZN_C_INVALID_HANDLE;
  azn_status_t st = azn_attrlist_create(&init_list);
  if (st != AZN_S_COMPLETE) {
    log_azn_error(ORSK_AZN_INIT_LIST_FAILED, st);
    return ORSK_AZN_INIT_LIST_FAILED;
  }
  char *install = tsxr_reg_get_string(TSXR_PRODUCT_KEY, TSXR_INSTALL_PATH_VALUE);
  char path[TSXR_PATH_MAX];
  int n = snprintf(path, sizeof path, "%s/%s/%s", install ? install : "", "etc", "tsxrazn.conf");
  free(install);
  st = (n > 0 && static_cast<size_t>(n) < sizeof path) ? azn_attrlist_add_entry(init_list, azn_init_cfg_file, path)
                                                       : AZN_S_INVALID_ARGUMENT;
  if (st != AZN_S_COMPLETE) {
    TSXR_LOG(tsxr_svc_handle_xrd, TSXR_XRD_SUB_UTIL, TSXR_SEV_ERROR, ORSK_AZN_INIT_ADD_FAILED, "%s%x%x", "azn config",
             azn_error_major(st), azn_error_minor(st));
    orsk_azn_log_error_text(st);
    azn_attrlist_delete(&init_list);
    return ORSK_AZN_INIT_ADD_FAILED;
  }
  azn_attrlist_h_t info = AZN_C_INVALID_HANDLE;
  st = azn_initialize(init_list, &info);
  azn_attrlist_delete(&init_list);
  if (info != AZN_C_INVALID_HANDLE) azn_attrlist_delete(&info);
  if (st != AZN_S_COMPLETE) {
    const bool away = azn_error_major(st) == AZN_S_REGISTRY_ERROR;
    if (directory_away) *directory_away = away;
    if (log_away || !away)
      log_azn_error(ORSK_AZN_INIT_FAILED, st);
    else
      orsk_azn_log_error_text(st);
    return ORSK_AZN_INIT_FAILED;
  }
  g_initialised = true;
  TSXR_LOG(tsxr_svc_handle_xrd, TSXR_XRD_SUB_UTIL, TSXR_SEV_INFO, TSXR_XRD(412), "");
  return 0;
}

}  // namespace

const ConfigSettings *orsk_azn_settings(void) { return g_settings; }

tsxr_u32 orsk_azn_init(const ConfigSettings *settings, bool *directory_away) {
  std::lock_guard<std::mutex> lock(g_init_mutex);
  return init_locked(settings, true, directory_away);
}

tsxr_u32 orsk_azn_init_again(bool *directory_away) {
  std::lock_guard<std::mutex> lock(g_init_mutex);
  return init_locked(g_settings, false, directory_away);
}

tsxr_u32 orsk_azn_shutdown(void) {
  std::lock_guard<std::mutex> lock(g_init_mutex);
  if (!g_initialised) return 0;
  orsk_azn_creds_cache_free();
  tsxr_u32 result = 0;
  azn_status_t st = azn_shutdown();
  if (st != AZN_S_COMPLETE) {
    log_azn_error(TSXR_XRD(414), st);
    result = 1;
  } else {
    TSXR_LOG(tsxr_svc_handle_xrd, TSXR_XRD_SUB_UTIL, TSXR_SEV_INFO, TSXR_XRD(415), "");
  }
  g_initialised = false;
  g_settings = nullptr;
  return result;
}
