/*
 * Writes audit events for queue operations and tracks the credentials handles that were handed out
 * to connections. orskd_audit attaches the sink on first use, starts an event, fills in the common
 * fields and the tagged elements, commits it, and then releases the handle if the action ends its
 * use. A handle is recorded or deleted on request just for the owner it was issued to. Two mutexes
 * guard the shared state, one for the sink and one for the handle tables; no function holds both,
 * and handles are deleted in the runtime after the table lock is dropped.
 */
#include "util/audit/tsxr_audit.h"

#include <stdio.h>
#include <string.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "accessmgr/azn.h"
#include "accessmgr/tsaudit.h"
#include "common/tsxr_algorithms.h"
#include "config/orsk_settings.h"
#include "trace/tsxr_svc.h"

namespace {

// Guards g_sink and g_attached. It is held across the attach call, so two first requests arriving
// together cannot attach two sinks.
std::mutex g_sink_mu;
ts_audit_sink_t g_sink = 0;
bool g_attached = false;
// Goes off for good once the runtime says auditing is not enabled.
std::atomic<bool> g_enabled{true};

// The handles handed out and not yet released, each with its owner; and per owner, its
// handles in the order handed out (released ones are skipped when met).
struct LiveHandle {
  tsxr_u64 owner;
  tsxr_u64 serial;  // tells a handle from a later one the runtime gives the same number
};
// An owner's view of its handles. The count live equals the number of entries in g_live_creds with
// this owner, while issued may be longer, because a single release does not search the queue. An
// entry is current if the handle is in g_live_creds with the same serial.
struct OwnerHandles {
  std::deque<std::pair<tsxr_u64, tsxr_u64>> issued;  // {handle, serial}
  size_t live = 0;
};
std::mutex g_creds_mu;
std::unordered_map<tsxr_u64, LiveHandle> g_live_creds;
std::unordered_map<tsxr_u64, OwnerHandles> g_owners;
// Rises for each issued handle and is not reset on detach, so a serial is not used twice.
tsxr_u64 g_serial = 0;

// Indexed by action number, so the order must follow the AUDIT_ACTION constants; index 7, for
// example, is REMOTE-XRCONN.
const char *const kActionNames[] = {"XROPEN",          "XRPUT",        "XRGET",        "XRCLOSE",
                                    "XRGET-CHECK-SDR", "SEND",         "RECEIVE",      "REMOTE-XRCONN",
                                    "REMOTE-XROPEN",   "REMOTE-XRPUT", "REMOTE-XRGET", "REMOTE-XRCLOSE"};
// Indexed by the decision field of a failed call: 7 gives "size mismatch", and 10 is the first
// number past the end.
const char *const kReasonTexts[] = {"QOP mismatch",
                                    "security error",
                                    "decrypt error",
                                    "sender mapping error",
                                    "sender azn check failed",
                                    "tsxr header error",
                                    "no IDUP env established",
                                    "size mismatch",
                                    "encryption algorithm strength mismatch",
                                    "unknown error"};

void log_error(tsxr_u32 id, tsxr_u32 status) {
  TSXR_LOG(tsxr_svc_handle_xrd, TSXR_XRD_SUB_UTIL, TSXR_SEV_ERROR, id, "%x", status);
}

const char *operation_letter(tsxr_u32 operation) {
  switch (AUDIT_OP_CODE(operation)) {
    case AUDIT_OP_PUT:
      return "E";
    case AUDIT_OP_GET:
      return "D";
    case AUDIT_OP_OPEN_CLOSE:
      return "N";
    case AUDIT_OP_CHANNEL:
      return "R";
    default:
      return "INVALID";
  }
}

const char *qop_name(tsxr_u32 qop) {
  static const char *const names[] = {"none", "integrity", "privacy"};
  return qop < 3 ? names[qop] : "invalid";
}

// Codes start at 1, so code 3 reads names[2], "sign and encrypt"; 0 falls outside the range and
// gives the fallback text.
const char *prot_operation_name(tsxr_u32 op) {
  static const char *const names[] = {"sign only", "encrypt only", "sign and encrypt", "sign then encrypt data"};
  return op >= 1 && op <= 4 ? names[op - 1] : "unknown Protection Operation";
}

const char *sign_algorithm_name(tsxr_u32 alg) {
  const char *name = tsxr_code_name(kTsxrSigAlgorithms, static_cast<tsxr_i32>(alg));
  return name ? name : "unknown sign algorithm";
}

const char *encode_algorithm_name(tsxr_u32 alg) {
  const char *name = tsxr_code_name(kTsxrEncStrengths, static_cast<tsxr_i32>(alg));
  return name ? name : "unknown encode algorithm";
}

// Texts from requesters are escaped for the event's markup, so that a name cannot close
// an element or forge another one.
std::string escaped(const char *text, size_t max_chars = std::string::npos) {
  std::string out;
  if (!text) return out;
  // strnlen reads no further than the limit, so a field of fixed width without a terminator can be
  // passed along with its width.
  size_t n = strnlen(text, max_chars == std::string::npos ? SIZE_MAX : max_chars);
  for (size_t i = 0; i < n; ++i) {
    // Without the unsigned type, bytes from 0x80 up could be negative, pass the test for control
    // characters and be written as references instead of unchanged.
    unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        // Control characters become numeric references, so a line break turns into "&#10;" and
        // cannot start a new line in the log. The longest, "&#31;", fits in ref with its
        // terminator.
        if (c < 0x20) {
          char ref[8];
          snprintf(ref, sizeof ref, "&#%u;", c);
          out += ref;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out;
}

// Appends one piece of application data. The whole text is passed with its exact size as
// the limit, so an element is never cut before its closing tag.
bool add_text(ts_audit_event_t event, const char *name, const std::string &text, tsxr_u32 *result) {
  unsigned st = 0;
  // The text goes through "%s", so percent signs in a name are not read as format directives.
  TSAuditEventAddText(event, &st, text.size() + 1, "%s", text.c_str());
  if (st == 0) return true;
  TSXR_LOG(tsxr_svc_handle_xrd, TSXR_XRD_SUB_UTIL, TSXR_SEV_ERROR, TSXR_AUDIT_ADD_TEXT_FAILED, "%s%x", name, st);
  *result = TSXR_AUDIT_ADD_TEXT_FAILED;
  return false;
}

// The value is inserted as it stands: text that comes from a requester has to go through escaped
// first. The name appears just in the error log, the tag in the event.
bool add_element(ts_audit_event_t event, const char *name, const char *tag, const std::string &value,
                 tsxr_u32 *result) {
  return add_text(event, name, std::string("<data tag=\"") + tag + "\">" + value + "</data>\n", result);
}

bool action_carries_message(tsxr_i32 action) {
  return action == AUDIT_ACTION_XRPUT || action == AUDIT_ACTION_XRGET || action == AUDIT_ACTION_XRGET_CHECK_SDR ||
         action == AUDIT_ACTION_REMOTE_XRPUT || action == AUDIT_ACTION_REMOTE_XRGET;
}

// The application data between the opening "</data>" and the closing "<data>" lines.
bool add_body(ts_audit_event_t ev, const AuditRecord &r, tsxr_i32 action, bool failed, tsxr_u32 *result) {
  const char *action_name = tsxr_audit_action_name(action);
  if (!add_element(ev, "action", "action", action_name, result) ||
      !add_element(ev, "operation", "operation", operation_letter(r.operation), result))
    return false;

  const tsxr_u32 kind = AUDIT_KIND(r.operation);
  const bool sender_check = action == AUDIT_ACTION_XRGET || action == AUDIT_ACTION_XRGET_CHECK_SDR;
  if (kind == AUDIT_KIND_DECISION) {
    // For a decision, the decision field is a set of bits and 0x2 means permitted: 0x2 gives
    // "access allowed" for an open, 0x4 gives "sender was unauthorized" for a get. The failed
    // argument plays no part in this text.
    const bool permitted = (r.decision & 0x2u) != 0;
    const char *text = permitted ? (sender_check ? "sender was authorized" : "access allowed")
                                 : (sender_check ? "sender was unauthorized" : "access denied or azn check failed");
    if (!add_element(ev, "result", "result", text, result)) return false;
    // This range test relies on the remote actions having consecutive numbers. Their decisions
    // carry no qop element.
    const bool remote = action >= AUDIT_ACTION_REMOTE_XRCONN && action <= AUDIT_ACTION_REMOTE_XRCLOSE;
    if (!remote && !add_element(ev, "qop", "qop", qop_name(r.prot_level), result)) return false;
  } else if (kind == AUDIT_KIND_CALL_RESULT) {
    if (failed) {
      // Here the same decision field is an index into the reason texts, not a set of bits.
      if (!add_element(ev, "result", "result", std::string(action_name) + " call failed", result) ||
          !add_element(ev, "reason", "reason", tsxr_audit_reason_text(r.decision), result))
        return false;
    } else if (!add_element(ev, "result", "result", std::string(action_name) + " call successful", result)) {
      return false;
    }
    const bool message = action_carries_message(action);
    if (message && r.prot_info) {
      if (!add_element(ev, "prot-operation", "prot-operation", prot_operation_name(r.prot_info->prot_operation),
                       result) ||
          !add_element(ev, "sign-algorithm", "sign-algorithm", sign_algorithm_name(r.prot_info->sign_alg), result) ||
          !add_element(ev, "encode-algorithm", "encode-algorithm", encode_algorithm_name(r.prot_info->enc_alg), result))
        return false;
    }
    // A put at privacy level must name its recipients, even when the call itself failed. Returning
    // false here keeps the caller from committing the event.
    if (action == AUDIT_ACTION_XRPUT && r.prot_level == 2) {
      if (!r.recipients || !*r.recipients) {
        TSXR_LOG(tsxr_svc_handle_xrd, TSXR_XRD_SUB_UTIL, TSXR_SEV_ERROR, TSXR_AUDIT_NO_RECIPIENTS, "%s",
                 r.queue ? r.queue : "");
        *result = TSXR_AUDIT_NO_RECIPIENTS;
        return false;
      }
      if (!add_element(ev, "recipients", "recipients", escaped(r.recipients), result)) return false;
    }
    if (sender_check && r.originator && !add_element(ev, "originator", "originator", escaped(r.originator), result))
      return false;
    // A pid of -1 marks a client that supplies its message id as text; otherwise the id is binary
    // and is written in hexadecimal.
    if (message && r.pid == -1) {
      if (!add_element(ev, "MsgId", "MsgId", escaped(r.msg_id_text, AUDIT_MSGID_TEXT_MAX), result)) return false;
    } else if (message && r.msg_id) {
      std::string hex;
      for (int i = 0; i < AUDIT_MSGID_LEN; ++i) {
        char two[3];
        // The width of two keeps leading zeros, so 0x01 gives "01" and 24 bytes always give 48
        // characters.
        snprintf(two, sizeof two, "%02x", r.msg_id[i]);
        hex += two;
      }
      tsxr_u32 ignored = 0;  // this element is written without checking
      add_element(ev, "MsgId", "MsgId", hex, &ignored);
    }
    if (message && r.format && !add_element(ev, "MsgFormat", "MsgFormat", escaped(r.format, AUDIT_FORMAT_LEN), result))
      return false;
  }

  // With no process number the application name takes its place under the same ProcessId tag, so a
  // reader of the log finds one such element either way.
  if (r.pid == -1) return add_element(ev, "AppName", "ProcessId", escaped(r.appl_name, AUDIT_APPNAME_MAX), result);
  return add_element(ev, "ProcessId", "ProcessId", std::to_string(r.pid), result);
}

// Call this after the handle has left the tables and without g_creds_mu. A failure is just traced,
// as the handle is already forgotten by then. The runtime gets the address of a local copy, so the
// caller's value does not change.
void delete_handle(tsxr_u64 creds) {
  azn_creds_h_t handle = static_cast<azn_creds_h_t>(creds);
  azn_status_t st = azn_creds_delete(&handle);
  if (st != AZN_S_COMPLETE)
    TSXR_DEBUG(tsxr_svc_handle_xrd, TSXR_XRD_SUB_UTIL, 1, "%s : %d\ncan't delete azn handle, major 0x %x, minor 0x %x",
               __FILE__, __LINE__, azn_error_major(st), azn_error_minor(st));
}

// Under g_creds_mu: forgets a live handle of its owner.
void forget_locked(std::unordered_map<tsxr_u64, LiveHandle>::iterator it) {
  // The owner has to be looked up before the erase, which invalidates the iterator it is read
  // through.
  auto owner = g_owners.find(it->second.owner);
  g_live_creds.erase(it);
  if (owner == g_owners.end()) return;
  // Dropping the owner with its last handle also discards the stale entries in its queue, so
  // closed connections leave nothing behind.
  if (--owner->second.live == 0) g_owners.erase(owner);
}

// Under g_creds_mu: the oldest live handle of owner, forgotten; 0 when it has none.
tsxr_u64 forget_oldest_locked(OwnerHandles &handles) {
  while (!handles.issued.empty()) {
    auto [creds, serial] = handles.issued.front();
    handles.issued.pop_front();
    auto it = g_live_creds.find(creds);
    // The serial check matters when the runtime reuses a number: the old queue entry then finds a
    // live handle, but one issued later, and must not push it out.
    if (it == g_live_creds.end() || it->second.serial != serial) continue;
    g_live_creds.erase(it);
    // The owner's entry stays in g_owners even when the count reaches 0, so the caller's reference
    // remains valid; removing the entry is up to the caller.
    --handles.live;
    return creds;
  }
  return 0;
}

// The handle as recorded in the event: only one this daemon handed out on owner's connection.
tsxr_u32 recorded_creds(tsxr_u64 creds, tsxr_u64 owner) {
  if (creds == 0) return 0;
  // The lookup uses all 64 bits and comes before the narrowing, so a value that matches a live
  // handle just in its low 32 bits is recorded as 0.
  if (tsxr_audit_creds_live(creds, owner)) return static_cast<tsxr_u32>(creds);
  TSXR_DEBUG(tsxr_svc_handle_xrd, TSXR_XRD_SUB_UTIL, 1, "%s : %d\nunknown credentials handle 0x%llx not used", __FILE__,
             __LINE__, static_cast<unsigned long long>(creds));
  return 0;
}

}  // namespace

const char *tsxr_audit_action_name(tsxr_i32 action) {
  return action >= 0 && action < static_cast<tsxr_i32>(sizeof kActionNames / sizeof *kActionNames)
             ? kActionNames[action]
             : "invalid";
}

const char *tsxr_audit_reason_text(tsxr_u32 reason) {
  // The reason is unsigned, so an upper bound is enough.
  return reason < sizeof kReasonTexts / sizeof *kReasonTexts ? kReasonTexts[reason] : "invalid";
}

void tsxr_audit_creds_issued(tsxr_u64 creds, tsxr_u64 owner) {
  if (creds == 0) return;
  tsxr_u64 evicted = 0;
  {
    std::lock_guard<std::mutex> lock(g_creds_mu);
    auto known = g_live_creds.find(creds);
    // The runtime has given out this number again, so the old entry is dropped from the tables
    // without deleting the handle, which is now the new one. This must come before the g_owners
    // lookup below, since it may erase that very owner.
    if (known != g_live_creds.end()) forget_locked(known);
    const tsxr_u64 serial = ++g_serial;
    g_live_creds[creds] = LiveHandle{owner, serial};
    OwnerHandles &handles = g_owners[owner];
    handles.issued.emplace_back(creds, serial);
    // The new handle is already in the queue, so the limit is exceeded by one at most and a single
    // eviction restores it.
    if (++handles.live > TSXR_AUDIT_CREDS_PER_OWNER) evicted = forget_oldest_locked(handles);
    // Entries of handles released since are dropped once they make up half of the list.
    if (handles.issued.size() > 2 * handles.live + 16) {
      std::erase_if(handles.issued, [](const std::pair<tsxr_u64, tsxr_u64> &entry) {
        auto it = g_live_creds.find(entry.first);
        return it == g_live_creds.end() || it->second.serial != entry.second;
      });
    }
  }
  if (evicted) {
    TSXR_DEBUG(tsxr_svc_handle_xrd, TSXR_XRD_SUB_UTIL, 1, "%s : %d\ntoo many credentials handles, 0x%llx released",
               __FILE__, __LINE__, static_cast<unsigned long long>(evicted));
    delete_handle(evicted);
  }
}

// Takes g_creds_mu itself, and a std::mutex cannot be locked twice by one thread, so do not call
// it from the functions that run under that lock.
bool tsxr_audit_creds_live(tsxr_u64 creds, tsxr_u64 owner) {
  std::lock_guard<std::mutex> lock(g_creds_mu);
  auto it = g_live_creds.find(creds);
  return it != g_live_creds.end() && it->second.owner == owner;
}

void tsxr_audit_release_creds(tsxr_u64 creds, tsxr_u64 owner) {
  {
    std::lock_guard<std::mutex> lock(g_creds_mu);
    auto it = g_live_creds.find(creds);
    // The check and the removal happen under one lock, so of two simultaneous releases just one
    // gets as far as deleting the handle.
    if (creds == 0 || it == g_live_creds.end() || it->second.owner != owner) return;
    forget_locked(it);
  }
  delete_handle(creds);
}

void tsxr_audit_release_owner(tsxr_u64 owner) {
  std::vector<tsxr_u64> released;
  {
    std::lock_guard<std::mutex> lock(g_creds_mu);
    auto it = g_owners.find(owner);
    if (it == g_owners.end()) return;
    // 0 can serve as the end mark because tsxr_audit_creds_issued does not accept a handle of 0.
    for (tsxr_u64 creds; (creds = forget_oldest_locked(it->second)) != 0;) released.push_back(creds);
    g_owners.erase(it);
  }
  for (tsxr_u64 creds : released) delete_handle(creds);
}

size_t tsxr_audit_live_creds_count(void) {
  std::lock_guard<std::mutex> lock(g_creds_mu);
  return g_live_creds.size();
}

size_t tsxr_audit_live_creds_of(tsxr_u64 owner) {
  std::lock_guard<std::mutex> lock(g_creds_mu);
  auto it = g_owners.find(owner);
  return it == g_owners.end() ? 0 : it->second.live;
}

// Can be called before each event: once attached it returns 0 at once. After a failure nothing is
// stored, so the next call tries again.
tsxr_u32 tsxr_audit_init(void) {
  std::lock_guard<std::mutex> lock(g_sink_mu);
  if (g_attached) return 0;
  unsigned st = 0;
  ts_audit_sink_t sink = TSAuditAttachSink("tsxr", 1, 0, &st);
  if (st != 0) {
    log_error(TSXR_AUDIT_ATTACH_FAILED, st);
    return TSXR_AUDIT_ATTACH_FAILED;
  }
  g_sink = sink;
  g_attached = true;
  TSXR_LOG(tsxr_svc_handle_xrd, TSXR_XRD_SUB_UTIL, TSXR_SEV_INFO, TSXR_XRD(426), "");
  return 0;
}

void tsxr_audit_detach(void) {
  {
    std::lock_guard<std::mutex> lock(g_sink_mu);
    if (g_attached) {
      unsigned st = 0;
      TSAuditDetachSink(&g_sink, &st);
      g_attached = false;
    }
  }
  // The sink lock has been released at the end of the block above, so the two locks are not
  // nested.
  std::lock_guard<std::mutex> lock(g_creds_mu);
  g_live_creds.clear();
  g_owners.clear();
}

namespace {

// Returns 0 once the event is committed, otherwise the code of the step that failed. Attaching is
// tried before the enabled flag is read, so without a runtime the answer is NOT_INITIALIZED even
// if auditing was found off earlier.
tsxr_u32 write_event(const AuditRecord *record, tsxr_i32 action, tsxr_i32 failed, tsxr_u64 owner) {
  if (tsxr_audit_init() != 0) return TSXR_AUDIT_NOT_INITIALIZED;
  if (!g_enabled.load(std::memory_order_relaxed)) return TSXR_AUDIT_NOT_ENABLED;
  const AuditRecord &r = *record;

  ts_audit_sink_t sink;
  {
    std::lock_guard<std::mutex> lock(g_sink_mu);
    // The lock covers just this copy; the event is built without it, so requests do not wait for
    // each other here.
    sink = g_sink;
  }
  unsigned st = 0;
  ts_audit_event_t ev = TSAuditEventStart(sink, 0, failed ? 1 : 0, &st);
  // No event together with a zero status means that auditing is off, not that something failed.
  // The flag stores this, and later requests return before they start an event.
  if (!ev) {
    if (st != 0) {
      log_error(TSXR_AUDIT_START_FAILED, st);
      return TSXR_AUDIT_START_FAILED;
    }
    g_enabled.store(false, std::memory_order_relaxed);
    return TSXR_AUDIT_NOT_ENABLED;
  }

  char object[2 * TSXR_PATH_MAX];
  // A path too long for the buffer is cut by snprintf and still terminated.
  snprintf(object, sizeof object, "/TSXR/Queue/%s/%s", r.qmgr ? r.qmgr : "(null)", r.queue ? r.queue : "(null)");
  ts_audit_common common{};
  common.event_kind = AUDIT_KIND(r.operation);
  common.host = orsk_config_settings.host_name;
  common.outcome = failed ? 1 : 0;
  common.creds = recorded_creds(r.creds, owner);
  common.object = object;
  TSAuditEventAddCommon(ev, &common, &st);
  if (st != 0) {
    log_error(TSXR_AUDIT_ADD_EVENT_FAILED, st);
    return TSXR_AUDIT_ADD_EVENT_FAILED;
  }
  TSXR_DEBUG(tsxr_svc_handle_xrd, TSXR_XRD_SUB_UTIL, 9, "queue manager: %s, queue: %s", r.qmgr ? r.qmgr : "(null)",
             r.queue ? r.queue : "(null)");

  tsxr_u32 result = 0;
  // The event's own data element is closed first and reopened at the end, so that the tagged
  // elements stand beside it and not inside it.
  if (!add_text(ev, "tag", "</data>\n", &result) || !add_body(ev, r, action, failed != 0, &result) ||
      !add_text(ev, "tag", "<data>\n", &result))
    return result;

  TSLogEventCommit(&ev, 0, &st);
  if (st != 0) {
    log_error(TSXR_AUDIT_COMMIT_FAILED, st);
    return TSXR_AUDIT_COMMIT_FAILED;
  }
  return 0;
}

}  // namespace

tsxr_u32 orskd_audit(const AuditRecord *record, tsxr_i32 action, tsxr_i32 failed, tsxr_u64 owner) {
  // The event is written before the release because recorded_creds accepts just live handles; in
  // the other order the creds field would be 0. The record must not be null, as both steps read
  // it.
  tsxr_u32 status = write_event(record, action, failed, owner);
  // The handle's use ends with the call the record tells of, whether or not an event was
  // written (auditing off, a failed event).
  if (tsxr_audit_action_ends_creds(action)) tsxr_audit_release_creds(record->creds, owner);
  return status;
}
