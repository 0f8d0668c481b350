// Access-decision and audit request stubs.
#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <string>

#include "trace/tsxr_svc.h"
#include "util/stubs/orsk_stubs.h"
#include "util/stubs/orsk_stubs_answers.h"
#include "util/stubs/orsk_stubs_frame.h"

namespace {
// 1 while the daemon is taken to audit; the first refusal and the first acceptance after it
// are each logged once. Interceptor threads audit concurrently, hence atomic.
std::atomic<int> g_audit_enabled_state{1};
constexpr tsxr_u32 kAuditFieldCount = 16;
constexpr size_t kMsgIdLength = 24;
constexpr size_t kUsualFormatLength = 8;

// One question of an access decision.
struct Question {
  std::optional<std::string> principal, qmgr, queue, actions;
};

std::optional<std::string> text_of(const char *text) { return text ? std::optional<std::string>(text) : std::nullopt; }

const char *or_null(const std::optional<std::string> &text) { return text ? text->c_str() : nullptr; }

// A credentials handle of the daemon belongs to the connection it was handed out on and goes
// when that connection goes (the daemon closes one left idle; a forked child makes its own).
// The caller holds a number of this process instead; an audit on a later connection asks the
// same question again for a fresh handle, so that an audit always carries the credentials of
// the application it audits, and a release there has nothing left to give back.
struct HeldCreds {
  tsxr_u64 handle;      // the daemon's
  tsxr_u64 connection;  // the connection it was handed out on
  Question question;
};

std::mutex g_held_mutex;
std::map<tsxr_u64, HeldCreds> g_held;
tsxr_u64 g_last_held = 0;

// In a child just forked only the forking thread goes on: a lock another thread held (asking
// for a fresh handle) would never be let go.
void free_held_lock_in_forked_children() {
  static const bool registered = [] {
    return pthread_atfork(nullptr, nullptr, [] { new (&g_held_mutex) std::mutex; }) == 0;
  }();
  (void)registered;
}

// Sends the question; the answer, and the connection it came on, on success.
tsxr_u32 ask_decision(const Question &question, AznInfo *info, tsxr_u64 *connection) {
  OrskRequest request(ORSK_CMD_AZN_CHECK_AZNINFO, 4);
  request.add_text(or_null(question.principal));
  request.add_text(or_null(question.qmgr));
  request.add_text(or_null(question.queue));
  request.add_text(or_null(question.actions));
  OrskReply reply;
  tsxr_u32 status = 0;
  tsxr_u32 rc = orsk_stubs_exchange_on(request, reply, &status, 0, connection);
  if (rc) return rc;
  if (status) {
    orsk_stubs_dump(request.frame());
    return status;
  }
  AznInfo result = {};
  if (!reply.next_i32(&result.authtype) || !reply.next_u64(&result.creds) || !reply.next_u32(&result.flags) ||
      !reply.next_text(&result.object_name) || !reply.next_text(&result.aux_text) || !reply.next_u32(&result.qop) ||
      !reply.next_u32(&result.audit_level)) {
    free(result.object_name);
    free(result.aux_text);
    TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_UTILITY, TSXR_SEV_ERROR, ORSK_RECEIVE_FAILED, "");
    return ORSK_RECEIVE_FAILED;
  }
  *info = result;
  return 0;
}

// Keeps a handle of the daemon and returns the process's number for it: 1 to 2^31 - 1, since
// callers keep it in 32 bits; 0 when no memory.
tsxr_u64 hold(tsxr_u64 handle, tsxr_u64 connection, Question question) {
  free_held_lock_in_forked_children();
  std::lock_guard<std::mutex> lock(g_held_mutex);
  try {
    do g_last_held = g_last_held >= 0x7FFFFFFFu ? 1 : g_last_held + 1;
    while (g_held.count(g_last_held));
    g_held.emplace(g_last_held, HeldCreds{handle, connection, std::move(question)});
  } catch (const std::bad_alloc &) {
    return 0;
  }
  return g_last_held;
}

// The daemon's handle for held on the connection the link holds now, asked afresh when the one
// kept came on an earlier connection; *connection the connection it belongs to. 0 for a number
// that is not held, or when no fresh handle could be had.
tsxr_u64 handle_now(tsxr_u64 held, tsxr_u64 *connection) {
  std::lock_guard<std::mutex> lock(g_held_mutex);
  auto it = g_held.find(held);
  if (it == g_held.end()) return 0;
  const tsxr_u64 present = orsk_server_connection();
  if (present == 0 || present != it->second.connection) {
    AznInfo fresh = {};
    tsxr_u64 on = 0;
    const tsxr_u32 rc = ask_decision(it->second.question, &fresh, &on);
    free(fresh.object_name);
    free(fresh.aux_text);
    if (rc != 0 || fresh.creds == 0) return 0;
    it->second.handle = fresh.creds;
    it->second.connection = on;
  }
  *connection = it->second.connection;
  return it->second.handle;
}

// Forgets a number; the handle and its connection, when it was held.
std::optional<HeldCreds> let_go(tsxr_u64 held) {
  std::lock_guard<std::mutex> lock(g_held_mutex);
  auto it = g_held.find(held);
  if (it == g_held.end()) return std::nullopt;
  HeldCreds kept = std::move(it->second);
  g_held.erase(it);
  return kept;
}

}  // namespace

tsxr_u32 orsk_azn_check_azninfo(const char *principal, const char *qmgr, const char *queue, const char *actions,
                                AznInfo *info) {
  const std::string key = orsk_answers_key({principal, qmgr, queue, actions});
  if (orsk_answers_find_decision(key, info)) return 0;
  const PolicyGeneration asked = orsk_answers_generation();
  Question question;
  try {
    question = Question{text_of(principal), text_of(qmgr), text_of(queue), text_of(actions)};
  } catch (const std::bad_alloc &) {
    TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_GENERAL, TSXR_SEV_ERROR, ORSK_NO_MEMORY, "");
    return ORSK_NO_MEMORY;
  }
  AznInfo result = {};
  tsxr_u64 connection = 0;
  if (const tsxr_u32 rc = ask_decision(question, &result, &connection)) return rc;
  if (result.creds != 0) {
    result.creds = hold(result.creds, connection, std::move(question));
    if (result.creds == 0) {
      free(result.object_name);
      free(result.aux_text);
      TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_GENERAL, TSXR_SEV_ERROR, ORSK_NO_MEMORY, "");
      return ORSK_NO_MEMORY;
    }
  }
  orsk_answers_keep_decision(key, asked, result);
  *info = result;
  return 0;
}

tsxr_u32 orsk_release_creds(tsxr_u64 creds) {
  if (creds == 0) return 0;
  const std::optional<HeldCreds> held = let_go(creds);
  // A handle of an earlier connection went with it.
  if (!held) return 0;
  OrskRequest request(ORSK_CMD_RELEASE_CREDS, 1);
  request.add_bytes(&held->handle, sizeof held->handle);
  OrskReply reply;
  tsxr_u32 status = 0;
  tsxr_u32 rc = orsk_stubs_exchange_on(request, reply, &status, held->connection, nullptr);
  if (rc == ORSK_CONNECTION_CHANGED) return 0;
  return rc ? rc : status;
}

namespace {

// The audit request of record with the daemon's handle; 0, or a status when it cannot be built.
tsxr_u32 audit_request(const AuditRecord *record, tsxr_u64 handle, tsxr_i32 action, tsxr_i32 failed,
                       OrskRequest *request) {
  request->add_bytes(&handle, sizeof handle);
  request->add_text(record->qmgr);
  request->add_text(record->queue);
  request->add_int((tsxr_i32)record->operation);
  request->add_int((tsxr_i32)record->decision);
  request->add_int((tsxr_i32)record->prot_level);
  if (record->prot_info) {
    request->add_int((tsxr_i32)record->prot_info->prot_operation);
    request->add_int((tsxr_i32)record->prot_info->sign_alg);
    request->add_int((tsxr_i32)record->prot_info->enc_alg);
  } else {
    request->add_bytes(nullptr, 0);  // the daemon reads the three as one empty field
  }
  request->add_text(record->originator);
  request->add_bytes(record->msg_id, record->msg_id ? kMsgIdLength : 0);
  size_t format_length = record->format ? strlen(record->format) : 0;
  if (format_length > kUsualFormatLength) {
    TSXR_DEBUG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_UTILITY, 9, "message format of %zu characters", format_length);
  }
  request->add_bytes(record->format, (tsxr_u32)format_length);
  request->add_int(record->pid);
  request->add_int(action);
  request->add_int(failed);
  if (request->overflowed()) {
    TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_GENERAL, TSXR_SEV_ERROR, ORSK_MEMORY_CORRUPTION, "");
    orsk_stubs_dump(request->frame());
    return ORSK_MEMORY_CORRUPTION;
  }
  // Only the recipient list may take the request beyond its usual buffer.
  request->allow_growth();
  try {
    request->add_text(record->recipients);
  } catch (const std::bad_alloc &) {
    TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_GENERAL, TSXR_SEV_ERROR, ORSK_NO_MEMORY, "");
    return ORSK_NO_MEMORY;
  }
  if (request->grew()) {
    TSXR_DEBUG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_UTILITY, 9, "%s : %d\nAllocated larger buffer of size %u", __FILE__,
               __LINE__, request->frame().length);
  }
  return 0;
}

}  // namespace

tsxr_u32 orsk_audit(const AuditRecord *record, tsxr_i32 action, tsxr_i32 failed) {
  tsxr_u32 rc = ORSK_CALL_FAILED;
  tsxr_u32 status = 0;
  // The record carries the handle of the connection it goes on; should the link change
  // connections between the two, the handle is taken afresh.
  constexpr int kTries = 3;
  for (int tried = 0; tried < kTries; ++tried) {
    tsxr_u64 connection = 0;
    const tsxr_u64 handle = record->creds ? handle_now(record->creds, &connection) : 0;
    OrskRequest request(ORSK_CMD_AUDIT, kAuditFieldCount);
    if (const tsxr_u32 unbuilt = audit_request(record, handle, action, failed, &request)) return unbuilt;
    OrskReply reply;
    rc = orsk_stubs_exchange_on(request, reply, &status, connection, nullptr);
    if (rc == ORSK_CONNECTION_CHANGED) {
      rc = ORSK_CALL_FAILED;
      continue;
    }
    if (rc == ORSK_CALL_FAILED) orsk_stubs_dump(request.frame());
    if (rc == ORSK_RECEIVE_FAILED) orsk_stubs_dump(*reply.buffer());
    break;
  }
  if (rc) return rc;
  // The daemon lets the handle go with the record that ends its use.
  if (tsxr_audit_action_ends_creds(action)) let_go(record->creds);
  if (status == 0) {
    if (g_audit_enabled_state.exchange(1) == 0) {
      TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_UTILITY, TSXR_SEV_INFO, TSXR_XRM(1836), "");
    }
    return 0;
  }
  if (status == ORSK_AUDIT_NOT_ENABLED) {
    if (g_audit_enabled_state.exchange(0) == 1) {
      TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_UTILITY, TSXR_SEV_WARNING, TSXR_XRM(1835), "");
    }
    return 0;
  }
  return status;
}
