// Queue-name resolution through the connected queue manager, one-attribute queries of the
// queue manager, the system-queue test, descriptor re-alignment and the protection-header
// dump. Every middleware call goes through the entry table (orsk_xr_entries.h).
#pragma once

#include "common/tsxr.h"
#include "common/tsxr_orskh.h"
#include "util/xr/orsk_system_queue.h"
#include "xrc.h"

#ifdef __cplusplus
extern "C" {
#endif

// Statuses (plain integers).
#define ORSK_UTIL_OK 0
#define ORSK_UTIL_FAILED 1
#define ORSK_UTIL_NOT_SUPPORTED 2561
#define ORSK_UTIL_QMGR_OPEN_FAILED 2563
#define ORSK_UTIL_INQUIRE_FAILED 2564
#define ORSK_UTIL_OPEN_FAILED 2566
#define ORSK_UTIL_CLOSE_FAILED 2567

// Output names: buffers of 48 bytes holding at most 47 characters, cut at the first
// white-space character; orsk_util_query_name_from_qmgr needs 49 bytes.
#define ORSK_UTIL_NAME_BUFFER 48
#define ORSK_UTIL_QMGR_NAME_BUFFER 49

// The queue and queue manager whose policy applies to an open of queue on qmgr.
int orsk_util_resolve_qname(XRHCONN hconn, const char *queue, const char *qmgr, XRINT32 open_options,
                            XRINT32 *queue_type, char *out_queue, char *out_qmgr, XRINT32 *reason);
// The same when the application names another queue manager than the connected one: the name
// is looked up as a queue of the connected queue manager (transmission queue, or alias).
int orsk_util_resolve_qname2(XRHCONN hconn, const char *queue, const char *named_qmgr, XRINT32 *queue_type,
                             char *out_queue, char *out_qmgr, XRINT32 *reason);
// The type of a queue, opened for inquiry; a dynamic queue the open makes (a model's) is
// deleted again by the close.
int getQueueType(XRHCONN hconn, const char *queue, XRINT32 *queue_type, XRINT32 *reason);

int orsk_util_query_name_from_qmgr(XRHCONN hconn, XRINT32 selector, char *name);
int orsk_util_query_long_from_qmgr(XRHCONN hconn, XRINT32 selector, XRINT32 *value);
int orsk_util_check_queue_open(XRHCONN hconn, const char *queue, XRINT32 *reason);

// What an open of a single queue named as a system queue (orsk_util_is_system_queue) stands
// for. The exemption is decided on the queue the middleware really opens (an alias's base
// queue, a remote definition's target), so that a system name never lends its freedom to a
// controlled queue; a dynamic queue made from a system model stays exempt.
typedef enum OrskSystemName {
  ORSK_NOT_A_SYSTEM_NAME = 0,       // the descriptor names no single system queue
  ORSK_SYSTEM_NAME_EXEMPT = 1,      // control skips the open
  ORSK_SYSTEM_NAME_CONTROLLED = 2,  // a controlled queue: *queue_type, out_queue and out_qmgr name it
  ORSK_SYSTEM_NAME_REFUSED = 3,     // the middleware refused the open; *reason is its reason
} OrskSystemName;
// od: the application's descriptor; options: its open options, with which the name is opened
// once to learn what it resolves to (and closed again); qmgr: the connected queue manager.
// out_queue and out_qmgr: ORSK_UTIL_NAME_BUFFER bytes each.
OrskSystemName orsk_util_system_name_open(XRHCONN hconn, const XROD *od, XRINT32 options, const char *qmgr,
                                          XRINT32 *queue_type, char *out_queue, char *out_qmgr, XRINT32 *reason);

// The application's descriptor when it is aligned, else a copy of its own length in buffer
// (or in a heap block from malloc when buffer is NULL; NULL when none can be had).
XROD *orsk_util_align_xrod(XROD *od, XROD *buffer);

int orsk_util_dump_header(const ORSKH *header);
const char *orsk_util_prot_type_name(tsxr_i32 prot_type);
int orsk_util_print_xrmd(const XRMD *md);

// ---- Process-wide lists ----

#define ORSK_DYNQ_NOT_FOUND TSXR_XRM(1801)  // 0x34d8c709

// Dynamic queues made from model queues. Names are kept and compared as cut at their first
// white-space character (at most 48 characters), so blank-padded and cut forms meet. Adding
// an entry that is there already counts one more use of it; the list keeps at most
// ORSK_DYNQ_MAX_ENTRIES queues and drops those added longest ago.
#define ORSK_DYNQ_MAX_ENTRIES 1024
tsxr_u32 orsk_util_dynq_add(const char *qmgr, const char *model, const char *dynamic);
// model: a buffer of at least 49 bytes.
tsxr_u32 orsk_util_dynq_find(const char *qmgr, const char *dynamic, char *model);
// One use of the queue ends (its handle was closed); the entry goes with its last use.
tsxr_u32 orsk_util_dynq_remove(const char *qmgr, const char *dynamic);
// The queue no longer exists: every entry of it goes.
tsxr_u32 orsk_util_dynq_forget(const char *qmgr, const char *dynamic);

#ifdef __cplusplus
}
#endif
