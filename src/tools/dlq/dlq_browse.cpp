// errqview's commands: each connects, opens the queue for browse, walks it from its first
// message to its last, closes and disconnects. Nothing is taken off the queue.
#include <fcntl.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <vector>

#include "tools/dlq/dlq.h"
#include "tools/tsxrcfg/common/cfg_tool.h"
#include "trace/tsxr_svc.h"
#include "xfile.h"

namespace {

// What a command does with each message it browses.
struct Member {
  const char *before_number;   // printed before "Message number %d"
  // Passed to printf as the format with the catalog text as its one argument, so it must hold a
  // single %s and no other conversion. before_number is printed through %s and may be any text.
  const char *no_more_format;  // format of the "no more messages" text
  // Called for every message; returns nothing. number counts from 1.
  virtual void message(int number, const XRMD &md, const XrDeadLetterHeader &dlh, char *data, XRINT32 shown,
                       XRINT32 whole) = 0;
  virtual ~Member() = default;
};

// The browse buffer (one byte more for the dump's terminator) and the header copy.
struct Buffers {
  std::vector<char> message = std::vector<char>(DLQ_BUFFER_SIZE + 1);
  XrDeadLetterHeader header;
};

void call_failed(const char *call, XRINT32 reason, XRINT32 cc) {
  ts_printf(DLQ_MSG_CALL_FAILED, "%s%d%d", call, reason, cc);
}

void copy_name(XRCHAR *field, const std::string &name) {
  // The field is padded with NULs. A name of XR_NAME_LENGTH characters or more fills it with no
  // terminator, and what lies beyond is cut.
  memset(field, 0, XR_NAME_LENGTH);
  memcpy(field, name.data(), std::min(name.size(), static_cast<size_t>(XR_NAME_LENGTH)));
}

// A message cut to the browse buffer says so after its dump.
void mark_truncated(XRINT32 shown, XRINT32 whole) {
  if (whole > shown) printf("\n (message of %d bytes; the first %d are shown)\n", whole, shown);
}

// Runs the walk shared by the commands and hands each message to member. The optional out
// parameters receive the connection and queue handles before the first message, so a member can
// issue its own gets from within message().
XRINT32 browse(const DlqNames &names, Member &member, XRHCONN *out_hconn = nullptr, XRHOBJ *out_hobj = nullptr) {
  // The hex dump sizes its characters by MB_CUR_MAX. Without the user's locale that would be 1,
  // and multibyte characters would be taken byte by byte.
  setlocale(LC_ALL, "");
  XRCHAR qmgr[XR_NAME_LENGTH];
  copy_name(qmgr, names.qmgr);
  XRHCONN hconn = XRHC_UNUSABLE_HCONN;
  XRINT32 cc = 0, rc = 0;
  XRCONN(qmgr, &hconn, &cc, &rc);
  if (cc != XRCC_OK) {
    call_failed("XRCONN", rc, cc);
    return cc;
  }
  XROD od;
  xr_init_od(&od, XROD_VERSION_1);
  od.ObjectType = XROT_Q;
  copy_name(od.ObjectName, names.queue);
  XRHOBJ hobj = XRHO_UNUSABLE_HOBJ;
  XROPEN(hconn, &od, XROO_BROWSE, &hobj, &cc, &rc);
  if (cc != XRCC_OK) {
    call_failed("XROPEN", rc, cc);
    // The disconnect gets its own codes, so that the caller still receives the completion code of
    // the failed open.
    XRINT32 dcc = 0, drc = 0;
    XRDISC(&hconn, &dcc, &drc);
    if (dcc != XRCC_OK) call_failed("XRDISC", drc, dcc);
    return cc;
  }
  if (out_hconn) *out_hconn = hconn;
  if (out_hobj) *out_hobj = hobj;
  printf("\n ");
  Buffers buffers;
  XRMD md;
  xr_init_md(&md, XRMD_VERSION_2);
  XRGMO gmo;
  xr_init_gmo(&gmo, XRGMO_VERSION_2);
  // A message longer than the buffer is browsed cut, and the walk goes on after it.
  gmo.Options = XRGMO_BROWSE_NEXT | XRGMO_ACCEPT_TRUNCATED_MSG;
  gmo.MatchOptions = XRMO_NONE;
  // Every get starts from these untouched copies, so nothing the previous get left in the
  // descriptor or the options influences the next one.
  const XRMD md_template = md;
  const XRGMO gmo_template = gmo;
  for (int number = 1;; ++number) {
    memset(buffers.message.data(), ' ', DLQ_BUFFER_SIZE);
    memset(&buffers.header, ' ', sizeof buffers.header);
    md = md_template;
    gmo = gmo_template;
    XRINT32 length = 0;
    XRGET(hconn, hobj, &md, &gmo, DLQ_BUFFER_SIZE, buffers.message.data(), &length, &cc, &rc);
    // A truncation warning still counts as a message: its first bytes are in the buffer and length
    // tells its full size.
    bool got = cc == XRCC_OK || (cc == XRCC_WARNING && rc == XRRC_TRUNCATED_MSG_ACCEPTED);
    if (!got) {
      if (rc == XRRC_NO_MSG_AVAILABLE)
        printf(member.no_more_format, cfg_msg_text(DLQ_MSG_NO_MORE));
      else
        call_failed("XRGET", rc, cc);
      break;
    }
    // A message of 40000 bytes gives shown 32767 and length 40000. The dump then puts its
    // terminator at index 32767, the extra byte of the buffer.
    XRINT32 shown = std::min(length, static_cast<XRINT32>(DLQ_BUFFER_SIZE));
    // Copies no more than the message holds. With a message of 10 bytes, the rest of the header
    // keeps the blanks set above, so an untouched 4-byte number such as Reason reads as
    // 0x20202020, that is 538976288.
    memcpy(&buffers.header, buffers.message.data(), std::min<size_t>(sizeof buffers.header, shown));
    member.message(number, md, buffers.header, buffers.message.data(), shown, length);
  }
  XRCLOSE(hconn, &hobj, 0, &cc, &rc);
  if (cc != XRCC_OK) {
    call_failed("XRCLOSE", rc, cc);
    return cc;
  }
  XRDISC(&hconn, &cc, &rc);
  if (cc != XRCC_OK) call_failed("XRDISC", rc, cc);
  return cc;
}

void print_number(const char *before, int number) { printf("%sMessage number %d", before, number); }

// Every message numbered and, when chosen, dumped whole.
struct Dumper : Member {
  // The searches override this to filter. A message that is not chosen still has its number
  // printed, so the numbers seen in a search are the ones dlq_store_message takes.
  virtual bool chosen(const XrDeadLetterHeader &) { return true; }
  void message(int number, const XRMD &md, const XrDeadLetterHeader &dlh, char *data, XRINT32 shown,
               XRINT32 whole) override {
    print_number(before_number, number);
    if (!chosen(dlh)) return;
    dlq_dump_dlh(&dlh);
    dlq_dump_md(&md);
    dlq_hex_dump(data, shown);
    mark_truncated(shown, whole);
  }
};

}  // namespace

XRINT32 dlq_browse_all(const DlqNames &names) {
  Dumper all;
  all.before_number = "\n ";
  all.no_more_format = "%s\n";
  return browse(names, all);
}

XRINT32 dlq_search_reason(const DlqNames &names, XRINT32 reason) {
  struct : Dumper {
    XRINT32 reason;
    bool chosen(const XrDeadLetterHeader &dlh) override { return dlq_match_reason(&dlh, reason); }
  } search;
  search.reason = reason;
  search.before_number = "\n";
  search.no_more_format = "%s";
  return browse(names, search);
}

XRINT32 dlq_search_application(const DlqNames &names, const char *name, const char *date, const char *time) {
  struct : Dumper {
    // Borrowed from the caller, which is enough because browse returns before search goes away.
    const char *name, *date, *time;
    bool chosen(const XrDeadLetterHeader &dlh) override { return dlq_match_application(&dlh, name, date, time); }
  } search;
  search.name = name;
  search.date = date;
  search.time = time;
  search.before_number = "\n";
  search.no_more_format = "%s\n";
  return browse(names, search);
}

XRINT32 dlq_search_destination(const DlqNames &names, const char *qmgr, const char *queue) {
  struct : Dumper {
    const char *qmgr, *queue;
    bool chosen(const XrDeadLetterHeader &dlh) override { return dlq_match_destination(&dlh, qmgr, queue); }
  } search;
  search.qmgr = qmgr;
  search.queue = queue;
  search.before_number = "\n";
  search.no_more_format = "%s\n";
  return browse(names, search);
}

XRINT32 dlq_store_message(const DlqNames &names, int number, const std::string &path) {
  // Acts on a single message of the walk: dumps its headers, then writes its body to the file, or
  // dumps it on the terminal when there is no file to write to.
  struct Store : Member {
    int wanted;
    std::string path;
    bool met = false;
    // Filled in by browse through its out parameters, before the first call of message().
    XRHCONN hconn = XRHC_UNUSABLE_HCONN;
    XRHOBJ hobj = XRHO_UNUSABLE_HOBJ;

    // The whole message under the browse cursor, also when it is longer than the buffer.
    std::vector<char> whole_message(char *data, XRINT32 shown, XRINT32 whole) {
      if (whole <= shown) return std::vector<char>(data, data + shown);
      std::vector<char> all(static_cast<size_t>(whole) + 1);
      XRMD md;
      xr_init_md(&md, XRMD_VERSION_2);
      XRGMO gmo;
      xr_init_gmo(&gmo, XRGMO_VERSION_2);
      // Reads again the message that the walk has just browsed, without moving on, so the next
      // XRGMO_BROWSE_NEXT in browse continues with the message after it.
      gmo.Options = XRGMO_BROWSE_MSG_UNDER_CURSOR;
      gmo.MatchOptions = XRMO_NONE;
      XRINT32 length = 0, cc = 0, rc = 0;
      XRGET(hconn, hobj, &md, &gmo, whole, all.data(), &length, &cc, &rc);
      if (cc != XRCC_OK) {
        call_failed("XRGET", rc, cc);
        return std::vector<char>(data, data + shown);
      }
      all.resize(static_cast<size_t>(length));
      return all;
    }

    void message(int n, const XRMD &md, const XrDeadLetterHeader &dlh, char *data, XRINT32 shown,
                 XRINT32 whole) override {
      // The walk does not stop at the wanted message; later ones are passed over here until the
      // queue ends.
      if (n != wanted) return;
      met = true;
      print_number(before_number, n);
      dlq_dump_dlh(&dlh);
      dlq_dump_md(&md);
      FILE *file = nullptr;
      if (!path.empty()) {
        // The file may lie in a folder that others may write: a name planted there is never
        // followed or blocked on, nor another user's file written.
        const int fd = xfile_open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        file = fd >= 0 ? fdopen(fd, "w") : nullptr;
        // fdopen takes over the descriptor only when it succeeds; otherwise it must be closed
        // here.
        if (!file && fd >= 0) close(fd);
        if (!file) {
          ts_printf(DLQ_MSG_FILE_NOT_OPENED, "%s%d", path.c_str(), n);
          printf("\n");
        }
      } else {
        printf("\n");
        ts_printf(DLQ_MSG_NO_FILE_NAME, "%d", n);
      }
      if (!file) {
        dlq_hex_dump(data, shown);
        mark_truncated(shown, whole);
        return;
      }
      std::vector<char> bytes = whole_message(data, shown, whole);
      // Only what follows the dead-letter header is stored. A message no longer than XRDLH_LENGTH
      // gives body 0 and leaves an empty file, which counts as written.
      size_t body = bytes.size() > XRDLH_LENGTH ? bytes.size() - XRDLH_LENGTH : 0;
      bool written = body == 0 || fwrite(bytes.data() + XRDLH_LENGTH, 1, body, file) == body;
      // Buffered bytes may reach the file only at fclose, so its failure means a failed store even
      // after a full fwrite.
      if (fclose(file) != 0) written = false;
      if (written)
        ts_printf(DLQ_MSG_STORED, "%d%s", n, path.c_str());
      else
        ts_printf(DLQ_MSG_FILE_NOT_OPENED, "%s%d", path.c_str(), n);
    }
  } store;
  store.wanted = number;
  store.path = path;
  store.before_number = "\n ";
  store.no_more_format = "%s\n";
  XRINT32 cc = browse(names, store, &store.hconn, &store.hobj);
  // Numbers count from 1, so 0, a negative number or one past the last message ends here. When
  // browse returns another code, the failed call has already been reported.
  if (cc == XRCC_OK && !store.met) ts_printf(DLQ_MSG_NOT_FOUND, "%d", number);
  return cc;
}
