// The server library in the place of the middleware's: an unchanged application (the probe)
// connects, opens, puts and closes through it; the stored messages are read through the
// middleware's own library.
#include <pwd.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <set>

#include "axe/tests/axe_sandbox.h"
#include "common/tsxr_orskh.h"
#include "common/tsxr_proto.h"
#include "idup_party.h"
#include "secxrm/tests/secxrm_sandbox.h"
#include "tsxr_test_files.h"
#include "tsxr_test_swap.h"

namespace {

namespace fs = std::filesystem;
using axe_test::kAliceDn;
using axe_test::kBobDn;
using axe_test::kCarolDn;
using axe_test::kDeny;
using axe_test::kHasLevel;
using axe_test::kPermit;
using axe_test::kUnauthenticated;
using axe_test::QueuePolicy;

const std::string kOutput = std::to_string(XROO_OUTPUT);
const std::string kInput = std::to_string(XROO_INPUT_SHARED);
const std::string kOutputInput = std::to_string(XROO_OUTPUT | XROO_INPUT_SHARED);

QueuePolicy Level(uint32_t level, std::vector<std::string> recipients = {}) {
  QueuePolicy policy;
  policy.level = level;
  policy.recipients = std::move(recipients);
  return policy;
}

// The (queue manager, queue, action) of each access decision asked.
std::vector<std::string> Decisions(axe_test::AxeFakeDaemon &daemon) {
  std::vector<std::string> out;
  for (const auto &r : daemon.Requests(0x401)) out.push_back(r.text(1) + " " + r.text(2) + " " + r.text(3));
  return out;
}

ORSKH HeaderAt(const StoredMessage &m, size_t at) {
  ORSKH header{};
  if (m.data.size() >= at + ORSKH_SIZE) memcpy(&header, m.data.data() + at, ORSKH_SIZE);
  return header;
}

std::vector<unsigned char> TokenAt(const StoredMessage &m, size_t at) {
  if (m.data.size() < at + ORSKH_SIZE + 1) return {};
  return std::vector<unsigned char>(m.data.begin() + (long)(at + ORSKH_SIZE), m.data.end() - 1);
}

using SecxrmConnect = SecxrmSandbox;

// Every connect records the queue manager it reached under its own name, which the policy
// requests of the open then name.
TEST_F(SecxrmConnect, ConnectsRecordTheQueueManagerByItsName) {
  daemon_->SetQueue(kQueue, Level(0));
  struct Case {
    const char *what;
    std::vector<std::string> calls;
    const char *connect;  // "cc rc" of the first connect
    bool opened;
  } cases[] = {
      {"named", {"conn", "QM1", "open", kQueue, kOutput}, "0 0", true},
      {"extended", {"connx", "QM1", "open", kQueue, kOutput}, "0 0", true},
      {"empty: the default queue manager", {"conn", "", "open", kQueue, kOutput}, "0 0", true},
      {"blank-padded", {"conn", std::string("QM1") + std::string(45, ' '), "open", kQueue, kOutput}, "0 0", true},
      {"blanks only: the default", {"conn", std::string(48, ' '), "open", kQueue, kOutput}, "0 0", true},
      {"other entry", {"zconn", "QM1", "open", kQueue, kOutput}, "0 0", true},
      {"unrecorded connection", {"zconnx", "QM1", "open", kQueue, kOutput}, "0 0", true},
      {"two connects, one disconnect", {"conn", "QM1", "conn", "QM1", "disc", "open", kQueue, kOutput}, "0 0", true},
      {"queue-manager group", {"conn", "*G", "open", kQueue, kOutput}, "2 2058", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const size_t before = daemon_->Requests(0x401).size();
    ProbeRun run = Probe(c.calls);
    ASSERT_EQ(run.exit_code, 0) << run.output;
    EXPECT_EQ(run.line("CONN"), std::string("CONN ") + c.connect) << run.output;
    const auto decisions = Decisions(*daemon_);
    if (c.opened) {
      EXPECT_EQ(run.line("OPEN"), "OPEN 0 0 APP.Q") << run.output << Logs();
      ASSERT_EQ(decisions.size(), before + 1);
      EXPECT_EQ(decisions.back(), "QM1 APP.Q E");
    } else {
      EXPECT_EQ(decisions.size(), before) << "no connection, no decision";
    }
  }
  for (const auto &r : daemon_->Requests(0x801)) EXPECT_EQ(r.text(0), "QM1") << "no request names queue manager \"\"";
}

// The middleware's own programs and the provisioning tool pass straight through: no daemon
// is needed, nothing is asked, and the message is stored as it was put.
TEST_F(SecxrmConnect, ExemptProgramPassesThroughWithoutTheDaemon) {
  daemon_->SetQueue(kQueue, Level(2, {kBobDn}));
  daemon_->Stop();
  const fs::path tool = install_ / "bin" / "xr2ts";
  fs::copy_file(SECXRM_PROBE, tool);
  ProbeRun run = Probe({"conn", "QM1", "open", kQueue, kOutput, "put", "in clear", "close", "disc"}, tool.string());
  ASSERT_EQ(run.exit_code, 0) << run.output;
  EXPECT_EQ(run.line("PUT"), "PUT 0 0 [XRSTR   ] [-]");
  EXPECT_TRUE(daemon_->Requests().empty());
  StoredMessage m = Take(kQueue);
  EXPECT_EQ(std::string(m.data.begin(), m.data.end()), "in clear");
}

// An API exit linked against the server library still loads into a queue manager reached
// through the swapped library: its registration goes to the original's.
TEST_F(SecxrmConnect, ApiExitLinkedAgainstTheServerLibraryStillLoads) {
  daemon_->SetQueue(kQueue, Level(0));
  define_api_exit("plain", false, SECXRM_TEST_EXIT, "TestExitInit", "1", "plain");
  const fs::path log = sandbox_ / "exit.log";
  setenv("XRM_TEST_EXIT_LOG", log.c_str(), 1);
  ProbeRun run = Probe({"conn", "QM1", "open", kQueue, kOutput, "put", "seen", "close", "disc"});
  unsetenv("XRM_TEST_EXIT_LOG");
  ASSERT_EQ(run.exit_code, 0) << run.output;
  EXPECT_EQ(run.line("PUT"), "PUT 0 0 [XRSTR   ] [-]") << run.output;
  std::ifstream in(log);
  const std::string hooks((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(hooks.find("plain"), std::string::npos) << "the exit's hooks ran: " << hooks;
}

// A process in which the library cannot work ends at its first call with status 255,
// whatever the call, before anything reaches the queue manager.
TEST_F(SecxrmConnect, FailedInitialisationEndsTheProcess) {
  struct Case {
    const char *what;
    std::function<void()> spoil;
    const char *said;  // on standard error or in the log
  } cases[] = {
      {"original missing", [&] { fs::remove(tsxr_test::original_library_file(lib_dir_, "xrm")); }, "can't load"},
      {"original lacks the entries",
       [&] {
         fs::remove(tsxr_test::original_library_file(lib_dir_, "xrm"));
         fs::copy_file(SECXRM_OTHER_LIBRARY, tsxr_test::original_library_file(lib_dir_, "xrm"));
       },
       "no entry XROPEN"},
      // An interposer as the original, this one or the client's, is refused before it is loaded.
      {"original is this library",
       [&] {
         fs::remove(tsxr_test::original_library_file(lib_dir_, "xrm"));
         fs::copy_file(SECXRM_LIBRARY, tsxr_test::original_library_file(lib_dir_, "xrm"));
       },
       " : error 40\nthe interposer library secxrm, not the middleware's"},
      {"original is the client library's interposer",
       [&] {
         fs::remove(tsxr_test::original_library_file(lib_dir_, "xrm"));
         fs::copy_file(SECXRM_CLIENT_LIBRARY, tsxr_test::original_library_file(lib_dir_, "xrm"));
       },
       " : error 40\nthe interposer library secxric32, not the middleware's"},
      // What the original library only links to is not the original: an exit module that
      // links the middleware's library finds this one again.
      {"original only links the middleware's library",
       [&] {
         fs::remove(tsxr_test::original_library_file(lib_dir_, "xrm"));
         fs::copy_file(SECXRM_TEST_EXIT, tsxr_test::original_library_file(lib_dir_, "xrm"));
       },
       "no entry XROPEN"},
      // An interposer of a release without the mark is told by the entries only interposers
      // export.
      {"original is this library without the mark",
       [&] {
         fs::remove(tsxr_test::original_library_file(lib_dir_, "xrm"));
         fs::copy_file(SECXRM_UNMARKED_LIBRARY, tsxr_test::original_library_file(lib_dir_, "xrm"));
       },
       " : error 40\nan interposer library without its mark, not the middleware's"},
      {"original is the client library's interposer without the mark",
       [&] {
         fs::remove(tsxr_test::original_library_file(lib_dir_, "xrm"));
         fs::copy_file(SECXRM_CLIENT_UNMARKED_LIBRARY, tsxr_test::original_library_file(lib_dir_, "xrm"));
       },
       " : error 40\nan interposer library without its mark, not the middleware's"},
      {"daemon stopped", [&] { daemon_->Stop(); }, "KLXDM1819E"},  // last: it stays stopped
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    c.spoil();
    for (const char *first : {"conn", "bag"}) {
      ProbeRun run = first == std::string("bag") ? Probe({"bag"}) : Probe({"conn", "QM1"});
      EXPECT_EQ(run.exit_code, 255) << run.output;
      EXPECT_TRUE(run.lines.empty() || run.output.find("CONN") == std::string::npos) << run.output;
      EXPECT_NE((run.output + Logs()).find(c.said), std::string::npos) << run.output;
    }
    // The middleware's library and the swap again for the next case.
    fs::remove(tsxr_test::original_library_file(lib_dir_, "xrm"));
    fs::remove(tsxr_test::library_file(lib_dir_, "xrm"));
    std::string error;
    ASSERT_TRUE(xrm::install_libraries(xr_dir_.string(), SECXRM_MIDDLEWARE_LIB_DIR, &error)) << error;
    ASSERT_NO_FATAL_FAILURE(tsxr_test::swap_in_library(lib_dir_, "xrm", SECXRM_LIBRARY));
  }
}

using SecxrmOpen = SecxrmSandbox;

TEST_F(SecxrmOpen, OpensDecideBeforeTheQueueIsOpened) {
  define("PRIV.Q");
  daemon_->SetQueue(kQueue, Level(1));
  QueuePolicy no_get = Level(1);
  no_get.flags_d = kDeny;
  daemon_->SetQueue("NOGET.Q", no_get);
  define("NOGET.Q");
  QueuePolicy some = Level(2, {kBobDn, kCarolDn, "CN=gone,O=Norvane,C=ZZ"});
  some.missing_recipients = {2};
  daemon_->SetQueue("PRIV.Q", some);
  define("NONE.Q");
  QueuePolicy none = Level(2, {"CN=gone,O=Norvane,C=ZZ", "CN=lost,O=Norvane,C=ZZ"});
  none.missing_recipients = {0, 1};
  daemon_->SetQueue("NONE.Q", none);
  define("SYSTEM.X.ALIAS", XRQT_ALIAS, "NOGET.Q");
  define("SYSTEM.SYS.ALIAS", XRQT_ALIAS, "SYSTEM.ADMIN.COMMAND.QUEUE");
  struct Case {
    const char *what;
    std::vector<std::string> calls;
    const char *open;                    // the OPEN line
    std::vector<std::string> decisions;  // asked by this open
  } cases[] = {
      {"queue-manager object untouched", {"openqm"}, "OPEN 0 0", {}},
      {"SYSTEM queue: no decision",
       {"open", "SYSTEM.DEAD.LETTER.QUEUE", kOutput},
       "OPEN 0 0 SYSTEM.DEAD.LETTER.QUEUE",
       {}},
      {"inquire only: no decision", {"open", kQueue, std::to_string(XROO_INQUIRE)}, "OPEN 0 0 APP.Q", {}},
      {"output and input: E then D", {"open", kQueue, kOutputInput}, "OPEN 0 0 APP.Q", {"QM1 APP.Q E", "QM1 APP.Q D"}},
      {"D denied", {"open", "NOGET.Q", kOutputInput}, "OPEN 2 2035 NOGET.Q", {"QM1 NOGET.Q E", "QM1 NOGET.Q D"}},
      {"some recipients missing", {"open", "PRIV.Q", kOutput}, "OPEN 0 0 PRIV.Q", {"QM1 PRIV.Q E"}},
      {"every recipient missing", {"open", "NONE.Q", kOutput}, "OPEN 2 2035 NONE.Q", {"QM1 NONE.Q E"}},
      // A system name is decided on the queue it really opens.
      {"system alias of a controlled queue: decided as it",
       {"open", "SYSTEM.X.ALIAS", kOutputInput},
       "OPEN 2 2035 SYSTEM.X.ALIAS",
       {"QM1 NOGET.Q E", "QM1 NOGET.Q D"}},
      {"system alias of a system queue: no decision",
       {"open", "SYSTEM.SYS.ALIAS", kOutput},
       "OPEN 0 0 SYSTEM.SYS.ALIAS",
       {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const size_t before = Decisions(*daemon_).size();
    std::vector<std::string> calls{"conn", "QM1"};
    calls.insert(calls.end(), c.calls.begin(), c.calls.end());
    calls.insert(calls.end(), {"close", "disc"});
    ProbeRun run = Probe(calls);
    ASSERT_EQ(run.exit_code, 0) << run.output;
    EXPECT_EQ(run.line("OPEN").substr(0, strlen(c.open)), c.open) << run.output;
    const auto decisions = Decisions(*daemon_);
    EXPECT_EQ(std::vector<std::string>(decisions.begin() + (long)before, decisions.end()), c.decisions);
  }
  EXPECT_EQ(daemon_->LiveHandles(), 0u);
}

// A refused open never reaches the middleware: an exclusive reader that is refused leaves the
// queue free for the next one.
TEST_F(SecxrmOpen, RefusalNeverReachesTheMiddlewaresOpen) {
  QueuePolicy no_get = Level(0);
  no_get.flags_d = kDeny;
  daemon_->SetQueue(kQueue, no_get);
  ProbeRun run = Probe({"conn", "QM1", "open", kQueue, std::to_string(XROO_INPUT_EXCLUSIVE), "disc"});
  EXPECT_EQ(run.line("OPEN"), "OPEN 2 2035 APP.Q") << run.output;
  XrCodes codes;
  XRHCONN hconn = xr_connect(kQm, &codes);
  XRHOBJ hobj = xr_open(hconn, kQueue, XROO_INPUT_EXCLUSIVE, &codes);
  EXPECT_EQ(codes.cc, XRCC_OK) << codes.rc;
  XRCLOSE(hconn, &hobj, XRCO_NONE, &codes.cc, &codes.rc);
  XRDISC(&hconn, &codes.cc, &codes.rc);
}

// Without a key database the caller is asked about unauthenticated; a queue that needs
// protection refuses it before the middleware's open.
TEST_F(SecxrmOpen, UnauthenticatedCallerIsRefusedWhereProtectionIsRequired) {
  daemon_->SetUser("", "", "");
  daemon_->SetPrincipalFlags("", kPermit | kHasLevel | kUnauthenticated);
  daemon_->SetQueue(kQueue, Level(1));
  ProbeRun run = Probe({"conn", "QM1", "open", kQueue, kOutput, "disc"});
  EXPECT_EQ(run.line("OPEN"), "OPEN 2 2035 APP.Q") << run.output;
  const std::string logs = Logs();
  EXPECT_NE(logs.find("KLXDM1624E"), std::string::npos) << logs;
  EXPECT_NE(logs.find("KLXDM1317E"), std::string::npos) << logs;
}

// Times text occurs in the logs.
size_t Count(const std::string &logs, const std::string &text) {
  size_t n = 0;
  for (size_t at = logs.find(text); at != std::string::npos; at = logs.find(text, at + 1)) ++n;
  return n;
}

// While the directory cannot be asked who the caller is, the open is left undecided (2102)
// with a record that names the directory, not refused as for an unknown caller; a DN that
// has no user still makes the caller unauthenticated. Once the directory answers, the open
// goes through.
TEST_F(SecxrmOpen, DirectoryOutageLeavesTheOpenUndecided) {
  daemon_->SetPrincipalFlags("", kPermit | kHasLevel | kUnauthenticated);
  daemon_->SetQueue(kQueue, Level(1));
  struct Case {
    const char *name;
    uint32_t mapping;   // the daemon's answer to every mapping
    uint32_t decision;  // the daemon's status for every decision of the caller
    const char *open;
    size_t undecided_records;  // KLXDM1330E written for the open
  } const cases[] = {
      {"directory search failed", 11, 0, "OPEN 2 2102 APP.Q", 1},
      {"mapping library not bound to the directory", 7, 0, "OPEN 2 2102 APP.Q", 1},
      {"no user for the certificate", 13, 0, "OPEN 2 2035 APP.Q", 0},
      {"the daemon cannot reach the directory for the decision", 0, TSXRD_UNDECIDED, "OPEN 2 2102 APP.Q", 0},
      {"directory answers again", 0, 0, "OPEN 0 0 APP.Q", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    daemon_->SetMappingStatus(c.mapping);
    daemon_->SetPrincipalStatus("alice", c.decision);
    const size_t before = Count(Logs(), "KLXDM1330E");
    ProbeRun run = Probe({"conn", "QM1", "open", kQueue, kOutput, "disc"});
    EXPECT_EQ(run.line("OPEN").substr(0, strlen(c.open)), c.open) << run.output << Logs();
    const std::string logs = Logs();
    EXPECT_EQ(Count(logs, "KLXDM1330E") - before, c.undecided_records) << logs;
    if (c.undecided_records) {
      EXPECT_NE(logs.find("user directory could not be asked"), std::string::npos) << logs;
    }
  }
}

// A daemon that goes away leaves every open of the process undecided, the first and the next;
// once it is back, the opens are decided.
TEST_F(SecxrmOpen, DaemonOutageLeavesEveryOpenUndecided) {
  daemon_->SetQueue(kQueue, Level(1));
  axe_test::expect_daemon_outages_leave_opens_undecided(*daemon_, [&] {
    ProbeRun run = Probe({"conn", "QM1", "open", kQueue, kOutput, "open", kQueue, kOutput, "disc"});
    std::vector<XrCodes> opened;
    for (size_t n = 0; n < 2; ++n) {
      XrCodes codes;
      if (sscanf(run.line("OPEN", n).c_str(), "OPEN %d %d", &codes.cc, &codes.rc) != 2) ADD_FAILURE() << run.output;
      opened.push_back(codes);
    }
    return opened;
  });
  EXPECT_EQ(Probe({"conn", "QM1", "open", kQueue, kOutput, "disc"}).line("OPEN"), "OPEN 0 0 APP.Q");
}

// A dynamic queue made from a model through the library takes the model's policy when it is
// opened again by its own name.
TEST_F(SecxrmOpen, DynamicQueueTakesItsModelsPolicy) {
  define("APP.MODEL", XRQT_MODEL);
  daemon_->SetQueue("APP.MODEL", Level(1));
  ProbeRun run =
      Probe({"conn", "QM1", "open", "APP.MODEL", kInput, "opendyn", kOutput, "put", "reply", "close", "close", "disc"});
  ASSERT_EQ(run.exit_code, 0) << run.output;
  EXPECT_EQ(run.line("OPEN", 1).substr(0, 9), "OPEN 0 0 ") << run.output;
  EXPECT_EQ(run.line("PUT"), "PUT 0 0 [XRSTR   ] [-]") << run.output;
  EXPECT_EQ(Decisions(*daemon_), (std::vector<std::string>{"QM1 APP.MODEL D", "QM1 APP.MODEL E"}));
}

// A close whose audit record cannot be written has closed the queue all the same: a warning,
// as the put gives, and what the open acquired goes back.
TEST_F(SecxrmOpen, ClosedQueueWhoseAuditFailsIsAWarning) {
  QueuePolicy policy = Level(1);
  policy.audit = ORSK_AUDIT_SUCCESS;
  daemon_->SetQueue(kQueue, policy);
  ProbeRun run = ProbeAround({"conn", "QM1", "open", kQueue, kOutput}, [&] { daemon_->SetAuditStatus(0x34d83999); },
                             {"close", "disc"});
  ASSERT_EQ(run.exit_code, 0) << run.output;
  EXPECT_EQ(run.line("OPEN"), "OPEN 0 0 APP.Q");
  EXPECT_EQ(run.line("CLOSE"), "CLOSE 1 2035") << run.output;
  EXPECT_EQ(daemon_->LiveHandles(), 0u);
}

// A system name passes only when the queue it really opens is a system queue: an alias under
// a system name is protected as its base queue.
TEST_F(SecxrmOpen, SystemNamedAliasProtectsAsItsBaseQueue) {
  define("SYSTEM.X.ALIAS", XRQT_ALIAS, kQueue);
  daemon_->SetQueue(kQueue, Level(1));
  ProbeRun run = Probe({"conn", "QM1", "open", "SYSTEM.X.ALIAS", kOutput, "put", "through the alias", "close", "disc"});
  ASSERT_EQ(run.exit_code, 0) << run.output;
  EXPECT_EQ(run.line("PUT").substr(0, 8), "PUT 0 0 ") << run.output;
  EXPECT_EQ(Decisions(*daemon_), (std::vector<std::string>{"QM1 APP.Q E"}));
  StoredMessage stored = Take(kQueue);
  ASSERT_EQ(stored.codes.cc, XRCC_OK);
  ASSERT_GT(stored.data.size(), 4u);
  EXPECT_EQ(memcmp(stored.data.data(), ORSKH_STRUCT_ID, 4), 0) << "stored in the clear";
}

using SecxrmPut = SecxrmSandbox;

// What the put stores, by the queue's protection and the caller's message.
TEST_F(SecxrmPut, PutStoresTheProtectedFormAndGivesTheCallerItsMessageBack) {
  define("INTEG.Q");
  define("PRIV.Q");
  daemon_->SetQueue(kQueue, Level(0));
  daemon_->SetQueue("INTEG.Q", Level(1));
  daemon_->SetQueue("PRIV.Q", Level(2, {kBobDn, kCarolDn}));
  trm_test::Party bob(pki_->bob, "bob");
  trm_test::Party carol(pki_->carol, "carol");
  struct Case {
    const char *what;
    const char *queue;
    const char *verb;
    const char *body;
    size_t headers;  // caller's header bytes kept in clear
    int prot_type;   // -1: stored as put
  } cases[] = {
      {"no protection", "APP.Q", "put", "plain", 0, -1},
      {"integrity", "INTEG.Q", "put", "signed", 0, ORSKH_PROT_INTEGRITY},
      {"privacy", "PRIV.Q", "put", "secret", 0, ORSKH_PROT_PRIVACY},
      {"empty body", "INTEG.Q", "put", "", 0, ORSKH_PROT_INTEGRITY},
      {"caller's header in clear", "PRIV.Q", "puth", "behind a header", 36, ORSKH_PROT_PRIVACY},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ProbeRun run = Probe({"conn", "QM1", "open", c.queue, kOutput, c.verb, c.body, "close", "disc"});
    ASSERT_EQ(run.exit_code, 0) << run.output;
    // The caller's Format fields are as it set them after the put.
    EXPECT_EQ(run.line("PUT"), c.headers ? "PUT 0 0 [XRHRF2  ] [XRSTR   ]" : "PUT 0 0 [XRSTR   ] [-]") << run.output;
    StoredMessage m = Take(c.queue);
    ASSERT_EQ(m.codes.cc, XRCC_OK);
    if (c.prot_type < 0) {
      EXPECT_EQ(std::string(m.data.begin(), m.data.end()), c.body);
      continue;
    }
    EXPECT_EQ(std::string(m.md.Format, XR_FORMAT_LENGTH), c.headers ? "XRHRF2  " : "        ");
    if (c.headers) {
      EXPECT_EQ(std::string(m.data.begin() + 20, m.data.begin() + 28), "        ") << "blanked";
    }
    const ORSKH h = HeaderAt(m, c.headers);
    EXPECT_EQ(std::string(h.StructID, 4), "TSXR");
    EXPECT_EQ(h.ProtType, c.prot_type);
    EXPECT_EQ(std::string(h.OrigFormat, 8), "XRSTR   ");
    const bool empty = std::string(c.body).empty();
    EXPECT_EQ(h.Flag, empty ? 1 : 0);
    EXPECT_EQ(h.OrigSize, empty ? ORSKH_SIZE : (tsxr_i32)strlen(c.body));
    EXPECT_EQ(m.data.back(), 0) << "pad byte";
    const auto token = TokenAt(m, c.headers);
    for (const trm_test::Party *reader : {&bob, &carol}) {
      trm_test::Unprotected u = trm_test::unprotect(*reader, token);
      ASSERT_EQ(u.status.major, 0u);
      if (!empty) {
        EXPECT_EQ(u.data, c.body);
      }
      EXPECT_NE(u.signer.find("alice"), std::string::npos);
      if (c.prot_type == ORSKH_PROT_INTEGRITY) break;
    }
  }
}

// A user whose key is on a token that the daemon will not describe to him is told so, not
// that no token is configured; nothing is put for him.
TEST_F(SecxrmPut, TokenDataTheDaemonRefusesIsLoggedAsRefused) {
  daemon_->SetQueue(kQueue, Level(1));
  daemon_->SetUser("pkcs11", "", "alice");
  daemon_->SetPkcs11Status(ORSK_CONFIG_ACCESS_DENIED);
  ProbeRun run = Probe({"conn", "QM1", "open", kQueue, kOutput, "put", "for the token", "close", "disc"});
  EXPECT_EQ(run.line("PUT").substr(0, 6), "PUT 2 ") << run.output;
  EXPECT_EQ(depth(kQueue), 0u);
  const struct passwd *me = getpwuid(geteuid());
  ASSERT_NE(me, nullptr);
  const std::string logs = Logs();
  EXPECT_NE(logs.find(std::string("KLXDM1331E   The policy daemon refused the PKCS #11 token data to user ") +
                      me->pw_name + ","),
            std::string::npos)
      << logs;
  EXPECT_EQ(logs.find("KLXDM1318I"), std::string::npos) << logs;
}

// A handle with no queue open under it is refused as the middleware refuses it (2019).
TEST_F(SecxrmPut, RefusedPutsStoreNothing) {
  daemon_->SetQueue(kQueue, Level(1));
  ProbeRun run = Probe({"conn", "QM1", "put", "no handle", "open", kQueue, std::to_string(XROO_INPUT_SHARED), "put",
                        "not for output", "disc"});
  EXPECT_EQ(run.line("PUT", 0), "PUT 2 2019 [XRSTR   ] [-]") << run.output;
  EXPECT_EQ(run.line("PUT", 1).substr(0, 6), "PUT 2 ") << run.output;
  EXPECT_EQ(depth(kQueue), 0u);
}

// A put whose audit fails after the message was stored is a warning: the caller must not put
// it again.
TEST_F(SecxrmPut, StoredMessageWhoseAuditFailsIsAWarning) {
  QueuePolicy policy = Level(1);
  policy.audit = 8;
  daemon_->SetQueue(kQueue, policy);
  ProbeRun run = ProbeAround({"conn", "QM1", "open", kQueue, kOutput}, [&] { daemon_->SetAuditStatus(0x34d83999); },
                             {"put", "stored once", "disc"});
  ASSERT_EQ(run.exit_code, 0) << run.output;
  EXPECT_EQ(run.line("OPEN"), "OPEN 0 0 APP.Q");
  EXPECT_EQ(run.line("PUT"), "PUT 1 2035 [XRSTR   ] [-]") << run.output;
  EXPECT_EQ(depth(kQueue), 1u);
  EXPECT_NE(Logs().find("KLXDM1411E"), std::string::npos);
}

// Put-one is this library's open, put and close: the message is protected (the middleware's
// put-one would store it in clear), and the queue is closed also when the put fails.
TEST_F(SecxrmPut, PutOneOpensPutsAndAlwaysCloses) {
  ASSERT_NO_FATAL_FAILURE(DefineShort("SMALL.Q", 64));
  QueuePolicy policy = Level(1);
  policy.audit = 8;
  daemon_->SetQueue(kQueue, policy);
  daemon_->SetQueue("SMALL.Q", policy);
  ProbeRun run = Probe({"conn", "QM1", "put1", kQueue, "one", "put1", "SMALL.Q", "too long once protected", "disc"});
  ASSERT_EQ(run.exit_code, 0) << run.output;
  EXPECT_EQ(run.line("PUT1", 0), "PUT1 0 0");
  EXPECT_EQ(run.line("PUT1", 1), "PUT1 2 2030") << run.output;
  StoredMessage m = Take(kQueue);
  EXPECT_EQ(std::string(HeaderAt(m, 0).StructID, 4), "TSXR");
  size_t closes = 0;
  for (const auto &r : daemon_->Requests(0x201))
    if (r.fields.size() >= 3 && r.u32(r.fields.size() - 3) == AUDIT_ACTION_XRCLOSE) ++closes;
  EXPECT_EQ(closes, 2u) << "both put-ones closed their queue";
  EXPECT_EQ(daemon_->LiveHandles(), 0u);
}

using SecxrmGet = SecxrmSandbox;

// On a queue without protection the get is the middleware's: an audit record that cannot be
// written afterwards makes it a warning, with the message delivered, not a failure for a
// message the caller no longer finds on its queue.
TEST_F(SecxrmGet, DeliveredMessageWhoseAuditFailsIsAWarning) {
  QueuePolicy policy = Level(0);
  policy.audit = ORSK_AUDIT_SUCCESS;
  daemon_->SetQueue(kQueue, policy);
  ProbeRun put = Probe({"conn", "QM1", "open", kQueue, kOutput, "put", "first", "put", "second", "disc"});
  ASSERT_EQ(put.line("PUT", 1), "PUT 0 0 [XRSTR   ] [-]") << put.output;
  ProbeRun run = ProbeAround({"conn", "QM1", "open", kQueue, kInput}, [&] { daemon_->SetAuditStatus(0x34d83999); },
                             {"get", "100", "get", "100", "get", "100", "disc"});
  ASSERT_EQ(run.exit_code, 0) << run.output;
  EXPECT_EQ(run.line("GET", 0), "GET 1 2035 5 [first]") << run.output;
  EXPECT_EQ(run.line("GET", 1), "GET 1 2035 6 [second]");
  EXPECT_EQ(run.line("GET", 2), "GET 2 2033 -1 []") << "an empty queue is told as the middleware tells it";
  EXPECT_NE(Logs().find("KLXDM1507E"), std::string::npos);
}

// Puts through the library as alice, then gets through it: the message as it was put, or,
// when it fails a check, the error-handling queue behind a dead-letter header with the
// check's reason while the caller gets 1/2109 and no data.
TEST_F(SecxrmGet, GetsDeliverCheckedMessagesAndMoveDefectiveOnes) {
  for (const char *queue : {"INTEG.Q", "PRIV.Q", "AES128.Q", "AES256.Q", "TSXR.ERRORS"}) define(queue);
  ASSERT_NO_FATAL_FAILURE(DefineShort("TINY.ERRORS", 100));
  xrm::QueueDef full;  // full from the start: it takes no message at all
  full.name = "FULL.ERRORS";
  full.max_depth = 0;
  ASSERT_NO_FATAL_FAILURE(xrm_test::define_queue(kQm, full));
  daemon_->SetQueue("INTEG.Q", Level(1));
  daemon_->SetQueue("PRIV.Q", Level(2, {kAliceDn, kBobDn}));
  QueuePolicy aes128 = Level(2, {kAliceDn}), aes256 = Level(2, {kAliceDn});
  aes128.enc = VELD_ENC_AES128;
  aes256.enc = VELD_ENC_AES256;
  daemon_->SetQueue("AES128.Q", aes128);
  daemon_->SetQueue("AES256.Q", aes256);
  struct Case {
    const char *what;
    const char *put_queue;  // where the library puts it
    const char *put;        // put or puth (behind an XRHRF2 header)
    const char *get_queue;  // where it is got from (moved there as it lies by the test)
    const char *body;
    const char *get;     // the getter's call and buffer size
    const char *got;     // the start of its GET line
    size_t left;         // messages left on get_queue
    const char *errorq;  // the daemon's error-handling queue
    size_t dead;         // messages that arrived there
    const char *logged;  // in the logs, or ""
  } cases[] = {
      {"signed round trip", "INTEG.Q", "put", "INTEG.Q", "signed body", "get 100", "GET 0 0 11 [signed body]", 0,
       "TSXR.ERRORS", 0, ""},
      {"with the caller's header", "INTEG.Q", "puth", "INTEG.Q", "after header", "get 100",
       "GET 0 0 48 [RFH ....$...\".......XRSTR   ........after header]", 0, "TSXR.ERRORS", 0, ""},
      {"privacy round trip", "PRIV.Q", "put", "PRIV.Q", "secret body", "get 100", "GET 0 0 11 [secret body]", 0,
       "TSXR.ERRORS", 0, ""},
      {"empty body", "INTEG.Q", "put", "INTEG.Q", "", "get 100", "GET 0 0 0 []", 0, "TSXR.ERRORS", 0, ""},
      {"short buffer: it stays", "INTEG.Q", "put", "INTEG.Q", "ten bytes!", "get 9", "GET 1 2080 10 [ten bytes]", 1,
       "TSXR.ERRORS", 0, ""},
      {"short buffer, truncation accepted", "INTEG.Q", "put", "INTEG.Q", "ten bytes!", "gett 9",
       "GET 1 2079 10 [ten bytes]", 0, "TSXR.ERRORS", 0, ""},
      {"privacy message on an integrity queue", "PRIV.Q", "put", "INTEG.Q", "stronger", "get 100",
       "GET 0 0 8 [stronger]", 0, "TSXR.ERRORS", 0, ""},
      {"integrity message on a privacy queue", "INTEG.Q", "put", "PRIV.Q", "weaker", "get 100", "GET 1 2109 0 []", 0,
       "TSXR.ERRORS", 1, "KLXDM1506E"},
      {"AES128 message on an AES256 queue", "AES128.Q", "put", "AES256.Q", "short key", "get 100", "GET 1 2109 0 []", 0,
       "TSXR.ERRORS", 1, "KLXDM1512E"},
      {"a browse moves nothing", "INTEG.Q", "put", "PRIV.Q", "seen only", "browse 100", "GET ", 1, "TSXR.ERRORS", 0,
       ""},
      {"the move fails: nothing lost", "INTEG.Q", "put", "PRIV.Q", "kept", "get 100", "GET 2 2063 ", 1, "TINY.ERRORS",
       0, "KLXDM1519E"},
      {"the error queue full: nothing lost, the check's reason", "INTEG.Q", "put", "PRIV.Q", "kept", "get 100",
       "GET 2 2063 ", 1, "FULL.ERRORS", 0, "error handling queue FULL.ERRORS. XR reason code (2053)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    daemon_->SetErrorQueue(c.errorq);
    ProbeRun put = Probe({"conn", "QM1", "open", c.put_queue, kOutput, c.put, c.body, "disc"});
    ASSERT_EQ(put.line("PUT").substr(0, 8), "PUT 0 0 ") << put.output;
    if (std::string(c.put_queue) != c.get_queue) {
      StoredMessage m = Take(c.put_queue);
      ASSERT_NO_FATAL_FAILURE(Store(c.get_queue, &m));
    }
    const std::string get = c.get, verb = get.substr(0, get.find(' '));
    const std::string options = std::to_string(verb == "browse" ? XROO_BROWSE : XROO_INPUT_SHARED);
    ProbeRun run = Probe({"conn", "QM1", "open", c.get_queue, options, verb, get.substr(get.find(' ') + 1), "disc"});
    ASSERT_EQ(run.exit_code, 0) << run.output;
    EXPECT_EQ(run.line("GET").substr(0, strlen(c.got)), c.got) << run.output << Logs();
    EXPECT_EQ(depth(c.get_queue), c.left);
    EXPECT_EQ(depth(c.errorq), c.dead);
    if (c.logged[0]) {
      EXPECT_NE(Logs().find(c.logged), std::string::npos) << c.logged;
    }
    if (c.dead) {
      StoredMessage dead = Take(c.errorq);
      ASSERT_EQ(dead.codes.cc, XRCC_OK);
      EXPECT_EQ(std::string(dead.md.Format, XR_FORMAT_LENGTH), "XRDEAD  ");
      XRINT32 reason = 0;
      memcpy(&reason, dead.data.data() + 8, sizeof reason);
      EXPECT_EQ(std::string(dead.data.begin(), dead.data.begin() + 4), "DLH ");
      EXPECT_EQ(reason, XRRC_SECURITY_ERROR) << "the check's reason";
    }
    while (depth(c.get_queue) > 0) Take(c.get_queue);
  }
}

// A byte changed on the queue: the getter gets 1/2109, the message lies on the error-handling
// queue, the system's when the daemon names none.
TEST_F(SecxrmGet, TamperedMessageGoesToTheErrorHandlingQueue) {
  define("INTEG.Q");
  daemon_->SetQueue("INTEG.Q", Level(1));
  ProbeRun put = Probe({"conn", "QM1", "open", "INTEG.Q", kOutput, "put", "do not change me", "disc"});
  ASSERT_EQ(put.line("PUT"), "PUT 0 0 [XRSTR   ] [-]") << put.output;
  StoredMessage m = Take("INTEG.Q");
  ASSERT_GT(m.data.size(), (size_t)ORSKH_SIZE + 40);
  m.data[ORSKH_SIZE + 30] ^= 0x01;
  memcpy(m.md.CorrelId, "the reply it belongs to.", XR_CORREL_ID_LENGTH);
  m.md.Persistence = XRPER_PERSISTENT;
  ASSERT_NO_FATAL_FAILURE(Store("INTEG.Q", &m));

  ProbeRun run = Probe({"conn", "QM1", "open", "INTEG.Q", kInput, "get", "100", "disc"});
  EXPECT_EQ(run.line("GET"), "GET 1 2109 0 []") << run.output << Logs();
  EXPECT_EQ(depth("INTEG.Q"), 0u);
  StoredMessage dead = Take("SYSTEM.DEAD.LETTER.QUEUE");
  ASSERT_EQ(dead.codes.cc, XRCC_OK);
  EXPECT_EQ(std::string(dead.md.Format, XR_FORMAT_LENGTH), "XRDEAD  ");
  // The message keeps its own identity.
  EXPECT_EQ(std::string((const char *)dead.md.MsgId, XR_MSG_ID_LENGTH),
            std::string((const char *)m.md.MsgId, XR_MSG_ID_LENGTH));
  EXPECT_EQ(std::string((const char *)dead.md.CorrelId, XR_CORREL_ID_LENGTH), "the reply it belongs to.");
  EXPECT_EQ(dead.md.Persistence, XRPER_PERSISTENT);
  ASSERT_EQ(dead.data.size(), 172 + m.data.size());
  EXPECT_EQ(std::string(dead.data.begin() + 12, dead.data.begin() + 60), "INTEG.Q" + std::string(41, ' '));
  EXPECT_EQ(std::string(dead.data.begin() + 60, dead.data.begin() + 108), "QM1" + std::string(45, ' '));
  EXPECT_TRUE(std::equal(m.data.begin(), m.data.end(), dead.data.begin() + 172)) << "the message as it lay";
  EXPECT_NE(Logs().find("KLXDM1517E"), std::string::npos);
}

// A protection type this system does not write fails the check: the dead letter carries the
// check's reason.
TEST_F(SecxrmGet, ProtectionTypeNotWrittenIsASecurityError) {
  define("INTEG.Q");
  daemon_->SetQueue("INTEG.Q", Level(1));
  ProbeRun put = Probe({"conn", "QM1", "open", "INTEG.Q", kOutput, "put", "signed as integrity", "disc"});
  ASSERT_EQ(put.line("PUT"), "PUT 0 0 [XRSTR   ] [-]") << put.output;
  StoredMessage m = Take("INTEG.Q");
  ASSERT_GT(m.data.size(), (size_t)ORSKH_SIZE);
  const tsxr_i32 unknown = ORSKH_PROT_INTEGRITY | ORSKH_PROT_PRIVACY;
  memcpy(m.data.data() + offsetof(ORSKH, ProtType), &unknown, sizeof unknown);
  ASSERT_NO_FATAL_FAILURE(Store("INTEG.Q", &m));

  ProbeRun run = Probe({"conn", "QM1", "open", "INTEG.Q", kInput, "get", "100", "disc"});
  EXPECT_EQ(run.line("GET"), "GET 1 2109 0 []") << run.output << Logs();
  StoredMessage dead = Take("SYSTEM.DEAD.LETTER.QUEUE");
  ASSERT_EQ(dead.codes.cc, XRCC_OK);
  XRINT32 reason = 0;
  memcpy(&reason, dead.data.data() + 8, sizeof reason);
  EXPECT_EQ(reason, XRRC_SECURITY_ERROR);
  EXPECT_NE(Logs().find("KLXDM1511E"), std::string::npos);
}

// A protected message that fits into the first read is judged by the same checks as a long
// one, not turned away for its size: a token the toolkit cannot unprotect is rejected as such
// at either size.
TEST_F(SecxrmGet, ShortProtectedMessageIsJudgedLikeALongOne) {
  define("INTEG.Q");
  daemon_->SetQueue("INTEG.Q", Level(1));
  ProbeRun put = Probe({"conn", "QM1", "open", "INTEG.Q", kOutput, "put", "x", "disc"});
  ASSERT_EQ(put.line("PUT"), "PUT 0 0 [XRSTR   ] [-]") << put.output;
  const StoredMessage real = Take("INTEG.Q");
  ASSERT_EQ(std::string(HeaderAt(real, 0).StructID, 4), "TSXR");
  struct Case {
    const char *what;
    size_t token;     // bytes of the crafted token behind the real header
    const char *get;  // the getter's call
  } cases[] = {
      {"short: read whole by the first read", 200, "get"},
      {"long: read in two steps", 1500, "get"},
      {"short, got with a conversion the middleware cannot make", 200, "getc"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    StoredMessage m = real;
    m.data.resize(ORSKH_SIZE);
    m.data.insert(m.data.end(), c.token, 'T');
    m.data.push_back(0);  // pad byte
    ASSERT_NO_FATAL_FAILURE(Store("INTEG.Q", &m));
    const std::string before = Logs();
    ProbeRun run = Probe({"conn", "QM1", "open", "INTEG.Q", kInput, "ccsid", "1208", c.get, "2000", "disc"});
    EXPECT_EQ(run.line("GET").substr(0, 15), "GET 1 2109 0 []") << run.output;
    const std::string logs = Logs();
    EXPECT_EQ(Count(logs, "KLXDM1520E"), Count(before, "KLXDM1520E") + 1) << "the toolkit judged the token";
    EXPECT_EQ(Count(logs, "KLXDM1502E"), 0u) << "no rejection for the size";
    EXPECT_EQ(depth("INTEG.Q"), 0u);
    EXPECT_EQ(Take("SYSTEM.DEAD.LETTER.QUEUE").data.size(), 172 + m.data.size());
  }
}

// Another reader takes the message between the first read and the read by its MsgId: the
// get starts over and delivers the next message; nothing is moved.
TEST_F(SecxrmGet, CompetingReaderMakesTheGetStartOver) {
  define("INTEG.Q");
  daemon_->SetQueue("INTEG.Q", Level(1));
  ProbeRun put =
      Probe({"conn", "QM1", "open", "INTEG.Q", kOutput, "put", std::string(1500, 'l'), "put", "second", "disc"});
  ASSERT_EQ(put.line("PUT", 1), "PUT 0 0 [XRSTR   ] [-]") << put.output;
  define_api_exit("thief", false, SECXRM_THIEF_MODULE, "thief_init", "0", "");
  setenv("AXE_THIEF_QUEUE", "INTEG.Q", 1);
  setenv("AXE_THIEF_TIMES", "1", 1);
  ProbeRun run = Probe({"conn", "QM1", "open", "INTEG.Q", kInput, "get", "100", "disc"});
  unsetenv("AXE_THIEF_QUEUE");
  unsetenv("AXE_THIEF_TIMES");
  EXPECT_EQ(run.line("GET"), "GET 0 0 6 [second]") << run.output << Logs();
  EXPECT_EQ(depth("INTEG.Q"), 0u) << "the thief took the first";
  EXPECT_EQ(depth("SYSTEM.DEAD.LETTER.QUEUE"), 0u);
}

// Getter processes compete for the messages of a queue whose successful gets are audited:
// every message is delivered once, and the records of successful gets are those of the
// deliveries, each written by the process that delivered the message, whatever the get's
// options.
TEST_F(SecxrmGet, CompetingGettersAuditOnlyWhatEachDelivered) {
  define("INTEG.Q");
  QueuePolicy policy = Level(1);
  policy.audit = ORSK_AUDIT_SUCCESS;
  daemon_->SetQueue("INTEG.Q", policy);
  constexpr int kMessages = 24, kGetters = 4;
  for (const axe_test::GetMode &mode : axe_test::kGetModes) {
    SCOPED_TRACE(mode.name);
    std::vector<std::string> put, puts = {"conn", "QM1", "open", "INTEG.Q", kOutput};
    for (int i = 0; i < kMessages; ++i) {
      put.push_back(std::string(mode.name) + " message " + std::to_string(i));
      puts.insert(puts.end(), {"put", put.back()});
    }
    puts.push_back("disc");
    ASSERT_EQ(Probe(puts).exit_code, 0);
    ASSERT_EQ(depth("INTEG.Q"), (size_t)kMessages);
    const size_t records_before = axe_test::successful_get_records(*daemon_).size();

    // Each getter opens the queue, waits for the others, then gets until it could have had
    // them all.
    const fs::path go = sandbox_ / "go";
    fs::remove(go);
    std::vector<std::string> gets = {"conn", "QM1", "open", "INTEG.Q", kInput, "pause", go.string()};
    for (int i = 0; i < kMessages; ++i) {
      if (mode.short_buffer > 0)
        gets.insert(gets.end(), {"geto", std::to_string(mode.options), std::to_string(mode.short_buffer)});
      gets.insert(gets.end(), {"geto", std::to_string(mode.options), "4096"});
      if (mode.options & XRGMO_SYNCPOINT) gets.push_back("cmit");
    }
    gets.push_back("disc");
    std::vector<std::pair<pid_t, fs::path>> getters;
    for (int g = 0; g < kGetters; ++g) {
      const fs::path output = sandbox_ / ("getter" + std::to_string(g) + ".out");
      getters.emplace_back(StartProbe(gets, "", {}, output), output);
    }
    for (const auto &[pid, output] : getters)
      for (int tries = 0; tries < 600 && tsxr_test::read_file(output).find("OPEN ") == std::string::npos; ++tries)
        usleep(100000);
    std::ofstream(go.string()) << "go\n";

    std::vector<std::string> bodies;
    std::map<uint32_t, size_t> deliveries;  // by the process that delivered them
    for (const auto &[pid, output] : getters) {
      ProbeRun run = FinishProbe(pid, output);
      EXPECT_EQ(run.exit_code, 0) << run.output;
      for (const std::string &line : run.lines) {
        if (mode.short_buffer > 0 && line.rfind("GET 1 ", 0) == 0) {
          EXPECT_EQ(line.rfind("GET 1 2080 ", 0), 0u) << "the message stays for a buffer too short: " << line;
        }
        if (line.rfind("GET 0 0 ", 0) != 0) continue;
        bodies.push_back(line.substr(line.find('[') + 1, line.rfind(']') - line.find('[') - 1));
        ++deliveries[(uint32_t)pid];
      }
    }
    std::sort(bodies.begin(), bodies.end());
    std::sort(put.begin(), put.end());
    EXPECT_EQ(bodies, put) << "each message delivered once";
    EXPECT_EQ(depth("INTEG.Q"), 0u);
    EXPECT_EQ(depth("SYSTEM.DEAD.LETTER.QUEUE"), 0u);
    std::vector<axe_test::GetRecord> records = axe_test::successful_get_records(*daemon_);
    records.erase(records.begin(), records.begin() + (long)records_before);
    std::map<uint32_t, size_t> recorded;
    std::set<std::string> ids;
    for (const axe_test::GetRecord &record : records) {
      ++recorded[record.pid];
      ids.insert(record.msg_id);
    }
    EXPECT_EQ(recorded, deliveries) << "as many records from each process as it delivered";
    EXPECT_EQ(records.size(), (size_t)kMessages);
    EXPECT_EQ(ids.size(), (size_t)kMessages) << "one record for each message";
  }
}

// A message that fails its checks while the error-handling queue cannot take it blocks no
// getter, whatever it does after a failed get: one that backs out each failed get under
// syncpoint, one that commits each get and one without syncpoint are each handed the valid
// messages behind it.
TEST_F(SecxrmGet, UnmovableRejectionBlocksNoGetter) {
  define("INTEG.Q");
  daemon_->SetQueue("INTEG.Q", Level(1));
  axe_test::UnmovableRoute route;
  route.put_bad = [&](const std::vector<unsigned char> &bad) {
    StoredMessage m;
    xr_init_md(&m.md, XRMD_VERSION_2);
    m.data = bad;
    ASSERT_NO_FATAL_FAILURE(Store("INTEG.Q", &m));
  };
  route.put_valid = [&](const std::string &body) {
    ProbeRun run = Probe({"conn", "QM1", "open", "INTEG.Q", kOutput, "put", body, "disc"});
    ASSERT_EQ(run.line("PUT", 0), "PUT 0 0 [XRSTR   ] [-]") << run.output;
  };
  route.get = [&](const axe_test::GetterHabit &habit, int gets) {
    std::vector<std::string> calls = {"conn",
                                      "QM1",
                                      "open",
                                      "INTEG.Q",
                                      kInput,
                                      "habit",
                                      std::to_string(habit.options),
                                      "4096",
                                      std::to_string(habit.batch),
                                      habit.back_out_failures ? "1" : "0",
                                      habit.warnings_fail ? "1" : "0",
                                      habit.later_without_syncpoint ? "1" : "0",
                                      std::to_string(gets),
                                      "disc"};
    ProbeRun run = Probe(calls);
    EXPECT_EQ(run.exit_code, 0) << run.output;
    std::vector<axe_test::GetAnswer> answers;
    size_t unit_start = 0;
    for (const std::string &line : run.lines) {
      if (line.rfind("CMIT", 0) == 0 || line.rfind("BACK", 0) == 0) {
        for (size_t n = unit_start; n < answers.size(); ++n)
          answers[n].backed_out =
              line[0] == 'B' && (axe_test::options_of(habit, (int)(n - unit_start)) & XRGMO_SYNCPOINT);
        unit_start = answers.size();
      }
      axe_test::GetAnswer answer;
      if (sscanf(line.c_str(), "GET %d %d", &answer.cc, &answer.rc) != 2) continue;
      answer.body = line.substr(line.find('[') + 1, line.rfind(']') - line.find('[') - 1);
      answers.push_back(answer);
    }
    return answers;
  };
  route.take = [&](const std::string &queue) { return Take(queue); };
  route.logs = [&] { return Logs(); };
  axe_test::expect_unmovable_rejection_blocks_no_getter(kQm, "INTEG.Q", route);
}

// A conversion the caller asks for is made on the message as it was put, by the middleware's
// data conversion.
TEST_F(SecxrmGet, GetConvertsTheMessageAsPutWhenAsked) {
  define("PRIV.Q");
  daemon_->SetQueue("PRIV.Q", Level(2, {kAliceDn}));
  struct Case {
    const char *what;
    const char *ccsid;  // the getter's
    const char *got;
  } cases[] = {
      {"into UTF-8", "1208", "GET 0 0 5 [caf..] 1208"},
      {"already in the CCSID asked for", "819", "GET 0 0 4 [caf.] 819"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ProbeRun run = Probe({"conn", "QM1", "open", "PRIV.Q", kOutput, "ccsid", "819", "put", "caf\xe9", "close", "open",
                          "PRIV.Q", kInput, "ccsid", c.ccsid, "getc", "100", "disc"});
    ASSERT_EQ(run.exit_code, 0) << run.output;
    EXPECT_EQ(run.line("PUT"), "PUT 0 0 [XRSTR   ] [-]") << run.output;
    EXPECT_EQ(run.line("GET"), c.got) << run.output << Logs();
    EXPECT_EQ(depth("PRIV.Q"), 0u);
  }
  // Behind a header whose integers are converted by nobody, the message comes back labelled
  // with the encoding its integers are in, not the one asked for.
  ProbeRun run = Probe({"conn", "QM1", "open", "PRIV.Q", kOutput, "puth", "caf", "close", "open", "PRIV.Q", kInput,
                        "encoding", "273", "getc", "100", "disc"});
  ASSERT_EQ(run.exit_code, 0) << run.output;
  const std::string got = run.line("GET");
  ASSERT_GT(got.size(), 20u) << run.output << Logs();
  EXPECT_EQ(got.rfind("GET 0 0 39 [RFH ", 0), 0u) << got;
  EXPECT_EQ(got.substr(got.size() - 17), " 819 546 02000000") << got;
}

// A get inside a unit of work the application already has in progress leaves on the queue
// what the same program leaves through the middleware's own library: under syncpoint it joins
// the unit; without, its message is gone however the unit ends (commit, back-out, or the
// process ending without a disconnect, which the next connect backs out).
TEST_F(SecxrmGet, GetInsideTheApplicationsUnitLeavesWhatTheMiddlewareAloneLeaves) {
  define("INTEG.Q");
  daemon_->SetQueue("INTEG.Q", Level(1));
  const std::string syncpoint = std::to_string(XRGMO_SYNCPOINT), no_syncpoint = std::to_string(XRGMO_NO_SYNCPOINT);
  const std::string second(3000, 'B');  // the first is read whole at once, the second twice
  // What the program got and then what was left on the queue; libraries: the folder it loads.
  auto run = [&](const std::string &options, const std::string &end, const fs::path &libraries) {
    std::vector<std::string> calls = {"conn", "QM1",  "open",    "INTEG.Q", kOutputInput, "put",   "AAAA", "put",
                                      second, "geto", syncpoint, "4096",    "geto",       options, "4096"};
    if (end != "end") calls.insert(calls.end(), {end, "disc"});
    std::vector<std::string> seen;
    for (const ProbeRun &r : {Probe(calls, "", libraries), Probe({"conn", "QM1", "open", "INTEG.Q", kInput, "get",
                                                                  "4096", "get", "4096", "get", "4096", "disc"},
                                                                 "", libraries)}) {
      EXPECT_EQ(r.exit_code, 0) << r.output;
      for (const std::string &line : r.lines)
        if (line.rfind("GET ", 0) == 0 || line.rfind("CMIT ", 0) == 0 || line.rfind("BACK ", 0) == 0)
          seen.push_back(line.substr(0, 40));
    }
    return seen;
  };
  for (const std::string &options : {syncpoint, no_syncpoint, std::string("0")}) {
    for (const std::string end : {"cmit", "back", "end"}) {
      SCOPED_TRACE(options + " " + end);
      const std::vector<std::string> alone = run(options, end, SECXRM_MIDDLEWARE_LIB_DIR);
      EXPECT_EQ(run(options, end, {}), alone) << Logs();
      EXPECT_EQ(depth("INTEG.Q"), 0u);
      EXPECT_EQ(depth("SYSTEM.DEAD.LETTER.QUEUE"), 0u);
    }
  }
}

// The library as an application drives it: its answers to odd calls and to threads sharing a
// handle are those of the middleware's own library, run with the same program.
using SecxrmApplication = SecxrmSandbox;

// What the application printed, without the notice the product's serviceability gives on
// standard error when it finds no routing file of its own.
std::vector<std::string> AppLines(const ProbeRun &run) {
  std::vector<std::string> lines;
  for (const std::string &line : run.lines)
    if (line.rfind("KIRO routing file ", 0) != 0) lines.push_back(line);
  return lines;
}

TEST_F(SecxrmApplication, OddCallsAnswerAsTheMiddlewareDoes) {
  daemon_->SetQueue(kQueue, Level(1));
  ProbeRun own = Probe({"odd", "QM1", kQueue}, SECXRM_APP, SECXRM_MIDDLEWARE_LIB_DIR);
  ASSERT_EQ(own.exit_code, 0) << own.output;
  ProbeRun secured = Probe({"odd", "QM1", kQueue}, SECXRM_APP);
  ASSERT_EQ(secured.exit_code, 0) << secured.output;
  EXPECT_EQ(AppLines(secured), AppLines(own)) << secured.output;
  EXPECT_EQ(depth(kQueue), 0u);
  // What the middleware answers, for the record.
  for (const char *line : {"get without a data length 2 2010", "open without a descriptor 2 2044",
                           "put on the closed handle 2 2019", "get of the message put [left where it is] 0 0"})
    EXPECT_NE(std::find(own.lines.begin(), own.lines.end(), line), own.lines.end()) << line;
}

TEST_F(SecxrmApplication, ThreadsPuttingWhileTheHandleIsClosedGetTheMiddlewaresAnswers) {
  daemon_->SetQueue(kQueue, Level(1));
  ProbeRun own = Probe({"threads", "QM1", kQueue}, SECXRM_APP, SECXRM_MIDDLEWARE_LIB_DIR);
  ASSERT_EQ(own.exit_code, 0) << own.output;
  EXPECT_EQ(AppLines(own), (std::vector<std::string>{"CLOSE 0 0", "PUT 0 0", "PUT 2 2019"})) << own.output;
  delete_queue(kQueue);
  define(kQueue);
  ProbeRun secured = Probe({"threads", "QM1", kQueue}, SECXRM_APP);
  ASSERT_EQ(secured.exit_code, 0) << secured.output;
  EXPECT_EQ(AppLines(secured), AppLines(own)) << secured.output;
  // Every message stored, however late its put came, is protected.
  ASSERT_GT(depth(kQueue), 0u);
  XrCodes codes;
  XRHCONN hconn = xr_connect(kQm, &codes);
  for (StoredMessage m = axe_test::take_message(hconn, kQueue); m.codes.cc == XRCC_OK;
       m = axe_test::take_message(hconn, kQueue))
    EXPECT_EQ(std::string(HeaderAt(m, 0).StructID, 4), "TSXR");
  XRDISC(&hconn, &codes.cc, &codes.rc);
  EXPECT_EQ(depth(kQueue), 0u);
}

// A program that connects and then forks: each process has its own link to the daemon, and
// every answer in either is the one the program gets unforked. The audited decisions come
// with credentials handles, so every open asks the daemon.
TEST_F(SecxrmApplication, ForkedProcessesEachGetTheirOwnAnswers) {
  QueuePolicy audited = Level(1);
  audited.audit = ORSK_AUDIT_PERMIT | ORSK_AUDIT_DENY | ORSK_AUDIT_SUCCESS | ORSK_AUDIT_FAILURE;
  daemon_->SetQueue(kQueue, audited);
  QueuePolicy refused = audited;
  refused.flags_e = kDeny;
  daemon_->SetQueue("NOPUT.Q", refused);
  define("NOPUT.Q");
  ProbeRun once = Probe({"once", "QM1", kQueue, "NOPUT.Q"}, SECXRM_APP);
  ASSERT_EQ(once.exit_code, 0) << once.output;
  const std::vector<std::string> answers = {"CLOSE 0 0 APP.Q",     "CONN 0 0",     "DISC 0 0", "OPEN 0 0 APP.Q",
                                            "OPEN 2 2035 NOPUT.Q", "PUT 0 0 APP.Q"};
  const auto of = [](const ProbeRun &run, const std::string &who) {
    std::vector<std::string> lines;
    for (const std::string &line : AppLines(run))
      if (line.rfind(who + " ", 0) == 0) lines.push_back(line.substr(who.size() + 1));
    return lines;
  };
  EXPECT_EQ(of(once, "parent"), answers) << once.output;
  ProbeRun forked = Probe({"fork", "QM1", kQueue, "NOPUT.Q"}, SECXRM_APP);
  ASSERT_EQ(forked.exit_code, 0) << forked.output;
  EXPECT_EQ(of(forked, "first"), answers) << forked.output;
  EXPECT_EQ(of(forked, "child"), answers) << forked.output;
  EXPECT_EQ(of(forked, "parent"), answers) << forked.output;
  EXPECT_EQ(Logs().find("KLXDM1827E"), std::string::npos) << Logs();
  // A message of each round: the unforked run's, the first round and each process's.
  EXPECT_EQ(depth(kQueue), (1u + 20) + (1 + 20 + 20));
  EXPECT_EQ(daemon_->LiveHandles(), 0u);
}

}  // namespace
