/*
 * Tests that drive the audit calls end to end and then read the trail file back as text. Each one
 * initialises the runtime with a trail name in its settings, attaches a sink, starts events on it,
 * and finally detaches the sink before azn_shutdown. They cover the format of a record, auditing
 * switched off, handles that were never issued, and a trail name that another account keeps
 * interfering with.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <iterator>
#include <string>
#include <vector>

#include "accessmgr/tsaudit.h"
#include "sandbox.h"
#include "tsxr_test_plant.h"

namespace {

class AuditTest : public ::testing::Test {
 protected:
  void start(const std::string &audit) {
    ASSERT_EQ(am_test::initialize(am_test::write_settings(box, "", audit)), AZN_S_COMPLETE);
    unsigned status = 99;
    // Status is preset to 99 so that a call which leaves it untouched does not pass for success.
    sink = TSAuditAttachSink("tsxr", 1, 0, &status);
    ASSERT_EQ(status, TS_AUDIT_S_OK);
    ASSERT_NE(sink, 0u);
  }
  void TearDown() override {
    unsigned status;
    TSAuditDetachSink(&sink, &status);
    azn_shutdown();
  }
  am_test::Sandbox box;
  ts_audit_sink_t sink = 0;
};

TEST_F(AuditTest, EachCommittedEventIsOneRecord) {
  start("audit.log");
  for (int i = 0; i < 2; ++i) {
    unsigned status = 99;
    ts_audit_event_t ev = TSAuditEventStart(sink, 0, i, &status);
    ASSERT_EQ(status, TS_AUDIT_S_OK);
    ASSERT_NE(ev, 0u);
    ts_audit_common common{};
    common.event_kind = 5;
    common.host = "host1";
    // The loop number becomes the outcome, so the second record can be recognised by outcome="1"
    // below.
    common.outcome = static_cast<uint32_t>(i);
    common.creds = 42;
    common.object = "/TSXR/Queue/QM1/Q<1>";
    TSAuditEventAddCommon(ev, &common, &status);
    ASSERT_EQ(status, TS_AUDIT_S_OK);
    // Added text reaches the record with its markup intact, unlike the object name, whose angle
    // brackets must come out as entities.
    TSAuditEventAddText(ev, &status, 20, "</data>\n");
    TSAuditEventAddText(ev, &status, 60, "<data tag=\"action\">%s</data>\n", "XRPUT");
    // The size counts the terminator: 10 leaves nine characters, "cut-to-ni". This text lacks a
    // final newline, and the expected record still has one before its closing tag.
    TSAuditEventAddText(ev, &status, 10, "%s", "cut-to-nine-characters");
    ASSERT_EQ(status, TS_AUDIT_S_OK);
    TSLogEventCommit(&ev, 0, &status);
    EXPECT_EQ(status, TS_AUDIT_S_OK);
    EXPECT_EQ(ev, 0u);
  }
  std::string log = box.read("audit.log");
  size_t records = 0;
  // Counts closing tags; stepping at by one moves the next find past the current match.
  for (size_t at = 0; (at = log.find("</event>\n", at)) != std::string::npos; ++at) ++records;
  EXPECT_EQ(records, 2u) << log;
  EXPECT_EQ(log.rfind("<event ", 0), 0u) << log;
  EXPECT_NE(log.find("object=\"/TSXR/Queue/QM1/Q&lt;1&gt;\""), std::string::npos) << log;
  EXPECT_NE(log.find("</data>\n<data tag=\"action\">XRPUT</data>\ncut-to-ni\n</event>\n"), std::string::npos) << log;
  EXPECT_NE(log.find("outcome=\"1\""), std::string::npos);
}

TEST_F(AuditTest, NoSwitchesAuditingOff) {
  // Attaching still has to yield a sink here, since start asserts it; only starting an event shows
  // that auditing is off.
  start("no");
  unsigned status = 99;
  EXPECT_EQ(TSAuditEventStart(sink, 0, 0, &status), 0u);
  EXPECT_EQ(status, TS_AUDIT_S_OK) << "no event and no error: auditing is off";
}

TEST_F(AuditTest, ForgedHandlesAreRefused) {
  start("audit.log");
  unsigned status = 0;
  ts_audit_event_t forged = 4242;
  TSAuditEventAddText(forged, &status, 20, "x");
  EXPECT_EQ(status, TS_AUDIT_S_INVALID_HANDLE);
  TSLogEventCommit(&forged, 0, &status);
  EXPECT_EQ(status, TS_AUDIT_S_INVALID_HANDLE);
  // A zero event alone could also mean auditing is off, so the status has to tell the two apart.
  EXPECT_EQ(TSAuditEventStart(sink + 1000, 0, 0, &status), 0u);
  EXPECT_EQ(status, TS_AUDIT_S_INVALID_HANDLE);
}

// The trail in a folder that applications may write, as an operator may make it: whatever a
// user without rights plants under its name, again and again, and whatever he holds on it,
// every event the daemon commits as root reaches a trail of root's at that name, and nothing a
// link leads to is written.
TEST(AuditTrailInASharedFolder, WhatNobodyPlantsUnderItsNameTakesNoEvent) {
  if (!tsxr_test::can_switch_users()) GTEST_SKIP() << "needs root and the account nobody";
  am_test::Sandbox box;
  // The other account must be able to pass through the sandbox folder to reach the shared one
  // inside it.
  ASSERT_EQ(chmod(box.path(".").c_str(), 0755), 0);
  ASSERT_NO_FATAL_FAILURE(tsxr_test::make_shared_folder(box.path("log")));
  const std::string target = box.write("root-only", "root's own\n");
  std::vector<tsxr_test::PlantCase> cases(std::begin(tsxr_test::kPlantCases), std::end(tsxr_test::kPlantCases));
  cases.insert(cases.end(), std::begin(tsxr_test::kHeldPlantCases), std::end(tsxr_test::kHeldPlantCases));
  constexpr int kEvents = 20;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // One trail name for each kind, so what one case leaves behind does not affect the next.
    const std::string trail = "log/trail-" + std::to_string(static_cast<int>(c.kind)) + ".log";
    // Planting begins before initialisation, so the name is already contested when the runtime
    // first uses it.
    tsxr_test::PlantingLoop planter(box.path(trail), c.kind, target, 2);
    ASSERT_TRUE(planter.started());
    ASSERT_EQ(am_test::initialize(am_test::write_settings(box, "", trail)), AZN_S_COMPLETE);
    unsigned status = 99;
    ts_audit_sink_t sink = TSAuditAttachSink("tsxr", 1, 0, &status);
    ASSERT_EQ(status, TS_AUDIT_S_OK);
    for (int n = 0; n < kEvents; ++n) {
      ts_audit_event_t ev = TSAuditEventStart(sink, 0, 0, &status);
      ASSERT_NE(ev, 0u);
      TSAuditEventAddText(ev, &status, 40, "event %d\n", n);
      TSLogEventCommit(&ev, 0, &status);
      EXPECT_EQ(status, TS_AUDIT_S_OK) << "event " << n;
    }
    // Planting ends before the trail is examined, so the checks look at a settled folder.
    planter.stop();
    TSAuditDetachSink(&sink, &status);
    azn_shutdown();
    ASSERT_NO_FATAL_FAILURE(tsxr_test::expect_taken_back(box.path(trail), target, "root's own\n"));
    struct stat st{};
    // lstat judges a link itself rather than its target; the text is searched only in a regular
    // file owned by root.
    if (lstat(box.path(trail).c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != 0) continue;
    const std::string written = box.read(trail);
    // The newlines on both sides keep event 1 from matching event 10.
    for (int n = 0; n < kEvents; ++n)
      EXPECT_NE(written.find(">\nevent " + std::to_string(n) + "\n</event>\n"), std::string::npos) << n;
  }
}

}  // namespace
