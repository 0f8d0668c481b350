// Put through a queue manager that loads the exit: a reply-to queue the exit knows as a
// dynamic queue of this queue manager is marked in ORSKH with its model's name, however the
// caller pads the reply-to queue manager.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "axe/tests/axe_sandbox.h"
#include "common/tsxr_orskh.h"

namespace {

using axe_test::QueuePolicy;
using axe_test::RawMessage;

constexpr const char *kModel = "SYSTEM.DEFAULT.MODEL.QUEUE";

class PutReplyToTest : public AxeSandbox {
 protected:
  void SetUp() override {
    AxeSandbox::SetUp();
    if (HasFatalFailure()) return;
    QueuePolicy integrity;
    integrity.level = 1;
    daemon_->SetQueue(kQueue, integrity);
    XrCodes codes;
    hconn_ = Connect(&codes);
    ASSERT_EQ(codes.cc, XRCC_OK) << codes.rc;
    XROD od;
    dynamic_ = xr_open(hconn_, kModel, XROO_INPUT_SHARED, &codes, &od);
    ASSERT_EQ(codes.cc, XRCC_OK) << codes.rc;
    dynamic_name_.assign(od.ObjectName, strnlen(od.ObjectName, XR_NAME_LENGTH));
  }
  void TearDown() override {
    XrCodes codes;
    if (dynamic_ != XRHO_UNUSABLE_HOBJ) XRCLOSE(hconn_, &dynamic_, 0, &codes.cc, &codes.rc);
    if (hconn_ != XRHC_UNUSABLE_HCONN) Disconnect(&hconn_);
    AxeSandbox::TearDown();
  }

  // Puts through the exit with the given reply-to fields, 48 bytes each as they stand.
  void PutReplyTo(const std::string &reply_q, const std::string &reply_qmgr, const std::string &body) {
    XrCodes codes;
    XRHOBJ hobj = xr_open(hconn_, kQueue, XROO_OUTPUT, &codes);
    ASSERT_EQ(codes.cc, XRCC_OK) << codes.rc;
    XRMD md;
    xr_init_md(&md, XRMD_VERSION_2);
    memcpy(md.Format, XRFMT_STRING, XR_FORMAT_LENGTH);
    memcpy(md.ReplyToQ, reply_q.data(), XR_NAME_LENGTH);
    memcpy(md.ReplyToQMgr, reply_qmgr.data(), XR_NAME_LENGTH);
    XrPutMsgOptions pmo;
    xr_init_pmo(&pmo, XRPMO_VERSION_1);
    XRPUT(hconn_, hobj, &md, &pmo, (XRINT32)body.size(), const_cast<char *>(body.data()), &codes.cc, &codes.rc);
    EXPECT_EQ(codes.cc, XRCC_OK) << codes.rc;
    XRCLOSE(hconn_, &hobj, 0, &codes.cc, &codes.rc);
  }

  // The protection header of the next message as stored.
  ORSKH StoredHeader() {
    RawMessage raw = ReadRaw(kQueue);
    ORSKH header{};
    EXPECT_GE(raw.data.size(), ORSKH_SIZE);
    if (raw.data.size() >= ORSKH_SIZE) memcpy(&header, raw.data.data(), ORSKH_SIZE);
    return header;
  }

  // The exit learns a dynamic queue from a request it hands over whose header claims the
  // reply-to queue as one; the claim is written past the exit, as a requester's exit would.
  void LearnDynamicQueue() {
    ASSERT_NO_FATAL_FAILURE(PutReplyTo(Padded(dynamic_name_, ' '), Padded(kQm, ' '), "claim"));
    RawMessage raw = ReadRaw(kQueue);
    ASSERT_GE(raw.data.size(), ORSKH_SIZE);
    ORSKH claim;
    memcpy(&claim, raw.data.data(), ORSKH_SIZE);
    ASSERT_EQ(claim.DynamicQueue, 0) << "not known before the request is received";
    // The requester's exit signs the claim with the header.
    claim.DynamicQueue = 1;
    memcpy(claim.DynamicQueueInfo, Padded(kModel, '\0').data(), ORSKH_DYNQ_INFO_LENGTH);
    raw.data = Signed(claim, "claim");

    XrCodes codes;
    XRHCONN agent = Connect(&codes, XRXE_MCA);
    ASSERT_EQ(codes.cc, XRCC_OK) << codes.rc;
    XROD od;
    xr_init_od(&od, XROD_VERSION_1);
    xr_name(od.ObjectName, kQueue);
    XrPutMsgOptions pmo;
    xr_init_pmo(&pmo, XRPMO_VERSION_1);
    memset(raw.md.MsgId, 0, sizeof raw.md.MsgId);
    XRPUT1(agent, &od, &raw.md, &pmo, (XRINT32)raw.data.size(), raw.data.data(), &codes.cc, &codes.rc);
    Disconnect(&agent);
    ASSERT_EQ(codes.cc, XRCC_OK) << codes.rc;

    XRHOBJ hobj = xr_open(hconn_, kQueue, XROO_INPUT_SHARED, &codes);
    ASSERT_EQ(codes.cc, XRCC_OK) << codes.rc;
    EXPECT_EQ(xr_get(hconn_, hobj, XRGMO_NONE, &codes), "claim");
    EXPECT_EQ(codes.cc, XRCC_OK) << codes.rc;
    XRCLOSE(hconn_, &hobj, 0, &codes.cc, &codes.rc);
  }

  static std::string Padded(const std::string &name, char pad) {
    std::string field(XR_NAME_LENGTH, pad);
    field.replace(0, name.size(), name);
    return field;
  }

  XRHCONN hconn_ = XRHC_UNUSABLE_HCONN;
  XRHOBJ dynamic_ = XRHO_UNUSABLE_HOBJ;
  std::string dynamic_name_;
};

TEST_F(PutReplyToTest, KnownDynamicReplyQueueOfThisQueueManagerIsMarked) {
  ASSERT_NO_FATAL_FAILURE(LearnDynamicQueue());
  const std::string qm = kQm;
  struct Case {
    const char *what;
    std::string reply_q, reply_qmgr;
    bool marked;
  };
  const Case cases[] = {
      {"blank-padded name of this queue manager", Padded(dynamic_name_, ' '), Padded(qm, ' '), true},
      {"NUL-padded name of this queue manager", Padded(dynamic_name_, '\0'), Padded(qm, '\0'), true},
      {"all blanks", Padded(dynamic_name_, ' '), Padded("", ' '), true},
      {"all NULs", Padded(dynamic_name_, '\0'), Padded("", '\0'), true},
      {"another queue manager starting with this one's name", Padded(dynamic_name_, ' '), Padded(qm + "X", ' '), false},
      {"a prefix of this queue manager's name", Padded(dynamic_name_, ' '), Padded(qm.substr(0, qm.size() - 1), ' '),
       false},
      {"reply-to queue not known as dynamic", Padded(kQueue, ' '), Padded(qm, ' '), false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(PutReplyTo(c.reply_q, c.reply_qmgr, "hello"));
    const ORSKH header = StoredHeader();
    EXPECT_EQ(header.DynamicQueue, c.marked ? 1 : 0);
    const std::string info(header.DynamicQueueInfo, ORSKH_DYNQ_INFO_LENGTH);
    EXPECT_EQ(info, c.marked ? Padded(kModel, '\0') : std::string(ORSKH_DYNQ_INFO_LENGTH, '\0'));
  }
}

TEST_F(PutReplyToTest, DeletedDynamicReplyQueueIsForgottenAtTheNextOpenOfIt) {
  ASSERT_NO_FATAL_FAILURE(LearnDynamicQueue());
  XrCodes codes;
  XRCLOSE(hconn_, &dynamic_, 0, &codes.cc, &codes.rc);  // a temporary dynamic queue goes with its close
  ASSERT_EQ(codes.cc, XRCC_OK) << codes.rc;
  xr_open(hconn_, dynamic_name_, XROO_OUTPUT, &codes);
  EXPECT_EQ(codes.rc, XRRC_UNKNOWN_OBJECT_NAME);
  ASSERT_NO_FATAL_FAILURE(PutReplyTo(Padded(dynamic_name_, ' '), Padded(kQm, ' '), "hello"));
  EXPECT_EQ(StoredHeader().DynamicQueue, 0);
}

}  // namespace
