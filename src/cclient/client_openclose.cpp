// Secured open and close: the exit's open and close hooks around the middleware's calls.
#include "axe/kiro_axe.h"
#include "cclient/axe_emu.h"

// Runs an open or a close as three callbacks given to tsxr_client_run_secured: before hook,
// middleware call, after hook. The hooks get the addresses of the arguments and of local pointer
// copies, so whatever the before hook replaces is what the call and the after hook then use.
void SEC_XROPEN(XRHCONN Hconn, XROD *pObjDesc, XRINT32 Options, XRHOBJ *pHobj, XRINT32 *pCompCode, XRINT32 *pReason) {
  XROD *od = pObjDesc;
  XRHOBJ *hobj = pHobj;
  auto hook = [&](XR_OPEN_EXIT *fn) {
    return [&, fn](XrExitParms *parms) { fn(parms, nullptr, &Hconn, &od, &Options, &hobj, pCompCode, pReason); };
  };
  tsxr_client_run_secured(
      Hconn, pCompCode, pReason, hook(kiro_axe_open_before),
      [&](XrExitParms *) { orsk_xr_entries()->XROPEN(Hconn, od, Options, hobj, pCompCode, pReason); },
      hook(kiro_axe_open_after));
}

void SEC_XRCLOSE(XRHCONN Hconn, XRHOBJ *pHobj, XRINT32 Options, XRINT32 *pCompCode, XRINT32 *pReason) {
  XRHOBJ *hobj = pHobj;
  auto hook = [&](XR_CLOSE_EXIT *fn) {
    // fn is captured by value, since the parameter is gone once hook returns.
    return [&, fn](XrExitParms *parms) { fn(parms, nullptr, &Hconn, &hobj, &Options, pCompCode, pReason); };
  };
  tsxr_client_run_secured(
      Hconn, pCompCode, pReason, hook(kiro_axe_close_before),
      [&](XrExitParms *) { orsk_xr_entries()->XRCLOSE(Hconn, hobj, Options, pCompCode, pReason); },
      hook(kiro_axe_close_after));
}
