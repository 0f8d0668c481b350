// The error-handling queue: a rejected message goes there behind a dead-letter header.
#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "common/tsxr_fixed_name.h"
#include "trace/tsxr_msgs.h"
#include "trace/tsxr_svc.h"
#include "util/get/orsk_get_engine.h"
#include "util/get/orsk_repeat_limit.h"
#include "util/idup/orsk_owned.h"
#include "util/xr/orsk_xr_entries.h"

namespace {

// A name as the middleware writes it into a fixed field: up to its first blank or NUL,
// blank-padded.
void set_name_field(char *field, size_t width, const char *text) {
  const std::string_view name = tsxr_fixed_name(text, width);
  if (!name.empty()) memcpy(field, name.data(), name.size());
  memset(field + name.size(), ' ', width - name.size());
}

size_t md_length(const XRMD *md) { return md->Version >= XRMD_VERSION_2 ? XRMD_LENGTH_2 : XRMD_LENGTH_1; }

// A move that fails for the same cause (error-handling queue and reason) is logged once a
// minute: a rejected message that keeps coming back while that queue cannot take it must not
// fill the log.
void log_failed_move(const char *errorq, XRINT32 reason) {
  const long held_back = orsk::failed_move_limit().Admit(std::string(errorq) + '\0' + std::to_string(reason),
                                                         orsk::RepeatLimit::Clock::now());
  if (held_back < 0) return;
  const std::string count = held_back > 0 ? " [" + std::to_string(held_back) + " more of this message left out]" : "";
  TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XRGET, TSXR_SEV_ERROR, TSXR_XRM(1519), "%s%d%s", errorq, (int)reason,
           count.c_str());
}

}  // namespace

orsk::RepeatLimit &orsk::failed_move_limit() {
  static RepeatLimit limit(std::chrono::minutes(1));
  static const bool forks_noticed = [] {
    pthread_atfork(nullptr, nullptr, [] { limit.AfterForkInChild(); });
    return true;
  }();
  (void)forks_noticed;
  return limit;
}

void orsk_build_dead_letter(XrDeadLetterHeader *dlh, XRINT32 reason, const char *queue, const char *qmgr_field,
                            const XRMD *md) {
  memset(dlh, 0, sizeof *dlh);
  memcpy(dlh->StrucId, XRDLH_STRUC_ID, sizeof dlh->StrucId);
  dlh->Version = XRDLH_VERSION_1;
  dlh->Reason = reason;
  set_name_field(dlh->DestQName, sizeof dlh->DestQName, queue);
  set_name_field(dlh->DestQMgrName, sizeof dlh->DestQMgrName, qmgr_field);
  dlh->Encoding = md->Encoding;
  dlh->CodedCharSetId = md->CodedCharSetId;
  memcpy(dlh->Format, md->Format, sizeof dlh->Format);
  dlh->PutApplType = md->PutApplType;
  memcpy(dlh->PutApplName, md->PutApplName, sizeof dlh->PutApplName);
}

void orsk_put_error_queue(XRHCONN hconn, const char *errorq, XRINT32 reason, const char *queue, const char *qmgr_field,
                          const XRMD *md, const void *message, tsxr_i32 length, bool in_unit, XRINT32 *cc,
                          XRINT32 *rc) {
  *cc = XRCC_OK;
  TSXR_DEBUG(tsxr_svc_handle_klx, TSXR_KLX_SUB_DEBUG, 1,
             "Going to put defective message into error handling queue %s; original queue was %s, qmgr is %.48s",
             errorq, queue, qmgr_field);
  orsk::MallocPtr<unsigned char> dead(static_cast<unsigned char *>(malloc(XRDLH_LENGTH + (size_t)length)));
  if (!dead) {
    TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XRGET, TSXR_SEV_ERROR, TSXR_XRM(1000), "");
    *cc = XRCC_FAILED;
    *rc = XRRC_RESOURCE_PROBLEM;
    return;
  }
  orsk_build_dead_letter(reinterpret_cast<XrDeadLetterHeader *>(dead.get()), reason, queue, qmgr_field, md);
  if (length > 0) memcpy(dead.get() + XRDLH_LENGTH, message, (size_t)length);

  // The message keeps its own descriptor (identity, persistence and context); only what
  // describes the data now, the dead-letter header in front, changes.
  XRMD dead_md;
  xr_init_md(&dead_md, XRMD_VERSION_2);
  memcpy(&dead_md, md, md_length(md));
  dead_md.Version = XRMD_VERSION_2;
  dead_md.Encoding = XRENC_NATIVE;
  dead_md.CodedCharSetId = XRCCSI_Q_MGR;
  memcpy(dead_md.Format, XRFMT_DEAD_LETTER_HEADER, XR_FORMAT_LENGTH);
  XrPutMsgOptions pmo;
  xr_init_pmo(&pmo, XRPMO_VERSION_1);
  // Under syncpoint the move joins the removal from the source queue in one unit.
  pmo.Options = XRPMO_SET_ALL_CONTEXT | (in_unit ? XRPMO_SYNCPOINT : XRPMO_NONE);
  XROD od;
  xr_init_od(&od, XROD_VERSION_1);
  memset(od.ObjectName, 0, sizeof od.ObjectName);
  memcpy(od.ObjectName, errorq, strnlen(errorq, sizeof od.ObjectName));
  orsk_xr_call(orsk_xr_entries()->XRPUT1, hconn, &od, &dead_md, &pmo, XRDLH_LENGTH + length, dead.get(), cc, rc);
  if (*cc == XRCC_OK)
    TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XRGET, TSXR_SEV_INFO, TSXR_XRM(1518), "%s", errorq);
  else if (*cc == XRCC_FAILED)
    log_failed_move(errorq, *rc);
}
