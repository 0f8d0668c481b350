// Audit records of the exit's calls, sent to the daemon.
#include <string.h>
#include <unistd.h>

#include "axe/kiro_axe.h"
#include "util/stubs/orsk_stubs.h"

namespace {

// Fills an AuditRecord from an object's record and passes it to orsk_audit, whose status goes back
// to the caller. One entry point takes operation, decision and action from its caller; the put
// variant fixes them and adds protection, message id, format and recipients. The names and other
// pointers are borrowed, so their owners have to outlive the orsk_audit call. Both raise the
// action by KIRO_AXE_ACTION_REMOTE for a channel agent's connection; a null state counts as local.
tsxr_i32 exit_action(const AxeConnState *state, tsxr_i32 action) {
  return state && state->channel_agent ? action + KIRO_AXE_ACTION_REMOTE : action;
}

// The message id of the put: the first put-message record's when the options carry one.
const unsigned char *put_msg_id(const XRMD *md, const XrPutMsgOptions *pmo) {
  if (pmo && pmo->Version >= XRPMO_VERSION_2 && pmo->RecsPresent > 0 && (pmo->PutMsgRecFields & XRPMRF_MSG_ID)) {
    const unsigned char *records = static_cast<const unsigned char *>(pmo->PutMsgRecPtr);
    // The offset counts from the start of the options structure and is used only when the record
    // pointer is null.
    if (!records) records = reinterpret_cast<const unsigned char *>(pmo) + pmo->PutMsgRecOffset;
    // The start of the record is taken as the id, so the message id has to be its first field.
    return records;
  }
  return md ? md->MsgId : nullptr;
}

}  // namespace

tsxr_u32 kiro_axe_audit_call(const AxeObjectRecord *record, const AxeConnState *state, tsxr_u32 operation,
                             tsxr_u32 decision, tsxr_i32 action, tsxr_i32 failed) {
  AuditRecord audit{};
  audit.creds = (tsxr_u64)(tsxr_i64)record->AznCreds.load();
  audit.qmgr = record->ResolvedQMgrName.c_str();
  audit.queue = record->ResolvedQName.c_str();
  audit.operation = operation;
  audit.decision = decision;
  audit.prot_level = (tsxr_u32)record->ProtLevel;
  audit.pid = (tsxr_i32)getpid();
  return orsk_audit(&audit, exit_action(state, action), failed);
}

tsxr_u32 kiro_axe_audit_put(const AxeObjectRecord *record, const AxeConnState *state,
                            const idup_se_protect_options *options, const XRMD *md, const XrPutMsgOptions *pmo,
                            const char *format, XRINT32, XRINT32) {
  AuditProtInfo prot{};
  AuditRecord audit{};
  audit.creds = (tsxr_u64)(tsxr_i64)record->AznCreds.load();
  audit.qmgr = record->ResolvedQMgrName.c_str();
  audit.queue = record->ResolvedQName.c_str();
  audit.operation = KIRO_AXE_OP_CALL_PUT;
  audit.decision = 2;
  audit.prot_level = (tsxr_u32)record->ProtLevel;
  if (options) {
    prot.prot_operation = options->protection_service;
    prot.sign_alg = options->sign_qop;
    prot.enc_alg = options->enc_qop;
    audit.prot_info = &prot;
  }
  audit.msg_id = put_msg_id(md, pmo);
  // The format is a fixed-width field that need not end in a zero, so the extra byte terminates
  // it. The buffer sits outside the if block because audit.format still points to it when
  // orsk_audit runs.
  char format_text[XR_FORMAT_LENGTH + 1] = {0};
  if (format) {
    memcpy(format_text, format, XR_FORMAT_LENGTH);
    audit.format = format_text;
  }
  audit.pid = (tsxr_i32)getpid();
  audit.recipients = record->AuditRecipients();
  return orsk_audit(&audit, exit_action(state, KIRO_AXE_ACTION_PUT), 0);
}
