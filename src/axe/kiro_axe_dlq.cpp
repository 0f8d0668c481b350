// The error-handling queue: a rejected message goes there behind a dead-letter header.
#include <stdlib.h>
#include <string.h>

#include "kiro_axe_get.h"
#include "tsxr_msgs.h"
#include "tsxr_svc.h"

namespace {

// Wraps a rejected message in a dead-letter header and puts the two as one message on the
// error-handling queue. The header keeps the original queue, queue manager and data description,
// while a new descriptor announces the dead-letter format. Names go through copy_padded, which
// fills the rest of a field with zeros, cuts text at the width and leaves no terminator when the
// text fills it; null text gives an all-zero field.
void copy_padded(char *field, size_t width, const char *text) {
  memset(field, 0, width);
  if (text) memcpy(field, text, strnlen(text, width));
}

}  // namespace

void kiro_axe_build_dead_letter(XrDeadLetterHeader *dlh, const char *queue, const char *qmgr_field,
                                const XRMD *md) {
  memset(dlh, 0, sizeof *dlh);
  memcpy(dlh->StrucId, XRDLH_STRUC_ID, sizeof dlh->StrucId);
  dlh->Version = XRDLH_VERSION_1;
  dlh->Reason = 0;
  copy_padded(dlh->DestQName, sizeof dlh->DestQName, queue);
  // A plain copy of the full width: qmgr_field is a fixed-width field, so it must have at least
  // that many readable bytes.
  memcpy(dlh->DestQMgrName, qmgr_field, sizeof dlh->DestQMgrName);
  // Encoding, character set and format describe the data behind the header, so a reader can
  // interpret the original message once the header is removed.
  dlh->Encoding = md->Encoding;
  dlh->CodedCharSetId = md->CodedCharSetId;
  memcpy(dlh->Format, md->Format, sizeof dlh->Format);
  dlh->PutApplType = md->PutApplType;
  memcpy(dlh->PutApplName, md->PutApplName, sizeof dlh->PutApplName);
}

void kiro_axe_put_error_queue(XRHCONN hconn, const char *errorq, const AxeObjectRecord *record,
                              const char *qmgr_field, const XRMD *md, const void *message, tsxr_i32 length,
                              int in_unit, XRINT32 *cc, XRINT32 *rc) {
  *cc = XRCC_OK;
  TSXR_DEBUG(tsxr_svc_handle_klx, TSXR_KLX_SUB_DEBUG, 1,
             "Going to put defective message into error handling queue %s; original queue was %s, qmgr is %.48s",
             errorq, record->name, qmgr_field);
  // Header and message share one block: with the 172-byte header, a 100-byte message takes 272
  // bytes and starts at offset 172.
  unsigned char *dead = static_cast<unsigned char *>(malloc(XRDLH_LENGTH + (size_t)length));
  if (!dead) {
    TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XRGET, TSXR_SEV_ERROR, TSXR_XRM(1000), "");
    *cc = XRCC_FAILED;
    *rc = KIRO_AXE_RC_RESOURCE;
    return;
  }
  kiro_axe_build_dead_letter(reinterpret_cast<XrDeadLetterHeader *>(dead), record->name, qmgr_field, md);
  // With length 0 nothing is copied and the header goes out alone.
  if (length > 0) memcpy(dead + XRDLH_LENGTH, message, (size_t)length);

  XRMD dead_md;
  xr_init_md(&dead_md, XRMD_VERSION_1);
  memcpy(dead_md.Format, XRFMT_DEAD_LETTER_HEADER, XR_FORMAT_LENGTH);
  XrPutMsgOptions pmo;
  xr_init_pmo(&pmo, XRPMO_VERSION_1);
  // Under syncpoint the move joins the removal from the source queue in one unit.
  pmo.Options = in_unit ? XRPMO_SYNCPOINT : XRPMO_NONE;
  XROD od;
  xr_init_od(&od, XROD_VERSION_1);
  copy_padded(od.ObjectName, sizeof od.ObjectName, errorq);
  XRPUT1(hconn, &od, &dead_md, &pmo, XRDLH_LENGTH + length, dead, cc, rc);
  free(dead);
  if (*cc == XRCC_OK)
    TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XRGET, TSXR_SEV_INFO, TSXR_XRM(1518), "%s", errorq);
  else if (*cc == XRCC_FAILED)
    TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XRGET, TSXR_SEV_ERROR, TSXR_XRM(1519), "%s%d", errorq, (int)*rc);
}
