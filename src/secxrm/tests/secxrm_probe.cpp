// An application for the tests of the server library: linked against libxrm.so.1 like any
// other, it runs the XR calls its arguments name, one after the other, and prints one line a
// call ("<VERB> <cc> <rc> ...") on standard output.
//
//   conn|connx|zconn|zconnx <qm>   connect (the name as given: blanks and all)
//   disc                           disconnect the newest connection
//   open <queue> <options>         open on the newest connection (options in decimal)
//   put <text> | puth <text>       put a text, or a text behind an XRHRF2 header, to the
//                                  newest object; prints the Format fields as they are after
//   put1 <queue> <text>            put-one on the newest connection
//   get <buffer size>              get without waiting from the newest object
//   gett <buffer size>             the same, accepting a truncated message
//   browse <buffer size>           browse the first message (open for browse)
//   geto <options> <buffer size>   get with the get options given (decimal)
//   getc <buffer size>             get converted to the CCSID set last; the line ends with
//                                  the CCSID the descriptor has afterwards, and when an
//                                  encoding was set, the descriptor's encoding and the
//                                  message's bytes 4 to 7 in hexadecimal
//   ccsid <ccsid>                  the CCSID of the descriptors of later puts and gets
//   encoding <encoding>            the encoding later converted gets ask for
//   cmit | back                    commit or back out the newest connection's unit of work
//   settle                         as a transactional application does: back out after a get
//                                  that failed, commit after any other
//   habit <options> <buffer size> <gets per unit> <back out 0|1> <warnings fail 0|1>
//         <later without syncpoint 0|1> <gets>
//                                  that many gets from the newest object as a transactional
//                                  application makes them (getter_habits.h): units of work of
//                                  that many gets, a unit with a failed get backed out (1) or
//                                  committed (0), a get that warned failed or not, the gets
//                                  after a unit's first without syncpoint or not; a line for
//                                  each get and each end of a unit
//   close                          close the newest object
//   openqm                         open the queue manager object (inquire)
//   opendyn <options>              open the queue the newest open created (model queues)
//   bag                            create and delete an administration bag
//   pause <file>                   wait until the file exists (at most a minute)
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "axe/tests/getter_habits.h"
#include "xrc.h"

namespace {

constexpr size_t kRfh2Length = 36;

void name_field(XRCHAR *field, const std::string &name) {
  memset(field, 0, XR_NAME_LENGTH);
  memcpy(field, name.data(), name.size() < XR_NAME_LENGTH ? name.size() : XR_NAME_LENGTH);
}

std::string fixed(const XRCHAR *field, size_t length) { return std::string(field, length); }

// The line of a get: codes, data length and the data shown (dots for what is not printable).
void print_get(XRINT32 cc, XRINT32 rc, XRINT32 length, const std::vector<char> &buffer, XRINT32 size,
               const char *converted) {
  const size_t shown = cc == XRCC_FAILED || length < 0 ? 0 : (size_t)(length < size ? length : size);
  std::string text(buffer.data(), shown);
  for (char &ch : text)
    if (ch < 0x20 || ch > 0x7e) ch = '.';
  printf("GET %d %d %d [%s]%s\n", (int)cc, (int)rc, (int)length, text.c_str(), converted);
}

// A minimal XRHRF2 header naming XRSTR data.
std::vector<char> rfh2_message(const std::string &text) {
  std::vector<char> message(kRfh2Length + text.size(), 0);
  const XRINT32 version = 2, length = (XRINT32)kRfh2Length, encoding = XRENC_NATIVE, ccsid = 1208;
  memcpy(message.data(), "RFH ", 4);
  memcpy(message.data() + 4, &version, 4);
  memcpy(message.data() + 8, &length, 4);
  memcpy(message.data() + 12, &encoding, 4);
  memcpy(message.data() + 16, &ccsid, 4);
  memcpy(message.data() + 20, XRFMT_STRING, XR_FORMAT_LENGTH);
  memcpy(message.data() + kRfh2Length, text.data(), text.size());
  return message;
}

}  // namespace

int main(int argc, char **argv) {
  std::vector<XRHCONN> connections;
  std::vector<XRHOBJ> objects;
  std::string created;  // ObjectName as the newest open left it
  XRINT32 cc = 0, rc = 0;
  XRINT32 last_get_cc = XRCC_OK;
  XRINT32 ccsid = -1;     // -1: as the descriptor is set up
  XRINT32 encoding = -1;  // likewise
  for (int i = 1; i < argc; ++i) {
    const std::string verb = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) {
        fprintf(stderr, "secxrm_probe: %s needs an argument\n", verb.c_str());
        exit(2);
      }
      return argv[++i];
    };
    if (verb == "conn" || verb == "connx" || verb == "zconn" || verb == "zconnx") {
      XRCHAR name[XR_NAME_LENGTH];
      name_field(name, next());
      XRHCONN hconn = XRHC_UNUSABLE_HCONN;
      XRCNO cno;
      xr_init_cno(&cno, XRCNO_VERSION_1);
      if (verb == "conn")
        XRCONN(name, &hconn, &cc, &rc);
      else if (verb == "connx")
        XRCONNX(name, &cno, &hconn, &cc, &rc);
      else if (verb == "zconn")
        zrtXRCONN(name, &hconn, &cc, &rc);
      else
        zrtXRCONNX(name, &cno, &hconn, &cc, &rc);
      if (cc != XRCC_FAILED) connections.push_back(hconn);
      printf("CONN %d %d\n", (int)cc, (int)rc);
    } else if (verb == "disc") {
      XRHCONN hconn = connections.empty() ? XRHC_UNUSABLE_HCONN : connections.back();
      XRDISC(&hconn, &cc, &rc);
      if (!connections.empty()) connections.pop_back();
      printf("DISC %d %d\n", (int)cc, (int)rc);
    } else if (verb == "open" || verb == "opendyn" || verb == "openqm") {
      const std::string queue = verb == "open" ? next() : created;
      const XRINT32 options = verb == "openqm" ? XROO_INQUIRE : (XRINT32)atoi(next().c_str());
      XROD od;
      xr_init_od(&od, XROD_VERSION_1);
      if (verb == "openqm")
        od.ObjectType = XROT_Q_MGR;
      else
        name_field(od.ObjectName, queue);
      XRHOBJ hobj = XRHO_UNUSABLE_HOBJ;
      XROPEN(connections.empty() ? XRHC_UNUSABLE_HCONN : connections.back(), &od, options, &hobj, &cc, &rc);
      if (cc != XRCC_FAILED) objects.push_back(hobj);
      created = fixed(od.ObjectName, strnlen(od.ObjectName, XR_NAME_LENGTH));
      printf("OPEN %d %d %s\n", (int)cc, (int)rc, created.c_str());
    } else if (verb == "put" || verb == "puth") {
      const std::string text = next();
      XRMD md;
      xr_init_md(&md, XRMD_VERSION_2);
      std::vector<char> message(text.begin(), text.end());
      memcpy(md.Format, XRFMT_STRING, XR_FORMAT_LENGTH);
      if (ccsid >= 0) md.CodedCharSetId = ccsid;
      if (verb == "puth") {
        message = rfh2_message(text);
        memcpy(md.Format, XRFMT_RF_HEADER_2, XR_FORMAT_LENGTH);
      }
      XrPutMsgOptions pmo;
      xr_init_pmo(&pmo, XRPMO_VERSION_1);
      XRPUT(connections.empty() ? XRHC_UNUSABLE_HCONN : connections.back(),
            objects.empty() ? XRHO_UNUSABLE_HOBJ : objects.back(), &md, &pmo, (XRINT32)message.size(), message.data(),
            &cc, &rc);
      const std::string header_format =
          verb == "puth" ? fixed(message.data() + 20, XR_FORMAT_LENGTH) : std::string("-");
      printf("PUT %d %d [%s] [%s]\n", (int)cc, (int)rc, fixed(md.Format, XR_FORMAT_LENGTH).c_str(),
             header_format.c_str());
    } else if (verb == "put1") {
      const std::string queue = next(), text = next();
      XROD od;
      xr_init_od(&od, XROD_VERSION_1);
      name_field(od.ObjectName, queue);
      XRMD md;
      xr_init_md(&md, XRMD_VERSION_2);
      memcpy(md.Format, XRFMT_STRING, XR_FORMAT_LENGTH);
      XrPutMsgOptions pmo;
      xr_init_pmo(&pmo, XRPMO_VERSION_1);
      XRPUT1(connections.empty() ? XRHC_UNUSABLE_HCONN : connections.back(), &od, &md, &pmo, (XRINT32)text.size(),
             const_cast<char *>(text.data()), &cc, &rc);
      printf("PUT1 %d %d\n", (int)cc, (int)rc);
    } else if (verb == "ccsid") {
      ccsid = (XRINT32)atoi(next().c_str());
    } else if (verb == "encoding") {
      encoding = (XRINT32)atoi(next().c_str());
    } else if (verb == "cmit" || verb == "back" || verb == "settle") {
      const XRHCONN hconn = connections.empty() ? XRHC_UNUSABLE_HCONN : connections.back();
      const bool commit = verb == "cmit" || (verb == "settle" && last_get_cc != XRCC_FAILED);
      if (commit)
        XRCMIT(hconn, &cc, &rc);
      else
        XRBACK(hconn, &cc, &rc);
      printf("%s %d %d\n", commit ? "CMIT" : "BACK", (int)cc, (int)rc);
    } else if (verb == "get" || verb == "gett" || verb == "getc" || verb == "geto" || verb == "browse") {
      const XRINT32 given_options = verb == "geto" ? (XRINT32)atoi(next().c_str()) : XRGMO_NONE;
      const XRINT32 size = (XRINT32)atoi(next().c_str());
      std::vector<char> buffer((size_t)size + 1);
      XRMD md;
      xr_init_md(&md, XRMD_VERSION_2);
      XRGMO gmo;
      xr_init_gmo(&gmo, XRGMO_VERSION_2);
      gmo.Options = verb == "gett" ? XRGMO_ACCEPT_TRUNCATED_MSG : verb == "browse" ? XRGMO_BROWSE_FIRST : given_options;
      if (verb == "getc") {
        gmo.Options |= XRGMO_CONVERT;
        if (ccsid >= 0) md.CodedCharSetId = ccsid;
        if (encoding >= 0) md.Encoding = encoding;
      }
      XRINT32 length = -1;
      XRGET(connections.empty() ? XRHC_UNUSABLE_HCONN : connections.back(),
            objects.empty() ? XRHO_UNUSABLE_HOBJ : objects.back(), &md, &gmo, size, buffer.data(), &length, &cc, &rc);
      last_get_cc = cc;
      char converted[48] = "";
      if (verb == "getc" && encoding < 0) snprintf(converted, sizeof converted, " %d", (int)md.CodedCharSetId);
      if (verb == "getc" && encoding >= 0 && buffer.size() >= 8) {
        const unsigned char *bytes = reinterpret_cast<const unsigned char *>(buffer.data());
        snprintf(converted, sizeof converted, " %d %d %02x%02x%02x%02x", (int)md.CodedCharSetId, (int)md.Encoding,
                 bytes[4], bytes[5], bytes[6], bytes[7]);
      }
      print_get(cc, rc, length, buffer, size, converted);
    } else if (verb == "habit") {
      axe_test::GetterHabit habit{"", (XRINT32)atoi(next().c_str()), false};
      const XRINT32 size = (XRINT32)atoi(next().c_str());
      habit.batch = atoi(next().c_str());
      habit.back_out_failures = next() == "1";
      habit.warnings_fail = next() == "1";
      habit.later_without_syncpoint = next() == "1";
      const int gets = atoi(next().c_str());
      const XRHCONN hconn = connections.empty() ? XRHC_UNUSABLE_HCONN : connections.back();
      const XRHOBJ hobj = objects.empty() ? XRHO_UNUSABLE_HOBJ : objects.back();
      const auto get = [&](XRINT32 options) {
        std::vector<char> buffer((size_t)size + 1);
        XRMD md;
        xr_init_md(&md, XRMD_VERSION_2);
        XRGMO gmo;
        xr_init_gmo(&gmo, XRGMO_VERSION_2);
        gmo.Options = options;
        XRINT32 length = -1;
        axe_test::GetAnswer answer;
        XRGET(hconn, hobj, &md, &gmo, size, buffer.data(), &length, &answer.cc, &answer.rc);
        print_get(answer.cc, answer.rc, length, buffer, size, "");
        return answer;
      };
      const auto end_unit = [&](bool commit) {
        if (commit)
          XRCMIT(hconn, &cc, &rc);
        else
          XRBACK(hconn, &cc, &rc);
        printf("%s %d %d\n", commit ? "CMIT" : "BACK", (int)cc, (int)rc);
      };
      axe_test::get_as_habit(habit, gets, get, end_unit);
    } else if (verb == "close") {
      XRHOBJ hobj = objects.empty() ? XRHO_UNUSABLE_HOBJ : objects.back();
      XRCLOSE(connections.empty() ? XRHC_UNUSABLE_HCONN : connections.back(), &hobj, XRCO_NONE, &cc, &rc);
      if (!objects.empty()) objects.pop_back();
      printf("CLOSE %d %d\n", (int)cc, (int)rc);
    } else if (verb == "pause") {
      const std::string file = next();
      for (int tries = 0; tries < 600 && access(file.c_str(), F_OK) != 0; ++tries) usleep(100000);
    } else if (verb == "bag") {
      XRHBAG bag = XRHB_UNUSABLE_HBAG;
      xrCreateBag(0, &bag, &cc, &rc);
      printf("BAG %d %d\n", (int)cc, (int)rc);
      xrDeleteBag(&bag, &cc, &rc);
    } else {
      fprintf(stderr, "secxrm_probe: unknown call %s\n", verb.c_str());
      return 2;
    }
    fflush(stdout);
  }
  return 0;
}
