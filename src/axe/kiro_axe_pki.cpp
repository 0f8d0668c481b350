// The process credential: the core's credential of the process's user and the IDUP
// environment on it, built once at the first controlled open and kept.
#include <atomic>
#include <mutex>
#include <new>

#include "axe/kiro_axe.h"
#include "trace/tsxr_svc.h"

namespace {

// The host text of the profile request: the process credential belongs to no queue manager.
constexpr const char kProfileHost[] = "foo";

std::mutex g_build_mutex;
std::atomic<PkiContext *> g_pki{nullptr};

tsxr_u32 acquire_pki(PkiContext **out) {
  std::unique_ptr<PkiContext> pki(new (std::nothrow) PkiContext);
  if (!pki) {
    TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XROPEN, TSXR_SEV_ERROR, TSXR_XRM(1001), "");
    return TSXR_XRM(1001);
  }
  if (tsxr_u32 status = orsk::acquire_credential(kProfileHost, &pki->credential)) return status;
  if (pki->credential->establish_env(&pki->env) != 0) return TSXR_XRM(1306);
  *out = pki.release();
  return 0;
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
