// xrsput <queue> [queue manager]: puts each line of standard input as one text message.
#include "xrc.h"

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

namespace {

// Connects, opens the queue for output and sends standard input line by line, one message each,
// until the input ends or a put fails. The connection is released on every path after a successful
// connect, the queue only if it was opened. copy_name fills the fixed-width name fields, padding
// with zeros and cutting at XR_NAME_LENGTH.
void copy_name(XRCHAR *field, const char *name) {
  std::memset(field, 0, XR_NAME_LENGTH);
  std::memcpy(field, name, strnlen(name, XR_NAME_LENGTH));
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: xrsput <queue> [queue manager]\n");
    return 1;
  }
  XRCHAR qm[XR_NAME_LENGTH] = {0};
  if (argc == 3) copy_name(qm, argv[2]);
  XRHCONN hconn = 0;
  XRINT32 cc = 0, rc = 0;
  XRCONN(qm, &hconn, &cc, &rc);
  if (cc == XRCC_FAILED) {
    std::fprintf(stderr, "xrsput: XRCONN failed, reason %d\n", rc);
    return 1;
  }
  XROD od;
  xr_init_od(&od, XROD_VERSION_1);
  copy_name(od.ObjectName, argv[1]);
  XRHOBJ hobj = 0;
  XROPEN(hconn, &od, XROO_OUTPUT | XROO_FAIL_IF_QUIESCING, &hobj, &cc, &rc);
  const bool opened = cc != XRCC_FAILED;
  int status = 0;
  if (!opened) {
    std::fprintf(stderr, "xrsput: XROPEN of %s failed, reason %d\n", argv[1], rc);
    status = 1;
  }
  std::string line;
  // A failed open has already set status, so no input is read then.
  while (status == 0 && std::getline(std::cin, line)) {
    XRMD md;
    xr_init_md(&md, XRMD_VERSION_2);
    std::memcpy(md.Format, XRFMT_STRING, XR_FORMAT_LENGTH);
    XrPutMsgOptions pmo;
    xr_init_pmo(&pmo, XRPMO_VERSION_1);
    // getline drops the newline, so it is not part of the message, and an empty line is put with
    // length 0.
    XRPUT(hconn, hobj, &md, &pmo, (XRINT32)line.size(), line.data(), &cc, &rc);
    if (cc == XRCC_FAILED) {
      std::fprintf(stderr, "xrsput: XRPUT failed, reason %d\n", rc);
      status = 1;
    }
  }
  if (opened) XRCLOSE(hconn, &hobj, XRCO_NONE, &cc, &rc);
  XRDISC(&hconn, &cc, &rc);
  return status;
}
