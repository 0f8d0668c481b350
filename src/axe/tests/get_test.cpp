// Get through a queue manager that loads the exit: protected messages checked and handed
// over as they were put, rejected ones moved to the error-handling queue.
#include <string.h>

#include <atomic>
#include <string>
#include <vector>

#include "axe/kiro_axe.h"
#include "axe/tests/axe_sandbox.h"
#include "tsxr_test_files.h"
#include "util/get/orsk_get_engine.h"
#include "util/stubs/orsk_stubs.h"

namespace {

using axe_test::kAliceDn;
using axe_test::QueuePolicy;
using axe_test::RawMessage;
using Bytes = std::vector<unsigned char>;

constexpr const char *kDlq = "SYSTEM.DEAD.LETTER.QUEUE";

struct Got {
  XrCodes codes;
  XRINT32 length = -1;
  std::string data;
  XRMD md;
};

class GetTest : public AxeSandbox {
 protected:
  void SetUp() override {
    AxeSandbox::SetUp();
    if (HasFatalFailure()) return;
    SetPolicy(kQueue, 1);
  }

  void TearDown() override {
    for (XRHCONN *hconn : {&app_, &raw_})
      if (*hconn != XRHC_UNUSABLE_HCONN) Disconnect(hconn);
    AxeSandbox::TearDown();
  }

  void SetPolicy(const std::string &queue, uint32_t level, int32_t enc = 0, uint32_t audit = 0) {
    QueuePolicy policy;
    policy.level = level;
    policy.enc = enc;
    policy.audit = audit;
    if (level == 2) policy.recipients = {kAliceDn};
    daemon_->SetQueue(queue, policy);
  }

  XRHCONN App() {
    if (app_ == XRHC_UNUSABLE_HCONN) {
      XrCodes codes;
      app_ = Connect(&codes);
      EXPECT_EQ(codes.cc, XRCC_OK);
    }
    return app_;
  }

  // A connection of a channel agent: the exit lets its calls pass.
  XRHCONN Raw() {
    if (raw_ == XRHC_UNUSABLE_HCONN) {
      XrCodes codes;
      raw_ = Connect(&codes, XRXE_MCA);
      EXPECT_EQ(codes.cc, XRCC_OK);
    }
    return raw_;
  }

  void Put(const std::string &queue, const std::string &body, XRHCONN hconn = XRHC_UNUSABLE_HCONN) {
    if (hconn == XRHC_UNUSABLE_HCONN) hconn = App();
    XrCodes codes;
    XRHOBJ hobj = xr_open(hconn, queue, XROO_OUTPUT, &codes);
    ASSERT_EQ(codes.cc, XRCC_OK) << codes.rc;
    xr_put(hconn, hobj, body, &codes);
    EXPECT_EQ(codes.cc, XRCC_OK) << codes.rc;
    XRCLOSE(hconn, &hobj, 0, &codes.cc, &codes.rc);
  }

  // Puts bytes exactly as given, past the exit; with a new message id unless the descriptor's
  // is kept.
  void PutRaw(const std::string &queue, const Bytes &data, XRMD md, XRINT32 options = XRPMO_NONE,
              bool keep_id = false) {
    XrCodes codes;
    XROD od;
    xr_init_od(&od, XROD_VERSION_1);
    xr_name(od.ObjectName, queue);
    XrPutMsgOptions pmo;
    xr_init_pmo(&pmo, XRPMO_VERSION_1);
    pmo.Options = options;
    if (!keep_id) memset(md.MsgId, 0, sizeof md.MsgId);
    XRPUT1(Raw(), &od, &md, &pmo, (XRINT32)data.size(), const_cast<unsigned char *>(data.data()), &codes.cc, &codes.rc);
    ASSERT_EQ(codes.cc, XRCC_OK) << codes.rc;
  }

  Got Get(const std::string &queue, XRINT32 buffer, XRINT32 options = XRGMO_NONE, XRINT32 open = XROO_INPUT_SHARED) {
    Got got;
    XrCodes codes;
    XRHOBJ hobj = xr_open(App(), queue, open, &codes);
    EXPECT_EQ(codes.cc, XRCC_OK) << codes.rc;
    xr_init_md(&got.md, XRMD_VERSION_2);
    got.data = xr_get(App(), hobj, options, &got.codes, buffer, &got.length, &got.md);
    XRCLOSE(App(), &hobj, 0, &codes.cc, &codes.rc);
    return got;
  }

  // Puts a protected message, spoils its stored header and expects the get to move it.
  void ExpectSpoiledHeaderMoved(const std::string &queue, void (*spoil)(ORSKH *)) {
    const size_t dead = Depth(kDlq);
    Put(queue, "well formed at first");
    RawMessage raw = ReadRaw(queue);
    ASSERT_GE(raw.data.size(), ORSKH_SIZE);
    spoil(reinterpret_cast<ORSKH *>(raw.data.data()));
    PutRaw(queue, raw.data, raw.md);
    Got got = Get(queue, 1024);
    EXPECT_EQ(got.codes.cc, XRCC_WARNING);
    EXPECT_EQ(got.codes.rc, KIRO_AXE_RC_SUPPRESSED);
    EXPECT_EQ(got.length, 0);
    EXPECT_EQ(Depth(kDlq), dead + 1);
  }

  size_t Depth(const std::string &queue) { return depth(queue); }

  XRHCONN app_ = XRHC_UNUSABLE_HCONN;
  XRHCONN raw_ = XRHC_UNUSABLE_HCONN;
};

TEST_F(GetTest, ProtectedMessagesOfEverySizeComeBackAsPut) {
  SetPolicy("PRIV.Q", 2);
  define("PRIV.Q");
  for (const char *queue : {kQueue, "PRIV.Q"}) {
    for (size_t size : {0, 1, 100, 3000}) {
      SCOPED_TRACE(std::string(queue) + " size " + std::to_string(size));
      std::string body(size, 'm');
      for (size_t i = 0; i < size; ++i) body[i] = (char)('a' + i % 26);
      Put(queue, body);
      RawMessage raw = ReadRaw(queue);  // the stored form, then put back as it was
      ASSERT_EQ(raw.codes.cc, XRCC_OK);
      ASSERT_GE(raw.data.size(), ORSKH_SIZE + 1u);
      EXPECT_EQ(memcmp(raw.data.data(), ORSKH_STRUCT_ID, 4), 0);
      if (std::string(queue) == "PRIV.Q" && size > 8) {
        EXPECT_EQ(std::string(raw.data.begin(), raw.data.end()).find(body), std::string::npos);
      }
      PutRaw(queue, raw.data, raw.md);

      Got got = Get(queue, 8192);
      EXPECT_EQ(got.codes.cc, XRCC_OK) << got.codes.rc;
      EXPECT_EQ(got.length, (XRINT32)size);
      EXPECT_EQ(got.data, body);
      EXPECT_EQ(std::string(got.md.Format, XR_FORMAT_LENGTH), XRFMT_STRING);
      EXPECT_EQ(Depth(queue), 0u);
      EXPECT_EQ(Depth(kDlq), 0u);
    }
  }
}

// 4,000 bytes protected into more than 5,000.
TEST_F(GetTest, ShortBufferLeavesTheMessageAndALongerOneTakesIt) {
  std::string body(4000, 'x');
  Put(kQueue, body);
  Got small = Get(kQueue, 2000);
  EXPECT_EQ(small.codes.cc, XRCC_WARNING);
  EXPECT_EQ(small.codes.rc, XRRC_TRUNCATED_MSG_FAILED);
  EXPECT_EQ(small.length, 4000);
  EXPECT_EQ(small.data, body.substr(0, 2000));
  EXPECT_EQ(Depth(kQueue), 1u);

  Got truncated = Get(kQueue, 2000, XRGMO_ACCEPT_TRUNCATED_MSG);
  EXPECT_EQ(truncated.codes.rc, XRRC_TRUNCATED_MSG_ACCEPTED);
  EXPECT_EQ(truncated.length, 4000);
  EXPECT_EQ(Depth(kQueue), 0u);

  Put(kQueue, body);
  Got whole = Get(kQueue, 6000);
  EXPECT_EQ(whole.codes.cc, XRCC_OK);
  EXPECT_EQ(whole.length, 4000);
  EXPECT_EQ(whole.data, body);
  EXPECT_EQ(Depth(kQueue), 0u);
}

// A message that the first read holds whole must not be lost when the buffer is too short.
TEST_F(GetTest, SmallMessageStaysForATooShortBuffer) {
  Put(kQueue, std::string(50, 's'));
  Got small = Get(kQueue, 10);
  EXPECT_EQ(small.codes.rc, XRRC_TRUNCATED_MSG_FAILED);
  EXPECT_EQ(small.length, 50);
  EXPECT_EQ(Depth(kQueue), 1u);
  EXPECT_EQ(Get(kQueue, 50).data, std::string(50, 's'));
}

// An empty message carries no protection header either, and is no more trusted.
// The dead letter keeps the message's own descriptor (its identity, persistence and
// context) behind a header whose names are blank-padded as the middleware pads them.
TEST_F(GetTest, MessageWithoutProtectionHeaderMovesBehindADeadLetterHeader) {
  XRMD md;
  xr_init_md(&md, XRMD_VERSION_2);
  memcpy(md.Format, XRFMT_STRING, XR_FORMAT_LENGTH);
  md.CodedCharSetId = 1208;
  md.PutApplType = 6;
  memcpy(md.PutApplName, "forger", 6);
  memcpy(md.CorrelId, "correlated with a reques", XR_CORREL_ID_LENGTH);
  md.Persistence = XRPER_PERSISTENT;
  memcpy(md.UserIdentifier, "someone     ", sizeof md.UserIdentifier);
  int round = 0;
  for (const std::string text : {"plain text where a protected message belongs", ""}) {
    SCOPED_TRACE("body of " + std::to_string(text.size()) + " bytes");
    const Bytes plain(text.begin(), text.end());
    memcpy(md.MsgId, "message id of its own ..", XR_MSG_ID_LENGTH);
    md.MsgId[XR_MSG_ID_LENGTH - 1] = (XRBYTE)('0' + round++);
    PutRaw(kQueue, plain, md, XRPMO_SET_ALL_CONTEXT, true);

    Got got = Get(kQueue, 1024);
    EXPECT_EQ(got.codes.cc, XRCC_WARNING);
    EXPECT_EQ(got.codes.rc, KIRO_AXE_RC_SUPPRESSED);
    EXPECT_EQ(got.length, 0);
    EXPECT_EQ(Depth(kQueue), 0u);

    RawMessage dead = ReadRaw(kDlq);
    ASSERT_EQ(dead.codes.cc, XRCC_OK);
    EXPECT_EQ(std::string(dead.md.Format, XR_FORMAT_LENGTH), XRFMT_DEAD_LETTER_HEADER);
    EXPECT_EQ(Bytes(dead.md.MsgId, dead.md.MsgId + XR_MSG_ID_LENGTH), Bytes(md.MsgId, md.MsgId + XR_MSG_ID_LENGTH));
    EXPECT_EQ(Bytes(dead.md.CorrelId, dead.md.CorrelId + XR_CORREL_ID_LENGTH),
              Bytes(md.CorrelId, md.CorrelId + XR_CORREL_ID_LENGTH));
    EXPECT_EQ(dead.md.Persistence, XRPER_PERSISTENT);
    EXPECT_EQ(std::string(dead.md.UserIdentifier, sizeof dead.md.UserIdentifier),
              std::string(md.UserIdentifier, sizeof md.UserIdentifier));
    EXPECT_EQ(std::string(dead.md.PutApplName, 6), "forger");
    ASSERT_EQ(dead.data.size(), XRDLH_LENGTH + plain.size());
    Bytes expected(XRDLH_LENGTH, 0);
    auto put_i32 = [&](size_t at, int32_t v) { memcpy(&expected[at], &v, 4); };
    memcpy(&expected[0], "DLH ", 4);
    put_i32(4, 1);
    put_i32(8, 0);
    const std::string queue_field = kQueue + std::string(XR_NAME_LENGTH - strlen(kQueue), ' ');
    const std::string qmgr_field = kQm + std::string(XR_NAME_LENGTH - strlen(kQm), ' ');
    memcpy(&expected[12], queue_field.data(), XR_NAME_LENGTH);
    memcpy(&expected[60], qmgr_field.data(), XR_NAME_LENGTH);
    put_i32(108, md.Encoding);
    put_i32(112, 1208);
    memcpy(&expected[116], XRFMT_STRING, 8);
    put_i32(124, 6);
    memcpy(&expected[128], md.PutApplName, 28);
    EXPECT_EQ(Bytes(dead.data.begin(), dead.data.begin() + XRDLH_LENGTH), expected);
    EXPECT_EQ(Bytes(dead.data.begin() + XRDLH_LENGTH, dead.data.end()), plain);
  }
}

// Header fields are outside input: none of them may lead the exit outside the message.
TEST_F(GetTest, MalformedProtectionHeadersAreRejected) {
  struct Case {
    const char *name;
    void (*spoil)(ORSKH *);
  } cases[] = {
      {"token offset inside the header", [](ORSKH *h) { h->DataOffset = 8; }},
      {"token further behind the header", [](ORSKH *h) { h->DataOffset = ORSKH_SIZE + 4; }},
      {"header size 0", [](ORSKH *h) { h->HeaderSize = 0; }},
      {"header size not its own", [](ORSKH *h) { h->HeaderSize = ORSKH_SIZE * 2; }},
      {"token offset past the end", [](ORSKH *h) { h->DataOffset = 1 << 30; }},
      {"original size beyond the message", [](ORSKH *h) { h->OrigSize = 0x7FFFFFF0; }},
      {"negative original size", [](ORSKH *h) { h->OrigSize = -1; }},
      {"other major version", [](ORSKH *h) { h->MajorVersion = 3; }},
      {"other structure id", [](ORSKH *h) { memcpy(h->StructID, "TSXQ", 4); }},
      {"protection type below the queue's", [](ORSKH *h) { h->ProtType = 0; }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ExpectSpoiledHeaderMoved(kQueue, c.spoil);
  }
}

// The pad byte behind the token is part of the message, not of the token: a message without
// it has lost a byte.
TEST_F(GetTest, MessageWithoutItsPadByteIsRejected) {
  Put(kQueue, "padded when it was put");
  RawMessage raw = ReadRaw(kQueue);
  ASSERT_GT(raw.data.size(), ORSKH_SIZE + 1u);
  ASSERT_EQ(raw.data.back(), 0);
  raw.data.pop_back();
  PutRaw(kQueue, raw.data, raw.md);
  Got got = Get(kQueue, 1024);
  EXPECT_EQ(got.codes.cc, XRCC_WARNING);
  EXPECT_EQ(got.codes.rc, KIRO_AXE_RC_SUPPRESSED);
  EXPECT_EQ(got.data, "");
  EXPECT_EQ(Depth(kDlq), 1u);
}

// A message that fails its checks and cannot be moved waits behind the others: the caller
// learns the check's reason (the error-handling queue is none of its queues), the log names
// the error-handling queue and what stopped the move, and valid messages behind it are
// delivered.
TEST_F(GetTest, FailedMoveNamesItsCauseAndBlocksNoValidMessage) {
  struct Case {
    const char *name;
    int max_depth;  // of the error-handling queue; -1: there is none
    XRINT32 put_reason;
  } cases[] = {
      {"no error-handling queue", -1, XRRC_UNKNOWN_OBJECT_NAME},
      {"the error-handling queue full", 0, XRRC_Q_FULL},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    if (xrm_test::queue_exists(kQm, kDlq)) {
      ASSERT_NO_FATAL_FAILURE(delete_queue(kDlq));
    }
    if (c.max_depth >= 0) {
      xrm::QueueDef full;
      full.name = kDlq;
      full.max_depth = c.max_depth;
      ASSERT_NO_FATAL_FAILURE(xrm_test::define_queue(kQm, full));
    }
    XRMD md;
    xr_init_md(&md, XRMD_VERSION_2);
    PutRaw(kQueue, Bytes(900, 'p'), md);  // longer than the first read
    PutRaw(kQueue, Bytes(10, 'q'), md);   // read whole at once
    Put(kQueue, "valid behind them");

    for (int i = 0; i < 2; ++i) {
      Got got = Get(kQueue, 1024);
      EXPECT_EQ(got.codes.cc, XRCC_FAILED);
      EXPECT_EQ(got.codes.rc, XRRC_SECURITY_ERROR) << "the check's reason";
    }
    Got valid = Get(kQueue, 1024);
    EXPECT_EQ(valid.codes.cc, XRCC_OK) << valid.codes.rc;
    EXPECT_EQ(valid.data, "valid behind them");
    EXPECT_EQ(Depth(kQueue), 2u);
    RawMessage waiting = ReadRaw(kQueue);
    EXPECT_EQ(waiting.data, Bytes(900, 'p')) << "kept as it was";
    ReadRaw(kQueue);

    const std::string log = Logs();
    EXPECT_NE(log.find(std::string("KLXDM1519E") + " "), std::string::npos);
    const std::string named =
        std::string("error handling queue ") + kDlq + ". XR reason code (" + std::to_string(c.put_reason) + ")";
    EXPECT_NE(log.find(named), std::string::npos) << log;
  }
}

// The same with a getter that backs out each failed get under syncpoint, one that commits
// each get and one without syncpoint: each is handed the valid messages behind the bad one.
TEST_F(GetTest, UnmovableRejectionBlocksNoGetter) {
  // The exit as built, whose own connections the test can have refused.
  define_api_exit("kiro_axe", false, AXE_REFUSING_MODULE, "refusing_init", "1", ExitData());
  axe_test::UnmovableRoute route;
  route.put_bad = [&](const Bytes &bad) {
    XRMD md;
    xr_init_md(&md, XRMD_VERSION_2);
    PutRaw(kQueue, bad, md);
  };
  route.put_valid = [&](const std::string &body) { Put(kQueue, body); };
  route.refuse_own_connections = [](bool refused) {
    if (refused)
      setenv("AXE_REFUSE_OWN_CONNECT", "1", 1);
    else
      unsetenv("AXE_REFUSE_OWN_CONNECT");
  };
  route.get = [&](const axe_test::GetterHabit &habit, int gets) {
    return axe_test::run_getter(xrm_test::linked_verbs(), &::XRCMIT, &::XRBACK, kQm, kQueue, habit, gets);
  };
  route.take = [&](const std::string &queue) { return ReadRaw(queue); };
  route.logs = [&] { return Logs(); };
  axe_test::expect_unmovable_rejection_blocks_no_getter(kQm, kQueue, route);
}

// The middleware has one unit of work per connection: a get without syncpoint must neither
// commit nor back out what the application has pending under syncpoint, whichever comes
// first; with a unit in progress the get stays outside it: its message is gone however the
// application ends its unit.
TEST_F(GetTest, HooksNeverEndTheApplicationsUnitOfWork) {
  struct Case {
    const char *name;
    bool put_first;  // the application's put under syncpoint comes before the get
    bool forged;     // the message fails its checks, and the error-handling queue is gone
    bool commit;     // how the application ends its unit
    size_t out_depth, queue_depth;
  } cases[] = {
      {"put, get, back out", true, false, false, 0, 0},     {"put, get, commit", true, false, true, 1, 0},
      {"get, put, back out", false, false, false, 0, 0},    {"get, put, commit", false, false, true, 1, 0},
      {"put, failed move, commit", true, true, true, 1, 1}, {"put, failed move, back out", true, true, false, 0, 1},
  };
  SetPolicy("OUT.Q", 0);
  define("OUT.Q");
  ASSERT_NO_FATAL_FAILURE(delete_queue(kDlq));
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.forged) {
      XRMD md;
      xr_init_md(&md, XRMD_VERSION_2);
      PutRaw(kQueue, Bytes(900, 'f'), md);
    } else {
      Put(kQueue, "protected");
    }
    XrCodes codes;
    XRHOBJ out = xr_open(App(), "OUT.Q", XROO_OUTPUT, &codes);
    auto put_pending = [&] {
      xr_put(App(), out, "pending", &codes, XRPMO_SYNCPOINT);
      EXPECT_EQ(codes.cc, XRCC_OK) << codes.rc;
    };
    if (c.put_first) put_pending();
    Got got = Get(kQueue, 1024);
    if (c.forged) {
      EXPECT_EQ(got.codes.cc, XRCC_FAILED);
      EXPECT_EQ(got.codes.rc, XRRC_SECURITY_ERROR) << "the check's reason";
    } else {
      EXPECT_EQ(got.codes.cc, XRCC_OK) << got.codes.rc;
      EXPECT_EQ(got.data, "protected");
    }
    if (!c.put_first) put_pending();
    if (c.commit)
      XRCMIT(App(), &codes.cc, &codes.rc);
    else
      XRBACK(App(), &codes.cc, &codes.rc);
    EXPECT_EQ(codes.cc, XRCC_OK);
    XRCLOSE(App(), &out, 0, &codes.cc, &codes.rc);
    EXPECT_EQ(Depth("OUT.Q"), c.out_depth);
    EXPECT_EQ(Depth(kQueue), c.queue_depth);
    while (Depth("OUT.Q") > 0) ReadRaw("OUT.Q");
    while (Depth(kQueue) > 0) ReadRaw(kQueue);
  }
}

// A get inside a unit of work the application already has in progress ends as it ends with
// the middleware alone (a channel agent's connection, which the exit leaves alone): under
// syncpoint it joins the unit; without, its message is gone however the unit ends.
TEST_F(GetTest, GetInsideTheApplicationsUnitLeavesWhatTheMiddlewareAloneLeaves) {
  const std::string first = "AAAA", second = std::string(3000, 'B');  // read whole at once; read twice
  // Puts both, gets the first under syncpoint, then the second, ends the unit and reads what
  // is left; each message as its first letter and length.
  auto run = [&](XRHCONN hconn, XRINT32 second_options, bool commit) {
    std::vector<std::string> seen;
    auto shown = [](const std::string &text) { return text.substr(0, 1) + std::to_string(text.size()); };
    XrCodes codes;
    XRHOBJ out = xr_open(hconn, kQueue, XROO_OUTPUT, &codes);
    for (const std::string *body : {&first, &second}) xr_put(hconn, out, *body, &codes);
    XRCLOSE(hconn, &out, 0, &codes.cc, &codes.rc);
    XRHOBJ in = xr_open(hconn, kQueue, XROO_INPUT_SHARED, &codes);
    seen.push_back("got " + shown(xr_get(hconn, in, XRGMO_SYNCPOINT, &codes, 4096)));
    seen.push_back("got " + shown(xr_get(hconn, in, second_options, &codes, 4096)));
    if (commit)
      XRCMIT(hconn, &codes.cc, &codes.rc);
    else
      XRBACK(hconn, &codes.cc, &codes.rc);
    EXPECT_EQ(codes.cc, XRCC_OK) << codes.rc;
    for (std::string left = xr_get(hconn, in, XRGMO_NONE, &codes, 4096); codes.cc == XRCC_OK;
         left = xr_get(hconn, in, XRGMO_NONE, &codes, 4096))
      seen.push_back("left " + shown(left));
    EXPECT_EQ(codes.rc, XRRC_NO_MSG_AVAILABLE);
    XRCLOSE(hconn, &in, 0, &codes.cc, &codes.rc);
    return seen;
  };
  for (XRINT32 second_options : {XRGMO_SYNCPOINT, XRGMO_NO_SYNCPOINT, XRGMO_NONE}) {
    for (bool commit : {true, false}) {
      SCOPED_TRACE(std::to_string(second_options) + (commit ? " commit" : " back out"));
      const std::vector<std::string> alone = run(Raw(), second_options, commit);
      EXPECT_EQ(run(App(), second_options, commit), alone);
      EXPECT_EQ(Depth(kDlq), 0u);
    }
  }
}

// A protected message moved from a queue of one policy to a queue of another.
TEST_F(GetTest, ProtectionWeakerThanTheQueueAsksIsRejected) {
  struct Case {
    const char *name;
    uint32_t put_level;
    int32_t put_enc;
    uint32_t get_level;
    int32_t get_enc;
    bool delivered;
  } cases[] = {
      {"signed on a privacy queue", 1, 0, 2, 0, false},         {"MEDIUM on a DEFAULT queue", 2, 0x200, 2, 0, false},
      {"AES128 on an AES256 queue", 2, 0x700, 2, 0x800, false}, {"AES256 on a DEFAULT queue", 2, 0x800, 2, 0, true},
      {"privacy on an integrity queue", 2, 0, 1, 0, true},
  };
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string from = "FROM." + std::to_string(n), to = "TO." + std::to_string(n++);
    define(from);
    define(to);
    SetPolicy(from, c.put_level, c.put_enc);
    SetPolicy(to, c.get_level, c.get_enc);
    Put(from, "payload");
    RawMessage raw = ReadRaw(from);
    ASSERT_EQ(raw.codes.cc, XRCC_OK);
    PutRaw(to, raw.data, raw.md);
    Got got = Get(to, 1024);
    if (c.delivered) {
      EXPECT_EQ(got.codes.cc, XRCC_OK) << got.codes.rc;
      EXPECT_EQ(got.data, "payload");
    } else {
      EXPECT_EQ(got.codes.rc, KIRO_AXE_RC_SUPPRESSED);
      EXPECT_EQ(Depth(kDlq), 1u);
      ReadRaw(kDlq);
    }
  }
}

// The header fields the get trusts are bound to the token's signature: a stored message
// whose header was changed afterwards is rejected, not delivered changed or emptied.
TEST_F(GetTest, HeaderChangedAfterSigningIsRejected) {
  SetPolicy("PRIV.Q", 2);
  define("PRIV.Q");
  struct Case {
    const char *name;
    void (*spoil)(ORSKH *);
  } cases[] = {
      {"empty-body flag on a message with data", [](ORSKH *h) { h->Flag = ORSKH_FLAG_EMPTY_BODY; }},
      {"another original format", [](ORSKH *h) { memcpy(h->OrigFormat, "XRADMIN ", 8); }},
      {"a dynamic reply-to queue claimed",
       [](ORSKH *h) {
         h->DynamicQueue = 1;
         memcpy(h->DynamicQueueInfo, "WEAK.MODEL", 10);
       }},
  };
  for (const char *queue : {kQueue, "PRIV.Q"}) {
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(queue) + ": " + c.name);
      ExpectSpoiledHeaderMoved(queue, c.spoil);
    }
  }
}

// A token that binds no header fields, as written before they were bound, is still read;
// its header is still checked against what the token says.
TEST_F(GetTest, TokenWithoutHeaderBindingIsReadAndChecked) {
  Put(kQueue, "older writer");
  RawMessage raw = ReadRaw(kQueue);
  ASSERT_GE(raw.data.size(), ORSKH_SIZE);
  ORSKH header;
  memcpy(&header, raw.data.data(), ORSKH_SIZE);
  PutRaw(kQueue, Signed(header, "older writer", false), raw.md);
  Got got = Get(kQueue, 1024);
  EXPECT_EQ(got.codes.cc, XRCC_OK) << got.codes.rc;
  EXPECT_EQ(got.data, "older writer");

  header.Flag = ORSKH_FLAG_EMPTY_BODY;
  PutRaw(kQueue, Signed(header, "older writer", false), raw.md);
  got = Get(kQueue, 1024);
  EXPECT_EQ(got.codes.rc, KIRO_AXE_RC_SUPPRESSED) << "the flag contradicts the data";
  EXPECT_EQ(Depth(kDlq), 1u);
}

TEST_F(GetTest, SignerMappedOnlyInSemicolonFormIsAccepted) {
  Put(kQueue, "first");  // the process credential is mapped before the table is narrowed
  daemon_->SetMapping("CN=alice;OU=Test;O=Norvane;C=ZZ", "alice");
  Got got = Get(kQueue, 1024);
  EXPECT_EQ(got.codes.cc, XRCC_OK) << got.codes.rc;
  EXPECT_EQ(got.data, "first");
  std::vector<axe_test::Request> maps = daemon_->Requests(0x1001);
  ASSERT_GE(maps.size(), 2u);
  EXPECT_EQ(maps.back().text(3), "CN=alice;OU=Test;O=Norvane;C=ZZ");
}

TEST_F(GetTest, SignerWithoutPutRightIsRejectedAndOnlyTheFailureAudited) {
  SetPolicy(kQueue, 1, 0, ORSK_AUDIT_SUCCESS | ORSK_AUDIT_FAILURE);
  Put(kQueue, "from a signer who lost the right");
  // The signer now maps to a user without the right; the getter stays alice.
  daemon_->SetMapping(kAliceDn, "former");
  daemon_->SetPrincipalFlags("former", axe_test::kDeny);
  Got got = Get(kQueue, 1024);
  EXPECT_EQ(got.codes.rc, KIRO_AXE_RC_SUPPRESSED);
  EXPECT_EQ(Depth(kDlq), 1u);
  // One get record, for the failure: no success record went before the signer check.
  std::vector<axe_test::Request> gets;
  for (const axe_test::Request &r : daemon_->Requests(0x201))
    if (r.u32(3) == ORSK_OP_CALL_GET) gets.push_back(r);
  ASSERT_EQ(gets.size(), 1u);
  EXPECT_EQ(gets[0].u32(4), (uint32_t)ORSK_AR_SECURITY);  // the reason: not permitted
}

// The daemon hands out a credentials handle with each decision on an audited queue; each
// comes back once whatever the get's outcome and whichever records are audited.
TEST_F(GetTest, EverySignerHandleTheDaemonHandsOutComesBack) {
  for (uint32_t audit : {ORSK_AUDIT_SUCCESS, ORSK_AUDIT_PERMIT | ORSK_AUDIT_FAILURE}) {
    SCOPED_TRACE("audit level " + std::to_string(audit));
    SetPolicy(kQueue, 1, 0, audit);
    daemon_->SetMapping(kAliceDn, "alice");
    Put(kQueue, "delivered");
    Put(kQueue, "rejected");
    XrCodes codes;
    XRHOBJ in = xr_open(App(), kQueue, XROO_INPUT_SHARED, &codes);
    ASSERT_EQ(codes.cc, XRCC_OK) << codes.rc;
    const size_t live = daemon_->LiveHandles();
    EXPECT_EQ(xr_get(App(), in, XRGMO_NONE, &codes, 1024), "delivered");
    daemon_->SetMapping(kAliceDn, "former");
    daemon_->SetPrincipalFlags("former", axe_test::kDeny);
    xr_get(App(), in, XRGMO_NONE, &codes, 1024);
    EXPECT_EQ(codes.rc, KIRO_AXE_RC_SUPPRESSED);
    EXPECT_EQ(daemon_->LiveHandles(), live);
    XRCLOSE(App(), &in, 0, &codes.cc, &codes.rc);
  }
  EXPECT_EQ(daemon_->LiveHandles(), 0u) << "the opens' handles came back with their closes";
}

// The opens' own decisions: a refused open and an open that asks twice (output and input)
// leave no handle behind once the queue is closed.
TEST_F(GetTest, EveryOpenHandleTheDaemonHandsOutComesBack) {
  QueuePolicy policy;
  policy.level = 1;
  policy.audit = ORSK_AUDIT_SUCCESS;
  daemon_->SetQueue(kQueue, policy);
  XrCodes codes;
  XRHOBJ both = xr_open(App(), kQueue, XROO_OUTPUT | XROO_INPUT_SHARED, &codes);
  ASSERT_EQ(codes.cc, XRCC_OK) << codes.rc;
  EXPECT_EQ(daemon_->LiveHandles(), 1u) << "only the latest decision's handle is kept";
  XRCLOSE(App(), &both, 0, &codes.cc, &codes.rc);
  EXPECT_EQ(daemon_->LiveHandles(), 0u);

  policy.flags_d = axe_test::kDeny | axe_test::kHasLevel;
  daemon_->SetQueue(kQueue, policy);
  xr_open(App(), kQueue, XROO_INPUT_SHARED, &codes);
  EXPECT_EQ(codes.rc, XRRC_NOT_AUTHORIZED);
  EXPECT_EQ(daemon_->LiveHandles(), 0u) << "a refused open keeps no handle";
}

TEST_F(GetTest, SignerAnsweredBothPermittedAndDeniedIsRejected) {
  Put(kQueue, "from a signer with a contradictory answer");
  daemon_->SetMapping(kAliceDn, "torn");
  daemon_->SetPrincipalFlags("torn", axe_test::kPermit | axe_test::kDeny);
  Got got = Get(kQueue, 1024);
  EXPECT_EQ(got.codes.rc, KIRO_AXE_RC_SUPPRESSED);
  EXPECT_EQ(Depth(kDlq), 1u);
}

// A signer check that the daemon or the directory could not answer is no verdict: the
// message stays on its queue, the get fails saying so, and a later get delivers it.
TEST_F(GetTest, SignerCheckThatCannotBeMadeLeavesTheMessageOnItsQueue) {
  struct Case {
    const char *name;
    uint32_t mapping_status;   // answer to every mapping
    uint32_t decision_status;  // answer to the signer's decision
  } cases[] = {
      {"directory search failed while mapping", 11, 0},
      {"mapping library not bound to the directory", 7, 0},
      {"daemon failing the mapping", 0x34d8c71a, 0},
      {"decision not taken", 0, 0x34d83074},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Put(kQueue, "kept through the outage");
    daemon_->SetMapping(kAliceDn, "signer");
    daemon_->SetMappingStatus(c.mapping_status);
    daemon_->SetPrincipalStatus("signer", c.decision_status);
    Got got = Get(kQueue, 1024);
    EXPECT_EQ(got.codes.cc, XRCC_FAILED);
    EXPECT_EQ(got.codes.rc, ORSK_RC_UNDECIDED);
    EXPECT_EQ(Depth(kQueue), 1u);
    EXPECT_EQ(Depth(kDlq), 0u);

    daemon_->SetMappingStatus(0);
    daemon_->SetPrincipalStatus("signer", 0);
    got = Get(kQueue, 1024);
    EXPECT_EQ(got.codes.cc, XRCC_OK) << got.codes.rc;
    EXPECT_EQ(got.data, "kept through the outage");
  }
}

TEST_F(GetTest, HeaderInAnotherByteOrderAndCharacterSet) {
  Put(kQueue, "converted header");
  RawMessage raw = ReadRaw(kQueue);
  ASSERT_EQ(raw.codes.cc, XRCC_OK);
  ORSKH *header = reinterpret_cast<ORSKH *>(raw.data.data());
  for (tsxr_i32 *field :
       {&header->HeaderSize, &header->DataOffset, &header->ProtType, &header->HeaderCCSID, &header->OrigSize})
    orsk_reverse_bytes(field, 4);
  header->HeaderEncoding = 1;
  tsxr_i32 ebcdic = 500;
  orsk_reverse_bytes(&ebcdic, 4);
  header->HeaderCCSID = ebcdic;
  // "XRSTR   " in code page 500.
  const unsigned char format[8] = {0xE7, 0xD9, 0xE2, 0xE3, 0xD9, 0x40, 0x40, 0x40};
  memcpy(header->OrigFormat, format, 8);
  PutRaw(kQueue, raw.data, raw.md);

  Got got = Get(kQueue, 1024);
  EXPECT_EQ(got.codes.cc, XRCC_OK) << got.codes.rc;
  EXPECT_EQ(got.data, "converted header");
  EXPECT_EQ(std::string(got.md.Format, XR_FORMAT_LENGTH), XRFMT_STRING);
}

TEST_F(GetTest, BrowseSeesEveryMessage) {
  const std::string bodies[] = {"a", std::string(3000, 'b'), "c"};
  for (const std::string &body : bodies) Put(kQueue, body);
  XrCodes codes;
  XRHOBJ hobj = xr_open(App(), kQueue, XROO_BROWSE | XROO_INPUT_SHARED, &codes);
  ASSERT_EQ(codes.cc, XRCC_OK);
  std::vector<XRINT32> lengths;
  for (int i = 0; i < 4; ++i) {
    XRINT32 length = -1;
    Got got;
    got.data = xr_get(App(), hobj, i == 0 ? XRGMO_BROWSE_FIRST : XRGMO_BROWSE_NEXT, &got.codes, 600, &length);
    if (got.codes.cc == XRCC_FAILED) {
      EXPECT_EQ(got.codes.rc, XRRC_NO_MSG_AVAILABLE);
      break;
    }
    lengths.push_back(length);
  }
  XRCLOSE(App(), &hobj, 0, &codes.cc, &codes.rc);
  EXPECT_EQ(lengths, (std::vector<XRINT32>{1, 3000, 1}));
  EXPECT_EQ(Depth(kQueue), 3u);
  EXPECT_EQ(Depth(kDlq), 0u);
}

// A rules-and-formatting header in front of the data: it travels in clear, and the
// application gets it back naming the data's format again.
TEST_F(GetTest, HeaderComesBackNamingTheDataFormat) {
  // A buffer of 0 is exactly the message as put: the first read then stops short of the
  // protected message and the exit reads it whole into a buffer of its own.
  struct Case {
    std::string body;
    XRINT32 buffer;
  };
  for (const Case &c : {Case{"data behind a header", 4096}, Case{"", 4096}, Case{std::string(1500, 'x'), 0}}) {
    const std::string &body = c.body;
    SCOPED_TRACE("body of " + std::to_string(body.size()) + " bytes");
    XrRulesFormatHeader2 rfh{};
    memcpy(rfh.Chain.StrucId, "RFH ", 4);
    rfh.Chain.Version = 2;
    rfh.Chain.StrucLength = sizeof rfh;
    rfh.Chain.Encoding = XRENC_NATIVE;
    rfh.Chain.CodedCharSetId = 819;
    memcpy(rfh.Chain.Format, XRFMT_STRING, XR_FORMAT_LENGTH);
    rfh.NameValueCCSID = 1208;
    std::string message(reinterpret_cast<const char *>(&rfh), sizeof rfh);
    message += body;

    XrCodes codes;
    XRHOBJ hobj = xr_open(App(), kQueue, XROO_OUTPUT, &codes);
    XRMD md;
    xr_init_md(&md, XRMD_VERSION_2);
    memcpy(md.Format, "XRHRF2  ", XR_FORMAT_LENGTH);
    XrPutMsgOptions pmo;
    xr_init_pmo(&pmo, XRPMO_VERSION_1);
    XRPUT(App(), hobj, &md, &pmo, (XRINT32)message.size(), message.data(), &codes.cc, &codes.rc);
    ASSERT_EQ(codes.cc, XRCC_OK) << codes.rc;
    XRCLOSE(App(), &hobj, 0, &codes.cc, &codes.rc);

    RawMessage raw = ReadRaw(kQueue);
    ASSERT_GE(raw.data.size(), sizeof rfh + ORSKH_SIZE);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(raw.data.data()) + 20, 8), XRFMT_NONE);
    EXPECT_EQ(memcmp(raw.data.data() + sizeof rfh, ORSKH_STRUCT_ID, 4), 0);
    PutRaw(kQueue, raw.data, raw.md);

    Got got = Get(kQueue, c.buffer ? c.buffer : (XRINT32)message.size());
    EXPECT_EQ(got.codes.cc, XRCC_OK) << got.codes.rc;
    EXPECT_EQ(got.data, message);
    EXPECT_EQ(std::string(got.md.Format, XR_FORMAT_LENGTH), "XRHRF2  ");
  }
}

// A message may declare its reply-to queue a dynamic queue; the claim is recorded only for a
// dynamic queue of this queue manager, and later puts to it then carry the model's name.
TEST_F(GetTest, DynamicReplyQueueIsRecordedOnlyForDynamicQueues) {
  XrCodes codes;
  XROD od;
  XRHOBJ dynamic = xr_open(App(), "SYSTEM.DEFAULT.MODEL.QUEUE", XROO_INPUT_SHARED, &codes, &od);
  ASSERT_EQ(codes.cc, XRCC_OK) << codes.rc;
  const std::string dynamic_name(od.ObjectName, strnlen(od.ObjectName, XR_NAME_LENGTH));
  const std::string model = "SYSTEM.DEFAULT.MODEL.QUEUE";
  define("APP.REPLIES");
  SetPolicy("APP.REPLIES", 1);

  auto put_with_reply_to = [&](const std::string &queue, const std::string &reply_to) {
    XRHOBJ out = xr_open(App(), queue, XROO_OUTPUT, &codes);
    XRMD md;
    xr_init_md(&md, XRMD_VERSION_2);
    xr_name(md.ReplyToQ, reply_to);
    memset(md.ReplyToQMgr, ' ', XR_NAME_LENGTH);  // blank-padded, as the middleware writes names
    memcpy(md.ReplyToQMgr, kQm, strlen(kQm));
    XrPutMsgOptions pmo;
    xr_init_pmo(&pmo, XRPMO_VERSION_1);
    XRPUT(App(), out, &md, &pmo, 5, const_cast<char *>("reply"), &codes.cc, &codes.rc);
    EXPECT_EQ(codes.cc, XRCC_OK) << codes.rc;
    XRCLOSE(App(), &out, 0, &codes.cc, &codes.rc);
  };
  // A request that claims its reply-to queue is dynamic, signed as a requester's exit writes it.
  auto receive_claim = [&](const std::string &reply_to) {
    put_with_reply_to(kQueue, reply_to);
    RawMessage raw = ReadRaw(kQueue);
    ASSERT_GE(raw.data.size(), ORSKH_SIZE);
    ORSKH header;
    memcpy(&header, raw.data.data(), ORSKH_SIZE);
    header.DynamicQueue = 1;
    memset(header.DynamicQueueInfo, 0, sizeof header.DynamicQueueInfo);
    memcpy(header.DynamicQueueInfo, model.data(), model.size());
    PutRaw(kQueue, Signed(header, "reply"), raw.md);
    EXPECT_EQ(Get(kQueue, 8192).data, "reply");
  };
  auto reply_header = [&](const std::string &reply_to) {
    put_with_reply_to("APP.REPLIES", reply_to);
    RawMessage raw = ReadRaw("APP.REPLIES");
    ORSKH header{};
    if (raw.data.size() >= ORSKH_SIZE) memcpy(&header, raw.data.data(), ORSKH_SIZE);
    return header;
  };

  receive_claim("APP.Q");
  EXPECT_EQ(reply_header("APP.Q").DynamicQueue, 0) << "an ordinary queue is no dynamic queue";
  receive_claim(dynamic_name);
  ORSKH header = reply_header(dynamic_name);
  EXPECT_EQ(header.DynamicQueue, 1);
  EXPECT_EQ(std::string(header.DynamicQueueInfo, strnlen(header.DynamicQueueInfo, 48)), model);
  XRCLOSE(App(), &dynamic, 0, &codes.cc, &codes.rc);

  // A model queue's own name is no dynamic queue, and looking at it leaves no queue behind.
  xrm::QueueDef permanent;
  permanent.name = "APP.PMODEL";
  permanent.type = XRQT_MODEL;
  permanent.definition_type = XRQDT_PERMANENT_DYNAMIC;
  xrm_test::define_queue(kQm, permanent);
  auto queue_count = [&] {
    std::string error;
    auto store = xrm::open_qm_store(kQm, &error);
    EXPECT_TRUE(store) << error;
    return store ? store->queues().size() : 0;
  };
  const size_t queues = queue_count();
  receive_claim("APP.PMODEL");
  EXPECT_EQ(reply_header("APP.PMODEL").DynamicQueue, 0);
  EXPECT_EQ(queue_count(), queues);
}

// Between the check of a message and its take, another reader takes it and another message
// stands under the same id: the get takes that one only to judge it in its turn, never hands
// over or moves it unjudged, and writes no record of a successful get for the message it
// lost. Either the daemon's answer to the signer's check waits until a forgery of the same
// length is swapped in (judged in its turn and moved), or, for a get under syncpoint with a
// short buffer, a second exit in the chain takes a bad message after the first read and a
// valid one stands behind it under its id (judged and delivered, never moved unjudged).
TEST_F(GetTest, AMessageSwappedUnderItsIdAfterItsCheckIsNotTakenForIt) {
  define_api_exit("thief", false, AXE_THIEF_MODULE, "thief_init", "0", "");
  setenv("AXE_THIEF_QUEUE", kQueue, 1);
  SetPolicy(kQueue, 1, 0, ORSK_AUDIT_SUCCESS);
  define("OUT.Q");
  SetPolicy("OUT.Q", 0);
  Raw();
  RawMessage stolen;
  std::atomic<bool> swapped{true};
  daemon_->BeforeAnswering([&](const axe_test::Request &r) {
    if (r.code != 0x401 || r.text(2) != kQueue || r.text(3) != "E" || swapped.exchange(true)) return;
    stolen = axe_test::take_message(raw_, kQueue);
    Bytes forged = stolen.data;
    forged[forged.size() / 2] ^= 0x5a;  // inside the token
    PutRaw(kQueue, forged, stolen.md, XRPMO_NONE, true);
  });
  struct Unhook {  // before the locals the action uses go, however the test ends
    axe_test::AxeFakeDaemon *daemon;
    ~Unhook() {
      daemon->BeforeAnswering(nullptr);
      unsetenv("AXE_THIEF_TIMES");
      unsetenv("AXE_THIEF_QUEUE");
    }
  } unhook{daemon_.get()};
  struct Case {
    const char *name;
    bool unit_in_progress;  // the application's own unit holds a put
    XRINT32 options;
    XRINT32 buffer;
    bool bad_first;  // a bad message with a valid one behind it under its id; else the forgery
  } cases[] = {
      {"no unit in progress, a forgery swapped in at the check", false, XRGMO_NONE, 1024, false},
      {"the application's unit in progress, a forgery swapped in at the check", true, XRGMO_NO_SYNCPOINT, 1024, false},
      {"syncpoint, short buffer, a bad first read, a valid message under its id", false, XRGMO_SYNCPOINT, 680, true},
  };
  int thefts = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string body = c.bad_first ? std::string(650, 'v') : "judged, then taken by another reader";
    Put(kQueue, body);
    if (c.bad_first) {
      RawMessage valid = ReadRaw(kQueue);
      ASSERT_GT(valid.data.size(), (size_t)ORSK_GET_PROBE_SIZE) << "read in two steps";
      ASSERT_LT(body.size(), (size_t)c.buffer);
      Bytes bad = valid.data;
      reinterpret_cast<ORSKH *>(bad.data())->StructID[0] = 'X';
      PutRaw(kQueue, bad, valid.md, XRPMO_NONE, true);
      PutRaw(kQueue, valid.data, valid.md, XRPMO_NONE, true);
      setenv("AXE_THIEF_TIMES", std::to_string(++thefts).c_str(), 1);
    } else {
      swapped = false;
    }
    const size_t records = axe_test::successful_get_records(*daemon_).size();
    XrCodes codes;
    XRHOBJ out = xr_open(App(), "OUT.Q", XROO_OUTPUT, &codes);
    if (c.unit_in_progress) xr_put(App(), out, "pending", &codes, XRPMO_SYNCPOINT);
    Got got = Get(kQueue, c.buffer, c.options);
    if (c.unit_in_progress) XRBACK(App(), &codes.cc, &codes.rc);
    if (c.options & XRGMO_SYNCPOINT) XRCMIT(App(), &codes.cc, &codes.rc);
    XRCLOSE(App(), &out, 0, &codes.cc, &codes.rc);
    EXPECT_EQ(Depth(kQueue), 0u);
    if (c.bad_first) {
      EXPECT_EQ(got.codes.cc, XRCC_OK) << got.codes.rc;
      EXPECT_EQ(got.data, body) << "the valid message, judged and delivered";
      EXPECT_EQ(Depth(kDlq), 0u) << "the thief took the bad one; the valid one is never moved";
      EXPECT_EQ(axe_test::successful_get_records(*daemon_).size(), records + 1);
    } else {
      ASSERT_EQ(Depth(kDlq), 1u);
      RawMessage dead = ReadRaw(kDlq);
      ASSERT_GT(dead.data.size(), XRDLH_LENGTH);
      ASSERT_TRUE(swapped.exchange(true));
      EXPECT_EQ(stolen.codes.cc, XRCC_OK);
      EXPECT_EQ(got.codes.cc, XRCC_WARNING);
      EXPECT_EQ(got.codes.rc, KIRO_AXE_RC_SUPPRESSED);
      EXPECT_EQ(got.length, 0);
      Bytes forged = stolen.data;
      forged[forged.size() / 2] ^= 0x5a;
      EXPECT_EQ(Bytes(dead.data.begin() + XRDLH_LENGTH, dead.data.end()), forged) << "the forgery, moved";
      EXPECT_EQ(axe_test::successful_get_records(*daemon_).size(), records)
          << "no record of a message another reader took";
    }
  }
}

// Getters on connections of their own compete for the messages of a queue whose successful
// gets are audited: every message is delivered once, and the records of successful gets are
// those of the deliveries, one for each message delivered, whatever the get's options.
TEST_F(GetTest, CompetingGettersAuditOnlyWhatEachDelivered) {
  SetPolicy(kQueue, 1, 0, ORSK_AUDIT_SUCCESS);
  constexpr int kMessages = 24, kGetters = 4;
  for (const axe_test::GetMode &mode : axe_test::kGetModes) {
    SCOPED_TRACE(mode.name);
    std::vector<std::string> put;
    for (int i = 0; i < kMessages; ++i) {
      put.push_back(std::string(mode.name) + " message " + std::to_string(i));
      Put(kQueue, put.back());
    }
    const size_t records_before = axe_test::successful_get_records(*daemon_).size();
    const std::vector<axe_test::Delivery> delivered =
        axe_test::compete_for_messages(xrm_test::linked_verbs(), &::XRCMIT, kQm, kQueue, mode, kGetters);
    axe_test::expect_delivered_and_recorded_once(*daemon_, records_before, put, delivered);
    EXPECT_EQ(Depth(kQueue), 0u);
    EXPECT_EQ(Depth(kDlq), 0u);
  }
}

class CompetingReaderTest : public GetTest {
 protected:
  void SetUp() override {
    GetTest::SetUp();
    if (HasFatalFailure()) return;
    define_api_exit("thief", false, AXE_THIEF_MODULE, "thief_init", "0", "");
    setenv("AXE_THIEF_QUEUE", kQueue, 1);
    setenv("AXE_THIEF_TIMES", "2", 1);
  }
  void TearDown() override {
    unsetenv("AXE_THIEF_QUEUE");
    unsetenv("AXE_THIEF_TIMES");
    GetTest::TearDown();
  }
};

TEST_F(CompetingReaderTest, LoserStartsOverOrFailsWhenItChoseTheMessage) {
  Put(kQueue, std::string(3000, 'l'));
  Put(kQueue, "second");
  Got got = Get(kQueue, 4096);
  EXPECT_EQ(got.codes.cc, XRCC_OK) << got.codes.rc;
  EXPECT_EQ(got.data, "second");
  EXPECT_EQ(Depth(kQueue), 0u);
  EXPECT_EQ(Depth(kDlq), 0u);

  XRMD md;
  XrCodes codes;
  XRHOBJ out = xr_open(App(), kQueue, XROO_OUTPUT, &codes);
  xr_put(App(), out, std::string(3000, 'm'), &codes, 0, &md);
  XRCLOSE(App(), &out, 0, &codes.cc, &codes.rc);
  XRHOBJ in = xr_open(App(), kQueue, XROO_INPUT_SHARED, &codes);
  XRMD chosen;
  xr_init_md(&chosen, XRMD_VERSION_2);
  memcpy(chosen.MsgId, md.MsgId, sizeof chosen.MsgId);
  XRINT32 length = 0;
  xr_get(App(), in, XRGMO_NONE, &codes, 4096, &length, &chosen, XRMO_MATCH_MSG_ID);
  EXPECT_EQ(codes.cc, XRCC_FAILED);
  EXPECT_EQ(codes.rc, XRRC_NO_MSG_AVAILABLE);
  XRCLOSE(App(), &in, 0, &codes.cc, &codes.rc);
}

}  // namespace
