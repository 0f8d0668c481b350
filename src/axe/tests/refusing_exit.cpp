// The API exit as built, for the tests in which the queue manager refuses the connections the
// exit makes of its own: while AXE_REFUSE_OWN_CONNECT is set in the process, every connect
// through the exit's entry table fails with 2/2059 (the application's own connects do not go
// through it). Defined with the function refusing_init in place of kiro_axe_init.
#include <stdlib.h>

#include "axe/kiro_axe.h"
#include "util/xr/orsk_xr_entries.h"

namespace {

void refusing_connect(XRCHAR *qmgr, XRHCONN *hconn, XRINT32 *cc, XRINT32 *rc) {
  if (getenv("AXE_REFUSE_OWN_CONNECT")) {
    *cc = XRCC_FAILED;
    *rc = XRRC_Q_MGR_NOT_AVAILABLE;
    return;
  }
  XRCONN(qmgr, hconn, cc, rc);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void refusing_init(XrExitParms *parms, XrExitContext *ctx,
                                                                     XRINT32 *cc, XRINT32 *rc) {
  kiro_axe_init(parms, ctx, cc, rc);
  if (*cc == XRCC_FAILED || orsk_xr_entries()->XRCONN == refusing_connect) return;
  OrskXrEntries entries = *orsk_xr_entries();
  entries.XRCONN = refusing_connect;
  orsk_xr_set_entries(&entries);
}
