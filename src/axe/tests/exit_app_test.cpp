// The exit as applications meet it: calls an application gets wrong are answered as by a
// queue manager without the exit, an audit record that cannot be written after a get handed
// its message over is a warning, not a failure, and only such a get is recorded as one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "axe/tests/axe_sandbox.h"
#include "common/tsxr_proto.h"
#include "qm_admin.h"
#include "qm_store.h"
#include "xrm_odd_calls.h"

namespace {

using axe_test::QueuePolicy;

constexpr uint32_t kAuditFails = 0x34d83999;

using ExitAppTest = AxeSandbox;

TEST_F(ExitAppTest, OddCallsAnswerAsWithoutTheExit) {
  QueuePolicy integrity;
  integrity.level = 1;
  daemon_->SetQueue(kQueue, integrity);
  // QM2: the same queue on a queue manager that loads no exit.
  std::string error;
  ASSERT_EQ(xrm::create_qm("QM2", false, 819, "", &error), xrm::kAdminOk) << error;
  ASSERT_EQ(xrm::start_qm("QM2", &error), xrm::kAdminOk) << error;
  {
    auto store = xrm::open_qm_store("QM2", &error);
    ASSERT_TRUE(store) << error;
    xrm::QueueDef def;
    def.name = kQueue;
    def.type = XRQT_LOCAL;
    ASSERT_EQ(store->define_queue(def, false), xrm::StoreStatus::Ok);
  }
  const auto without = xrm_test::odd_calls(xrm_test::linked_verbs(), "QM2", kQueue);
  const auto with = xrm_test::odd_calls(xrm_test::linked_verbs(), kQm, kQueue);
  EXPECT_EQ(with, without);
  EXPECT_EQ(depth(kQueue), 0u);
  EXPECT_GT(daemon_->Requests(0x401).size(), 0u) << "the exit judged the calls on QM1";
}

// A queue without protection whose successful gets are audited, open for output and input on
// a connection of an application's.
class AuditedPlainQueueTest : public AxeSandbox {
 protected:
  void SetUp() override {
    AxeSandbox::SetUp();
    if (HasFatalFailure()) return;
    QueuePolicy audited;
    audited.audit = ORSK_AUDIT_SUCCESS;
    daemon_->SetQueue(kQueue, audited);
    XrCodes codes;
    hconn_ = Connect(&codes);
    ASSERT_EQ(codes.cc, XRCC_OK) << codes.rc;
    hobj_ = xr_open(hconn_, kQueue, XROO_OUTPUT | XROO_INPUT_SHARED, &codes);
    ASSERT_EQ(codes.cc, XRCC_OK) << codes.rc;
  }
  void TearDown() override {
    XrCodes codes;
    if (hobj_ != XRHO_UNUSABLE_HOBJ) XRCLOSE(hconn_, &hobj_, XRCO_NONE, &codes.cc, &codes.rc);
    if (hconn_ != XRHC_UNUSABLE_HCONN) Disconnect(&hconn_);
    AxeSandbox::TearDown();
  }

  XRHCONN hconn_ = XRHC_UNUSABLE_HCONN;
  XRHOBJ hobj_ = XRHO_UNUSABLE_HOBJ;
};

// The get is the middleware's, and a message it handed over is the caller's even when its
// audit record cannot be written.
TEST_F(AuditedPlainQueueTest, DeliveredMessageWhoseAuditFailsIsAWarning) {
  XrCodes codes;
  xr_put(hconn_, hobj_, "kept by the getter", &codes);
  ASSERT_EQ(codes.cc, XRCC_OK) << codes.rc;
  daemon_->SetAuditStatus(kAuditFails);
  XRINT32 length = -1;
  EXPECT_EQ(xr_get(hconn_, hobj_, XRGMO_NONE, &codes, 100, &length), "kept by the getter");
  EXPECT_EQ(codes.cc, XRCC_WARNING);
  EXPECT_EQ(codes.rc, XRRC_NOT_AUTHORIZED);
  EXPECT_EQ(depth(kQueue), 0u);
  xr_get(hconn_, hobj_, XRGMO_NONE, &codes, 100, &length);
  EXPECT_EQ(codes.rc, XRRC_NO_MSG_AVAILABLE) << "an empty queue is told as the middleware tells it";
}

// As on a protected queue, only a get that hands a message over is recorded as a successful
// get: not one whose buffer was too short (the message stays), nor one that found nothing.
TEST_F(AuditedPlainQueueTest, OnlyAGetThatHandsAMessageOverIsRecordedAsOne) {
  XrCodes codes;
  XRMD md;
  xr_put(hconn_, hobj_, "longer than four bytes", &codes, XRPMO_NONE, &md);
  ASSERT_EQ(codes.cc, XRCC_OK) << codes.rc;
  XRINT32 length = -1;
  xr_get(hconn_, hobj_, XRGMO_NONE, &codes, 4, &length);
  EXPECT_EQ(codes.rc, XRRC_TRUNCATED_MSG_FAILED);
  EXPECT_EQ(xr_get(hconn_, hobj_, XRGMO_NONE, &codes, 100, &length), "longer than four bytes");
  xr_get(hconn_, hobj_, XRGMO_NONE, &codes, 100, &length);
  EXPECT_EQ(codes.rc, XRRC_NO_MSG_AVAILABLE);
  const std::vector<axe_test::GetRecord> records = axe_test::successful_get_records(*daemon_);
  ASSERT_EQ(records.size(), 1u) << "the get that handed the message over";
  EXPECT_EQ(records[0].msg_id, std::string(reinterpret_cast<const char *>(md.MsgId), XR_MSG_ID_LENGTH));
}

}  // namespace
