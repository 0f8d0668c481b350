// The queue side of xr2ts against a real queue manager: which queues get objects, the
// command server down, the error queue's creation.
#include <gtest/gtest.h>

#include "tools/xr2ts/objsync.h"
#include "xrc_bags.h"
#include "xrm_sandbox.h"

namespace {

// Defines queues in a sandbox queue manager and checks which of them the enumeration keeps, how it
// fails, and what the creation of the error queue reports; the reply-queue name test runs without
// a queue manager. The fixture's all_kept asks for the four queue types in turn and collects them
// in one vector, so results are grouped by type. Tests that need the command server start it
// themselves, because one test depends on its being down.
TEST(ObjsyncFilterTest, AdminReplyQueues) {
  struct Case {
    const char *name;
    bool admin_reply;
  } cases[] = {
      {"XRAI", false}, {"XRAI.REPLY", true}, {"XRAIX", true}, {"xrai.reply", false}, {"APP.Q", false},
  };
  for (const auto &c : cases) EXPECT_EQ(objsync_is_admin_reply_queue(c.name), c.admin_reply) << c.name;
}

class ObjsyncQueuesTest : public QmSandbox {
 protected:
  void define_def(const xrm::QueueDef &def) { xrm_test::define_queue(kQm, def); }
  // A fatal assertion leaves only this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
  // stop the test as well.
  void command_server(bool running) {
    std::string error;
    if (running)
      ASSERT_EQ(xrm::start_command_server(kQm, &error), xrm::kAdminOk) << error;
    else
      ASSERT_EQ(xrm::end_command_server(kQm, &error), xrm::kAdminOk) << error;
  }
  std::vector<std::string> all_kept(std::string *qmgr) {
    std::vector<std::string> queues;
    // The same string goes into each call: if it starts empty, the first call fills it and the
    // others connect by that name.
    for (XRINT32 type : {XRQT_LOCAL, XRQT_ALIAS, XRQT_REMOTE, XRQT_MODEL})
      EXPECT_EQ(objsync_enum_queues(qmgr, type, &queues), 0u) << type;
    return queues;
  }
};

TEST_F(ObjsyncQueuesTest, OnlyApplicationQueuesAreKeptInTypeOrder) {
  ASSERT_NO_FATAL_FAILURE(command_server(true));
  // APP.Q (local) exists already; the rest covers every filter.
  // The system queues are the interceptors' own: "SYSTEM." with its dot, in any case.
  for (const char *local : {"XRAI", "XRAI.REPLY", "SYSTEM.APP", "SYSTEM.JMS.D.IN", "SYSTEM.JMS.ND.IN", "system.mine",
                            "SYSTEMATIC.ORDERS", "SYSTEM", "A/B"}) {
    // Of these names XRAI.REPLY, SYSTEM.APP and system.mine are dropped. The two SYSTEM.JMS queues
    // are kept despite their prefix, SYSTEM and SYSTEMATIC.ORDERS because they lack the dot. "A/B"
    // comes back as "A?B".
    xrm::QueueDef def;
    def.name = local;
    ASSERT_NO_FATAL_FAILURE(define_def(def));
  }
  xrm::QueueDef xmit;
  xmit.name = "TO.QM2";
  // The usage alone excludes this queue, as its name would pass. The remote queue below also names
  // it as its transmission queue.
  xmit.usage = XRUS_TRANSMISSION;
  ASSERT_NO_FATAL_FAILURE(define_def(xmit));
  xrm::QueueDef alias;
  alias.name = "APP.ALIAS";
  alias.type = XRQT_ALIAS;
  alias.target = kQueue;
  ASSERT_NO_FATAL_FAILURE(define_def(alias));
  xrm::QueueDef remote;
  remote.name = "APP.REMOTE";
  remote.type = XRQT_REMOTE;
  remote.remote_qm = "QM2";
  remote.remote_q = "THERE";
  remote.xmit_q = "TO.QM2";
  ASSERT_NO_FATAL_FAILURE(define_def(remote));
  // The definition is reused with only the name and the remote queue changed, so the blank first
  // character is what drops these two.
  remote.name = "BLANK.REMOTE";
  remote.remote_q = "";
  ASSERT_NO_FATAL_FAILURE(define_def(remote));
  remote.name = "SPACE.REMOTE";
  remote.remote_q = " X";
  ASSERT_NO_FATAL_FAILURE(define_def(remote));
  xrm::QueueDef model;
  model.name = "APP.MODEL";
  model.type = XRQT_MODEL;
  ASSERT_NO_FATAL_FAILURE(define_def(model));

  std::string qmgr = kQm;
  std::vector<std::string> kept = all_kept(&qmgr);
  // The last three entries, one each of alias, remote and model, stay unsorted, so their type
  // order is still checked. Only the seven local queues before them are sorted.
  std::sort(kept.begin(), kept.end() - 3);  // locals come in the store's order
  EXPECT_EQ(kept, (std::vector<std::string>{"A?B", "APP.Q", "SYSTEM", "SYSTEM.JMS.D.IN", "SYSTEM.JMS.ND.IN",
                                            "SYSTEMATIC.ORDERS", "XRAI", "APP.ALIAS", "APP.REMOTE", "APP.MODEL"}));
}

TEST_F(ObjsyncQueuesTest, EmptyNameTakesTheConnectedQueueManagersName) {
  ASSERT_NO_FATAL_FAILURE(command_server(true));
  std::string qmgr;
  std::vector<std::string> kept = all_kept(&qmgr);
  EXPECT_EQ(qmgr, kQm);
  EXPECT_EQ(kept, std::vector<std::string>{kQueue});
}

TEST_F(ObjsyncQueuesTest, StoppedCommandServerOrQueueManagerFailsTheStep) {
  std::string qmgr = kQm;
  std::vector<std::string> queues;
  // The command server was not started in this test. The connection itself works, which is why
  // this status differs from the one for an unknown queue manager below.
  EXPECT_EQ(objsync_enum_queues(&qmgr, XRQT_LOCAL, &queues), OBJSYNC_ST_NO_CMD_SERVER);
  tsxr_u32 status = 0;
  EXPECT_EQ(objsync_create_error_queue(qmgr, "NEW.ERRQ", &status), 1);
  EXPECT_EQ(status, OBJSYNC_ERRQ_FAILED);

  std::string unknown = "NO.SUCH.QM";
  EXPECT_EQ(objsync_enum_queues(&unknown, XRQT_LOCAL, &queues), OBJSYNC_ST_CONNECT);
  EXPECT_TRUE(queues.empty());
}

TEST_F(ObjsyncQueuesTest, ErrorQueueIsCreatedOrFoundAsData) {
  ASSERT_NO_FATAL_FAILURE(command_server(true));
  // The rows build on each other: the second TSXR.ERRORS finds the queue the first one created.
  // The long name has 52 characters and reaches the create command uncut.
  struct Case {
    const char *name;
    int result;
    tsxr_u32 status;
  } cases[] = {
      {"TSXR.ERRORS", 0, OBJSYNC_ERRQ_CREATED},
      {"TSXR.ERRORS", 0, OBJSYNC_ERRQ_EXISTS},
      {"SYSTEM.DEAD.LETTER.QUEUE", 0, OBJSYNC_ERRQ_EXISTS},
      // A generic-looking name is a name like any other, never a pattern.
      {"APP*", 0, OBJSYNC_ERRQ_CREATED},
      {"", 1, OBJSYNC_ERRQ_FAILED},
      {"A.NAME.LONGER.THAN.FORTY.EIGHT.CHARACTERS.IS.REFUSED", 1, OBJSYNC_ERRQ_FAILED},
  };
  for (const auto &c : cases) {
    tsxr_u32 status = 0;
    EXPECT_EQ(objsync_create_error_queue(kQm, c.name, &status), c.result) << c.name;
    EXPECT_EQ(status, c.status) << c.name;
  }
  std::string qmgr = kQm;
  std::vector<std::string> kept = all_kept(&qmgr);
  std::sort(kept.begin(), kept.end());
  // "APP*" is listed as a queue of its own beside APP.Q, and the dead-letter queue is left out as
  // a system queue. Neither failed row left a queue behind.
  EXPECT_EQ(kept, (std::vector<std::string>{"APP*", "APP.Q", "TSXR.ERRORS"}));
}

}  // namespace
