// The exit's entry: once-per-process initialisation and registration of the hooks for
// each connection the queue manager makes.
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "axe/kiro_axe.h"
#include "axe/kiro_axe_testing.h"
#include "trace/tsxr_svc.h"
#include "util/idup/orsk_idup.h"
#include "util/login/tsxr_ilogin.h"
#include "util/stubs/orsk_calls.h"
#include "util/xr/orsk_xr_entries.h"

// Prepares the process once and then registers the table of hooks for each connection that is to
// be intercepted. The process steps run under a mutex and their success is remembered in g_done,
// so later connections go straight to registration. Applications can be left out by their exit
// data or as system programs; channel agents are not subject to those two tests. Registration goes
// through this replaceable pointer, and the user area is cleared last, ready for the connect hook
// to store its state.
KiroAxeRegisterFn *kiro_axe_register_fn = XRXEP;

namespace {

struct AxeHookEntry {
  XRINT32 reason;
  XRINT32 function;
  XRPFN entry;
};

// The hooks have different parameter lists, and the cast lets them share one column. It also
// silences the compiler, so a hook's signature has to be matched by hand to the function it is
// registered for.
#define KIRO_AXE_HOOK(fn) reinterpret_cast<XRPFN>(fn)

const AxeHookEntry kHooks[] = {
    {XRXR_BEFORE, XRXF_CONN, KIRO_AXE_HOOK(kiro_axe_conn_before)},
    {XRXR_AFTER, XRXF_CONN, KIRO_AXE_HOOK(kiro_axe_conn_after)},
    {XRXR_BEFORE, XRXF_CONNX, KIRO_AXE_HOOK(kiro_axe_conn_before)},
    {XRXR_AFTER, XRXF_CONNX, KIRO_AXE_HOOK(kiro_axe_conn_after)},
    {XRXR_BEFORE, XRXF_OPEN, KIRO_AXE_HOOK(kiro_axe_open_before)},
    {XRXR_AFTER, XRXF_OPEN, KIRO_AXE_HOOK(kiro_axe_open_after)},
    {XRXR_BEFORE, XRXF_PUT, KIRO_AXE_HOOK(kiro_axe_put_before)},
    {XRXR_AFTER, XRXF_PUT, KIRO_AXE_HOOK(kiro_axe_put_after)},
    {XRXR_BEFORE, XRXF_PUT1, KIRO_AXE_HOOK(kiro_axe_put1_before)},
    {XRXR_AFTER, XRXF_PUT1, KIRO_AXE_HOOK(kiro_axe_put1_after)},
    {XRXR_BEFORE, XRXF_GET, KIRO_AXE_HOOK(kiro_axe_get_before)},
    {XRXR_BEFORE, XRXF_DATA_CONV_ON_GET, KIRO_AXE_HOOK(kiro_axe_get_after)},
    {XRXR_BEFORE, XRXF_CLOSE, KIRO_AXE_HOOK(kiro_axe_close_before)},
    {XRXR_AFTER, XRXF_CLOSE, KIRO_AXE_HOOK(kiro_axe_close_after)},
    {XRXR_AFTER, XRXF_DISC, KIRO_AXE_HOOK(kiro_axe_disc_after)},
};
// Seven calls have two rows each and disconnect has one: 7 * 2 + 1 = 15. Adding or removing a row
// means changing this number.
static_assert(sizeof kHooks / sizeof kHooks[0] == 15, "the exit registers fifteen hooks");

pthread_once_t g_once = PTHREAD_ONCE_INIT;
pthread_mutex_t g_init_mutex;
// Read and written only with g_init_mutex held.
bool g_done = false;

void kiro_axe_init_once() { pthread_mutex_init(&g_init_mutex, nullptr); }

// Every middleware call of the core goes to the library this exit is loaded into.
void bind_middleware() {
  const OrskXrEntries entries = orsk_xr_linked_entries();
  orsk_xr_set_entries(&entries);
}

// One pass of the initialisation steps; false leaves the process uninitialised.
bool initialise_process() {
  is_system_program();  // fixes the program name
  if (orsk_svc_init_interceptor() != 0) return false;
  if (!orsk_idup_init()) return false;
  TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XRINIT, TSXR_SEV_INFO, TSXR_XRM(1100), "");
  TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XRINIT, TSXR_SEV_INFO, TSXR_XRM(1101), "%s%s", __TIME__, __DATE__);
  if (tsxr_ilogin_init() != 0) {
    TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XRINIT, TSXR_SEV_ERROR, TSXR_XRM(1103), "");
    return false;
  }
  // A failure here or in an earlier step leaves g_done false, so the next connection runs the
  // steps again from the first.
  if (orsk_calls_init() != 0) return false;
  bind_middleware();
  // The outcome of this connection attempt is not tested, so it does not decide whether
  // initialisation succeeds.
  orsk_connect_server_at_start(TSXR_XRM_SUB_XRINIT);
  TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XRINIT, TSXR_SEV_INFO, TSXR_XRM(1102), "");
  kiro_axe_identity_key();
  return true;
}

}  // namespace

void kiro_axe_common_init(XRINT32 *cc, XRINT32 *rc) {
  // The mutex has no static initialiser; pthread_once ensures it is ready before the first thread
  // locks it, even when several connect at once.
  pthread_once(&g_once, kiro_axe_init_once);
  pthread_mutex_lock(&g_init_mutex);
  if (!g_done) g_done = initialise_process();
  *cc = g_done ? XRCC_OK : XRCC_FAILED;
  *rc = g_done ? XRRC_NONE : KIRO_AXE_RC_EXIT_ERROR;
  pthread_mutex_unlock(&g_init_mutex);
}

void kiro_axe_init(XrExitParms *parms, XrExitContext *ctx, XRINT32 *cc, XRINT32 *rc) {
  TSXR_DEBUG(tsxr_svc_handle_klx, TSXR_KLX_SUB_DEBUG, 9, "%s : %d \nCII ENTRY: %s\n", __FILE__, __LINE__,
             "kiro_axe_init");
  const bool channel_agent = ctx && (ctx->Environment == XRXE_MCA || ctx->Environment == XRXE_MCA_SVRCONN);
  if (!channel_agent) {
    // Only the first seven characters count, so longer data that begins with this word matches
    // too. Both early returns leave cc and rc as they came and register nothing, so the connection
    // runs without the hooks.
    if (strncmp(parms->ExitData, "mcaonly", 7) == 0) return;
    if (is_system_program() == 1) return;
  }
  kiro_axe_common_init(cc, rc);
  if (*cc == XRCC_FAILED) return;
  for (size_t row = 0; row < sizeof kHooks / sizeof kHooks[0]; ++row) {
    XRINT32 reg_cc = XRCC_OK, reg_rc = XRRC_NONE;
    kiro_axe_register_fn(parms->Hconfig, kHooks[row].reason, kHooks[row].function, kHooks[row].entry, nullptr, &reg_cc,
                         &reg_rc);
    // Only a failed completion code stops the loop; a warning lets registration go on. The exit
    // reports its own general reason, and the registration's reason appears only in the log.
    if (reg_cc == XRCC_FAILED) {
      TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XRINIT, TSXR_SEV_ERROR, TSXR_XRM(1900), "%d", (int)reg_rc);
      *cc = XRCC_FAILED;
      *rc = KIRO_AXE_RC_EXIT_ERROR;
      return;
    }
  }
  // Zero bytes read back as a null state, so hooks that run before connect has finished find none.
  memset(parms->ExitUserArea, 0, sizeof parms->ExitUserArea);
}
