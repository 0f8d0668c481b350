// Secured put-one: this library's own open, put and close, so that the open decides and the
// put protects. The original's put-one is never called.
#include "secxrm/secxrm.h"
#include "util/xr/orsk_xr_args.h"
#include "util/xr/orsk_xr_entries.h"

namespace {

// The context options of the put travel to the open; nothing else does.
constexpr XRINT32 kContextOptions =
    XRPMO_PASS_IDENTITY_CONTEXT | XRPMO_PASS_ALL_CONTEXT | XRPMO_SET_IDENTITY_CONTEXT | XRPMO_SET_ALL_CONTEXT;

}  // namespace

void SEC_XRPUT1(XRHCONN Hconn, XROD *pObjDesc, XRMD *pMsgDesc, XrPutMsgOptions *pPutMsgOpts, XRINT32 BufferLength,
                void *pBuffer, XRINT32 *pCompCode, XRINT32 *pReason) {
  // A call the middleware refuses for its arguments goes to it untouched.
  if (orsk_xr_put1_args_error(pObjDesc, pMsgDesc, pPutMsgOpts, BufferLength, pBuffer) != 0) {
    orsk_xr_entries()->XRPUT1(Hconn, pObjDesc, pMsgDesc, pPutMsgOpts, BufferLength, pBuffer, pCompCode, pReason);
    return;
  }
  const XRINT32 options = XROO_OUTPUT | (pPutMsgOpts ? pPutMsgOpts->Options & kContextOptions : 0);
  *pCompCode = XRCC_OK;
  *pReason = XRRC_NONE;
  XRHOBJ hobj = XRHO_UNUSABLE_HOBJ;
  XRINT32 cc = XRCC_OK, rc = XRRC_NONE;
  SEC_XROPEN(Hconn, pObjDesc, options, &hobj, &cc, &rc);
  if (cc == XRCC_FAILED) {
    *pCompCode = cc;
    *pReason = rc;
    return;
  }
  SEC_XRPUT(Hconn, hobj, pMsgDesc, pPutMsgOpts, BufferLength, pBuffer, &cc, &rc);
  if (cc != XRCC_OK) {
    *pCompCode = cc;
    *pReason = rc;
  }
  SEC_XRCLOSE(Hconn, &hobj, XRCO_NONE, &cc, &rc);
}

SECXRM_SECURED_EXPORT(XRPUT1, 8, SEC_XRPUT1)
