// Secured connect with connect options: the same as the plain connect over the original's
// XRCONNX, whose options pass unchanged.
#include "secxrm/secxrm.h"

void SEC_XRCONNX(XRCHAR *QMgrName, XRCNO *pConnectOpts, XRHCONN *pHconn, XRINT32 *pCompCode, XRINT32 *pReason) {
  secxrm_connect(QMgrName, pConnectOpts, true, pHconn, pCompCode, pReason);
}

SECXRM_SECURED_EXPORT(XRCONNX, 5, SEC_XRCONNX)
