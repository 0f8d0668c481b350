// Secured open and close: the access decisions of an opened queue, with the caller's
// credential, protection environment, algorithms and recipients kept in the queue's object
// context until its close.
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <new>
#include <string>

#include "common/tsxr_fixed_name.h"
#include "secxrm/secxrm.h"
#include "trace/tsxr_svc.h"
#include "util/idup/orsk_credential.h"
#include "util/idup/orsk_owned.h"
#include "util/route/orsk_open_decision.h"
#include "util/stubs/orsk_stubs.h"
#include "util/xr/orsk_contexts.h"
#include "util/xr/orsk_qmhconn.h"
#include "util/xr/orsk_util.h"
#include "util/xr/orsk_xr_args.h"
#include "util/xr/orsk_xr_entries.h"

namespace {

constexpr tsxr_u32 kOpenCloseResult = AUDIT_OP_OPEN_CLOSE | AUDIT_KIND_CALL_RESULT;
constexpr tsxr_u32 kUnknownError = 9;  // AuditReason of a failed close

// What one open acquires before its context takes it over; given back on every other path
// in the order of the open's clean-up: environment, the opened queue, credential.
struct OpenWork {
  XRHCONN hconn = XRHC_UNUSABLE_HCONN;
  XRHOBJ hobj = XRHO_UNUSABLE_HOBJ;
  bool opened = false;
  tsxr_i32 pki_system = ORSK_PKI_VELD;
  std::unique_ptr<orsk::Credential> credential;
  orsk::EnvPtr env;
  tsxr_i32 creds = 0;  // the access decision's handle

  ~OpenWork() {
    env.reset();
    if (opened) {
      XRINT32 cc = XRCC_OK, rc = XRRC_NONE;
      orsk_xr_entries()->XRCLOSE(hconn, &hobj, XRCO_NONE, &cc, &rc);
      if (cc == XRCC_FAILED)
        TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XROPEN, TSXR_SEV_ERROR, TSXR_XRM(1315), "%d", (int)rc);
    }
    credential.reset();
    if (creds != 0) orsk_release_creds((tsxr_u64)(tsxr_i64)creds);
  }
};

// The caller's public-key identity; without it the open goes on unauthenticated, unless who
// the caller is could not be asked: then the reason that leaves the open undecided.
XRINT32 establish_identity(const char *qmgr, const char *queue, OpenWork *work) {
  tsxr_i32 pki_system = ORSK_PKI_VELD;
  if (const tsxr_u32 status = orsk_config_get_pki_system(qmgr, queue, &pki_system))
    return orsk_undecided_outcome(status, 0);
  work->pki_system = pki_system;
  return orsk_identity_outcome(orsk::acquire_credential(qmgr, &work->credential));
}

// The connection's queue manager; a connection this library did not make (zrtXRCONNX) is
// recorded now.
bool connection_qmgr(XRHCONN hconn, char qmgr[XR_NAME_LENGTH + 1]) {
  if (orsk_qmhconn_get_qmgr(hconn, qmgr) == 0) return true;
  tsxr_u32 status = 1;
  tsxr_i32 ccsid = 0;
  if (orsk_util_query_name_from_qmgr(hconn, XRCA_Q_MGR_NAME, qmgr) != ORSK_UTIL_OK) {
    TSXR_DEBUG(tsxr_svc_handle_klx, TSXR_KLX_SUB_DEBUG, 1, "Could not query queue manager from Hconn.");
  } else if ((status = orsk_qmhconn_add(hconn, qmgr)) != 0) {
    TSXR_DEBUG(tsxr_svc_handle_klx, TSXR_KLX_SUB_DEBUG, 1, "Couldn't add connection for queue manager %s.", qmgr);
  } else if (orsk_config_get_qmgr_ccsid(qmgr, &ccsid) == 0) {
    return true;
  } else if ((status = (tsxr_u32)orsk_util_query_long_from_qmgr(hconn, XRIA_CODED_CHAR_SET_ID, &ccsid)) != 0) {
    TSXR_DEBUG(tsxr_svc_handle_klx, TSXR_KLX_SUB_DEBUG, 1, "Could not find local CCSID for queue manager %s.", qmgr);
  } else if ((status = orsk_config_set_qmgr_ccsid(qmgr, ccsid)) != 0) {
    TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XRCONFIG, TSXR_SEV_ERROR, TSXR_XRM(1627), "%s%lx", qmgr,
             (unsigned long)status);
  } else {
    return true;
  }
  orsk_qmhconn_remove(hconn);
  TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XROPEN, TSXR_SEV_ERROR, TSXR_XRM(1301), "%lx", (unsigned long)status);
  return false;
}

// to = from; false (logged) without memory.
bool copy_text(std::string *to, const std::string &from) {
  try {
    *to = from;
    return true;
  } catch (const std::bad_alloc &) {
    TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_GENERAL, TSXR_SEV_ERROR, TSXR_XRM(1001), "");
    return false;
  }
}

// A fresh context for the pair, not yet recorded; NULL (logged) without memory.
ObjectContextPtr new_context(XRHCONN hconn, XRHOBJ hobj) {
  ObjectContextPtr context;
  try {
    context = std::make_shared<ObjectContext>();
  } catch (const std::bad_alloc &) {
    TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XROPEN, TSXR_SEV_ERROR, TSXR_XRM(1302), "%lx",
             (unsigned long)ORSK_NO_MEMORY);
    return nullptr;
  }
  context->Hconn = hconn;
  context->Hobj = hobj;
  return context;
}

// Records the filled context, in place of one left from an earlier open of the same handle
// values (given back when no call uses it any more); false (logged) when it cannot be kept.
bool record_context(const ObjectContextPtr &context) {
  tsxr_u32 status = orsk_util_ctx_add(context->Hconn, context->Hobj, context);
  if (status != 0)
    TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XROPEN, TSXR_SEV_ERROR, TSXR_XRM(1302), "%lx", (unsigned long)status);
  return status == 0;
}

// Takes the context out of the list, unless an open of the same handle values replaced it
// meanwhile; what it holds goes back when no call uses it any more.
void drop_context(const ObjectContextPtr &context) {
  orsk_util_ctx_remove(context->Hconn, context->Hobj, context.get());
}

tsxr_u32 audit_open_close(const char *qmgr, const char *queue, tsxr_i32 creds, tsxr_u32 decision, tsxr_u32 qop,
                          tsxr_i32 action, XRINT32 cc) {
  AuditRecord audit{};
  audit.creds = (tsxr_u64)(tsxr_i64)creds;
  audit.qmgr = qmgr;
  audit.queue = queue;
  audit.operation = kOpenCloseResult;
  audit.decision = decision;
  audit.prot_level = qop;
  audit.pid = (tsxr_i32)getpid();
  return orsk_audit(&audit, action, cc);
}

// A SYSTEM queue: opened by the original, with a context of protection level 0.
void open_system_queue(XRHCONN Hconn, XROD *pObjDesc, XRINT32 Options, XRHOBJ *pHobj, XRINT32 *pCompCode,
                       XRINT32 *pReason, const std::string &name) {
  orsk_xr_entries()->XROPEN(Hconn, pObjDesc, Options, pHobj, pCompCode, pReason);
  if (*pCompCode == XRCC_FAILED) return;
  ObjectContextPtr context = new_context(Hconn, *pHobj);
  if (context) {
    context->Unprotected = true;
    context->ProtLevel = ORSK_PROT_LEVEL_NONE;
    if (copy_text(&context->ResolvedQName, name) && record_context(context)) return;
  }
  XRINT32 cc = XRCC_OK, rc = XRRC_NONE;
  orsk_xr_entries()->XRCLOSE(Hconn, pHobj, XRCO_NONE, &cc, &rc);
  *pCompCode = XRCC_FAILED;
  *pReason = XRRC_NOT_AUTHORIZED;
}

}  // namespace

ObjectContextPtr secxrm_find_context(XRHCONN hconn, XRHOBJ hobj) {
  return orsk_util_ctx_find<ObjectContext>(hconn, hobj);
}

ObjectContextPtr secxrm_call_context(XRHCONN hconn, XRHOBJ hobj, int sub, tsxr_u32 missing, XRINT32 *pCompCode,
                                     XRINT32 *pReason) {
  ObjectContextPtr context = secxrm_find_context(hconn, hobj);
  if (!context) {
    // No queue open under the handle (closed, maybe by another thread, or never opened).
    char qmgr[XR_NAME_LENGTH + 1];
    TSXR_LOG(tsxr_svc_handle_xrm, sub, TSXR_SEV_ERROR, missing, "%lx", (unsigned long)ORSK_CTX_NOT_FOUND);
    *pCompCode = XRCC_FAILED;
    *pReason = orsk_qmhconn_get_qmgr(hconn, qmgr) == 0 ? XRRC_HOBJ_ERROR : XRRC_HCONN_ERROR;
  }
  return context;
}

void secxrm_forget_connection(XRHCONN hconn) { orsk_util_ctx_remove_connection(hconn); }

void SEC_XROPEN(XRHCONN Hconn, XROD *pObjDesc, XRINT32 Options, XRHOBJ *pHobj, XRINT32 *pCompCode, XRINT32 *pReason) {
  // A call the middleware refuses for its arguments, and an object other than a queue, go to
  // it untouched.
  XROD aligned;
  const XROD *od = orsk_xr_open_args_error(pObjDesc, pHobj) == 0 ? orsk_util_align_xrod(pObjDesc, &aligned) : nullptr;
  if (!od || od->ObjectType != XROT_Q) {
    orsk_xr_entries()->XROPEN(Hconn, pObjDesc, Options, pHobj, pCompCode, pReason);
    return;
  }
  const std::string name(tsxr_fixed_name(od->ObjectName));
  *pCompCode = XRCC_FAILED;
  char qmgr[XR_NAME_LENGTH + 1] = {0};
  if (!connection_qmgr(Hconn, qmgr)) {
    *pReason = XRRC_Q_MGR_NAME_ERROR;
    return;
  }

  // The queue that holds the messages; another queue manager's name is compared whole. A
  // system queue passes unless its name stands for a controlled queue.
  XRINT32 queue_type = 0, reason = 0;
  char resolved_queue[ORSK_UTIL_NAME_BUFFER] = {0}, resolved_qmgr[ORSK_UTIL_QMGR_NAME_BUFFER] = {0};
  const std::string named_qmgr(tsxr_fixed_name(od->ObjectQMgrName));
  int resolved = ORSK_UTIL_OK;
  switch (orsk_util_system_name_open(Hconn, od, Options, qmgr, &queue_type, resolved_queue, resolved_qmgr, &reason)) {
    case ORSK_SYSTEM_NAME_EXEMPT:
      open_system_queue(Hconn, pObjDesc, Options, pHobj, pCompCode, pReason, name);
      return;
    case ORSK_SYSTEM_NAME_REFUSED:
      *pReason = reason;
      return;
    case ORSK_SYSTEM_NAME_CONTROLLED:
      break;
    case ORSK_NOT_A_SYSTEM_NAME:
      resolved = !named_qmgr.empty() && named_qmgr != qmgr
                     ? orsk_util_resolve_qname2(Hconn, name.c_str(), named_qmgr.c_str(), &queue_type, resolved_queue,
                                                resolved_qmgr, &reason)
                     : orsk_util_resolve_qname(Hconn, name.c_str(), qmgr, Options, &queue_type, resolved_queue,
                                               resolved_qmgr, &reason);
      break;
  }
  if (resolved != ORSK_UTIL_OK) {
    TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XROPEN, TSXR_SEV_ERROR, TSXR_XRM(1303), "%lx", (unsigned long)resolved);
    *pReason = reason ? reason : XRRC_UNEXPECTED_ERROR;
    return;
  }
  TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XROPEN, TSXR_SEV_INFO, TSXR_XRM(1304), "%s%s", resolved_qmgr,
           resolved_queue);

  // A dynamic queue made from a model through this library takes the model's policy.
  std::string policy_queue = resolved_queue;
  bool dynamic = false;
  if (queue_type != XRQT_MODEL) {
    char model[XR_NAME_LENGTH + 1] = {0};
    if (orsk_util_dynq_find(queue_type == XRQT_REMOTE ? resolved_qmgr : qmgr, resolved_queue, model) == 0) {
      policy_queue = model;
      dynamic = true;
    }
  }

  OpenWork work;
  work.hconn = Hconn;
  if (XRINT32 undecided = establish_identity(qmgr, policy_queue.c_str(), &work)) {
    *pReason = undecided;
    return;
  }
  orsk::OwnedAznInfo decision;
  AznInfo &info = *decision.get();
  info.qop = ORSK_PROT_LEVEL_INTEGRITY;
  tsxr_u32 audit_level = 0;
  const char *principal = work.credential ? work.credential->user().c_str() : nullptr;
  if (XRINT32 refusal = orsk_decide_open(principal, resolved_qmgr, policy_queue.c_str(), Options,
                                         OrskOpener::Application, &audit_level, &work.creds, &info)) {
    *pReason = refusal;
    return;
  }

  orsk_xr_entries()->XROPEN(Hconn, pObjDesc, Options, pHobj, pCompCode, pReason);
  if (*pCompCode == XRCC_FAILED) {
    TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XROPEN, TSXR_SEV_ERROR, TSXR_XRM(1309), "%d", (int)*pReason);
    return;
  }
  const XRINT32 open_cc = *pCompCode, open_rc = *pReason;
  work.opened = true;
  work.hobj = *pHobj;
  // From here a failure closes the queue again and the caller gets no handle.
  const auto refuse = [&](XRINT32 why) {
    *pCompCode = XRCC_FAILED;
    *pReason = why;
    *pHobj = XRHO_UNUSABLE_HOBJ;
  };
  if (audit_level & ORSK_AUDIT_SUCCESS) {
    tsxr_u32 status = audit_open_close(resolved_qmgr, policy_queue.c_str(), work.creds, info.flags, info.qop,
                                       AUDIT_ACTION_XROPEN, open_cc);
    if (status != 0) {
      TSXR_DEBUG(tsxr_svc_handle_klx, TSXR_KLX_SUB_DEBUG, 1, "write to audit record failed, error 0x %x",
                 (unsigned)status);
      return refuse(XRRC_NOT_AUTHORIZED);
    }
  }
  if (!work.credential || work.credential->establish_env(&work.env) != 0) {
    TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XROPEN, TSXR_SEV_ERROR, TSXR_XRM(1310), "%d", 1);
    return refuse(XRRC_NOT_AUTHORIZED);
  }
  // Filled before it is recorded: no other call sees it half made.
  ObjectContextPtr context = new_context(Hconn, work.hobj);
  if (!context) return refuse(XRRC_NOT_AUTHORIZED);

  ObjectContext &c = *context;
  c.PkiSystem = work.pki_system;
  c.Credential = std::move(work.credential);
  c.IdupEnv = std::move(work.env);
  c.AznCreds.store(work.creds);
  work.creds = 0;
  c.ProtLevel = (tsxr_i32)info.qop;
  c.AuditLevel = audit_level;
  c.QType = queue_type;
  // A failure gives back what the context holds (when it goes) before the queue is closed.
  const auto fail = [&](XRINT32 why) {
    context.reset();
    refuse(why);
  };
  try {
    c.AznObjectName = info.object_name ? info.object_name : "";
    c.QMgrName = qmgr;
    c.ResolvedQMgrName = resolved_qmgr;
    c.ResolvedQName = policy_queue;
    if (dynamic) c.DynamicQName = resolved_queue;
  } catch (const std::bad_alloc &) {
    TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_GENERAL, TSXR_SEV_ERROR, TSXR_XRM(1001), "");
    return fail(XRRC_RESOURCE_PROBLEM);
  }
  if (orsk_config_get_queue_sig_and_enc_qop(resolved_qmgr, c.ResolvedQName.c_str(), &c.SigQop, &c.EncQop) != 0) {
    c.SigQop = 0;
    c.EncQop = 0;
  }
  if (c.ProtLevel == ORSK_PROT_LEVEL_PRIVACY && (Options & XROO_OUTPUT)) {
    XRINT32 refusal = orsk_collect_recipients(c.Credential->authenticator(), resolved_qmgr, c.ResolvedQName.c_str(),
                                              &c.TargetInfo, &c.RecipientList);
    if (refusal) return fail(refusal);
  }
  if (queue_type == XRQT_MODEL) {
    const std::string created(tsxr_fixed_name(pObjDesc->ObjectName));
    if (orsk_util_dynq_add(qmgr, c.ResolvedQName.c_str(), created.c_str()) != 0) {
      TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XROPEN, TSXR_SEV_ERROR, TSXR_XRM(1311), "");
      return fail(XRRC_NOT_AUTHORIZED);
    }
    if (c.DynamicQName.empty() && !copy_text(&c.DynamicQName, created)) {
      orsk_util_dynq_remove(qmgr, created.c_str());
      return fail(XRRC_RESOURCE_PROBLEM);
    }
  }
  if (!record_context(context)) return fail(XRRC_NOT_AUTHORIZED);
  work.opened = false;
  TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XROPEN, TSXR_SEV_INFO, TSXR_XRM(1312), "");
  *pCompCode = open_cc;
  *pReason = open_rc;
}

void SEC_XRCLOSE(XRHCONN Hconn, XRHOBJ *pHobj, XRINT32 Options, XRINT32 *pCompCode, XRINT32 *pReason) {
  const XRHOBJ hobj = pHobj ? *pHobj : XRHO_UNUSABLE_HOBJ;
  ObjectContextPtr context = secxrm_find_context(Hconn, hobj);
  orsk_xr_entries()->XRCLOSE(Hconn, pHobj, Options, pCompCode, pReason);
  if (!context) return;
  ObjectContext &c = *context;
  const bool audited = !c.Unprotected;  // a SYSTEM queue has no audit
  if (*pCompCode == XRCC_FAILED) {
    TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XROPEN, TSXR_SEV_ERROR, TSXR_XRM(1315), "%d", (int)*pReason);
    if (audited && (c.AuditLevel & ORSK_AUDIT_FAILURE)) {
      // A close record ends the handle's use, failed or not.
      tsxr_u32 status = audit_open_close(c.ResolvedQMgrName.c_str(), c.ResolvedQName.c_str(), c.AznCreds.exchange(0),
                                         kUnknownError, (tsxr_u32)c.ProtLevel, AUDIT_ACTION_XRCLOSE, *pCompCode);
      if (status != 0)
        TSXR_DEBUG(tsxr_svc_handle_klx, TSXR_KLX_SUB_DEBUG, 1, "write to audit record failed, error 0x %x",
                   (unsigned)status);
    }
    return;  // the queue is still open: its context stays
  }
  // The queue is closed: later calls on the handle meet no context, and what this one holds
  // goes back once the calls still using it have returned.
  drop_context(context);
  if (audited && (c.AuditLevel & ORSK_AUDIT_SUCCESS)) {
    const tsxr_i32 creds = c.AznCreds.exchange(0);
    tsxr_u32 status = audit_open_close(c.ResolvedQMgrName.c_str(), c.ResolvedQName.c_str(), creds, 0,
                                       (tsxr_u32)c.ProtLevel, AUDIT_ACTION_XRCLOSE, *pCompCode);
    if (status != 0) {
      TSXR_DEBUG(tsxr_svc_handle_klx, TSXR_KLX_SUB_DEBUG, 1, "write to audit record failed, error 0x %x",
                 (unsigned)status);
      c.AznCreds.store(creds);  // no record gave it back: a release request does
      // Closed all the same: a warning, so that the caller does not close it again.
      *pCompCode = XRCC_WARNING;
      *pReason = XRRC_NOT_AUTHORIZED;
    }
  }
}

SECXRM_SECURED_EXPORT(XROPEN, 6, SEC_XROPEN)
SECXRM_SECURED_EXPORT(XRCLOSE, 5, SEC_XRCLOSE)
