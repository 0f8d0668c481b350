// Close hooks: audit the close and release the object's record.
#include "axe/kiro_axe.h"
#include "trace/tsxr_svc.h"
#include "util/stubs/orsk_stubs.h"

void kiro_axe_close_before(XrExitParms *parms, XrExitContext *ctx, XRHCONN *, XRHOBJ **ppHobj, XRINT32 *, XRINT32 *cc,
                           XRINT32 *rc) {
  AxeConnState *state = kiro_axe_state(parms);
  if (state) state->current = nullptr;
  if (!kiro_axe_control_applies(parms, ctx)) {
    if (state) state->before_failed = false;
    return;
  }
  const XRHOBJ hobj = ppHobj && *ppHobj ? **ppHobj : XRHO_UNUSABLE_HOBJ;
  AxeObjectRecord *record = kiro_axe_find_object(state, hobj);
  if (!record) {
    TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XROPEN, TSXR_SEV_ERROR, TSXR_XRM(1400), "%lx", 1ul);
    kiro_axe_refuse(parms, state, cc, rc, KIRO_AXE_RC_HOBJ);
    return;
  }
  state->before_failed = false;
  state->current = record;
}

void kiro_axe_close_after(XrExitParms *parms, XrExitContext *ctx, XRHCONN *, XRHOBJ **, XRINT32 *, XRINT32 *cc,
                          XRINT32 *rc) {
  if (!kiro_axe_control_applies(parms, ctx)) return;
  AxeConnState *state = kiro_axe_state(parms);
  if (!state) return;
  if (state->before_failed) {
    *cc = XRCC_FAILED;
    return;
  }
  AxeObjectRecord *record = state->current;
  state->current = nullptr;
  if (!record) return;
  const bool audited = !record->Unprotected;
  if (*cc == XRCC_FAILED) {
    // The object is still open: its record stays.
    if (audited && (record->AuditLevel & ORSK_AUDIT_FAILURE)) {
      tsxr_u32 status = kiro_axe_audit_call(record, state, KIRO_AXE_OP_CALL_N, 9, KIRO_AXE_ACTION_CLOSE, *cc);
      record->AznCreds = 0;  // a close record ends the handle's use, failed or not
      if (status != 0)
        TSXR_DEBUG(tsxr_svc_handle_klx, TSXR_KLX_SUB_DEBUG, 1, "write to audit record failed, error 0x %x",
                   (unsigned)status);
    }
    return;
  }
  if (audited && (record->AuditLevel & ORSK_AUDIT_SUCCESS)) {
    tsxr_u32 status = kiro_axe_audit_call(record, state, KIRO_AXE_OP_CALL_N, 0, KIRO_AXE_ACTION_CLOSE, *cc);
    if (status == 0) {
      record->AznCreds = 0;  // the close record ended the handle's use
    } else {
      TSXR_DEBUG(tsxr_svc_handle_klx, TSXR_KLX_SUB_DEBUG, 1, "write to audit record failed, error 0x %x",
                 (unsigned)status);
      // The object is closed all the same: a warning, so that the caller does not close it
      // again; its handle goes back with the record.
      *cc = XRCC_WARNING;
      *rc = KIRO_AXE_RC_NOT_AUTHORIZED;
    }
  }
  kiro_axe_remove_object(state, record->hobj);
}
