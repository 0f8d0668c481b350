/*
 * Copies request arguments into caller storage, each call taking the next one, so calls must
 * follow the frame's argument order.
 */
#include "tsxrd/PolicyArgs.h"

#include <string.h>

ArgRead policy_read_name(FrameArgs &args, char (&name)[ORSK_REQUEST_NAME_FIELD + 1]) {
  memset(name, 0, sizeof name);
  const unsigned char *data = nullptr;
  tsxr_u32 length = 0;
  if (!args.next(&data, &length)) return ArgRead::bad_frame;
  if (length > ORSK_REQUEST_NAME_FIELD) return ArgRead::too_long;
  memcpy(name, data, length);
  // 48 characters plus their NUL pass; 49 bytes without a NUL give strlen 49 and are refused, the
  // spare zeroed byte ending the scan.
  return strlen(name) < ORSK_REQUEST_NAME_FIELD ? ArgRead::ok : ArgRead::too_long;
}

ArgRead policy_read_text(FrameArgs &args, std::string *text, bool *present) {
  const char *value = nullptr;
  if (!args.next_text(&value)) return ArgRead::bad_frame;
  if (present) *present = value != nullptr;
  *text = value ? value : "";
  return ArgRead::ok;
}

ArgRead policy_read_int(FrameArgs &args, tsxr_i32 *value) {
  const unsigned char *data = nullptr;
  tsxr_u32 length = 0;
  if (!args.next(&data, &length)) return ArgRead::bad_frame;
  // Checked before the copy, so a wrong length leaves *value untouched.
  if (length != sizeof *value) return ArgRead::bad_frame;
  memcpy(value, data, sizeof *value);
  return ArgRead::ok;
}
