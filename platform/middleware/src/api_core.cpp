/*
 * Carries out the API calls of an application against a queue manager's store. core_conn enters a
 * Connection in a process-wide table, and the later calls look it up by handle, lock it and then
 * work on its store, its open objects and its unit-of-work flag. An open resolves the named queue
 * to the local queue that holds the messages, so puts and gets go straight to that resolved name.
 * Messages are stored with a version 2 descriptor and handed back at the caller's version.
 * Outcomes are reported through a completion code and a reason, and a connection's objects are
 * usable only between its connect and its disconnect.
 */
#include "api_core.h"

#include "convert.h"
#include "process_identity.h"
#include "qm_config.h"
#include "qm_store.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace xrm {
namespace {

// State behind one object handle. Options are kept because later calls check them: a put needs
// XROO_OUTPUT, an inquire XROO_INQUIRE, and a get an input or browse option.
struct OpenObject {
  XRINT32 object_type = XROT_Q;
  XRINT32 options = 0;
  QueueDef opened;            // the definition as opened (alias, remote, local)
  // Stays empty for a queue manager object, and for a remote or cluster queue opened without
  // XROO_OUTPUT.
  std::string resolved;       // the local queue that holds the messages
  // Zero means nothing has been browsed on this handle, and a get under the cursor is then
  // refused. The cursor belongs to the handle, so two opens of one queue browse independently.
  int64_t browse_cursor = 0;  // last message browsed
  // Set only on the handle whose open created the temporary queue. Closing that handle deletes the
  // queue; other handles opened on it by name do not.
  bool created_temporary = false;
};

// One connected application's state. Everything that changes after core_conn has published the
// connection is touched under its mutex; qm and ccsid are fixed by then, so they can be read
// without it.
struct Connection {
  XRHCONN handle = 0;
  std::string qm;
  XRINT32 ccsid = kDefaultCcsid;
  std::unique_ptr<QueueStore> store;
  std::string owner;  // unit-of-work and dynamic-queue owner
  // True once a put or get under syncpoint has succeeded, until commit, backout or disconnect.
  // While it is false, commit and backout return success without touching the store.
  bool uow_open = false;
  std::map<XRHOBJ, OpenObject> objects;
  // Counts up and is not wound back on close, so a stale handle fails the lookup instead of
  // reaching a newer object. The waiting get depends on this when it looks its handle up again.
  XRHOBJ next_object = 1;
  StoredMessage got;  // the last message got; its buffers serve the next get
  std::mutex mutex;   // one call of a connection at a time
};

// Guards the connection table and the handle counter only. The code here releases it before taking
// a connection's own mutex, and disconnect releases the connection's mutex before taking this one,
// so the two are not nested and a slow call does not block other connections.
std::mutex g_table_mutex;
std::map<XRHCONN, std::shared_ptr<Connection>> g_connections;
XRHCONN g_next_handle = 1;

// Either pointer may be null, and that code is then dropped. Returning void lets callers write the
// failure and leave in one return statement.
void set_codes(XRINT32 *cc, XRINT32 *rc, XRINT32 comp, XRINT32 reason) {
  if (cc) *cc = comp;
  if (rc) *rc = reason;
}

// Returns a shared pointer, so a connection found here stays alive through the call even if
// another thread disconnects it and removes it from the table. Null means the handle is unknown.
std::shared_ptr<Connection> find_connection(XRHCONN hconn) {
  std::lock_guard<std::mutex> lock(g_table_mutex);
  auto it = g_connections.find(hconn);
  return it == g_connections.end() ? nullptr : it->second;
}

// An all-zero identifier counts as "not set": a put then generates a message id, and a get does
// not match on that field.
bool all_zero(const XRBYTE *bytes, size_t n) {
  return std::all_of(bytes, bytes + n, [](XRBYTE b) { return b == 0; });
}

// Message and dynamic-queue names unique across processes: pid, clock and a counter.
uint64_t unique_stamp() {
  static std::atomic<uint64_t> last{0};
  uint64_t now = (uint64_t)std::chrono::system_clock::now().time_since_epoch().count();
  uint64_t prev = last.load();
  uint64_t next;
  do {
    // Takes the clock, or one more than the last stamp when the clock has not moved on or has gone
    // back. With a last stamp of 500 and a clock of 500 the result is 501. If another thread
    // changes the last stamp first, the exchange fails, reloads prev and the value is worked out
    // again, so no two calls in a process get the same stamp.
    next = std::max(now, prev + 1);
  } while (!last.compare_exchange_weak(prev, next));
  return next;
}

// Fills all 24 bytes: 4 of tag, 8 of queue manager name, 4 of process id and 8 of stamp. The name
// part is cut or blank-padded to 8, so QM1 takes three characters and five blanks.
void new_msg_id(const std::string &qm, XRBYTE out[XR_MSG_ID_LENGTH]) {
  std::memcpy(out, "AXR ", 4);
  std::memset(out + 4, ' ', 8);
  std::memcpy(out + 4, qm.data(), std::min<size_t>(8, qm.size()));
  uint32_t pid = (uint32_t)current_pid();
  std::memcpy(out + 12, &pid, 4);
  uint64_t stamp = unique_stamp();
  std::memcpy(out + 16, &stamp, 8);
}

// Replaces the first asterisk, and whatever follows it, with 16 hexadecimal digits; a pattern
// without one is taken as the complete name. AXR.* gives AXR. plus 16 digits, 20 characters in
// all. The result is cut to 48 characters, so a prefix longer than 32 loses digits from the end of
// the suffix.
std::string dynamic_name(const std::string &pattern) {
  size_t star = pattern.find('*');
  if (star == std::string::npos) return pattern;
  char suffix[17];
  std::snprintf(suffix, sizeof suffix, "%016llx",
                (unsigned long long)(unique_stamp() ^ ((uint64_t)current_pid() << 40)));
  std::string name = pattern.substr(0, star) + suffix;
  return name.substr(0, XR_NAME_LENGTH);
}

// Overwrites the origin fields with this process's own program, user and UTC time, whatever the
// caller put there. put_locked skips it only when the caller asked to set all context itself.
void fill_put_context(XRMD &md) {
  md.PutApplType = XRAT_UNIX;
  set_field(md.PutApplName, XR_APPL_NAME_LENGTH, program_name());
  set_field(md.UserIdentifier, XR_USER_ID_LENGTH, user_name());
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char date[9], time_text[9];
  std::strftime(date, sizeof date, "%Y%m%d", &utc);
  // The time field is eight digits wide: hours, minutes, seconds and hundredths, the last always
  // written as 00. For example, 09:05:07 becomes 09050700. The extra array byte holds the
  // terminator, which is not copied into the descriptor.
  std::snprintf(time_text, sizeof time_text, "%02d%02d%02d00", utc.tm_hour, utc.tm_min, utc.tm_sec);
  std::memcpy(md.PutDate, date, XR_PUT_DATE_LENGTH);
  std::memcpy(md.PutTime, time_text, XR_PUT_TIME_LENGTH);
}

// Number of bytes that may be read from or written to a caller's descriptor. A version 1 caller
// may own only 324 bytes, so copying the full 364 would run past its storage. The descriptor has
// to pass valid_md first.
size_t md_length(const XRMD *md) { return md->Version >= XRMD_VERSION_2 ? XRMD_LENGTH_2 : XRMD_LENGTH_1; }

bool valid_md(const XRMD *md) {
  return md && std::memcmp(md->StrucId, XRMD_STRUC_ID, 4) == 0 && md->Version >= 1 && md->Version <= 2;
}

// Resolves an opened queue definition to the local queue that holds its messages.
XRINT32 resolve_queue(Connection &c, const QueueDef &def, XRINT32 options, std::string *resolved) {
  // Returns zero with the local queue's name stored in resolved, or a reason code with resolved
  // left untouched.
  switch (def.type) {
    case XRQT_LOCAL:
      *resolved = def.name;
      return 0;
    case XRQT_ALIAS: {
      // Only one step is followed: the target has to be a local queue, so an alias of another
      // alias is refused.
      auto base = c.store->queue(def.target);
      if (!base || base->type != XRQT_LOCAL) return XRRC_UNKNOWN_ALIAS_BASE_Q;
      *resolved = base->name;
      return 0;
    }
    case XRQT_REMOTE:
    case XRQT_CLUSTER: {
      // A cluster queue hosted elsewhere, like a remote definition, only takes messages.
      if (options & (XROO_INPUT_AS_Q_DEF | XROO_INPUT_SHARED | XROO_INPUT_EXCLUSIVE | XROO_BROWSE))
        return def.type == XRQT_CLUSTER ? XRRC_UNKNOWN_OBJECT_NAME : XRRC_OPTION_NOT_VALID_FOR_TYPE;
      // An open for inquire alone needs no place to put messages, so it succeeds without a
      // transmission queue and resolved stays empty.
      if (!(options & XROO_OUTPUT)) return 0;
      // Without channels a remote destination ends on its transmission queue.
      const std::string remote_q = def.type == XRQT_CLUSTER ? def.name : def.remote_q;
      // A destination on this same queue manager goes directly to the named queue. Otherwise the
      // definition's transmission queue is used, and when it names none, a local queue called like
      // the remote queue manager. With remote_qm QM2 and an empty xmit_q, messages land on the
      // local queue QM2.
      std::string target = def.remote_qm == c.qm ? remote_q : def.xmit_q;
      if (target.empty()) target = def.remote_qm;
      auto local = c.store->queue(target);
      if (!local || local->type != XRQT_LOCAL) return XRRC_UNKNOWN_REMOTE_Q_MGR;
      *resolved = local->name;
      return 0;
    }
    default:
      return XRRC_UNKNOWN_OBJECT_NAME;
  }
}

// Where an opened object's messages are meant to go: the named queue on the named
// queue manager for remote destinations, else the local queue that holds them.
std::string destination_queue(const OpenObject &obj) {
  if (obj.opened.type == XRQT_REMOTE) return obj.opened.remote_q;
  if (obj.opened.type == XRQT_CLUSTER) return obj.opened.name;
  return obj.resolved;
}

// Pairs with destination_queue: together they give the final destination reported to the caller,
// not the transmission queue where the message waits.
std::string destination_qm(const Connection &c, const OpenObject &obj) {
  const bool elsewhere = obj.opened.type == XRQT_REMOTE || obj.opened.type == XRQT_CLUSTER;
  return elsewhere ? obj.opened.remote_qm : c.qm;
}

// The open itself, on a locked connection.
void open_locked(Connection &c, XROD *od, XRINT32 options, XRHOBJ *hobj, XRINT32 *cc, XRINT32 *rc) {
  // Expects the caller to hold the connection's mutex. The handle is registered only at the end,
  // so a refused open leaves no entry in the object table.
  if (!od || std::memcmp(od->StrucId, XROD_STRUC_ID, 4) != 0 || od->Version < 1 || od->Version > 3)
    return set_codes(cc, rc, XRCC_FAILED, XRRC_OD_ERROR);
  if (!hobj) return set_codes(cc, rc, XRCC_FAILED, XRRC_HOBJ_ERROR);
  const XRINT32 access =
      XROO_INPUT_AS_Q_DEF | XROO_INPUT_SHARED | XROO_INPUT_EXCLUSIVE | XROO_BROWSE | XROO_OUTPUT | XROO_INQUIRE;
  // At least one real kind of access is required; modifiers such as XROO_FAIL_IF_QUIESCING do not
  // count as one.
  if (!(options & access)) return set_codes(cc, rc, XRCC_FAILED, XRRC_OPTIONS_ERROR);

  OpenObject obj;
  obj.object_type = od->ObjectType;
  obj.options = options;
  if (od->ObjectType == XROT_Q_MGR) {
    // A queue manager object can only be inquired on. Its name may be left blank, which means the
    // connected queue manager; any other name than that one is unknown.
    if (options & ~(XROO_INQUIRE | XROO_FAIL_IF_QUIESCING))
      return set_codes(cc, rc, XRCC_FAILED, XRRC_OPTION_NOT_VALID_FOR_TYPE);
    std::string name = field_text(od->ObjectName, XR_NAME_LENGTH);
    if (!name.empty() && name != c.qm) return set_codes(cc, rc, XRCC_FAILED, XRRC_UNKNOWN_OBJECT_NAME);
  } else if (od->ObjectType == XROT_Q) {
    std::string name = field_text(od->ObjectName, XR_NAME_LENGTH);
    std::string qm = field_text(od->ObjectQMgrName, XR_NAME_LENGTH);
    if (name.empty()) return set_codes(cc, rc, XRCC_FAILED, XRRC_UNKNOWN_OBJECT_NAME);
    if (!qm.empty() && qm != c.qm) {
      // Another queue manager: reachable only through a transmission queue of its name.
      if (options & ~(XROO_OUTPUT | XROO_FAIL_IF_QUIESCING | XROO_BIND_ON_OPEN))
        return set_codes(cc, rc, XRCC_FAILED, XRRC_OPTION_NOT_VALID_FOR_TYPE);
      // The named queue is not looked up, since its definition lives on the other queue manager. A
      // remote definition is made up in memory instead, so the destination functions treat it like
      // a stored one, while the messages go to the local queue that bears the other queue
      // manager's name.
      auto xmit = c.store->queue(qm);
      if (!xmit || xmit->type != XRQT_LOCAL) return set_codes(cc, rc, XRCC_FAILED, XRRC_UNKNOWN_REMOTE_Q_MGR);
      obj.opened.name = name;
      obj.opened.type = XRQT_REMOTE;
      obj.opened.remote_qm = qm;
      obj.opened.remote_q = name;
      obj.resolved = xmit->name;
    } else {
      auto def = c.store->queue(name);
      if (!def) return set_codes(cc, rc, XRCC_FAILED, XRRC_UNKNOWN_OBJECT_NAME);
      if (def->type == XRQT_MODEL) {
        // Opening a model queue creates a new local queue with the model's attributes. From here
        // on the open proceeds on that new queue, not on the model.
        QueueDef dyn = *def;
        dyn.name = dynamic_name(field_text(od->DynamicQName, XR_NAME_LENGTH));
        dyn.type = XRQT_LOCAL;
        dyn.definition_type =
            def->definition_type == XRQDT_PERMANENT_DYNAMIC ? XRQDT_PERMANENT_DYNAMIC : XRQDT_TEMPORARY_DYNAMIC;
        // Only a temporary queue is tied to this connection; a permanent one is stored with no
        // owner and outlives it.
        dyn.owner = dyn.definition_type == XRQDT_TEMPORARY_DYNAMIC ? c.owner : std::string();
        if (dyn.name.empty()) return set_codes(cc, rc, XRCC_FAILED, XRRC_OBJECT_NAME_ERROR);
        StoreStatus st = c.store->define_queue(dyn, false);
        if (st == StoreStatus::Exists) return set_codes(cc, rc, XRCC_FAILED, XRRC_OBJECT_EXISTS);
        if (st != StoreStatus::Ok) return set_codes(cc, rc, XRCC_FAILED, XRRC_RESOURCE_PROBLEM);
        // The caller learns the new queue's name from its descriptor.
        set_field(od->ObjectName, XR_NAME_LENGTH, dyn.name);
        obj.created_temporary = dyn.definition_type == XRQDT_TEMPORARY_DYNAMIC;
        def = dyn;
      }
      obj.opened = *def;
      XRINT32 reason = resolve_queue(c, *def, options, &obj.resolved);
      if (reason) {
        if (obj.created_temporary) c.store->delete_queue(def->name, true);
        return set_codes(cc, rc, XRCC_FAILED, reason);
      }
    }
    // The resolved-name fields exist only from version 3 on; writing them for an older descriptor
    // could overrun the caller's storage.
    if (od->Version >= XROD_VERSION_3) {
      set_field(od->ResolvedQName, XR_NAME_LENGTH, destination_queue(obj));
      set_field(od->ResolvedQMgrName, XR_NAME_LENGTH, destination_qm(c, obj));
    }
  } else {
    return set_codes(cc, rc, XRCC_FAILED, XRRC_OBJECT_NAME_ERROR);
  }
  XRHOBJ handle = c.next_object++;
  c.objects[handle] = obj;
  *hobj = handle;
  set_codes(cc, rc, XRCC_OK, XRRC_NONE);
}

// Closes a handle on a connection the caller has locked. On success the caller's handle is
// overwritten with the unusable value, so using it again is reported as a handle error.
void close_locked(Connection &c, XRHOBJ *hobj, XRINT32 options, XRINT32 *cc, XRINT32 *rc) {
  if (!hobj) return set_codes(cc, rc, XRCC_FAILED, XRRC_HOBJ_ERROR);
  auto it = c.objects.find(*hobj);
  if (it == c.objects.end()) return set_codes(cc, rc, XRCC_FAILED, XRRC_HOBJ_ERROR);
  const OpenObject &obj = it->second;
  // The creating handle deletes its temporary queue on any close. A permanent dynamic queue goes
  // only when a delete option is given, and a predefined queue stays even then.
  bool drop = obj.created_temporary ||
              ((options & (XRCO_DELETE | XRCO_DELETE_PURGE)) && obj.opened.definition_type == XRQDT_PERMANENT_DYNAMIC);
  if (drop) {
    StoreStatus st = c.store->delete_queue(obj.opened.name, obj.created_temporary || (options & XRCO_DELETE_PURGE));
    // The object stays open in this case, so the caller can empty the queue or close again with
    // other options.
    if (st == StoreStatus::InUse) return set_codes(cc, rc, XRCC_FAILED, XRRC_Q_NOT_EMPTY);
  }
  c.objects.erase(it);
  *hobj = XRHO_UNUSABLE_HOBJ;
  set_codes(cc, rc, XRCC_OK, XRRC_NONE);
}

// Stores one message on a connection the caller has locked. The caller's descriptor and options
// are updated only after the store has accepted the message, so a failed put leaves them as they
// were.
void put_locked(Connection &c, XRHOBJ hobj, XRMD *md, XrPutMsgOptions *pmo, XRINT32 length, const void *buffer,
                XRINT32 *cc, XRINT32 *rc) {
  auto it = c.objects.find(hobj);
  if (it == c.objects.end()) return set_codes(cc, rc, XRCC_FAILED, XRRC_HOBJ_ERROR);
  OpenObject &obj = it->second;
  if (!(obj.options & XROO_OUTPUT)) return set_codes(cc, rc, XRCC_FAILED, XRRC_NOT_OPEN_FOR_OUTPUT);
  if (!valid_md(md)) return set_codes(cc, rc, XRCC_FAILED, XRRC_MD_ERROR);
  if (!pmo || std::memcmp(pmo->StrucId, XRPMO_STRUC_ID, 4) != 0) return set_codes(cc, rc, XRCC_FAILED, XRRC_PMO_ERROR);
  if (length < 0) return set_codes(cc, rc, XRCC_FAILED, XRRC_BUFFER_LENGTH_ERROR);
  if (length > 0 && !buffer) return set_codes(cc, rc, XRCC_FAILED, XRRC_BUFFER_ERROR);
  XRMD stored;
  // Defaults come first, then the caller's bytes over them. A version 1 descriptor covers only the
  // first 324 bytes, so the version 2 fields keep their defaults, such as OriginalLength -1.
  xr_init_md(&stored, XRMD_VERSION_2);
  std::memcpy(&stored, md, md_length(md));
  stored.Version = XRMD_VERSION_2;
  if ((pmo->Options & XRPMO_NEW_MSG_ID) || all_zero(md->MsgId, XR_MSG_ID_LENGTH)) new_msg_id(c.qm, stored.MsgId);
  if (stored.CodedCharSetId == XRCCSI_Q_MGR || stored.CodedCharSetId == XRCCSI_INHERIT) stored.CodedCharSetId = c.ccsid;
  if (stored.Priority < 0) stored.Priority = 0;
  if (stored.Persistence == XRPER_PERSISTENCE_AS_Q_DEF) stored.Persistence = 0;
  stored.BackoutCount = 0;
  if (!(pmo->Options & XRPMO_SET_ALL_CONTEXT)) fill_put_context(stored);

  bool syncpoint = (pmo->Options & XRPMO_SYNCPOINT) != 0;
  std::vector<unsigned char> blob(reinterpret_cast<unsigned char *>(&stored),
                                  reinterpret_cast<unsigned char *>(&stored) + sizeof stored);
  // The owner name is passed only under syncpoint; it ties the message to this connection's unit
  // of work, which commit and backout later address by the same name.
  StoreStatus st =
      c.store->put(obj.resolved, stored.MsgId, stored.CorrelId, blob, static_cast<const unsigned char *>(buffer),
                   (size_t)length, syncpoint ? c.owner : std::string());
  if (st == StoreStatus::TooLong) return set_codes(cc, rc, XRCC_FAILED, XRRC_MSG_TOO_BIG_FOR_Q);
  if (st == StoreStatus::Full) return set_codes(cc, rc, XRCC_FAILED, XRRC_Q_FULL);
  if (st == StoreStatus::NotFound) return set_codes(cc, rc, XRCC_FAILED, XRRC_UNKNOWN_OBJECT_NAME);
  if (st != StoreStatus::Ok) return set_codes(cc, rc, XRCC_FAILED, XRRC_RESOURCE_PROBLEM);
  // Set only after the store has accepted the message, so a failed put does not open a unit of
  // work.
  if (syncpoint) c.uow_open = true;

  // The caller sees the identity and context the message was stored with.
  const XRINT32 caller_version = md->Version;
  std::memcpy(md, &stored, md_length(md));
  // The copy brought in version 2. The caller's own number is restored, because md_length relies
  // on it in the next call to know how much storage the descriptor has.
  md->Version = caller_version;
  set_field(pmo->ResolvedQName, XR_NAME_LENGTH, destination_queue(obj));
  set_field(pmo->ResolvedQMgrName, XR_NAME_LENGTH, destination_qm(c, obj));
  set_codes(cc, rc, XRCC_OK, XRRC_NONE);
}

// Sleeps 10 milliseconds between two looks at the queue and returns false once the deadline has
// passed. With 50 polls per status check, a waiting get notices an ended queue manager after
// roughly half a second.
bool wait_more(std::chrono::steady_clock::time_point deadline, bool unlimited) {
  if (!unlimited && std::chrono::steady_clock::now() >= deadline) return false;
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return true;
}

// How often a waiting get looks whether its queue manager was ended.
constexpr int kPollsPerStatusCheck = 50;

}  // namespace

// Reads a fixed-width field up to its first NUL or its full width, then drops trailing blanks.
// Blank- and NUL-padded names therefore compare equal; leading and inner blanks are kept. A null
// field gives an empty string.
std::string field_text(const XRCHAR *field, size_t width) {
  if (!field) return std::string();
  size_t n = 0;
  while (n < width && field[n] != '\0') ++n;
  while (n > 0 && field[n - 1] == ' ') --n;
  return std::string(field, n);
}

// Pads with blanks and cuts text that is too long, and writes no terminator. It fills exactly
// width bytes, so the field must be at least that large.
void set_field(XRCHAR *field, size_t width, const std::string &text) {
  size_t n = std::min(width, text.size());
  std::memcpy(field, text.data(), n);
  std::memset(field + n, ' ', width - n);
}

std::string connection_qm(XRHCONN hconn) {
  auto c = find_connection(hconn);
  return c ? c->qm : std::string();
}

// Runs work with the connection locked, and returns false without running it when the handle is
// unknown. The mutex is not recursive, so work must not make a core call that locks the same
// connection: it would wait for itself.
bool with_connection_store(XRHCONN hconn, const std::function<void(QueueStore &, const std::string &qm)> &work) {
  auto c = find_connection(hconn);
  if (!c) return false;
  std::lock_guard<std::mutex> lock(c->mutex);
  work(*c->store, c->qm);
  return true;
}

// Returns 0 for an unknown handle; a real connection's value is above zero, since core_conn
// replaces anything else with the default.
XRINT32 connection_ccsid(XRHCONN hconn) {
  auto c = find_connection(hconn);
  return c ? c->ccsid : 0;
}

// A blank name selects the default queue manager. The connection is built completely before it
// enters the table, so other threads can find it only when it is ready; a failure on the way
// discards it.
void core_conn(const XRCHAR *qm_name, XRHCONN *hconn, XRINT32 *cc, XRINT32 *rc) {
  if (!hconn) return set_codes(cc, rc, XRCC_FAILED, XRRC_HCONN_ERROR);
  std::string qm = field_text(qm_name, XR_NAME_LENGTH);
  if (qm.empty()) qm = default_qm();
  if (qm.empty() || !qm_defined(qm)) return set_codes(cc, rc, XRCC_FAILED, XRRC_Q_MGR_NAME_ERROR);
  if (!qm_running(qm)) return set_codes(cc, rc, XRCC_FAILED, XRRC_Q_MGR_NOT_AVAILABLE);
  auto c = std::make_shared<Connection>();
  std::string error;
  c->store = QueueStore::open(qm_db_path(qm), false, &error);
  if (!c->store) return set_codes(cc, rc, XRCC_FAILED, XRRC_Q_MGR_NOT_AVAILABLE);
  c->qm = qm;
  c->ccsid = (XRINT32)std::strtol(c->store->attribute("CodedCharSetId").value_or("0").c_str(), nullptr, 10);
  if (c->ccsid <= 0) c->ccsid = kDefaultCcsid;
  // Units of work of processes that died are backed out before anyone reads on.
  c->store->recover(owner_alive);
  {
    std::lock_guard<std::mutex> lock(g_table_mutex);
    c->handle = g_next_handle++;
    // The owner name is derived from the handle, so it can be set only after the handle is
    // assigned, and it must be set before the connection becomes visible in the table.
    c->owner = connection_owner(c->handle);
    g_connections[c->handle] = c;
  }
  *hconn = c->handle;
  set_codes(cc, rc, XRCC_OK, XRRC_NONE);
}

void core_disc(XRHCONN *hconn, XRINT32 *cc, XRINT32 *rc) {
  if (!hconn) return set_codes(cc, rc, XRCC_FAILED, XRRC_HCONN_ERROR);
  auto c = find_connection(*hconn);
  if (!c) return set_codes(cc, rc, XRCC_FAILED, XRRC_HCONN_ERROR);
  {
    std::lock_guard<std::mutex> lock(c->mutex);
    // A normal disconnect commits what the connection left open.
    if (c->uow_open) c->store->commit(c->owner);
    // Cleared whatever the commit returned; the connection is going away and its handle can no
    // longer be used to retry.
    c->uow_open = false;
    while (!c->objects.empty()) {
      XRHOBJ h = c->objects.begin()->first;
      XRINT32 ccc, crc;
      // The result goes into local codes so that it does not reach the caller. An object whose
      // close is refused is erased directly below; without that, the loop would meet the same
      // first entry forever.
      close_locked(*c, &h, XRCO_NONE, &ccc, &crc);
      if (ccc != XRCC_OK) c->objects.erase(c->objects.begin());
    }
  }
  {
    std::lock_guard<std::mutex> lock(g_table_mutex);
    g_connections.erase(*hconn);
  }
  *hconn = XRHC_UNUSABLE_HCONN;
  set_codes(cc, rc, XRCC_OK, XRRC_NONE);
}

void core_open(XRHCONN hconn, XROD *od, XRINT32 options, XRHOBJ *hobj, XRINT32 *cc, XRINT32 *rc) {
  auto c = find_connection(hconn);
  if (!c) return set_codes(cc, rc, XRCC_FAILED, XRRC_HCONN_ERROR);
  std::lock_guard<std::mutex> lock(c->mutex);
  open_locked(*c, od, options, hobj, cc, rc);
}

void core_close(XRHCONN hconn, XRHOBJ *hobj, XRINT32 options, XRINT32 *cc, XRINT32 *rc) {
  auto c = find_connection(hconn);
  if (!c) return set_codes(cc, rc, XRCC_FAILED, XRRC_HCONN_ERROR);
  std::lock_guard<std::mutex> lock(c->mutex);
  close_locked(*c, hobj, options, cc, rc);
}

void core_put(XRHCONN hconn, XRHOBJ hobj, XRMD *md, XrPutMsgOptions *pmo, XRINT32 length, const void *buffer,
              XRINT32 *cc, XRINT32 *rc) {
  auto c = find_connection(hconn);
  if (!c) return set_codes(cc, rc, XRCC_FAILED, XRRC_HCONN_ERROR);
  std::lock_guard<std::mutex> lock(c->mutex);
  put_locked(*c, hobj, md, pmo, length, buffer, cc, rc);
}

// Opens, puts and closes under one hold of the lock, so no other call on the connection comes in
// between. It uses the locked helpers because the core calls would try to take the mutex again.
void core_put1(XRHCONN hconn, XROD *od, XRMD *md, XrPutMsgOptions *pmo, XRINT32 length, const void *buffer, XRINT32 *cc,
               XRINT32 *rc) {
  auto c = find_connection(hconn);
  if (!c) return set_codes(cc, rc, XRCC_FAILED, XRRC_HCONN_ERROR);
  std::lock_guard<std::mutex> lock(c->mutex);
  XRHOBJ hobj = XRHO_UNUSABLE_HOBJ;
  open_locked(*c, od, XROO_OUTPUT, &hobj, cc, rc);
  if (*cc == XRCC_FAILED) return;
  put_locked(*c, hobj, md, pmo, length, buffer, cc, rc);
  // The close reports into its own variables, so the caller sees the outcome of the put. It runs
  // after a failed put too, otherwise the handle would stay in the object table.
  XRINT32 ccc, crc;
  close_locked(*c, &hobj, XRCO_NONE, &ccc, &crc);
}

// The get up to the data conversion; requested_ccsid receives the character set the caller
// wants the data in.
static void get_message(XRHCONN hconn, XRHOBJ hobj, XRMD *md, XRGMO *gmo, XRINT32 buffer_length, void *buffer,
                        XRINT32 *data_length, XRINT32 *cc, XRINT32 *rc, XRINT32 *requested_ccsid) {
  auto c = find_connection(hconn);
  if (!c) return set_codes(cc, rc, XRCC_FAILED, XRRC_HCONN_ERROR);
  std::unique_lock<std::mutex> lock(c->mutex);
  auto it = c->objects.find(hobj);
  if (it == c->objects.end()) return set_codes(cc, rc, XRCC_FAILED, XRRC_HOBJ_ERROR);
  OpenObject &obj = it->second;
  if (!valid_md(md)) return set_codes(cc, rc, XRCC_FAILED, XRRC_MD_ERROR);
  if (!gmo || std::memcmp(gmo->StrucId, XRGMO_STRUC_ID, 4) != 0 || gmo->Version < 1 || gmo->Version > 3)
    return set_codes(cc, rc, XRCC_FAILED, XRRC_GMO_ERROR);
  if (buffer_length < 0) return set_codes(cc, rc, XRCC_FAILED, XRRC_BUFFER_LENGTH_ERROR);
  if (buffer_length > 0 && !buffer) return set_codes(cc, rc, XRCC_FAILED, XRRC_BUFFER_ERROR);
  if (!data_length) return set_codes(cc, rc, XRCC_FAILED, XRRC_DATA_LENGTH_ERROR);

  const XRINT32 options = gmo->Options;
  const bool browse = options & (XRGMO_BROWSE_FIRST | XRGMO_BROWSE_NEXT | XRGMO_BROWSE_MSG_UNDER_CURSOR);
  const XRINT32 input = XROO_INPUT_AS_Q_DEF | XROO_INPUT_SHARED | XROO_INPUT_EXCLUSIVE;
  // The options of the get must fit those of the open: browsing needs XROO_BROWSE, removing a
  // message needs one of the input options.
  if (browse && !(obj.options & XROO_BROWSE)) return set_codes(cc, rc, XRCC_FAILED, XRRC_NOT_OPEN_FOR_BROWSE);
  if (!browse && !(obj.options & input)) return set_codes(cc, rc, XRCC_FAILED, XRRC_NOT_OPEN_FOR_INPUT);
  if ((options & XRGMO_SYNCPOINT) && (options & XRGMO_NO_SYNCPOINT))
    return set_codes(cc, rc, XRCC_FAILED, XRRC_OPTIONS_ERROR);

  // Match fields: version 1 options match both identifiers that are set.
  const XRINT32 match =
      gmo->Version >= XRGMO_VERSION_2 ? gmo->MatchOptions : (XRMO_MATCH_MSG_ID | XRMO_MATCH_CORREL_ID);
  MessageFilter filter;
  XRBYTE msg_id[XR_MSG_ID_LENGTH], correl_id[XR_CORREL_ID_LENGTH];
  // The identifiers are copied before the search, because the caller's descriptor is later
  // overwritten with that of the message found.
  std::memcpy(msg_id, md->MsgId, sizeof msg_id);
  std::memcpy(correl_id, md->CorrelId, sizeof correl_id);
  if ((match & XRMO_MATCH_MSG_ID) && !all_zero(msg_id, sizeof msg_id)) filter.msg_id = msg_id;
  if ((match & XRMO_MATCH_CORREL_ID) && !all_zero(correl_id, sizeof correl_id)) filter.correl_id = correl_id;
  // A get under the cursor asks for exactly the message browsed last, and browse-next for one
  // after it. Browse-first sets neither bound, so it starts from the front of the queue again.
  if (options & (XRGMO_MSG_UNDER_CURSOR | XRGMO_BROWSE_MSG_UNDER_CURSOR)) {
    if (!obj.browse_cursor) return set_codes(cc, rc, XRCC_FAILED, XRRC_NO_MSG_UNDER_CURSOR);
    filter.exact_seq = obj.browse_cursor;
  } else if (options & XRGMO_BROWSE_NEXT) {
    filter.after_seq = obj.browse_cursor;
  }
  const bool accept_truncated = options & XRGMO_ACCEPT_TRUNCATED_MSG;
  TakeMode take =
      browse ? TakeMode::Browse : ((options & XRGMO_SYNCPOINT) ? TakeMode::RemoveUnderSyncpoint : TakeMode::Remove);
  // Longest message the get may take away; -1 means no limit, because the caller accepts truncated
  // data. With a 40-byte buffer and no such option, a 100-byte message stays on the queue.
  const long keep_longer = accept_truncated ? -1 : (long)buffer_length;
  *requested_ccsid =
      (md->CodedCharSetId == XRCCSI_Q_MGR || md->CodedCharSetId == XRCCSI_INHERIT) ? c->ccsid : md->CodedCharSetId;

  const bool wait = options & XRGMO_WAIT;
  const bool unlimited = gmo->WaitInterval == XRWI_UNLIMITED;
  // The unlimited value is negative and is raised to 0 here, which gives a deadline that has
  // already passed; wait_more ignores the deadline in that case.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(0, gmo->WaitInterval));
  StoredMessage &msg = c->got;
  StoreStatus st;
  // Looks at least once, so a get without wait, or with a wait of 0, still finds a message already
  // there. A get under the cursor does not wait, since the one message it asks for will not arrive
  // later.
  for (int polls = 1;; ++polls) {
    st = c->store->get(obj.resolved, filter, take, c->owner, keep_longer, &msg);
    if (st != StoreStatus::NotFound || !wait || filter.exact_seq) break;
    // Other calls of this connection's process may need the lock while this one waits.
    lock.unlock();
    bool more = wait_more(deadline, unlimited);
    if (more && polls % kPollsPerStatusCheck == 0 && !qm_running(c->qm))
      return set_codes(cc, rc, XRCC_FAILED, XRRC_Q_MGR_STOPPING);
    lock.lock();
    // While the lock was free another thread may have closed this handle, which destroys the entry
    // that obj refers to. The lookup has to come before the next use of obj; a closed handle ends
    // the wait with "no message available".
    if (!more || c->objects.find(hobj) == c->objects.end()) break;
  }
  if (st == StoreStatus::NotFound)
    return set_codes(cc, rc, XRCC_FAILED, filter.exact_seq ? XRRC_NO_MSG_UNDER_CURSOR : XRRC_NO_MSG_AVAILABLE);
  if (st != StoreStatus::Ok) return set_codes(cc, rc, XRCC_FAILED, XRRC_RESOURCE_PROBLEM);
  // A message too long for the buffer stays where it is and opens no unit of work.
  const bool kept = keep_longer >= 0 && (long)msg.length > keep_longer;
  // Example: a 100-byte message, a 40-byte buffer and no acceptance of truncation give keep_longer
  // 40, so kept is true and the flag is left alone. There is nothing to commit, and a following
  // begin is not refused.
  if (take == TakeMode::RemoveUnderSyncpoint && !kept) c->uow_open = true;
  // The cursor stays on a message got under it, so browse-next goes on after it.
  if (browse) obj.browse_cursor = msg.seq;

  // Descriptor of the message, at the caller's version.
  XRMD stored;
  // Defaults are set first, so a stored descriptor shorter than the structure leaves the remaining
  // fields with defined values. The backout count comes from the store, not from the descriptor
  // saved at put time.
  xr_init_md(&stored, XRMD_VERSION_2);
  std::memcpy(&stored, msg.descriptor.data(), std::min(msg.descriptor.size(), sizeof stored));
  stored.BackoutCount = msg.backout_count;
  const XRINT32 caller_version = md->Version;
  std::memcpy(md, &stored, md_length(md));
  md->Version = caller_version;
  set_field(gmo->ResolvedQName, XR_NAME_LENGTH, obj.resolved);

  // The caller is told the whole length even when less was copied, so it can allocate a larger
  // buffer and repeat the get. ReturnedLength, from version 3 on, gives the copied part.
  const size_t whole = msg.length;
  const size_t copied = std::min(msg.body.size(), (size_t)buffer_length);
  if (copied) std::memcpy(buffer, msg.body.data(), copied);
  *data_length = (XRINT32)whole;
  if (gmo->Version >= XRGMO_VERSION_3) gmo->ReturnedLength = (XRINT32)copied;
  if (whole > (size_t)buffer_length)
    set_codes(cc, rc, XRCC_WARNING, accept_truncated ? XRRC_TRUNCATED_MSG_ACCEPTED : XRRC_TRUNCATED_MSG_FAILED);
  else
    set_codes(cc, rc, XRCC_OK, XRRC_NONE);
}

// The pointers and the buffer length are references, so a change made to those variables by
// before_convert is what the conversion then works with. The callback runs after failed gets as
// well, hence the null checks that follow it.
void core_get(XRHCONN hconn, XRHOBJ hobj, XRMD *&md, XRGMO *&gmo, XRINT32 &buffer_length, void *&buffer,
              XRINT32 *&data_length, XRINT32 *cc, XRINT32 *rc, const std::function<void()> &before_convert) {
  // The wanted character set must be captured inside get_message, because the descriptor that
  // carries it as input comes back describing the message's own character set.
  XRINT32 requested_ccsid = 0;
  get_message(hconn, hobj, md, gmo, buffer_length, buffer, data_length, cc, rc, &requested_ccsid);
  before_convert();
  // Only a message delivered whole is converted.
  if (*cc != XRCC_OK || !gmo || !md || !data_length || !(gmo->Options & XRGMO_CONVERT)) return;
  char *data = static_cast<char *>(buffer);
  // Source and target are the same buffer, with buffer_length as the room for the result. Its
  // length, completion code and reason replace those of the get.
  Conversion done = convert_message(md, requested_ccsid, data, *data_length, data, buffer_length);
  *data_length = done.data_length;
  if (cc) *cc = done.cc;
  if (rc) *rc = done.reason;
}

// Answers the selectors in order, integers into one array and names into the other, each with its
// own position. The first failing selector ends the call, and values already written stay in the
// arrays.
void core_inq(XRHCONN hconn, XRHOBJ hobj, XRINT32 selector_count, const XRINT32 *selectors, XRINT32 int_count,
              XRINT32 *int_attrs, XRINT32 char_length, XRCHAR *char_attrs, XRINT32 *cc, XRINT32 *rc) {
  auto c = find_connection(hconn);
  if (!c) return set_codes(cc, rc, XRCC_FAILED, XRRC_HCONN_ERROR);
  std::lock_guard<std::mutex> lock(c->mutex);
  auto it = c->objects.find(hobj);
  if (it == c->objects.end()) return set_codes(cc, rc, XRCC_FAILED, XRRC_HOBJ_ERROR);
  const OpenObject &obj = it->second;
  if (!(obj.options & XROO_INQUIRE)) return set_codes(cc, rc, XRCC_FAILED, XRRC_NOT_OPEN_FOR_INQUIRE);
  if (selector_count < 0 || (selector_count > 0 && !selectors))
    return set_codes(cc, rc, XRCC_FAILED, XRRC_SELECTOR_COUNT_ERROR);

  const bool is_qm = obj.object_type == XROT_Q_MGR;
  // Queue attributes come from the definition as it was at open, so later changes to it do not
  // show on this handle. The current depth is the exception and is read from the store on each
  // inquire.
  const QueueDef &q = obj.opened;
  XRINT32 next_int = 0, next_char = 0;
  for (XRINT32 i = 0; i < selector_count; ++i) {
    const XRINT32 sel = selectors[i];
    // Selectors below 2000 are integer attributes, the rest character attributes. For example,
    // 2016 then 20 writes 48 characters to the character array and one number to the integer
    // array.
    if (sel < 2000) {
      XRINT32 value;
      if (sel == XRIA_CODED_CHAR_SET_ID)
        value = c->ccsid;
      else if (is_qm && sel == XRIA_COMMAND_LEVEL)
        value = 530;
      else if (is_qm && sel == XRIA_PLATFORM)
        value = XRPL_UNIX;
      else if (!is_qm && sel == XRIA_Q_TYPE)
        value = q.type;
      else if (!is_qm && sel == XRIA_USAGE)
        value = q.usage;
      else if (!is_qm && sel == XRIA_DEFINITION_TYPE)
        value = q.definition_type;
      else if (!is_qm && sel == XRIA_MAX_Q_DEPTH)
        value = q.max_depth;
      else if (!is_qm && sel == XRIA_MAX_MSG_LENGTH)
        value = q.max_msg_length;
      else if (!is_qm && sel == XRIA_CURRENT_Q_DEPTH && q.type == XRQT_LOCAL)
        value = c->store->depth(q.name);
      else
        return set_codes(cc, rc, XRCC_FAILED, XRRC_SELECTOR_ERROR);
      if (next_int >= int_count || !int_attrs) return set_codes(cc, rc, XRCC_FAILED, XRRC_INT_ATTR_COUNT_ERROR);
      int_attrs[next_int++] = value;
    } else {
      std::string value;
      if (is_qm && sel == XRCA_Q_MGR_NAME)
        value = c->qm;
      else if (is_qm && sel == XRCA_DEAD_LETTER_Q_NAME)
        value = c->store->attribute("DeadLetterQName").value_or("");
      else if (is_qm && sel == XRCA_COMMAND_INPUT_Q_NAME)
        value = "SYSTEM.ADMIN.COMMAND.QUEUE";
      else if (is_qm && sel == XRCA_XMIT_Q_NAME)
        value = c->store->attribute("DefXmitQName").value_or("");
      else if (is_qm && sel == XRCA_REPOSITORY_NAME)
        value = "";
      else if (!is_qm && sel == XRCA_Q_NAME)
        value = q.name;
      else if (!is_qm && sel == XRCA_BASE_Q_NAME && q.type == XRQT_ALIAS)
        value = q.target;
      else if (!is_qm && sel == XRCA_REMOTE_Q_MGR_NAME && q.type == XRQT_REMOTE)
        value = q.remote_qm;
      else if (!is_qm && sel == XRCA_REMOTE_Q_NAME && q.type == XRQT_REMOTE)
        value = q.remote_q;
      else
        return set_codes(cc, rc, XRCC_FAILED, XRRC_SELECTOR_ERROR);
      // Each character attribute takes a full 48 characters, so two of them need 96. The room left
      // is checked before each write.
      if (!char_attrs || char_length - next_char < XR_NAME_LENGTH)
        return set_codes(cc, rc, XRCC_FAILED, XRRC_CHAR_ATTR_LENGTH_ERROR);
      set_field(char_attrs + next_char, XR_NAME_LENGTH, value);
      next_char += XR_NAME_LENGTH;
    }
  }
  set_codes(cc, rc, XRCC_OK, XRRC_NONE);
}

// Checks the connection and the object handle first, so a bad handle is still reported as such and
// not as a selector error.
void core_set(XRHCONN hconn, XRHOBJ hobj, XRINT32, const XRINT32 *, XRINT32, const XRINT32 *, XRINT32, const XRCHAR *,
              XRINT32 *cc, XRINT32 *rc) {
  auto c = find_connection(hconn);
  if (!c) return set_codes(cc, rc, XRCC_FAILED, XRRC_HCONN_ERROR);
  std::lock_guard<std::mutex> lock(c->mutex);
  if (c->objects.find(hobj) == c->objects.end()) return set_codes(cc, rc, XRCC_FAILED, XRRC_HOBJ_ERROR);
  // No attribute of this queue manager can be changed through the API.
  set_codes(cc, rc, XRCC_FAILED, XRRC_SELECTOR_ERROR);
}

// A unit of work begins with the first call under syncpoint; a begin only refuses while the
// connection has one in progress.
void core_begin(XRHCONN hconn, XRINT32 *cc, XRINT32 *rc) {
  auto c = find_connection(hconn);
  if (!c) return set_codes(cc, rc, XRCC_FAILED, XRRC_HCONN_ERROR);
  std::lock_guard<std::mutex> lock(c->mutex);
  if (c->uow_open) return set_codes(cc, rc, XRCC_FAILED, XRRC_UOW_IN_PROGRESS);
  set_codes(cc, rc, XRCC_OK, XRRC_NONE);
}

void core_cmit(XRHCONN hconn, XRINT32 *cc, XRINT32 *rc) {
  auto c = find_connection(hconn);
  if (!c) return set_codes(cc, rc, XRCC_FAILED, XRRC_HCONN_ERROR);
  std::lock_guard<std::mutex> lock(c->mutex);
  // When the store fails to commit, the flag stays set, so the caller can try the commit again or
  // back out.
  if (c->uow_open && !c->store->commit(c->owner)) return set_codes(cc, rc, XRCC_FAILED, XRRC_RESOURCE_PROBLEM);
  c->uow_open = false;
  set_codes(cc, rc, XRCC_OK, XRRC_NONE);
}

void core_back(XRHCONN hconn, XRINT32 *cc, XRINT32 *rc) {
  auto c = find_connection(hconn);
  if (!c) return set_codes(cc, rc, XRCC_FAILED, XRRC_HCONN_ERROR);
  std::lock_guard<std::mutex> lock(c->mutex);
  // Follows the same rule as commit: after a failed backout the unit of work still counts as open
  // and the call can be repeated.
  if (c->uow_open && !c->store->backout(c->owner)) return set_codes(cc, rc, XRCC_FAILED, XRRC_RESOURCE_PROBLEM);
  c->uow_open = false;
  set_codes(cc, rc, XRCC_OK, XRRC_NONE);
}

}  // namespace xrm
