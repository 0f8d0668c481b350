/*
 * Destroying the record ends its use of a dynamic queue, then releases its decision handle; a
 * failed removal is logged and does not stop the release.
 */
#include "util/route/orsk_opened_queue.h"

#include "trace/tsxr_svc.h"
#include "util/stubs/orsk_stubs.h"
#include "util/xr/orsk_util.h"

OrskOpenedQueue::~OrskOpenedQueue() {
  if (!DynamicQName.empty()) {
    tsxr_u32 status = orsk_util_dynq_remove(ResolvedQMgrName.c_str(), DynamicQName.c_str());
    if (status != 0)
      TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XROPEN, TSXR_SEV_WARNING, TSXR_XRM(1316), "%lx",
               (unsigned long)status);
  }
  // Reading the handle and leaving 0 is one atomic step, so it is released once.
  if (const tsxr_i32 creds = AznCreds.exchange(0)) orsk_release_creds((tsxr_u64)(tsxr_i64)creds);
}
