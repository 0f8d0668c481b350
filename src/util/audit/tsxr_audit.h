// The daemon's audit writer: turns one audit record, sent by an interceptor (request 0x201)
// or a JMS client, into one event of the access-management runtime's audit interface.
//
// Credentials handles in records come from requesters; only handles that this daemon
// handed out (tsxr_audit_creds_issued) and has not released yet are recorded in an event or
// deleted, so a forged or stale handle never reaches the authorization runtime.
#pragma once

#include <stddef.h>

#include "tsxr.h"
#include "tsxr_policy.h"

// Statuses of orskd_audit and tsxr_audit_init.
#define TSXR_AUDIT_NOT_INITIALIZED TSXR_XRD(425)  // 0x34D831A9: the sink could not be attached
#define TSXR_AUDIT_ATTACH_FAILED TSXR_XRD(427)    // 0x34D831AB
#define TSXR_AUDIT_ADD_EVENT_FAILED TSXR_XRD(428) // 0x34D831AC
#define TSXR_AUDIT_ADD_TEXT_FAILED TSXR_XRD(429)  // 0x34D831AD
#define TSXR_AUDIT_COMMIT_FAILED TSXR_XRD(430)    // 0x34D831AE
#define TSXR_AUDIT_START_FAILED TSXR_XRD(431)     // 0x34D831AF
#define TSXR_AUDIT_NO_RECIPIENTS TSXR_XRD(446)    // 0x34D831BE
#define TSXR_AUDIT_NOT_ENABLED TSXR_XRD(453)      // 0x34D831C5: requesters treat it as success

// Event kinds (bits 0-7 of the operation) and operation codes (bits 8-23).
#define AUDIT_KIND_DECISION 0u
#define AUDIT_KIND_CALL_RESULT 5u
#define AUDIT_KIND(op) ((op) & 0xFFu)
#define AUDIT_OP_PUT 0x100u      // "E"
#define AUDIT_OP_GET 0x200u      // "D"
#define AUDIT_OP_OPEN_CLOSE 0x400u  // "N"
#define AUDIT_OP_CHANNEL 0x800u  // "R"
#define AUDIT_OP_CODE(op) ((op) & 0xFFFF00u)

// Longest texts kept from a record.
#define AUDIT_MSGID_LEN 24
#define AUDIT_FORMAT_LEN 8
#define AUDIT_APPNAME_MAX 128
#define AUDIT_MSGID_TEXT_MAX 512

// Action indexes (AuditAction).
enum AuditAction {
  AUDIT_ACTION_XROPEN = 0,
  AUDIT_ACTION_XRPUT = 1,
  AUDIT_ACTION_XRGET = 2,
  AUDIT_ACTION_XRCLOSE = 3,
  AUDIT_ACTION_XRGET_CHECK_SDR = 4,
  AUDIT_ACTION_SEND = 5,
  AUDIT_ACTION_RECEIVE = 6,
  AUDIT_ACTION_REMOTE_XRCONN = 7,
  AUDIT_ACTION_REMOTE_XROPEN = 8,
  AUDIT_ACTION_REMOTE_XRPUT = 9,
  AUDIT_ACTION_REMOTE_XRGET = 10,
  AUDIT_ACTION_REMOTE_XRCLOSE = 11,
};


// Attaches the audit sink once per process: 0, or TSXR_AUDIT_ATTACH_FAILED.
tsxr_u32 tsxr_audit_init(void);

// Writes one event: 0 or a status above.
tsxr_u32 orskd_audit(const AuditRecord *record, tsxr_i32 action, tsxr_i32 failed);

// Detaches the sink (authorization shutdown) and forgets every handle handed out, which the
// runtime's shutdown releases.
void tsxr_audit_detach(void);

// Called by whoever hands a credentials handle to a requester, so that the handle is
// accepted when it comes back in an audit record.
void tsxr_audit_creds_issued(tsxr_u64 creds);
// True while creds was handed out and not yet released by an audit event.
bool tsxr_audit_creds_live(tsxr_u64 creds);
// Releases a handle handed out and not yet released (request 0x202); any other is left alone.
void tsxr_audit_release_creds(tsxr_u64 creds);
// How many handles are handed out and not yet released.
size_t tsxr_audit_live_creds_count(void);

// Names written into events; "invalid" (or "INVALID" for the operation) when out of range.
const char *tsxr_audit_action_name(tsxr_i32 action);
const char *tsxr_audit_reason_text(tsxr_u32 reason);
