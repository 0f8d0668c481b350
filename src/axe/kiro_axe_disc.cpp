// Disconnect hook: the connection's state and every object record still open go.
#include <stdlib.h>

#include "axe/kiro_axe.h"
#include "trace/tsxr_svc.h"

void kiro_axe_disc_after(XrExitParms *parms, XrExitContext *, XRHCONN **, XRINT32 *cc, XRINT32 *rc) {
  if (*cc == XRCC_FAILED) {
    TSXR_DEBUG(tsxr_svc_handle_klx, TSXR_KLX_SUB_DEBUG, 3, "disconnect failed with reason %d, state kept", (int)*rc);
    return;
  }
  AxeConnState *state = kiro_axe_state(parms);
  if (!state) return;
  free(state->errorq);
  while (state->objects) {
    AxeObjectNode *node = state->objects;
    state->objects = node->next;
    TSXR_DEBUG(tsxr_svc_handle_klx, TSXR_KLX_SUB_DEBUG, 1, "Found unfreed qinfo (no XRCLOSE): %s",
               node->record && node->record->name ? node->record->name : "");
    kiro_axe_free_object(node->record);
    free(node);
  }
  free(state->identity);
  free(state);
  kiro_axe_set_state(parms, nullptr);
}
