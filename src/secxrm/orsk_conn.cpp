// Secured connect and disconnect: the connection handle is recorded with the name of the
// queue manager it reached, whose coded character set the policy cache must know.
#include <stdlib.h>
#include <string.h>

#include "common/tsxr_fixed_name.h"
#include "secxrm/secxrm.h"
#include "trace/tsxr_svc.h"
#include "util/stubs/orsk_stubs.h"
#include "util/xr/orsk_qmhconn.h"
#include "util/xr/orsk_util.h"
#include "util/xr/orsk_xr_entries.h"

namespace {

const char kDefaultErrorQueue[] = "SYSTEM.DEAD.LETTER.QUEUE";

// The connect is undone: the caller's handle goes to the original's disconnect, and the
// caller gets the failure's codes.
void undo_connect(XRHCONN *pHconn, XRINT32 *pCompCode, XRINT32 *pReason, XRINT32 reason) {
  XRINT32 cc = XRCC_OK, rc = XRRC_NONE;
  orsk_xr_entries()->XRDISC(pHconn, &cc, &rc);
  *pCompCode = XRCC_FAILED;
  *pReason = reason;
}

// Asks the daemon for the error-handling queue, which primes its cache for the gets, and
// checks that a named one opens; neither failure stops the connect.
void check_error_queue(XRHCONN hconn, const char *qmgr) {
  std::string errorq;
  if (orsk_config_get_qmgr_errorq(qmgr, &errorq) != 0) {
    TSXR_DEBUG(tsxr_svc_handle_klx, TSXR_KLX_SUB_DEBUG, 1,
               "There's no error handling queue defined for queuemanager %s, using %s.", qmgr, kDefaultErrorQueue);
    return;
  }
  XRINT32 reason = 0;
  if (orsk_util_check_queue_open(hconn, errorq.c_str(), &reason) != ORSK_UTIL_OK)
    TSXR_DEBUG(tsxr_svc_handle_klx, TSXR_KLX_SUB_DEBUG, 1,
               "Error handling queue %s cannot be opened in queue manager %s, XR reason code %d.", errorq.c_str(), qmgr,
               (int)reason);
}

}  // namespace

void secxrm_connect(XRCHAR *QMgrName, XRCNO *pConnectOpts, bool extended, XRHCONN *pHconn, XRINT32 *pCompCode,
                    XRINT32 *pReason) {
  if (extended)
    orsk_xr_entries()->XRCONNX(QMgrName, pConnectOpts, pHconn, pCompCode, pReason);
  else
    orsk_xr_entries()->XRCONN(QMgrName, pHconn, pCompCode, pReason);
  if (*pCompCode == XRCC_FAILED) {
    TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XRCONN, TSXR_SEV_ERROR, TSXR_XRM(1200), "%d%d", (int)*pCompCode,
             (int)*pReason);
    return;
  }
  const XRINT32 connect_cc = *pCompCode, connect_rc = *pReason;
  if (QMgrName && QMgrName[0] == '*') {
    TSXR_DEBUG(tsxr_svc_handle_klx, TSXR_KLX_SUB_DEBUG, 1, "queue manager name is a group name, not supported yet");
    TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XRCONN, TSXR_SEV_ERROR, TSXR_XRM(1202), "");
    undo_connect(pHconn, pCompCode, pReason, XRRC_Q_MGR_NAME_ERROR);
    return;
  }
  // An empty name, or one of blanks, reached the default queue manager: it names itself, so
  // that no policy request names queue manager "".
  char name[XR_NAME_LENGTH + 1];
  tsxr_copy_fixed_name(QMgrName, XR_NAME_LENGTH, name);
  if (name[0] == '\0' && orsk_util_query_name_from_qmgr(*pHconn, XRCA_Q_MGR_NAME, name) != ORSK_UTIL_OK) {
    TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XRCONN, TSXR_SEV_ERROR, TSXR_XRM(1201), "");
    undo_connect(pHconn, pCompCode, pReason, XRRC_Q_MGR_NAME_ERROR);
    return;
  }
  check_error_queue(*pHconn, name);
  tsxr_u32 status = orsk_qmhconn_add(*pHconn, name);
  if (status != 0) {
    TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XRCONN, TSXR_SEV_ERROR, TSXR_XRM(1203), "%lx", (unsigned long)status);
    undo_connect(pHconn, pCompCode, pReason, XRRC_UNEXPECTED_ERROR);
    return;
  }
  tsxr_i32 ccsid = 0;
  if (orsk_config_get_qmgr_ccsid(name, &ccsid) == 0) return;
  int queried = orsk_util_query_long_from_qmgr(*pHconn, XRIA_CODED_CHAR_SET_ID, &ccsid);
  if (queried != ORSK_UTIL_OK) {
    if (extended) {
      TSXR_DEBUG(tsxr_svc_handle_klx, TSXR_KLX_SUB_DEBUG, 1, "Could not find CCSID for queue manager %s.", name);
    } else {
      TSXR_DEBUG(tsxr_svc_handle_klx, TSXR_KLX_SUB_DEBUG, 1, "Can't find out current CCSID");
      TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XRPUT, TSXR_SEV_ERROR, TSXR_XRM(1402), "%lx", (unsigned long)queried);
    }
  } else if ((status = orsk_config_set_qmgr_ccsid(name, ccsid)) != 0) {
    TSXR_DEBUG(tsxr_svc_handle_klx, TSXR_KLX_SUB_DEBUG, 1, "Couldn't set CCSID for queue manager %s.", name);
    TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XRCONFIG, TSXR_SEV_ERROR, TSXR_XRM(1627), "%s%lx", name,
             (unsigned long)status);
  } else {
    *pCompCode = connect_cc;
    *pReason = connect_rc;
    return;
  }
  orsk_qmhconn_remove(*pHconn);
  undo_connect(pHconn, pCompCode, pReason, XRRC_UNEXPECTED_ERROR);
}

void SEC_XRCONN(XRCHAR *QMgrName, XRHCONN *pHconn, XRINT32 *pCompCode, XRINT32 *pReason) {
  secxrm_connect(QMgrName, nullptr, false, pHconn, pCompCode, pReason);
}

void SEC_XRDISC(XRHCONN *pHconn, XRINT32 *pCompCode, XRINT32 *pReason) {
  const XRHCONN hconn = pHconn ? *pHconn : XRHC_UNUSABLE_HCONN;
  orsk_qmhconn_remove(hconn);
  orsk_xr_entries()->XRDISC(pHconn, pCompCode, pReason);
  // The queues of the connection are closed with it: what their contexts hold goes back.
  if (*pCompCode != XRCC_FAILED) secxrm_forget_connection(hconn);
}

SECXRM_SECURED_EXPORT(XRCONN, 4, SEC_XRCONN)
SECXRM_SECURED_EXPORT(zrtXRCONN, 4, SEC_XRCONN)
SECXRM_SECURED_EXPORT(XRDISC, 3, SEC_XRDISC)
