// The protection header's binding: one form whatever the byte order and character set the
// header was written in. The put binds these bytes to the token's signature; the get
// compares them with the header it read.
#include <string.h>

#include "util/protect/orsk_fields.h"
#include "util/protect/orsk_protect.h"

namespace {

// Character set of the binding's character fields.
constexpr XRINT32 kBindingCcsid = 819;

void put_le32(unsigned char *at, tsxr_i32 value) {
  const tsxr_u32 v = (tsxr_u32)value;
  for (int i = 0; i < 4; ++i) at[i] = (unsigned char)(v >> (8 * i));
}

XRINT32 put_chars(XRHCONN hconn, tsxr_i32 ccsid, const char *field, XRINT32 length, unsigned char *at) {
  if (ccsid == kBindingCcsid) {
    memcpy(at, field, (size_t)length);
    return 0;
  }
  return orsk_xr_convert(hconn, ccsid, field, length, kBindingCcsid, reinterpret_cast<char *>(at));
}

}  // namespace

XRINT32 orsk_header_binding(XRHCONN hconn, const ORSKH *header, unsigned char binding[ORSK_BINDING_LENGTH]) {
  memset(binding, 0, ORSK_BINDING_LENGTH);
  memcpy(binding, "TSXB", 4);
  binding[4] = 1;  // version of this form
  binding[5] = header->MajorVersion;
  binding[6] = header->MinorVersion;
  binding[7] = header->DynamicQueue;
  binding[8] = header->Flag;
  put_le32(binding + 12, header->ProtType);
  put_le32(binding + 16, header->OrigSize);
  XRINT32 reason = put_chars(hconn, header->HeaderCCSID, header->OrigFormat, ORSKH_FORMAT_LENGTH, binding + 20);
  // The model's name counts only where the header declares a dynamic reply-to queue.
  if (reason == 0 && header->DynamicQueue == 1)
    reason = put_chars(hconn, header->HeaderCCSID, header->DynamicQueueInfo, ORSKH_DYNQ_INFO_LENGTH, binding + 28);
  return reason;
}
