// The get engine run directly over a queue manager of the middleware layer, as an interposer
// runs it: a message that is not protected, read from a protected queue, is rejected; the
// dead-letter header's reason depends on the route's choice, what the caller learns does not.
// And the strength rule of the checks, how often a repeated failure is logged, and the
// messages that could not be moved.
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "util/get/orsk_get_engine.h"
#include "util/get/orsk_repeat_limit.h"
#include "util/get/orsk_unmoved.h"
#include "util/stubs/orsk_stubs.h"
#include "util/xr/orsk_contexts.h"
#include "util/xr/orsk_qmhconn.h"
#include "util/xr/orsk_util.h"
#include "util/xr/orsk_xr_entries.h"
#include "xrm_sandbox.h"

namespace {

class GetEngineTest : public QmSandbox {
 protected:
  void SetUp() override {
    QmSandbox::SetUp();
    XrCodes codes;
    hconn_ = xr_connect(kQm, &codes);
    ASSERT_EQ(codes.cc, XRCC_OK);
    hobj_ = xr_open(hconn_, kQueue, XROO_INPUT_SHARED | XROO_OUTPUT | XROO_BROWSE, &codes);
    ASSERT_EQ(codes.cc, XRCC_OK);
    xr_put(hconn_, hobj_, "hello", &codes);
    ASSERT_EQ(codes.cc, XRCC_OK);
  }
  void TearDown() override {
    XRINT32 cc, rc;
    XRCLOSE(hconn_, &hobj_, XRCO_NONE, &cc, &rc);
    XRDISC(&hconn_, &cc, &rc);
    orsk_xr_set_entries(nullptr);
    QmSandbox::TearDown();
  }

  // One get through the engine on hconn and hobj, with the caller's options and buffer (100
  // bytes unless given), for the message of that id when one is given.
  static XrCodes EngineGet(XRHCONN hconn, XRHOBJ hobj, const char *errorq, bool reason_in_header, XRINT32 options,
                           XRINT32 *data_length, std::vector<char> *given = nullptr, const XRBYTE *msg_id = nullptr) {
    XRMD md;
    xr_init_md(&md, XRMD_VERSION_2);
    if (msg_id) memcpy(md.MsgId, msg_id, sizeof md.MsgId);
    XRGMO gmo;
    xr_init_gmo(&gmo, XRGMO_VERSION_2);
    gmo.Options = options;
    gmo.MatchOptions = msg_id ? XRMO_MATCH_MSG_ID : XRMO_NONE;
    std::vector<char> own(100);
    std::vector<char> &caller = given ? *given : own;
    void *buffer = caller.data();
    XRINT32 length = (XRINT32)caller.size();
    OrskGetCall call{};
    orsk_get_prepare(&call, &hconn, &md, &gmo, &length, &buffer);
    XrCodes codes;
    XRGET(hconn, hobj, &md, &gmo, length, buffer, data_length, &codes.cc, &codes.rc);
    char qmgr_field[XR_NAME_LENGTH];
    xr_name(qmgr_field, kQm);
    const OrskGetRoute route{hconn, 819, kQm, qmgr_field, errorq, false, reason_in_header, nullptr, nullptr, false};
    const OrskGetQueue queue{kQueue, kQm, 1, 0, 0, 0};
    orsk_get_complete(&call, &route, &queue, hobj, &md, &gmo, &length, &buffer, data_length, &codes.cc, &codes.rc);
    EXPECT_EQ(buffer, caller.data()) << "the caller's buffer comes back";
    EXPECT_EQ(gmo.Options, options) << "the caller's options come back";
    return codes;
  }

  // One get through the engine on the fixture's connection.
  XrCodes Get(const char *errorq, bool reason_in_header, XRINT32 options, XRINT32 *data_length,
              std::vector<char> *given = nullptr, const XRBYTE *msg_id = nullptr) {
    return EngineGet(hconn_, hobj_, errorq, reason_in_header, options, data_length, given, msg_id);
  }

  // Empties the queue, without the engine.
  void Empty(const std::string &queue) {
    XrCodes codes;
    XRHOBJ hobj = xr_open(hconn_, queue, XROO_INPUT_SHARED, &codes);
    while (depth(queue) > 0 && codes.cc != XRCC_FAILED) xr_get(hconn_, hobj, XRGMO_NO_SYNCPOINT, &codes, 1 << 16);
    XRCLOSE(hconn_, &hobj, XRCO_NONE, &codes.cc, &codes.rc);
  }

  // The id of the first message of the fixture's queue, browsed.
  std::string FirstId() {
    XRMD md;
    xr_init_md(&md, XRMD_VERSION_2);
    XRGMO gmo;
    xr_init_gmo(&gmo, XRGMO_VERSION_2);
    gmo.Options = XRGMO_BROWSE_FIRST | XRGMO_ACCEPT_TRUNCATED_MSG;
    XRINT32 length = 0;
    XrCodes codes;
    XRGET(hconn_, hobj_, &md, &gmo, 0, nullptr, &length, &codes.cc, &codes.rc);
    EXPECT_NE(codes.cc, XRCC_FAILED) << codes.rc;
    return std::string(reinterpret_cast<const char *>(md.MsgId), XR_MSG_ID_LENGTH);
  }

  // The Reason of the dead-letter header of the next message on the dead-letter queue.
  XRINT32 DeadLetterReason() {
    XrCodes codes;
    XRHOBJ dlq = xr_open(hconn_, "SYSTEM.DEAD.LETTER.QUEUE", XROO_INPUT_SHARED, &codes);
    XRINT32 length = 0;
    const std::string message = xr_get(hconn_, dlq, XRGMO_NO_SYNCPOINT, &codes, 1024, &length);
    XRINT32 cc, rc;
    XRCLOSE(hconn_, &dlq, XRCO_NONE, &cc, &rc);
    if (message.size() < XRDLH_LENGTH) return -1;
    XrDeadLetterHeader dlh;
    memcpy(&dlh, message.data(), sizeof dlh);
    EXPECT_EQ(message.substr(XRDLH_LENGTH), "hello") << "the whole message behind the header";
    return dlh.Reason;
  }

  XRHCONN hconn_ = XRHC_UNUSABLE_HCONN;
  XRHOBJ hobj_ = XRHO_UNUSABLE_HOBJ;
};

TEST_F(GetEngineTest, RejectionFollowsTheRoutesChoiceOfReasons) {
  constexpr const char *kDlq = "SYSTEM.DEAD.LETTER.QUEUE";
  struct Case {
    const char *name;
    const char *errorq;
    bool reason_in_header;  // the dead-letter header carries the check's reason
    XRINT32 options;
    bool table_bound;
    XRINT32 cc, rc;
    size_t source_depth, dlq_depth;
    XRINT32 dead_letter_reason;
  };
  const Case cases[] = {
      {"exit: moved, header reason 0", kDlq, false, XRGMO_NO_SYNCPOINT, true, XRCC_WARNING, XRRC_SUPPRESSED_BY_EXIT, 0,
       1, 0},
      {"server: moved, the check's reason", kDlq, true, XRGMO_NO_SYNCPOINT, true, XRCC_WARNING, XRRC_SUPPRESSED_BY_EXIT,
       0, 1, XRRC_SECURITY_ERROR},
      {"no error queue named: the default", nullptr, true, XRGMO_NO_SYNCPOINT, true, XRCC_WARNING,
       XRRC_SUPPRESSED_BY_EXIT, 0, 1, XRRC_SECURITY_ERROR},
      // A failed move answers the check's reason on every route: the error-handling queue is
      // none of the caller's queues.
      {"exit: failed move reports the check's reason", "NO.SUCH.Q", false, XRGMO_NO_SYNCPOINT, true, XRCC_FAILED,
       XRRC_SECURITY_ERROR, 1, 0, -1},
      {"exit: a full error queue, the check's reason", "FULL.Q", false, XRGMO_NO_SYNCPOINT, true, XRCC_FAILED,
       XRRC_SECURITY_ERROR, 1, 0, -1},
      {"server: failed move reports the check's reason", "NO.SUCH.Q", true, XRGMO_NO_SYNCPOINT, true, XRCC_FAILED,
       XRRC_SECURITY_ERROR, 1, 0, -1},
      {"a browse never moves a message", kDlq, true, XRGMO_BROWSE_FIRST, true, XRCC_WARNING, XRRC_SUPPRESSED_BY_EXIT, 1,
       0, -1},
      // Without the table the message cannot be taken: it stays, the caller learns the check's reason.
      {"unbound table", kDlq, true, XRGMO_NO_SYNCPOINT, false, XRCC_FAILED, XRRC_SECURITY_ERROR, 1, 0, -1},
  };
  xrm::QueueDef full;  // full from the start: it takes no message at all
  full.name = "FULL.Q";
  full.max_depth = 0;
  ASSERT_NO_FATAL_FAILURE(xrm_test::define_queue(kQm, full));
  const OrskXrEntries entries = orsk_xr_linked_entries();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // A message of its own for each case: one that could not be moved is passed over for a while.
    Empty(kQueue);
    XrCodes put;
    xr_put(hconn_, hobj_, "hello", &put);
    orsk_xr_set_entries(c.table_bound ? &entries : nullptr);
    XRINT32 data_length = -1;
    const XrCodes codes = Get(c.errorq, c.reason_in_header, c.options, &data_length);
    EXPECT_EQ(codes.cc, c.cc);
    EXPECT_EQ(codes.rc, c.rc);
    EXPECT_EQ(depth(kQueue), c.source_depth) << "a message not moved stays on its queue";
    EXPECT_EQ(depth(kDlq), c.dlq_depth);
    if (c.dlq_depth == 1) {
      EXPECT_EQ(data_length, 0);
      EXPECT_EQ(DeadLetterReason(), c.dead_letter_reason);
    }
  }
}

// A message that is not delivered leaves nothing of itself with the caller, also when the
// first read put it whole into the caller's buffer: neither its bytes nor its length.
TEST_F(GetEngineTest, UndeliveredMessageLeavesNothingWithTheCaller) {
  const OrskXrEntries entries = orsk_xr_linked_entries();
  orsk_xr_set_entries(&entries);
  struct Case {
    const char *name;
    const char *errorq;
    XRINT32 cc, rc;
  } cases[] = {
      {"rejected and moved", "SYSTEM.DEAD.LETTER.QUEUE", XRCC_WARNING, XRRC_SUPPRESSED_BY_EXIT},
      {"rejected, the move failed", "NO.SUCH.Q", XRCC_FAILED, XRRC_SECURITY_ERROR},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    if (depth(kQueue) == 0) {
      XrCodes codes;
      xr_put(hconn_, hobj_, "hello", &codes);
    }
    std::vector<char> caller(ORSK_GET_PROBE_SIZE + 100, '#');
    XRINT32 data_length = -1;
    const XrCodes codes = Get(c.errorq, true, XRGMO_NO_SYNCPOINT, &data_length, &caller);
    EXPECT_EQ(codes.cc, c.cc);
    EXPECT_EQ(codes.rc, c.rc);
    EXPECT_EQ(data_length, 0);
    EXPECT_EQ(std::string(caller.begin(), caller.end()).find("hello"), std::string::npos);
  }
}

// A message that fails its checks under the caller's syncpoint and cannot be moved goes
// behind the others in a unit of work of the engine's own, apart from the caller's: the
// caller's back-out brings it back neither in front of them nor twice, and leaves the
// caller's own work to the caller, whether or not that work was pending before the get.
TEST_F(GetEngineTest, UnmovedMessageGoesBehindTheOthersWhateverTheCallerBacksOut) {
  const OrskXrEntries entries = orsk_xr_linked_entries();
  orsk_xr_set_entries(&entries);
  xrm::QueueDef full;  // full from the start: it takes no message at all
  full.name = "FULL.Q";
  full.max_depth = 0;
  ASSERT_NO_FATAL_FAILURE(xrm_test::define_queue(kQm, full));
  define("OUT.Q");
  struct Case {
    const char *name;
    const char *errorq;
    bool pending;  // the caller has a put pending in its unit when it gets
  } cases[] = {
      {"error queue missing, nothing pending", "NO.SUCH.Q", false},
      {"error queue full, nothing pending", "FULL.Q", false},
      {"error queue missing, a put pending", "NO.SUCH.Q", true},
      {"error queue full, a put pending", "FULL.Q", true},
  };
  XrCodes codes;
  XRHOBJ out = xr_open(hconn_, "OUT.Q", XROO_OUTPUT, &codes);
  ASSERT_EQ(codes.cc, XRCC_OK);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    while (depth(kQueue) > 0) xr_get(hconn_, hobj_, XRGMO_NO_SYNCPOINT, &codes);
    xr_put(hconn_, hobj_, "hello", &codes);
    xr_put(hconn_, hobj_, "behind it", &codes);
    if (c.pending) xr_put(hconn_, out, "pending", &codes, XRPMO_SYNCPOINT);
    XRINT32 data_length = -1;
    const XrCodes got = Get(c.errorq, true, XRGMO_SYNCPOINT, &data_length);
    EXPECT_EQ(got.cc, XRCC_FAILED);
    EXPECT_EQ(got.rc, XRRC_SECURITY_ERROR);
    XRBACK(hconn_, &codes.cc, &codes.rc);
    EXPECT_EQ(depth("OUT.Q"), 0u) << "the caller's back-out is the caller's";
    EXPECT_EQ(depth(kQueue), 2u);
    EXPECT_EQ(xr_get(hconn_, hobj_, XRGMO_NO_SYNCPOINT, &codes), "behind it");
    EXPECT_EQ(xr_get(hconn_, hobj_, XRGMO_NO_SYNCPOINT, &codes), "hello");
  }
  XRCLOSE(hconn_, &out, XRCO_NONE, &codes.cc, &codes.rc);
}

// A message the engine could not move is passed over by the gets after, whatever their
// options, so that it holds up none of the messages behind it, also when the error-handling
// queue takes messages again (its move is tried again once a minute); a get that names it by
// its id fails again with the check's reason. Another message under its id is judged in its
// turn.
TEST_F(GetEngineTest, UnmovedMessageIsPassedOverButByAGetThatNamesIt) {
  constexpr const char *kDlq = "SYSTEM.DEAD.LETTER.QUEUE";
  const OrskXrEntries entries = orsk_xr_linked_entries();
  orsk_xr_set_entries(&entries);
  XRINT32 data_length = -1;
  XrCodes got = Get("NO.SUCH.Q", true, XRGMO_NO_SYNCPOINT, &data_length);
  ASSERT_EQ(got.cc, XRCC_FAILED);
  ASSERT_EQ(got.rc, XRRC_SECURITY_ERROR);
  const std::string id = FirstId();
  const XRBYTE *named = reinterpret_cast<const XRBYTE *>(id.data());
  struct Case {
    const char *name;
    XRINT32 options;
    const XRBYTE *msg_id;
    XRINT32 cc, rc;
  } cases[] = {
      {"a get passes over it", XRGMO_NO_SYNCPOINT, nullptr, XRCC_FAILED, XRRC_NO_MSG_AVAILABLE},
      {"under syncpoint too", XRGMO_SYNCPOINT, nullptr, XRCC_FAILED, XRRC_NO_MSG_AVAILABLE},
      {"a get that waits for a message", XRGMO_WAIT, nullptr, XRCC_FAILED, XRRC_NO_MSG_AVAILABLE},
      {"a get that names it fails as before", XRGMO_NO_SYNCPOINT, named, XRCC_FAILED, XRRC_SECURITY_ERROR},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    got = Get(kDlq, true, c.options, &data_length, nullptr, c.msg_id);
    XrCodes ended;
    XRBACK(hconn_, &ended.cc, &ended.rc);
    EXPECT_EQ(got.cc, c.cc);
    EXPECT_EQ(got.rc, c.rc);
    EXPECT_EQ(data_length, 0);
    EXPECT_EQ(depth(kQueue), 1u);
    EXPECT_EQ(depth(kDlq), 0u) << "its move is not tried again yet";
  }

  // Behind it, another message under its id.
  XRMD md;
  xr_init_md(&md, XRMD_VERSION_2);
  memcpy(md.MsgId, id.data(), sizeof md.MsgId);
  XrPutMsgOptions pmo;
  xr_init_pmo(&pmo, XRPMO_VERSION_1);
  char other[] = "another under its id";
  XRPUT(hconn_, hobj_, &md, &pmo, (XRINT32)strlen(other), other, &got.cc, &got.rc);
  ASSERT_EQ(got.cc, XRCC_OK);
  got = Get(kDlq, true, XRGMO_NO_SYNCPOINT, &data_length);
  EXPECT_EQ(got.cc, XRCC_WARNING);
  EXPECT_EQ(got.rc, XRRC_SUPPRESSED_BY_EXIT) << "judged and moved";
  EXPECT_EQ(depth(kQueue), 1u);
  XRHOBJ dlq = xr_open(hconn_, kDlq, XROO_INPUT_SHARED, &got);
  const std::string moved = xr_get(hconn_, dlq, XRGMO_NO_SYNCPOINT, &got, 1024);
  XRCLOSE(hconn_, &dlq, XRCO_NONE, &got.cc, &got.rc);
  EXPECT_EQ(moved.substr(std::min<size_t>(moved.size(), XRDLH_LENGTH)), other);
  EXPECT_EQ(xr_get(hconn_, hobj_, XRGMO_NO_SYNCPOINT, &got), "hello") << "the one passed over, as it was";
}

// The move of XRPUT1 calls (the error-handling queue's, then the put-back) that ends the
// process at the call numbered g_kill_at_put.
int g_kill_at_put = 0;
int g_puts = 0;
void put1_or_die(XRHCONN hconn, XROD *od, XRMD *md, XrPutMsgOptions *pmo, XRINT32 length, void *buffer, XRINT32 *cc,
                 XRINT32 *rc) {
  if (++g_puts == g_kill_at_put) raise(SIGKILL);
  XRPUT1(hconn, od, md, pmo, length, buffer, cc, rc);
}

// An empty message, which the first read of a get takes whole, is taken only inside a unit
// that also holds its move or its return: a getter killed at either, inside a unit of work of
// its own in progress, leaves the message once, where it was.
TEST_F(GetEngineTest, EmptyMessageMetInsideTheCallersUnitOutlivesAKillAtItsMove) {
  constexpr const char *kDlq = "SYSTEM.DEAD.LETTER.QUEUE";
  define("OUT.Q");
  struct Case {
    const char *name;
    XRINT32 options;  // of the killed getter's get
    const char *errorq;
    int kill_at_put;
  } cases[] = {
      {"killed at its move, a get without syncpoint", XRGMO_NO_SYNCPOINT, kDlq, 1},
      {"killed at its move, a get under syncpoint", XRGMO_SYNCPOINT, kDlq, 1},
      {"killed putting it back, a get without syncpoint", XRGMO_NO_SYNCPOINT, "NO.SUCH.Q", 2},
      {"killed putting it back, a get under syncpoint", XRGMO_SYNCPOINT, "NO.SUCH.Q", 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Empty(kQueue);
    Empty(kDlq);
    XrCodes codes;
    xr_put(hconn_, hobj_, "", &codes);
    ASSERT_EQ(codes.cc, XRCC_OK);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      g_kill_at_put = c.kill_at_put;
      OrskXrEntries entries = orsk_xr_linked_entries();
      entries.XRPUT1 = put1_or_die;
      orsk_xr_set_entries(&entries);
      XRHCONN hconn = xr_connect(kQm, &codes);
      XRHOBJ in = xr_open(hconn, kQueue, XROO_INPUT_SHARED, &codes);
      XRHOBJ out = xr_open(hconn, "OUT.Q", XROO_OUTPUT, &codes);
      xr_put(hconn, out, "the getter's own, pending", &codes, XRPMO_SYNCPOINT);
      XRINT32 data_length = -1;
      EngineGet(hconn, in, c.errorq, true, c.options, &data_length);
      _exit(3);  // not killed where it should have been
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "exit " << WEXITSTATUS(status);
    XRHCONN recovering = xr_connect(kQm, &codes);  // backs out the dead getter's unit
    XRDISC(&recovering, &codes.cc, &codes.rc);
    EXPECT_EQ(depth("OUT.Q"), 0u) << "the getter's unit backed out";
    EXPECT_EQ(depth(kQueue) + depth(kDlq), 1u) << "the empty message, once";
    if (depth(kQueue) == 1) {
      XRINT32 length = -1;
      EXPECT_EQ(xr_get(hconn_, hobj_, XRGMO_NO_SYNCPOINT, &codes, 100, &length), "");
      EXPECT_EQ(length, 0);
    }
  }
}

// A failure that repeats for one cause is let through once a minute, the next one let
// through saying how many were held back meanwhile; another cause has a minute of its own.
TEST(GetChecks, RepeatedFailureIsLoggedOnceAMinuteWithItsCount) {
  using namespace std::chrono_literals;
  orsk::RepeatLimit limit(1min);
  const orsk::RepeatLimit::Clock::time_point start{1h};
  EXPECT_EQ(limit.Admit("DLQ full", start), 0);
  EXPECT_EQ(limit.Admit("DLQ full", start + 1s), -1);
  EXPECT_EQ(limit.Admit("DLQ missing", start + 2s), 0);
  EXPECT_EQ(limit.Admit("DLQ full", start + 59s), -1);
  EXPECT_EQ(limit.Admit("DLQ full", start + 60s), 2) << "the two held back";
  EXPECT_EQ(limit.Admit("DLQ full", start + 61s), -1);
  EXPECT_EQ(limit.Admit("DLQ missing", start + 62s), 0);
}

// The messages a process could not move: known by their bytes, not only their id; passed
// over while their interval runs, then judged again; the memory bounded.
TEST(GetChecks, UnmovedMessagesAreKnownByTheirBytesForAnInterval) {
  using namespace std::chrono_literals;
  using Memory = orsk::UnmovedMessages;
  Memory memory(1min, 2);
  const Memory::Clock::time_point start{1h};
  XRBYTE id[XR_MSG_ID_LENGTH] = {'A'}, other_id[XR_MSG_ID_LENGTH] = {'B'};
  // The last byte of a message is its pad byte.
  const unsigned char bad[] = "bad message", twin[] = "bad massage";
  const Memory::Key key = memory.KeyOf(id, sizeof bad, bad);
  EXPECT_FALSE(memory.MayHold(id, sizeof bad, start));
  memory.Remember(key, {XRRC_SECURITY_ERROR, false}, start);
  Memory::Verdict verdict{};
  EXPECT_TRUE(memory.MayHold(id, sizeof bad, start + 1s));
  EXPECT_FALSE(memory.MayHold(id, sizeof bad - 1, start + 1s));
  ASSERT_TRUE(memory.Find(key, start + 59s, &verdict));
  EXPECT_EQ(verdict.reason, XRRC_SECURITY_ERROR);
  EXPECT_FALSE(memory.Find(memory.KeyOf(id, sizeof twin, twin), start + 1s, &verdict)) << "other bytes, same id";
  EXPECT_FALSE(memory.Find(memory.KeyOf(other_id, sizeof bad, bad), start + 1s, &verdict)) << "same bytes, other id";
  unsigned char padded[sizeof bad];
  memcpy(padded, bad, sizeof bad);
  padded[sizeof bad - 1] = 0x7f;
  EXPECT_TRUE(memory.Find(memory.KeyOf(id, sizeof padded, padded), start + 1s, &verdict)) << "the pad byte is no part";
  EXPECT_FALSE(memory.Find(key, start + 60s, &verdict)) << "judged again after the interval";

  memory.Remember(key, {XRRC_SECURITY_ERROR, false}, start + 2min);
  memory.Forget(key);
  EXPECT_FALSE(memory.Find(key, start + 2min, &verdict)) << "moved";

  // Full: the one whose interval ends first goes.
  const Memory::Key second = memory.KeyOf(other_id, sizeof bad, bad), third = memory.KeyOf(id, sizeof twin, twin);
  memory.Remember(key, {1, false}, start + 3min);
  memory.Remember(second, {2, true}, start + 3min + 1s);
  memory.Remember(third, {3, false}, start + 3min + 2s);
  EXPECT_FALSE(memory.Find(key, start + 3min + 3s, &verdict));
  ASSERT_TRUE(memory.Find(second, start + 3min + 3s, &verdict));
  EXPECT_TRUE(verdict.aside_only);
  EXPECT_TRUE(memory.Find(third, start + 3min + 3s, &verdict));
}

// The keyed digest is SipHash-2-4: the reference vector.
TEST(GetChecks, DigestIsSipHash) {
  const uint64_t key[2] = {0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL};
  unsigned char message[15];
  for (unsigned char i = 0; i < sizeof message; ++i) message[i] = i;
  EXPECT_EQ(orsk::orsk_siphash24(key, message, sizeof message), 0xa129ca6149be45e5ULL);
}

// A child forked while another thread of the process holds one of the process-wide locks of
// the engine and the interceptors' core finds it free: the limit of the records of failed
// moves (KLXDM1519E), the memory of the messages that could not be moved, the opened queues'
// contexts, the dynamic reply queues, the connections' queue managers and the policy cache.
// The other thread takes the lock again and again, as the calls of a busy application do;
// each child takes it once.
TEST(GetChecks, AChildForkedWhileAnotherThreadHoldsALockOfTheEngineTakesItToo) {
  using Clock = std::chrono::steady_clock;
  const XRBYTE id[XR_MSG_ID_LENGTH] = {'F'};
  const unsigned char bytes[] = "unmoved";
  orsk::unmoved_messages().Remember(orsk::unmoved_messages().KeyOf(id, sizeof bytes, bytes),
                                    {XRRC_SECURITY_ERROR, false}, Clock::now());
  // Neither takes more than the lock: a child forked while another thread is in the
  // allocator may not allocate.
  const struct {
    const char *name;
    std::function<void()> take;
  } locks[] = {
      {"the limit of failed-move records", [] { orsk::failed_move_limit().Admit("FULL.Q 2053", Clock::now()); }},
      {"the memory of unmoved messages", [&] { orsk::unmoved_messages().MayHold(id, sizeof bytes, Clock::now()); }},
      {"the contexts of the opened queues", [] { orsk_util_ctx_remove(1, 1, nullptr); }},
      {"the dynamic reply queues",
       [] {
         char model[XR_NAME_LENGTH + 1];
         orsk_util_dynq_find("QM1", "DYN.Q", model);
       }},
      {"the queue managers of the connections",
       [] {
         char qmgr[XR_NAME_LENGTH + 1];
         orsk_qmhconn_get_qmgr(1, qmgr);
       }},
      {"the policy cache", [] { orsk_stubs_find_qmgr("QM1"); }},
  };
  for (const auto &lock : locks) {
    SCOPED_TRACE(lock.name);
    lock.take();  // the lock made before any fork, which a child never finds half made
    std::atomic<bool> stop{false};
    std::thread other([&] {
      while (!stop) lock.take();
    });
    for (int n = 0; n < 100; ++n) {
      const pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        lock.take();
        _exit(0);
      }
      int status = -1;
      for (int waited = 0; waited < 500 && waitpid(child, &status, WNOHANG) == 0; ++waited) usleep(10000);
      if (status == -1) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        ADD_FAILURE() << "child " << n << " still held after 5 s";
        break;
      }
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    stop = true;
    other.join();
  }
}

TEST(GetChecks, EncryptionStrengthTable) {
  const int32_t algs[] = {0, 0x100, 0x200, 0x300, 0x700, 0x800, 0x1F00};
  struct Row {
    int32_t queue;
    const char *accepted;  // one letter per message algorithm above
  } rows[] = {
      {0, "YYNNYYN"},     {0x100, "YYNNYYN"}, {0x700, "YYNNYYN"},  {0x200, "YYYNYYY"},
      {0x800, "NNNNNYN"}, {0x300, "YYYYYYY"}, {0x1F00, "YYYYYYY"},
  };
  for (const Row &row : rows)
    for (size_t i = 0; i < 7; ++i)
      EXPECT_EQ(orsk_enc_alg_accepted(row.queue, algs[i]), row.accepted[i] == 'Y')
          << "queue " << row.queue << " message " << algs[i];
}

}  // namespace
