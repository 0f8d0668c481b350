// Open hooks: which queue the policy applies to, the access decisions, the queue's
// protection and, for a privacy queue opened for output, its recipients.
#include <string.h>

#include <new>
#include <string>

#include "axe/kiro_axe.h"
#include "common/tsxr_fixed_name.h"
#include "trace/tsxr_svc.h"
#include "util/idup/orsk_idup.h"
#include "util/idup/orsk_owned.h"
#include "util/route/orsk_open_decision.h"
#include "util/stubs/orsk_stubs.h"
#include "util/xr/orsk_util.h"
#include "util/xr/orsk_xr_args.h"
#include "util/xr/orsk_xr_entries.h"

namespace {

// The queue a system name stands for, when the name is not exempt.
struct SystemNameTarget {
  // Filled in by orsk_util_system_name_open and read only when that call answers
  // ORSK_SYSTEM_NAME_CONTROLLED. The two buffers have the same sizes as the resolved-name buffers
  // in open_queue, which copies them whole with memcpy, so the sizes have to change together.
  XRINT32 queue_type = 0;
  char queue[ORSK_UTIL_NAME_BUFFER] = {0};
  char qmgr[ORSK_UTIL_QMGR_NAME_BUFFER] = {0};
};

// Everything the open-before hook decides for a controlled queue, into the record; 0 or the
// refusal's reason. target: what a system name stands for (resolved already), else NULL.
// Throws std::bad_alloc.
XRINT32 open_queue(XrExitParms *parms, AxeConnState *state, bool channel_agent, XRHCONN hconn, XROD *original,
                   const XROD *od, XRINT32 options, const SystemNameTarget *target, AxeObjectRecord *record) {
  const XRCHAR *object_name = od->ObjectName;
  const XRCHAR *object_qmgr = od->ObjectQMgrName;
  // RecsPresent is looked at only from version 2 of the descriptor on. With one record, the
  // record's names replace those of the descriptor; with two or more the open is refused, because
  // one object record can carry the decision for one queue only.
  if (od->Version >= XROD_VERSION_2 && od->RecsPresent > 0) {
    if (od->RecsPresent > 1) {
      TSXR_DEBUG(tsxr_svc_handle_klx, TSXR_KLX_SUB_DEBUG, 1,
                 "Kestova Tessaral for Verolune does not support Selvane XR distribution lists with more than one "
                 "destination. Rejecting XROPEN of distribution list on QMGR %s",
                 state->qmgr_name);
      return KIRO_AXE_RC_NOT_AUTHORIZED;
    }
    // A set pointer wins over the offset. The offset counts from the start of the caller's own
    // descriptor, so it is added to original and not to od, which may be an aligned copy at
    // another address.
    const XROR *rec =
        od->ObjectRecPtr
            ? od->ObjectRecPtr
            : reinterpret_cast<const XROR *>(reinterpret_cast<const char *>(original) + od->ObjectRecOffset);
    object_name = rec->ObjectName;
    object_qmgr = rec->ObjectQMgrName;
  }
  // Fixed-width name fields need not end in a NUL, hence the extra byte in each buffer for the
  // terminator.
  char exit_qmgr[XR_NAME_LENGTH + 1], queue[XR_NAME_LENGTH + 1];
  tsxr_copy_fixed_name(parms->QMgrName, XR_NAME_LENGTH, exit_qmgr);
  tsxr_copy_fixed_name(object_name, XR_NAME_LENGTH, queue);
  const std::string_view named_qmgr = tsxr_fixed_name(object_qmgr, XR_NAME_LENGTH);
  // A server-connection agent that the security exit admitted no user for acts for nobody.
  if (channel_agent && !state->identity) {
    TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XROPEN, TSXR_SEV_ERROR, TSXR_XRM(1328), "%s", queue);
    return KIRO_AXE_RC_NOT_AUTHORIZED;
  }

  XRINT32 queue_type = 0, reason = 0;
  char resolved_queue[ORSK_UTIL_NAME_BUFFER] = {0}, resolved_qmgr[ORSK_UTIL_QMGR_NAME_BUFFER] = {0};
  int status;
  if (target) {
    // The system name was resolved before this call, so its result is taken over and the status
    // set to success, which skips the error branch below.
    queue_type = target->queue_type;
    memcpy(resolved_queue, target->queue, sizeof resolved_queue);
    memcpy(resolved_qmgr, target->qmgr, sizeof resolved_qmgr);
    status = ORSK_UTIL_OK;
  } else if (!named_qmgr.empty() && named_qmgr != exit_qmgr) {
    // The open names another queue manager than the exit's own. The field may fill all its
    // characters, so it is copied into a zeroed buffer one byte longer to get a terminated string.
    char field[XR_NAME_LENGTH + 1] = {0};
    memcpy(field, object_qmgr, XR_NAME_LENGTH);
    status = orsk_util_resolve_qname2(hconn, queue, field, &queue_type, resolved_queue, resolved_qmgr, &reason);
  } else {
    // A blank queue manager name, or the exit's own, ends up here, and the lookup is made with the
    // exit's queue manager and the caller's open options.
    status =
        orsk_util_resolve_qname(hconn, queue, exit_qmgr, options, &queue_type, resolved_queue, resolved_qmgr, &reason);
  }
  if (status != ORSK_UTIL_OK) {
    TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XROPEN, TSXR_SEV_ERROR, TSXR_XRM(1303), "%lx", (unsigned long)status);
    // A reply queue that was deleted keeps no entry: its name may come back for another model.
    if (reason == XRRC_UNKNOWN_OBJECT_NAME) orsk_util_dynq_forget(exit_qmgr, queue);
    // The middleware's own reason is preferred. When there is none, a fixed reason stands in,
    // since returning 0 would tell kiro_axe_open_before that the open is allowed.
    return reason ? reason : KIRO_AXE_RC_UNEXPECTED;
  }
  TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XROPEN, TSXR_SEV_INFO, TSXR_XRM(1304), "%s%s", resolved_qmgr,
           resolved_queue);

  // The policy normally goes by the resolved queue. For a dynamic queue found in the registry it
  // goes by the model: if A.123 was recorded with model B, policy_queue becomes B and dynamic_name
  // keeps A.123.
  std::string policy_queue = resolved_queue, dynamic_name;
  if (queue_type != XRQT_MODEL) {
    char model[XR_NAME_LENGTH + 1] = {0};
    // A remote queue is looked up under the queue manager it resolved to, other types under the
    // exit's own.
    const char *lookup_qmgr = queue_type == XRQT_REMOTE ? resolved_qmgr : exit_qmgr;
    if (orsk_util_dynq_find(lookup_qmgr, resolved_queue, model) == 0) {
      dynamic_name = resolved_queue;
      policy_queue = model;
    }
  }

  const char *principal = nullptr;
  if (channel_agent) {
    // The principal of a channel agent is the user the security exit admitted; an application acts
    // as the user of the process credential, acquired on first need.
    principal = state->identity.get();
  } else if (const tsxr_u32 status = kiro_axe_acquire_pki_once(); status == 0) {
    // A zero status means the context is published, so kiro_axe_pki() is not null here. The
    // context is kept once built, which keeps this pointer into it valid.
    principal = kiro_axe_pki()->credential->user().c_str();
  } else if (XRINT32 undecided = orsk_identity_outcome(status)) {
    return undecided;
  }
  // Also reached when acquiring the credential failed and orsk_identity_outcome returned 0 for
  // that status: without a principal the open is refused.
  if (!principal) return KIRO_AXE_RC_NOT_AUTHORIZED;

  orsk::OwnedAznInfo decision;
  AznInfo &info = *decision.get();
  // The quality of protection goes in as a starting value and is read back after the decision as
  // the queue's level. For a channel agent the level is stored as 0 whatever comes back.
  info.qop = channel_agent ? 0 : ORSK_PROT_LEVEL_INTEGRITY;
  info.audit_level = 0;
  tsxr_i32 creds = 0;
  XRINT32 refusal = orsk_decide_open(principal, resolved_qmgr, policy_queue.c_str(), options,
                                     channel_agent ? OrskOpener::ChannelAgent : OrskOpener::Application,
                                     &record->AuditLevel, &creds, &info);
  record->AznCreds.store(creds);  // given back with the record when the open goes no further
  if (refusal) return refusal;

  record->QType = queue_type;
  record->ResolvedQMgrName = resolved_qmgr;
  // This holds the name the policy was decided on, so for a dynamic queue it is the model's. The
  // put hooks protect, log and audit by it, while the real name goes to DynamicQName.
  record->ResolvedQName = policy_queue;
  record->ProtLevel = channel_agent ? 0 : (tsxr_i32)info.qop;

  // A failed lookup of the algorithms does not refuse the open. Both are set to 0, so that a
  // half-filled pair never stays in the record.
  if (!channel_agent && orsk_config_get_queue_sig_and_enc_qop(resolved_qmgr, record->ResolvedQName.c_str(),
                                                              &record->SigQop, &record->EncQop) != 0) {
    record->SigQop = 0;
    record->EncQop = 0;
  }
  // Only a privacy queue opened for output needs recipients. They are collected once here, and
  // later puts on the handle take them from the record; if they cannot be had, the open is refused
  // before any message is written.
  if (!channel_agent && record->ProtLevel == ORSK_PROT_LEVEL_PRIVACY && (options & XROO_OUTPUT)) {
    const PkiContext *pki = kiro_axe_pki();
    refusal = orsk_collect_recipients(pki ? pki->credential->authenticator() : nullptr, resolved_qmgr,
                                      record->ResolvedQName.c_str(), &record->TargetInfo, &record->RecipientList);
    if (refusal) return refusal;
  }
  record->DynamicQName = std::move(dynamic_name);
  return 0;
}

// An open the exit fails after the middleware did it: the caller gets no handle, so the
// object is closed here (a temporary dynamic queue it created goes with it). A put1's
// pseudo handle is the unusable one: the middleware has opened nothing yet.
void undo_open(XRHCONN *pHconn, XRHOBJ **ppHobj) {
  if (!pHconn || !ppHobj || !*ppHobj || **ppHobj == XRHO_UNUSABLE_HOBJ) return;
  XRINT32 cc = XRCC_OK, rc = XRRC_NONE;
  // The codes of this close stay in local variables, so the caller's cc and rc are left to
  // kiro_axe_open_after, which sets them after this returns.
  if (orsk_xr_entries()->XRCLOSE) orsk_xr_entries()->XRCLOSE(*pHconn, *ppHobj, XRCO_NONE, &cc, &rc);
  if (cc != XRCC_OK)
    TSXR_DEBUG(tsxr_svc_handle_klx, TSXR_KLX_SUB_DEBUG, 1, "close of the refused open failed with reason %d", (int)rc);
  **ppHobj = XRHO_UNUSABLE_HOBJ;
}

}  // namespace

// Decides the open before the middleware performs it. On success the record waits in
// state->opening for kiro_axe_open_after, which registers it under the handle; on refusal the
// record is destroyed and the reason goes to kiro_axe_refuse.
void kiro_axe_open_before(XrExitParms *parms, XrExitContext *ctx, XRHCONN *pHconn, XROD **ppObjDesc, XRINT32 *pOptions,
                          XRHOBJ **ppHobj, XRINT32 *cc, XRINT32 *rc) {
  AxeConnState *state = kiro_axe_state(parms);
  if (state) {
    // Cleared ahead of every early return, so that the after hook of a call passed through finds
    // no record and does nothing, instead of picking up one left by an earlier open.
    state->current = nullptr;
    state->opening.reset();
  }
  // A call the middleware refuses for its arguments goes on untouched: it answers it.
  if (!ppObjDesc || !ppHobj || !pOptions || orsk_xr_open_args_error(*ppObjDesc, *ppHobj) != 0) {
    if (state) state->before_failed = false;
    return;
  }
  XROD aligned;
  // od may point into the local aligned, so it is valid only within this call and must not be
  // stored in the record.
  const XROD *od = orsk_util_align_xrod(*ppObjDesc, &aligned);
  if (!kiro_axe_control_applies(parms, ctx)) {
    if (state) state->before_failed = false;
    return;
  }
  if (!state || !od) {
    kiro_axe_refuse(parms, state, cc, rc, KIRO_AXE_RC_UNEXPECTED);
    return;
  }
  std::unique_ptr<AxeObjectRecord> record(new (std::nothrow) AxeObjectRecord);
  if (!record) {
    TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XROPEN, TSXR_SEV_ERROR, TSXR_XRM(1000), "");
    kiro_axe_refuse(parms, state, cc, rc, KIRO_AXE_RC_RESOURCE);
    return;
  }
  const bool channel_agent = kiro_axe_is_channel_agent(state, ctx);
  const XRHCONN hconn = pHconn ? *pHconn : XRHC_UNUSABLE_HCONN;
  const std::string_view object = tsxr_fixed_name(od->ObjectName, XR_NAME_LENGTH);
  orsk::MallocText name(strndup(object.data(), object.size()));
  // A channel agent's opens are all controlled; an application's open of a system queue
  // passes unless the name stands for a controlled queue.
  SystemNameTarget target;
  // A refused system name takes none of the branches in the try block, so its reason has to be in
  // refusal already when orsk_util_system_name_open returns.
  XRINT32 refusal = 0;
  OrskSystemName system_name = ORSK_NOT_A_SYSTEM_NAME;
  if (name && od->ObjectType == XROT_Q && !channel_agent)
    system_name = orsk_util_system_name_open(hconn, od, *pOptions, state->qmgr_name, &target.queue_type, target.queue,
                                             target.qmgr, &refusal);
  try {
    if (!name) {
      refusal = KIRO_AXE_RC_RESOURCE;
    } else if (od->ObjectType != XROT_Q || system_name == ORSK_SYSTEM_NAME_EXEMPT) {
      // Objects that are not queues and exempt system queues still get a record, so that later
      // calls find the handle. The flag makes kiro_axe_put_before pass their messages as they are.
      record->Unprotected = true;
      record->ResolvedQName = name.get();
    } else if (system_name != ORSK_SYSTEM_NAME_REFUSED) {
      refusal = open_queue(parms, state, channel_agent, hconn, *ppObjDesc, od, *pOptions,
                           system_name == ORSK_SYSTEM_NAME_CONTROLLED ? &target : nullptr, record.get());
    }
  } catch (const std::bad_alloc &) {
    TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XROPEN, TSXR_SEV_ERROR, TSXR_XRM(1001), "");
    refusal = KIRO_AXE_RC_RESOURCE;
  }
  if (refusal) {
    record.reset();
    kiro_axe_refuse(parms, state, cc, rc, refusal);
    return;
  }
  state->opening = std::move(record);
  // current only borrows the record that opening owns, so it has to be cleared whenever opening is
  // emptied.
  state->current = state->opening.get();
  state->before_failed = false;
}

void kiro_axe_open_after(XrExitParms *parms, XrExitContext *, XRHCONN *pHconn, XROD **, XRINT32 *, XRHOBJ **ppHobj,
                         XRINT32 *cc, XRINT32 *rc) {
  AxeConnState *state = kiro_axe_state(parms);
  if (!state) return;
  if (state->before_failed) {
    TSXR_DEBUG(tsxr_svc_handle_klx, TSXR_KLX_SUB_DEBUG, 3,
               "Error detected in kiro_axe_before, skipping kiro_axe_after");
    return;
  }
  // Taking the record out of the state means that each return below frees it, unless it was handed
  // to kiro_axe_add_object.
  std::unique_ptr<AxeObjectRecord> record = std::move(state->opening);
  state->current = nullptr;
  if (!record || *cc == XRCC_FAILED) return;
  if (record->AuditLevel & ORSK_AUDIT_SUCCESS) {
    // The audit is written before the handle is registered. If it fails, the open is undone and
    // reported as failed, so no handle is given out without its audit record.
    tsxr_u32 status = kiro_axe_audit_call(record.get(), state, KIRO_AXE_OP_CALL_N, 0, KIRO_AXE_ACTION_OPEN, *cc);
    if (status != 0) {
      TSXR_DEBUG(tsxr_svc_handle_klx, TSXR_KLX_SUB_DEBUG, 1, "write to audit record failed, error 0x %x",
                 (unsigned)status);
      undo_open(pHconn, ppHobj);
      *cc = XRCC_FAILED;
      *rc = KIRO_AXE_RC_NOT_AUTHORIZED;
      return;
    }
  }
  // Later hooks find the record by this handle. For a put1 it is KIRO_AXE_PUT1_HANDLE, which
  // kiro_axe_put1_before stores between the two open hooks.
  record->hobj = ppHobj && *ppHobj ? **ppHobj : XRHO_UNUSABLE_HOBJ;
  if (kiro_axe_add_object(state, std::move(record)) != 0) {
    TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XROPEN, TSXR_SEV_ERROR, TSXR_XRM(1000), "");
    undo_open(pHconn, ppHobj);
    *cc = XRCC_FAILED;
    *rc = KIRO_AXE_RC_RESOURCE;
  }
}
