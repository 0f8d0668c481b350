// Disconnect hook: the connection's state and every object record still open go.
#include "axe/kiro_axe.h"
#include "trace/tsxr_svc.h"

void kiro_axe_disc_after(XrExitParms *parms, XrExitContext *, XRHCONN **, XRINT32 *cc, XRINT32 *rc) {
  if (*cc == XRCC_FAILED) {
    TSXR_DEBUG(tsxr_svc_handle_klx, TSXR_KLX_SUB_DEBUG, 3, "disconnect failed with reason %d, state kept", (int)*rc);
    return;
  }
  AxeConnState *state = kiro_axe_state(parms);
  if (!state) return;
  kiro_axe_end_state(state);
  kiro_axe_set_state(parms, nullptr);
}
