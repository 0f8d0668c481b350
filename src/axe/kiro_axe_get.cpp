// Get hooks of the API exit over the core's get engine. The before hook prepares the
// application's get on a protected queue so that the first read never loses a message it
// cannot judge yet; the after hook (run before the middleware's data conversion) has the
// engine read the whole message if needed, check and unprotect it and hand the application
// the message as it was put, or move it to the error-handling queue behind a dead-letter
// header whose reason is 0.
#include "axe/kiro_axe.h"
#include "trace/tsxr_svc.h"
#include "util/get/orsk_get_engine.h"
#include "util/xr/orsk_xr_args.h"

namespace {

// The process credential's environment, built at the first need.
idup_env_t process_env(void *) { return kiro_axe_acquire_pki_once() == 0 ? kiro_axe_pki()->env.get() : nullptr; }

// The get passes untouched: a channel agent's, or one from an object without protection.
bool passes(const AxeConnState *state, const XrExitContext *ctx, const AxeObjectRecord *record) {
  return kiro_axe_is_channel_agent(state, ctx) || record->Unprotected || record->ProtLevel == ORSK_PROT_LEVEL_NONE;
}

}  // namespace

void kiro_axe_get_before(XrExitParms *parms, XrExitContext *ctx, XRHCONN *pHconn, XRHOBJ *pHobj, XRMD **ppMsgDesc,
                         XRGMO **ppGetMsgOpts, XRINT32 *pBufferLength, void **ppBuffer, XRINT32 **ppDataLength,
                         XRINT32 *cc, XRINT32 *rc) {
  AxeConnState *state = kiro_axe_state(parms);
  if (!state) return;
  state->current = nullptr;
  state->before_failed = false;
  if (!kiro_axe_control_applies(parms, ctx)) return;
  XRMD *md = ppMsgDesc ? *ppMsgDesc : nullptr;
  XRGMO *gmo = ppGetMsgOpts ? *ppGetMsgOpts : nullptr;
  // A call the middleware refuses for its arguments goes on untouched: it answers it.
  if (!pBufferLength || !ppBuffer || !ppDataLength ||
      orsk_xr_get_args_error(md, gmo, *pBufferLength, *ppBuffer, *ppDataLength) != 0)
    return;
  AxeObjectRecord *record = kiro_axe_find_object(state, pHobj ? *pHobj : XRHO_UNUSABLE_HOBJ);
  if (!record) {
    TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XRGET, TSXR_SEV_ERROR, TSXR_XRM(1500), "%lx", 1ul);
    return kiro_axe_refuse(parms, state, cc, rc, KIRO_AXE_RC_HOBJ);
  }
  state->current = record;
  if (passes(state, ctx, record)) return;

  orsk_get_prepare(&state->get, pHconn, md, gmo, pBufferLength, ppBuffer);
}

void kiro_axe_get_after(XrExitParms *parms, XrExitContext *ctx, XRHCONN *pHconn, XRHOBJ *pHobj, XRMD **ppMsgDesc,
                        XRGMO **ppGetMsgOpts, XRINT32 *pBufferLength, void **ppBuffer, XRINT32 **ppDataLength,
                        XRINT32 *cc, XRINT32 *rc) {
  AxeConnState *state = kiro_axe_state(parms);
  if (!state) return;
  if (state->before_failed) {
    TSXR_DEBUG(tsxr_svc_handle_klx, TSXR_KLX_SUB_DEBUG, 5,
               "Error detected in kiro_axe_get_before, skipping kiro_axe_get_after");
    state->before_failed = false;
    return;
  }
  AxeObjectRecord *record = state->current;
  state->current = nullptr;
  if (!record || !kiro_axe_control_applies(parms, ctx)) return;
  XRMD *md = *ppMsgDesc;
  XRINT32 *data_length = *ppDataLength;

  const OrskGetQueue queue = record->GetPolicy();
  const bool remote = state->channel_agent;
  if (passes(state, ctx, record)) {
    orsk_audit_plain_get(&queue, remote, md, cc, rc);
    return;
  }
  // The middleware converts what the hook hands back.
  const OrskGetRoute route{.hconn = *pHconn,
                           .qmgr_ccsid = state->qmgr_ccsid,
                           .qmgr_name = state->qmgr_name,
                           .qmgr_field = parms->QMgrName,
                           .errorq = state->errorq.empty() ? nullptr : state->errorq.c_str(),
                           .remote = remote,
                           .dead_letter_reason_from_check = false,
                           .env = process_env,
                           .env_context = nullptr,
                           .convert_data = false};
  orsk_get_complete(&state->get, &route, &queue, *pHobj, md, *ppGetMsgOpts, pBufferLength, ppBuffer, data_length, cc,
                    rc);
}
