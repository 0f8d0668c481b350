// The connection list, the secured connect and the disconnect.
#include <stdlib.h>
#include <string.h>

#include "axe/kiro_axe.h"
#include "cclient/cclient.h"
#include "trace/tsxr_svc.h"
#include "util/xr/orsk_util.h"

namespace {

// Guards the list, the use counts and the freeing of linked records. Order matters: a thread may
// take this lock while it holds a record's Lock, as the invalidation does, so never wait for a
// record's Lock while holding this one.
pthread_mutex_t g_list_lock = PTHREAD_MUTEX_INITIALIZER;
// New records go in at the head, so when a handle value is reused the search meets the new record
// before an invalid one still waiting for its last user.
ClientConnRecord *g_list = nullptr;

// Under the list lock.
void free_record(ClientConnRecord *record) {
  if (record->Linked) {
    for (ClientConnRecord **link = &g_list; *link; link = &(*link)->Next)
      if (*link == record) {
        *link = record->Next;
        break;
      }
  }
  pthread_mutex_destroy(&record->Lock);
  free(record);
}

// A valid record stays listed at a count of 0, ready for the next call; it is freed only once it
// is also invalid.
void unref(ClientConnRecord *record) {
  pthread_mutex_lock(&g_list_lock);
  const bool last = --record->UseCount == 0;
  if (last && !record->Valid) free_record(record);
  pthread_mutex_unlock(&g_list_lock);
}

// The newest record of a handle, or NULL; under the list lock.
ClientConnRecord *find_record(XRHCONN hconn) {
  ClientConnRecord *record = g_list;
  while (record && record->Hconn != hconn) record = record->Next;
  return record;
}

// A snapshot only: no use is counted, so the record may be gone by the time the caller acts on the
// answer.
bool known(XRHCONN hconn) {
  pthread_mutex_lock(&g_list_lock);
  const bool found = find_record(hconn) != nullptr;
  pthread_mutex_unlock(&g_list_lock);
  return found;
}

void fail(XRINT32 *cc, XRINT32 *rc, XRINT32 reason) {
  *cc = XRCC_FAILED;
  *rc = reason;
}

}  // namespace

// Drops the list without freeing its records, so it belongs before the first connect.
void tsxr_hconn_table_init(void) {
  pthread_mutex_lock(&g_list_lock);
  g_list = nullptr;
  pthread_mutex_unlock(&g_list_lock);
}

// The record starts unlinked with a use count of 0. The caller owns it until it either inserts or
// invalidates it.
void tsxr_hconn_create(const XRCHAR *qmgr, XRINT32 connect_options, ClientConnRecord **record, XRINT32 *cc,
                       XRINT32 *rc) {
  ClientConnRecord *made = static_cast<ClientConnRecord *>(calloc(1, sizeof(ClientConnRecord)));
  if (!made) return fail(cc, rc, XRRC_RESOURCE_PROBLEM);
  if (qmgr) memcpy(made->ExitParms.QMgrName, qmgr, strnlen(qmgr, XR_NAME_LENGTH));  // NUL-padded: zero-filled
  memcpy(made->ExitParms.StrucId, XRXP_STRUC_ID, 4);
  made->ExitParms.Version = XRXP_VERSION_1;
  made->ConnectOptions = connect_options;
  made->Valid = 1;
  pthread_mutex_init(&made->Lock, nullptr);
  *record = made;
  *cc = XRCC_OK;
}

// The handle is set before linking because searches compare it. Once linked, other threads can
// acquire the record.
void tsxr_hconn_insert(XRHCONN hconn, ClientConnRecord *record, XRINT32 *, XRINT32 *) {
  record->Hconn = hconn;
  pthread_mutex_lock(&g_list_lock);
  record->Linked = 1;
  record->Next = g_list;
  g_list = record;
  pthread_mutex_unlock(&g_list_lock);
}

void tsxr_hconn_acquire(XRHCONN hconn, ClientConnRecord **out, XRINT32 *cc, XRINT32 *rc) {
  pthread_mutex_lock(&g_list_lock);
  ClientConnRecord *record = find_record(hconn);
  if (!record) {
    pthread_mutex_unlock(&g_list_lock);
    return fail(cc, rc, XRRC_HCONN_ERROR);
  }
  // Counted before the list lock is dropped, so the record cannot be freed while this thread waits
  // for its Lock.
  ++record->UseCount;
  pthread_mutex_unlock(&g_list_lock);
  if (record->ConnectOptions & XRCNO_HANDLE_SHARE_BLOCK) {
    pthread_mutex_lock(&record->Lock);
  } else if (pthread_mutex_trylock(&record->Lock) != 0) {
    fail(cc, rc, (record->ConnectOptions & XRCNO_HANDLE_SHARE_NO_BLOCK) ? XRRC_CALL_IN_PROGRESS : XRRC_HCONN_ERROR);
    unref(record);
    return;
  }
  // The connection may have been disconnected while this call waited.
  if (!record->Valid) {
    pthread_mutex_unlock(&record->Lock);
    unref(record);
    return fail(cc, rc, XRRC_HCONN_ERROR);
  }
  *cc = XRCC_OK;
  *out = record;
}

void tsxr_hconn_release(ClientConnRecord *record) {
  // Unlocked first, because dropping the last use can destroy this mutex.
  pthread_mutex_unlock(&record->Lock);
  unref(record);
}

void tsxr_hconn_invalidate(ClientConnRecord *record) {
  // No other thread can know an unlinked record, so it is freed directly; its count of 0 would
  // drop to -1 in unref and never match.
  if (!record->Linked) {
    pthread_mutex_destroy(&record->Lock);
    free(record);
    return;
  }
  pthread_mutex_lock(&g_list_lock);
  // With one holder and two blocked waiters the count is 3: the holder leaves 2, each waiter then
  // sees Valid at 0 and fails, and the second one frees the record.
  record->Valid = 0;
  pthread_mutex_unlock(&g_list_lock);
  tsxr_hconn_release(record);
}

int tsxr_hconn_count(void) {
  pthread_mutex_lock(&g_list_lock);
  int n = 0;
  for (ClientConnRecord *r = g_list; r; r = r->Next) ++n;
  pthread_mutex_unlock(&g_list_lock);
  return n;
}

void SEC_XRCONN_XRCONNX(int extended, XRCHAR *QMgrName, XRCNO *pConnectOpts, XRHCONN *pHconn, XRINT32 *pCompCode,
                        XRINT32 *pReason) {
  *pCompCode = XRCC_OK;
  ClientConnRecord *record = nullptr;
  const XRINT32 options = extended && pConnectOpts ? pConnectOpts->Options : 0;
  tsxr_hconn_create(QMgrName, options, &record, pCompCode, pReason);
  if (*pCompCode == XRCC_FAILED) return;
  XrExitParms *parms = &record->ExitParms;
  // The hooks get the addresses of these locals, so a pointer they replace takes effect in the
  // calls below while the caller's own variables stay as they are.
  XRCNO *cno = pConnectOpts;
  XRHCONN *hconn_ptr = pHconn;
  parms->ExitResponse = XRXCC_OK;
  kiro_axe_conn_before(parms, nullptr, QMgrName, extended ? &cno : nullptr, &hconn_ptr, pCompCode, pReason);
  const OrskXrEntries *xr = orsk_xr_entries();
  if (parms->ExitResponse != XRXCC_SKIP_FUNCTION) {
    if (extended)
      xr->XRCONNX(QMgrName, cno, hconn_ptr, pCompCode, pReason);
    else
      xr->XRCONN(QMgrName, hconn_ptr, pCompCode, pReason);
  }
  char name[ORSK_UTIL_QMGR_NAME_BUFFER] = "";
  if (QMgrName && QMgrName[0]) {
    strncpy(name, QMgrName, XR_NAME_LENGTH);
  } else if (*pCompCode != XRCC_FAILED &&
             orsk_util_query_name_from_qmgr(*hconn_ptr, CCLIENT_QMGR_NAME_SELECTOR, name) != ORSK_UTIL_OK) {
    TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XRCONN, TSXR_SEV_ERROR, TSXR_XRM(1201), "");
    XRINT32 dcc = 0, drc = 0;
    // The connect is about to be reported as failed, so its connection is closed here; separate
    // codes keep the disconnect's result out of the caller's.
    xr->XRDISC(hconn_ptr, &dcc, &drc);
    name[0] = '\0';
    *pCompCode = XRCC_FAILED;
    *pReason = XRRC_Q_MGR_NAME_ERROR;
  }
  memset(parms->QMgrName, 0, XR_NAME_LENGTH);
  memcpy(parms->QMgrName, name, strnlen(name, XR_NAME_LENGTH));
  kiro_axe_conn_after(parms, nullptr, name, extended ? &cno : nullptr, &hconn_ptr, pCompCode, pReason);
  if (*pCompCode == XRCC_FAILED) {
    tsxr_hconn_invalidate(record);
    return;
  }
  // Linked under the new handle; the connect's own codes (a warning included) stand.
  tsxr_hconn_insert(*hconn_ptr, record, pCompCode, pReason);
}

void tsxr_client_disc(XRHCONN *pHconn, XRINT32 *pCompCode, XRINT32 *pReason) {
  const OrskXrEntries *xr = orsk_xr_entries();
  ClientConnRecord *record = nullptr;
  XRINT32 acc = XRCC_OK, arc = XRRC_NONE;
  // A null or unknown handle goes straight to the middleware, which sets the codes itself.
  if (!pHconn || !known(*pHconn)) return xr->XRDISC(pHconn, pCompCode, pReason);  // not a secured connection
  tsxr_hconn_acquire(*pHconn, &record, &acc, &arc);
  if (acc == XRCC_FAILED) {  // busy with another call
    *pCompCode = acc;
    *pReason = arc;
    return;
  }
  XRHCONN *hconn_ptr = pHconn;
  xr->XRDISC(pHconn, pCompCode, pReason);
  // After a failed disconnect the record stays valid and usable for further calls.
  if (*pCompCode == XRCC_FAILED) return tsxr_hconn_release(record);
  // The connection is gone: its hook state, object records and record go with it.
  kiro_axe_disc_after(&record->ExitParms, nullptr, &hconn_ptr, pCompCode, pReason);
  tsxr_hconn_invalidate(record);
}
