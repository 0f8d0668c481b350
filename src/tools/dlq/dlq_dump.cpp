// errqview's dumps of the dead-letter header, the message descriptor and the message, its
// search predicates and the reason explanation.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/dlq/dlq.h"
#include "tools/tsxrcfg/common/cfg_printable.h"
#include "trace/tsxr_svc.h"

namespace {

void print_hex(const XRBYTE *bytes, size_t count) {
  for (size_t i = 0; i < count; ++i) printf("%02X", bytes[i]);
}

// A fixed-width field up to its first NUL.
std::string field_text(const char *field, size_t width) { return std::string(field, strnlen(field, width)); }

// Equal when the field (to its first NUL) and the entered text (to the field's width) are
// the same characters.
bool field_equals(const char *field, size_t width, const char *entered) {
  return field_text(field, width) == std::string(entered, strnlen(entered, width));
}

// A text field of a header, written by whoever put the message: up to its first NUL, with
// what the terminal would not show as itself replaced, as in the dump's character column.
void print_field(const char *format, const char *field, size_t width) {
  printf(format, cfg_printable(field_text(field, width)).c_str());
}

// The character column's line feed: waits for Enter (or the end of input).
void wait_for_enter() {
  int c;
  do c = getchar();
  while (c != '\n' && c != EOF);
}

}  // namespace

void dlq_dump_dlh(const XrDeadLetterHeader *dlh) {
  printf("\n****Dead Letter Queue Header****\n");
  print_field("\n  StrucId  : '%s'", dlh->StrucId, sizeof dlh->StrucId);
  printf("  Version : %d", dlh->Version);
  printf("  Reason  : %d", dlh->Reason);
  printf("\n  Encoding : %d", dlh->Encoding);
  printf("  CodedCharSetId : %d", dlh->CodedCharSetId);
  print_field("\n  Format : '%s'", dlh->Format, XR_FORMAT_LENGTH);
  printf("\n  ** Origin Context");
  printf("\n  PutApplType    : '%d'", dlh->PutApplType);
  print_field("\n  PutApplName    : '%s'", dlh->PutApplName, XR_APPL_NAME_LENGTH);
  print_field("\n  PutDate  : '%s'", dlh->PutDate, XR_PUT_DATE_LENGTH);
  print_field("\n    PutTime  : '%s'", dlh->PutTime, XR_PUT_TIME_LENGTH);
  printf("\n");
  dlq_explain_reason(dlh->Reason);
}

void dlq_dump_md(const XRMD *md) {
  printf("\n  CorrelId : X'");
  print_hex(md->CorrelId, XR_CORREL_ID_LENGTH);
  printf("'");
  printf("\n  BackoutCount : %d", md->BackoutCount);
  print_field("\n  ReplyToQ       : '%s'", md->ReplyToQ, XR_NAME_LENGTH);
  print_field("\n  ReplyToQMgr    : '%s'", md->ReplyToQMgr, XR_NAME_LENGTH);
  printf("\n  ** Identity Context");
  print_field("\n  UserIdentifier : '%s'", md->UserIdentifier, XR_USER_ID_LENGTH);
  printf("\n  AccountingToken : \n   X'");
  print_hex(md->AccountingToken, XR_ACCOUNTING_TOKEN_LENGTH);
  printf("'");
  print_field("\n  ApplIdentityData : '%s'", md->ApplIdentityData, XR_APPL_IDENTITY_DATA_LENGTH);
  printf("\n  ** Origin Context");
  printf("\n  PutApplType    : '%d'", md->PutApplType);
  print_field("\n  PutApplName    : '%s'", md->PutApplName, XR_APPL_NAME_LENGTH);
  print_field("\n  PutDate  : '%s'", md->PutDate, XR_PUT_DATE_LENGTH);
  print_field("    PutTime  : '%s'", md->PutTime, XR_PUT_TIME_LENGTH);
  print_field("\n  ApplOriginData : '%s'\n", md->ApplOriginData, XR_APPL_ORIGIN_DATA_LENGTH);
  printf("\n  GroupId : X'");
  print_hex(md->GroupId, XR_GROUP_ID_LENGTH);
  printf("'");
  printf("\n  MsgSeqNumber   : '%d'", md->MsgSeqNumber);
  printf("\n  Offset         : '%d'", md->Offset);
  printf("\n  MsgFlags       : '%d'", md->MsgFlags);
  printf("\n  OriginalLength : '%d'", md->OriginalLength);
}

int dlq_hex_dump(char *data, XRINT32 length) {
  printf("\n ");
  printf("\n****   Message      ****\n ");
  data[length] = '\0';
  printf("\n length - %d bytes\n ", length);
  const int max_char = static_cast<int>(MB_CUR_MAX);
  XRINT32 offset = 0;
  int carry = 0;  // bytes of a character that ran past the previous line
  int lines = 29;
  while (offset < length) {
    int k = 0;
    std::string column;
    printf("\n%08X: ", offset);
    for (; carry > 0; --carry, ++k) {
      printf("  ");
      if (carry % 2) printf(" ");
      column += ' ';
    }
    while (k < 16 && offset < length) {
      const CfgCharacter c = cfg_character_at(data + offset, static_cast<size_t>(std::min(max_char, length - offset)));
      // A character the terminal would not show as itself (a control, an escape sequence, a
      // broken sequence) is shown as dots, so a message cannot steer the administrator's
      // terminal; a multibyte one may run past the line's 16 columns.
      for (size_t i = 0; i < c.length; ++i, ++k, ++offset) {
        if (k % 2 == 0 && k < 16) printf(" ");
        printf("%02X", static_cast<unsigned char>(data[offset]));
        column += c.printable ? data[offset] : '.';
      }
    }
    if (k > 16) carry = k - 16;
    for (; k < 16; ++k) {
      if (k % 2 == 0) printf(" ");
      printf("  ");
      column += ' ';
    }
    for (int pad = (max_char - carry) * 2 - 2; pad > 0; --pad) printf(" ");
    printf(" '%s'", column.c_str());
    if (++lines == 60) {
      printf("\n ");
      lines = 0;
    }
  }
  printf("\n");
  fflush(stdout);
  wait_for_enter();
  return 0;
}

void dlq_explain_reason(XRINT32 reason) {
  if (reason == 2035)
    TSXR_LOG(tsxr_svc_handle_dlh, TSXR_DLH_SUB_UTIL, TSXR_SEV_ERROR, DLQ_MSG_QOP_MISMATCH, "");
  else if (reason == 2063)
    TSXR_LOG(tsxr_svc_handle_dlh, TSXR_DLH_SUB_UTIL, TSXR_SEV_ERROR, DLQ_MSG_NOT_UNPROTECTED, "");
  else
    TSXR_LOG(tsxr_svc_handle_dlh, TSXR_DLH_SUB_UTIL, TSXR_SEV_WARNING, DLQ_MSG_UNKNOWN_REASON, "%d", reason);
}

int dlq_match_reason(const XrDeadLetterHeader *dlh, XRINT32 reason) { return dlh->Reason == reason; }

int dlq_match_application(const XrDeadLetterHeader *dlh, const char *name, const char *date, const char *time) {
  return field_equals(dlh->PutApplName, XR_APPL_NAME_LENGTH, name) ||
         field_equals(dlh->PutDate, XR_PUT_DATE_LENGTH, date) || field_equals(dlh->PutTime, XR_PUT_TIME_LENGTH, time);
}

int dlq_match_destination(const XrDeadLetterHeader *dlh, const char *qmgr, const char *queue) {
  return field_equals(dlh->DestQName, XR_NAME_LENGTH, queue) && field_equals(dlh->DestQMgrName, XR_NAME_LENGTH, qmgr);
}
