// Access-decision and audit request stubs.
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <new>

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
}  // namespace

tsxr_u32 orsk_azn_check_azninfo(const char *principal, const char *qmgr, const char *queue, const char *actions,
                                AznInfo *info) {
  const std::string key = orsk_answers_key({principal, qmgr, queue, actions});
  if (orsk_answers_find_decision(key, info)) return 0;
  const PolicyGeneration asked = orsk_answers_generation();
  OrskRequest request(ORSK_CMD_AZN_CHECK_AZNINFO, 4);
  request.add_text(principal);
  request.add_text(qmgr);
  request.add_text(queue);
  request.add_text(actions);
  OrskReply reply;
  tsxr_u32 status = 0;
  tsxr_u32 rc = orsk_stubs_exchange(request, reply, &status);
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
  orsk_answers_keep_decision(key, asked, result);
  *info = result;
  return 0;
}

tsxr_u32 orsk_release_creds(tsxr_u64 creds) {
  if (creds == 0) return 0;
  OrskRequest request(ORSK_CMD_RELEASE_CREDS, 1);
  request.add_bytes(&creds, sizeof creds);
  OrskReply reply;
  tsxr_u32 status = 0;
  tsxr_u32 rc = orsk_stubs_exchange(request, reply, &status);
  return rc ? rc : status;
}

tsxr_u32 orsk_audit(const AuditRecord *record, tsxr_i32 action, tsxr_i32 failed) {
  OrskRequest request(ORSK_CMD_AUDIT, kAuditFieldCount);
  request.add_bytes(&record->creds, sizeof record->creds);
  request.add_text(record->qmgr);
  request.add_text(record->queue);
  request.add_int((tsxr_i32)record->operation);
  request.add_int((tsxr_i32)record->decision);
  request.add_int((tsxr_i32)record->prot_level);
  if (record->prot_info) {
    request.add_int((tsxr_i32)record->prot_info->prot_operation);
    request.add_int((tsxr_i32)record->prot_info->sign_alg);
    request.add_int((tsxr_i32)record->prot_info->enc_alg);
  } else {
    request.add_bytes(nullptr, 0);  // the daemon reads the three as one empty field
  }
  request.add_text(record->originator);
  request.add_bytes(record->msg_id, record->msg_id ? kMsgIdLength : 0);
  size_t format_length = record->format ? strlen(record->format) : 0;
  if (format_length > kUsualFormatLength) {
    TSXR_DEBUG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_UTILITY, 9, "message format of %zu characters", format_length);
  }
  request.add_bytes(record->format, (tsxr_u32)format_length);
  request.add_int(record->pid);
  request.add_int(action);
  request.add_int(failed);
  if (request.overflowed()) {
    TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_GENERAL, TSXR_SEV_ERROR, ORSK_MEMORY_CORRUPTION, "");
    orsk_stubs_dump(request.frame());
    return ORSK_MEMORY_CORRUPTION;
  }
  // Only the recipient list may take the request beyond its usual buffer.
  request.allow_growth();
  try {
    request.add_text(record->recipients);
  } catch (const std::bad_alloc &) {
    TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_GENERAL, TSXR_SEV_ERROR, ORSK_NO_MEMORY, "");
    return ORSK_NO_MEMORY;
  }
  if (request.grew()) {
    TSXR_DEBUG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_UTILITY, 9, "%s : %d\nAllocated larger buffer of size %u", __FILE__,
               __LINE__, request.frame().length);
  }
  OrskReply reply;
  tsxr_u32 status = 0;
  tsxr_u32 rc = orsk_stubs_exchange(request, reply, &status);
  if (rc == ORSK_CALL_FAILED) orsk_stubs_dump(request.frame());
  if (rc == ORSK_RECEIVE_FAILED) orsk_stubs_dump(*reply.buffer());
  if (rc) return rc;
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
