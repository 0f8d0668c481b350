/*
 * Checks the arguments of the open, put, put1 and get verbs in a fixed order and returns the
 * reason of the first failure, or 0. Records go through valid_record, which copies bytes instead
 * of reading members, so alignment does not matter. Put and put1 share message_error, while get
 * has its own sequence, with other options and a required data length pointer.
 */
#include "util/xr/orsk_xr_args.h"

#include <stddef.h>
#include <string.h>

namespace {

// A record whose structure id is id (and, unless high is 0, whose version lies in [low,
// high]); read bytewise.
template <typename Record>
bool valid_record(const Record *record, const char *id, XRINT32 low, XRINT32 high) {
  if (!record) return false;
  const char *bytes = reinterpret_cast<const char *>(record);
  // The id is compared first, so the version of a record with a foreign id is not read.
  if (memcmp(bytes + offsetof(Record, StrucId), id, 4) != 0) return false;
  if (high == 0) return true;
  XRINT32 version;
  memcpy(&version, bytes + offsetof(Record, Version), sizeof version);
  return version >= low && version <= high;
}

XRINT32 od_error(const XROD *od) {
  return valid_record(od, XROD_STRUC_ID, XROD_VERSION_1, XROD_VERSION_3) ? 0 : XRRC_OD_ERROR;
}

XRINT32 message_error(const XRMD *md, const XrPutMsgOptions *pmo, XRINT32 length, const void *buffer) {
  if (!valid_record(md, XRMD_STRUC_ID, XRMD_VERSION_1, XRMD_VERSION_2)) return XRRC_MD_ERROR;
  if (!valid_record(pmo, XRPMO_STRUC_ID, 0, 0)) return XRRC_PMO_ERROR;  // any version
  if (length < 0) return XRRC_BUFFER_LENGTH_ERROR;
  // A null buffer is accepted with length 0: an empty message needs none.
  if (length > 0 && !buffer) return XRRC_BUFFER_ERROR;
  return 0;
}

}  // namespace

XRINT32 orsk_xr_open_args_error(const XROD *od, const XRHOBJ *hobj) {
  if (XRINT32 reason = od_error(od)) return reason;
  return hobj ? 0 : XRRC_HOBJ_ERROR;
}

XRINT32 orsk_xr_put_args_error(const XRMD *md, const XrPutMsgOptions *pmo, XRINT32 length, const void *buffer) {
  return message_error(md, pmo, length, buffer);
}

XRINT32 orsk_xr_put1_args_error(const XROD *od, const XRMD *md, const XrPutMsgOptions *pmo, XRINT32 length,
                                const void *buffer) {
  // With both descriptor and message wrong, the caller gets XRRC_OD_ERROR.
  if (XRINT32 reason = od_error(od)) return reason;
  return message_error(md, pmo, length, buffer);
}

XRINT32 orsk_xr_get_args_error(const XRMD *md, const XRGMO *gmo, XRINT32 length, const void *buffer,
                               const XRINT32 *data_length) {
  if (!valid_record(md, XRMD_STRUC_ID, XRMD_VERSION_1, XRMD_VERSION_2)) return XRRC_MD_ERROR;
  // Unlike the put options, the get options must have a version within bounds.
  if (!valid_record(gmo, XRGMO_STRUC_ID, XRGMO_VERSION_1, XRGMO_VERSION_3)) return XRRC_GMO_ERROR;
  if (length < 0) return XRRC_BUFFER_LENGTH_ERROR;
  if (length > 0 && !buffer) return XRRC_BUFFER_ERROR;
  return data_length ? 0 : XRRC_DATA_LENGTH_ERROR;
}
