// Character and data conversion: XRXCNVC, XRXDX and XRGET with the convert option.
#include <algorithm>
#include <vector>

#include "xrm_sandbox.h"

namespace {

// Checks conversion by three routes: the direct call on a string, a get that asks for it, and the
// service that a data conversion exit calls. Each test gets its own connection to QM1, made after
// the sandbox is up and ended before it is removed. The expected bytes are written out, and the
// tests also check how the result is labelled, because a reader relies on the descriptor's
// character set to interpret the data.
class XrConvert : public QmSandbox {
 protected:
  void SetUp() override {
    QmSandbox::SetUp();
    hconn_ = xr_connect(kQm, &codes_);
    ASSERT_EQ(codes_.cc, XRCC_OK);
  }
  void TearDown() override {
    XRDISC(&hconn_, &codes_.cc, &codes_.rc);
    QmSandbox::TearDown();
  }
  XRHCONN hconn_ = XRHC_UNUSABLE_HCONN;
  XrCodes codes_;
};

// The cases cover single-byte, EBCDIC, UTF-8 and UTF-16 sets. "A" in 1200 becomes a zero byte and
// then 0x41, so that expected string needs an explicit length of 2.
TEST_F(XrConvert, CharacterConversionTable) {
  struct Case {
    XRINT32 from, to;
    std::string in;
    // The output space offered to the call, which may be less than the result needs.
    XRINT32 room;
    XRINT32 cc, rc;
    std::string out;
    // The length of the full result, even if it did not fit. Three accented letters need 6 bytes
    // in 1208; with room for 4 the call delivers two whole letters, warns and still reports 6.
    XRINT32 length;
  } cases[] = {
      {819, 37, "AB", 8, XRCC_OK, XRRC_NONE, "\xC1\xC2", 2},
      {500, 819, "\xC1\xC2", 8, XRCC_OK, XRRC_NONE, "AB", 2},
      {1208, 819, "\xC3\xA9", 8, XRCC_OK, XRRC_NONE, "\xE9", 1},
      {0, 1208, "\xE9", 8, XRCC_OK, XRRC_NONE, "\xC3\xA9", 2},  // 0: the queue manager's 819
      {819, 1200, "A", 8, XRCC_OK, XRRC_NONE, std::string("\0A", 2), 2},
      {1252, 1208, "\x80", 8, XRCC_OK, XRRC_NONE, "\xE2\x82\xAC", 3},
      {819, 1208, "\xE9\xE9\xE9", 4, XRCC_WARNING, XRRC_CONVERTED_STRING_TOO_BIG, "\xC3\xA9\xC3\xA9", 6},
      // Nothing is substituted for a character the target lacks.
      {1208, 819, "\xE2\x82\xAC", 8, XRCC_FAILED, XRRC_NOT_CONVERTED, "", -1},
      {9999, 819, "A", 8, XRCC_FAILED, XRRC_SOURCE_CCSID_ERROR, "", -1},
      {819, 9999, "A", 8, XRCC_FAILED, XRRC_TARGET_CCSID_ERROR, "", -1},
  };
  for (const Case &t : cases) {
    SCOPED_TRACE(testing::Message() << t.from << " -> " << t.to);
    std::string in = t.in;
    char out[16] = {0};
    // A failed conversion is expected to show -1, so a length left untouched passes as well.
    XRINT32 length = -1;
    XRXCNVC(hconn_, XRDCC_DEFAULT_CONVERSION, t.from, (XRINT32)in.size(), in.data(), t.to, t.room, out, &length,
            &codes_.cc, &codes_.rc);
    EXPECT_EQ(codes_.cc, t.cc);
    EXPECT_EQ(codes_.rc, t.rc);
    EXPECT_EQ(length, t.length);
    if (t.cc != XRCC_FAILED) {
      // Only what fitted is compared: for a length of 6 and room for 4, that is 4 bytes.
      EXPECT_EQ(std::string(out, (size_t)std::min(t.length, t.room)), t.out);
    }
  }
}

TEST_F(XrConvert, GetConvertsStringMessagesOnlyWhenAsked) {
  XRHOBJ hobj = xr_open(hconn_, kQueue, XROO_INPUT_AS_Q_DEF | XROO_OUTPUT, &codes_);
  // xr_put marks every message as a string, so this test fills in the descriptor itself to choose
  // the format and character set.
  auto put = [&](const char *format, XRINT32 ccsid, const std::string &body) {
    XRMD md;
    xr_init_md(&md, XRMD_VERSION_2);
    std::memcpy(md.Format, format, XR_FORMAT_LENGTH);
    md.CodedCharSetId = ccsid;
    XrPutMsgOptions pmo;
    xr_init_pmo(&pmo, XRPMO_VERSION_1);
    XRPUT(hconn_, hobj, &md, &pmo, (XRINT32)body.size(), const_cast<char *>(body.data()), &codes_.cc, &codes_.rc);
    ASSERT_EQ(codes_.cc, XRCC_OK);
  };
  put(XRFMT_STRING, 1208, "caf\xC3\xA9");
  put(XRFMT_NONE, 1208, "caf\xC3\xA9");

  XRMD md;
  xr_init_md(&md, XRMD_VERSION_2);
  // On the way in this is the set asked for; on return it is the set the data is in. The five
  // bytes in 1208 come back as four in 819.
  md.CodedCharSetId = 819;
  EXPECT_EQ(xr_get(hconn_, hobj, XRGMO_CONVERT, &codes_, 64, nullptr, &md), "caf\xE9");
  EXPECT_EQ(codes_.cc, XRCC_OK);
  EXPECT_EQ(md.CodedCharSetId, 819);

  // The first get overwrote the descriptor, so the request is set up afresh.
  xr_init_md(&md, XRMD_VERSION_2);
  md.CodedCharSetId = 819;
  // xr_get returns an empty string for a failed call, so getting the body here also shows that the
  // format error is no failure.
  EXPECT_EQ(xr_get(hconn_, hobj, XRGMO_CONVERT, &codes_, 64, nullptr, &md), "caf\xC3\xA9");
  EXPECT_EQ(codes_.rc, XRRC_FORMAT_ERROR) << "data without a string format is delivered unchanged";
  // The label stays at 1208, since the bytes are still in that set.
  EXPECT_EQ(md.CodedCharSetId, 1208);
}

TEST_F(XrConvert, DataConversionServiceConvertsIntoTheRequestedSet) {
  XrDataConvExitParms dxp;
  std::memset(&dxp, 0, sizeof dxp);
  std::memcpy(dxp.StrucId, XRDXP_STRUC_ID, 4);
  dxp.Version = XRDXP_VERSION_1;
  dxp.Encoding = XRENC_NATIVE;
  // The target set goes into the exit parameters, while the source set is the one in the message
  // descriptor below.
  dxp.CodedCharSetId = 37;
  dxp.DataLength = 2;
  // The parameters start out as not converted, so the OK checked below must have been set by the
  // service.
  dxp.CompCode = XRCC_WARNING;
  dxp.Reason = XRRC_NOT_CONVERTED;
  dxp.Hconn = hconn_;
  XRMD md;
  xr_init_md(&md, XRMD_VERSION_2);
  std::memcpy(md.Format, XRFMT_STRING, XR_FORMAT_LENGTH);
  md.CodedCharSetId = 819;
  char in[] = "AB", out[4] = {0};
  XRXDX(&dxp, &md, 2, in, sizeof out, out);
  EXPECT_EQ(dxp.CompCode, XRCC_OK);
  EXPECT_EQ(dxp.DataLength, 2);
  EXPECT_EQ(std::string(out, 2), "\xC1\xC2");
  // The service relabels the descriptor to match the bytes it wrote.
  EXPECT_EQ(md.CodedCharSetId, 37);
}

// The service converts characters only: asked for another encoding, it leaves the integers
// as they are and the descriptor saying so, whatever the format.
TEST_F(XrConvert, DataConversionServiceLeavesTheEncodingItDoesNotConvert) {
  const XRINT32 header_fields[] = {2, 36, XRENC_NATIVE, 819};  // version, length, encoding, CCSID
  std::string rfh2 = "RFH ";
  rfh2.append(reinterpret_cast<const char *>(header_fields), sizeof header_fields);
  rfh2 += std::string(XRFMT_STRING) + "AB";
  struct Case {
    const char *format;
    std::string in;
    XRINT32 ccsid;  // asked for
    std::string out;
  } cases[] = {
      {XRFMT_STRING, "AB", 37, "\xC1\xC2"},
      {XRFMT_STRING, "AB", 819, "AB"},
      {XRFMT_RF_HEADER_2, rfh2, 819, rfh2},
  };
  // The three rows are a string that changes its set, a string already in the set asked for, and a
  // header with integers in it. In each the encoding asked for differs from the message's.
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.format << " into " << c.ccsid);
    XrDataConvExitParms dxp;
    std::memset(&dxp, 0, sizeof dxp);
    std::memcpy(dxp.StrucId, XRDXP_STRUC_ID, 4);
    dxp.Version = XRDXP_VERSION_1;
    dxp.Encoding = 273;  // integers in the other byte order
    dxp.CodedCharSetId = c.ccsid;
    dxp.DataLength = (XRINT32)c.in.size();
    dxp.Hconn = hconn_;
    XRMD md;
    xr_init_md(&md, XRMD_VERSION_2);
    std::memcpy(md.Format, c.format, XR_FORMAT_LENGTH);
    md.Encoding = XRENC_NATIVE;
    md.CodedCharSetId = 819;
    std::string in = c.in;
    std::vector<char> out(64, 0);
    XRXDX(&dxp, &md, (XRINT32)in.size(), in.data(), (XRINT32)out.size(), out.data());
    EXPECT_EQ(dxp.CompCode, XRCC_OK);
    // A negative length would turn into a huge size, so it is read as empty and fails the
    // comparison instead.
    EXPECT_EQ(std::string(out.data(), (size_t)std::max(dxp.DataLength, 0)), c.out);
    EXPECT_EQ(md.Encoding, XRENC_NATIVE) << "labelled as its integers are";
    EXPECT_EQ(md.CodedCharSetId, c.ccsid);
  }
}

}  // namespace
