// Calls an application may get wrong (records or buffers missing or malformed, no room for
// the codes, handles already closed), run through any library that offers the XR verbs: the
// middleware's own or an interposer in its place. Each call prints one line "<what> <cc>
// <rc>", so that two libraries can be compared line by line. A message put first must still
// be there at the end: none of the calls may take or change it.
#pragma once

#include <string.h>

#include <string>
#include <vector>

#include "xrc.h"

namespace xrm_test {

// The verbs of one library.
struct XrVerbs {
  decltype(&::XRCONN) conn;
  decltype(&::XRDISC) disc;
  decltype(&::XROPEN) open;
  decltype(&::XRCLOSE) close;
  decltype(&::XRPUT) put;
  decltype(&::XRPUT1) put1;
  decltype(&::XRGET) get;
};

// The verbs of the library this program is linked with.
inline XrVerbs linked_verbs() {
  return XrVerbs{&::XRCONN, &::XRDISC, &::XROPEN, &::XRCLOSE, &::XRPUT, &::XRPUT1, &::XRGET};
}

// Runs the calls on queue of qm and returns their lines.
inline std::vector<std::string> odd_calls(const XrVerbs &xr, const std::string &qm, const std::string &queue) {
  std::vector<std::string> lines;
  XRINT32 cc = -1, rc = -1;
  auto say = [&](const std::string &what) {
    lines.push_back(what + " " + std::to_string(cc) + " " + std::to_string(rc));
    cc = rc = -1;
  };
  XRCHAR qm_name[XR_NAME_LENGTH] = {};
  memcpy(qm_name, qm.data(), qm.size() < XR_NAME_LENGTH ? qm.size() : XR_NAME_LENGTH);
  XRHCONN hconn = XRHC_UNUSABLE_HCONN;
  xr.conn(qm_name, &hconn, &cc, &rc);
  say("connect");
  XROD od;
  xr_init_od(&od, XROD_VERSION_1);
  memcpy(od.ObjectName, queue.data(), queue.size() < XR_NAME_LENGTH ? queue.size() : XR_NAME_LENGTH);
  XRHOBJ hobj = XRHO_UNUSABLE_HOBJ;
  xr.open(hconn, &od, XROO_OUTPUT | XROO_INPUT_SHARED, &hobj, &cc, &rc);
  say("open");

  XRMD md;
  xr_init_md(&md, XRMD_VERSION_2);
  memcpy(md.Format, XRFMT_STRING, XR_FORMAT_LENGTH);
  XrPutMsgOptions pmo;
  xr_init_pmo(&pmo, XRPMO_VERSION_1);
  char text[] = "left where it is";
  const XRINT32 text_length = (XRINT32)strlen(text);
  xr.put(hconn, hobj, &md, &pmo, text_length, text, &cc, &rc);
  say("put");

  // Opens.
  XROD bad_od = od;
  memcpy(bad_od.StrucId, "XX  ", 4);
  XRHOBJ other = XRHO_UNUSABLE_HOBJ;
  xr.open(hconn, nullptr, XROO_OUTPUT, &other, &cc, &rc);
  say("open without a descriptor");
  xr.open(hconn, &bad_od, XROO_OUTPUT, &other, &cc, &rc);
  say("open with a malformed descriptor");
  xr.open(hconn, &od, XROO_OUTPUT, nullptr, &cc, &rc);
  say("open without a handle");

  // Puts and put-ones.
  XRMD bad_md = md;
  bad_md.Version = 3;
  XrPutMsgOptions bad_pmo = pmo;
  memcpy(bad_pmo.StrucId, "XX  ", 4);
  struct PutCase {
    const char *what;
    XRMD *md;
    XrPutMsgOptions *pmo;
    XRINT32 length;
    void *buffer;
  } puts[] = {
      {"without a descriptor", nullptr, &pmo, text_length, text},
      {"with a descriptor of no version known", &bad_md, &pmo, text_length, text},
      {"without options", &md, nullptr, text_length, text},
      {"with malformed options", &md, &bad_pmo, text_length, text},
      {"with a negative length", &md, &pmo, -1, text},
      {"without a buffer", &md, &pmo, text_length, nullptr},
  };
  for (const PutCase &c : puts) {
    XRMD used = c.md == &md ? md : bad_md;
    xr.put(hconn, hobj, c.md ? &used : nullptr, c.pmo, c.length, c.buffer, &cc, &rc);
    say(std::string("put ") + c.what);
    xr.put1(hconn, &od, c.md ? &used : nullptr, c.pmo, c.length, c.buffer, &cc, &rc);
    say(std::string("put-one ") + c.what);
  }
  xr.put1(hconn, nullptr, &md, &pmo, text_length, text, &cc, &rc);
  say("put-one without an object descriptor");

  // Gets.
  XRGMO gmo;
  xr_init_gmo(&gmo, XRGMO_VERSION_2);
  XRGMO bad_gmo = gmo;
  bad_gmo.Version = 4;
  char buffer[100];
  XRINT32 data_length = -1;
  struct GetCase {
    const char *what;
    bool with_md;
    XRGMO *gmo;
    XRINT32 length;
    void *buffer;
    XRINT32 *data_length;
  } gets[] = {
      {"without a descriptor", false, &gmo, sizeof buffer, buffer, &data_length},
      {"without options", true, nullptr, sizeof buffer, buffer, &data_length},
      {"with options of no version known", true, &bad_gmo, sizeof buffer, buffer, &data_length},
      {"with a negative length", true, &gmo, -1, buffer, &data_length},
      {"without a buffer", true, &gmo, sizeof buffer, nullptr, &data_length},
      {"without a data length", true, &gmo, sizeof buffer, buffer, nullptr},
  };
  for (const GetCase &c : gets) {
    XRMD got;
    xr_init_md(&got, XRMD_VERSION_2);
    xr.get(hconn, hobj, c.with_md ? &got : nullptr, c.gmo, c.length, c.buffer, c.data_length, &cc, &rc);
    say(std::string("get ") + c.what);
  }

  // No room for the codes: nothing to compare but that the call returns.
  {
    XRMD got;
    xr_init_md(&got, XRMD_VERSION_2);
    xr.get(hconn, hobj, &got, &gmo, sizeof buffer, buffer, nullptr, nullptr, nullptr);
    xr.put(hconn, hobj, nullptr, &pmo, text_length, text, nullptr, nullptr);
    xr.open(hconn, nullptr, XROO_OUTPUT, &other, nullptr, nullptr);
    xr.close(hconn, nullptr, XRCO_NONE, nullptr, nullptr);
    lines.push_back("calls without codes returned");
  }

  // Handles that are no more.
  xr.close(hconn, nullptr, XRCO_NONE, &cc, &rc);
  say("close without a handle");
  XRHOBJ closed = XRHO_UNUSABLE_HOBJ;
  xr.open(hconn, &od, XROO_OUTPUT | XROO_INPUT_SHARED, &closed, &cc, &rc);
  say("second open");
  const XRHOBJ stale = closed;
  xr.close(hconn, &closed, XRCO_NONE, &cc, &rc);
  say("its close");
  xr.put(hconn, stale, &md, &pmo, text_length, text, &cc, &rc);
  say("put on the closed handle");
  {
    XRMD got;
    xr_init_md(&got, XRMD_VERSION_2);
    xr.get(hconn, stale, &got, &gmo, sizeof buffer, buffer, &data_length, &cc, &rc);
    say("get on the closed handle");
  }
  XRHOBJ again = stale;
  xr.close(hconn, &again, XRCO_NONE, &cc, &rc);
  say("close of the closed handle");
  xr.conn(qm_name, nullptr, &cc, &rc);
  say("connect without a handle");
  xr.disc(nullptr, &cc, &rc);
  say("disconnect without a handle");

  // The message put first, as it was put.
  {
    XRMD got;
    xr_init_md(&got, XRMD_VERSION_2);
    memset(buffer, 0, sizeof buffer);
    data_length = -1;
    xr.get(hconn, hobj, &got, &gmo, sizeof buffer, buffer, &data_length, &cc, &rc);
    const std::string body(buffer, data_length > 0 && data_length <= (XRINT32)sizeof buffer ? (size_t)data_length : 0);
    say("get of the message put [" + body + "]");
  }
  xr.close(hconn, &hobj, XRCO_NONE, &cc, &rc);
  say("close");
  const XRHCONN gone = hconn;
  xr.disc(&hconn, &cc, &rc);
  say("disconnect");
  xr.put(gone, stale, &md, &pmo, text_length, text, &cc, &rc);
  say("put on the ended connection");
  return lines;
}

}  // namespace xrm_test
