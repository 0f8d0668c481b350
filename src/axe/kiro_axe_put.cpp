// Put hooks: the caller's data is replaced by its protected form (the core's protection)
// for the middleware's put, and given back afterwards.
#include "axe/kiro_axe.h"
#include "trace/tsxr_svc.h"
#include "util/protect/orsk_protect.h"
#include "util/xr/orsk_xr_args.h"

namespace {

// Protects the message of a put on a protected queue; 0 or the refusal's reason.
XRINT32 protect(AxeConnState *state, AxeObjectRecord *record, XRHCONN hconn, XRMD *md, XRINT32 *pBufferLength,
                void **ppBuffer, bool channel_agent) {
  // May be null for a channel agent, because open_queue acquires the process credential for
  // applications only. The request then carries no environment and is marked in_clear.
  const PkiContext *pki = kiro_axe_pki();
  // The request only borrows its strings and the recipients from the state and the record, which
  // both outlive the call.
  const OrskProtectRequest request{.hconn = hconn,
                                   .qmgr_ccsid = state->qmgr_ccsid,
                                   .qmgr_name = state->qmgr_name,
                                   .queue = record->ResolvedQName.c_str(),
                                   .resolved_qmgr = record->ResolvedQMgrName.c_str(),
                                   .prot_level = record->ProtLevel,
                                   .sig_alg = record->SigQop,
                                   .enc_alg = record->EncQop,
                                   .target_info = record->TargetInfo.get(),
                                   .env = pki ? pki->env.get() : nullptr,
                                   .in_clear = channel_agent};
  // The length and buffer pointers are passed on so that the protected form can take the place of
  // the caller's data. state->put keeps what kiro_axe_put_after needs to give that data back.
  return orsk_protect_put(&request, md, pBufferLength, ppBuffer, &state->put);
}

}  // namespace

void kiro_axe_put_before(XrExitParms *parms, XrExitContext *ctx, XRHCONN *pHconn, XRHOBJ *pHobj, XRMD **ppMsgDesc,
                         XrPutMsgOptions **ppPmo, XRINT32 *pBufferLength, void **ppBuffer, XRINT32 *cc, XRINT32 *rc) {
  AxeConnState *state = kiro_axe_state(parms);
  if (!kiro_axe_control_applies(parms, ctx)) {
    if (state) state->before_failed = false;
    return;
  }
  if (!state) {
    kiro_axe_refuse(parms, state, cc, rc, KIRO_AXE_RC_UNEXPECTED);
    return;
  }
  // Cleared before the argument check, so that the after hook of a call passed through does not
  // work on the record of an earlier put.
  state->current = nullptr;
  // A call the middleware refuses for its arguments goes on untouched: it answers it.
  if (!ppMsgDesc || !ppPmo || !pBufferLength || !ppBuffer ||
      orsk_xr_put_args_error(*ppMsgDesc, *ppPmo, *pBufferLength, *ppBuffer) != 0) {
    state->before_failed = false;
    return;
  }
  // The put counts as failed until a path below clears the flag. A return that forgets to clear it
  // makes kiro_axe_put_after skip its work.
  state->before_failed = true;
  AxeObjectRecord *record = kiro_axe_find_object(state, pHobj ? *pHobj : XRHO_UNUSABLE_HOBJ);
  if (!record) {
    TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XRPUT, TSXR_SEV_ERROR, TSXR_XRM(1400), "%lx", 1ul);
    // A handle without a record was never decided on by the open hooks, so the put is refused and
    // not let through unprotected.
    kiro_axe_refuse(parms, state, cc, rc, KIRO_AXE_RC_HOBJ);
    return;
  }
  state->current = record;
  if (record->Unprotected) {
    // current stays set here although nothing is protected. The after hook recognises such a put
    // by the record's Unprotected flag.
    state->before_failed = false;
    return;
  }
  XRINT32 refusal = protect(state, record, pHconn ? *pHconn : XRHC_UNUSABLE_HCONN, *ppMsgDesc, pBufferLength, ppBuffer,
                            kiro_axe_is_channel_agent(state, ctx));
  if (refusal) {
    state->current = nullptr;
    kiro_axe_refuse(parms, state, cc, rc, refusal);
    return;
  }
  state->before_failed = false;
}

void kiro_axe_put_after(XrExitParms *parms, XrExitContext *ctx, XRHCONN *, XRHOBJ *, XRMD **ppMsgDesc,
                        XrPutMsgOptions **ppPmo, XRINT32 *pBufferLength, void **ppBuffer, XRINT32 *cc, XRINT32 *rc) {
  AxeConnState *state = kiro_axe_state(parms);
  if (!state) return;
  if (state->before_failed) {
    TSXR_DEBUG(tsxr_svc_handle_klx, TSXR_KLX_SUB_DEBUG, 3,
               "Error in kiro_axe_put_before detected, skipping kiro_axe_put_after");
    // The flag is used up here, so a refused put does not affect the after hook of a later call.
    state->before_failed = false;
    return;
  }
  if (kiro_axe_control_applies(parms, ctx) && state->current) {
    AxeObjectRecord *record = state->current;
    state->current = nullptr;
    const bool channel_agent = kiro_axe_is_channel_agent(state, ctx);
    // True when no protected buffer was put in place: an unprotected object, a queue with level
    // none, or a channel agent, whatever the queue's level.
    const bool in_clear = record->Unprotected || record->ProtLevel == ORSK_PROT_LEVEL_NONE || channel_agent;
    XRMD *md = ppMsgDesc ? *ppMsgDesc : nullptr;
    // Done before the completion code is looked at, because the caller must get its own buffer and
    // length back after a failed put as well.
    if (!in_clear) orsk_protect_put_restore(&state->put, pBufferLength, ppBuffer);
    if (*cc == XRCC_FAILED) {
      TSXR_DEBUG(tsxr_svc_handle_klx, TSXR_KLX_SUB_DEBUG, 1, "put failed with reason %d on queue %s of %s", (int)*rc,
                 record->ResolvedQName.c_str(), record->ResolvedQMgrName.c_str());
    } else if (!in_clear || channel_agent || !record->Unprotected) {
      // An application's put on an unprotected object does not get here and is neither logged nor
      // audited. A level none queue or a channel agent gives 1412, an integrity queue 1413 and a
      // privacy queue 1414.
      const tsxr_u32 message = in_clear                                         ? TSXR_XRM(1412)
                               : record->ProtLevel == ORSK_PROT_LEVEL_INTEGRITY ? TSXR_XRM(1413)
                                                                                : TSXR_XRM(1414);
      TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XRPUT, TSXR_SEV_INFO, message, "%s", record->ResolvedQName.c_str());
      if (record->AuditLevel & ORSK_AUDIT_SUCCESS) {
        // The descriptor's format is used for an unprotected object; otherwise the format comes
        // from the put state, where it was saved.
        const char *format = record->Unprotected && md ? md->Format : state->put.saved_format;
        tsxr_u32 status =
            kiro_axe_audit_put(record, state, state->put.options, md, ppPmo ? *ppPmo : nullptr, format, *cc, *rc);
        if (status != 0) {
          TSXR_DEBUG(tsxr_svc_handle_klx, TSXR_KLX_SUB_DEBUG, 1, "write to audit record failed, error 0x %x",
                     (unsigned)status);
          TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XRPUT, TSXR_SEV_ERROR, TSXR_XRM(1411), "%lx",
                   (unsigned long)status);
          // The message is on the queue: a warning, so the caller does not put it again.
          *cc = XRCC_WARNING;
          *rc = KIRO_AXE_RC_NOT_AUTHORIZED;
        }
      }
    }
  }
  // Must come after the audit, which still reads state->put.options. It also runs for puts that
  // were passed through.
  orsk_protect_release_options(&state->put);
}
