// The client interceptor library secxric32, installed as the middleware's client library
// libxric32.so.1 with the original kept beside it as liborigxric32.so.1. Every export runs the
// initialisation first. The secured verbs play the queue manager's part for the API exit's
// hooks: one emulated exit parameter area per connection, the before hook, the original's
// entry unless the hook skips it, the after hook. Every middleware call of the library, its
// hooks and its core goes through the core's entry table, bound by name from the original.
#pragma once

#include <pthread.h>

#include "util/xr/orsk_secured_verbs.h"
#include "util/xr/orsk_xr_passthrough.h"
#include "xrc.h"

#define CCLIENT_ORIGINAL_FILE "liborigxric32.so.1"
// The queue manager's name, asked of a connection made to the default queue manager.
#define CCLIENT_QMGR_NAME_SELECTOR 2015

// ---- Initialisation (client_init.cpp) ----
// Makes sure the library is initialised; 0/0, or 2/2109 when it still is not (the next call
// of any export tries again).
void tsxr_client_init(XRINT32 *cc, XRINT32 *rc);
// The original's own entries, for the exports that hand calls to the middleware unchanged (the
// core's table carries this library's character conversion in place of the original's).
const OrskXrEntries *tsxr_client_original(void);

// ---- Connection records (client_conn.cpp) ----
struct ClientConnRecord {
  XRHCONN Hconn;
  XrExitParms ExitParms;   // the emulated exit parameter area of the connection
  XRINT32 ConnectOptions;  // XRCNO options of the connect (handle sharing)
  pthread_mutex_t Lock;    // held by the secured call that uses the connection
  XRINT32 Linked;
  XRINT32 Valid;
  XRINT32 UseCount;
  ClientConnRecord *Next;
};

void tsxr_hconn_table_init(void);
void tsxr_hconn_create(const XRCHAR *qmgr, XRINT32 connect_options, ClientConnRecord **record, XRINT32 *cc,
                       XRINT32 *rc);
void tsxr_hconn_insert(XRHCONN hconn, ClientConnRecord *record, XRINT32 *cc, XRINT32 *rc);
// Finds and locks the record of a handle: 2/2018 when there is none, when it is busy without a
// sharing option or when it was invalidated meanwhile; 2/2219 busy with no-block sharing; waits
// with block sharing.
void tsxr_hconn_acquire(XRHCONN hconn, ClientConnRecord **record, XRINT32 *cc, XRINT32 *rc);
void tsxr_hconn_release(ClientConnRecord *record);
// Marks an acquired (or never linked) record invalid and releases it; its last user frees it.
void tsxr_hconn_invalidate(ClientConnRecord *record);
// Number of records in the list (for tests).
int tsxr_hconn_count(void);

// ---- Exports (client_exports.h) ----

// ---- Secured verbs (the others in orsk_secured_verbs.h) ----
void SEC_XRCONN_XRCONNX(int extended, XRCHAR *QMgrName, XRCNO *pConnectOpts, XRHCONN *pHconn, XRINT32 *pCompCode,
                        XRINT32 *pReason);
void tsxr_client_disc(XRHCONN *pHconn, XRINT32 *pCompCode, XRINT32 *pReason);
