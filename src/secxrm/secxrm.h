// The server interceptor library secxrm, installed as the middleware's server library
// libxrm.so.1 with the original kept beside it as liborigxrm.so.1: what its files share. Every
// export runs the once-initialisation first; then the secured verbs (SEC_*) do the whole job
// and reach the original only through the core's entry table.
#pragma once

#include "orsk_idup.h"
#include "orsk_xr_passthrough.h"
#include "tsxr.h"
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

// ---- Secured verbs ----
void SEC_XRCONN(XRCHAR *QMgrName, XRHCONN *pHconn, XRINT32 *pCompCode, XRINT32 *pReason);
void SEC_XRCONNX(XRCHAR *QMgrName, XRCNO *pConnectOpts, XRHCONN *pHconn, XRINT32 *pCompCode, XRINT32 *pReason);
void SEC_XRDISC(XRHCONN *pHconn, XRINT32 *pCompCode, XRINT32 *pReason);
void SEC_XROPEN(XRHCONN Hconn, XROD *pObjDesc, XRINT32 Options, XRHOBJ *pHobj, XRINT32 *pCompCode, XRINT32 *pReason);
void SEC_XRCLOSE(XRHCONN Hconn, XRHOBJ *pHobj, XRINT32 Options, XRINT32 *pCompCode, XRINT32 *pReason);
void SEC_XRPUT(XRHCONN Hconn, XRHOBJ Hobj, XRMD *pMsgDesc, XrPutMsgOptions *pPutMsgOpts, XRINT32 BufferLength,
               void *pBuffer, XRINT32 *pCompCode, XRINT32 *pReason);
void SEC_XRPUT1(XRHCONN Hconn, XROD *pObjDesc, XRMD *pMsgDesc, XrPutMsgOptions *pPutMsgOpts, XRINT32 BufferLength,
                void *pBuffer, XRINT32 *pCompCode, XRINT32 *pReason);
void SEC_XRGET(XRHCONN Hconn, XRHOBJ Hobj, XRMD *pMsgDesc, XRGMO *pGetMsgOpts, XRINT32 BufferLength, void *pBuffer,
               XRINT32 *pDataLength, XRINT32 *pCompCode, XRINT32 *pReason);

// The secured connect of both verbs: extended takes the original's XRCONNX with the options.
void secxrm_connect(XRCHAR *QMgrName, XRCNO *pConnectOpts, bool extended, XRHCONN *pHconn, XRINT32 *pCompCode,
                    XRINT32 *pReason);

// ---- Object contexts ----
// One queue opened through SEC_XROPEN, kept in the core's object-context list under
// (Hconn, Hobj). Texts are heap copies the context owns; toolkit objects are its own (one
// credential and environment per opened queue).
struct ObjectContext {
  XRHCONN Hconn;  // key
  XRHOBJ Hobj;    // key
  tsxr_i32 PkiSystem;
  char *KeyDbProfile;
  char *KeyLabel;
  char *AznObjectName;
  char *QMgrName;
  char *ResolvedQMgrName;
  char *ResolvedQName;
  tsxr_i32 QType;
  char *DynamicQName;
  tsxr_i32 EncQop;
  tsxr_i32 SigQop;
  veld_authenticator_t Authenticator;
  idup_env_t IdupEnv;
  gss_cred_id_t IdupCred;
  tsxr_i32 AznCreds;  // handle of the access decision; 0 when none is held
  tsxr_i32 ProtLevel;
  tsxr_u32 AuditLevel;
  trmveld_pkcs11_token_t Pkcs11Token;
  idup_target_info *TargetInfo;
  char *RecipientList;
};

// The context of (hconn, hobj), or NULL.
ObjectContext *secxrm_find_context(XRHCONN hconn, XRHOBJ hobj);
// The context of a put or get on (hconn, hobj); NULL with the call's codes set: 2/2005 for a
// negative buffer length, 2/2035 and the catalog message missing (in sub-component sub) for
// a handle this library did not open.
ObjectContext *secxrm_call_context(XRHCONN hconn, XRHOBJ hobj, XRINT32 buffer_length, int sub, tsxr_u32 missing,
                                   XRINT32 *pCompCode, XRINT32 *pReason);
// Gives back everything the context holds and leaves it empty (keys kept).
void secxrm_release_context(ObjectContext *context);
// Releases and forgets every context of a connection (at its disconnect).
void secxrm_forget_connection(XRHCONN hconn);

// ---- Exports ----
// The plain export of a secured verb: initialisation, then the original's entry in an exempt
// process, else the secured verb, with exactly the export's arguments.
#define SECXRM_SECURED_EXPORT(name, argc, secured)    \
  extern "C" void name(ORSK_XR_PARAMS_##argc(name)) { \
    secxrm_init();                                    \
    if (secxrm_exempt())                              \
      orsk_xr_pass::name(ORSK_XR_ARGS_##argc);        \
    else                                              \
      secured(ORSK_XR_ARGS_##argc);                   \
  }
// The plain export of a call that always goes to the original's entry.
#define SECXRM_PASSED_EXPORT(name, argc)              \
  extern "C" void name(ORSK_XR_PARAMS_##argc(name)) { \
    secxrm_init();                                    \
    orsk_xr_pass::name(ORSK_XR_ARGS_##argc);          \
  }
