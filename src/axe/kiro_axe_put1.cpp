// Put1 hooks: an open, a put and a close in one call, emulated on a pseudo object handle.
#include "axe/kiro_axe.h"
#include "trace/tsxr_svc.h"
#include "util/stubs/orsk_stubs.h"
#include "util/xr/orsk_xr_args.h"

namespace {

// Nothing was put and the pseudo object is gone with the call: the failed put is audited
// when asked, and its record released; there is no close to audit.
void release_failed_put1(AxeConnState *state, XRINT32 cc) {
  AxeObjectRecord *record = kiro_axe_find_object(state, KIRO_AXE_PUT1_HANDLE);
  if (!record) return;
  if (!record->Unprotected && (record->AuditLevel & ORSK_AUDIT_FAILURE)) {
    tsxr_u32 status = kiro_axe_audit_call(record, state, KIRO_AXE_OP_CALL_PUT, 9, KIRO_AXE_ACTION_PUT, cc);
    if (status != 0)
      TSXR_DEBUG(tsxr_svc_handle_klx, TSXR_KLX_SUB_DEBUG, 1, "write to audit record failed, error 0x %x",
                 (unsigned)status);
  }
  kiro_axe_remove_object(state, KIRO_AXE_PUT1_HANDLE);
}

}  // namespace

void kiro_axe_put1_before(XrExitParms *parms, XrExitContext *ctx, XRHCONN *pHconn, XROD **ppObjDesc, XRMD **ppMsgDesc,
                          XrPutMsgOptions **ppPmo, XRINT32 *pBufferLength, void **ppBuffer, XRINT32 *cc, XRINT32 *rc) {
  AxeConnState *state = kiro_axe_state(parms);
  if (!kiro_axe_control_applies(parms, ctx)) {
    if (state) {
      state->put1_status = AxePut1Status::Ok;
      state->before_failed = false;
    }
    return;
  }
  if (!state) {
    kiro_axe_refuse(parms, state, cc, rc, KIRO_AXE_RC_UNEXPECTED);
    return;
  }
  // A call the middleware refuses for its arguments goes on untouched: it answers it.
  if (!ppObjDesc || !ppMsgDesc || !ppPmo || !pBufferLength || !ppBuffer ||
      orsk_xr_put1_args_error(*ppObjDesc, *ppMsgDesc, *ppPmo, *pBufferLength, *ppBuffer) != 0) {
    state->put1_status = AxePut1Status::Passed;
    state->before_failed = false;
    return;
  }
  XRINT32 options = XROO_OUTPUT;
  state->put1_hobj_ptr = &state->put1_hobj;
  kiro_axe_open_before(parms, ctx, pHconn, ppObjDesc, &options, &state->put1_hobj_ptr, cc, rc);
  state->put1_hobj = KIRO_AXE_PUT1_HANDLE;
  const bool open_refused = state->before_failed;
  kiro_axe_open_after(parms, ctx, pHconn, ppObjDesc, &options, &state->put1_hobj_ptr, cc, rc);
  if (open_refused || *cc == XRCC_FAILED) {
    // Refused by the open, or its record could not be kept (audit, memory).
    state->put1_status = AxePut1Status::Passed;
    kiro_axe_refuse(parms, state, cc, rc, *rc);
    return;
  }
  kiro_axe_put_before(parms, ctx, pHconn, &state->put1_hobj, ppMsgDesc, ppPmo, pBufferLength, ppBuffer, cc, rc);
  state->put1_status = state->before_failed ? AxePut1Status::PutRefused : AxePut1Status::Ok;
}

void kiro_axe_put1_after(XrExitParms *parms, XrExitContext *ctx, XRHCONN *pHconn, XROD **, XRMD **ppMsgDesc,
                         XrPutMsgOptions **ppPmo, XRINT32 *pBufferLength, void **ppBuffer, XRINT32 *cc, XRINT32 *rc) {
  AxeConnState *state = kiro_axe_state(parms);
  if (!state || !kiro_axe_control_applies(parms, ctx)) return;
  if (state->put1_status == AxePut1Status::Passed) {
    state->before_failed = false;
    return;
  }
  kiro_axe_put_after(parms, ctx, pHconn, &state->put1_hobj, ppMsgDesc, ppPmo, pBufferLength, ppBuffer, cc, rc);
  if (*cc == XRCC_FAILED) {
    release_failed_put1(state, *cc);
    return;
  }
  // The close is the exit's own: a close audit that fails after a stored message is a
  // warning, not a failure the caller would answer by putting again.
  XRINT32 close_options = 0, close_cc = *cc, close_rc = *rc;
  state->put1_hobj_ptr = &state->put1_hobj;
  kiro_axe_close_before(parms, ctx, pHconn, &state->put1_hobj_ptr, &close_options, &close_cc, &close_rc);
  kiro_axe_close_after(parms, ctx, pHconn, &state->put1_hobj_ptr, &close_options, &close_cc, &close_rc);
  if (*cc != XRCC_FAILED && close_cc != XRCC_OK) {
    *cc = XRCC_WARNING;
    *rc = close_rc;
  }
}
