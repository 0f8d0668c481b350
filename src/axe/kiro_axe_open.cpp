// Open hooks: which queue the policy applies to, the access decisions, the queue's
// protection and, for a privacy queue opened for output, its recipients.
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "kiro_axe.h"
#include "orsk_idup.h"
#include "orsk_stubs.h"
#include "orsk_util.h"
#include "tsxr_svc.h"

namespace {

const char kPlaceholderDn[] = "OU=ZENRO,O=Norvane,C=ZZ";
constexpr XRINT32 kInputOptions = XROO_INPUT_AS_Q_DEF | XROO_INPUT_SHARED | XROO_INPUT_EXCLUSIVE | XROO_BROWSE;

// What an open works with before the record takes it over; freed on every path.
struct OpenWork {
  char *exit_qmgr = nullptr;
  char *queue = nullptr;
  char *dynamic_name = nullptr;
  idup_target_info *target_info = nullptr;
  char *recipients = nullptr;
  ~OpenWork() {
    free(exit_qmgr);
    free(queue);
    free(dynamic_name);
    free(recipients);
    if (target_info && orsk_idup_table.idup_release_target_info) {
      OM_uint32 minor = 0;
      orsk_idup_table.idup_release_target_info(&minor, &target_info);
    }
  }
};

// A ';' between attributes of a DN becomes ','; an escaped one stays.
void commas_for_semicolons(std::string &dn) {
  for (size_t i = 1; i < dn.size(); ++i)
    if (dn[i] == ';' && dn[i - 1] != '\\') dn[i] = ',';
}

tsxr_u32 audit_access(const AznInfo &info, const char *qmgr, const char *queue, char letter, bool channel_agent) {
  AuditRecord audit{};
  audit.creds = info.creds;
  audit.qmgr = qmgr;
  audit.queue = queue;
  audit.operation = letter == 'E' ? KIRO_AXE_OP_ACCESS_E : KIRO_AXE_OP_ACCESS_D;
  audit.decision = info.flags;
  audit.prot_level = channel_agent ? 0 : info.qop;
  audit.pid = (tsxr_i32)getpid();
  return orsk_audit(&audit, channel_agent ? KIRO_AXE_ACTION_OPEN + KIRO_AXE_ACTION_REMOTE : KIRO_AXE_ACTION_OPEN, 0);
}

// One access decision; 0 allowed, else the reason of the refusal. Only an answer that
// carries the permitted flag allows the open.
XRINT32 decide(const char *principal, const char *qmgr, const char *queue, char letter, bool channel_agent,
               AxeObjectRecord *record, AznInfo *info) {
  char action[128] = {0};
  action[0] = letter;
  free(info->object_name);
  free(info->aux_text);
  info->object_name = info->aux_text = nullptr;
  tsxr_u32 status = orsk_azn_check_azninfo(principal, qmgr, queue, action, info);
  if (status != 0) {
    TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XROPEN, TSXR_SEV_ERROR, TSXR_XRM(1308), "%lx", (unsigned long)status);
    TSXR_DEBUG(tsxr_svc_handle_klx, TSXR_KLX_SUB_DEBUG, 1, "authorization check failed: %s %s %s %s", principal,
               qmgr, queue, action);
    return KIRO_AXE_RC_NOT_AUTHORIZED;
  }
  if (info->audit_level != 0) record->audit_flags = info->audit_level;
  const bool permitted = (info->flags & AZN_FLAG_PERMITTED) && !(info->flags & AZN_FLAG_DENIED);
  const bool denied = !permitted;
  if (((record->audit_flags & ORSK_AUDIT_PERMIT) && permitted) || ((record->audit_flags & ORSK_AUDIT_DENY) && denied)) {
    tsxr_u32 audit = audit_access(*info, qmgr, queue, letter, channel_agent);
    if (audit != 0) {
      TSXR_DEBUG(tsxr_svc_handle_klx, TSXR_KLX_SUB_DEBUG, 1, "write to audit record failed, error 0x %x",
                 (unsigned)audit);
      return KIRO_AXE_RC_NOT_AUTHORIZED;
    }
  }
  if (denied) return KIRO_AXE_RC_NOT_AUTHORIZED;
  if ((info->flags & AZN_FLAG_QOP) && (info->flags & AZN_FLAG_UNAUTH)) {
    TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XROPEN, TSXR_SEV_ERROR, TSXR_XRM(1317), "");
    return KIRO_AXE_RC_NOT_AUTHORIZED;
  }
  record->creds = (tsxr_i32)info->creds;
  return 0;
}

// Builds the recipients of a privacy queue into work; 0 or the reason of the refusal.
XRINT32 build_recipients(const char *qmgr, const char *queue, OpenWork *work) {
  OM_uint32 minor = 0;
  if (!orsk_idup_table.idup_alloc_target_info || !orsk_idup_table.trmveld_import_recipient_cert ||
      !orsk_idup_table.idup_add_name_set_member || !orsk_idup_table.gss_release_name) {
    TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XROPEN, TSXR_SEV_ERROR, TSXR_XRM(1002), "%s%d", "Target_Info", 0);
    return KIRO_AXE_RC_NOT_AUTHORIZED;
  }
  work->target_info = orsk_idup_table.idup_alloc_target_info(&minor);
  if (!work->target_info || minor != 0) {
    TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XROPEN, TSXR_SEV_ERROR, TSXR_XRM(1002), "%s%d", "Target_Info",
             (int)minor);
    return KIRO_AXE_RC_NOT_AUTHORIZED;
  }
  work->target_info->reserved2 = nullptr;
  tsxr_i32 count = 0;
  tsxr_u32 status = orsk_config_get_queue_recipients_number(qmgr, queue, &count);
  if (status != 0) {
    TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XROPEN, TSXR_SEV_ERROR, TSXR_XRM(1404), "%s%lx", queue,
             (unsigned long)status);
    return KIRO_AXE_RC_NOT_AUTHORIZED;
  }
  if (count <= 0) {
    TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XROPEN, TSXR_SEV_ERROR, TSXR_XRM(1405), "%s", queue);
    return KIRO_AXE_RC_NOT_AUTHORIZED;
  }
  work->recipients = static_cast<char *>(calloc((size_t)count, KIRO_AXE_RECIPIENT_SLOT));
  if (!work->recipients) {
    TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XROPEN, TSXR_SEV_ERROR, TSXR_XRM(1000), "");
    return KIRO_AXE_RC_RESOURCE;
  }
  const PkiContext *pki = kiro_axe_pki();
  size_t used = 0;
  int added = 0;
  for (tsxr_i32 index = 0; index < count; ++index) {
    const char *name = nullptr;
    if (orsk_config_get_queue_recipient_name(qmgr, queue, index, &name) != 0 || !name) {
      TSXR_DEBUG(tsxr_svc_handle_klx, TSXR_KLX_SUB_DEBUG, 1, "no recipient %d for queue %s", (int)index, queue);
      continue;
    }
    std::string dn(name, strnlen(name, KIRO_AXE_RECIPIENT_DN_MAX));
    commas_for_semicolons(dn);
    memcpy(work->recipients + used, dn.data(), dn.size());
    used += dn.size();
    work->recipients[used++] = '\n';

    gss_buffer_desc dn_buffer{(OM_uint32)dn.size(), const_cast<char *>(dn.c_str())};
    AxeRecipientRequest request{0, &dn_buffer, nullptr};
    gss_name_t imported = nullptr;
    OM_uint32 rc = orsk_idup_table.trmveld_import_recipient_cert(pki ? pki->authenticator : nullptr, &dn_buffer,
                                                                 nullptr, &request, kiro_axe_recipient_cert_cb,
                                                                 &imported);
    if (rc == VELD_R_DECODING && !request.called) {
      gss_buffer_desc placeholder{(OM_uint32)strlen(kPlaceholderDn), const_cast<char *>(kPlaceholderDn)};
      rc = orsk_idup_table.trmveld_import_recipient_cert(pki ? pki->authenticator : nullptr, &placeholder, nullptr,
                                                         &request, kiro_axe_recipient_cert_cb, &imported);
    }
    free(request.cert);
    if (rc != 0) {
      TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XROPEN, TSXR_SEV_ERROR, TSXR_XRM(1415), "%s%d", dn.c_str(), (int)rc);
      return KIRO_AXE_RC_NOT_AUTHORIZED;
    }
    OM_uint32 major = orsk_idup_table.idup_add_name_set_member(&minor, imported, work->target_info->targ_names);
    OM_uint32 release_minor = 0;
    orsk_idup_table.gss_release_name(&release_minor, &imported);
    if (major != GSS_S_COMPLETE) {
      TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XROPEN, TSXR_SEV_ERROR, TSXR_XRM(1408), "%d%d", (int)major,
               (int)minor);
      return KIRO_AXE_RC_NOT_AUTHORIZED;
    }
    ++added;
  }
  if (added == 0) {
    TSXR_DEBUG(tsxr_svc_handle_klx, TSXR_KLX_SUB_DEBUG, 1, "Recipient list is empty!");
    TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XROPEN, TSXR_SEV_ERROR, TSXR_XRM(1405), "%s", queue);
    return KIRO_AXE_RC_NOT_AUTHORIZED;
  }
  return 0;
}

// Everything the open-before hook decides for a controlled queue; 0 or the refusal's reason.
XRINT32 open_queue(XrExitParms *parms, AxeConnState *state, bool channel_agent, XRHCONN hconn, XROD *original,
                   const XROD *od, XRINT32 options, AxeObjectRecord *record, OpenWork *work) {
  const XRCHAR *object_name = od->ObjectName;
  const XRCHAR *object_qmgr = od->ObjectQMgrName;
  if (od->Version >= XROD_VERSION_2 && od->RecsPresent > 0) {
    if (od->RecsPresent > 1) {
      TSXR_DEBUG(tsxr_svc_handle_klx, TSXR_KLX_SUB_DEBUG, 1,
                 "Kestova Tessaral for Verolune does not support Selvane XR distribution lists with more than one "
                 "destination. Rejecting XROPEN of distribution list on QMGR %s",
                 state->qmgr_name);
      return KIRO_AXE_RC_NOT_AUTHORIZED;
    }
    const XROR *rec = od->ObjectRecPtr
                          ? od->ObjectRecPtr
                          : reinterpret_cast<const XROR *>(reinterpret_cast<const char *>(original) + od->ObjectRecOffset);
    object_name = rec->ObjectName;
    object_qmgr = rec->ObjectQMgrName;
  }
  work->exit_qmgr = kiro_axe_dup_fixed_field(parms->QMgrName, XR_NAME_LENGTH);
  work->queue = kiro_axe_dup_fixed_field(object_name, XR_NAME_LENGTH);
  char *named_qmgr = kiro_axe_dup_fixed_field(object_qmgr, XR_NAME_LENGTH);
  if (!work->exit_qmgr || !work->queue || !named_qmgr) {
    free(named_qmgr);
    TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XROPEN, TSXR_SEV_ERROR, TSXR_XRM(1001), "");
    return KIRO_AXE_RC_RESOURCE;
  }

  XRINT32 queue_type = 0, reason = 0;
  char resolved_queue[ORSK_UTIL_NAME_BUFFER] = {0}, resolved_qmgr[ORSK_UTIL_QMGR_NAME_BUFFER] = {0};
  int status;
  if (named_qmgr[0] != '\0' && strcmp(named_qmgr, work->exit_qmgr) != 0) {
    char field[XR_NAME_LENGTH + 1] = {0};
    memcpy(field, object_qmgr, XR_NAME_LENGTH);
    status = orsk_util_resolve_qname2(hconn, work->queue, field, &queue_type, resolved_queue, resolved_qmgr, &reason);
  } else {
    status = orsk_util_resolve_qname(hconn, work->queue, work->exit_qmgr, options, &queue_type, resolved_queue,
                                     resolved_qmgr, &reason);
  }
  free(named_qmgr);
  if (status != ORSK_UTIL_OK) {
    TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XROPEN, TSXR_SEV_ERROR, TSXR_XRM(1303), "%lx", (unsigned long)status);
    // A reply queue that was deleted keeps no entry: its name may come back for another model.
    if (reason == XRRC_UNKNOWN_OBJECT_NAME) orsk_util_dynq_forget(work->exit_qmgr, work->queue);
    return reason ? reason : KIRO_AXE_RC_UNEXPECTED;
  }
  TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XROPEN, TSXR_SEV_INFO, TSXR_XRM(1304), "%s%s", resolved_qmgr,
           resolved_queue);

  std::string policy_queue = resolved_queue;
  if (queue_type != XRQT_MODEL) {
    char model[XR_NAME_LENGTH + 1] = {0};
    const char *lookup_qmgr = queue_type == XRQT_REMOTE ? resolved_qmgr : work->exit_qmgr;
    if (orsk_util_dynq_find(lookup_qmgr, resolved_queue, model) == 0) {
      work->dynamic_name = strdup(resolved_queue);
      if (!work->dynamic_name) return KIRO_AXE_RC_RESOURCE;
      policy_queue = model;
    }
  }

  const char *principal = nullptr;
  if (channel_agent) {
    principal = state->identity;
  } else if (kiro_axe_acquire_pki_once() == 0) {
    principal = kiro_axe_pki()->user;
  }
  if (!principal) return KIRO_AXE_RC_NOT_AUTHORIZED;

  AznInfo info{};
  info.qop = channel_agent ? 0 : ORSK_PROT_LEVEL_INTEGRITY;
  info.audit_level = 0;
  XRINT32 refusal = 0;
  if (options & XROO_OUTPUT)
    refusal = decide(principal, resolved_qmgr, policy_queue.c_str(), 'E', channel_agent, record, &info);
  if (!refusal && (options & kInputOptions))
    refusal = decide(principal, resolved_qmgr, policy_queue.c_str(), 'D', channel_agent, record, &info);
  free(info.object_name);
  free(info.aux_text);
  if (refusal) return refusal;

  record->queue_type = queue_type;
  record->resolved_qmgr = strdup(resolved_qmgr);
  record->name = strdup(policy_queue.c_str());
  if (!record->resolved_qmgr || !record->name) return KIRO_AXE_RC_RESOURCE;
  record->prot_level = channel_agent ? 0 : (tsxr_i32)info.qop;

  if (!channel_agent &&
      orsk_config_get_queue_sig_and_enc_qop(resolved_qmgr, record->name, &record->sig_alg, &record->enc_alg) != 0) {
    record->sig_alg = 0;
    record->enc_alg = 0;
  }
  if (!channel_agent && record->prot_level == ORSK_PROT_LEVEL_PRIVACY && (options & XROO_OUTPUT)) {
    refusal = build_recipients(resolved_qmgr, record->name, work);
    if (refusal) return refusal;
    record->recipient_list = work->recipients;
    record->target_info = work->target_info;
    work->recipients = nullptr;
    work->target_info = nullptr;
  }
  record->dynamic_name = work->dynamic_name;
  work->dynamic_name = nullptr;
  return 0;
}

// An open the exit fails after the middleware did it: the caller gets no handle, so the
// object is closed here (a temporary dynamic queue it created goes with it). A put1's
// pseudo handle is the unusable one: the middleware has opened nothing yet.
void undo_open(XRHCONN *pHconn, XRHOBJ **ppHobj) {
  if (!pHconn || !ppHobj || !*ppHobj || **ppHobj == XRHO_UNUSABLE_HOBJ) return;
  XRINT32 cc = XRCC_OK, rc = XRRC_NONE;
  XRCLOSE(*pHconn, *ppHobj, XRCO_NONE, &cc, &rc);
  if (cc != XRCC_OK)
    TSXR_DEBUG(tsxr_svc_handle_klx, TSXR_KLX_SUB_DEBUG, 1, "close of the refused open failed with reason %d", (int)rc);
  **ppHobj = XRHO_UNUSABLE_HOBJ;
}

}  // namespace

void kiro_axe_open_before(XrExitParms *parms, XrExitContext *ctx, XRHCONN *pHconn, XROD **ppObjDesc,
                          XRINT32 *pOptions, XRHOBJ **, XRINT32 *cc, XRINT32 *rc) {
  AxeConnState *state = kiro_axe_state(parms);
  if (state) state->current = nullptr;
  XROD aligned;
  const XROD *od = orsk_util_align_xrod(*ppObjDesc, &aligned);
  if (!kiro_axe_control_applies(parms, ctx)) {
    if (state) state->before_failed = 0;
    return;
  }
  if (!state || !od) {
    kiro_axe_refuse(parms, state, cc, rc, KIRO_AXE_RC_UNEXPECTED);
    return;
  }
  AxeObjectRecord *record = static_cast<AxeObjectRecord *>(calloc(1, sizeof(AxeObjectRecord)));
  if (!record) {
    TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XROPEN, TSXR_SEV_ERROR, TSXR_XRM(1000), "");
    kiro_axe_refuse(parms, state, cc, rc, KIRO_AXE_RC_RESOURCE);
    return;
  }
  const bool channel_agent = kiro_axe_is_channel_agent(state, ctx);
  char *name = kiro_axe_dup_fixed_field(od->ObjectName, XR_NAME_LENGTH);
  if (name && (od->ObjectType != XROT_Q || (!channel_agent && orsk_util_is_system_queue(name)))) {
    record->unprotected = 1;
    record->name = name;
    state->current = record;
    state->before_failed = 0;
    return;
  }
  free(name);
  XRINT32 refusal = KIRO_AXE_RC_RESOURCE;
  if (name) {
    OpenWork work;
    refusal = open_queue(parms, state, channel_agent, pHconn ? *pHconn : XRHC_UNUSABLE_HCONN, *ppObjDesc, od,
                         *pOptions, record, &work);
  }
  if (refusal) {
    kiro_axe_free_object(record);
    kiro_axe_refuse(parms, state, cc, rc, refusal);
    return;
  }
  state->current = record;
  state->before_failed = 0;
}

void kiro_axe_open_after(XrExitParms *parms, XrExitContext *ctx, XRHCONN *pHconn, XROD **, XRINT32 *,
                         XRHOBJ **ppHobj, XRINT32 *cc, XRINT32 *rc) {
  AxeConnState *state = kiro_axe_state(parms);
  if (!state) return;
  if (state->before_failed) {
    TSXR_DEBUG(tsxr_svc_handle_klx, TSXR_KLX_SUB_DEBUG, 3, "Error detected in kiro_axe_before, skipping kiro_axe_after");
    return;
  }
  if (kiro_axe_is_channel_agent(state, ctx) && !state->identity) return;
  AxeObjectRecord *record = state->current;
  state->current = nullptr;
  if (!record) return;
  if (*cc == XRCC_FAILED) {
    kiro_axe_free_object(record);
    return;
  }
  if (record->audit_flags & ORSK_AUDIT_SUCCESS) {
    tsxr_u32 status = kiro_axe_audit_call(record, state, KIRO_AXE_OP_CALL_N, 0, KIRO_AXE_ACTION_OPEN, *cc);
    if (status != 0) {
      TSXR_DEBUG(tsxr_svc_handle_klx, TSXR_KLX_SUB_DEBUG, 1, "write to audit record failed, error 0x %x",
                 (unsigned)status);
      undo_open(pHconn, ppHobj);
      *cc = XRCC_FAILED;
      *rc = KIRO_AXE_RC_NOT_AUTHORIZED;
      kiro_axe_free_object(record);
      return;
    }
  }
  record->hobj = ppHobj && *ppHobj ? **ppHobj : XRHO_UNUSABLE_HOBJ;
  if (kiro_axe_add_object(state, record) != 0) {
    TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XROPEN, TSXR_SEV_ERROR, TSXR_XRM(1000), "");
    undo_open(pHconn, ppHobj);
    *cc = XRCC_FAILED;
    *rc = KIRO_AXE_RC_RESOURCE;
    kiro_axe_free_object(record);
  }
}
