/*
 * Runs audit records through orskd_audit and reads the resulting log file back to compare the
 * events with exact expected texts. The fixture starts an authorization runtime on a sandbox
 * directory and takes it down after each test, because the audit code keeps its sink and its
 * handle tables in process-wide state. Further tests follow credentials handles from being issued,
 * through the event or release that ends their use, to their deletion in the runtime. The case
 * with auditing switched off runs in a child process, as its effect cannot be undone.
 */
#include "util/audit/tsxr_audit.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "accessmgr/azn.h"
#include "config/orsk_settings.h"
#include "sandbox.h"

namespace {

using am_test::Sandbox;

// The connection the records of these tests come on.
constexpr tsxr_u64 kOwner = 1;

// Each test gets its own sandbox and so its own audit.log, which lets events() treat the whole
// file as the output of that one test.
class AuditTest : public ::testing::Test {
 protected:
  void SetUp() override {
    orsk_config_settings.host_name = "audithost";
    ASSERT_EQ(am_test::initialize(am_test::write_settings(box_)), AZN_S_COMPLETE);
  }
  // Detaching comes first, while the runtime that owns the sink is still up. It also empties the
  // handle tables, so that the counts checked in one test do not include handles of an earlier
  // one.
  void TearDown() override {
    tsxr_audit_detach();
    azn_shutdown();
  }

  // Every committed event: its opening line and its application data.
  struct Event {
    std::string head, data;
  };
  // Splits the log at the event tags and returns the events in the order written. The head runs up
  // to and including the first ">", and the data starts after the line break that follows it. Each
  // event is expected to be complete, with its closing tag in the file.
  std::vector<Event> events() const {
    std::vector<Event> out;
    std::string log = box_.read("audit.log");
    size_t pos = 0;
    while ((pos = log.find("<event ", pos)) != std::string::npos) {
      size_t head_end = log.find(">\n", pos);
      size_t end = log.find("</event>\n", head_end);
      out.push_back({log.substr(pos, head_end - pos + 1), log.substr(head_end + 2, end - head_end - 2)});
      // The search resumes at the closing tag, which cannot match "<event " because of its slash.
      pos = end;
    }
    return out;
  }

  Sandbox box_;
};

std::string element(const std::string &tag, const std::string &value) {
  return "<data tag=\"" + tag + "\">" + value + "</data>\n";
}

const unsigned char kMsgId[AUDIT_MSGID_LEN] = {0x41, 0x4d, 0x51, 0x20, 0x00, 0xff, 0x10, 0x01, 0x02, 0x03, 0x04, 0x05,
                                               0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0xab, 0xcd};
// Two lower-case digits for each of the 24 bytes; the zero byte and 0x01 check that leading zeros
// are kept.
const char kMsgIdHex[] = "414d512000ff100102030405060708090a0b0c0d0e0fabcd";
// Gives "sign and encrypt", "SHA1" and "AES256" in the privacy put below.
const AuditProtInfo kSignEncrypt{3, 0x300, 0x800};

// One record with the arguments passed beside it and the elements expected for it. Fields that a
// row does not name keep their defaults, and the row thereby checks that absent texts produce no
// element.
struct GoldenCase {
  const char *name;
  AuditRecord record;
  tsxr_i32 action;
  tsxr_i32 failed;
  std::string body;  // between "</data>\n" and "<data>\n"
};

TEST_F(AuditTest, GoldenTexts) {
  // Declared before the table because a record keeps just the pointer from c_str(). Its 200
  // characters are longer than the 128 that are expected in the event.
  const std::string long_app(200, 'a');
  const GoldenCase cases[] = {
      {"permitted open",
       {.operation = 0x100, .decision = 0x2, .prot_level = 1, .pid = 4711},
       0,
       0,
       element("action", "XROPEN") + element("operation", "E") + element("result", "access allowed") +
           element("qop", "integrity") + element("ProcessId", "4711")},
      {"unauthorized sender",
       {.operation = 0x200, .decision = 0x4, .prot_level = 2, .pid = 5},
       2,
       0,
       element("action", "XRGET") + element("operation", "D") + element("result", "sender was unauthorized") +
           element("qop", "privacy") + element("ProcessId", "5")},
      {"channel connection",
       {.operation = 0x800, .decision = 0x2, .prot_level = 1, .pid = 6},
       7,
       0,
       element("action", "REMOTE-XRCONN") + element("operation", "R") + element("result", "access allowed") +
           element("ProcessId", "6")},
      {"failed put",
       {.operation = 0x105, .decision = 7, .prot_level = 0, .pid = 8},
       1,
       1,
       element("action", "XRPUT") + element("operation", "E") + element("result", "XRPUT call failed") +
           element("reason", "size mismatch") + element("ProcessId", "8")},
      {"put to a privacy queue",
       {.operation = 0x105,
        .decision = 2,
        .prot_level = 2,
        .prot_info = &kSignEncrypt,
        .msg_id = kMsgId,
        .format = "XRSTR   ",
        .pid = 9,
        .recipients = "CN=a,O=x;CN=b,O=x"},
       1,
       0,
       element("action", "XRPUT") + element("operation", "E") + element("result", "XRPUT call successful") +
           element("prot-operation", "sign and encrypt") + element("sign-algorithm", "SHA1") +
           element("encode-algorithm", "AES256") + element("recipients", "CN=a,O=x;CN=b,O=x") +
           element("MsgId", kMsgIdHex) + element("MsgFormat", "XRSTR   ") + element("ProcessId", "9")},
      {"get with originator and message id",
       {.operation = 0x205,
        .prot_level = 1,
        .originator = "CN=sender",
        .msg_id = kMsgId,
        .format = "ABCDEFGHIJ",
        .pid = 4711},
       2,
       0,
       element("action", "XRGET") + element("operation", "D") + element("result", "XRGET call successful") +
           element("originator", "CN=sender") + element("MsgId", kMsgIdHex) + element("MsgFormat", "ABCDEFGH") +
           element("ProcessId", "4711")},
      {"JMS client event",
       {.operation = 0x105, .prot_level = 0, .pid = -1, .appl_name = long_app.c_str(), .msg_id_text = "ID:42"},
       1,
       0,
       element("action", "XRPUT") + element("operation", "E") + element("result", "XRPUT call successful") +
           element("MsgId", "ID:42") + element("ProcessId", std::string(128, 'a'))},
      {"out-of-range action, reason and operation",
       {.operation = 0x305, .decision = 10, .pid = 1},
       12,
       1,
       element("action", "invalid") + element("operation", "INVALID") + element("result", "invalid call failed") +
           element("reason", "invalid") + element("ProcessId", "1")},
      {"requester texts are escaped",
       {.operation = 0x205, .originator = "CN=a<b>&\"c\"\n</data>", .pid = 2},
       4,
       0,
       element("action", "XRGET-CHECK-SDR") + element("operation", "D") +
           element("result", "XRGET-CHECK-SDR call successful") +
           element("originator", "CN=a&lt;b&gt;&amp;&quot;c&quot;&#10;&lt;/data&gt;") + element("ProcessId", "2")},
  };
  // All records are written before the log is read, so event i belongs to case i. The ASSERT stops
  // at the first refused record, which would otherwise shift the later ones.
  for (const GoldenCase &c : cases) ASSERT_EQ(orskd_audit(&c.record, c.action, c.failed, kOwner), 0u) << c.name;
  auto written = events();
  ASSERT_EQ(written.size(), sizeof cases / sizeof *cases);
  for (size_t i = 0; i < written.size(); ++i)
    EXPECT_EQ(written[i].data, "</data>\n" + cases[i].body + "<data>\n") << cases[i].name;
  // The first record names no queue manager, queue or handle, so the object path carries "(null)"
  // twice and creds is 0. The kind comes from the operation: 0x100 gives 0 here, and 0x105 gives 5
  // in the failed put checked next.
  EXPECT_NE(written[0].head.find(
                "kind=\"0\" host=\"audithost\" outcome=\"0\" creds=\"0\" object=\"/TSXR/Queue/(null)/(null)\""),
            std::string::npos)
      << written[0].head;
  EXPECT_NE(written[3].head.find("kind=\"5\" host=\"audithost\" outcome=\"1\""), std::string::npos) << written[3].head;
}

// A missing and an empty recipient list are refused alike. The refusal comes when the event has
// already been started and partly filled, so the empty log shows that it was not committed.
TEST_F(AuditTest, PrivacyPutWithoutRecipientsWritesNoEvent) {
  AuditRecord r{.qmgr = "QM1", .queue = "Q1", .operation = 0x105, .prot_level = 2, .pid = 3};
  EXPECT_EQ(orskd_audit(&r, AUDIT_ACTION_XRPUT, 0, kOwner), TSXR_AUDIT_NO_RECIPIENTS);
  r.recipients = "";
  EXPECT_EQ(orskd_audit(&r, AUDIT_ACTION_XRPUT, 0, kOwner), TSXR_AUDIT_NO_RECIPIENTS);
  EXPECT_TRUE(events().empty());
}

// Only handles this daemon handed out are recorded and deleted; the events that end a
// handle's use delete it once.
TEST_F(AuditTest, CredentialsHandlesAreCheckedBeforeUse) {
  // Both handles are valid in the runtime; they differ in that just the first is registered with
  // the audit code.
  azn_creds_h_t issued = am_test::unauth_creds();
  azn_creds_h_t foreign = am_test::unauth_creds();
  tsxr_audit_creds_issued(issued, kOwner);

  AuditRecord r{.creds = issued, .qmgr = "QM1", .queue = "Q1", .operation = 0x800, .decision = 0x2, .pid = 1};
  ASSERT_EQ(orskd_audit(&r, AUDIT_ACTION_REMOTE_XRCONN, 0, kOwner), 0u);
  azn_creds_h_t copy = 0;
  EXPECT_NE(azn_creds_copy(issued, &copy), AZN_S_COMPLETE) << "the issued handle is deleted after the event";
  EXPECT_FALSE(tsxr_audit_creds_live(issued, kOwner));

  r.creds = foreign;
  ASSERT_EQ(orskd_audit(&r, AUDIT_ACTION_REMOTE_XRCONN, 0, kOwner), 0u);
  EXPECT_EQ(azn_creds_copy(foreign, &copy), AZN_S_COMPLETE) << "a handle never handed out is left alone";
  azn_creds_delete(&copy);

  // A handle widened with other high bits is not the handle that was handed out.
  tsxr_audit_creds_issued(foreign, kOwner);
  // The low 32 bits equal a live handle, so a lookup made after narrowing the value would wrongly
  // find it and delete it. The handle staying live shows that all 64 bits are compared.
  r.creds = 0xFFFFFFFF00000000ull | foreign;
  ASSERT_EQ(orskd_audit(&r, AUDIT_ACTION_REMOTE_XRCONN, 0, kOwner), 0u);
  EXPECT_TRUE(tsxr_audit_creds_live(foreign, kOwner));
  r.creds = foreign;
  ASSERT_EQ(orskd_audit(&r, AUDIT_ACTION_XROPEN, 0, kOwner), 0u);
  EXPECT_TRUE(tsxr_audit_creds_live(foreign, kOwner)) << "an open does not end the handle's use";

  auto written = events();
  // One event for each of the four calls: an unknown handle changes the creds field to 0 but does
  // not stop the event from being written.
  ASSERT_EQ(written.size(), 4u);
  EXPECT_NE(written[0].head.find("creds=\"" + std::to_string(issued) + "\""), std::string::npos);
  EXPECT_NE(written[1].head.find("creds=\"0\""), std::string::npos) << "unknown handles are not recorded";
  EXPECT_NE(written[0].head.find("object=\"/TSXR/Queue/QM1/Q1\""), std::string::npos);
  azn_creds_delete(&foreign);
}

// Probes a handle by trying to copy it. A successful copy is a new handle of its own and is
// deleted again, so the probe leaves the runtime as it was.
bool deleted(azn_creds_h_t creds) {
  azn_creds_h_t copy = 0;
  if (azn_creds_copy(creds, &copy) != AZN_S_COMPLETE) return true;
  azn_creds_delete(&copy);
  return false;
}

// A handle belongs to the connection it was handed out on: another connection can neither
// release it nor have it recorded, and it goes back when its own connection closes.
TEST_F(AuditTest, HandlesBelongToTheConnectionTheyWentOutOn) {
  constexpr tsxr_u64 other = 2;
  azn_creds_h_t first = am_test::unauth_creds(), second = am_test::unauth_creds();
  tsxr_audit_creds_issued(first, kOwner);
  tsxr_audit_creds_issued(second, kOwner);

  // A release by the wrong connection is ignored without an error, so the test has to look at the
  // table to see that nothing happened.
  tsxr_audit_release_creds(first, other);
  EXPECT_TRUE(tsxr_audit_creds_live(first, kOwner));
  // The action is one that ends a handle's use, so an audit call that ignored the owner would both
  // record the handle and delete it.
  AuditRecord r{.creds = first, .qmgr = "QM1", .queue = "Q1", .operation = 0x800, .decision = 0x2, .pid = 1};
  ASSERT_EQ(orskd_audit(&r, AUDIT_ACTION_REMOTE_XRCONN, 0, other), 0u);
  EXPECT_NE(events().back().head.find("creds=\"0\""), std::string::npos) << "not recorded for another connection";
  EXPECT_TRUE(tsxr_audit_creds_live(first, kOwner)) << "nor ended by it";
  EXPECT_FALSE(deleted(first));

  // Closing the connection must delete in the runtime as well as clear the table, which is why
  // both the count and the handles themselves are checked.
  tsxr_audit_release_owner(kOwner);
  EXPECT_EQ(tsxr_audit_live_creds_count(), 0u);
  EXPECT_TRUE(deleted(first));
  EXPECT_TRUE(deleted(second));
}

TEST_F(AuditTest, AConnectionHoldsABoundedNumberOfHandles) {
  std::vector<azn_creds_h_t> handles;
  // Ten more than the limit are issued, so the ten oldest, at indexes 0 to 9, are pushed out and
  // index 10 is the oldest one kept.
  for (unsigned i = 0; i < TSXR_AUDIT_CREDS_PER_OWNER + 10; ++i) {
    handles.push_back(am_test::unauth_creds());
    tsxr_audit_creds_issued(handles.back(), kOwner);
  }
  EXPECT_EQ(tsxr_audit_live_creds_of(kOwner), TSXR_AUDIT_CREDS_PER_OWNER);
  EXPECT_TRUE(deleted(handles.front())) << "the oldest went back";
  EXPECT_FALSE(tsxr_audit_creds_live(handles[9], kOwner));
  EXPECT_TRUE(tsxr_audit_creds_live(handles[10], kOwner));
  EXPECT_FALSE(deleted(handles.back()));
  tsxr_audit_release_owner(kOwner);
  EXPECT_EQ(tsxr_audit_live_creds_count(), 0u);
  EXPECT_TRUE(deleted(handles.back()));
}

// Runs in a child: the enabled flag is process-wide and goes off for good.
[[noreturn]] void audit_with_auditing_off() {
  // Each failed step leaves with its own exit code, which tells the parent where the sequence
  // broke off; 0 is reached when all steps have passed.
  Sandbox box;
  if (am_test::initialize(am_test::write_settings(box, "", "no")) != AZN_S_COMPLETE) exit(2);
  AuditRecord r{.operation = 0x100, .decision = 0x2, .pid = 1};
  if (orskd_audit(&r, 0, 0, kOwner) != TSXR_AUDIT_NOT_ENABLED) exit(3);
  // Auditing switched on again in the runtime is not looked at any more.
  azn_shutdown();
  // Detaching forces the next request to attach to the new runtime, so its refusal comes from the
  // remembered flag and not from a stale sink.
  tsxr_audit_detach();
  if (am_test::initialize(am_test::write_settings(box)) != AZN_S_COMPLETE) exit(4);
  if (orskd_audit(&r, 0, 0, kOwner) != TSXR_AUDIT_NOT_ENABLED) exit(5);
  if (!box.read("audit.log").empty()) exit(6);
  // A record that ends a handle's use gives the handle back though no event is written.
  r.creds = am_test::unauth_creds();
  tsxr_audit_creds_issued(r.creds, kOwner);
  if (orskd_audit(&r, AUDIT_ACTION_XRGET_CHECK_SDR, 0, kOwner) != TSXR_AUDIT_NOT_ENABLED) exit(7);
  // The handle must be gone for its owner and the table empty, although the call itself answered
  // that auditing is not enabled.
  if (tsxr_audit_creds_live(r.creds, kOwner) || tsxr_audit_live_creds_count() != 0) exit(8);
  azn_shutdown();
  exit(0);
}

TEST(AuditDisabled, FirstRequestFindsAuditingOffAndLaterOnesAnswerAtOnce) {
  // EXPECT_EXIT forks or starts a child for the statement, so the switched-off flag does not reach
  // the other tests of this process.
  EXPECT_EXIT(audit_with_auditing_off(), ::testing::ExitedWithCode(0), "");
}

TEST(AuditSink, UnattachableSinkIsReported) {
  // Without an initialised runtime the sink cannot be attached.
  AuditRecord r{.operation = 0x100, .pid = 1};
  EXPECT_EQ(tsxr_audit_init(), TSXR_AUDIT_ATTACH_FAILED);
  EXPECT_EQ(orskd_audit(&r, 0, 0, kOwner), TSXR_AUDIT_NOT_INITIALIZED);
}

}  // namespace
