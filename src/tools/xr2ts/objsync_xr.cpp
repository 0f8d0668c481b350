// xr2ts on the middleware's side: the queue list through the command server, the queue
// manager's name, and the creation of the error-handling queue.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "common/tsxr_fixed_name.h"
#include "tools/xr2ts/objsync.h"
#include "trace/tsxr_svc.h"
#include "util/xr/orsk_system_queue.h"
#include "xrc_bags.h"

namespace {

// Queue commands travel to the command server as bags: a step connects, fills an administration
// bag, executes it into a response bag and reads the nested bags of the answer. Connection and
// AdminBag release what they hold in their destructors, so an early return after a failed call
// needs no cleanup of its own. The success path still releases explicitly, because only then can a
// failed release become the result of the step. The enumeration passes each nested bag through
// read_queue, which also decides whether the queue is kept.
#define XR2TS_LOG(sev, id, argtypes, ...) \
  TSXR_LOG(tsxr_svc_handle_xrt, TSXR_XRT_SUB_XR2TS, (sev), (id), (argtypes), ##__VA_ARGS__)

// A connection to a queue manager for one step. A connect that found the process already
// connected (2002) uses that connection and leaves it open.
class Connection {
 public:
  explicit Connection(const std::string &qmgr) {
    XRCHAR name[XR_NAME_LENGTH] = {};
    // The buffer is zero-filled and has no room for a terminator beyond the name length. An empty
    // name leaves it all zero, and objsync_enum_queues then asks the connection which queue
    // manager it reached.
    memcpy(name, qmgr.data(), std::min(qmgr.size(), sizeof name));
    XRCONN(name, &hconn_, &cc_, &rc_);
  }
  ~Connection() { disconnect(); }
  Connection(const Connection &) = delete;
  Connection &operator=(const Connection &) = delete;

  bool failed() const { return cc_ == XRCC_FAILED; }
  XRINT32 cc() const { return cc_; }
  XRINT32 rc() const { return rc_; }
  XRHCONN handle() const { return hconn_; }
  // False when the disconnect failed.
  bool disconnect() {
    // rc_ still holds the reason of the connect, since the disconnect below uses its own locals. A
    // failed connect, a shared connection and a second call all count as success.
    if (failed() || rc_ == XRRC_ALREADY_CONNECTED || done_) return true;
    // Set before the call, so that the destructor does not disconnect again after a failed
    // attempt.
    done_ = true;
    XRINT32 cc = 0, rc = 0;
    XRDISC(&hconn_, &cc, &rc);
    return cc != XRCC_FAILED;
  }

 private:
  XRHCONN hconn_ = XRHC_UNUSABLE_HCONN;
  XRINT32 cc_ = XRCC_FAILED, rc_ = 0;
  bool done_ = false;
};

// An administration or response bag, deleted at the end of the step.
class AdminBag {
 public:
  AdminBag() { xrCreateBag(XRCBO_ADMIN_BAG, &bag_, &cc_, &rc_); }
  ~AdminBag() { remove(); }
  AdminBag(const AdminBag &) = delete;
  AdminBag &operator=(const AdminBag &) = delete;

  bool failed() const { return cc_ == XRCC_FAILED; }
  XRHBAG handle() const { return bag_; }
  // False when the deletion failed.
  bool remove() {
    if (failed() || bag_ == XRHB_UNUSABLE_HBAG) return true;
    XRINT32 cc = 0, rc = 0;
    xrDeleteBag(&bag_, &cc, &rc);
    // Reset even after a failed deletion, which makes a later remove() or the destructor do
    // nothing.
    bag_ = XRHB_UNUSABLE_HBAG;
    return cc != XRCC_FAILED;
  }

 private:
  XRHBAG bag_ = XRHB_UNUSABLE_HBAG;
  XRINT32 cc_ = XRCC_FAILED, rc_ = 0;
};

// The completion and reason codes of the first nested bag of a failed command.
bool nested_codes(XRHBAG response, XRINT32 *comp, XRINT32 *reason) {
  XRINT32 cc = 0, rc = 0;
  XRHBAG nested = XRHB_UNUSABLE_HBAG;
  xrInquireBag(response, XRHA_BAG_HANDLE, 0, &nested, &cc, &rc);
  if (cc == XRCC_FAILED) return false;
  xrInquireInteger(nested, XRIASY_COMP_CODE, XRIND_NONE, comp, &cc, &rc);
  if (cc == XRCC_FAILED) return false;
  xrInquireInteger(nested, XRIASY_REASON, XRIND_NONE, reason, &cc, &rc);
  return cc != XRCC_FAILED;
}

// Reads one queue of a nested response bag; *keep tells whether it gets an object.
tsxr_u32 read_queue(XRHBAG response, XRINT32 index, XRINT32 type, std::string *name, bool *keep) {
  XRINT32 cc = 0, rc = 0;
  XRHBAG nested = XRHB_UNUSABLE_HBAG;
  xrInquireBag(response, XRHA_BAG_HANDLE, index, &nested, &cc, &rc);
  if (cc == XRCC_FAILED) return OBJSYNC_ST_INQUIRE_BAG;
  XRCHAR raw[XR_NAME_LENGTH + 1] = {};
  XRINT32 length = 0;
  xrInquireString(nested, XRCA_Q_NAME, 0, XR_NAME_LENGTH, raw, &length, nullptr, &cc, &rc);
  if (cc == XRCC_FAILED) return OBJSYNC_ST_INQUIRE_STRING;
  // Alias and remote queues are not asked for a usage. They keep this normal value and so pass the
  // usage test at the end.
  XRINT32 usage = XRUS_NORMAL;
  if (type == XRQT_LOCAL || type == XRQT_MODEL) {
    xrInquireInteger(nested, XRIA_USAGE, XRIND_NONE, &usage, &cc, &rc);
    if (cc == XRCC_FAILED) return OBJSYNC_ST_INQUIRE_INTEGER;
  }
  *keep = true;
  if (type == XRQT_REMOTE) {
    XRCHAR remote[XR_NAME_LENGTH + 1] = {};
    xrInquireString(nested, XRCA_REMOTE_Q_NAME, 0, XR_NAME_LENGTH, remote, &length, nullptr, &cc, &rc);
    if (cc == XRCC_FAILED) return OBJSYNC_ST_INQUIRE_STRING;
    // The first character alone decides: a remote name of "" or " X" gets no object, "THERE" does.
    if (remote[0] == '\0' || isspace(static_cast<unsigned char>(remote[0]))) *keep = false;
  }
  XRCHAR trimmed[XR_NAME_LENGTH + 1] = {};
  xrTrim(XR_NAME_LENGTH, raw, trimmed, &cc, &rc);
  if (cc == XRCC_FAILED) return OBJSYNC_ST_TRIM;
  *name = objtool_object_name_form(trimmed);
  // The flag is only ever lowered here, so a remote queue rejected above stays rejected. The
  // reply-queue test sees the trimmed name, the system-queue test the object-name form.
  if (objsync_is_admin_reply_queue(trimmed) || usage != XRUS_NORMAL || orsk_util_is_system_queue(name->c_str()))
    *keep = false;
  return 0;
}

}  // namespace

bool objsync_is_admin_reply_queue(const std::string &name) {
  // At least one character must follow the prefix, and case counts: "XRAI" and "xrai.reply" are
  // ordinary queues, "XRAIX" is a reply queue.
  return name.size() >= 5 && name.compare(0, 4, "XRAI") == 0;
}

int objsync_inquire_qmgr_name(XRHCONN hconn, XRINT32 selector, char out[TSXR_NAME_LEN + 1]) {
  // A selector outside this list is refused before the queue manager is opened. The inquiry below
  // asks for exactly one character attribute of TSXR_NAME_LEN characters.
  const XRINT32 accepted[] = {2003, 2006, XRCA_Q_MGR_NAME, 2025, 2035};
  if (std::find(std::begin(accepted), std::end(accepted), selector) == std::end(accepted)) return 1;
  XROD od;
  xr_init_od(&od, XROD_VERSION_1);
  od.ObjectType = XROT_Q_MGR;
  XRHOBJ hobj = XRHO_UNUSABLE_HOBJ;
  XRINT32 cc = 0, rc = 0;
  XROPEN(hconn, &od, XROO_INQUIRE | XROO_FAIL_IF_QUIESCING, &hobj, &cc, &rc);
  if (cc == XRCC_FAILED) return 1;
  XRCHAR value[TSXR_NAME_LEN] = {};
  XRINQ(hconn, hobj, 1, &selector, 0, nullptr, TSXR_NAME_LEN, value, &cc, &rc);
  // The outcome is saved and the close gets its own codes, so a failed close does not discard a
  // name already read.
  bool inquired = cc != XRCC_FAILED;
  XRINT32 close_cc = 0, close_rc = 0;
  XRCLOSE(hconn, &hobj, 0, &close_cc, &close_rc);
  if (!inquired) return 1;
  // The inquired value has no terminator of its own; the copy into out supplies it. An empty name
  // counts as a failure.
  return tsxr_copy_fixed_name(value, TSXR_NAME_LEN, out)[0] ? 0 : 1;
}

tsxr_u32 objsync_enum_queues(std::string *qmgr, XRINT32 type, std::vector<std::string> *queues) {
  Connection conn(*qmgr);
  if (conn.failed()) {
    XR2TS_LOG(TSXR_SEV_ERROR, OBJSYNC_MSG_CONNECT_FAILED, "%d%d", conn.cc(), conn.rc());
    return OBJSYNC_ST_CONNECT;
  }
  // The name found is written back to the caller's string, so a later call with the same string
  // connects by name.
  if (qmgr->empty()) {
    char name[TSXR_NAME_LEN + 1];
    if (objsync_inquire_qmgr_name(conn.handle(), XRCA_Q_MGR_NAME, name) != 0) {
      XR2TS_LOG(TSXR_SEV_ERROR, OBJSYNC_MSG_QMGR_NAME_FAILED, "%d%d", 1, 0);
      return OBJSYNC_ST_QMGR_NAME;
    }
    *qmgr = name;
  }
  AdminBag admin;
  if (admin.failed()) return OBJSYNC_ST_ADMIN_BAG;
  AdminBag response;
  if (response.failed()) return OBJSYNC_ST_RESPONSE_BAG;
  XRINT32 cc = 0, rc = 0;
  XRCHAR all[] = "*";
  xrAddString(admin.handle(), XRCA_Q_NAME, XRBL_NULL_TERMINATED, all, &cc, &rc);
  if (cc == XRCC_FAILED) return OBJSYNC_ST_ADD_STRING;
  xrAddInteger(admin.handle(), XRIA_Q_TYPE, type, &cc, &rc);
  if (cc == XRCC_FAILED) return OBJSYNC_ST_ADD_INTEGER;
  // The usage is requested for all types, although read_queue reads it only for local and model
  // queues.
  xrAddInquiry(admin.handle(), XRIA_USAGE, &cc, &rc);
  if (cc == XRCC_FAILED) return OBJSYNC_ST_ADD_INQUIRY;
  if (type == XRQT_REMOTE) {
    xrAddInquiry(admin.handle(), XRCA_REMOTE_Q_NAME, &cc, &rc);
    if (cc == XRCC_FAILED) return OBJSYNC_ST_ADD_INQUIRY;
  }
  xrExecute(conn.handle(), XRCMD_INQUIRE_Q, XRHB_NONE, admin.handle(), response.handle(), XRHO_NONE, XRHO_NONE, &cc,
            &rc);
  // Tested by reason before the completion code is looked at. The explicit disconnect lets its own
  // failure replace the command server's status.
  if (rc == XRRC_CMD_SERVER_NOT_AVAILABLE) {
    XR2TS_LOG(TSXR_SEV_ERROR, OBJSYNC_MSG_NO_CMD_SERVER, "");
    return conn.disconnect() ? OBJSYNC_ST_NO_CMD_SERVER : OBJSYNC_ST_DISCONNECT;
  }
  if (cc == XRCC_OK) {
    XRINT32 count = 0;
    xrCountItems(response.handle(), XRHA_BAG_HANDLE, &count, &cc, &rc);
    if (cc == XRCC_FAILED) return OBJSYNC_ST_COUNT_ITEMS;
    // Names are appended and the vector is never cleared, so a caller can collect several types in
    // one list. A failing entry ends the step with the names before it already added.
    for (XRINT32 i = 0; i < count; ++i) {
      std::string name;
      bool keep = false;
      if (tsxr_u32 st = read_queue(response.handle(), i, type, &name, &keep)) return st;
      if (keep) queues->push_back(name);
    }
  } else if (rc == XRRC_COMMAND_FAILED) {
    // No queue of this type; the nested bag says why.
    XRINT32 comp = 0, reason = 0;
    // The codes are not compared with anything: if they can be read, the step goes on to succeed
    // and adds no names.
    if (!nested_codes(response.handle(), &comp, &reason)) return OBJSYNC_ST_NESTED_BAG;
  }
  if (!admin.remove() || !response.remove()) return OBJSYNC_ST_DELETE_BAG;
  return conn.disconnect() ? 0 : OBJSYNC_ST_DISCONNECT;
}

// Returns 0 both for a queue just created and for one that already existed, so repeating the step
// is harmless. The status starts as failed and changes only on one of these two outcomes.
int objsync_create_error_queue(const std::string &qmgr, const std::string &name, tsxr_u32 *status) {
  *status = OBJSYNC_ERRQ_FAILED;
  if (name.empty()) return 1;
  Connection conn(qmgr);
  if (conn.failed()) {
    XR2TS_LOG(TSXR_SEV_ERROR, OBJSYNC_MSG_CONNECT_FAILED, "%d%d", conn.cc(), conn.rc());
    return 1;
  }
  AdminBag admin, response;
  if (admin.failed() || response.failed()) return 1;
  XRINT32 cc = 0, rc = 0;
  std::string value = name;  // the call takes a writable buffer; the name is data only
  xrAddString(admin.handle(), XRCA_Q_NAME, XRBL_NULL_TERMINATED, value.data(), &cc, &rc);
  if (cc == XRCC_FAILED) return 1;
  xrAddInteger(admin.handle(), XRIA_Q_TYPE, XRQT_LOCAL, &cc, &rc);
  if (cc == XRCC_FAILED) return 1;
  xrExecute(conn.handle(), XRCMD_CREATE_Q, XRHB_NONE, admin.handle(), response.handle(), XRHO_NONE, XRHO_NONE, &cc,
            &rc);
  if (rc == XRRC_CMD_SERVER_NOT_AVAILABLE) {
    XR2TS_LOG(TSXR_SEV_ERROR, OBJSYNC_MSG_NO_CMD_SERVER, "");
    conn.disconnect();
    return 1;
  }
  if (cc == XRCC_OK) {
    *status = OBJSYNC_ERRQ_CREATED;
  } else if (rc == XRRC_COMMAND_FAILED) {
    XRINT32 comp = 0, reason = 0;
    if (!nested_codes(response.handle(), &comp, &reason)) return 1;
    // With any other reason the status stays failed, and the last line turns that into 1.
    if (reason == XRRC_OBJECT_ALREADY_EXISTS) {
      *status = OBJSYNC_ERRQ_EXISTS;
      XR2TS_LOG(TSXR_SEV_INFO, OBJSYNC_MSG_ERRQ_EXISTS, "%s%s", name.c_str(), qmgr.c_str());
    }
  }
  // A failed release returns 1 even when *status already says created or exists, so the return
  // value and the status have to be read together.
  if (!admin.remove() || !response.remove() || !conn.disconnect()) return 1;
  return *status == OBJSYNC_ERRQ_EXISTS || *status == OBJSYNC_ERRQ_CREATED ? 0 : 1;
}
