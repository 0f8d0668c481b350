// The get engine run directly over a queue manager of the middleware layer, as an interposer
// runs it: a message that is not protected, read from a protected queue, is rejected; the
// dead-letter header's reason depends on the route's choice, what the caller learns does not.
// And the strength rule of the checks, and how often a repeated failure is logged.
#include <gtest/gtest.h>
#include <string.h>

#include <chrono>
#include <string>
#include <vector>

#include "util/get/orsk_get_engine.h"
#include "util/get/orsk_repeat_limit.h"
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

  // One get through the engine, with the caller's options and buffer (100 bytes unless given).
  XrCodes Get(const char *errorq, bool reason_in_header, XRINT32 options, XRINT32 *data_length,
              std::vector<char> *given = nullptr) {
    XRMD md;
    xr_init_md(&md, XRMD_VERSION_2);
    XRGMO gmo;
    xr_init_gmo(&gmo, XRGMO_VERSION_2);
    gmo.Options = options;
    std::vector<char> own(100);
    std::vector<char> &caller = given ? *given : own;
    void *buffer = caller.data();
    XRINT32 length = (XRINT32)caller.size();
    OrskGetCall call{};
    orsk_get_prepare(&call, &hconn_, &md, &gmo, &length, &buffer);
    XrCodes codes;
    XRGET(hconn_, hobj_, &md, &gmo, length, buffer, data_length, &codes.cc, &codes.rc);
    char qmgr_field[XR_NAME_LENGTH];
    xr_name(qmgr_field, kQm);
    const OrskGetRoute route{hconn_, 819, kQm, qmgr_field, errorq, false, reason_in_header, nullptr, nullptr, false};
    const OrskGetQueue queue{kQueue, kQm, 1, 0, 0, 0};
    orsk_get_complete(&call, &route, &queue, hobj_, &md, &gmo, &length, &buffer, data_length, &codes.cc, &codes.rc);
    EXPECT_EQ(buffer, caller.data()) << "the caller's buffer comes back";
    EXPECT_EQ(gmo.Options, options) << "the caller's options come back";
    return codes;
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
    if (depth(kQueue) == 0) {
      XrCodes codes;
      xr_put(hconn_, hobj_, "hello", &codes);
    }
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
