// The XR verbs of the server library against a real queue manager in a sandbox.
#include "xrm_sandbox.h"

#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <fstream>
#include <set>
#include <thread>

namespace {

// Runs the XR verbs end to end against the queue manager that the sandbox fixture provides. A test
// begins with one connection and one open handle on the shared queue, then checks completion
// codes, reason codes, message bodies and queue depth after its calls. Where a second party is
// needed, the test adds another connection, a thread or a forked process. The shared codes are
// overwritten by each call that receives them, so a check on them speaks of the latest such call
// only.
constexpr XRINT32 kInput = XROO_INPUT_AS_Q_DEF;
constexpr XRINT32 kInOut = XROO_INPUT_AS_Q_DEF | XROO_OUTPUT;

class XrApi : public QmSandbox {
 protected:
  void SetUp() override {
    QmSandbox::SetUp();
    hconn_ = xr_connect(kQm, &codes_);
    ASSERT_EQ(codes_.cc, XRCC_OK) << codes_.rc;
    // One handle is opened for input, output, browse and inquiry together, so tests can put, get
    // and browse and depth() can inquire without another open.
    hobj_ = xr_open(hconn_, kQueue, kInOut | XROO_BROWSE | XROO_INQUIRE, &codes_);
    ASSERT_EQ(codes_.cc, XRCC_OK) << codes_.rc;
  }
  void TearDown() override {
    // TearDown also runs after a failed SetUp, when the handle may still hold its unusable initial
    // value. The disconnect comes before the base class takes the sandbox down.
    if (hconn_ != XRHC_UNUSABLE_HCONN) XRDISC(&hconn_, &codes_.cc, &codes_.rc);
    QmSandbox::TearDown();
  }
  // Asks the queue for its current depth through the fixture's handle, which therefore has to be
  // open still. It uses codes of its own, so codes_ keeps the result of the call under test, and
  // it starts from -1 so that an unanswered inquiry cannot pass for an empty queue.
  int depth() {
    XRINT32 selector = XRIA_CURRENT_Q_DEPTH, value = -1;
    XrCodes c;
    XRINQ(hconn_, hobj_, 1, &selector, 1, &value, 0, nullptr, &c.cc, &c.rc);
    EXPECT_EQ(c.cc, XRCC_OK) << c.rc;
    return value;
  }

  XRHCONN hconn_ = XRHC_UNUSABLE_HCONN;
  XRHOBJ hobj_ = XRHO_UNUSABLE_HOBJ;
  XrCodes codes_;
};

TEST_F(XrApi, ConnectReportsUnknownAndStoppedQueueManagers) {
  XrCodes c;
  xr_connect("NOSUCH", &c);
  EXPECT_EQ(c.cc, XRCC_FAILED);
  EXPECT_EQ(c.rc, XRRC_Q_MGR_NAME_ERROR);

  std::string error;
  // QM2 is created but not started here, so the connect is expected to tell a queue manager that
  // is down from a name that does not exist.
  ASSERT_EQ(xrm::create_qm("QM2", false, 0, "", &error), xrm::kAdminOk) << error;
  xr_connect("QM2", &c);
  EXPECT_EQ(c.rc, XRRC_Q_MGR_NOT_AVAILABLE);

  // An empty name reaches the default queue manager.
  XRHCONN def = xr_connect("", &c);
  ASSERT_EQ(c.cc, XRCC_OK);
  XRDISC(&def, &c.cc, &c.rc);
  EXPECT_EQ(def, XRHC_UNUSABLE_HCONN);
}

TEST_F(XrApi, HandlesAreCheckedOnEveryCall) {
  XrCodes c;
  // Adding 100 yields a handle value this test was never given, so the call has to fail on the
  // handle itself, although the queue name is good.
  xr_open(hconn_ + 100, kQueue, kInput, &c);
  EXPECT_EQ(c.rc, XRRC_HCONN_ERROR);
  xr_put(hconn_, hobj_ + 100, "x", &c);
  EXPECT_EQ(c.rc, XRRC_HOBJ_ERROR);
  xr_get(hconn_, hobj_ + 100, 0, &c);
  EXPECT_EQ(c.rc, XRRC_HOBJ_ERROR);
  // The close works on a copy because it resets the handle it is passed. hobj_ keeps the old
  // value, and the put below shows that a stale handle is refused.
  XRHOBJ closed = hobj_;
  XRCLOSE(hconn_, &closed, XRCO_NONE, &c.cc, &c.rc);
  ASSERT_EQ(c.cc, XRCC_OK);
  EXPECT_EQ(closed, XRHO_UNUSABLE_HOBJ);
  xr_put(hconn_, hobj_, "x", &c);
  EXPECT_EQ(c.rc, XRRC_HOBJ_ERROR);
  xr_open(hconn_, "NO.SUCH.Q", kInput, &c);
  EXPECT_EQ(c.rc, XRRC_UNKNOWN_OBJECT_NAME);
}

TEST_F(XrApi, PutGeneratesMessageIdAndGetMatchesIt) {
  XRMD first, second;
  xr_put(hconn_, hobj_, "one", &codes_, 0, &first);
  xr_put(hconn_, hobj_, "two", &codes_, 0, &second);
  ASSERT_EQ(codes_.cc, XRCC_OK);
  EXPECT_NE(std::memcmp(first.MsgId, second.MsgId, XR_MSG_ID_LENGTH), 0);

  XRMD want;
  xr_init_md(&want, XRMD_VERSION_2);
  std::memcpy(want.MsgId, second.MsgId, XR_MSG_ID_LENGTH);
  // Matching on the identifier takes "two" although "one" was put first, so selection goes by
  // identifier and not by arrival order.
  EXPECT_EQ(xr_get(hconn_, hobj_, 0, &codes_, 100, nullptr, &want, XRMO_MATCH_MSG_ID), "two");
  EXPECT_EQ(std::memcmp(want.Format, XRFMT_STRING, XR_FORMAT_LENGTH), 0);
  EXPECT_EQ(want.CodedCharSetId, 819);
  // The same identifier matches nothing any more.
  xr_get(hconn_, hobj_, 0, &codes_, 100, nullptr, &want, XRMO_MATCH_MSG_ID);
  EXPECT_EQ(codes_.rc, XRRC_NO_MSG_AVAILABLE);
  // The failed match above consumed nothing: "one" is still there for a get without match options,
  // and the get after it finds the queue empty.
  EXPECT_EQ(xr_get(hconn_, hobj_, 0, &codes_), "one");
  xr_get(hconn_, hobj_, 0, &codes_);
  EXPECT_EQ(codes_.rc, XRRC_NO_MSG_AVAILABLE);
}

TEST_F(XrApi, WaitingGetEndsWithTheMessageOrItsInterval) {
  XRMD md;
  xr_init_md(&md, XRMD_VERSION_2);
  XRGMO gmo;
  xr_init_gmo(&gmo, XRGMO_VERSION_2);
  gmo.Options = XRGMO_WAIT;
  // Nothing has been put yet, so this get waits out its 50 ms and ends as an ordinary empty-queue
  // get would.
  gmo.WaitInterval = 50;
  char buffer[16];
  XRINT32 length = 0;
  XRGET(hconn_, hobj_, &md, &gmo, sizeof buffer, buffer, &length, &codes_.cc, &codes_.rc);
  EXPECT_EQ(codes_.rc, XRRC_NO_MSG_AVAILABLE);

  // The putter uses its own connection and sleeps 100 ms before putting, so that the main thread
  // is normally already waiting in its get by then.
  std::thread putter([&] {
    XrCodes c;
    XRHCONN other = xr_connect(kQm, &c);
    XRHOBJ out = xr_open(other, kQueue, XROO_OUTPUT, &c);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    xr_put(other, out, "late", &c);
    XRDISC(&other, &c.cc, &c.rc);
  });
  // With an unlimited interval the wait cannot time out, so a good completion with "late" shows
  // that the arriving message ended it.
  gmo.WaitInterval = XRWI_UNLIMITED;
  XRGET(hconn_, hobj_, &md, &gmo, sizeof buffer, buffer, &length, &codes_.cc, &codes_.rc);
  putter.join();
  EXPECT_EQ(codes_.cc, XRCC_OK);
  EXPECT_EQ(std::string(buffer, (size_t)length), "late");
}

TEST_F(XrApi, WaitingGetEndsWhenTheQueueManagerEnds) {
  std::thread stopper([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::string error;
    xrm::end_qm(kQm, &error);
  });
  // The queue stays empty, so only the end of the queue manager, about 50 ms later on the other
  // thread, can finish this wait with the stopping reason.
  xr_get(hconn_, hobj_, XRGMO_WAIT, &codes_);
  stopper.join();
  EXPECT_EQ(codes_.cc, XRCC_FAILED);
  EXPECT_EQ(codes_.rc, XRRC_Q_MGR_STOPPING);
}

// Truncation: the whole length is always reported; only an accepted truncation consumes.
TEST_F(XrApi, TruncationTable) {
  // One row per buffer size and option. For the ten-byte message, a buffer of 4 returns "0123"
  // either way, but depth_after is 1 when truncation is not accepted and 0 when it is. A buffer of
  // 0 returns no data and still reports length 10.
  struct Case {
    XRINT32 buffer;
    bool accept;
    XRINT32 cc, rc;
    const char *data;
    int depth_after;
  } cases[] = {
      {10, false, XRCC_OK, XRRC_NONE, "0123456789", 0},
      {4, false, XRCC_WARNING, XRRC_TRUNCATED_MSG_FAILED, "0123", 1},
      {4, true, XRCC_WARNING, XRRC_TRUNCATED_MSG_ACCEPTED, "0123", 0},
      {0, false, XRCC_WARNING, XRRC_TRUNCATED_MSG_FAILED, "", 1},
  };
  for (const Case &t : cases) {
    SCOPED_TRACE(testing::Message() << "buffer " << t.buffer << " accept " << t.accept);
    while (depth() > 0) xr_get(hconn_, hobj_, XRGMO_ACCEPT_TRUNCATED_MSG, &codes_, 0);
    // The queue holds exactly this one message, because the loop above has discarded what a
    // refused truncation in an earlier row left behind. Without that, depth_after would count old
    // messages too.
    xr_put(hconn_, hobj_, "0123456789", &codes_);
    XRINT32 length = 0;
    std::string got = xr_get(hconn_, hobj_, t.accept ? XRGMO_ACCEPT_TRUNCATED_MSG : 0, &codes_, t.buffer, &length);
    EXPECT_EQ(codes_.cc, t.cc);
    EXPECT_EQ(codes_.rc, t.rc);
    EXPECT_EQ(length, 10);
    EXPECT_EQ(got, t.data);
    EXPECT_EQ(depth(), t.depth_after);
  }
  XRINT32 length = 0;
  XRMD md;
  xr_init_md(&md, XRMD_VERSION_2);
  XRGMO gmo;
  xr_init_gmo(&gmo, XRGMO_VERSION_2);
  // The last row left its message on the queue, so this failure comes from the negative buffer
  // length and not from a lack of messages.
  XRGET(hconn_, hobj_, &md, &gmo, -1, nullptr, &length, &codes_.cc, &codes_.rc);
  EXPECT_EQ(codes_.rc, XRRC_BUFFER_LENGTH_ERROR);
}

TEST_F(XrApi, BrowseLeavesMessagesAndGetUnderCursorTakesOne) {
  for (const char *body : {"a", "b", "c"}) xr_put(hconn_, hobj_, body, &codes_);
  EXPECT_EQ(xr_get(hconn_, hobj_, XRGMO_BROWSE_FIRST, &codes_), "a");
  EXPECT_EQ(xr_get(hconn_, hobj_, XRGMO_BROWSE_NEXT, &codes_), "b");
  // The cursor stands on "b" after the second browse. Taking "b" leaves the cursor with no message
  // under it, so the same request then fails, yet the cursor keeps its place and the next browse
  // moves on to "c" instead of starting again at "a".
  EXPECT_EQ(xr_get(hconn_, hobj_, XRGMO_MSG_UNDER_CURSOR, &codes_), "b");
  xr_get(hconn_, hobj_, XRGMO_MSG_UNDER_CURSOR, &codes_);
  EXPECT_EQ(codes_.rc, XRRC_NO_MSG_UNDER_CURSOR);
  EXPECT_EQ(xr_get(hconn_, hobj_, XRGMO_BROWSE_NEXT, &codes_), "c");
  xr_get(hconn_, hobj_, XRGMO_BROWSE_NEXT, &codes_);
  EXPECT_EQ(codes_.rc, XRRC_NO_MSG_AVAILABLE);
  EXPECT_EQ(depth(), 2);
  // Browse needs a browse open; get needs an input open.
  XRHOBJ out = xr_open(hconn_, kQueue, XROO_OUTPUT, &codes_);
  xr_get(hconn_, out, XRGMO_BROWSE_FIRST, &codes_);
  EXPECT_EQ(codes_.rc, XRRC_NOT_OPEN_FOR_BROWSE);
  xr_get(hconn_, out, 0, &codes_);
  EXPECT_EQ(codes_.rc, XRRC_NOT_OPEN_FOR_INPUT);
}

TEST_F(XrApi, QueueTypesResolveAsTheInterceptorsExpect) {
  define("ALIAS.Q", XRQT_ALIAS, kQueue);
  define("REMOTE.Q", XRQT_REMOTE, "", "RQM", "RQ");
  define("MODEL.Q", XRQT_MODEL);

  // An alias puts to its base; an inquiry on it reports the alias.
  XRHOBJ alias = xr_open(hconn_, "ALIAS.Q", XROO_OUTPUT | XROO_INQUIRE, &codes_);
  ASSERT_EQ(codes_.cc, XRCC_OK);
  xr_put(hconn_, alias, "via alias", &codes_);
  EXPECT_EQ(xr_get(hconn_, hobj_, 0, &codes_), "via alias");
  XRINT32 selector = XRIA_Q_TYPE, type = 0;
  XRINQ(hconn_, alias, 1, &selector, 1, &type, 0, nullptr, &codes_.cc, &codes_.rc);
  EXPECT_EQ(type, XRQT_ALIAS);

  // A remote definition answers its remote names.
  XRHOBJ remote = xr_open(hconn_, "REMOTE.Q", XROO_INQUIRE, &codes_);
  ASSERT_EQ(codes_.cc, XRCC_OK);
  // Integer and character answers go to separate arrays, each filled in selector order. The type
  // is the third selector but the first integer, so one integer slot is enough, while the two
  // names take consecutive blocks of XR_NAME_LENGTH.
  XRINT32 selectors[] = {XRCA_REMOTE_Q_MGR_NAME, XRCA_REMOTE_Q_NAME, XRIA_Q_TYPE};
  XRCHAR names[2 * XR_NAME_LENGTH];
  XRINQ(hconn_, remote, 3, selectors, 1, &type, sizeof names, names, &codes_.cc, &codes_.rc);
  ASSERT_EQ(codes_.cc, XRCC_OK) << codes_.rc;
  EXPECT_EQ(std::string(names, 3), "RQM");
  EXPECT_EQ(std::string(names + XR_NAME_LENGTH, 2), "RQ");
  // Names are padded with blanks to the full block, not ended by a null, so the character after
  // "RQ" is a space.
  EXPECT_EQ(names[XR_NAME_LENGTH + 2], ' ');
  EXPECT_EQ(type, XRQT_REMOTE);

  // A model creates a temporary dynamic queue and names it in the descriptor.
  XROD od;
  XRHOBJ dyn = xr_open(hconn_, "MODEL.Q", kInOut | XROO_INQUIRE, &codes_, &od);
  ASSERT_EQ(codes_.cc, XRCC_OK) << codes_.rc;
  const std::string name = xrm::field_text(od.ObjectName, XR_NAME_LENGTH);
  // The name has to begin with "AXR." and be longer than those four characters, so the open must
  // have added a part of its own after the prefix.
  EXPECT_EQ(name.rfind("AXR.", 0), 0u) << name;
  EXPECT_GT(name.size(), 4u);
  XRHOBJ again = xr_open(hconn_, name, XROO_OUTPUT, &codes_);
  ASSERT_EQ(codes_.cc, XRCC_OK);
  xr_put(hconn_, again, "to dynamic", &codes_);
  EXPECT_EQ(xr_get(hconn_, dyn, 0, &codes_), "to dynamic");
  // The second handle is closed first, since closing dyn, the handle that created the queue, is
  // what deletes it. The open that follows shows that the name is gone.
  XRCLOSE(hconn_, &again, XRCO_NONE, &codes_.cc, &codes_.rc);
  XRCLOSE(hconn_, &dyn, XRCO_NONE, &codes_.cc, &codes_.rc);
  xr_open(hconn_, name, XROO_OUTPUT, &codes_);
  EXPECT_EQ(codes_.rc, XRRC_UNKNOWN_OBJECT_NAME) << "closing its creator deletes a temporary dynamic queue";
}

TEST_F(XrApi, ClusterQueueHostedElsewhereResolvesToItsQueueManager) {
  define("CQ", XRQT_CLUSTER, "", "CQM");
  define("CQM");  // the transmission queue toward the hosting queue manager
  XROD od;
  // Binding at open fixes the destination during this call, so the descriptor already carries the
  // resolved queue manager and queue names before anything is put.
  XRHOBJ cq = xr_open(hconn_, "CQ", XROO_OUTPUT | XROO_BIND_ON_OPEN | XROO_INQUIRE, &codes_, &od);
  ASSERT_EQ(codes_.cc, XRCC_OK) << codes_.rc;
  EXPECT_EQ(xrm::field_text(od.ResolvedQMgrName, XR_NAME_LENGTH), "CQM");
  EXPECT_EQ(xrm::field_text(od.ResolvedQName, XR_NAME_LENGTH), "CQ");
  XRINT32 selector = XRIA_Q_TYPE, type = 0;
  XRINQ(hconn_, cq, 1, &selector, 1, &type, 0, nullptr, &codes_.cc, &codes_.rc);
  EXPECT_EQ(type, XRQT_CLUSTER);
  xr_put(hconn_, cq, "clustered", &codes_);
  // The message for the remote instance waits on the queue named after the hosting queue manager,
  // and its body comes back unchanged.
  XRHOBJ xmit = xr_open(hconn_, "CQM", XROO_INPUT_AS_Q_DEF, &codes_);
  EXPECT_EQ(xr_get(hconn_, xmit, 0, &codes_), "clustered");
  // Messages cannot be got from a cluster queue hosted elsewhere: there is no local instance to
  // open for input, so the name counts as unknown.
  xr_open(hconn_, "CQ", XROO_INPUT_AS_Q_DEF | XROO_BIND_ON_OPEN, &codes_);
  EXPECT_EQ(codes_.rc, XRRC_UNKNOWN_OBJECT_NAME);
}

TEST_F(XrApi, QueueManagerInquiry) {
  XROD od;
  xr_init_od(&od, XROD_VERSION_1);
  od.ObjectType = XROT_Q_MGR;
  XRHOBJ qmgr = XRHO_UNUSABLE_HOBJ;
  XROPEN(hconn_, &od, XROO_INQUIRE | XROO_FAIL_IF_QUIESCING, &qmgr, &codes_.cc, &codes_.rc);
  ASSERT_EQ(codes_.cc, XRCC_OK);
  // The three names fill text in selector order, skipping the integer selector between them: queue
  // manager at block 0, dead-letter queue at block 1, command queue at block 2.
  XRINT32 selectors[] = {XRCA_Q_MGR_NAME, XRIA_CODED_CHAR_SET_ID, XRCA_DEAD_LETTER_Q_NAME, XRCA_COMMAND_INPUT_Q_NAME};
  XRINT32 ccsid = 0;
  XRCHAR text[3 * XR_NAME_LENGTH];
  XRINQ(hconn_, qmgr, 4, selectors, 1, &ccsid, sizeof text, text, &codes_.cc, &codes_.rc);
  ASSERT_EQ(codes_.cc, XRCC_OK) << codes_.rc;
  EXPECT_EQ(xrm::field_text(text, XR_NAME_LENGTH), kQm);
  EXPECT_EQ(ccsid, 819);
  EXPECT_EQ(xrm::field_text(text + XR_NAME_LENGTH, XR_NAME_LENGTH), "") << "no dead-letter queue was named";
  EXPECT_EQ(xrm::field_text(text + 2 * XR_NAME_LENGTH, XR_NAME_LENGTH), "SYSTEM.ADMIN.COMMAND.QUEUE");
  // A queue attribute is no valid selector on a queue manager handle, even though the handle is
  // open for inquiry.
  XRINT32 bad = XRCA_Q_NAME;
  XRINQ(hconn_, qmgr, 1, &bad, 0, nullptr, sizeof text, text, &codes_.cc, &codes_.rc);
  EXPECT_EQ(codes_.rc, XRRC_SELECTOR_ERROR);
}

TEST_F(XrApi, PutOneOpensPutsAndCloses) {
  XROD od;
  xr_init_od(&od, XROD_VERSION_1);
  xr_name(od.ObjectName, kQueue);
  XRMD md;
  xr_init_md(&md, XRMD_VERSION_1);
  XrPutMsgOptions pmo;
  xr_init_pmo(&pmo, XRPMO_VERSION_1);
  char body[] = "single";
  // The length 6 covers "single" without its terminating null. The call needs only the connection
  // and a descriptor naming the queue, no object handle.
  XRPUT1(hconn_, &od, &md, &pmo, 6, body, &codes_.cc, &codes_.rc);
  ASSERT_EQ(codes_.cc, XRCC_OK);
  EXPECT_EQ(md.Version, XRMD_VERSION_1) << "a version-1 descriptor stays version 1";
  EXPECT_EQ(xrm::field_text(pmo.ResolvedQName, XR_NAME_LENGTH), kQueue);
  EXPECT_EQ(xr_get(hconn_, hobj_, 0, &codes_), "single");
  // An unknown queue is reported by the put itself, as there is no separate open that could fail
  // first.
  xr_name(od.ObjectName, "NO.SUCH.Q");
  XRPUT1(hconn_, &od, &md, &pmo, 6, body, &codes_.cc, &codes_.rc);
  EXPECT_EQ(codes_.rc, XRRC_UNKNOWN_OBJECT_NAME);
}

TEST_F(XrApi, SyncpointCommitBackoutAndDisconnect) {
  XrCodes c;
  // A second connection is needed because the test checks what others can see of this connection's
  // uncommitted work.
  XRHCONN other = xr_connect(kQm, &c);
  XRHOBJ in = xr_open(other, kQueue, kInput, &c);

  xr_put(hconn_, hobj_, "pending", &codes_, XRPMO_SYNCPOINT);
  xr_get(other, in, 0, &c);
  EXPECT_EQ(c.rc, XRRC_NO_MSG_AVAILABLE) << "uncommitted puts are invisible";
  XRBACK(hconn_, &codes_.cc, &codes_.rc);
  EXPECT_EQ(depth(), 0);

  xr_put(hconn_, hobj_, "kept", &codes_, XRPMO_SYNCPOINT);
  XRCMIT(hconn_, &codes_.cc, &codes_.rc);
  XRMD md;
  xr_init_md(&md, XRMD_VERSION_2);
  EXPECT_EQ(xr_get(other, in, XRGMO_SYNCPOINT, &c, 100, nullptr, &md), "kept");
  // The backout returns the message to the queue, so the second get finds "kept" again, now with a
  // backout count of 1.
  XRBACK(other, &c.cc, &c.rc);
  xr_init_md(&md, XRMD_VERSION_2);
  EXPECT_EQ(xr_get(other, in, XRGMO_SYNCPOINT, &c, 100, nullptr, &md), "kept");
  EXPECT_EQ(md.BackoutCount, 1);

  // A normal disconnect commits the get.
  XRDISC(&other, &c.cc, &c.rc);
  // Had the disconnect backed the get out, "kept" would be on the queue again and the depth would
  // be 1.
  EXPECT_EQ(depth(), 0);
}

// The dead-letter queue of a new queue manager takes a message of the longest length its
// other queues allow, behind the dead-letter header.
TEST_F(XrApi, DeadLetterQueueHoldsTheLongestMessageBehindItsHeader) {
  // Opens the named queue for inquiry only, reads its maximum message length and closes it. If
  // both inquiries left their value at -1, the comparison would still fail, because the header
  // length is added to one side only.
  auto max_length = [&](const char *queue) {
    XrCodes c;
    XRHOBJ hobj = xr_open(hconn_, queue, XROO_INQUIRE, &c);
    XRINT32 selector = XRIA_MAX_MSG_LENGTH, value = -1;
    XRINQ(hconn_, hobj, 1, &selector, 1, &value, 0, nullptr, &c.cc, &c.rc);
    XRCLOSE(hconn_, &hobj, 0, &c.cc, &c.rc);
    return value;
  };
  EXPECT_EQ(max_length(XR_DEAD_LETTER_Q_NAME), max_length(kQueue) + XRDLH_LENGTH);
}

// A begin is refused while the connection has a unit in progress; a get under syncpoint that
// leaves a message too long for its buffer starts none.
TEST_F(XrApi, BeginRefusedOnlyWhileAUnitIsInProgress) {
  // Tries to begin a unit and returns the reason code. A begin with no work after it does not
  // block the next one, which is why the test can use this as a probe several times in a row.
  auto begin = [&] {
    XRBEGIN(hconn_, nullptr, &codes_.cc, &codes_.rc);
    return codes_.rc;
  };
  EXPECT_EQ(begin(), XRRC_NONE);
  xr_put(hconn_, hobj_, "a longer message", &codes_, XRPMO_SYNCPOINT);
  EXPECT_EQ(begin(), XRRC_UOW_IN_PROGRESS);
  EXPECT_EQ(codes_.cc, XRCC_FAILED);
  XRCMIT(hconn_, &codes_.cc, &codes_.rc);
  EXPECT_EQ(begin(), XRRC_NONE);

  // The buffer of 4 is too short for the 16-byte message and truncation is not accepted, so the
  // message stays and no unit starts. The later get with room for 100 bytes takes it, and from
  // then on a begin is refused.
  xr_get(hconn_, hobj_, XRGMO_SYNCPOINT, &codes_, 4);
  EXPECT_EQ(codes_.rc, XRRC_TRUNCATED_MSG_FAILED);
  EXPECT_EQ(begin(), XRRC_NONE) << "the message was left, nothing is pending";
  EXPECT_EQ(xr_get(hconn_, hobj_, XRGMO_SYNCPOINT, &codes_, 100), "a longer message");
  EXPECT_EQ(begin(), XRRC_UOW_IN_PROGRESS);
  XRBACK(hconn_, &codes_.cc, &codes_.rc);
  EXPECT_EQ(begin(), XRRC_NONE);
}

// Messages travel between processes, and a process killed inside a unit of work loses
// nothing and adds nothing.
TEST_F(XrApi, ProcessesShareQueuesAndADeadUnitOfWorkIsBackedOut) {
  xr_put(hconn_, hobj_, "committed", &codes_);
  // The child makes its own connection and leaves through a signal or _exit, so it never returns
  // into the test framework or runs the fixture's TearDown on the parent's sandbox.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    XrCodes c;
    XRHCONN h = xr_connect(kQm, &c);
    XRHOBJ o = xr_open(h, kQueue, kInOut, &c);
    std::string got = xr_get(h, o, XRGMO_SYNCPOINT, &c);
    xr_put(h, o, "uncommitted", &c, XRPMO_SYNCPOINT);
    if (got != "committed" || c.cc != XRCC_OK) _exit(2);
    // SIGKILL cannot be caught, so the child gets no chance to commit, back out or disconnect, and
    // its get and put stay an open unit of work. Exit code 2 above means that the get or put went
    // wrong before this point.
    raise(SIGKILL);
    _exit(3);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "child exited with " << WEXITSTATUS(status);
  EXPECT_EQ(depth(), 1) << "the got message is locked until its owner is found dead";

  XrCodes c;
  // Once a new connection has been made, the dead child's unit is expected to be undone:
  // "committed" can be got again and "uncommitted" never appears.
  XRHCONN fresh = xr_connect(kQm, &c);
  ASSERT_EQ(c.cc, XRCC_OK);
  XRDISC(&fresh, &c.cc, &c.rc);
  EXPECT_EQ(xr_get(hconn_, hobj_, 0, &codes_), "committed");
  xr_get(hconn_, hobj_, 0, &codes_);
  EXPECT_EQ(codes_.rc, XRRC_NO_MSG_AVAILABLE);

  pid_t putter = fork();
  if (putter == 0) {
    XrCodes pc;
    XRHCONN h = xr_connect(kQm, &pc);
    XRHOBJ o = xr_open(h, kQueue, XROO_OUTPUT, &pc);
    xr_put(h, o, "from child", &pc);
    XRDISC(&h, &pc.cc, &pc.rc);
    // The disconnect overwrites pc, so the exit status tells how the disconnect went; the put
    // itself is proved by the parent's get below.
    _exit(pc.cc == XRCC_OK ? 0 : 1);
  }
  ASSERT_EQ(waitpid(putter, &status, 0), putter);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(xr_get(hconn_, hobj_, 0, &codes_), "from child");
}

// Concurrent producers and consumers in separate processes: every message arrives exactly once.
TEST_F(XrApi, ConcurrentProcessesNeitherLoseNorDuplicateMessages) {
  constexpr int kProducers = 2, kConsumers = 2, kEach = 40;
  // Forks a child that runs the work and exits with its result; the parent gets the process id
  // back for reaping.
  auto spawn = [](const std::function<int()> &work) {
    pid_t pid = fork();
    if (pid == 0) _exit(work());
    return pid;
  };
  // Consumers take messages until they meet a "stop", which the test puts once the
  // producers are done; the wait bound only keeps a broken run from hanging.
  std::vector<pid_t> consumers, producers;
  for (int n = 0; n < kConsumers; ++n) {
    // Processes do not share memory, so each consumer records what it got in a file of its own,
    // which the parent reads afterwards.
    const std::string out = (sandbox_ / ("consumer" + std::to_string(n))).string();
    consumers.push_back(spawn([out] {
      XrCodes c;
      XRHCONN h = xr_connect(kQm, &c);
      XRHOBJ o = xr_open(h, kQueue, XROO_INPUT_SHARED, &c);
      std::ofstream file(out);
      for (;;) {
        // The descriptor and options are rebuilt for each get, because a get writes to the
        // descriptor and those values must not carry over as input to the next one.
        XRMD md;
        xr_init_md(&md, XRMD_VERSION_2);
        XRGMO gmo;
        xr_init_gmo(&gmo, XRGMO_VERSION_2);
        gmo.Options = XRGMO_WAIT;
        gmo.WaitInterval = 20000;
        char buffer[32];
        XRINT32 length = 0;
        XRGET(h, o, &md, &gmo, sizeof buffer, buffer, &length, &c.cc, &c.rc);
        if (c.cc != XRCC_OK) break;
        const std::string body(buffer, (size_t)length);
        if (body == "stop") break;
        file << body << "\n";
      }
      // The result is saved before the disconnect overwrites it. A consumer that met "stop"
      // returns 0, while one whose wait ran out returns 1. Returning also closes the file, which
      // matters because _exit flushes no buffers.
      const XRINT32 last = c.cc;
      XRDISC(&h, &c.cc, &c.rc);
      return last == XRCC_OK ? 0 : 1;
    }));
  }
  for (int n = 0; n < kProducers; ++n) {
    producers.push_back(spawn([n] {
      XrCodes c;
      XRHCONN h = xr_connect(kQm, &c);
      XRHOBJ o = xr_open(h, kQueue, XROO_OUTPUT, &c);
      // Bodies run from "0-0" to "1-39", so each of the 80 is unique and a repeated one must be a
      // second delivery.
      for (int k = 0; k < kEach && c.cc == XRCC_OK; ++k) xr_put(h, o, std::to_string(n) + "-" + std::to_string(k), &c);
      XRDISC(&h, &c.cc, &c.rc);
      return c.cc == XRCC_OK ? 0 : 1;
    }));
  }
  auto reap = [](const std::vector<pid_t> &children) {
    for (pid_t child : children) {
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
  };
  // The producers must be finished before the stops are put, or a consumer could quit with
  // messages still to come. Each consumer ends at its first stop, so one stop per consumer is
  // needed.
  reap(producers);
  for (int n = 0; n < kConsumers; ++n) xr_put(hconn_, hobj_, "stop", &codes_);
  reap(consumers);
  std::multiset<std::string> got;
  for (int n = 0; n < kConsumers; ++n) {
    std::ifstream in(sandbox_ / ("consumer" + std::to_string(n)));
    for (std::string line; std::getline(in, line);) got.insert(line);
  }
  // The multiset keeps repeats, so both checks are needed: one message lost and another delivered
  // twice would still give 80 entries, but only 79 distinct ones.
  EXPECT_EQ(got.size(), (size_t)(kProducers * kEach));
  EXPECT_EQ(std::set<std::string>(got.begin(), got.end()).size(), got.size()) << "a message was delivered twice";
  EXPECT_EQ(depth(), 0);
}

}  // namespace
