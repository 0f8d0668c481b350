// An API exit for the tests: logs every hook it is given, one line each, to the file that
// XRM_TEST_EXIT_LOG names. Its exit data chooses extra behaviour:
//   "skipput"  refuses every put (exit response -2, 2/2035);
//   "swap"     puts "SWAPPED" in place of the caller's data and gives the buffer back after;
//   "reenter"  opens and closes the queue manager from inside the put-before hook;
//   "suppress" ends the chain after its put-before hook;
//   "failinit" fails its initialisation.
// The first word of the data is the exit's label in the log; the first byte of the exit
// user area counts the hooks of the connection.
#include "xrc.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

char g_swapped[] = "SWAPPED";

std::string data_of(const XrExitParms *p) {
  std::string data(p->ExitData, strnlen(p->ExitData, XR_EXIT_DATA_LENGTH));
  while (!data.empty() && data.back() == ' ') data.pop_back();
  return data;
}

std::string label_of(const XrExitParms *p) {
  std::string data = data_of(p);
  return data.substr(0, data.find(' '));
}

bool wants(const XrExitParms *p, const char *word) { return data_of(p).find(word) != std::string::npos; }

void log_line(const XrExitParms *p, const std::string &text) {
  const char *path = std::getenv("XRM_TEST_EXIT_LOG");
  if (!path) return;
  if (FILE *f = std::fopen(path, "a")) {
    std::fprintf(f, "%s %s\n", label_of(p).c_str(), text.c_str());
    std::fclose(f);
  }
}

// Logs a hook with the running count kept in the user area.
void hook(XrExitParms *p, const char *name, XRINT32 cc) {
  ++p->ExitUserArea[0];
  log_line(p, std::string(name) + " n=" + std::to_string(p->ExitUserArea[0]) + " cc=" + std::to_string(cc));
}

}  // namespace

extern "C" {

void conn_hook(XrExitParms *p, XrExitContext *, XRCHAR *, XRCNO **, XRHCONN **, XRINT32 *cc, XRINT32 *) {
  hook(p, p->ExitReason == XRXR_BEFORE ? "conn.before" : "conn.after", *cc);
}

void disc_hook(XrExitParms *p, XrExitContext *, XRHCONN **, XRINT32 *cc, XRINT32 *) {
  hook(p, p->ExitReason == XRXR_BEFORE ? "disc.before" : "disc.after", *cc);
}

void open_hook(XrExitParms *p, XrExitContext *, XRHCONN *, XROD **, XRINT32 *, XRHOBJ **, XRINT32 *cc, XRINT32 *) {
  hook(p, p->ExitReason == XRXR_BEFORE ? "open.before" : "open.after", *cc);
}

void close_hook(XrExitParms *p, XrExitContext *, XRHCONN *, XRHOBJ **, XRINT32 *, XRINT32 *cc, XRINT32 *) {
  hook(p, p->ExitReason == XRXR_BEFORE ? "close.before" : "close.after", *cc);
}

void put_hook(XrExitParms *p, XrExitContext *, XRHCONN *hconn, XRHOBJ *, XRMD **, XrPutMsgOptions **, XRINT32 *length,
              void **buffer, XRINT32 *cc, XRINT32 *rc) {
  hook(p, p->ExitReason == XRXR_BEFORE ? "put.before" : "put.after", *cc);
  if (p->ExitReason == XRXR_BEFORE) {
    if (wants(p, "skipput")) {
      p->ExitResponse = XRXCC_SKIP_FUNCTION;
      p->ExitResponse2 = XRXR2_SUPPRESS_CHAIN;
      *cc = XRCC_FAILED;
      *rc = XRRC_NOT_AUTHORIZED;
    }
    if (wants(p, "suppress")) p->ExitResponse2 = XRXR2_SUPPRESS_CHAIN;
    if (wants(p, "swap")) {
      std::memcpy(p->ExitUserArea + 8, buffer, sizeof(void *));
      *buffer = g_swapped;
      *length = (XRINT32)std::strlen(g_swapped);
    }
    if (wants(p, "reenter")) {
      XROD od;
      xr_init_od(&od, XROD_VERSION_1);
      od.ObjectType = XROT_Q_MGR;
      XRHOBJ hobj = 0;
      XRINT32 occ = 0, orc = 0, ccc = 0, crc = 0;
      XROPEN(*hconn, &od, XROO_INQUIRE, &hobj, &occ, &orc);
      XRCLOSE(*hconn, &hobj, XRCO_NONE, &ccc, &crc);
      log_line(p, "reentered open cc=" + std::to_string(occ) + " close cc=" + std::to_string(ccc));
    }
  } else if (wants(p, "swap")) {
    void *original = nullptr;
    std::memcpy(&original, p->ExitUserArea + 8, sizeof(void *));
    *buffer = original;
    log_line(p, std::string("restored ") + static_cast<const char *>(original));
  }
}

void put1_hook(XrExitParms *p, XrExitContext *, XRHCONN *, XROD **, XRMD **, XrPutMsgOptions **, XRINT32 *, void **,
               XRINT32 *cc, XRINT32 *) {
  hook(p, p->ExitReason == XRXR_BEFORE ? "put1.before" : "put1.after", *cc);
}

void get_hook(XrExitParms *p, XrExitContext *, XRHCONN *, XRHOBJ *, XRMD **, XRGMO **, XRINT32 *, void **,
              XRINT32 **data_length, XRINT32 *cc, XRINT32 *rc) {
  const char *name = p->Function == XRXF_DATA_CONV_ON_GET ? "dataconv"
                     : p->ExitReason == XRXR_BEFORE       ? "get.before"
                                                          : "get.after";
  hook(p, name, *cc);
  if (p->Function == XRXF_DATA_CONV_ON_GET)
    log_line(p, "dataconv rc=" + std::to_string(*rc) + " length=" + std::to_string(**data_length));
}

void TestExitInit(XrExitParms *p, XrExitContext *context, XRINT32 *cc, XRINT32 *rc) {
  log_line(p, "init env=" + std::to_string(context->Environment));
  if (wants(p, "failinit")) {
    *cc = XRCC_FAILED;
    *rc = XRRC_API_EXIT_ERROR;
    return;
  }
  struct Row {
    XRINT32 reason, function;
    XRPFN entry;
  } rows[] = {
      {XRXR_BEFORE, XRXF_CONN, (XRPFN)conn_hook},  {XRXR_AFTER, XRXF_CONN, (XRPFN)conn_hook},
      {XRXR_BEFORE, XRXF_CONNX, (XRPFN)conn_hook}, {XRXR_AFTER, XRXF_CONNX, (XRPFN)conn_hook},
      {XRXR_BEFORE, XRXF_OPEN, (XRPFN)open_hook},  {XRXR_AFTER, XRXF_OPEN, (XRPFN)open_hook},
      {XRXR_BEFORE, XRXF_PUT, (XRPFN)put_hook},    {XRXR_AFTER, XRXF_PUT, (XRPFN)put_hook},
      {XRXR_BEFORE, XRXF_PUT1, (XRPFN)put1_hook},  {XRXR_AFTER, XRXF_PUT1, (XRPFN)put1_hook},
      {XRXR_BEFORE, XRXF_GET, (XRPFN)get_hook},    {XRXR_BEFORE, XRXF_DATA_CONV_ON_GET, (XRPFN)get_hook},
      {XRXR_AFTER, XRXF_GET, (XRPFN)get_hook},     {XRXR_BEFORE, XRXF_CLOSE, (XRPFN)close_hook},
      {XRXR_AFTER, XRXF_CLOSE, (XRPFN)close_hook}, {XRXR_BEFORE, XRXF_DISC, (XRPFN)disc_hook},
      {XRXR_AFTER, XRXF_DISC, (XRPFN)disc_hook},
  };
  for (const Row &row : rows) {
    XRXEP(p->Hconfig, row.reason, row.function, row.entry, nullptr, cc, rc);
    if (*cc != XRCC_OK) return;
  }
  std::memset(p->ExitUserArea, 0, XR_EXIT_USER_AREA_LENGTH);
}

}  // extern "C"
