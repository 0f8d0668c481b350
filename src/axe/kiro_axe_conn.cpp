// Connect hooks, the connection state in the exit user area, the gate and the refusal
// protocol every before hook follows.
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <new>
#include <string>

#include "axe/kiro_axe.h"
#include "common/tsxr_fixed_name.h"
#include "trace/tsxr_svc.h"
#include "util/idup/orsk_owned.h"
#include "util/stubs/orsk_stubs.h"
#include "util/xr/orsk_util.h"
#include "util/xr/orsk_xr_entries.h"

namespace {

// Builds the per-connection state after a successful connect and keeps its pointer in the exit
// user area, where the other hooks find it again. For an ordinary application it also settles the
// error queue and the queue manager's character set; a channel agent's state stops at its name and
// flag. The gate decides whether a call is subject to control and, for server connections, picks
// up the user identity left in a thread-specific slot. A before hook that rejects a call goes
// through kiro_axe_refuse, which leaves a mark for the matching after hook.
pthread_once_t g_identity_once = PTHREAD_ONCE_INIT;
pthread_key_t g_identity_key;

void create_identity_key() { pthread_key_create(&g_identity_key, kiro_axe_identity_free); }

// The connection's error-handling queue: the one the daemon names when it can be opened, else
// the default.
std::string error_queue(XRHCONN hconn, const char *qmgr) {
  std::string named;
  // A failed lookup and an empty name are treated alike: both lead to the default queue.
  if (orsk_config_get_qmgr_errorq(qmgr, &named) != 0 || named.empty()) {
    TSXR_DEBUG(tsxr_svc_handle_klx, TSXR_KLX_SUB_DEBUG, 1,
               "There's no error handling queue defined for queuemanager %s.", qmgr);
    return ORSK_DEFAULT_ERRORQ;
  }
  XRINT32 reason = 0;
  if (orsk_util_check_queue_open(hconn, named.c_str(), &reason) != ORSK_UTIL_OK) {
    TSXR_DEBUG(tsxr_svc_handle_klx, TSXR_KLX_SUB_DEBUG, 1,
               "Error handling queue %s cannot be opened in queue manager %s, XR reason code %d.", named.c_str(), qmgr,
               (int)reason);
    return ORSK_DEFAULT_ERRORQ;
  }
  return named;
}

}  // namespace

pthread_key_t kiro_axe_identity_key(void) {
  pthread_once(&g_identity_once, create_identity_key);
  return g_identity_key;
}

// Runs as the key's destructor when a thread ends, so a value stored under the key has to come
// from malloc or strdup.
void kiro_axe_identity_free(void *identity) { free(identity); }

// The user area holds the bytes of the pointer itself. Null comes back for null parms, and also
// before connect has stored a state, because kiro_axe_init zeroes the area.
AxeConnState *kiro_axe_state(const XrExitParms *parms) {
  AxeConnState *state = nullptr;
  if (parms) memcpy(&state, parms->ExitUserArea, sizeof state);
  return state;
}

void kiro_axe_set_state(XrExitParms *parms, AxeConnState *state) { memcpy(parms->ExitUserArea, &state, sizeof state); }

int kiro_axe_is_channel_agent(const AxeConnState *state, const XrExitContext *ctx) {
  if (state && state->channel_agent) return 1;
  return ctx && (ctx->Environment == XRXE_MCA || ctx->Environment == XRXE_MCA_SVRCONN);
}

// Makes the middleware skip the call and the rest of the exit chain, and reports the failure
// through cc and rc. before_failed tells the after hook that the call never ran; state may be
// null, but parms, cc and rc may not.
void kiro_axe_refuse(XrExitParms *parms, AxeConnState *state, XRINT32 *cc, XRINT32 *rc, XRINT32 reason) {
  if (state) state->before_failed = true;
  parms->ExitResponse = XRXCC_SKIP_FUNCTION;
  parms->ExitResponse2 = XRXR2_SUPPRESS_CHAIN;
  *cc = XRCC_FAILED;
  *rc = reason;
}

int kiro_axe_control_applies(XrExitParms *parms, XrExitContext *ctx) {
  const XRINT32 environment = ctx ? ctx->Environment : XRXE_OTHER;
  // Of the two channel environments only this one is exempt: XRXE_MCA gives 0, while
  // XRXE_MCA_SVRCONN goes on to the identity step and gives 1. A null context counts as XRXE_OTHER
  // and also gives 1.
  if (environment == XRXE_MCA) return 0;
  if (environment != XRXE_MCA_SVRCONN) return 1;
  // A server-connection agent acts for the user the channel security exit admitted; without
  // one its opens of queues are refused.
  AxeConnState *state = kiro_axe_state(parms);
  // Once the identity is set, the thread's slot is no longer consulted for this connection. While
  // it is missing, each controlled call looks again.
  if (!state || state->identity) return 1;
  const char *identity = static_cast<const char *>(pthread_getspecific(kiro_axe_identity_key()));
  if (!identity) return 1;
  // A copy: the thread's slot may be replaced or freed while the connection lives on.
  state->identity.reset(strdup(identity));
  if (state->identity)
    TSXR_DEBUG(tsxr_svc_handle_klx, TSXR_KLX_SUB_DEBUG, 1, "Security exit ran, azn ID is %s", state->identity.get());
  return 1;
}

void kiro_axe_conn_before(XrExitParms *, XrExitContext *, XRCHAR *qmgr, XRCNO **, XRHCONN **, XRINT32 *, XRINT32 *) {
  TSXR_DEBUG(tsxr_svc_handle_klx, TSXR_KLX_SUB_DEBUG, 5, "kiro_axe_conn_before: queue manager %.48s", qmgr ? qmgr : "");
}

void kiro_axe_conn_after(XrExitParms *parms, XrExitContext *ctx, XRCHAR *qmgr, XRCNO **, XRHCONN **ppHconn, XRINT32 *cc,
                         XRINT32 *rc) {
  if (*cc == XRCC_FAILED) {
    TSXR_DEBUG(tsxr_svc_handle_klx, TSXR_KLX_SUB_DEBUG, 3, "connect failed with reason %d", (int)*rc);
    return;
  }
  AxeConnState *state = new (std::nothrow) AxeConnState;
  if (!state) {
    TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XRCONN, TSXR_SEV_ERROR, TSXR_XRM(1000), "");
    *cc = XRCC_FAILED;
    *rc = KIRO_AXE_RC_RESOURCE;
    return;
  }
  kiro_axe_set_state(parms, state);
  const char *name = qmgr ? qmgr : parms->QMgrName;
  tsxr_copy_fixed_name(name, XR_NAME_LENGTH, state->qmgr_name);
  // The new state has no channel_agent flag yet, so the context alone decides here. Returning
  // early leaves errorq and qmgr_ccsid unset, which the get hooks can afford because they pass a
  // channel agent's messages untouched.
  if (kiro_axe_is_channel_agent(nullptr, ctx)) {
    state->channel_agent = true;
    return;
  }
  const XRHCONN hconn = ppHconn && *ppHconn ? **ppHconn : XRHC_UNUSABLE_HCONN;

  // The exception is caught here so that it cannot leave the hook; the flag is acted on after the
  // character set query.
  bool no_memory = false;
  try {
    state->errorq = error_queue(hconn, state->qmgr_name);
  } catch (const std::bad_alloc &) {
    no_memory = true;
  }
  XRINT32 ccsid = 0;
  int status = orsk_util_query_long_from_qmgr(hconn, KIRO_AXE_QMGR_CCSID_SELECTOR, &ccsid);
  if (status != ORSK_UTIL_OK) {
    TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XRCONN, TSXR_SEV_ERROR, TSXR_XRM(1402), "%lx", (unsigned long)status);
    kiro_axe_end_state(state);
    // Later hooks must not find the ended state: with the area cleared, kiro_axe_state gives them
    // null.
    kiro_axe_set_state(parms, nullptr);
    // The connect itself succeeded, but the application is about to be told that it failed, so the
    // handle is closed here. Separate codes keep the disconnect's result out of cc and rc.
    if (ppHconn && *ppHconn && orsk_xr_entries()->XRDISC) {
      XRINT32 dcc = 0, drc = 0;
      orsk_xr_entries()->XRDISC(*ppHconn, &dcc, &drc);
    }
    *cc = XRCC_FAILED;
    *rc = KIRO_AXE_RC_UNEXPECTED;
    return;
  }
  if (no_memory) {
    TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XRCONN, TSXR_SEV_ERROR, TSXR_XRM(1000), "");
    kiro_axe_end_state(state);
    kiro_axe_set_state(parms, nullptr);
    *cc = XRCC_FAILED;
    *rc = KIRO_AXE_RC_RESOURCE;
    return;
  }
  state->qmgr_ccsid = ccsid;
}
