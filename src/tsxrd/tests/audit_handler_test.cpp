/*
 * Drives zorsk_audit_handler with hand-built frames and checks the status in its reply, the
 * records in audit.log and the count of live credential handles. FrameBuilder collects arguments
 * and frame() puts a header before them. The fixture starts the authorization runtime on a
 * sandbox, serves a frame as if it came on a numbered connection and keeps the reply in reply_,
 * which the next request reuses.
 */
#include "tsxrd/AuditHandler.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "accessmgr/azn.h"
#include "sandbox.h"
#include "util/audit/tsxr_audit.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Builds request frames argument by argument.
class FrameBuilder {
 public:
  FrameBuilder &u32(tsxr_u32 v) { return raw(&v, 4); }
  FrameBuilder &u64(tsxr_u64 v) { return raw(&v, 8); }
  // Sends an empty text as length 0, without a terminator; otherwise the NUL counts in the length.
  FrameBuilder &text(const std::string &t) { return t.empty() ? raw(nullptr, 0) : raw(t.c_str(), t.size() + 1); }
  FrameBuilder &chars(const std::string &t) { return raw(t.data(), t.size()); }
  FrameBuilder &none() { return raw(nullptr, 0); }
  FrameBuilder &raw(const void *data, tsxr_u32 length) {
    put(args_, length);
    const auto *p = static_cast<const unsigned char *>(data);
    if (length) args_.insert(args_.end(), p, p + length);
    return *this;
  }
  // Drops cut bytes from the end and lowers total_length to match, so the header agrees with the
  // frame while the last argument's own length word promises too much. The argument count is a
  // fixed 16, whatever was added.
  Bytes frame(tsxr_u32 code = ORSK_CMD_AUDIT, size_t cut = 0) const {
    Bytes f{'T', 'S', 'X', 'R'};
    put(f, 1);
    put(f, code);
    put(f, 16);
    put(f, static_cast<tsxr_u32>(TSXRDH_LENGTH + args_.size() - cut));
    f.insert(f.end(), args_.begin(), args_.end() - static_cast<long>(cut));
    return f;
  }

 private:
  static void put(Bytes &b, tsxr_u32 v) {
    unsigned char w[4];
    memcpy(w, &v, 4);
    b.insert(b.end(), w, w + 4);
  }
  Bytes args_;
};

// A put to a privacy queue as an interceptor sends it.
FrameBuilder privacy_put(const std::string &qmgr, const std::string &format) {
  FrameBuilder b;
  // Six arguments here, three in the block and seven after it make the 16 that frame() declares.
  b.u64(0).text(qmgr).text("Q1").u32(0x105).u32(2).u32(2);
  b.u32(3).u32(0x300).u32(0x800);  // protection block
  // The message id is 24 raw bytes and the format goes without a NUL, unlike the texts.
  b.none().chars(std::string(24, 'm')).chars(format).u32(77).u32(AUDIT_ACTION_XRPUT).u32(0).text("CN=r1;CN=r2");
  return b;
}

class AuditHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(am_test::initialize(am_test::write_settings(box_)), AZN_S_COMPLETE); }
  void TearDown() override {
    tsxr_audit_detach();
    azn_shutdown();
  }
  // The requests come on connection 3 unless another is named.
  tsxr_u32 serve(const Bytes &frame, tsxr_u64 connection = kConnection) {
    PeerInfo peer{connection, false, 0};
    return zorsk_audit_handler(Frame{frame.data(), static_cast<tsxr_u32>(frame.size()), &peer}, &reply_);
  }
  static constexpr tsxr_u64 kConnection = 3;
  tsxr_u32 reply_u32(size_t offset) const {
    tsxr_u32 v;
    memcpy(&v, reply_.bytes.data() + offset, 4);
    return v;
  }
  am_test::Sandbox box_;
  ReplyBuffer reply_;
};

TEST_F(AuditHandlerTest, WritesTheRecordAndRepliesWithItsStatus) {
  ASSERT_EQ(serve(privacy_put(std::string(60, 'M'), "XRSTRINGX").frame()), 0u);
  // 20 bytes of header, a 4-byte length word and the 4-byte status. The offsets below follow from
  // that: code at 8, argc at 12, the length word at 20, status at 24.
  EXPECT_EQ(tsxrd_reply_length(reply_), 28u);
  EXPECT_EQ(reply_u32(8), ORSK_CMD_AUDIT);
  EXPECT_EQ(reply_u32(12), 1u) << "argc";
  EXPECT_EQ(reply_u32(20), 4u);
  EXPECT_EQ(reply_u32(24), 0u) << "status";

  std::string log = box_.read("audit.log");
  EXPECT_NE(log.find("object=\"/TSXR/Queue/" + std::string(48, 'M') + "/Q1\""), std::string::npos)
      << "names are cut to their 48-character field";
  EXPECT_NE(log.find("<data tag=\"prot-operation\">sign and encrypt</data>"), std::string::npos);
  EXPECT_NE(log.find("<data tag=\"recipients\">CN=r1;CN=r2</data>"), std::string::npos);
  std::string hex;
  // The id's byte 'm' is 0x6d, so its 24 bytes are expected as 48 hex digits.
  for (int i = 0; i < 24; ++i) hex += "6d";
  EXPECT_NE(log.find("<data tag=\"MsgId\">" + hex + "</data>"), std::string::npos);
  EXPECT_NE(log.find("<data tag=\"MsgFormat\">XRSTRING</data>"), std::string::npos) << "format cut to 8";
  EXPECT_NE(log.find("<data tag=\"ProcessId\">77</data>"), std::string::npos);
}

TEST_F(AuditHandlerTest, WithoutProtectionBlockTheAlgorithmFieldsAreAbsent) {
  FrameBuilder b;
  // One empty argument takes the place of the block's three, so this frame carries 14 arguments.
  b.u64(0).text("QM1").text("Q1").u32(0x205).u32(0).u32(1).none();  // no block, no algorithms
  b.text("CN=sender").none().none().u32(12).u32(AUDIT_ACTION_XRGET).u32(0).none();
  ASSERT_EQ(serve(b.frame()), 0u);
  EXPECT_EQ(reply_u32(24), 0u);
  std::string log = box_.read("audit.log");
  EXPECT_NE(log.find("<data tag=\"originator\">CN=sender</data>"), std::string::npos) << log;
  EXPECT_EQ(log.find("prot-operation"), std::string::npos);
  EXPECT_NE(log.find("<data tag=\"ProcessId\">12</data>"), std::string::npos);
}

TEST_F(AuditHandlerTest, PrivacyPutWithoutRecipientsAnswersItsStatus) {
  FrameBuilder b;
  b.u64(0).text("QM1").text("Q1").u32(0x105).u32(2).u32(2).none();
  b.none().none().none().u32(1).u32(AUDIT_ACTION_XRPUT).u32(0).none();
  // The handler still returns 0 because it wrote a reply; the refusal travels in the status.
  ASSERT_EQ(serve(b.frame()), 0u);
  EXPECT_EQ(reply_u32(24), TSXR_AUDIT_NO_RECIPIENTS);
}

// Request 0x202 gives back a handle that no audit record will bring back: once, and only a
// handle this daemon handed out on the same connection.
TEST_F(AuditHandlerTest, ReleaseRequestGivesBackAHandedOutHandleOnce) {
  azn_creds_h_t issued = am_test::unauth_creds();
  azn_creds_h_t foreign = am_test::unauth_creds();
  // Only issued is registered, under connection 3; foreign is a valid handle that was never handed
  // out.
  tsxr_audit_creds_issued(issued, kConnection);
  const size_t live = tsxr_audit_live_creds_count();
  ASSERT_EQ(serve(FrameBuilder().u64(issued).frame(ORSK_CMD_RELEASE_CREDS), kConnection + 1), 0u);
  EXPECT_EQ(reply_u32(24), 0u) << "status";
  EXPECT_EQ(tsxr_audit_live_creds_count(), live) << "another connection cannot release it";
  // The first pass deletes the handle; the second finds it gone, answers 0 again and leaves the
  // count alone.
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(serve(FrameBuilder().u64(issued).frame(ORSK_CMD_RELEASE_CREDS)), 0u);
    EXPECT_EQ(reply_u32(8), ORSK_CMD_RELEASE_CREDS);
    EXPECT_EQ(reply_u32(24), 0u) << "status";
    EXPECT_EQ(tsxr_audit_live_creds_count(), live - 1);
  }
  azn_creds_h_t copy = 0;
  // Copying serves as the probe: it fails on a deleted handle and succeeds on a live one, whose
  // copy must then be deleted too.
  EXPECT_NE(azn_creds_copy(issued, &copy), AZN_S_COMPLETE) << "the handle is deleted";

  ASSERT_EQ(serve(FrameBuilder().u64(foreign).frame(ORSK_CMD_RELEASE_CREDS)), 0u);
  EXPECT_EQ(azn_creds_copy(foreign, &copy), AZN_S_COMPLETE) << "a handle never handed out is left alone";
  azn_creds_delete(&copy);
  azn_creds_delete(&foreign);
  EXPECT_EQ(serve(FrameBuilder().u32(1).frame(ORSK_CMD_RELEASE_CREDS)), TSXRD_BAD_FRAME);
}

TEST_F(AuditHandlerTest, MalformedFramesGetNoReply) {
  FrameBuilder narrow;  // a 3-byte operation
  narrow.u64(0).text("QM1").text("Q1").raw("abc", 3);
  struct {
    const char *name;
    Bytes frame;
  } const cases[] = {
      {"number of the wrong width", narrow.frame()},
      {"frame that ends inside the arguments", privacy_put("QM1", "F").frame(ORSK_CMD_AUDIT, 6)},
      {"no arguments at all", FrameBuilder().frame()},
  };
  // The cut case loses 6 of the 12 bytes of its last argument, CN=r1;CN=r2 with its NUL.
  for (const auto &c : cases) {
    ReplyBuffer fresh;
    // A zeroed buffer has no magic, so a length of 0 shows that this case wrote nothing.
    reply_ = fresh;
    EXPECT_EQ(serve(c.frame), TSXRD_BAD_FRAME) << c.name;
    EXPECT_EQ(tsxrd_reply_length(reply_), 0u) << c.name;
  }
  EXPECT_EQ(box_.read("audit.log"), "");
  // Well-formed arguments under a code this handler does not serve get a different status from a
  // bad frame.
  EXPECT_EQ(serve(privacy_put("QM1", "F").frame(0x203)), TSXRD_INVALID_COMMAND);
}

}  // namespace
