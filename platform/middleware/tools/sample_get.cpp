// xrsget <queue> [queue manager]: takes every message off a queue and prints it.
// xrsbrowse <queue> [queue manager]: prints every message and leaves it where it is.
#include "xrc.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Connects to a queue manager, opens one queue and prints message after message until none is left
// or a call fails. SAMPLE_BROWSE, set when the program is built, chooses between taking the
// messages and only looking at them. Each call reports through cc, which tells success, warning or
// failure, and rc, the reason. What was opened is closed in reverse order.
const char *const kProgram = SAMPLE_BROWSE ? "xrsbrowse" : "xrsget";

// Name fields have a fixed width: a short name is padded with zeros, and one of XR_NAME_LENGTH
// bytes or more fills the field with no terminator.
void copy_name(XRCHAR *field, const char *name) {
  std::memset(field, 0, XR_NAME_LENGTH);
  std::memcpy(field, name, strnlen(name, XR_NAME_LENGTH));
}

std::string hex(const XRBYTE *bytes, size_t n) {
  std::string out;
  // Two hex digits and the terminating zero.
  char two[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(two, sizeof two, "%02X", bytes[i]);
    out += two;
  }
  return out;
}

// The field may lack a terminator, so the length is bounded by n; padding blanks are dropped, so
// "Q1   " gives "Q1".
std::string text(const XRCHAR *field, size_t n) {
  std::string out(field, strnlen(field, n));
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

void print_body(const unsigned char *data, size_t n) {
  bool printable = true;
  // A single byte that is neither printable nor a tab sends the whole body to the hex dump. An
  // empty body counts as printable and shows as ''.
  for (size_t i = 0; i < n && printable; ++i) printable = std::isprint(data[i]) || data[i] == '\t';
  if (printable) {
    std::printf("  Body      : '%.*s'\n", (int)n, reinterpret_cast<const char *>(data));
    return;
  }
  // Binary data as a hex dump, 16 bytes a line.
  for (size_t line = 0; line < n; line += 16) {
    std::printf("  %08zx  ", line);
    // The loop runs over all 16 places even on a short last line, so the text column stays
    // aligned: of 20 bytes, the second line shows 4 and pads 12.
    for (size_t i = line; i < line + 16; ++i) {
      if (i < n)
        std::printf("%02X ", data[i]);
      else
        std::printf("   ");
    }
    std::printf(" ");
    for (size_t i = line; i < line + 16 && i < n; ++i) std::printf("%c", std::isprint(data[i]) ? data[i] : '.');
    std::printf("\n");
  }
}

// length is the number of bytes present in data, whole the full length of the message; they differ
// when it was truncated.
void print_message(int number, const XRMD &md, const unsigned char *data, size_t length, XRINT32 whole) {
  std::printf("Message %d\n", number);
  std::printf("  MsgId     : X'%s'\n", hex(md.MsgId, XR_MSG_ID_LENGTH).c_str());
  std::printf("  CorrelId  : X'%s'\n", hex(md.CorrelId, XR_CORREL_ID_LENGTH).c_str());
  std::printf("  Format    : '%.8s'\n", md.Format);
  std::printf("  Encoding  : %d  CodedCharSetId : %d  Priority : %d  BackoutCount : %d\n", md.Encoding,
              md.CodedCharSetId, md.Priority, md.BackoutCount);
  std::printf("  ReplyToQ  : '%s'  ReplyToQMgr : '%s'\n", text(md.ReplyToQ, XR_NAME_LENGTH).c_str(),
              text(md.ReplyToQMgr, XR_NAME_LENGTH).c_str());
  std::printf("  PutAppl   : '%s' (type %d)  PutDate : '%.8s'  PutTime : '%.8s'\n",
              text(md.PutApplName, XR_APPL_NAME_LENGTH).c_str(), md.PutApplType, md.PutDate, md.PutTime);
  std::printf("  Length    : %d\n", whole);
  print_body(data, length);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: %s <queue> [queue manager]\n", kProgram);
    return 1;
  }
  XRCHAR qm[XR_NAME_LENGTH] = {0};
  if (argc == 3) copy_name(qm, argv[2]);
  XRHCONN hconn = 0;
  XRINT32 cc = 0, rc = 0;
  XRCONN(qm, &hconn, &cc, &rc);
  if (cc == XRCC_FAILED) {
    std::fprintf(stderr, "%s: XRCONN failed, reason %d\n", kProgram, rc);
    return 1;
  }
  XROD od;
  xr_init_od(&od, XROD_VERSION_1);
  copy_name(od.ObjectName, argv[1]);
  XRHOBJ hobj = 0;
  XROPEN(hconn, &od, (SAMPLE_BROWSE ? XROO_BROWSE : XROO_INPUT_AS_Q_DEF) | XROO_FAIL_IF_QUIESCING, &hobj, &cc, &rc);
  if (cc == XRCC_FAILED) {
    std::fprintf(stderr, "%s: XROPEN of %s failed, reason %d\n", kProgram, argv[1], rc);
    XRDISC(&hconn, &cc, &rc);
    return 1;
  }
  // One buffer serves all messages, so each must be printed before the next get overwrites it.
  std::vector<unsigned char> buffer(4 * 1024 * 1024);
  int status = 0;
  for (int number = 1;; ++number) {
    XRMD md;
    // A fresh descriptor each round keeps the ids returned with one message from being passed in
    // to the next get.
    xr_init_md(&md, XRMD_VERSION_2);
    XRGMO gmo;
    xr_init_gmo(&gmo, XRGMO_VERSION_2);
    // The first browse starts at the head of the queue and later ones move on from there.
    gmo.Options = SAMPLE_BROWSE ? (number == 1 ? XRGMO_BROWSE_FIRST : XRGMO_BROWSE_NEXT) : XRGMO_NONE;
    // A message larger than the buffer then arrives cut, with a warning, instead of failing.
    gmo.Options |= XRGMO_ACCEPT_TRUNCATED_MSG;
    XRINT32 length = 0;
    XRGET(hconn, hobj, &md, &gmo, (XRINT32)buffer.size(), buffer.data(), &length, &cc, &rc);
    if (cc == XRCC_FAILED) {
      if (rc == XRRC_NO_MSG_AVAILABLE) {
        std::printf("No more messages\n");
      } else {
        std::fprintf(stderr, "%s: XRGET failed, reason %d\n", kProgram, rc);
        status = 1;
      }
      break;
    }
    // length can exceed the buffer: of a 5 MiB message only the 4 MiB received may be read.
    print_message(number, md, buffer.data(), std::min((size_t)length, buffer.size()), length);
    if (cc == XRCC_WARNING) std::printf("  Warning   : reason %d\n", rc);
  }
  // These calls overwrite cc and rc, so the outcome is kept in status.
  XRCLOSE(hconn, &hobj, XRCO_NONE, &cc, &rc);
  XRDISC(&hconn, &cc, &rc);
  return status;
}
