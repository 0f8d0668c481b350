// errqview's dumps of the dead-letter header, the message descriptor and the message, its
// search predicates and the reason explanation.
#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <string>

#include "dlq.h"
#include "tsxr_svc.h"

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

bool shown_as_is(unsigned char c) { return isupper(c) || islower(c) || isdigit(c) || ispunct(c) || c == ' '; }

// The character column's line feed: waits for Enter (or the end of input).
void wait_for_enter() {
  int c;
  do c = getchar();
  while (c != '\n' && c != EOF);
}

}  // namespace

void dlq_dump_dlh(const XrDeadLetterHeader *dlh) {
  printf("\n****Dead Letter Queue Header****\n");
  printf("\n  StrucId  : '%.4s'", dlh->StrucId);
  printf("  Version : %d", dlh->Version);
  printf("  Reason  : %d", dlh->Reason);
  printf("\n  Encoding : %d", dlh->Encoding);
  printf("  CodedCharSetId : %d", dlh->CodedCharSetId);
  printf("\n  Format : '%.*s'", XR_FORMAT_LENGTH, dlh->Format);
  printf("\n  ** Origin Context");
  printf("\n  PutApplType    : '%d'", dlh->PutApplType);
  printf("\n  PutApplName    : '%.*s'", XR_APPL_NAME_LENGTH, dlh->PutApplName);
  printf("\n  PutDate  : '%.*s'", XR_PUT_DATE_LENGTH, dlh->PutDate);
  printf("\n    PutTime  : '%.*s'", XR_PUT_TIME_LENGTH, dlh->PutTime);
  printf("\n");
  dlq_explain_reason(dlh->Reason);
}

void dlq_dump_md(const XRMD *md) {
  printf("\n  CorrelId : X'");
  print_hex(md->CorrelId, XR_CORREL_ID_LENGTH);
  printf("'");
  printf("\n  BackoutCount : %d", md->BackoutCount);
  printf("\n  ReplyToQ       : '%.*s'", XR_NAME_LENGTH, md->ReplyToQ);
  printf("\n  ReplyToQMgr    : '%.*s'", XR_NAME_LENGTH, md->ReplyToQMgr);
  printf("\n  ** Identity Context");
  printf("\n  UserIdentifier : '%.*s'", XR_USER_ID_LENGTH, md->UserIdentifier);
  printf("\n  AccountingToken : \n   X'");
  print_hex(md->AccountingToken, XR_ACCOUNTING_TOKEN_LENGTH);
  printf("'");
  printf("\n  ApplIdentityData : '%.*s'", XR_APPL_IDENTITY_DATA_LENGTH, md->ApplIdentityData);
  printf("\n  ** Origin Context");
  printf("\n  PutApplType    : '%d'", md->PutApplType);
  printf("\n  PutApplName    : '%.*s'", XR_APPL_NAME_LENGTH, md->PutApplName);
  printf("\n  PutDate  : '%.*s'", XR_PUT_DATE_LENGTH, md->PutDate);
  printf("    PutTime  : '%.*s'", XR_PUT_TIME_LENGTH, md->PutTime);
  printf("\n  ApplOriginData : '%.*s'\n", XR_APPL_ORIGIN_DATA_LENGTH, md->ApplOriginData);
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
  mblen(nullptr, 0);
  mbtowc(nullptr, nullptr, 0);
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
      int size = mblen(data + offset, static_cast<size_t>(std::min(max_char, length - offset)));
      if (size < 1) size = 1;
      const unsigned char byte = static_cast<unsigned char>(data[offset]);
      if (size == 1) {
        if (k % 2 == 0) printf(" ");
        printf("%02X", byte);
        column += shown_as_is(byte) ? static_cast<char>(byte) : '.';
        ++k;
        ++offset;
        continue;
      }
      // A character the terminal would not print (a control of the upper range) is shown
      // as dots, so a message cannot steer the administrator's terminal.
      wchar_t wide = 0;
      bool printable = mbtowc(&wide, data + offset, static_cast<size_t>(size)) == size && iswprint(wide);
      for (int i = 0; i < size; ++i, ++k, ++offset) {
        if (k % 2 == 0 && k < 16) printf(" ");
        printf("%02X", static_cast<unsigned char>(data[offset]));
        column += printable ? data[offset] : '.';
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
