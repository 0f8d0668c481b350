// Checks of a received protected message: the header's local form, unprotect, size,
// quality and strength of protection, the signer's right to put, and the get audit.
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "trace/tsxr_svc.h"
#include "util/get/orsk_get_engine.h"
#include "util/idup/orsk_idup.h"
#include "util/mapping/tsxr_map.h"
#include "util/protect/orsk_fields.h"
#include "util/stubs/orsk_stubs.h"

namespace {

// Status 0 alone does not prove a user was found; the caller also checks that the name is not
// empty.
tsxr_u32 map_signer(const char *dn, std::string *user) {
  return tsxr_map_cert_get_user("default", nullptr, nullptr, dn, user);
}

// Answers of the mapping that speak about the DN itself; any other failure means the daemon
// or the directory could not be asked.
bool mapping_verdict(tsxr_u32 status) { return tsxr_map_reason_is_verdict(status) != 0; }

// Sets the three results together so that no failing check leaves one behind. The completion and
// reason codes are for the application, the third value for the audit record.
void fail(XRINT32 *cc, XRINT32 *rc, tsxr_u32 *audit_reason, XRINT32 reason, tsxr_u32 why) {
  *cc = XRCC_FAILED;
  *rc = reason;
  *audit_reason = why;
}

}  // namespace

// Returns 0 when the header is in local form and 1 when a text conversion failed. Call it once per
// header and before its numbers are used: HeaderEncoding is not updated, so a second call on a
// foreign header would swap the numbers back.
int orsk_convert_ORSKH(ORSKH *header, tsxr_i32 local_ccsid, XRHCONN hconn) {
  // A size of 0x00000010 written in the other byte order reads here as 0x10000000. HeaderCCSID has
  // to be swapped before it is compared below.
  if ((header->HeaderEncoding & ORSKH_ENCODING_MASK) != ORSKH_ENCODING) {
    orsk_reverse_bytes(&header->HeaderSize, 4);
    orsk_reverse_bytes(&header->DataOffset, 4);
    orsk_reverse_bytes(&header->ProtType, 4);
    orsk_reverse_bytes(&header->HeaderCCSID, 4);
    orsk_reverse_bytes(&header->OrigSize, 4);
  }
  if (header->HeaderCCSID == local_ccsid) return 0;
  // Shared by both conversions, so it must be no shorter than the longer of the two fields.
  char converted[ORSKH_DYNQ_INFO_LENGTH];
  if (orsk_xr_convert(hconn, header->HeaderCCSID, header->OrigFormat, ORSKH_FORMAT_LENGTH, local_ccsid, converted) !=
      0) {
    TSXR_DEBUG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XRGET, 1,
               "XRXCNVC conversion failed. Header CCSID 0x%x, Target CCSID 0x%x.", (unsigned)header->HeaderCCSID,
               (unsigned)local_ccsid);
    return 1;
  }
  memcpy(header->OrigFormat, converted, ORSKH_FORMAT_LENGTH);
  // The queue information is converted only when the header says it is there; otherwise its bytes
  // are left as received.
  if (header->DynamicQueue == 1) {
    if (orsk_xr_convert(hconn, header->HeaderCCSID, header->DynamicQueueInfo, ORSKH_DYNQ_INFO_LENGTH, local_ccsid,
                        converted) != 0) {
      TSXR_DEBUG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XRGET, 1, "XRXCNVC convert dynamic Q failed");
      return 1;
    }
    memcpy(header->DynamicQueueInfo, converted, ORSKH_DYNQ_INFO_LENGTH);
  }
  // Set last, so that the header names the local character set only after the text fields have
  // been converted.
  header->HeaderCCSID = local_ccsid;
  return 0;
}

// Compares by listed cases, not by number. A queue set to AES128 takes a message encrypted with
// AES256, but a queue set to AES256 does not take AES128. Medium refuses only weak.
int orsk_enc_alg_accepted(tsxr_i32 queue_alg, tsxr_i32 enc_alg) {
  switch (queue_alg) {
    case VELD_ENC_DEFAULT:
    case VELD_ENC_STRONG:
    case VELD_ENC_AES128:
      return enc_alg == VELD_ENC_DEFAULT || enc_alg == VELD_ENC_STRONG || enc_alg == VELD_ENC_AES128 ||
             enc_alg == VELD_ENC_AES256;
    case VELD_ENC_MEDIUM:
      return enc_alg != VELD_ENC_WEAK;
    case VELD_ENC_AES256:
      return enc_alg == VELD_ENC_AES256;
    // Weak, and any queue value without a case of its own, sets no lower limit.
    default:
      return 1;
  }
}

// Builds the same DN with semicolons between its parts, leaving escaped commas alone: cn=a,o=b\,c
// becomes cn=a;o=b\,c. The length does not change, so length + 1 zeroed bytes include the
// terminator. The caller frees the result, which is null when memory runs out.
char *orsk_semicolon_dn(const char *dn) {
  size_t length = strlen(dn);
  char *second = static_cast<char *>(calloc(length + 1, 1));
  if (!second) return nullptr;
  for (size_t i = 0; i < length; ++i) second[i] = (dn[i] == ',' && i > 0 && dn[i - 1] != '\\') ? ';' : dn[i];
  return second;
}

// On success the caller owns both data and *info and gives them back through
// orsk_release_unprotected. On failure they have already been released here and *info is null.
void orsk_unprotect_message(idup_env_t env, gss_buffer_t token, gss_buffer_t data, const OrskGetQueue *queue,
                            idup_se_pidu_information **info, XRINT32 *cc, XRINT32 *rc) {
  *cc = XRCC_OK;
  *rc = XRRC_NONE;
  // Cleared before anything can fail, so that releasing the buffer on an error path does not act
  // on leftover pointers.
  data->length = 0;
  data->value = nullptr;
  OM_uint32 minor = 0;
  *info =
      orsk_idup_table.idup_se_alloc_pidu_information ? orsk_idup_table.idup_se_alloc_pidu_information(&minor) : nullptr;
  // Reported as a resource problem, not a security error, because nothing has been learned about
  // the message yet.
  if (!*info) {
    TSXR_DEBUG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XRGET, 1, "idup_se_alloc_pidu_information failed, minor %u", minor);
    *cc = XRCC_FAILED;
    *rc = XRRC_RESOURCE_PROBLEM;
    return;
  }
  tsxr_i32 pki_system = ORSK_PKI_VELD;
  // A missing environment is turned into an ordinary failure, so it takes the same logging and
  // cleanup path as a message that could not be unprotected.
  OM_uint32 major = env ? orsk_idup_se_singlebuffer_unprotect(&pki_system, env, token, nullptr, &minor, data, *info, 0)
                        : GSS_S_FAILURE;
  if (major != GSS_S_COMPLETE) {
    TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XRGET, TSXR_SEV_ERROR, TSXR_XRM(1520), "%d%d", (int)major, (int)minor);
    TSXR_DEBUG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XRGET, 1, "unprotect failed on queue %s, qmgr %s", queue->queue,
               queue->resolved_qmgr);
    orsk_release_unprotected(data, info);
    *cc = XRCC_FAILED;
    *rc = XRRC_SECURITY_ERROR;
  }
}

// Accepts null arguments and partly filled results. Clearing *info keeps a second call from
// releasing it again.
void orsk_release_unprotected(gss_buffer_t data, idup_se_pidu_information **info) {
  OM_uint32 minor = 0;
  if (data && data->value) orsk_idup_table.gss_release_buffer(&minor, data);
  if (info && *info) orsk_idup_table.idup_se_release_pidu_information(&minor, info);
  if (info) *info = nullptr;
}

// The checks run from cheap to costly, header type, size, kind of protection, strength, signer
// mapping, then the right to put, and the first failure decides the result. Expects a header
// already in local form and info from a successful unprotect. audit_reason is written only on
// failure, and sender_creds only once a decision was obtained.
void orsk_check_received(tsxr_i32 data_length, const OrskGetQueue *queue, const ORSKH *header,
                         const idup_se_pidu_information *info, tsxr_i32 *sender_creds, XRINT32 *cc, XRINT32 *rc,
                         tsxr_u32 *audit_reason) {
  const char *signer = static_cast<const char *>(info->originator.value);
  if (!signer) signer = "";
  char when[64] = "";
  time_t signed_at = (time_t)info->protection_time;
  struct tm tm_buf;
  // If the time cannot be converted, the text stays empty and the message is still logged with its
  // signer.
  if (localtime_r(&signed_at, &tm_buf)) strftime(when, sizeof when, "%c", &tm_buf);
  switch (header->ProtType) {
    case ORSKH_PROT_INTEGRITY:
      TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XRGET, TSXR_SEV_INFO, TSXR_XRM(1508), "%s%s", signer, when);
      break;
    case ORSKH_PROT_PRIVACY:
      TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XRGET, TSXR_SEV_INFO, TSXR_XRM(1509), "%s%s", signer, when);
      break;
    // Gets through this switch but matches neither pair in the protection check below, so such a
    // message is still refused.
    case ORSKH_PROT_NONE:
      TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XRGET, TSXR_SEV_INFO, TSXR_XRM(1510), "");
      break;
    default:
      // Not a header this system writes: the check's answer.
      TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XRGET, TSXR_SEV_ERROR, TSXR_XRM(1511), "");
      return fail(cc, rc, audit_reason, XRRC_SECURITY_ERROR, ORSK_AR_HEADER);
  }
  if (data_length != header->OrigSize) {
    TSXR_DEBUG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XRGET, 1,
               "Unprotected message size %d != original size %d; queue is %s, qmgr is %s", (int)data_length,
               (int)header->OrigSize, queue->queue, queue->resolved_qmgr);
    return fail(cc, rc, audit_reason, XRRC_SECURITY_ERROR, ORSK_AR_SIZE);
  }
  // What the unprotect step found is held against what the header claims: signed only must go with
  // integrity, signed and encrypted with privacy. Any other pairing is refused.
  const OM_uint32 operation = info->protection.prot_operation;
  if (!((operation == IDUP_SERVICE_SIGN && header->ProtType == ORSKH_PROT_INTEGRITY) ||
        (operation == IDUP_SERVICE_SIGN_AND_ENCRYPT && header->ProtType == ORSKH_PROT_PRIVACY))) {
    TSXR_DEBUG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XRGET, 1,
               "Message QoP %d doesn't match %d indicated in the header; queue is %s, qmgr is %s", (int)operation,
               (int)header->ProtType, queue->queue, queue->resolved_qmgr);
    return fail(cc, rc, audit_reason, XRRC_SECURITY_ERROR, ORSK_AR_QOP_MISMATCH);
  }
  // A message that was only signed has no encryption to measure, so the queue's algorithm is not
  // consulted.
  if (operation == IDUP_SERVICE_SIGN_AND_ENCRYPT &&
      !orsk_enc_alg_accepted(queue->enc_alg, (tsxr_i32)info->protection.enc_qop)) {
    TSXR_DEBUG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XRGET, 1, "encryption algorithm 0x%x too weak for queue %s",
               (unsigned)info->protection.enc_qop, queue->queue);
    TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XRGET, TSXR_SEV_ERROR, TSXR_XRM(1512), "%d%d",
             (int)info->protection.enc_qop, (int)queue->enc_alg);
    return fail(cc, rc, audit_reason, XRRC_SECURITY_ERROR, ORSK_AR_STRENGTH);
  }

  std::string user;
  tsxr_u32 status = map_signer(signer, &user);
  // The semicolon spelling is tried only when the mapping really answered about the first one. If
  // it could not be asked, another spelling would not help, and the original status must survive
  // for the undecided case below.
  if (status != 0 && mapping_verdict(status)) {
    char *second = orsk_semicolon_dn(signer);
    status = second ? map_signer(second, &user) : 1;
    free(second);
  }
  // A mapping that succeeds with an empty user counts as a refusal too.
  if (status != 0 || user.empty()) {
    TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XRGET, TSXR_SEV_ERROR, TSXR_XRM(1513), "%s%lx", signer,
             (unsigned long)status);
    TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XRGET, TSXR_SEV_ERROR, TSXR_XRM(1514), "%lx", (unsigned long)status);
    // Keeps an outage apart from a rejected signer: ORSK_RC_UNDECIDED tells the caller that no
    // verdict was reached on this message.
    if (status != 0 && !mapping_verdict(status))
      return fail(cc, rc, audit_reason, ORSK_RC_UNDECIDED, ORSK_AR_SENDER_MAPPING);
    return fail(cc, rc, audit_reason, XRRC_SECURITY_ERROR, ORSK_AR_SENDER_AZN);
  }
  AznInfo decision{};
  status = orsk_azn_check_azninfo(user.c_str(), queue->resolved_qmgr, queue->queue, "E", &decision);
  // Freed ahead of the status check so that both outcomes release the strings; only flags and
  // creds are used afterwards.
  free(decision.object_name);
  free(decision.aux_text);
  // A decision that could not be taken is no denial.
  if (status != 0) {
    TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XRGET, TSXR_SEV_ERROR, TSXR_XRM(1514), "%lx", (unsigned long)status);
    return fail(cc, rc, audit_reason, ORSK_RC_UNDECIDED, ORSK_AR_SENDER_AZN);
  }
  *sender_creds = (tsxr_i32)decision.creds;
  // Permission must be stated and denial absent: neither flag set is a refusal, and so is having
  // both.
  if (!(decision.flags & AZN_FLAG_PERMITTED) || (decision.flags & AZN_FLAG_DENIED)) {
    TSXR_DEBUG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XRGET, 1, "sender %s may not put to queue %s", signer, queue->queue);
    TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XRGET, TSXR_SEV_WARNING, TSXR_XRM(1515), "%s%s", signer, queue->queue);
    return fail(cc, rc, audit_reason, XRRC_SECURITY_ERROR, ORSK_AR_SECURITY);
  }
  *cc = XRCC_OK;
  *rc = XRRC_NONE;
}

// cc and rc are changed only when writing the record fails, so a caller can pass its current
// result and keep it on success. The record borrows pointers from queue, info and md, which must
// stay valid until orsk_audit returns.
tsxr_u32 orsk_audit_get(const OrskGetQueue *queue, bool remote, tsxr_i32 creds, const idup_se_pidu_information *info,
                        const XRMD *md, const char *format, tsxr_i32 failed, tsxr_i32 action, tsxr_u32 operation,
                        tsxr_u32 decision, XRINT32 *cc, XRINT32 *rc) {
  AuditRecord audit{};
  AuditProtInfo prot{};
  audit.creds = (tsxr_u64)(tsxr_i64)creds;
  audit.qmgr = queue->resolved_qmgr;
  audit.queue = queue->queue;
  audit.operation = operation;
  audit.decision = decision;
  audit.prot_level = (tsxr_u32)queue->prot_level;
  // After a failure the protection details and the originator are left out, even if info is at
  // hand.
  if (info && !failed) {
    prot.prot_operation = info->protection.prot_operation;
    prot.sign_alg = info->protection.sign_qop;
    prot.enc_alg = info->protection.enc_qop;
    audit.prot_info = &prot;
    audit.originator = static_cast<const char *>(info->originator.value);
  }
  audit.msg_id = md ? md->MsgId : nullptr;
  // The field has a fixed width and may lack a terminator, so it is copied into a buffer one byte
  // longer that is zeroed beforehand.
  char format_text[XR_FORMAT_LENGTH + 1] = {0};
  if (format) {
    memcpy(format_text, format, XR_FORMAT_LENGTH);
    audit.format = format_text;
  }
  audit.pid = (tsxr_i32)getpid();
  if (remote) action += AUDIT_ACTION_REMOTE_OFFSET;
  tsxr_u32 status = orsk_audit(&audit, action, failed);
  if (status != 0) {
    TSXR_DEBUG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XRGET, 1, "write to audit record failed, status 0x %x", status);
    *cc = XRCC_FAILED;
    *rc = XRRC_SECURITY_ERROR;
  }
  return status;
}

// On entry cc and rc must hold the get's own result, since that decides whether a record is
// written. They are left alone unless the audit fails.
void orsk_audit_plain_get(const OrskGetQueue *queue, bool remote, const XRMD *md, XRINT32 *cc, XRINT32 *rc) {
  // Only a get that handed a message over is recorded as one.
  const bool delivered = *cc != XRCC_FAILED && !(*cc == XRCC_WARNING && *rc == XRRC_TRUNCATED_MSG_FAILED);
  if (!(queue->audit_flags & ORSK_AUDIT_SUCCESS) || !delivered) return;
  // Separate results take the XRCC_FAILED that orsk_audit_get writes on error, so it does not
  // overwrite the outcome of a get that did deliver.
  XRINT32 audit_cc = XRCC_OK, audit_rc = XRRC_NONE;
  const tsxr_u32 status = orsk_audit_get(queue, remote, queue->creds, nullptr, md, md->Format, 0, AUDIT_ACTION_XRGET,
                                         ORSK_OP_CALL_GET, 2, &audit_cc, &audit_rc);
  if (status == 0) return;
  TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XRGET, TSXR_SEV_ERROR, TSXR_XRM(1507), "%lx", (unsigned long)status);
  // The caller has the message: a warning, not a failure that would have it think it lost.
  *cc = XRCC_WARNING;
  *rc = XRRC_NOT_AUTHORIZED;
}
