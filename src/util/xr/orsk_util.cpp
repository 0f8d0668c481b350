// Queue-name resolution and one-attribute queries through the connected queue manager.
#include "util/xr/orsk_util.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "common/tsxr_fixed_name.h"
#include "trace/tsxr_dsp.h"
#include "trace/tsxr_svc.h"
#include "util/stubs/orsk_calls.h"
#include "util/stubs/orsk_stubs.h"
#include "util/xr/orsk_xr_entries.h"

namespace {

// This and the wrappers below take the verb from the orsk_xr_entries table instead of calling it
// by name.
void xr_open(XRHCONN hconn, XROD *od, XRINT32 options, XRHOBJ *hobj, XRINT32 *cc, XRINT32 *rc) {
  orsk_xr_call(orsk_xr_entries()->XROPEN, hconn, od, options, hobj, cc, rc);
}

void xr_close_with(XRHCONN hconn, XRHOBJ *hobj, XRINT32 options, XRINT32 *cc, XRINT32 *rc) {
  orsk_xr_call(orsk_xr_entries()->XRCLOSE, hconn, hobj, options, cc, rc);
}

void xr_close(XRHCONN hconn, XRHOBJ *hobj, XRINT32 *cc, XRINT32 *rc) { xr_close_with(hconn, hobj, XRCO_NONE, cc, rc); }

// One selector and one integer result; the character part of the inquiry is switched off with
// length 0 and a null buffer.
void xr_inq_int(XRHCONN hconn, XRHOBJ hobj, XRINT32 selector, XRINT32 *value, XRINT32 *cc, XRINT32 *rc) {
  orsk_xr_call(orsk_xr_entries()->XRINQ, hconn, hobj, (XRINT32)1, &selector, (XRINT32)1, value, (XRINT32)0,
               (char *)nullptr, cc, rc);
}

// The reverse of xr_inq_int: no integers, one character attribute of XR_NAME_LENGTH bytes. The
// callers pass a zeroed buffer one byte longer, so that a value of full length is still
// terminated.
void xr_inq_name(XRHCONN hconn, XRHOBJ hobj, XRINT32 selector, char *value, XRINT32 *cc, XRINT32 *rc) {
  orsk_xr_call(orsk_xr_entries()->XRINQ, hconn, hobj, (XRINT32)1, &selector, (XRINT32)0, (XRINT32 *)nullptr,
               (XRINT32)XR_NAME_LENGTH, value, cc, rc);
}

// The reason an application should see for a failed open: the middleware's own for a bad
// name, else "unexpected error".
XRINT32 open_reason(XRINT32 rc) {
  return rc == XRRC_UNKNOWN_OBJECT_NAME || rc == XRRC_OBJECT_NAME_ERROR ? rc : XRRC_UNEXPECTED_ERROR;
}

// A name of full length fills the field and leaves no terminator, and a longer one is cut. Such
// fields must be read with their length in mind, as tsxr_fixed_name is used for below.
void set_name(XRCHAR *field, const char *name) {
  memset(field, 0, XR_NAME_LENGTH);
  memcpy(field, name, strnlen(name, XR_NAME_LENGTH));
}

// A descriptor with the middleware's defaults and the object name set.
XROD queue_descriptor(const char *name, XRINT32 version = XROD_VERSION_1) {
  // A null name leaves the default object name in place, which open_qmgr relies on.
  XROD od;
  xr_init_od(&od, version);
  if (name) set_name(od.ObjectName, name);
  return od;
}

// Closes an object opened here; the codes of the close go to cc and rc.
void close_object(XRHCONN hconn, XRHOBJ *hobj, XRINT32 *cc, XRINT32 *rc, XRINT32 options = XRCO_NONE) {
  *cc = XRCC_OK;
  *rc = XRRC_NONE;
  // Both codes were set to success first, so a code left from an earlier step cannot be mistaken
  // for one of this close.
  xr_close_with(hconn, hobj, options, cc, rc);
}

// Closes an object after a failed step; that step's status stands.
void discard_object(XRHCONN hconn, XRHOBJ *hobj) {
  // Local codes, so the caller's cc and rc keep describing the step that failed.
  XRINT32 cc, rc;
  xr_close(hconn, hobj, &cc, &rc);
}

// Remote queue manager (2017) and remote queue (2018) of a remote definition, both cut.
int inquire_remote_names(XRHCONN hconn, const char *definition, XRINT32 options, bool with_queue, char *out_queue,
                         char *out_qmgr, XRINT32 *reason, int open_status) {
  // with_queue tells the two uses apart. A remote queue needs both names and gets a separate
  // status for a failed inquiry or close; a queue-manager alias needs the manager name alone,
  // leaves out_queue untouched and reports ORSK_UTIL_FAILED. open_status is what the caller wants
  // returned when the open itself fails.
  XROD od = queue_descriptor(definition);
  XRHOBJ hobj = 0;
  XRINT32 cc = 0, rc = 0;
  xr_open(hconn, &od, options, &hobj, &cc, &rc);
  if (cc == XRCC_FAILED) {
    TSXR_DEBUG(tsxr_svc_handle_klx, TSXR_KLX_SUB_DEBUG, 1, "XROPEN failed with compcode %d,reason %d\n", cc, rc);
    *reason = open_reason(rc);
    return open_status;
  }
  // The resolution of an open fails on a failed inquiry; that of a queue-manager alias also
  // on a warning.
  auto inquiry_failed = [with_queue](XRINT32 code) { return with_queue ? code == XRCC_FAILED : code != XRCC_OK; };
  char value[XR_NAME_LENGTH + 1] = {};
  xr_inq_name(hconn, hobj, XRCA_REMOTE_Q_MGR_NAME, value, &cc, &rc);
  if (!inquiry_failed(cc)) {
    tsxr_copy_fixed_name(value, XR_NAME_LENGTH - 1, out_qmgr);
    if (with_queue) {
      // Cleared so that no tail of the manager name can remain behind a shorter queue name.
      memset(value, 0, sizeof value);
      xr_inq_name(hconn, hobj, XRCA_REMOTE_Q_NAME, value, &cc, &rc);
      if (!inquiry_failed(cc)) tsxr_copy_fixed_name(value, XR_NAME_LENGTH - 1, out_queue);
    }
  }
  // cc holds the code of the last inquiry made, so this one test covers both. When the second
  // inquiry fails, out_qmgr has already been written.
  if (inquiry_failed(cc)) {
    TSXR_DEBUG(tsxr_svc_handle_klx, TSXR_KLX_SUB_DEBUG, 1, "XRINQ failed with compcode %d,reason %d \n", cc, rc);
    discard_object(hconn, &hobj);
    *reason = XRRC_UNEXPECTED_ERROR;
    return with_queue ? ORSK_UTIL_INQUIRE_FAILED : ORSK_UTIL_FAILED;
  }
  close_object(hconn, &hobj, &cc, &rc);
  // The reason is tested and not the completion code, so a close that ends in a warning with a
  // reason counts as failed too.
  if (rc != XRRC_NONE) {
    TSXR_DEBUG(tsxr_svc_handle_klx, TSXR_KLX_SUB_DEBUG, 1, "XRCLOSE failed with compcode %d,reason %d \n", cc, rc);
    *reason = XRRC_UNEXPECTED_ERROR;
    return with_queue ? ORSK_UTIL_CLOSE_FAILED : ORSK_UTIL_FAILED;
  }
  return ORSK_UTIL_OK;
}

// The instance of a cluster queue that the queue manager binds this open to.
int resolve_cluster_queue(XRHCONN hconn, const char *queue, XRINT32 open_options, char *out_queue, char *out_qmgr,
                          XRINT32 *reason) {
  // Keeps the input, browse and output bits of the application's options and drops the rest,
  // because the instance should be bound for the same kind of access. XROO_BROWSE with
  // XROO_INQUIRE becomes XROO_BROWSE with XROO_BIND_ON_OPEN; XROO_INQUIRE alone has no access bit
  // and falls back to output. Binding on open makes the queue manager settle on one instance now.
  const XRINT32 access = XROO_INPUT_AS_Q_DEF | XROO_INPUT_SHARED | XROO_INPUT_EXCLUSIVE | XROO_BROWSE | XROO_OUTPUT;
  XRINT32 options =
      (open_options & access) ? (open_options & access) | XROO_BIND_ON_OPEN : XROO_OUTPUT | XROO_BIND_ON_OPEN;
  // The resolved names read after the open are fields of the version 3 descriptor.
  XROD od = queue_descriptor(queue, XROD_VERSION_3);
  XRHOBJ hobj = 0;
  XRINT32 cc = 0, rc = 0;
  xr_open(hconn, &od, options, &hobj, &cc, &rc);
  if (cc == XRCC_FAILED) {
    TSXR_DEBUG(tsxr_svc_handle_klx, TSXR_KLX_SUB_DEBUG, 1, "XROPEN failed with compcode %d,reason %d \n", cc, rc);
    *reason = open_reason(rc);
    return ORSK_UTIL_FAILED;
  }
  tsxr_copy_fixed_name(od.ResolvedQMgrName, XR_NAME_LENGTH - 1, out_qmgr);
  tsxr_copy_fixed_name(od.ResolvedQName, XR_NAME_LENGTH - 1, out_queue);
  close_object(hconn, &hobj, &cc, &rc);
  if (rc != XRRC_NONE) {
    TSXR_DEBUG(tsxr_svc_handle_klx, TSXR_KLX_SUB_DEBUG, 1, "XRCLOSE failed with compcode %d,reason %d \n", cc, rc);
    *reason = XRRC_UNEXPECTED_ERROR;
    return ORSK_UTIL_CLOSE_FAILED;
  }
  return ORSK_UTIL_OK;
}

// Opens the connected queue manager itself for inquiry.
bool open_qmgr(XRHCONN hconn, XRHOBJ *hobj) {
  // The name stays at its default and the object type does the selecting. After true the caller
  // holds an open object and must close it; after false there is nothing to close.
  XROD od = queue_descriptor(nullptr);
  od.ObjectType = XROT_Q_MGR;
  XRINT32 cc = 0, rc = 0;
  xr_open(hconn, &od, XROO_INQUIRE | XROO_FAIL_IF_QUIESCING, hobj, &cc, &rc);
  if (cc == XRCC_FAILED) {
    TSXR_DEBUG(tsxr_svc_handle_klx, TSXR_KLX_SUB_DEBUG, 1, "XROPEN failed with compcode %d,reason %d\n", cc, rc);
    return false;
  }
  return true;
}

}  // namespace

// Finds the type by opening the queue for inquiry, asking for one attribute and closing again.
// When the open fails, queue_type is not written, which orsk_util_resolve_qname2 depends on. A
// failed close is reported although the type has been found and stored by then.
int getQueueType(XRHCONN hconn, const char *queue, XRINT32 *queue_type, XRINT32 *reason) {
  XROD od = queue_descriptor(queue);
  XRHOBJ hobj = 0;
  XRINT32 cc = 0, rc = 0;
  xr_open(hconn, &od, XROO_INQUIRE, &hobj, &cc, &rc);
  if (cc == XRCC_FAILED) {
    TSXR_DEBUG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_UTILITY, 9, "%s : %d\nXROPEN failed with compcode %d,reason %d \n",
               __FILE__, __LINE__, cc, rc);
    *reason = open_reason(rc);
    return ORSK_UTIL_OPEN_FAILED;
  }
  // Opening a model queue makes a dynamic queue and names it in the descriptor. The lookup
  // deletes the queue it made, permanent or not: a lookup leaves no queue behind.
  const bool made_queue = tsxr_fixed_name(od.ObjectName) != tsxr_fixed_name(queue);
  // Both ways out below use these options, so a dynamic queue is also deleted when the inquiry
  // fails.
  const XRINT32 close_options = made_queue ? XRCO_DELETE_PURGE : XRCO_NONE;
  xr_inq_int(hconn, hobj, XRIA_Q_TYPE, queue_type, &cc, &rc);
  if (cc == XRCC_FAILED) {
    TSXR_DEBUG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_UTILITY, 9, "%s : %d\nXRINQ failed with compcode %d,reason %d \n",
               __FILE__, __LINE__, cc, rc);
    close_object(hconn, &hobj, &cc, &rc, close_options);  // an object opened here is never left open
    *reason = XRRC_UNEXPECTED_ERROR;
    return ORSK_UTIL_INQUIRE_FAILED;
  }
  // The handle belongs to the dynamic queue, so the type just read is replaced by that of the name
  // asked for.
  if (made_queue) *queue_type = XRQT_MODEL;
  close_object(hconn, &hobj, &cc, &rc, close_options);
  if (rc != XRRC_NONE) {
    TSXR_DEBUG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_UTILITY, 9, "%s : %d\nXRCLOSE failed with compcode %d,reason %d \n",
               __FILE__, __LINE__, cc, rc);
    *reason = XRRC_UNEXPECTED_ERROR;
    return ORSK_UTIL_CLOSE_FAILED;
  }
  return ORSK_UTIL_OK;
}

// Asks for the resolution setting, looks up the queue's type, then chooses the names by type.
// out_qmgr starts as the caller's qmgr and is replaced for a cluster queue or a remote definition
// that is followed. After a status other than ORSK_UTIL_OK the output names may be unset or half
// filled.
int orsk_util_resolve_qname(XRHCONN hconn, const char *queue, const char *qmgr, XRINT32 open_options,
                            XRINT32 *queue_type, char *out_queue, char *out_qmgr, XRINT32 *reason) {
  *queue_type = 0;
  tsxr_i32 resolution = ORSK_RESOLUTION_LOCAL;
  if (orsk_config_get_resolution_type(&resolution) != 0) {
    TSXR_DEBUG(tsxr_svc_handle_klx, TSXR_KLX_SUB_DEBUG, 1, "Could not get resolution type from config subsystem.\n");
    // The policy could not be asked: nothing is decided, and nothing is the application's fault.
    *reason = XRRC_RESOURCE_PROBLEM;
    return ORSK_UTIL_FAILED;
  }
  int status = getQueueType(hconn, queue, queue_type, reason);
  if (status != ORSK_UTIL_OK) return status;
  tsxr_copy_fixed_name(qmgr, XR_NAME_LENGTH - 1, out_qmgr);
  switch (*queue_type) {
    case XRQT_LOCAL:
    case XRQT_MODEL:
    case XRQT_ALIAS:
      // Policy applies to the name opened: an alias is not followed, a model keeps its name.
      tsxr_copy_fixed_name(queue, XR_NAME_LENGTH - 1, out_queue);
      return ORSK_UTIL_OK;
    case XRQT_REMOTE:
      // Take a definition Q1 that points to Q2 on QM2. Local resolution answers Q1 with the qmgr
      // passed in; otherwise the definition is followed and the answer is Q2 on QM2.
      if (resolution == ORSK_RESOLUTION_LOCAL) {
        tsxr_copy_fixed_name(queue, XR_NAME_LENGTH - 1, out_queue);
        return ORSK_UTIL_OK;
      }
      return inquire_remote_names(hconn, queue, XROO_INQUIRE | XROO_FAIL_IF_QUIESCING, true, out_queue, out_qmgr,
                                  reason, ORSK_UTIL_OPEN_FAILED);
    case XRQT_CLUSTER:
      // The resolution setting plays no part for cluster queues. The open options go along because
      // they shape the trial open.
      return resolve_cluster_queue(hconn, queue, open_options, out_queue, out_qmgr, reason);
    default:
      *reason = XRRC_UNEXPECTED_ERROR;
      return ORSK_UTIL_NOT_SUPPORTED;
  }
}

// Looks the queue-manager name up as if it were a queue, since a queue-manager alias is a remote
// definition under that name. If QA is defined with remote queue manager QM2, the queue name stays
// as given and out_qmgr becomes QM2. The status decides, not reason: the first lookup can leave a
// code in reason although ORSK_UTIL_OK is returned.
int orsk_util_resolve_qname2(XRHCONN hconn, const char *queue, const char *named_qmgr, XRINT32 *queue_type,
                             char *out_queue, char *out_qmgr, XRINT32 *reason) {
  *queue_type = 0;
  getQueueType(hconn, named_qmgr, queue_type, reason);  // a name that is no queue leaves the type 0
  if (*queue_type == XRQT_REMOTE) {
    TSXR_DEBUG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_UTILITY, 9,
               "%s : %d\nThe passed in queue manager name '%s' is an Alias Queue manager name.\n", __FILE__, __LINE__,
               named_qmgr);
    int status =
        inquire_remote_names(hconn, named_qmgr, XROO_INQUIRE, false, out_queue, out_qmgr, reason, ORSK_UTIL_FAILED);
    if (status != ORSK_UTIL_OK) return status;
    tsxr_copy_fixed_name(queue, XR_NAME_LENGTH - 1, out_queue);
    return ORSK_UTIL_OK;
  }
  // Traced and nothing more: the names are passed on as given, as they are when the lookup finds
  // no queue.
  if (*queue_type == XRQT_LOCAL) {
    TSXR_DEBUG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_UTILITY, 9,
               "%s : %d\nThe passed in queue manager name '%s' is a queue of type local.\n", __FILE__, __LINE__,
               named_qmgr);
  }
  tsxr_copy_fixed_name(queue, XR_NAME_LENGTH - 1, out_queue);
  tsxr_copy_fixed_name(named_qmgr, XR_NAME_LENGTH - 1, out_qmgr);
  return ORSK_UTIL_OK;
}

// Admits a fixed list of selectors, because the inquiry below asks for exactly one character
// attribute of XR_NAME_LENGTH bytes.
int orsk_util_query_name_from_qmgr(XRHCONN hconn, XRINT32 selector, char *name) {
  switch (selector) {
    case XRCA_COMMAND_INPUT_Q_NAME:
    case XRCA_DEAD_LETTER_Q_NAME:
    case XRCA_Q_MGR_NAME:
    case XRCA_XMIT_Q_NAME:
    case XRCA_REPOSITORY_NAME:
      break;
    default:
      return ORSK_UTIL_NOT_SUPPORTED;
  }
  XRHOBJ hobj = 0;
  if (!open_qmgr(hconn, &hobj)) return ORSK_UTIL_QMGR_OPEN_FAILED;
  char value[XR_NAME_LENGTH + 1] = {};
  XRINT32 cc = 0, rc = 0;
  xr_inq_name(hconn, hobj, selector, value, &cc, &rc);
  if (cc == XRCC_FAILED) {
    TSXR_DEBUG(tsxr_svc_handle_klx, TSXR_KLX_SUB_DEBUG, 1, "XRINQ failed with compcode %d,reason %d\n", cc, rc);
    discard_object(hconn, &hobj);
    return ORSK_UTIL_INQUIRE_FAILED;
  }
  tsxr_copy_fixed_name(value, XR_NAME_LENGTH, name);
  // The codes of this close are not looked at, as the name is already copied.
  close_object(hconn, &hobj, &cc, &rc);
  // An attribute that is not set, such as a missing dead-letter queue, comes out as an empty name
  // and is reported as ORSK_UTIL_FAILED, although the inquiry itself worked.
  return name[0] != '\0' ? ORSK_UTIL_OK : ORSK_UTIL_FAILED;
}

// The middleware judges the selector here: one it refuses ends as ORSK_UTIL_INQUIRE_FAILED. A
// problem in the final close does not change the result, since the value has been delivered.
int orsk_util_query_long_from_qmgr(XRHCONN hconn, XRINT32 selector, XRINT32 *value) {
  XRHOBJ hobj = 0;
  if (!open_qmgr(hconn, &hobj)) return ORSK_UTIL_QMGR_OPEN_FAILED;
  XRINT32 cc = 0, rc = 0;
  xr_inq_int(hconn, hobj, selector, value, &cc, &rc);
  if (cc == XRCC_FAILED) {
    TSXR_DEBUG(tsxr_svc_handle_klx, TSXR_KLX_SUB_DEBUG, 1, "XRINQ failed with compcode %d,reason %d\n", cc, rc);
    discard_object(hconn, &hobj);
    return ORSK_UTIL_INQUIRE_FAILED;
  }
  close_object(hconn, &hobj, &cc, &rc);
  return ORSK_UTIL_OK;
}

int orsk_util_check_queue_open(XRHCONN hconn, const char *queue, XRINT32 *reason) {
  // XRRC_NONE beside a failure tells the caller that no open was tried.
  if (queue == nullptr || queue[0] == '\0') {
    *reason = XRRC_NONE;
    return ORSK_UTIL_FAILED;
  }
  XROD od = queue_descriptor(queue);
  XRHOBJ hobj = 0;
  XRINT32 cc = 0, rc = 0;
  xr_open(hconn, &od, XROO_OUTPUT, &hobj, &cc, &rc);
  // The middleware's reason is handed on as it is, without the mapping of open_reason. On success
  // reason is not written.
  if (cc == XRCC_FAILED) {
    *reason = rc;
    return ORSK_UTIL_FAILED;
  }
  close_object(hconn, &hobj, &cc, &rc);
  return ORSK_UTIL_OK;
}

// Sorts an open by name first and by what the name resolves to second. Names without the system
// prefix leave before any middleware call; the others are opened once as a trial. An alias
// SYSTEM.A over PAYROLL gives ORSK_SYSTEM_NAME_CONTROLLED with out_queue PAYROLL, while one over
// another system queue is exempt. The type and names are set for a controlled result, and reason
// for a refused one.
OrskSystemName orsk_util_system_name_open(XRHCONN hconn, const XROD *od, XRINT32 options, const char *qmgr,
                                          XRINT32 *queue_type, char *out_queue, char *out_qmgr, XRINT32 *reason) {
  if (od->ObjectType != XROT_Q) return ORSK_NOT_A_SYSTEM_NAME;
  // A list of one record names the queue of its record, which is decided as that name opened
  // alone; a longer list is no single queue.
  const XROR *record = nullptr;
  // The version is tested first because a version 1 descriptor ends before RecsPresent.
  if (od->Version >= XROD_VERSION_2 && od->RecsPresent > 0) {
    if (od->RecsPresent > 1) return ORSK_NOT_A_SYSTEM_NAME;
    // A record pointer wins over an offset; an offset counts in bytes from the start of the
    // application's descriptor.
    record = od->ObjectRecPtr ? od->ObjectRecPtr
             : od->ObjectRecOffset > 0
                 ? reinterpret_cast<const XROR *>(reinterpret_cast<const char *>(od) + od->ObjectRecOffset)
                 : nullptr;
    if (!record) return ORSK_NOT_A_SYSTEM_NAME;
  }
  const std::string name(tsxr_fixed_name(record ? record->ObjectName : od->ObjectName));
  if (!orsk_util_is_system_queue(name.c_str())) return ORSK_NOT_A_SYSTEM_NAME;

  // Opened as the application opens it, so that it needs no more authority than the
  // application's own open, with a descriptor that reports what the name resolves to.
  XROD probe;
  xr_init_od(&probe, XROD_VERSION_3);
  // Copies as many bytes as the application's version has. Reading more would run past its
  // structure, and the fields beyond keep the defaults set above.
  memcpy(&probe, od,
         od->Version >= XROD_VERSION_3   ? XROD_LENGTH_3
         : od->Version == XROD_VERSION_2 ? XROD_LENGTH_2
                                         : XROD_LENGTH_1);
  // The copy brought the application's version number along, so it is raised again.
  probe.Version = XROD_VERSION_3;
  // Folds the single record into a plain queue open. The offsets have to go as well, since they
  // would now count from probe.
  if (record) {
    memcpy(probe.ObjectName, record->ObjectName, XR_NAME_LENGTH);
    memcpy(probe.ObjectQMgrName, record->ObjectQMgrName, XR_NAME_LENGTH);
    probe.RecsPresent = 0;
    probe.ObjectRecOffset = probe.ResponseRecOffset = 0;
    probe.ObjectRecPtr = nullptr;
    probe.ResponseRecPtr = nullptr;
  }
  // An application may pass names left from an earlier open; cleared, they cannot be taken for
  // this open's answer.
  memset(probe.ResolvedQName, 0, sizeof probe.ResolvedQName);
  memset(probe.ResolvedQMgrName, 0, sizeof probe.ResolvedQMgrName);
  XRHOBJ hobj = 0;
  XRINT32 cc = 0, rc = 0;
  xr_open(hconn, &probe, options, &hobj, &cc, &rc);
  if (cc == XRCC_FAILED) {
    *reason = rc;
    return ORSK_SYSTEM_NAME_REFUSED;
  }
  // A model queue made a dynamic queue, which goes again; the application's open makes its own.
  const bool model = tsxr_fixed_name(probe.ObjectName) != name;
  const std::string resolved(tsxr_fixed_name(probe.ResolvedQName)),
      resolved_qmgr(tsxr_fixed_name(probe.ResolvedQMgrName));
  // The names are already copied out, so the codes of this close do not affect the decision.
  xr_close_with(hconn, &hobj, model ? XRCO_DELETE_PURGE : XRCO_NONE, &cc, &rc);
  if (model || orsk_util_is_system_queue(resolved.c_str())) return ORSK_SYSTEM_NAME_EXEMPT;

  // What the name stands for must be known before it may pass.
  if (resolved.empty()) {
    *reason = XRRC_UNEXPECTED_ERROR;
    return ORSK_SYSTEM_NAME_REFUSED;
  }
  const std::string connected(tsxr_fixed_name(qmgr));
  // An empty resolved queue manager means the connected one. The type is derived from this and not
  // inquired: connected to QM1, a result on QM2 is XRQT_REMOTE, and one on QM1 or with no name is
  // XRQT_ALIAS.
  const std::string queue_qmgr = resolved_qmgr.empty() ? connected : resolved_qmgr;
  *queue_type = queue_qmgr != connected ? XRQT_REMOTE : XRQT_ALIAS;
  tsxr_copy_fixed_name(resolved.c_str(), XR_NAME_LENGTH - 1, out_queue);
  tsxr_copy_fixed_name(queue_qmgr.c_str(), XR_NAME_LENGTH - 1, out_qmgr);
  TSXR_DEBUG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_UTILITY, 1, "system name %s stands for the controlled queue %s on %s",
             name.c_str(), out_queue, out_qmgr);
  return ORSK_SYSTEM_NAME_CONTROLLED;
}

// Returns od itself when it is aligned, otherwise a copy in buffer or, without one, in allocated
// memory. The caller owns that allocation and can tell it by a result that is neither od nor
// buffer. NULL means the allocation failed. With an alignment of 8, an address ending in 4 leads
// to a copy. Later writes to the copy do not reach od by themselves.
XROD *orsk_util_align_xrod(XROD *od, XROD *buffer) {
  if (reinterpret_cast<uintptr_t>(od) % alignof(XROD) == 0) return od;
  XRINT32 version;
  // Read through memcpy because od is misaligned at this point and its fields must not be accessed
  // directly.
  memcpy(&version, reinterpret_cast<const char *>(od) + offsetof(XROD, Version), sizeof version);
  // The version decides how many bytes of od may be read; the rest of the copy stays zero.
  size_t length = version <= XROD_VERSION_1 ? XROD_LENGTH_1 : version == XROD_VERSION_2 ? XROD_LENGTH_2 : XROD_LENGTH_3;
  XROD *copy = buffer ? buffer : static_cast<XROD *>(malloc(sizeof(XROD)));
  if (copy == nullptr) return nullptr;
  memset(copy, 0, sizeof *copy);
  memcpy(copy, od, length);
  if (version > XROD_VERSION_1 && copy->RecsPresent > 0) {
    // Offsets count from the application's descriptor, not from the copy.
    char *base = reinterpret_cast<char *>(od);
    // Once turned into a pointer the offset is zeroed, so the records are described in one way and
    // not two.
    if (copy->ObjectRecOffset) {
      copy->ObjectRecPtr = reinterpret_cast<XROR *>(base + copy->ObjectRecOffset);
      copy->ObjectRecOffset = 0;
    }
    if (copy->ResponseRecOffset) {
      copy->ResponseRecPtr = reinterpret_cast<XRRR *>(base + copy->ResponseRecOffset);
      copy->ResponseRecOffset = 0;
    }
  }
  return copy;
}

// Returns 1 for a missing header and 0 once it has been handed to the trace.
int orsk_util_dump_header(const ORSKH *header) {
  if (header == nullptr) {
    TSXR_DEBUG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_UTILITY, 9, "No header info");
    return 1;
  }
  tsxr_dump_header(tsxr_svc_handle_xrm, TSXR_XRM_SUB_UTILITY, 9, header);
  return 0;
}

// The texts are string literals, so the caller must not free or change them. A value outside the
// list gives "NOT DEFINED", never null.
const char *orsk_util_prot_type_name(tsxr_i32 prot_type) {
  switch (prot_type) {
    case ORSKH_PROT_NONE:
      return "NONE";
    case ORSKH_PROT_AUTHENTICATION:
      return "AUTHENTICATION ONLY";
    case ORSKH_PROT_DATA:
      return "PUBLIC KEY CERT ONLY";
    case ORSKH_PROT_INTEGRITY:
      return "INTEGRITY";
    case ORSKH_PROT_PRIVACY:
      return "PRIVACY";
    case ORSKH_PROT_CHAINING:
      return "CHAINING";
    default:
      return "NOT DEFINED";
  }
}

int orsk_util_print_xrmd(const XRMD *md) {
  // Goes to standard output and not to the trace. The formatted string is a temporary that lives
  // until printf returns, which is long enough for c_str.
  printf("\n****Message descriptor****\n%s\n", tsxr_format_md(md).c_str());
  return 0;
}
