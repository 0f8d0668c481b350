// The exit as applications meet it: calls an application gets wrong are answered as by a
// queue manager without the exit, and an audit record that cannot be written after a get
// handed its message over is a warning, not a failure.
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

// A queue without protection: the get is the middleware's, and a message it handed over is
// the caller's even when its audit record cannot be written.
TEST_F(ExitAppTest, DeliveredMessageWhoseAuditFailsIsAWarning) {
  QueuePolicy audited;
  audited.audit = ORSK_AUDIT_SUCCESS;
  daemon_->SetQueue(kQueue, audited);
  XrCodes codes;
  XRHCONN hconn = Connect(&codes);
  ASSERT_EQ(codes.cc, XRCC_OK) << codes.rc;
  XRHOBJ hobj = xr_open(hconn, kQueue, XROO_OUTPUT | XROO_INPUT_SHARED, &codes);
  ASSERT_EQ(codes.cc, XRCC_OK) << codes.rc;
  xr_put(hconn, hobj, "kept by the getter", &codes);
  ASSERT_EQ(codes.cc, XRCC_OK) << codes.rc;
  daemon_->SetAuditStatus(kAuditFails);
  XRINT32 length = -1;
  EXPECT_EQ(xr_get(hconn, hobj, XRGMO_NONE, &codes, 100, &length), "kept by the getter");
  EXPECT_EQ(codes.cc, XRCC_WARNING);
  EXPECT_EQ(codes.rc, XRRC_NOT_AUTHORIZED);
  EXPECT_EQ(depth(kQueue), 0u);
  xr_get(hconn, hobj, XRGMO_NONE, &codes, 100, &length);
  EXPECT_EQ(codes.rc, XRRC_NO_MSG_AVAILABLE) << "an empty queue is told as the middleware tells it";
  XRCLOSE(hconn, &hobj, XRCO_NONE, &codes.cc, &codes.rc);
  Disconnect(&hconn);
}

}  // namespace
