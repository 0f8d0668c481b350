// Secured put and put-one: the exit's put hooks protect the message around the middleware's put.
#include "axe/kiro_axe.h"
#include "cclient/axe_emu.h"

// Wraps a put in a before hook, the middleware's put and an after hook, run by
// tsxr_client_run_secured. The three share this function's parameters and locals by reference. A
// before hook can therefore point buffer at other data and change BufferLength, and the put sends
// that.
void SEC_XRPUT(XRHCONN Hconn, XRHOBJ Hobj, XRMD *pMsgDesc, XrPutMsgOptions *pPutMsgOpts, XRINT32 BufferLength,
               void *pBuffer, XRINT32 *pCompCode, XRINT32 *pReason) {
  XRMD *md = pMsgDesc;
  XrPutMsgOptions *pmo = pPutMsgOpts;
  // A copy of the pointer, so that a hook replacing it leaves the caller's own pointer alone.
  void *buffer = pBuffer;
  auto hook = [&](XR_PUT_EXIT *fn) {
    return [&, fn](XrExitParms *parms) {
      fn(parms, nullptr, &Hconn, &Hobj, &md, &pmo, &BufferLength, &buffer, pCompCode, pReason);
    };
  };
  tsxr_client_run_secured(
      Hconn, pCompCode, pReason, hook(kiro_axe_put_before),
      [&](XrExitParms *) { orsk_xr_entries()->XRPUT(Hconn, Hobj, md, pmo, BufferLength, buffer, pCompCode, pReason); },
      hook(kiro_axe_put_after));
}

// Put-one has no object handle, so its hooks get the object descriptor's address instead.
void SEC_XRPUT1(XRHCONN Hconn, XROD *pObjDesc, XRMD *pMsgDesc, XrPutMsgOptions *pPutMsgOpts, XRINT32 BufferLength,
                void *pBuffer, XRINT32 *pCompCode, XRINT32 *pReason) {
  XROD *od = pObjDesc;
  XRMD *md = pMsgDesc;
  XrPutMsgOptions *pmo = pPutMsgOpts;
  void *buffer = pBuffer;
  auto hook = [&](XR_PUT1_EXIT *fn) {
    return [&, fn](XrExitParms *parms) {
      fn(parms, nullptr, &Hconn, &od, &md, &pmo, &BufferLength, &buffer, pCompCode, pReason);
    };
  };
  tsxr_client_run_secured(
      Hconn, pCompCode, pReason, hook(kiro_axe_put1_before),
      [&](XrExitParms *) { orsk_xr_entries()->XRPUT1(Hconn, od, md, pmo, BufferLength, buffer, pCompCode, pReason); },
      hook(kiro_axe_put1_after));
}
