// The daemon's audit writer: turns one audit record, sent by an interceptor (request 0x201)
// or a JMS client, into one event of the access-management runtime's audit interface.
//
// Credentials handles in records come from requesters; only handles that this daemon
// handed out (tsxr_audit_creds_issued) on the same connection and has not released yet are
// recorded in an event or deleted, so a forged, stale or another client's handle never
// reaches the authorization runtime.
#pragma once

#include <stddef.h>

#include "common/tsxr.h"
#include "common/tsxr_policy.h"
#include "common/tsxr_proto.h"

// Statuses of orskd_audit and tsxr_audit_init.
#define TSXR_AUDIT_NOT_INITIALIZED TSXR_XRD(425)   // 0x34D831A9: the sink could not be attached
#define TSXR_AUDIT_ATTACH_FAILED TSXR_XRD(427)     // 0x34D831AB
#define TSXR_AUDIT_ADD_EVENT_FAILED TSXR_XRD(428)  // 0x34D831AC
#define TSXR_AUDIT_ADD_TEXT_FAILED TSXR_XRD(429)   // 0x34D831AD
#define TSXR_AUDIT_COMMIT_FAILED TSXR_XRD(430)     // 0x34D831AE
#define TSXR_AUDIT_START_FAILED TSXR_XRD(431)      // 0x34D831AF
#define TSXR_AUDIT_NO_RECIPIENTS TSXR_XRD(446)     // 0x34D831BE
#define TSXR_AUDIT_NOT_ENABLED TSXRD_AUDIT_NOT_ENABLED

// Longest texts kept from a record.
#define AUDIT_MSGID_LEN 24
#define AUDIT_FORMAT_LEN 8
#define AUDIT_APPNAME_MAX 128
#define AUDIT_MSGID_TEXT_MAX 512

// Attaches the audit sink once per process: 0, or TSXR_AUDIT_ATTACH_FAILED.
tsxr_u32 tsxr_audit_init(void);

// Writes one event: 0 or a status above. owner is the connection the record came on: only a
// handle handed out on it is recorded in the event (and released when the action ends its use).
tsxr_u32 orskd_audit(const AuditRecord *record, tsxr_i32 action, tsxr_i32 failed, tsxr_u64 owner);

// Detaches the sink (authorization shutdown) and forgets every handle handed out, which the
// runtime's shutdown releases.
void tsxr_audit_detach(void);

// A credentials handle handed to a requester belongs to the connection it went out on (its
// owner; 0 stands for requests made without one): it is accepted back in that connection's
// audit records only, released by that connection alone, and released when it closes. An
// owner keeps at most TSXR_AUDIT_CREDS_PER_OWNER handles: one more releases its oldest.
#define TSXR_AUDIT_CREDS_PER_OWNER 1024u
void tsxr_audit_creds_issued(tsxr_u64 creds, tsxr_u64 owner);
// True while creds was handed out to owner and not yet released.
bool tsxr_audit_creds_live(tsxr_u64 creds, tsxr_u64 owner);
// Releases a handle handed out to owner and not yet released (request 0x202); any other is
// left alone.
void tsxr_audit_release_creds(tsxr_u64 creds, tsxr_u64 owner);
// Releases every handle owner still holds (its connection has closed).
void tsxr_audit_release_owner(tsxr_u64 owner);
// How many handles are handed out and not yet released, in all or to one owner.
size_t tsxr_audit_live_creds_count(void);
size_t tsxr_audit_live_creds_of(tsxr_u64 owner);

// Names written into events; "invalid" (or "INVALID" for the operation) when out of range.
const char *tsxr_audit_action_name(tsxr_i32 action);
const char *tsxr_audit_reason_text(tsxr_u32 reason);
