// The API exit kiro_axe: the records the hooks share (connection state, object records, the
// process credential) and the functions the hook files call in each other. The queue manager
// finds the exports through kiro_axe.map.
#pragma once

#include <pthread.h>

#include <memory>
#include <string>
#include <vector>

#include "common/tsxr.h"
#include "common/tsxr_orskh.h"
#include "common/tsxr_proto.h"
#include "trmveld_idup.h"
#include "util/get/orsk_get_engine.h"
#include "util/idup/orsk_credential.h"
#include "util/idup/orsk_owned.h"
#include "util/protect/orsk_fields.h"
#include "util/protect/orsk_protect.h"
#include "util/route/orsk_opened_queue.h"
#include "util/route/orsk_sysprog.h"
#include "xrc.h"

// Reasons the hooks give (besides the middleware's own).
#define KIRO_AXE_RC_HOBJ 2019
#define KIRO_AXE_RC_NOT_AUTHORIZED 2035
#define KIRO_AXE_RC_RESOURCE 2102
#define KIRO_AXE_RC_SUPPRESSED 2109
#define KIRO_AXE_RC_UNEXPECTED 2195
#define KIRO_AXE_RC_EXIT_ERROR 2374

#define KIRO_AXE_QMGR_CCSID_SELECTOR 2
#define KIRO_AXE_PUT1_HANDLE (-1)

// Audit operations and actions of the exit's records.
#define KIRO_AXE_OP_CALL_PUT (AUDIT_OP_PUT | AUDIT_KIND_CALL_RESULT)
#define KIRO_AXE_OP_CALL_N (AUDIT_OP_OPEN_CLOSE | AUDIT_KIND_CALL_RESULT)
#define KIRO_AXE_ACTION_OPEN AUDIT_ACTION_XROPEN
#define KIRO_AXE_ACTION_PUT AUDIT_ACTION_XRPUT
#define KIRO_AXE_ACTION_CLOSE AUDIT_ACTION_XRCLOSE
#define KIRO_AXE_ACTION_REMOTE AUDIT_ACTION_REMOTE_OFFSET

// One opened object of a connection: the core's record of the opened queue (for an exempt
// object only Unprotected and the name as opened) under the handle it was opened with.
struct AxeObjectRecord : OrskOpenedQueue {
  XRHOBJ hobj = XRHO_UNUSABLE_HOBJ;  // KIRO_AXE_PUT1_HANDLE for the implicit object of a put1
};

// What the emulated open and put of a put1 came to.
enum class AxePut1Status {
  Ok,
  Passed,      // the open was refused, or the call left to the middleware
  PutRefused,  // the put was refused
};

// State of one connection; its pointer sits at the start of the exit user area.
struct AxeConnState {
  // Oldest first; a handle is looked up from the newest, so the newest record with it wins.
  std::vector<std::unique_ptr<AxeObjectRecord>> objects;
  tsxr_i32 qmgr_ccsid = 0;                   // 0 in channel-agent mode
  std::string errorq;                        // error-handling queue; empty in channel-agent mode
  AxeObjectRecord *current = nullptr;        // record of the call in progress
  std::unique_ptr<AxeObjectRecord> opening;  // record of the open in progress, until its after hook
  OrskProtectedPut put{};                    // the caller's message while its protected form is put
  bool before_failed = false;                // the before hook of the call in progress refused it
  AxePut1Status put1_status = AxePut1Status::Ok;
  OrskGetCall get{};  // the protected get in progress
  XRHOBJ put1_hobj = XRHO_UNUSABLE_HOBJ;
  XRHOBJ *put1_hobj_ptr = nullptr;
  // User the channel security exit admitted (a copy of the thread's), or NULL.
  orsk::MallocText identity;
  bool channel_agent = false;               // the connection belongs to a channel agent (environment 1 or 2)
  char qmgr_name[XR_NAME_LENGTH + 1] = {};  // connected queue manager, cut at its first blank
};

// The process credential, built once at the first controlled open and kept.
struct PkiContext {
  std::unique_ptr<orsk::Credential> credential;
  orsk::EnvPtr env;  // protects and unprotects the process's messages
};

// ---- Exports ----
extern "C" {
void kiro_axe_init(XrExitParms *parms, XrExitContext *ctx, XRINT32 *cc, XRINT32 *rc);
void kiro_axe_term(XrExitParms *parms, XrExitContext *ctx, XRINT32 *cc, XRINT32 *rc);

XR_CONNX_EXIT kiro_axe_conn_before;
XR_CONNX_EXIT kiro_axe_conn_after;
XR_DISC_EXIT kiro_axe_disc_after;
XR_OPEN_EXIT kiro_axe_open_before;
XR_OPEN_EXIT kiro_axe_open_after;
XR_CLOSE_EXIT kiro_axe_close_before;
XR_CLOSE_EXIT kiro_axe_close_after;
XR_PUT_EXIT kiro_axe_put_before;
XR_PUT_EXIT kiro_axe_put_after;
XR_PUT1_EXIT kiro_axe_put1_before;
XR_PUT1_EXIT kiro_axe_put1_after;
XR_GET_EXIT kiro_axe_get_before;
// Registered for the data conversion on get: runs when the message has been read.
XR_GET_EXIT kiro_axe_get_after;
XR_CHANNEL_EXIT securityExit;
}

// ---- Initialisation and gate (kiro_axe_init.cpp, kiro_axe_conn.cpp) ----
void kiro_axe_common_init(XRINT32 *cc, XRINT32 *rc);
// 1 when the hook must enforce control for this call, 0 when it lets the call pass.
int kiro_axe_control_applies(XrExitParms *parms, XrExitContext *ctx);
// The connection state kept in the exit user area (NULL before connect-after).
AxeConnState *kiro_axe_state(const XrExitParms *parms);
void kiro_axe_set_state(XrExitParms *parms, AxeConnState *state);
// 1 for a connection of a channel agent (its state says so, or the context does).
int kiro_axe_is_channel_agent(const AxeConnState *state, const XrExitContext *ctx);
// The thread-specific slot of the user the channel security exit admitted; created once.
pthread_key_t kiro_axe_identity_key(void);
void kiro_axe_identity_free(void *identity);
// The hook protocol: a refused call is skipped, the rest of the chain suppressed.
void kiro_axe_refuse(XrExitParms *parms, AxeConnState *state, XRINT32 *cc, XRINT32 *rc, XRINT32 reason);

// ---- Object list (kiro_axe_util.cpp) ----
// Takes the record into the connection's list; 0, or 1 (the record is gone) without memory.
int kiro_axe_add_object(AxeConnState *state, std::unique_ptr<AxeObjectRecord> record);
// The newest record of the handle, or NULL.
AxeObjectRecord *kiro_axe_find_object(AxeConnState *state, XRHOBJ hobj);
// Ends the newest record of the handle; 0, or 1 when there is none.
int kiro_axe_remove_object(AxeConnState *state, XRHOBJ hobj);
// Ends the connection's state and every record still in it.
void kiro_axe_end_state(AxeConnState *state);

// ---- Process credential (kiro_axe_pki.cpp) ----
// 0 when the PkiContext exists or was built now.
tsxr_u32 kiro_axe_acquire_pki_once(void);
// The process credential, or NULL before it is built.
const PkiContext *kiro_axe_pki(void);

// ---- Audit (kiro_axe_audit.cpp) ----
// A call-result record (operation 0x405 or 0x105 style) for the object; 0 or the status.
tsxr_u32 kiro_axe_audit_call(const AxeObjectRecord *record, const AxeConnState *state, tsxr_u32 operation,
                             tsxr_u32 decision, tsxr_i32 action, tsxr_i32 failed);
tsxr_u32 kiro_axe_audit_put(const AxeObjectRecord *record, const AxeConnState *state,
                            const idup_se_protect_options *options, const XRMD *md, const XrPutMsgOptions *pmo,
                            const char *format, XRINT32 cc, XRINT32 rc);
