// An API exit for the competing-readers test, chained before kiro_axe: when a get's first
// read left a long message on the queue, another connection takes that message before
// kiro_axe reads it whole. It does so as often in all as AXE_THIEF_TIMES says when the get
// ends its first read (none while it is not set).
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "xrc.h"

namespace {

int g_taken = 0;  // messages taken so far

void take_first_message(XrExitParms *parms) {
  XRCHAR qm[XR_NAME_LENGTH];
  memcpy(qm, parms->QMgrName, sizeof qm);
  XRHCONN hconn = XRHC_UNUSABLE_HCONN;
  XRINT32 cc = XRCC_OK, rc = XRRC_NONE;
  XRCONN(qm, &hconn, &cc, &rc);
  if (cc == XRCC_FAILED) return;
  XROD od;
  xr_init_od(&od, XROD_VERSION_1);
  const char *queue = getenv("AXE_THIEF_QUEUE");
  if (queue) memcpy(od.ObjectName, queue, strnlen(queue, XR_NAME_LENGTH));
  XRHOBJ hobj = XRHO_UNUSABLE_HOBJ;
  XROPEN(hconn, &od, XROO_INPUT_SHARED, &hobj, &cc, &rc);
  if (cc != XRCC_FAILED) {
    XRMD md;
    xr_init_md(&md, XRMD_VERSION_2);
    XRGMO gmo;
    xr_init_gmo(&gmo, XRGMO_VERSION_2);
    gmo.Options = XRGMO_ACCEPT_TRUNCATED_MSG;
    std::vector<char> buffer(16);
    XRINT32 length = 0;
    XRGET(hconn, hobj, &md, &gmo, (XRINT32)buffer.size(), buffer.data(), &length, &cc, &rc);
    XRCLOSE(hconn, &hobj, XRCO_NONE, &cc, &rc);
  }
  XRDISC(&hconn, &cc, &rc);
}

void steal(XrExitParms *parms, XrExitContext *, XRHCONN *, XRHOBJ *, XRMD **, XRGMO **, XRINT32 *, void **, XRINT32 **,
           XRINT32 *cc, XRINT32 *rc) {
  const char *times = getenv("AXE_THIEF_TIMES");
  if (!times || g_taken >= atoi(times) || *cc != XRCC_WARNING || *rc != XRRC_TRUNCATED_MSG_FAILED) return;
  ++g_taken;
  take_first_message(parms);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void thief_init(XrExitParms *parms, XrExitContext *, XRINT32 *cc,
                                                                  XRINT32 *rc) {
  XR_GET_EXIT *hook = steal;
  XRXEP(parms->Hconfig, XRXR_BEFORE, XRXF_DATA_CONV_ON_GET, reinterpret_cast<XRPFN>(hook), nullptr, cc, rc);
}
