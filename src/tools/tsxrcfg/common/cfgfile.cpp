// The reference reader of configuration-item tables.
#include "tools/tsxrcfg/common/cfgfile.h"

#include <ctype.h>
#include <limits.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "config/stanza.h"
#include "trace/tsxr_svc.h"

namespace {

// Decimal text as the tools read it: leading blanks, a sign, digits up to the first
// non-digit; no digits give 0. Saturates instead of overflowing.
long decimal_value(const char *text) {
  while (*text == ' ' || *text == '\t') ++text;
  bool negative = *text == '-';
  if (*text == '-' || *text == '+') ++text;
  long value = 0;
  for (; isdigit(static_cast<unsigned char>(*text)); ++text) {
    int digit = *text - '0';
    if (value > (LONG_MAX - digit) / 10) {
      value = LONG_MAX;
      break;
    }
    value = value * 10 + digit;
  }
  return negative ? -value : value;
}

bool boolean_value(const char *text) {
  static const char *const kYes[] = {"yes", "y", "true", "t", "on", "1"};
  if (strlen(text) > 4) return false;
  for (const char *yes : kYes)
    if (strcasecmp(text, yes) == 0) return true;
  return false;
}

}  // namespace

void cfg_convert_item_value(const CfgItem &item, const char *value) {
  if (!item.dest) return;
  if (!value) value = "";
  switch (item.type) {
    case CFG_ITEM_TEXT:
    case CFG_ITEM_STRING: {
      char *copy = strdup(value);
      *static_cast<char **>(item.dest) = copy;
      if (!copy) TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XRCONFIG, TSXR_SEV_ERROR, TSXR_XRM(1001), "");
      break;
    }
    case CFG_ITEM_SHORT:
      *static_cast<int16_t *>(item.dest) = static_cast<int16_t>(static_cast<uint16_t>(decimal_value(value)));
      break;
    case CFG_ITEM_INT: {
      long v = decimal_value(value);
      *static_cast<int *>(item.dest) = v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int>(v);
      break;
    }
    case CFG_ITEM_LONG:
      *static_cast<long *>(item.dest) = decimal_value(value);
      break;
    case CFG_ITEM_BOOLEAN:
      *static_cast<int *>(item.dest) = boolean_value(value) ? 1 : 0;
      break;
    default:
      // A table with an unknown conversion is a programming error of the tool.
      exit(1);
  }
}

void cfg_read_items(const char *path, CfgItem *items, int count, tsxr_u32 *status) {
  *status = 0;
  int open_status = 0;
  StzHandle *stz = stzOpen(path, STZ_MODE_READ, &open_status);
  if (!stz) {
    *status = static_cast<tsxr_u32>(open_status);
    return;
  }
  for (int i = 0; i < count; ++i) {
    CfgItem &item = items[i];
    if (stzMoveEntry(stz, item.stanza, item.key)) {
      cfg_convert_item_value(item, stzEntryValue(stz));
    } else if (stz->error_text) {
      // A file that cannot be read is an error of its own, never a row left at its default.
      TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XRCONFIG, TSXR_SEV_ERROR, CFG_FILE_UNREADABLE, "%s%d%s", path,
               stz->error_line, stz->error_text);
      *status = CFG_FILE_UNREADABLE;
      break;
    } else if (!item.optional) {
      TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XRCONFIG, TSXR_SEV_ERROR, CFG_ITEM_MISSING, "%s%s", item.stanza,
               item.key);
      *status = CFG_ITEM_MISSING;
    }
  }
  stzClose(stz);
}
