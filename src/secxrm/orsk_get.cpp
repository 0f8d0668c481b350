// Secured get: unprotected and SYSTEM queues read through the original, audited as the queue
// asks; a protected queue's messages go through the core's get engine, which judges each one
// before the caller sees it and moves a rejected one to the error-handling queue with the
// check's reason, in a unit of work of its own.
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "secxrm/secxrm.h"
#include "trace/tsxr_svc.h"
#include "util/get/orsk_get_engine.h"
#include "util/idup/orsk_owned.h"
#include "util/stubs/orsk_stubs.h"
#include "util/xr/orsk_util.h"
#include "util/xr/orsk_xr_args.h"
#include "util/xr/orsk_xr_entries.h"

namespace {

// The opened queue's own protection environment.
idup_env_t context_env(void *context) { return static_cast<ObjectContext *>(context)->IdupEnv.get(); }

void protected_get(ObjectContext &c, XRHCONN Hconn, XRHOBJ Hobj, XRMD *pMsgDesc, XRGMO *pGetMsgOpts,
                   XRINT32 BufferLength, void *pBuffer, XRINT32 *pDataLength, XRINT32 *pCompCode, XRINT32 *pReason) {
  tsxr_i32 ccsid = 0;
  const char *qmgr = c.QMgrName.c_str();
  tsxr_u32 status = orsk_config_get_qmgr_ccsid(qmgr, &ccsid);
  if (status != 0) {  // nothing is taken without the header's character set
    TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XRCONFIG, TSXR_SEV_ERROR, TSXR_XRM(1626), "%s%lx", qmgr,
             (unsigned long)status);
    *pCompCode = XRCC_FAILED;
    *pReason = XRRC_NOT_AUTHORIZED;
    return;
  }
  std::string errorq_name;
  if (orsk_config_get_qmgr_errorq(qmgr, &errorq_name) != 0 || errorq_name.empty()) {
    TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XRGET, TSXR_SEV_ERROR, TSXR_XRM(1517), "");
    errorq_name.clear();
  }
  const char *errorq = errorq_name.empty() ? nullptr : errorq_name.c_str();
  char qmgr_field[XR_NAME_LENGTH] = {0};
  memcpy(qmgr_field, qmgr, std::min(c.QMgrName.size(), sizeof qmgr_field));
  const OrskGetRoute route{.hconn = Hconn,
                           .qmgr_ccsid = ccsid,
                           .qmgr_name = qmgr,
                           .qmgr_field = qmgr_field,
                           .errorq = errorq,
                           .remote = false,
                           .dead_letter_reason_from_check = true,
                           .env = context_env,
                           .env_context = &c,
                           .convert_data = true};
  const OrskGetQueue queue = c.GetPolicy();
  OrskGetCall call{};
  XRINT32 length = BufferLength;
  void *buffer = pBuffer;
  orsk_get_prepare(&call, &Hconn, pMsgDesc, pGetMsgOpts, &length, &buffer);
  orsk_xr_entries()->XRGET(Hconn, Hobj, pMsgDesc, pGetMsgOpts, length, buffer, pDataLength, pCompCode, pReason);
  orsk_get_complete(&call, &route, &queue, Hobj, pMsgDesc, pGetMsgOpts, &length, &buffer, pDataLength, pCompCode,
                    pReason);
}

}  // namespace

void SEC_XRGET(XRHCONN Hconn, XRHOBJ Hobj, XRMD *pMsgDesc, XRGMO *pGetMsgOpts, XRINT32 BufferLength, void *pBuffer,
               XRINT32 *pDataLength, XRINT32 *pCompCode, XRINT32 *pReason) {
  // A call the middleware refuses for its arguments goes to it untouched.
  if (orsk_xr_get_args_error(pMsgDesc, pGetMsgOpts, BufferLength, pBuffer, pDataLength) != 0) {
    orsk_xr_entries()->XRGET(Hconn, Hobj, pMsgDesc, pGetMsgOpts, BufferLength, pBuffer, pDataLength, pCompCode,
                             pReason);
    return;
  }
  // Held to the end of the call, whatever another thread closes meanwhile.
  const ObjectContextPtr context =
      secxrm_call_context(Hconn, Hobj, TSXR_XRM_SUB_XRGET, TSXR_XRM(1500), pCompCode, pReason);
  if (!context) return;
  ObjectContext &c = *context;
  if (c.ProtLevel != ORSK_PROT_LEVEL_NONE && !orsk_util_is_system_queue(c.ResolvedQName.c_str())) {
    protected_get(c, Hconn, Hobj, pMsgDesc, pGetMsgOpts, BufferLength, pBuffer, pDataLength, pCompCode, pReason);
    return;
  }
  orsk_xr_entries()->XRGET(Hconn, Hobj, pMsgDesc, pGetMsgOpts, BufferLength, pBuffer, pDataLength, pCompCode, pReason);
  const OrskGetQueue queue = c.GetPolicy();
  orsk_audit_plain_get(&queue, false, pMsgDesc, pCompCode, pReason);
}

SECXRM_SECURED_EXPORT(XRGET, 9, SEC_XRGET)
