// The server interceptor library secxrm, installed as the middleware's server library
// libxrm.so.1 with the original kept beside it as liborigxrm.so.1: what its files share. Every
// export runs the once-initialisation first; then the secured verbs (SEC_*) do the whole job
// and reach the original only through the core's entry table.
#pragma once

#include <memory>
#include <string>

#include "common/tsxr.h"
#include "util/idup/orsk_credential.h"
#include "util/route/orsk_opened_queue.h"
#include "util/xr/orsk_secured_verbs.h"
#include "util/xr/orsk_xr_passthrough.h"
#include "xrc.h"
#include "xrm_control.h"

// The original beside this library, in the middleware's lib folder.
#define SECXRM_ORIGINAL_FILE "liborigxrm.so.1"
// The status of a process that this library ends because it cannot work.
#define SECXRM_FATAL_STATUS 255

// Runs the once-initialisation (binding, exemption test, serviceability, toolkit, login,
// daemon); a failure ends the process.
void secxrm_init(void);
// 1 when this process passes through untouched; valid after secxrm_init.
int secxrm_exempt(void);

// The original's entries that are not in the core's table (NULL when it has none).
decltype(&::XRXEP) secxrm_original_xrxep(void);
decltype(&::xrmSetExitEnvironment) secxrm_original_set_exit_environment(void);

// ---- Secured verbs (the others in orsk_secured_verbs.h) ----
void SEC_XRCONN(XRCHAR *QMgrName, XRHCONN *pHconn, XRINT32 *pCompCode, XRINT32 *pReason);
void SEC_XRCONNX(XRCHAR *QMgrName, XRCNO *pConnectOpts, XRHCONN *pHconn, XRINT32 *pCompCode, XRINT32 *pReason);
void SEC_XRDISC(XRHCONN *pHconn, XRINT32 *pCompCode, XRINT32 *pReason);

// The secured connect of both verbs: extended takes the original's XRCONNX with the options.
void secxrm_connect(XRCHAR *QMgrName, XRCNO *pConnectOpts, bool extended, XRHCONN *pHconn, XRINT32 *pCompCode,
                    XRINT32 *pReason);

// ---- Object contexts ----
// One queue opened through SEC_XROPEN: the core's record of the opened queue with the handles
// it was opened under, the caller's credential and the queue's own protection environment.
// Kept in the core's object-context list under (Hconn, Hobj) and shared by the calls that use
// the handle: a close takes it out of the list, and what it holds goes back when the last call
// using it returns. Only AznCreds changes after the open. A SYSTEM queue's context is
// Unprotected and holds nothing but its name.
struct ObjectContext : OrskOpenedQueue {
  XRHCONN Hconn = XRHC_UNUSABLE_HCONN;
  XRHOBJ Hobj = XRHO_UNUSABLE_HOBJ;
  tsxr_i32 PkiSystem = 0;
  std::string AznObjectName;
  std::string QMgrName;  // the connection's queue manager
  // The key database, key label, authenticator, credential and token of the caller; NULL when
  // the open went on unauthenticated.
  std::unique_ptr<orsk::Credential> Credential;
  orsk::EnvPtr IdupEnv;  // goes before the credential it was made on
};
using ObjectContextPtr = std::shared_ptr<ObjectContext>;

// The context of (hconn, hobj), or empty.
ObjectContextPtr secxrm_find_context(XRHCONN hconn, XRHOBJ hobj);
// The context of a put or get on (hconn, hobj); empty with the call's codes set to the
// middleware's for a handle this library has no queue open under: 2/2018 on a connection it
// does not know, else 2/2019 (the catalog message missing logged in sub-component sub).
ObjectContextPtr secxrm_call_context(XRHCONN hconn, XRHOBJ hobj, int sub, tsxr_u32 missing, XRINT32 *pCompCode,
                                     XRINT32 *pReason);
// Forgets every context of a connection (at its disconnect).
void secxrm_forget_connection(XRHCONN hconn);

// ---- Exports ----
// The plain export of a secured verb: initialisation, then the original's entry in an exempt
// process, else the secured verb, with exactly the export's arguments (codes the caller gave
// no room for go to local ones).
#define SECXRM_SECURED_EXPORT(name, argc, secured)      \
  extern "C" void name(ORSK_XR_PARAMS_##argc(name)) {   \
    secxrm_init();                                      \
    if (secxrm_exempt())                                \
      orsk_xr_pass::name(ORSK_XR_ARGS_##argc);          \
    else                                                \
      orsk_xr_with_codes(secured, ORSK_XR_ARGS_##argc); \
  }
// The plain export of a call that always goes to the original's entry.
#define SECXRM_PASSED_EXPORT(name, argc)              \
  extern "C" void name(ORSK_XR_PARAMS_##argc(name)) { \
    secxrm_init();                                    \
    orsk_xr_pass::name(ORSK_XR_ARGS_##argc);          \
  }
