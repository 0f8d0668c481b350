// Termination entry: exported for the queue manager, nothing to tear down.
#include "axe/kiro_axe.h"
#include "trace/tsxr_svc.h"

void kiro_axe_term(XrExitParms *, XrExitContext *, XRINT32 *, XRINT32 *) {
  TSXR_DEBUG(tsxr_svc_handle_klx, TSXR_KLX_SUB_DEBUG, 9, "%s : %d \nCII ENTRY: %s\n", __FILE__, __LINE__,
             "kiro_axe_term");
  TSXR_DEBUG(tsxr_svc_handle_klx, TSXR_KLX_SUB_DEBUG, 9, "%s : %d \nCII EXIT: %s\n", __FILE__, __LINE__,
             "kiro_axe_term");
}
