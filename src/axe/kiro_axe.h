// The API exit kiro_axe: the records the hooks share (connection state, object records,
// the header walk's result, the process credential) and the functions the hook files call
// in each other. The queue manager finds the exports through kiro_axe.map.
#pragma once

#include <pthread.h>

#include "common/tsxr.h"
#include "common/tsxr_orskh.h"
#include "common/tsxr_proto.h"
#include "trmveld_idup.h"
#include "util/get/orsk_get_engine.h"
#include "util/protect/orsk_fields.h"
#include "util/protect/orsk_protect.h"
#include "util/route/orsk_sysprog.h"
#include "xrc.h"

#ifdef __cplusplus
extern "C" {
#endif

// Reasons the hooks give (besides the middleware's own).
#define KIRO_AXE_RC_BUFFER_LENGTH 2005
#define KIRO_AXE_RC_HOBJ 2019
#define KIRO_AXE_RC_NOT_AUTHORIZED 2035
#define KIRO_AXE_RC_SECURITY_ERROR 2063
#define KIRO_AXE_RC_RESOURCE 2102
#define KIRO_AXE_RC_SUPPRESSED 2109
#define KIRO_AXE_RC_UNEXPECTED 2195
#define KIRO_AXE_RC_EXIT_ERROR 2374

#define KIRO_AXE_QMGR_CCSID_SELECTOR 2
#define KIRO_AXE_PUT1_HANDLE (-1)

// Audit operations and actions of the exit's records.
#define KIRO_AXE_OP_ACCESS_E (AUDIT_OP_PUT | AUDIT_KIND_DECISION)
#define KIRO_AXE_OP_ACCESS_D (AUDIT_OP_GET | AUDIT_KIND_DECISION)
#define KIRO_AXE_OP_CALL_PUT (AUDIT_OP_PUT | AUDIT_KIND_CALL_RESULT)
#define KIRO_AXE_OP_CALL_N (AUDIT_OP_OPEN_CLOSE | AUDIT_KIND_CALL_RESULT)
#define KIRO_AXE_ACTION_OPEN AUDIT_ACTION_XROPEN
#define KIRO_AXE_ACTION_PUT AUDIT_ACTION_XRPUT
#define KIRO_AXE_ACTION_GET AUDIT_ACTION_XRGET
#define KIRO_AXE_ACTION_CLOSE AUDIT_ACTION_XRCLOSE
#define KIRO_AXE_ACTION_REMOTE AUDIT_ACTION_REMOTE_OFFSET

// One opened object of a connection.
typedef struct AxeObjectRecord {
  XRHOBJ hobj;           // -1 for the implicit object of a put1
  char *name;            // the queue policy applies to (or the object name when exempt)
  tsxr_i32 unprotected;  // 1: exempt object, all hooks let its calls pass
  tsxr_i32 queue_type;
  char *resolved_qmgr;
  char *dynamic_name;             // the dynamic queue the application opened, or NULL
  tsxr_i32 enc_alg;               // EncryptionQop, 0 = default
  tsxr_i32 sig_alg;               // SignatureQop, 0 = default
  tsxr_i32 prot_level;            // ProtectionLevel
  tsxr_u32 audit_flags;           // AuditLevel bits
  idup_target_info *target_info;  // recipients of a privacy queue opened for output
  char *recipient_list;           // RecipientList, or NULL
  tsxr_i32 creds;                 // credential handle of the access decision
} AxeObjectRecord;

typedef struct AxeObjectNode {
  AxeObjectRecord *record;
  struct AxeObjectNode *next;
} AxeObjectNode;

// State of one connection; its pointer sits at the start of the exit user area.
typedef struct AxeConnState {
  AxeObjectNode *objects;    // newest first
  tsxr_i32 qmgr_ccsid;       // 0 in channel-agent mode
  char *errorq;              // error-handling queue; NULL in channel-agent mode
  AxeObjectRecord *current;  // record of the call in progress
  OrskProtectedPut put;      // the caller's message while its protected form is put
  tsxr_i32 before_failed;    // the before hook of the call in progress refused it
  tsxr_i32 put1_status;      // 0 ok, 1 open refused or the call left to the middleware, 2 put refused
  OrskGetCall get;           // the protected get in progress
  XRHOBJ put1_hobj;
  XRHOBJ *put1_hobj_ptr;
  char *identity;  // user the channel security exit admitted; owned copy, or NULL
  // Additions for this system's form:
  tsxr_i32 channel_agent;              // 1 when the connection belongs to a channel agent (environment 1 or 2)
  char qmgr_name[XR_NAME_LENGTH + 1];  // connected queue manager, cut at its first blank
  tsxr_i32 saved_data_length;          // spare for the get hooks
  tsxr_i32 *saved_data_length_ptr;
} AxeConnState;

// The process credential, built once at the first controlled open.
typedef struct PkiContext {
  char os_user[257];
  tsxr_i32 pki_system;  // always 1
  char *key_database;   // "INTERACTIVE" under interactive login, or a path
  char *key_label;
  veld_authenticator_t authenticator;
  idup_env_t env;
  gss_cred_id_t cred;
  trmveld_pkcs11_token_t token;
  char *user;  // the access-management identity the credential maps to
} PkiContext;

// ---- Exports ----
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

// ---- Object list and records (kiro_axe_util.cpp) ----
int kiro_axe_add_object(AxeConnState *state, AxeObjectRecord *record);
int kiro_axe_find_object(AxeConnState *state, XRHOBJ hobj, AxeObjectRecord **record);
int kiro_axe_remove_object(AxeConnState *state, XRHOBJ hobj);
void kiro_axe_free_object(AxeObjectRecord *record);

// ---- Process credential (kiro_axe_pki.cpp) ----
// 0 when the PkiContext exists or was built now.
tsxr_u32 kiro_axe_acquire_pki_once(void);
// The process credential, or NULL before it is built.
const PkiContext *kiro_axe_pki(void);

// ---- Audit ----
// A call-result record (operation 0x405 or 0x105 style) for the object; 0 or the status.
tsxr_u32 kiro_axe_audit_call(const AxeObjectRecord *record, const AxeConnState *state, tsxr_u32 operation,
                             tsxr_u32 decision, tsxr_i32 action, tsxr_i32 failed);
tsxr_u32 kiro_axe_audit_put(const AxeObjectRecord *record, const AxeConnState *state,
                            const idup_se_protect_options *options, const XRMD *md, const XrPutMsgOptions *pmo,
                            const char *format, XRINT32 cc, XRINT32 rc);

#ifdef __cplusplus
}
#endif
