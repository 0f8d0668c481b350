// Secured get: unprotected and SYSTEM queues read through the original, audited as the queue
// asks; a protected queue's messages are checked before any reaches the caller.
#include <string.h>
#include <unistd.h>

#include "orsk_stubs.h"
#include "orsk_util.h"
#include "orsk_xr_entries.h"
#include "secxrm.h"
#include "tsxr_svc.h"

namespace {

constexpr tsxr_u32 kGetResult = AUDIT_OP_GET | AUDIT_KIND_CALL_RESULT;
constexpr tsxr_u32 kGetDone = 2;

tsxr_u32 audit_plain_get(const ObjectContext &c, const XRMD *md) {
  AuditRecord audit{};
  audit.creds = (tsxr_u64)(tsxr_i64)c.AznCreds;
  audit.qmgr = c.ResolvedQMgrName;
  audit.queue = c.ResolvedQName;
  audit.operation = kGetResult;
  audit.decision = kGetDone;
  audit.prot_level = (tsxr_u32)c.ProtLevel;
  char format[XR_FORMAT_LENGTH + 1] = {0};
  if (md) {
    audit.msg_id = md->MsgId;
    memcpy(format, md->Format, XR_FORMAT_LENGTH);
    audit.format = format;
  }
  audit.pid = (tsxr_i32)getpid();
  return orsk_audit(&audit, AUDIT_ACTION_XRGET, 0);
}

}  // namespace

void SEC_XRGET(XRHCONN Hconn, XRHOBJ Hobj, XRMD *pMsgDesc, XRGMO *pGetMsgOpts, XRINT32 BufferLength, void *pBuffer,
               XRINT32 *pDataLength, XRINT32 *pCompCode, XRINT32 *pReason) {
  ObjectContext *context =
      secxrm_call_context(Hconn, Hobj, BufferLength, TSXR_XRM_SUB_XRGET, TSXR_XRM(1500), pCompCode, pReason);
  if (!context) return;
  const ObjectContext &c = *context;
  if (c.ProtLevel != ORSK_PROT_LEVEL_NONE && !(c.ResolvedQName && orsk_util_is_system_queue(c.ResolvedQName))) {
    // Checking protected messages is not built yet: none is taken, none is delivered unchecked.
    TSXR_DEBUG(tsxr_svc_handle_klx, TSXR_KLX_SUB_DEBUG, 1, "no get of protected queue %s yet", c.ResolvedQName);
    *pCompCode = XRCC_FAILED;
    *pReason = XRRC_UNEXPECTED_ERROR;
    return;
  }
  orsk_xr_entries()->XRGET(Hconn, Hobj, pMsgDesc, pGetMsgOpts, BufferLength, pBuffer, pDataLength, pCompCode,
                           pReason);
  if ((c.AuditLevel & ORSK_AUDIT_SUCCESS) && *pReason != XRRC_NO_MSG_AVAILABLE) {
    tsxr_u32 status = audit_plain_get(c, pMsgDesc);
    if (status != 0) {
      TSXR_DEBUG(tsxr_svc_handle_klx, TSXR_KLX_SUB_DEBUG, 1, "Write to audit record failed, status 0x%x",
                 (unsigned)status);
      *pCompCode = XRCC_FAILED;
      *pReason = XRRC_NOT_AUTHORIZED;
    }
  }
}

SECXRM_SECURED_EXPORT(XRGET, 9, SEC_XRGET)
