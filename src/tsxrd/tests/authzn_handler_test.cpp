/*
 * Runs zorsk_azn_handler on frames of user, queue manager, queue and action, with a fake
 * authorization runtime giving the answers, and checks the parsed reply. The rules set in SetUp
 * decide which user may reach which object. ask() sends one request and expects the handler to
 * return 0, so denials show up in the reply's flags and failures in its status. Malformed frames
 * go to the handler directly, since it returns a status for them instead of 0.
 */
#include <gtest/gtest.h>

#include "accessmgr/azn.h"
#include "tsxrd/AuthznHandler.h"
#include "tsxrd/tests/policy_frames.h"
#include "util/azn/orsk_azn.h"
#include "util/azn/orsk_azn_cred.h"
#include "util/azn/tests/fake_azn.h"

namespace {

class AuthznHandler : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_azn::reset();
    // Destroyed before it is set up again, so no credentials cached by an earlier test answer
    // here.
    orsk_creds_cache_destroy();
    orsk_creds_cache_init(nullptr);
    fake_azn::set_rule("/TSXR/Queue/QM1/Q1", {{"cn=alice", ""}, {}, {}});
    // The 2 and the 5 beside the user are what add the QOP and AUDIT flags expected for this
    // object in the decision table.
    fake_azn::set_rule("/TSXR/Queue/QM1/AUD", {{"cn=alice"}, 2u, 5u});
    fake_azn::set_rule("/TSXR/Queue/QM1/", {{"cn=chan"}, {}, {}});
    // An empty queue manager leaves its place in the path empty, hence the two slashes.
    fake_azn::set_rule("/TSXR/Queue//Q1", {{"cn=alice"}, {}, {}});
  }
  void TearDown() override { orsk_creds_cache_destroy(); }

  ParsedReply ask(RequestFrame request, tsxr_u32 code = ORSK_CMD_AZN_CHECK_AZNINFO) {
    EXPECT_EQ(zorsk_azn_handler(request.frame(code), &reply_), 0u);
    return parse_reply(reply_);
  }
  ReplyBuffer reply_;
};

TEST_F(AuthznHandler, PermittedReplyCarriesTheWholeRecord) {
  ParsedReply r = ask(RequestFrame().text("cn=alice").text("QM1").text("Q1").text("E"));
  // Header 20, eight length words 32, and values of 4, 4, 8, 4, 19, 0, 4 and 4 bytes: 20 + 32 + 47
  // = 99, with the object name's NUL counted.
  EXPECT_EQ(r.header.total_length, 99u) << "80 bytes and an 18-character object name";
  ASSERT_EQ(r.header.argc, 8u);
  EXPECT_EQ(r.header.code, ORSK_CMD_AZN_CHECK_AZNINFO);
  EXPECT_EQ(r.status(), 0u);
  EXPECT_EQ(r.u32(1), 2u);
  ASSERT_EQ(r.args[2].size(), 8u);
  EXPECT_EQ(r.u32(3), AZN_FLAG_PERMITTED);
  EXPECT_EQ(r.text(4), "/TSXR/Queue/QM1/Q1");
  EXPECT_TRUE(r.args[5].empty());
  EXPECT_EQ(r.u32(6), 0u);
  EXPECT_EQ(r.u32(7), 0u);
}

TEST_F(AuthznHandler, DecisionTableOverTheFrame) {
  struct Case {
    const char *label;
    RequestFrame request;
    tsxr_u32 flags;
    std::string object;
    bool creds;
  };
  const Case cases[] = {
      {"no user", RequestFrame().empty().text("QM1").text("Q1").text("D"), AZN_FLAG_PERMITTED | AZN_FLAG_UNAUTH,
       "/TSXR/Queue/QM1/Q1", false},
      {"denied", RequestFrame().text("cn=bob").text("QM1").text("Q1").text("E"), AZN_FLAG_DENIED, "/TSXR/Queue/QM1/Q1",
       false},
      {"audit keeps creds", RequestFrame().text("cn=alice").text("QM1").text("AUD").text("E"),
       AZN_FLAG_PERMITTED | AZN_FLAG_QOP | AZN_FLAG_AUDIT, "/TSXR/Queue/QM1/AUD", true},
      {"queue of one zero byte", RequestFrame().text("cn=chan").text("QM1").text("").text("R"), AZN_FLAG_PERMITTED,
       "/TSXR/Queue/QM1/", false},
      {"queue of length 0", RequestFrame().text("cn=chan").text("QM1").empty().text("R"), AZN_FLAG_PERMITTED,
       "/TSXR/Queue/QM1/", false},
      {"empty queue manager", RequestFrame().text("cn=alice").empty().text("Q1").text("E"), AZN_FLAG_PERMITTED,
       "/TSXR/Queue//Q1", false},
  };
  for (auto c : cases) {
    SCOPED_TRACE(c.label);
    ParsedReply r = ask(c.request);
    ASSERT_EQ(r.header.argc, 8u);
    EXPECT_EQ(r.status(), 0u);
    EXPECT_EQ(r.u32(3), c.flags);
    EXPECT_EQ(r.text(4), c.object);
    tsxr_i64 creds;
    memcpy(&creds, r.args[2].data(), 8);
    EXPECT_EQ(creds != 0, c.creds);
    // A handle that comes back is the requester's to delete; only the audit case returns one.
    if (creds) {
      azn_creds_h_t handle = static_cast<azn_creds_h_t>(creds);
      EXPECT_EQ(azn_creds_delete(&handle), 0u);
    }
  }
}

TEST_F(AuthznHandler, FailuresAnswerStatusOnly) {
  fake_azn::set_permission_answer(9);
  ParsedReply r = ask(RequestFrame().text("cn=alice").text("QM1").text("Q1").text("E"));
  EXPECT_EQ(r.header.total_length, 28u);
  EXPECT_EQ(r.header.argc, 1u);
  EXPECT_EQ(r.status(), ORSK_AZN_CHECK_UNKNOWN);

  std::string long_name(49, 'Q');
  r = ask(RequestFrame().text("cn=alice").text("QM1").text(long_name).text("E"));
  EXPECT_EQ(r.header.total_length, 28u);
  EXPECT_NE(r.status(), 0u);
}

TEST_F(AuthznHandler, MalformedFramesAndCodes) {
  // The action is missing, so the fourth read runs off the frame.
  RequestFrame short_frame = RequestFrame().text("cn=alice").text("QM1").text("Q1");
  EXPECT_EQ(zorsk_azn_handler(short_frame.frame(ORSK_CMD_AZN_CHECK_AZNINFO), &reply_), TSXRD_BAD_FRAME);
  // Exactly 8 bytes and no NUL: a complete argument that is not a text.
  RequestFrame unterminated = RequestFrame().raw("cn=alice", 8).text("QM1").text("Q1").text("E");
  EXPECT_EQ(zorsk_azn_handler(unterminated.frame(ORSK_CMD_AZN_CHECK_AZNINFO), &reply_), TSXRD_BAD_FRAME);
  RequestFrame any = RequestFrame().text("cn=alice").text("QM1").text("Q1").text("E");
  EXPECT_EQ(zorsk_azn_handler(any.frame(0x402), &reply_), TSXRD_INVALID_COMMAND);
}

}  // namespace
