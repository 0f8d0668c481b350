// Queue-name resolution and queue-manager queries against a queue manager of the middleware
// layer; the resolution type comes from a scripted daemon.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "qm_store.h"
#include "tsxr_test_registry.h"
#include "util/stubs/tests/orsk_stubs_fake_daemon.h"
#include "util/xr/orsk_util.h"
#include "util/xr/orsk_xr_entries.h"
#include "xrm_sandbox.h"
#include "xrm_test_queues.h"

namespace {

// Runs the queue-name functions against a sandbox queue manager, with a fake daemon that supplies
// the resolution type. SetUp lays out the install, connects first to the daemon and then to the
// queue manager, and defines one queue for each kind the tests need. Resolve scripts a daemon
// reply and makes one call; tests that expect no daemon request, or a failed one, call the
// functions directly. The tests share the connection handle, the daemon and the process-wide entry
// table, so TearDown must undo all three.
class ResolveTest : public QmSandbox {
 protected:
  void SetUp() override {
    QmSandbox::SetUp();
    // An ASSERT inside the helper returns only from the helper; this wrapper makes its failure end
    // SetUp too.
    ASSERT_NO_FATAL_FAILURE(tsxr_test::lay_out_install(sandbox_));
    auto install = sandbox_ / "install";
    // lay_out_install only records the install path, so the folder that is to hold the daemon's
    // port file is made here, before the daemon gets that path.
    std::filesystem::create_directories(install / "ipc");
    ASSERT_EQ(orsk_calls_init(), 0);
    // A short pause keeps the tests quick in which the daemon closes each connection or is gone.
    orsk_calls_set_retry_pause_ms(20);
    daemon_ = std::make_unique<FakeDaemon>(install / "ipc" / "TSXRdaemon.port");
    daemon_->Start();
    ASSERT_EQ(orsk_connect_server(), 0u);

    const OrskXrEntries entries = orsk_xr_linked_entries();
    // The calls under test reach the middleware through this table; with it cleared they fail, as
    // WithoutEntryPointsEveryCallFails shows.
    orsk_xr_set_entries(&entries);
    XrCodes codes;
    hconn_ = xr_connect(kQm, &codes);
    ASSERT_EQ(codes.cc, XRCC_OK);

    define("MODEL.Q", XRQT_MODEL);
    define("ALIAS.Q", XRQT_ALIAS, kQueue);
    define("RQM", XRQT_LOCAL);  // transmission queue to RQM
    define("REMOTE.Q", XRQT_REMOTE, "", "RQM", "RQ");
    // It names a remote queue manager but no remote queue, so it can stand for a queue manager:
    // QM.ALIAS is looked up as RQM.
    define("QM.ALIAS", XRQT_REMOTE, "", "RQM", "");
    define("CLUSTER.Q", XRQT_CLUSTER, "", "RQM");
  }
  void TearDown() override {
    XRINT32 cc, rc;
    // Called as a linked function and not through the table, so it still disconnects after a test
    // has cleared the entries.
    XRDISC(&hconn_, &cc, &rc);
    orsk_xr_set_entries(nullptr);
    // The client side ends before the daemon object goes, and the sandbox that holds the port
    // file's folder is torn down last.
    orsk_calls_term();
    daemon_.reset();
    QmSandbox::TearDown();
  }

  struct Result {
    int status;
    XRINT32 type, reason;
    std::string queue, qmgr;
  };
  // The reply must be scripted before the call, because the call itself asks the daemon. Both
  // buffers start as "x", so an output that was never written shows up as "x" and not as an empty
  // name.
  Result Resolve(const std::string &queue, int resolution, XRINT32 options = XROO_OUTPUT) {
    daemon_->Script(FakeDaemon::Reply(reply_frame(0x802, 0, {u32_field((uint32_t)resolution)})));
    Result r{};
    char q[ORSK_UTIL_NAME_BUFFER] = "x", m[ORSK_UTIL_NAME_BUFFER] = "x";
    r.status = orsk_util_resolve_qname(hconn_, queue.c_str(), kQm, options, &r.type, q, m, &r.reason);
    r.queue = q;
    r.qmgr = m;
    return r;
  }

  // TearDown runs even when SetUp stopped early; it then passes this value to XRDISC and not an
  // uninitialised handle.
  XRHCONN hconn_ = XRHC_UNUSABLE_HCONN;
  std::unique_ptr<FakeDaemon> daemon_;
};

TEST_F(ResolveTest, PolicyAppliesToTheQueueThatHoldsTheMessages) {
  struct Case {
    std::string queue;
    int resolution;
    int type;
    const char *out_queue, *out_qmgr;
  };
  // The padded row is 5 + 43 = 48 characters long, a name that fills its field, and must come back
  // without the blanks. The resolution type changes the answer only for the remote queue: with 0
  // it stays REMOTE.Q at QM1, with 1 it becomes RQ at RQM. The alias keeps its own name even with
  // 1.
  const Case cases[] = {
      {"APP.Q", 0, XRQT_LOCAL, "APP.Q", "QM1"},        {"APP.Q" + std::string(43, ' '), 1, XRQT_LOCAL, "APP.Q", "QM1"},
      {"MODEL.Q", 1, XRQT_MODEL, "MODEL.Q", "QM1"},    {"ALIAS.Q", 1, XRQT_ALIAS, "ALIAS.Q", "QM1"},
      {"REMOTE.Q", 0, XRQT_REMOTE, "REMOTE.Q", "QM1"}, {"REMOTE.Q", 1, XRQT_REMOTE, "RQ", "RQM"},
  };
  for (const Case &c : cases) {
    Result r = Resolve(c.queue, c.resolution);
    EXPECT_EQ(r.status, 0) << c.queue << " reason " << r.reason;
    EXPECT_EQ(r.type, c.type) << c.queue;
    EXPECT_EQ(r.queue, c.out_queue) << c.queue;
    EXPECT_EQ(r.qmgr, c.out_qmgr) << c.queue;
  }
  // The model's open made a temporary dynamic queue; closing it removed it again.
  XrCodes codes;
  xr_open(hconn_, "AXR.*", XROO_INQUIRE, &codes);
  EXPECT_EQ(codes.cc, XRCC_FAILED);
}

TEST_F(ResolveTest, ClusterQueueResolvesToTheInstanceBoundAtOpen) {
  // Resolution type 0 is enough here to get RQM, whereas REMOTE.Q with type 0 stays at QM1.
  Result r = Resolve("CLUSTER.Q", 0, XROO_OUTPUT | XROO_FAIL_IF_QUIESCING);
  EXPECT_EQ(r.status, 0) << r.reason;
  EXPECT_EQ(r.type, XRQT_CLUSTER);
  EXPECT_EQ(r.queue, "CLUSTER.Q");
  EXPECT_EQ(r.qmgr, "RQM");
  // Opened for input, the queue hosted elsewhere cannot be bound: status 1 and a reason.
  Result input = Resolve("CLUSTER.Q", 0, XROO_INPUT_SHARED);
  EXPECT_EQ(input.status, ORSK_UTIL_FAILED);
  EXPECT_NE(input.reason, 0);
}

// A system name is exempt only when what the middleware really opens is a system queue (or a
// dynamic queue of a system model, which the test open does not leave behind); otherwise it
// names the queue it stands for. No daemon is asked.
TEST_F(ResolveTest, SystemNameIsJudgedByTheQueueItReallyOpens) {
  define("SYSTEM.X.ALIAS", XRQT_ALIAS, kQueue);
  define("SYSTEM.S.ALIAS", XRQT_ALIAS, "SYSTEM.DEAD.LETTER.QUEUE");
  define("SYSTEM.X.REMOTE", XRQT_REMOTE, "", "RQM", "RQ");
  // Filled in by hand because the definition type has to be set. A permanent dynamic queue left
  // behind by the test open would show in the comparison of queue names below.
  xrm::QueueDef permanent;
  permanent.name = "SYSTEM.PERM.MODEL";
  permanent.type = XRQT_MODEL;
  permanent.definition_type = XRQDT_PERMANENT_DYNAMIC;
  xrm_test::define_queue(kQm, permanent);
  struct Case {
    const char *queue;
    XRINT32 options;
    // The prefix counts only with its dot, so SYSTEMATIC.Q is no system name. The open options
    // matter as well: SYSTEM.X.REMOTE is controlled as RQ at RQM for output, but refused for
    // input.
    OrskSystemName outcome;
    XRINT32 reason;
    // Filled only for a controlled name; for the other outcomes both buffers must still be empty.
    const char *out_queue, *out_qmgr;
  } cases[] = {
      {"APP.Q", XROO_OUTPUT, ORSK_NOT_A_SYSTEM_NAME, 0, "", ""},
      {"SYSTEMATIC.Q", XROO_OUTPUT, ORSK_NOT_A_SYSTEM_NAME, 0, "", ""},
      {"SYSTEM.DEAD.LETTER.QUEUE", XROO_INPUT_SHARED, ORSK_SYSTEM_NAME_EXEMPT, 0, "", ""},
      {"SYSTEM.S.ALIAS", XROO_OUTPUT, ORSK_SYSTEM_NAME_EXEMPT, 0, "", ""},
      {"SYSTEM.DEFAULT.MODEL.QUEUE", XROO_INPUT_SHARED, ORSK_SYSTEM_NAME_EXEMPT, 0, "", ""},
      {"SYSTEM.PERM.MODEL", XROO_INPUT_SHARED, ORSK_SYSTEM_NAME_EXEMPT, 0, "", ""},
      {"SYSTEM.X.ALIAS", XROO_INPUT_SHARED, ORSK_SYSTEM_NAME_CONTROLLED, 0, "APP.Q", "QM1"},
      {"SYSTEM.X.REMOTE", XROO_OUTPUT, ORSK_SYSTEM_NAME_CONTROLLED, 0, "RQ", "RQM"},
      {"SYSTEM.NO.SUCH.Q", XROO_OUTPUT, ORSK_SYSTEM_NAME_REFUSED, XRRC_UNKNOWN_OBJECT_NAME, "", ""},
      {"SYSTEM.X.REMOTE", XROO_INPUT_SHARED, ORSK_SYSTEM_NAME_REFUSED, XRRC_OPTION_NOT_VALID_FOR_TYPE, "", ""},
  };
  // Taken after the definitions above, so that only queues made by the opens can make a
  // difference.
  const std::vector<std::string> before = xrm_test::queue_names(kQm);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.queue);
    // Built anew for each row, so nothing an earlier open wrote into it carries over.
    XROD od;
    xr_init_od(&od, XROD_VERSION_1);
    xr_name(od.ObjectName, c.queue);
    XRINT32 type = 0, reason = 0;
    char q[ORSK_UTIL_NAME_BUFFER] = "", m[ORSK_UTIL_NAME_BUFFER] = "";
    EXPECT_EQ(orsk_util_system_name_open(hconn_, &od, c.options, kQm, &type, q, m, &reason), c.outcome);
    EXPECT_EQ(reason, c.reason);
    EXPECT_STREQ(q, c.out_queue);
    EXPECT_STREQ(m, c.out_qmgr);
  }
  EXPECT_TRUE(daemon_->Requests().empty());
  EXPECT_EQ(xrm_test::queue_names(kQm), before) << "a dynamic queue was left behind";

  // A distribution list is no single queue, whatever its object name.
  XROD list;
  xr_init_od(&list, XROD_VERSION_2);
  xr_name(list.ObjectName, "SYSTEM.DEAD.LETTER.QUEUE");
  // The name is one the table above finds exempt, so the outcome here comes from the descriptor
  // being a list.
  list.RecsPresent = 1;
  XRINT32 type = 0, reason = 0;
  char q[ORSK_UTIL_NAME_BUFFER], m[ORSK_UTIL_NAME_BUFFER];
  EXPECT_EQ(orsk_util_system_name_open(hconn_, &list, XROO_OUTPUT, kQm, &type, q, m, &reason), ORSK_NOT_A_SYSTEM_NAME);
}

TEST_F(ResolveTest, UnknownQueueKeepsTheMiddlewaresReason) {
  Result r = Resolve("NO.SUCH.Q", 1);
  EXPECT_EQ(r.status, ORSK_UTIL_OPEN_FAILED);
  EXPECT_EQ(r.reason, XRRC_UNKNOWN_OBJECT_NAME);
}

// The resolution type is the policy's: without it nothing is resolved, and the open is left
// undecided (2102), never failed as the application's own fault (2195), whether the daemon
// answered a failure, closed the connection at every try of the link, or is gone.
TEST_F(ResolveTest, WithoutTheResolutionTypeTheOpenIsLeftUndecided) {
  struct Case {
    const char *what;
    std::function<void()> daemon;
  } const cases[] = {
      {"the daemon answers a failure", [&] { daemon_->Script(FakeDaemon::Reply(reply_frame(0x802, TSXR_XRD(222)))); }},
      {"the daemon closes the connection at every try", [] {}},
      {"nothing listens any more", [&] { daemon_->Stop(); }},
  };
  // The order matters: the first row's single reply is used up by its own call, which leaves the
  // second row with none, and the last row stops the daemon for good.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    c.daemon();
    // Starting at -1 shows that the failing call itself sets the type to 0.
    XRINT32 type = -1, reason = 0;
    char q[48], m[48];
    EXPECT_EQ(orsk_util_resolve_qname(hconn_, "APP.Q", kQm, XROO_OUTPUT, &type, q, m, &reason), ORSK_UTIL_FAILED);
    EXPECT_EQ(reason, XRRC_RESOURCE_PROBLEM);
    EXPECT_EQ(type, 0);
  }
}

TEST_F(ResolveTest, WithoutEntryPointsEveryCallFails) {
  orsk_xr_set_entries(nullptr);
  Result r = Resolve("APP.Q", 0);
  EXPECT_EQ(r.status, ORSK_UTIL_OPEN_FAILED);
  EXPECT_EQ(r.reason, XRRC_UNEXPECTED_ERROR);
  char name[ORSK_UTIL_QMGR_NAME_BUFFER];
  EXPECT_EQ(orsk_util_query_name_from_qmgr(hconn_, XRCA_Q_MGR_NAME, name), ORSK_UTIL_QMGR_OPEN_FAILED);
}

TEST_F(ResolveTest, NamedQueueManagerIsLookedUpAmongTheQueues) {
  struct Case {
    const char *named;
    int type;
    const char *out_qmgr;
  };
  // QM.ALIAS gives the manager it points to, and RQM, a local queue, gives its own name. OTHER.QM
  // matches no queue and is returned unchanged with type 0.
  const Case cases[] = {{"QM.ALIAS", XRQT_REMOTE, "RQM"}, {"RQM", XRQT_LOCAL, "RQM"}, {"OTHER.QM", 0, "OTHER.QM"}};
  for (const Case &c : cases) {
    XRINT32 type = -1, reason = 0;
    char q[ORSK_UTIL_NAME_BUFFER], m[ORSK_UTIL_NAME_BUFFER];
    EXPECT_EQ(orsk_util_resolve_qname2(hconn_, "TARGET.Q   ", c.named, &type, q, m, &reason), 0) << c.named;
    EXPECT_EQ(type, c.type) << c.named;
    EXPECT_STREQ(q, "TARGET.Q");
    EXPECT_STREQ(m, c.out_qmgr);
    // The status is still 0 in this case, so a caller must not take a nonzero reason alone for a
    // failure.
    if (c.type == 0) {
      EXPECT_EQ(reason, XRRC_UNKNOWN_OBJECT_NAME);
    }
  }
  EXPECT_EQ(daemon_->RequestCount(), 0u);
}

TEST_F(ResolveTest, QueueManagerAttributes) {
  char name[ORSK_UTIL_QMGR_NAME_BUFFER];
  ASSERT_EQ(orsk_util_query_name_from_qmgr(hconn_, XRCA_Q_MGR_NAME, name), 0);
  EXPECT_STREQ(name, "QM1");
  // A queue attribute is turned down with a status of its own, distinct from the one for a queue
  // manager that cannot be opened.
  EXPECT_EQ(orsk_util_query_name_from_qmgr(hconn_, XRCA_Q_NAME, name), ORSK_UTIL_NOT_SUPPORTED);
  XRINT32 ccsid = 0;
  ASSERT_EQ(orsk_util_query_long_from_qmgr(hconn_, XRIA_CODED_CHAR_SET_ID, &ccsid), 0);
  EXPECT_EQ(ccsid, 819);
}

TEST_F(ResolveTest, QueueOpenTest) {
  XRINT32 reason = -1;
  EXPECT_EQ(orsk_util_check_queue_open(hconn_, kQueue, &reason), 0);
  EXPECT_EQ(orsk_util_check_queue_open(hconn_, "NO.SUCH.Q", &reason), 1);
  EXPECT_EQ(reason, XRRC_UNKNOWN_OBJECT_NAME);
  EXPECT_EQ(orsk_util_check_queue_open(hconn_, nullptr, &reason), 1);
  // The call before left another reason in the variable, so 0 proves that the null name's failure
  // overwrote it.
  EXPECT_EQ(reason, 0);
}

}  // namespace
