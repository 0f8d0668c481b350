// Secured put: the message of a protected queue goes to the original's put in its protected
// form (the core's protection), and the caller gets its own message and format back.
#include <string.h>
#include <unistd.h>

#include "secxrm/secxrm.h"
#include "trace/tsxr_svc.h"
#include "util/protect/orsk_protect.h"
#include "util/stubs/orsk_stubs.h"
#include "util/xr/orsk_util.h"
#include "util/xr/orsk_xr_args.h"
#include "util/xr/orsk_xr_entries.h"

namespace {

// One word carries both the verb and the kind of event, so the two flags are joined with a bitwise
// or.
constexpr tsxr_u32 kPutResult = AUDIT_OP_PUT | AUDIT_KIND_CALL_RESULT;
constexpr tsxr_u32 kPutDone = 2;

// Fills the record with pointers borrowed from the context, the descriptor and this frame's
// locals, so the orsk_audit call has to come before they go. Its status is handed back; the caller
// takes 0 as success.
tsxr_u32 audit_put(const ObjectContext &c, const OrskProtectedPut &put, const XRMD *md) {
  AuditProtInfo prot{};
  AuditRecord audit{};
  audit.creds = (tsxr_u64)(tsxr_i64)c.AznCreds;
  audit.qmgr = c.ResolvedQMgrName.c_str();
  audit.queue = c.ResolvedQName.c_str();
  audit.operation = kPutResult;
  audit.decision = kPutDone;
  audit.prot_level = (tsxr_u32)c.ProtLevel;
  // Without options prot_info stays null from the value-initialisation, and the record names no
  // algorithms.
  if (put.options) {
    prot.prot_operation = put.options->protection_service;
    prot.sign_alg = put.options->sign_qop;
    prot.enc_alg = put.options->enc_qop;
    audit.prot_info = &prot;
  }
  audit.msg_id = md->MsgId;
  // A format field is fixed-width and may fill all XR_FORMAT_LENGTH bytes with no terminator; the
  // extra zero byte ends the string.
  char format[XR_FORMAT_LENGTH + 1] = {0};
  memcpy(format, put.saved_format, XR_FORMAT_LENGTH);
  audit.format = format;
  audit.pid = (tsxr_i32)getpid();
  audit.recipients = c.AuditRecipients();
  return orsk_audit(&audit, AUDIT_ACTION_XRPUT, 0);
}

}  // namespace

// Protects into local copies of length and buffer, calls the original, undoes the descriptor
// changes, then audits and logs what was put.
void SEC_XRPUT(XRHCONN Hconn, XRHOBJ Hobj, XRMD *pMsgDesc, XrPutMsgOptions *pPutMsgOpts, XRINT32 BufferLength,
               void *pBuffer, XRINT32 *pCompCode, XRINT32 *pReason) {
  // A call the middleware refuses for its arguments goes to it untouched.
  if (orsk_xr_put_args_error(pMsgDesc, pPutMsgOpts, BufferLength, pBuffer) != 0) {
    orsk_xr_entries()->XRPUT(Hconn, Hobj, pMsgDesc, pPutMsgOpts, BufferLength, pBuffer, pCompCode, pReason);
    return;
  }
  // Held to the end of the call, whatever another thread closes meanwhile.
  const ObjectContextPtr context =
      secxrm_call_context(Hconn, Hobj, TSXR_XRM_SUB_XRPUT, TSXR_XRM(1400), pCompCode, pReason);
  // The lookup has already set the caller's codes, 2/2018 or 2/2019.
  if (!context) return;
  ObjectContext &c = *context;
  // Tested before anything else in the context is used, since a SYSTEM queue's context holds only
  // its name.
  if (orsk_util_is_system_queue(c.ResolvedQName.c_str())) {
    TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XRPUT, TSXR_SEV_INFO, TSXR_XRM(1401), "%s", c.ResolvedQName.c_str());
    orsk_xr_entries()->XRPUT(Hconn, Hobj, pMsgDesc, pPutMsgOpts, BufferLength, pBuffer, pCompCode, pReason);
    return;
  }
  // Looked up under the connection's queue manager, not the resolved one. On failure nothing is
  // put.
  tsxr_i32 ccsid = 0;
  tsxr_u32 status = orsk_config_get_qmgr_ccsid(c.QMgrName.c_str(), &ccsid);
  if (status != 0) {
    TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XRPUT, TSXR_SEV_ERROR, TSXR_XRM(1402), "%lx", (unsigned long)status);
    *pCompCode = XRCC_FAILED;
    *pReason = XRRC_NOT_AUTHORIZED;
    return;
  }
  // An integrity queue's message goes to no recipient.
  const OrskProtectRequest request{.hconn = Hconn,
                                   .qmgr_ccsid = ccsid,
                                   .qmgr_name = c.QMgrName.c_str(),
                                   .queue = c.ResolvedQName.c_str(),
                                   .resolved_qmgr = c.ResolvedQMgrName.c_str(),
                                   .prot_level = c.ProtLevel,
                                   .sig_alg = c.SigQop,
                                   .enc_alg = c.EncQop,
                                   .target_info = c.ProtLevel == ORSK_PROT_LEVEL_PRIVACY ? c.TargetInfo.get() : nullptr,
                                   .env = c.IdupEnv.get(),
                                   .in_clear = false};
  OrskProtectedPut put{};
  // Copies, so that protection can substitute its own buffer while the caller's arguments stay as
  // given.
  XRINT32 length = BufferLength;
  void *buffer = pBuffer;
  XRINT32 refusal = orsk_protect_put(&request, pMsgDesc, &length, &buffer, &put);
  // A nonzero result is itself the reason code, and the original's put is not reached.
  if (refusal) {
    *pCompCode = XRCC_FAILED;
    *pReason = refusal;
    return;
  }
  orsk_xr_entries()->XRPUT(Hconn, Hobj, pMsgDesc, pPutMsgOpts, length, buffer, pCompCode, pReason);
  // Runs before the completion code is looked at, so a failed put also gives the caller its format
  // back.
  if (c.ProtLevel != ORSK_PROT_LEVEL_NONE) orsk_protect_put_restore(&put, &length, &buffer);
  // A put that ended with a warning is audited and logged like a successful one.
  if (*pCompCode != XRCC_FAILED) {
    if (c.AuditLevel & ORSK_AUDIT_SUCCESS) {
      status = audit_put(c, put, pMsgDesc);
      if (status != 0) {
        TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XRPUT, TSXR_SEV_ERROR, TSXR_XRM(1411), "%lx", (unsigned long)status);
        // The message is on the queue: a warning, so that the caller does not put it again.
        *pCompCode = XRCC_WARNING;
        *pReason = XRRC_NOT_AUTHORIZED;
      }
    }
    // Any level other than none and integrity logs 1414.
    const tsxr_u32 message = c.ProtLevel == ORSK_PROT_LEVEL_NONE        ? TSXR_XRM(1412)
                             : c.ProtLevel == ORSK_PROT_LEVEL_INTEGRITY ? TSXR_XRM(1413)
                                                                        : TSXR_XRM(1414);
    TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XRPUT, TSXR_SEV_INFO, message, "%s", c.ResolvedQName.c_str());
  }
  // Comes after the audit, which still reads put.options, and is reached after a failed put too.
  orsk_protect_release_options(&put);
}

// The wrapper supplies local codes where the caller gave none, so SEC_XRPUT writes through both
// pointers unchecked.
SECXRM_SECURED_EXPORT(XRPUT, 8, SEC_XRPUT)
