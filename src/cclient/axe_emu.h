// The queue manager's part around the API exit's hooks: a secured call on a connection holds
// its record for the whole call, resets the exit response, runs the before hook, the
// middleware's entry unless the hook asked to skip it, and the after hook (also after a
// skipped call: the after hooks know from their state that their before hook refused it).
#pragma once

#include "cclient/cclient.h"

// before, call and after each receive the connection's exit parameter area.
template <typename Before, typename Call, typename After>
void tsxr_client_run_secured(XRHCONN hconn, XRINT32 *cc, XRINT32 *rc, Before before, Call call, After after) {
  *cc = XRCC_OK;
  ClientConnRecord *record = nullptr;
  tsxr_hconn_acquire(hconn, &record, cc, rc);
  if (*cc == XRCC_FAILED) return;
  XrExitParms *parms = &record->ExitParms;
  parms->ExitResponse = XRXCC_OK;
  before(parms);
  if (parms->ExitResponse != XRXCC_SKIP_FUNCTION) call(parms);
  after(parms);
  tsxr_hconn_release(record);
}
