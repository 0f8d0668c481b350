// The get engine every route shares: a get on a protected queue reads a probe of the message
// first, so that no message leaves its queue before it is judged; then it reads the whole
// message by its MsgId, checks and unprotects it, and hands the caller the message as it was
// put, or moves it behind a dead-letter header to the error-handling queue in a unit of work
// of the engine's own that takes it from its queue (or puts it back behind the others when
// that queue does not take it), which no back-out of the caller's undoes. A competing reader
// that took the message first restarts the get. Every middleware call goes through the entry
// table (orsk_xr_entries.h): the exit fills it from the library it is loaded into, an
// interposer from the original library.
//
// A route calls orsk_get_prepare before the middleware's get (with the caller's descriptor,
// options and buffer) and orsk_get_complete after it; between the two the middleware's get
// runs on what orsk_get_prepare left in place.
#pragma once

#include "common/tsxr.h"
#include "common/tsxr_orskh.h"
#include "common/tsxr_proto.h"
#include "util/idup/orsk_idup.h"
#include "xrc.h"

// The reason of a check that could not be made (the daemon, the directory or memory failed):
// no verdict on the message, which stays on its queue.
#define ORSK_RC_UNDECIDED XRRC_RESOURCE_PROBLEM

// The error-handling queue when the queue manager names none.
#define ORSK_DEFAULT_ERRORQ "SYSTEM.DEAD.LETTER.QUEUE"

// Bytes of the first read of a protected get (the probe).
#define ORSK_GET_PROBE_SIZE 700

// AuditReason: the decision field of a failed-get audit record.
enum {
  ORSK_AR_QOP_MISMATCH = 0,
  ORSK_AR_SECURITY = 1,
  ORSK_AR_DECRYPT = 2,
  ORSK_AR_SENDER_MAPPING = 3,
  ORSK_AR_SENDER_AZN = 4,
  ORSK_AR_HEADER = 5,
  ORSK_AR_SIZE = 7,
  ORSK_AR_STRENGTH = 8,
  ORSK_AR_UNKNOWN = 9,
};

#define ORSK_OP_CALL_GET (AUDIT_OP_GET | AUDIT_KIND_CALL_RESULT)

// What differs between the routes, and the connection the get runs on.
struct OrskGetRoute {
  XRHCONN hconn;
  tsxr_i32 qmgr_ccsid;
  const char *qmgr_name;   // connected queue manager, cut at its first blank
  const char *qmgr_field;  // its 48-character name field, for the dead-letter header
  const char *errorq;      // error-handling queue; NULL: ORSK_DEFAULT_ERRORQ
  bool remote;             // a channel agent's get: audited as the remote form
  // false (API exit): the dead-letter header's Reason is 0; true (server library): it is the
  // reason of the check that rejected the message.
  bool dead_letter_reason_from_check;
  // The protection environment to unprotect with, or NULL when there is none (the get then
  // rejects the message as undecryptable). Asked only when a message is unprotected.
  idup_env_t (*env)(void *context);
  void *env_context;
  // true (server library): a conversion the caller asks for is made here, through the
  // middleware's data conversion; the other routes convert after the engine.
  bool convert_data;
};

// The policy of the queue the get reads.
struct OrskGetQueue {
  const char *queue;  // the queue the policy applies to
  const char *resolved_qmgr;
  tsxr_i32 prot_level;   // ORSK_PROT_LEVEL_*
  tsxr_i32 enc_alg;      // EncryptionQop the queue asks for, 0 = default
  tsxr_u32 audit_flags;  // ORSK_AUDIT_* bits
  tsxr_i32 creds;        // credentials handle of the open's access decision
};

// One protected get between orsk_get_prepare and orsk_get_complete; a plain record the route
// keeps with its connection.
struct OrskGetCall {
  XRMD saved_md;  // the caller's descriptor and options as given
  XRGMO saved_gmo;
  // The connection had no unit of work in progress: the engine's reads, and what it does to a
  // message it rejects, run in a unit of its own.
  tsxr_i32 own_unit;
  // The caller's unit was in progress: the engine's reads take nothing in it (but an empty
  // message, which the first read takes), and what it does to a message it rejects runs on a
  // connection of its own.
  tsxr_i32 outside_unit;
  void *caller_buffer;  // the caller's buffer when the probe buffer replaced it
  XRINT32 caller_length;
  unsigned char probe[ORSK_GET_PROBE_SIZE];
};

// Saves the caller's descriptor and options, takes away accept-truncated, and makes the first
// read of a get (not of a browse) read no data, so that it takes no message before it is
// judged, and under syncpoint, so that an empty message, which it takes, is taken in a unit
// that also holds its move or its return: one of the engine's own when the connection has
// none in progress, else the caller's. A browse's first read gets the probe buffer in place of a
// buffer shorter than it.
void orsk_get_prepare(OrskGetCall *call, const XRHCONN *hconn, XRMD *md, XRGMO *gmo, XRINT32 *buffer_length,
                      void **buffer);

// Completes the get after the middleware's read: the caller's buffer, options, data length and
// codes as the caller must see them. A rejected message ends with 1/2109 and data length 0,
// or, when it cannot be moved to the error-handling queue, goes back behind the other messages
// of its queue with 2 and the check's reason; the gets of the process then pass over it for a
// minute (one that names it by its id fails again with that reason), and so over one the
// engine could not even try to move, and, while a unit of the caller's is in progress, over an
// empty message moved inside the caller's unit, which its back-out may bring back; a get
// outside any unit moves that one for good. A check that could not be made leaves the message
// on its queue with 2/2102. The records of a successful get are written only by the get that
// hands the message over, after it took it; a message that does not fit the caller's buffer
// (truncation not accepted) stays, and no record says it was got.
void orsk_get_complete(OrskGetCall *call, const OrskGetRoute *route, const OrskGetQueue *queue, XRHOBJ hobj, XRMD *md,
                       XRGMO *gmo, XRINT32 *buffer_length, void **buffer, XRINT32 *data_length, XRINT32 *cc,
                       XRINT32 *rc);

// A get audit record (call result when operation is ORSK_OP_CALL_GET); 0, or the status with
// *cc 2 and *rc 2063.
tsxr_u32 orsk_audit_get(const OrskGetQueue *queue, bool remote, tsxr_i32 creds, const idup_se_pidu_information *info,
                        const XRMD *md, const char *format, tsxr_i32 failed, tsxr_i32 action, tsxr_u32 operation,
                        tsxr_u32 decision, XRINT32 *cc, XRINT32 *rc);

// The get audit of a queue whose messages the engine does not judge (no protection, or a
// channel agent's get), after the middleware's get: written when the queue asks for
// successful calls and the get handed a message over (it did not fail, nor leave a message
// too long for the caller's buffer). One that cannot be written turns the get into 1/2035.
void orsk_audit_plain_get(const OrskGetQueue *queue, bool remote, const XRMD *md, XRINT32 *cc, XRINT32 *rc);

// ---- The checks and the error-handling queue, on their own ----

// Brings a copy of a header into local byte order and character set. 0, or 1 when a
// character field cannot be converted.
int orsk_convert_ORSKH(ORSKH *header, tsxr_i32 local_ccsid, XRHCONN hconn);

// 1 when a message protected with enc_alg is strong enough for a queue that asks for
// queue_alg.
int orsk_enc_alg_accepted(tsxr_i32 queue_alg, tsxr_i32 enc_alg);

// The DN with every ',' that is neither first nor escaped turned into ';' (heap, or NULL).
char *orsk_semicolon_dn(const char *dn);

// Unprotects the token with env (NULL: none); on failure *cc 2 with *rc 2102 or 2063 and
// nothing to release.
void orsk_unprotect_message(idup_env_t env, gss_buffer_t token, gss_buffer_t data, const OrskGetQueue *queue,
                            idup_se_pidu_information **info, XRINT32 *cc, XRINT32 *rc);
// Releases what orsk_unprotect_message handed out (either may be empty).
void orsk_release_unprotected(gss_buffer_t data, idup_se_pidu_information **info);

// Checks size, protection and signer of an unprotected message; *sender_creds is the
// signer's credential on success. *rc ORSK_RC_UNDECIDED when the signer could not be mapped
// or judged because the daemon or the directory failed.
void orsk_check_received(tsxr_i32 data_length, const OrskGetQueue *queue, const ORSKH *header,
                         const idup_se_pidu_information *info, tsxr_i32 *sender_creds, XRINT32 *cc, XRINT32 *rc,
                         tsxr_u32 *audit_reason);

// The 172-byte dead-letter header in front of a message rejected with reason from queue of
// qmgr_field (48 characters, or fewer ended by a NUL), described by md; the names
// blank-padded, as the middleware writes them.
void orsk_build_dead_letter(XrDeadLetterHeader *dlh, XRINT32 reason, const char *queue, const char *qmgr_field,
                            const XRMD *md);

// Puts the dead-letter header and the whole message to the error-handling queue with the
// table's put-one, under syncpoint when in_unit. The dead letter keeps the message's own
// descriptor md (its ids, persistence and context), with the dead-letter format. *cc 0, or 2
// with the put's reason; a failure is logged once a minute for each queue and reason, the
// record saying how many were left out.
void orsk_put_error_queue(XRHCONN hconn, const char *errorq, XRINT32 reason, const char *queue, const char *qmgr_field,
                          const XRMD *md, const void *message, tsxr_i32 length, bool in_unit, XRINT32 *cc, XRINT32 *rc);
