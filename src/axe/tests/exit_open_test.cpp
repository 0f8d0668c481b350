// Open and close through a queue manager that loads the exit: which decisions are asked,
// what is refused and audited, and the recipients of a privacy queue.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "axe/tests/axe_sandbox.h"
#include "common/tsxr_orskh.h"
#include "common/tsxr_proto.h"
#include "tsxr_test_files.h"

namespace {

using axe_test::kDeny;
using axe_test::kHasLevel;
using axe_test::kPermit;
using axe_test::kUnauthenticated;
using axe_test::QueuePolicy;

constexpr XRINT32 kAuditPermit = 1, kAuditDeny = 2, kAuditSuccess = 8;

class OpenTest : public AxeSandbox {
 protected:
  void SetUp() override {
    AxeSandbox::SetUp();
    if (HasFatalFailure()) return;
    XrCodes codes;
    hconn_ = Connect(&codes);
    ASSERT_EQ(codes.cc, XRCC_OK) << codes.rc;
  }
  void TearDown() override {
    if (hconn_ != XRHC_UNUSABLE_HCONN) Disconnect(&hconn_);
    AxeSandbox::TearDown();
  }
  XrCodes Open(const std::string &queue, XRINT32 options, XRHOBJ *hobj = nullptr) {
    XrCodes codes;
    XRHOBJ h = xr_open(hconn_, queue, options, &codes);
    if (hobj) *hobj = h;
    return codes;
  }
  std::vector<std::string> Actions() {
    std::vector<std::string> out;
    for (const auto &r : daemon_->Requests(0x401)) out.push_back(r.text(2) + ":" + r.text(3));
    return out;
  }
  XRHCONN hconn_ = XRHC_UNUSABLE_HCONN;
};

TEST_F(OpenTest, OptionsDecideWhichActionsAreAsked) {
  daemon_->SetQueue(kQueue, QueuePolicy{});
  struct Case {
    XRINT32 options;
    std::vector<std::string> actions;
  };
  const Case cases[] = {
      {XROO_INQUIRE, {}},
      {XROO_OUTPUT, {"APP.Q:E"}},
      {XROO_INPUT_SHARED, {"APP.Q:D"}},
      {XROO_BROWSE, {"APP.Q:D"}},
      {XROO_OUTPUT | XROO_INPUT_SHARED, {"APP.Q:E", "APP.Q:D"}},
  };
  size_t seen = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.options);
    // Set again, so that no decision is answered from what the process kept.
    daemon_->SetQueue(kQueue, QueuePolicy{});
    XRHOBJ hobj;
    XrCodes codes = Open(kQueue, c.options, &hobj);
    EXPECT_EQ(codes.cc, XRCC_OK) << codes.rc;
    std::vector<std::string> all = Actions();
    EXPECT_EQ(std::vector<std::string>(all.begin() + (long)seen, all.end()), c.actions);
    seen = all.size();
    XRCLOSE(hconn_, &hobj, 0, &codes.cc, &codes.rc);
    EXPECT_EQ(codes.cc, XRCC_OK);
  }
}

TEST_F(OpenTest, DecisionsRefuseAndAuditByTheAnswer) {
  struct Case {
    const char *what;
    uint32_t flags;
    uint32_t audit;
    uint32_t audit_status;
    XRINT32 cc, rc;
    size_t audits;
  };
  const Case cases[] = {
      {"permitted", kPermit | kHasLevel, 0, 0, XRCC_OK, 0, 0},
      {"permitted and audited", kPermit | kHasLevel, kAuditPermit, 0, XRCC_OK, 0, 1},
      {"permitted, audit cannot be written", kPermit | kHasLevel, kAuditPermit, 0x34d83999, XRCC_FAILED, 2035, 1},
      {"denied and audited", kDeny | kHasLevel, kAuditDeny, 0, XRCC_FAILED, 2035, 1},
      {"denied, only permits audited", kDeny | kHasLevel, kAuditPermit, 0, XRCC_FAILED, 2035, 0},
      {"neither permitted nor denied", kHasLevel, 0, 0, XRCC_FAILED, 2035, 0},
      {"permitted and denied", kPermit | kDeny, 0, 0, XRCC_FAILED, 2035, 0},
      {"unauthenticated on a protected queue", kPermit | kHasLevel | kUnauthenticated, 0, 0, XRCC_FAILED, 2035, 0},
      {"unauthenticated on a queue without level", kPermit | kUnauthenticated, 0, 0, XRCC_OK, 0, 0},
  };
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string queue = "DECIDE.Q" + std::to_string(n++);
    define(queue);
    QueuePolicy policy;
    policy.flags_e = c.flags;
    policy.audit = c.audit;
    daemon_->SetQueue(queue, policy);
    daemon_->SetAuditStatus(c.audit_status);
    const size_t audits_before = daemon_->Requests(0x201).size();
    XRHOBJ hobj;
    XrCodes codes = Open(queue, XROO_OUTPUT, &hobj);
    EXPECT_EQ(codes.cc, c.cc);
    EXPECT_EQ(codes.rc, c.rc);
    auto audits = daemon_->Requests(0x201);
    ASSERT_EQ(audits.size() - audits_before, c.audits);
    if (c.audits) {
      const auto &a = audits.back();
      EXPECT_EQ(a.text(1), "QM1");
      EXPECT_EQ(a.text(2), queue);
      EXPECT_EQ(a.u32(3), 0x100u);   // operation: E, access decision
      EXPECT_EQ(a.u32(4), c.flags);  // decision field
    }
    if (codes.cc == XRCC_OK) XRCLOSE(hconn_, &hobj, 0, &codes.cc, &codes.rc);
  }
}

TEST_F(OpenTest, SystemQueuesAndOtherObjectsAreExempt) {
  struct Case {
    std::string queue;
    size_t decisions;
  };
  define("system.lower.q");
  define("SYSTEM.JMS.D.X");
  daemon_->SetQueue("SYSTEM.JMS.D.X", QueuePolicy{});
  const Case cases[] = {{"SYSTEM.ADMIN.COMMAND.QUEUE", 0}, {"system.lower.q", 0}, {"SYSTEM.JMS.D.X", 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.queue);
    const size_t before = daemon_->Requests(0x401).size();
    XRHOBJ hobj;
    XrCodes codes = Open(c.queue, XROO_OUTPUT, &hobj);
    EXPECT_EQ(codes.cc, XRCC_OK) << codes.rc;
    EXPECT_EQ(daemon_->Requests(0x401).size() - before, c.decisions);
    XRCLOSE(hconn_, &hobj, 0, &codes.cc, &codes.rc);
    EXPECT_EQ(codes.cc, XRCC_OK);
  }
}

// A system name passes only when the queue it really opens is a system queue: an alias or a
// remote definition under a system name is decided as the queue it stands for, whether the
// name is opened alone or as the one record of a distribution list. Each form in a process of
// its own: a decision once made is answered from the process's cache.
class SystemNameTest : public OpenTest {
 protected:
  void SetUp() override {
    OpenTest::SetUp();
    if (HasFatalFailure()) return;
    define("SYSTEM.X.ALIAS", XRQT_ALIAS, kQueue);
    define("SYSTEM.SYS.ALIAS", XRQT_ALIAS, "SYSTEM.ADMIN.COMMAND.QUEUE");
    define("QM2");  // the transmission queue to QM2
    define("SYSTEM.X.REMOTE", XRQT_REMOTE, "", "QM2", "APP.T");
    define("SYSTEMATIC.ORDERS");
  }

  void ExpectDecidedOnTheQueueItReallyOpens(bool as_list) {
    struct Case {
      const char *queue;
      XRINT32 options, rc;
      const char *decided;  // "<queue manager>/<queue>" of the decision, or "" for none
      XRINT32 list_rc;      // as a list: this queue manager opens no lists (2085) once the exit lets one pass
    } cases[] = {
        {"SYSTEM.X.ALIAS", XROO_OUTPUT, 2035, "QM1/APP.Q", 2035},
        {"SYSTEM.X.ALIAS", XROO_INPUT_SHARED, 2035, "QM1/APP.Q", 2035},
        {"SYSTEM.X.REMOTE", XROO_OUTPUT, 2035, "QM2/APP.T", 2035},
        {"SYSTEMATIC.ORDERS", XROO_OUTPUT, 2035, "QM1/SYSTEMATIC.ORDERS", 2035},
        {"SYSTEM.SYS.ALIAS", XROO_OUTPUT, 0, "", 2085},
        {"SYSTEM.NOT.THERE", XROO_OUTPUT, 2085, "", 2085},
    };
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(c.queue) + (as_list ? " as a list of one" : ""));
      const size_t before = daemon_->Requests(0x401).size();
      XRHOBJ hobj = XRHO_UNUSABLE_HOBJ;
      XrCodes codes;
      if (as_list) {
        XROR record;
        memset(&record, 0, sizeof record);
        xr_name(record.ObjectName, c.queue);
        XROD od;
        xr_init_od(&od, XROD_VERSION_2);
        od.RecsPresent = 1;
        od.ObjectRecPtr = &record;
        XROPEN(hconn_, &od, c.options, &hobj, &codes.cc, &codes.rc);
      } else {
        codes = Open(c.queue, c.options, &hobj);
      }
      EXPECT_EQ(codes.rc, as_list ? c.list_rc : c.rc);
      const auto decisions = daemon_->Requests(0x401);
      if (c.decided[0]) {
        ASSERT_EQ(decisions.size() - before, 1u);
        EXPECT_EQ(decisions.back().text(1) + "/" + decisions.back().text(2), c.decided);
      } else {
        EXPECT_EQ(decisions.size(), before);
      }
      if (codes.cc == XRCC_OK) XRCLOSE(hconn_, &hobj, 0, &codes.cc, &codes.rc);
    }
  }
};

TEST_F(SystemNameTest, ListOfOneIsDecidedAsItsNameOpenedAlone) { ExpectDecidedOnTheQueueItReallyOpens(true); }

TEST_F(SystemNameTest, SystemNameIsDecidedOnTheQueueItReallyOpens) {
  ExpectDecidedOnTheQueueItReallyOpens(false);

  // Permitted on the queue it stands for, the alias protects as that queue does.
  QueuePolicy integrity;
  integrity.level = 1;
  daemon_->SetQueue(kQueue, integrity);
  XRHOBJ hobj;
  XrCodes codes = Open("SYSTEM.X.ALIAS", XROO_OUTPUT, &hobj);
  ASSERT_EQ(codes.cc, XRCC_OK) << codes.rc;
  xr_put(hconn_, hobj, "through the alias", &codes);
  EXPECT_EQ(codes.cc, XRCC_OK) << codes.rc;
  XRCLOSE(hconn_, &hobj, 0, &codes.cc, &codes.rc);
  axe_test::RawMessage raw = ReadRaw(kQueue);
  ASSERT_GT(raw.data.size(), 4u);
  EXPECT_EQ(memcmp(raw.data.data(), ORSKH_STRUCT_ID, 4), 0) << "stored in the clear";
}

// A server-connection agent acts for the user the channel security exit admitted; without
// one it is refused every queue, system queues too, and the log says why.
TEST_F(OpenTest, ServerConnectionAgentWithoutAnAdmittedUserIsRefusedEveryQueue) {
  daemon_->SetQueue(kQueue, QueuePolicy{});
  XrCodes codes;
  XRHCONN agent = Connect(&codes, XRXE_MCA_SVRCONN);
  ASSERT_EQ(codes.cc, XRCC_OK);
  for (const char *queue : {kQueue, "SYSTEM.ADMIN.COMMAND.QUEUE"}) {
    for (XRINT32 options : {XROO_OUTPUT, XROO_INPUT_SHARED, XROO_BROWSE}) {
      SCOPED_TRACE(std::string(queue) + " " + std::to_string(options));
      XRHOBJ hobj = xr_open(agent, queue, options, &codes);
      EXPECT_EQ(codes.cc, XRCC_FAILED);
      EXPECT_EQ(codes.rc, 2035);
      if (codes.cc == XRCC_OK) XRCLOSE(agent, &hobj, 0, &codes.cc, &codes.rc);
    }
  }
  // The queue manager itself is no queue: the agent inquires it.
  XROD od;
  xr_init_od(&od, XROD_VERSION_1);
  od.ObjectType = XROT_Q_MGR;
  XRHOBJ qmgr = XRHO_UNUSABLE_HOBJ;
  XROPEN(agent, &od, XROO_INQUIRE, &qmgr, &codes.cc, &codes.rc);
  EXPECT_EQ(codes.cc, XRCC_OK) << codes.rc;
  XRCLOSE(agent, &qmgr, 0, &codes.cc, &codes.rc);
  Disconnect(&agent);
  EXPECT_TRUE(daemon_->Requests(0x401).empty());
  std::string log;
  for (const auto &file : std::filesystem::directory_iterator(install_ / "log"))
    if (file.path().filename().string().rfind("msg__", 0) == 0) log += tsxr_test::read_file(file.path());
  EXPECT_NE(log.find("KLXDM1328E"), std::string::npos) << log;
  EXPECT_NE(log.find("refused queue APP.Q to a server-connection channel"), std::string::npos) << log;
}

// While the directory cannot be asked who the caller is, the open is left undecided (2102)
// with a record that names the directory, not refused as for an unknown caller (2035); once
// the directory answers, the open goes through.
TEST_F(OpenTest, DirectoryOutageLeavesTheOpenUndecided) {
  daemon_->SetQueue(kQueue, QueuePolicy{});
  const auto log = [this] {
    std::string text;
    for (const auto &file : std::filesystem::directory_iterator(install_ / "log"))
      if (file.path().filename().string().rfind("msg__", 0) == 0) text += tsxr_test::read_file(file.path());
    return text;
  };
  const auto count = [](const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  struct Case {
    const char *name;
    uint32_t mapping;   // the daemon's answer to every mapping
    uint32_t decision;  // the daemon's status for every decision of the caller
    XRINT32 cc, rc;
    size_t undecided_records;  // KLXDM1330E written for the open
  } const cases[] = {
      {"directory search failed", 11, 0, XRCC_FAILED, 2102, 1},
      {"mapping library not bound to the directory", 7, 0, XRCC_FAILED, 2102, 1},
      {"no user for the certificate", 13, 0, XRCC_FAILED, 2035, 0},
      {"the daemon cannot reach the directory for the decision", 0, TSXRD_UNDECIDED, XRCC_FAILED, 2102, 0},
      {"directory answers again", 0, 0, XRCC_OK, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    daemon_->SetMappingStatus(c.mapping);
    daemon_->SetPrincipalStatus("alice", c.decision);
    const size_t before = count(log(), "KLXDM1330E");
    XRHOBJ hobj;
    XrCodes codes = Open(kQueue, XROO_OUTPUT, &hobj);
    EXPECT_EQ(codes.cc, c.cc);
    EXPECT_EQ(codes.rc, c.rc);
    const std::string text = log();
    EXPECT_EQ(count(text, "KLXDM1330E") - before, c.undecided_records) << text;
    if (codes.cc == XRCC_OK) XRCLOSE(hconn_, &hobj, 0, &codes.cc, &codes.rc);
  }
}

// A daemon that goes away leaves every open undecided, the first and the next; once it is
// back, the opens are decided.
TEST_F(OpenTest, DaemonOutageLeavesEveryOpenUndecided) {
  daemon_->SetQueue(kQueue, QueuePolicy{});
  axe_test::expect_daemon_outages_leave_opens_undecided(*daemon_, [&] {
    return std::vector<XrCodes>{Open(kQueue, XROO_OUTPUT), Open(kQueue, XROO_OUTPUT)};
  });
  XRHOBJ hobj;
  XrCodes codes = Open(kQueue, XROO_OUTPUT, &hobj);
  EXPECT_EQ(codes.cc, XRCC_OK) << codes.rc;
  if (codes.cc == XRCC_OK) XRCLOSE(hconn_, &hobj, 0, &codes.cc, &codes.rc);
}

TEST_F(OpenTest, DistributionListOfOneIsThatQueueOfTwoIsRefused) {
  daemon_->SetQueue(kQueue, QueuePolicy{});
  XROR records[2];
  memset(records, 0, sizeof records);
  xr_name(records[0].ObjectName, kQueue);
  xr_name(records[1].ObjectName, "OTHER.Q");
  for (XRINT32 count : {1, 2}) {
    SCOPED_TRACE(count);
    XROD od;
    xr_init_od(&od, XROD_VERSION_2);
    od.RecsPresent = count;
    od.ObjectRecPtr = records;
    XRHOBJ hobj = XRHO_UNUSABLE_HOBJ;
    XrCodes codes;
    const size_t before = daemon_->Requests(0x401).size();
    XROPEN(hconn_, &od, XROO_OUTPUT, &hobj, &codes.cc, &codes.rc);
    auto decisions = daemon_->Requests(0x401);
    if (count == 1) {
      ASSERT_EQ(decisions.size() - before, 1u);
      EXPECT_EQ(decisions.back().text(2), kQueue);
      EXPECT_NE(codes.rc, 2035);
      if (codes.cc != XRCC_FAILED) XRCLOSE(hconn_, &hobj, 0, &codes.cc, &codes.rc);
    } else {
      EXPECT_EQ(decisions.size(), before);
      EXPECT_EQ(codes.cc, XRCC_FAILED);
      EXPECT_EQ(codes.rc, 2035);
    }
  }
}

TEST_F(OpenTest, PrivacyQueueNeedsAtLeastOneRecipient) {
  struct Case {
    const char *what;
    std::vector<std::string> recipients;
    std::set<int> missing;
    XRINT32 cc, rc;
  };
  const Case cases[] = {
      {"one from the key database", {axe_test::kBobDn}, {}, XRCC_OK, 0},
      {"two, one through the daemon", {axe_test::kBobDn, axe_test::kCarolDn}, {}, XRCC_OK, 0},
      {"some cannot be named", {axe_test::kBobDn, axe_test::kCarolDn}, {0}, XRCC_OK, 0},
      {"none can be named", {axe_test::kBobDn, axe_test::kCarolDn}, {0, 1}, XRCC_FAILED, 2035},
      {"none defined", {}, {}, XRCC_FAILED, 2035},
      {"a recipient without certificate", {axe_test::kBobDn, "CN=nobody,O=Norvane,C=ZZ"}, {}, XRCC_FAILED, 2035},
  };
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string queue = "PRIV.Q" + std::to_string(n++);
    define(queue);
    QueuePolicy policy;
    policy.level = 2;
    policy.recipients = c.recipients;
    policy.missing_recipients = c.missing;
    daemon_->SetQueue(queue, policy);
    XRHOBJ hobj;
    XrCodes codes = Open(queue, XROO_OUTPUT, &hobj);
    EXPECT_EQ(codes.cc, c.cc);
    EXPECT_EQ(codes.rc, c.rc);
    if (codes.cc == XRCC_OK) XRCLOSE(hconn_, &hobj, 0, &codes.cc, &codes.rc);
  }
  // Carol's certificate came from the daemon.
  bool asked_for_carol = false;
  for (const auto &r : daemon_->Requests(0x80D)) asked_for_carol |= r.text(0) == axe_test::kCarolDn;
  EXPECT_TRUE(asked_for_carol);
}

TEST_F(OpenTest, RecipientSemicolonsBecomeCommasUnlessEscaped) {
  define("SEMI.Q");
  QueuePolicy policy;
  policy.level = 2;
  policy.recipients = {"CN=carol;OU=Test;O=Norvane;C=ZZ", "CN=x\\;y,O=Norvane,C=ZZ"};
  policy.missing_recipients = {};
  daemon_->SetQueue("SEMI.Q", policy);
  XRHOBJ hobj;
  Open("SEMI.Q", XROO_OUTPUT, &hobj);
  std::vector<std::string> asked;
  for (const auto &r : daemon_->Requests(0x80D)) asked.push_back(r.text(0));
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0], axe_test::kCarolDn);
  EXPECT_EQ(asked[1], "CN=x\\;y,O=Norvane,C=ZZ");
}

TEST_F(OpenTest, CloseOfAnUnknownHandleIsRefused) {
  XRHOBJ hobj = 4242;
  XrCodes codes;
  XRCLOSE(hconn_, &hobj, 0, &codes.cc, &codes.rc);
  EXPECT_EQ(codes.cc, XRCC_FAILED);
  EXPECT_EQ(codes.rc, 2019);
}

TEST_F(OpenTest, SuccessfulOpenAndCloseAreAuditedWhenAsked) {
  QueuePolicy policy;
  policy.audit = kAuditSuccess;
  daemon_->SetQueue(kQueue, policy);
  XRHOBJ hobj;
  XrCodes codes = Open(kQueue, XROO_OUTPUT, &hobj);
  ASSERT_EQ(codes.cc, XRCC_OK);
  XRCLOSE(hconn_, &hobj, 0, &codes.cc, &codes.rc);
  EXPECT_EQ(codes.cc, XRCC_OK);
  auto audits = daemon_->Requests(0x201);
  ASSERT_EQ(audits.size(), 2u);
  EXPECT_EQ(audits[0].u32(3), 0x405u);
  EXPECT_EQ(audits[1].u32(3), 0x405u);
  // A close whose audit fails has closed the queue all the same: a warning, and the handle's
  // record goes with its decision handle.
  ASSERT_EQ(Open(kQueue, XROO_OUTPUT, &hobj).cc, XRCC_OK);
  const XRHOBJ closed = hobj;
  daemon_->SetAuditStatus(0x34d83999);
  XRCLOSE(hconn_, &hobj, 0, &codes.cc, &codes.rc);
  EXPECT_EQ(codes.cc, XRCC_WARNING);
  EXPECT_EQ(codes.rc, 2035);
  EXPECT_EQ(daemon_->LiveHandles(), 0u);
  hobj = closed;
  XRCLOSE(hconn_, &hobj, 0, &codes.cc, &codes.rc);
  EXPECT_EQ(codes.rc, XRRC_HOBJ_ERROR) << "closed once";
}

TEST_F(OpenTest, OpenFailedByItsAuditLeavesNoDynamicQueueBehind) {
  define("APP.MODEL", XRQT_MODEL);
  QueuePolicy policy;
  policy.audit = kAuditSuccess;
  daemon_->SetQueue("APP.MODEL", policy);
  daemon_->SetAuditStatus(0x34d83999);
  XROD od;
  xr_init_od(&od, XROD_VERSION_3);
  xr_name(od.ObjectName, "APP.MODEL");
  xr_name(od.DynamicQName, "APP.REPLY.*");
  XRHOBJ hobj = XRHO_UNUSABLE_HOBJ;
  XrCodes codes;
  XROPEN(hconn_, &od, XROO_INPUT_SHARED, &hobj, &codes.cc, &codes.rc);
  EXPECT_EQ(codes.cc, XRCC_FAILED);
  EXPECT_EQ(codes.rc, 2035);
  EXPECT_EQ(daemon_->Requests(0x201).size(), 1u);
  std::string error;
  auto store = xrm::open_qm_store(kQm, &error);
  ASSERT_TRUE(store) << error;
  for (const xrm::QueueDef &q : store->queues())
    EXPECT_EQ(q.definition_type, XRQDT_PREDEFINED) << q.name << " left behind";
}

// Finding out what a name stands for makes no queue that outlives the open: a model queue's
// dynamic queue made by the lookup goes again, whether the name is in the queue-name or the
// queue-manager field and whether the open is then refused or allowed. Refused and allowed
// each in a process of its own: a decision once made is answered from the process's cache.
class LookupTest : public OpenTest {
 protected:
  void SetUp() override {
    OpenTest::SetUp();
    if (HasFatalFailure()) return;
    define("APP.ALIAS", XRQT_ALIAS, kQueue);
    define("APP.TMODEL", XRQT_MODEL);
    xrm::QueueDef permanent;
    permanent.name = "APP.PMODEL";
    permanent.type = XRQT_MODEL;
    permanent.definition_type = XRQDT_PERMANENT_DYNAMIC;
    xrm_test::define_queue(kQm, permanent);
  }

  void ExpectNoQueueLeft(bool refused) {
    QueuePolicy policy;
    if (refused) policy.flags_e = policy.flags_d = kDeny;
    for (const char *queue : {kQueue, "APP.ALIAS", "APP.TMODEL", "APP.PMODEL", "ANY.Q"})
      daemon_->SetQueue(queue, policy);
    const std::vector<std::string> before = xrm_test::queue_names(kQm);
    for (const char *name : {kQueue, "APP.ALIAS", "APP.TMODEL", "APP.PMODEL"}) {
      for (bool qmgr_field : {false, true}) {
        SCOPED_TRACE(std::string(name) + (qmgr_field ? " as queue manager" : " as queue"));
        XROD od;
        xr_init_od(&od, XROD_VERSION_1);
        xr_name(od.ObjectName, qmgr_field ? "ANY.Q" : name);
        if (qmgr_field) xr_name(od.ObjectQMgrName, name);
        XRHOBJ hobj = XRHO_UNUSABLE_HOBJ;
        XrCodes codes;
        XROPEN(hconn_, &od, XROO_OUTPUT, &hobj, &codes.cc, &codes.rc);
        if (refused) {
          EXPECT_EQ(codes.cc, XRCC_FAILED);
          EXPECT_EQ(codes.rc, 2035);
        } else if (!qmgr_field) {
          EXPECT_EQ(codes.cc, XRCC_OK) << codes.rc;
        }
        // The application's own dynamic queue goes with its close.
        if (codes.cc != XRCC_FAILED) XRCLOSE(hconn_, &hobj, XRCO_DELETE_PURGE, &codes.cc, &codes.rc);
        EXPECT_EQ(xrm_test::queue_names(kQm), before);
      }
    }
  }
};

TEST_F(LookupTest, RefusedOpenLeavesNoQueueBehind) { ExpectNoQueueLeft(true); }

TEST_F(LookupTest, AllowedOpenLeavesNoQueueBehind) { ExpectNoQueueLeft(false); }

TEST_F(OpenTest, ChannelAgentConnectionsAreNotControlled) {
  XrCodes codes;
  XRHCONN agent = Connect(&codes, XRXE_MCA);
  ASSERT_EQ(codes.cc, XRCC_OK);
  XRHOBJ hobj = xr_open(agent, kQueue, XROO_OUTPUT, &codes);  // no policy: a decision would deny
  EXPECT_EQ(codes.cc, XRCC_OK);
  EXPECT_TRUE(daemon_->Requests(0x401).empty());
  XRCLOSE(agent, &hobj, 0, &codes.cc, &codes.rc);
  Disconnect(&agent);
  // The application's own connection is still controlled.
  EXPECT_EQ(Open(kQueue, XROO_OUTPUT).rc, 2035);
}

}  // namespace
