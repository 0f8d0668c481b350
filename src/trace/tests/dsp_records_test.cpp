// Record and call-parameter dumps: golden texts, version lengths, and record lists
// whose counts or offsets lie.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "trace/tsxr_dsp.h"

namespace {

// Builds the address text the dumps are expected to show. The precision of 8 is a minimum: null
// gives X'00000000', while a longer address keeps its further digits.
std::string addr(const void *p) {
  char text[32];
  snprintf(text, sizeof text, "X'%.8lx'", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p)));
  return text;
}

// Copies the characters without a terminator, so whatever the field held before follows them:
// zeros after a zero fill, blanks after a blank fill. The text must not be longer than the field.
template <size_t N>
void set(char (&field)[N], const char *text) {
  memcpy(field, text, strlen(text));
}

// Heap bytes of exactly the given size, zero-filled, so that ASan sees any read past them.
class ExactBytes {
 public:
  explicit ExactBytes(size_t size) : p_(static_cast<char *>(calloc(1, size))), size_(size) {}
  ~ExactBytes() { free(p_); }
  // Copying is ruled out because both copies would free the same block.
  ExactBytes(const ExactBytes &) = delete;
  ExactBytes &operator=(const ExactBytes &) = delete;
  // T may be larger than the block, as with a version-1 XRMD, and then only members inside the
  // allocated size may be touched.
  template <typename T>
  T *as() const {
    return reinterpret_cast<T *>(p_);
  }
  char *at(size_t offset) const { return p_ + offset; }
  size_t size() const { return size_; }

 private:
  char *p_;
  size_t size_;
};

TEST(DspNullRecords, EachDumpNamesItsRecord) {
  EXPECT_EQ(tsxr_format_header(nullptr), "---- TSXR Header is NULL ----");
  EXPECT_EQ(tsxr_format_md(nullptr), "---- XRMD is NULL ----\n");
  EXPECT_EQ(tsxr_format_od(nullptr), "---- XROD is NULL ----\n");
  EXPECT_EQ(tsxr_format_cno(nullptr), "---- XRCNO is NULL ----\n");
  EXPECT_EQ(tsxr_format_pmo(nullptr), "---- PutMsgOpts is NULL ----\n");
  EXPECT_EQ(tsxr_format_gmo(nullptr), "---- XRGMO is NULL ----\n");
}

TEST(DspHeader, GoldenText) {
  // Value-initialisation zeroes the fields not set below, such as MinorVersion, and supplies the
  // zero after the name in DynamicQueueInfo.
  ORSKH h{};
  set(h.StructID, "TSXR");
  h.MajorVersion = 2;
  h.HeaderEncoding = 2;
  h.DynamicQueue = 1;
  h.HeaderSize = 104;
  h.DataOffset = 104;
  h.ProtType = 8;
  h.HeaderCCSID = 1208;
  h.OrigSize = 104;
  set(h.OrigFormat, "XRSTR   ");
  h.Flag = 1;
  set(h.DynamicQueueInfo, "MODEL.REPLY");
  EXPECT_EQ(tsxr_format_header(&h),
            "\n---- TSXR Header ----\n\n"
            "  StructID: 'TSXR'\n"
            "  MajorVersion: 2, MinorVersion: 0\n"
            "  HeaderEncoding: 2\n"
            "  HeaderCCSID is: 1208\n"
            "  Dynamic Queue: 1\n"
            "  HeaderSize: 104\n"
            "  DataOffset: 104\n"
            "  Protection Type: PRIVACY PROTECTION\n"
            "  OrigFormat is: 'XRSTR   '\n"
            "  OrigSize: 104\n"
            "  Flag is: Set\n"
            "  Dynamic Queue is: 'MODEL.REPLY'\n");
  // DynamicQueueInfo still holds MODEL.REPLY, yet NULL is expected: the DynamicQueue field decides
  // whether the name is shown. Flag 2 must print as not Set, so being non-zero is not enough, and
  // ProtType 5 (1 + 4) has no name of its own.
  h.DynamicQueue = 0;
  h.Flag = 2;
  h.ProtType = 5;
  std::string text = tsxr_format_header(&h);
  EXPECT_NE(text.find("  Flag is: not Set\n  Dynamic Queue is: NULL\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  Protection Type: UNKNOWN PROTECTION\n"), std::string::npos) << text;
}

TEST(DspMsgDesc, VersionOneGoldenTextReadsOnlyItsLength) {
  // The block ends where version 1 ends, so a dump that touched GroupId or a later field would
  // read past the heap block.
  ExactBytes bytes(XRMD_LENGTH_1);
  XRMD *md = bytes.as<XRMD>();
  set(md->StrucId, "MD  ");
  md->Version = 1;
  md->Report = 0x1C0;
  md->MsgType = 8;
  md->Expiry = -1;
  md->Encoding = 546;
  md->CodedCharSetId = 850;
  set(md->Format, "XRSTR   ");
  md->Priority = 5;
  md->Persistence = 1;
  // The first and last bytes are set to check the whole 24-byte width. 0x0F must keep its leading
  // zero, and 0xA0 has its top bit set, so a sign-extended byte would print too many digits.
  md->MsgId[0] = 0x0F;
  md->MsgId[23] = 0xA0;
  md->CorrelId[1] = 0xFF;
  md->BackoutCount = 3;
  // Blanks fill the whole width before the name is laid over the first five, so ReplyToQ is
  // printed with its 43 trailing blanks. ReplyToQMgr is followed by zeros and stops after QM1.
  memset(md->ReplyToQ, ' ', XR_NAME_LENGTH);
  set(md->ReplyToQ, "REPLY");
  set(md->ReplyToQMgr, "QM1");
  set(md->UserIdentifier, "alice");
  md->AccountingToken[31] = 0x01;
  set(md->ApplIdentityData, "id");
  // 27 has no name in the application-type table; the number in brackets keeps the value readable
  // beside the fallback text.
  md->PutApplType = 27;
  set(md->PutApplName, "xrsput");
  set(md->PutDate, "20261217");
  set(md->PutTime, "01020304");
  set(md->ApplOriginData, "abcd");
  EXPECT_EQ(tsxr_format_md(md), "\n---- MsgDesc : " + addr(md) + " ----\n\n" +
                                    "    StrucId: 'MD  ', Version: 1\n"
                                    "    Report: X'000001c0', MsgType: 8\n"
                                    "    Expiry: -1, Feedback: 0\n"
                                    "    Encoding: 546, CodedCharSetId: 850\n"
                                    "    Format: 'XRSTR   '\n"
                                    "    Priority: 5, Persistence: 1\n"
                                    "    MsgId: 0F00000000000000000000000000000000000000000000A0\n"
                                    "    CorrelID: 00FF00000000000000000000000000000000000000000000\n"
                                    "    BackoutCount: 3\n"
                                    "    ReplyToQ: 'REPLY                                           '\n"
                                    "    ReplyToQMgr: 'QM1'\n"
                                    "    ** Identity Context\n"
                                    "    UserIdentifier: 'alice'\n"
                                    "    AccountingToken:\n"
                                    "      0000000000000000000000000000000000000000000000000000000000000001\n"
                                    "    ApplIdentityData: 'id'\n"
                                    "    ** Origin Context\n"
                                    "    PutApplType: UNKNOW APPL TYPE (27)\n"
                                    "    PutApplName: 'xrsput'\n"
                                    "    PutDate: '20261217'\n"
                                    "    PutTime: '01020304'\n"
                                    "    ApplOriginData: 'abcd'\n");
}

TEST(DspMsgDesc, VersionTwoAddsTheGroupFields) {
  XRMD md;
  xr_init_md(&md, XRMD_VERSION_2);
  md.GroupId[0] = 0x42;
  md.MsgSeqNumber = 7;
  md.Offset = 100;
  md.MsgFlags = 0x10;
  std::string text = tsxr_format_md(&md);
  // The search text starts at the last line of version 1, so it also proves that the group fields
  // follow directly and in this order. The OriginalLength of -1 comes from xr_init_md.
  EXPECT_NE(text.find("    ApplOriginData: ''\n"
                      "    GroupId: 420000000000000000000000000000000000000000000000\n"
                      "    MsgSeqNumber: 7\n"
                      "    Offset: 100\n"
                      "    MsgFlags: X'00000010'\n"
                      "    OriginalLength: -1\n"),
            std::string::npos)
      << text;
}

// Records of their first version, each in a heap block of exactly that length.
struct ShortRecordCase {
  const char *name;
  size_t length;
  // The untyped parameter lets formatters for different record types share one table; each lambda
  // captures nothing and so converts to a plain function pointer.
  std::string (*format)(const void *);
  const char *struc_id;
  // The dump must end with this line. A field of a later version would print after it and fail the
  // comparison.
  const char *last_line;
};

const ShortRecordCase kShortRecords[] = {
    {"XRMD", XRMD_LENGTH_1, [](const void *p) { return tsxr_format_md(static_cast<const XRMD *>(p)); }, "MD  ",
     "    ApplOriginData: ''\n"},
    {"XROD", XROD_LENGTH_1, [](const void *p) { return tsxr_format_od(static_cast<const XROD *>(p)); }, "OD  ",
     "    AlterUser: ''\n"},
    {"XRGMO", XRGMO_LENGTH_1, [](const void *p) { return tsxr_format_gmo(static_cast<const XRGMO *>(p)); }, "GMO ",
     "    Resolved QName: 'SOME.Q'\n"},
    {"XrPutMsgOptions", XRPMO_LENGTH_1,
     [](const void *p) { return tsxr_format_pmo(static_cast<const XrPutMsgOptions *>(p)); }, "PMO ",
     "    ResovledQMgrName: ''\n"},
    {"XRCNO", XRCNO_LENGTH_1, [](const void *p) { return tsxr_format_cno(static_cast<const XRCNO *>(p)); }, "CNO ",
     "    Options: X'00000040'\n"},
};

class DspShortRecord : public testing::TestWithParam<ShortRecordCase> {};

TEST_P(DspShortRecord, VersionOneStopsAtItsLength) {
  const ShortRecordCase &c = GetParam();
  ExactBytes bytes(c.length);
  // The records in the table begin with a four-byte identifier and hold the version at offset 4,
  // so both can be filled in here without knowing the type.
  memcpy(bytes.at(0), c.struc_id, 4);
  const XRINT32 version = 1;
  memcpy(bytes.at(4), &version, 4);
  // The length stands in for the record kind. This works as long as no other row has the same
  // length as XRGMO or XRCNO; otherwise these writes would land in the wrong record.
  if (c.length == XRGMO_LENGTH_1) memcpy(bytes.at(offsetof(XRGMO, ResolvedQName)), "SOME.Q", 6);
  if (c.length == XRCNO_LENGTH_1) bytes.as<XRCNO>()->Options = XRCNO_HANDLE_SHARE_BLOCK;
  std::string text = c.format(bytes.at(0));
  EXPECT_NE(text.find(std::string(c.struc_id)), std::string::npos) << text;
  // Has to stop the test here: with a shorter text the subtraction below would wrap and substr
  // would throw.
  ASSERT_GE(text.size(), strlen(c.last_line));
  EXPECT_EQ(text.substr(text.size() - strlen(c.last_line)), c.last_line) << text;
}

INSTANTIATE_TEST_SUITE_P(Records, DspShortRecord, testing::ValuesIn(kShortRecords),
                         [](const testing::TestParamInfo<ShortRecordCase> &info) { return info.param.name; });

TEST(DspObjDesc, UnknownLaterVersionShowsTheLatestKnownFields) {
  // The block holds version 3 and no more, so the huge version number must not lead the dump to
  // read any further than that.
  ExactBytes bytes(XROD_LENGTH_3);
  XROD *od = bytes.as<XROD>();
  xr_init_od(od, 0x7FFFFFFF);
  set(od->ResolvedQMgrName, "QM9");
  std::string text = tsxr_format_od(od);
  EXPECT_NE(text.find("    StrucId: 'OD  ', Version: 2147483647\n"), std::string::npos) << text;
  EXPECT_NE(text.find("    ResolvedQMgrName: 'QM9'\n"), std::string::npos) << text;
  // Only the first version's bytes are vouched for: the later fields stay out.
  text = tsxr_format_od(od, XROD_LENGTH_1);
  EXPECT_EQ(text.find("RecsPresent"), std::string::npos) << text;
  EXPECT_NE(text.find("    AlterUser: ''\n"), std::string::npos) << text;
  EXPECT_NE(tsxr_format_od(od, XROD_LENGTH_1 - 1).find("    record too short: 167 bytes\n"), std::string::npos);
}

TEST(DspObjDesc, UnalignedDescriptorIsNotDumped) {
  // alignas(8) fixes the start of the array, so adding 2 is certain to give an address that is not
  // a multiple of 4 or 8. The 8 spare bytes keep the shifted descriptor inside the array.
  alignas(8) char bytes[sizeof(XROD) + 8] = {};
  const XROD *od = reinterpret_cast<const XROD *>(bytes + 2);
  char expected[64];
  snprintf(expected, sizeof expected, "---- XROD(%p) is unaligned ----", static_cast<const void *>(od));
  EXPECT_EQ(tsxr_format_od(od), expected);
  EXPECT_EQ(tsxr_format_od(od, sizeof bytes - 2), expected);
}

TEST(DspObjDesc, VersionThreeGoldenText) {
  XROD od;
  xr_init_od(&od, XROD_VERSION_3);
  set(od.ObjectName, "APP.Q");
  set(od.ResolvedQName, "APP.Q");
  set(od.ResolvedQMgrName, "QM2");
  // 40 bytes give 80 digits: 78 zeros and then 5A for the last byte. ObjType 1 and 'AXR.*' are not
  // set here but come from xr_init_od.
  od.AlternateSecurityId[39] = 0x5A;
  EXPECT_EQ(tsxr_format_od(&od), "\n---- objdesc : " + addr(&od) + " ----\n\n" +
                                     "    StrucId: 'OD  ', Version: 3\n"
                                     "    ObjType: 1\n"
                                     "    ObjName: 'APP.Q'\n"
                                     "    ObjQMgrName: ''\n"
                                     "    DynQName: 'AXR.*'\n"
                                     "    AlterUser: ''\n"
                                     "    RecsPresent: 0, KnownDestCount: 0\n"
                                     "    UnknownDestCnt: 0, InvalidDestCnt: 0\n"
                                     "    ObjRecOffset: 0, RspRecOffset: 0\n"
                                     "    ObjRecPtr: X'00000000'\n"
                                     "    RspRecPtr: X'00000000'\n"
                                     "    AltSecId: " +
                                     std::string(78, '0') +
                                     "5A\n"
                                     "    ResolvedQName: 'APP.Q'\n"
                                     "    ResolvedQMgrName: 'QM2'\n");
}

// A version-2 descriptor followed by two object records and two response records,
// all in one exact heap block.
class DspDistributionList : public testing::Test {
 public:
  // Offsets are counted from the start of the descriptor, and the records begin after the full
  // structure, not after the shorter version 2. The constants are public because the table of
  // lying descriptors outside the class builds its rows from them.
  static constexpr size_t kObjs = sizeof(XROD);
  static constexpr size_t kRsps = kObjs + 2 * sizeof(XROR);
  static constexpr size_t kSize = kRsps + 2 * sizeof(XRRR);

 protected:
  DspDistributionList() : bytes_(kSize) {
    od_ = bytes_.as<XROD>();
    xr_init_od(od_, XROD_VERSION_2);
    od_->RecsPresent = 2;
    od_->ObjectRecOffset = kObjs;
    od_->ResponseRecOffset = kRsps;
    XROR *objs = reinterpret_cast<XROR *>(bytes_.at(kObjs));
    set(objs[0].ObjectName, "Q.ONE");
    set(objs[0].ObjectQMgrName, "QMA");
    memset(objs[1].ObjectName, 'N', XR_NAME_LENGTH);  // no terminator: full width only
    set(objs[1].ObjectQMgrName, "QMB");
    XRRR *rsps = reinterpret_cast<XRRR *>(bytes_.at(kRsps));
    rsps[0] = {0, 0};
    rsps[1] = {2, 2085};
  }

  // Passing kSize vouches for the records behind the descriptor. The text is cut at the last line
  // before the list; if that line were missing, the check would fail and substr would throw.
  std::string list_text() const {
    std::string text = tsxr_format_od(od_, kSize);
    size_t from = text.find("    RspRecPtr: ");
    EXPECT_NE(from, std::string::npos) << text;
    return text.substr(from);
  }

  ExactBytes bytes_;
  XROD *od_;
};

TEST_F(DspDistributionList, RecordsByOffset) {
  EXPECT_EQ(list_text(),
            "    RspRecPtr: X'00000000'\n"
            "    Distribution List:\n"
            "        1: QMgr: 'QMA' Q: 'Q.ONE' CC: 0 RC: 0\n"
            "        2: QMgr: 'QMB' Q: '" +
                std::string(48, 'N') + "' CC: 2 RC: 2085\n");
}

TEST_F(DspDistributionList, RecordsByPointerInsideTheBlock) {
  // Offset 0 means that no offset is given, so the pointer is used instead. Its target lies inside
  // the kSize bytes and can be accepted.
  od_->ObjectRecOffset = 0;
  od_->ObjectRecPtr = reinterpret_cast<XROR *>(bytes_.at(kObjs));
  EXPECT_NE(list_text().find("        2: QMgr: 'QMB'"), std::string::npos);
}

TEST_F(DspDistributionList, WithoutResponseRecordsShowsNames) {
  // Neither an offset nor a pointer leads to response records now. The line break in the search
  // text proves that CC and RC are left out.
  od_->ResponseRecOffset = 0;
  EXPECT_NE(list_text().find("        1: QMgr: 'QMA' Q: 'Q.ONE'\n"), std::string::npos);
}

TEST_F(DspDistributionList, TheDescriptorAloneShowsNoList) {
  // Without a length argument only the 208 bytes of version 2 are taken as known. The records do
  // exist behind the structure, but the dump has no proof of that.
  std::string text = tsxr_format_od(od_);
  EXPECT_NE(text.find("    Distribution List: not shown, records lie outside the known 208 bytes\n"), std::string::npos)
      << text;
  EXPECT_EQ(text.find("QMA"), std::string::npos);
}

// Counts and offsets that claim more than the block holds: nothing is read past it.
struct LyingOd {
  const char *name;
  XRINT32 recs;
  XRINT32 obj_offset;
  XRINT32 rsp_offset;
  bool foreign_pointer;
};

// The base fixture already derives from testing::Test, so only WithParamInterface is added;
// TestWithParam would bring in a second Test base.
class DspLyingDistributionList : public DspDistributionList, public testing::WithParamInterface<LyingOd> {};

TEST_P(DspLyingDistributionList, IsLeftOut) {
  const LyingOd &c = GetParam();
  od_->RecsPresent = c.recs;
  od_->ObjectRecOffset = c.obj_offset;
  od_->ResponseRecOffset = c.rsp_offset;
  XROR foreign[1] = {};
  if (c.foreign_pointer) od_->ObjectRecPtr = foreign;
  EXPECT_NE(list_text().find("Distribution List: not shown"), std::string::npos);
}

// The rows before the last spoil one value of a valid list. CountTooHigh asks for a third object
// record, which runs past the end of the block; HugeCount makes count times record size exceed 32
// bits; ResponsesOverrun leaves 8 bytes for two response records. The last row sets the offset to
// 0 so that the foreign pointer is what gets used.
const LyingOd kLyingOds[] = {
    {"CountTooHigh", 3, DspDistributionList::kObjs, DspDistributionList::kRsps, false},
    {"HugeCount", 0x7FFFFFFF, DspDistributionList::kObjs, DspDistributionList::kRsps, false},
    {"NegativeOffset", 2, -96, DspDistributionList::kRsps, false},
    {"OffsetPastTheEnd", 2, 0x7FFFFF00, DspDistributionList::kRsps, false},
    {"ResponsesOverrun", 2, DspDistributionList::kObjs, DspDistributionList::kSize - 8, false},
    {"PointerOutsideTheBlock", 2, 0, DspDistributionList::kRsps, true},
};
INSTANTIATE_TEST_SUITE_P(Records, DspLyingDistributionList, testing::ValuesIn(kLyingOds),
                         [](const testing::TestParamInfo<LyingOd> &info) { return info.param.name; });

// Put-message options version 2 with records of message id and feedback (28 bytes
// each) and response records, in one exact heap block.
class DspPutMsgRecords : public testing::Test {
 protected:
  static constexpr size_t kRecs = sizeof(XrPutMsgOptions);
  static constexpr size_t kRsps = kRecs + 2 * 28;
  static constexpr size_t kSize = kRsps + 2 * sizeof(XRRR);

  DspPutMsgRecords() : bytes_(kSize) {
    pmo_ = bytes_.as<XrPutMsgOptions>();
    xr_init_pmo(pmo_, XRPMO_VERSION_2);
    pmo_->RecsPresent = 2;
    // The mask fixes the layout of each record: the selected fields are packed one after another,
    // here MsgId at 0 and Feedback at 24. Changing the mask alone alters how the same bytes are
    // read.
    pmo_->PutMsgRecFields = XRPMRF_MSG_ID | XRPMRF_FEEDBACK;
    pmo_->PutMsgRecOffset = kRecs;
    pmo_->ResponseRecOffset = kRsps;
    char *rec = bytes_.at(kRecs);
    rec[0] = 0x11;
    const XRINT32 feedback1 = 256, feedback2 = -5;
    memcpy(rec + 24, &feedback1, 4);
    // This is the last byte of the second record's message id, at 28 + 23 = 51. Its feedback
    // follows at 28 + 24 = 52.
    rec[28 + 23] = static_cast<char>(0xEE);
    memcpy(rec + 28 + 24, &feedback2, 4);
    XRRR *rsps = reinterpret_cast<XRRR *>(bytes_.at(kRsps));
    rsps[0] = {0, 0};
    rsps[1] = {1, 2079};
  }

  std::string records_text(size_t length) const {
    std::string text = tsxr_format_pmo(pmo_, length);
    size_t from = text.find("    ResponseRecPtr: ");
    EXPECT_NE(from, std::string::npos) << text;
    return text.substr(from);
  }

  ExactBytes bytes_;
  XrPutMsgOptions *pmo_;
};

TEST_F(DspPutMsgRecords, TwoFieldsPerRecord) {
  EXPECT_EQ(records_text(kSize),
            "    ResponseRecPtr: X'00000000'\n"
            "    Put Message Records:\n"
            "        1: MsgId:     110000000000000000000000000000000000000000000000\n"
            "           Feedback:  256\n"
            "        2: MsgId:     0000000000000000000000000000000000000000000000EE\n"
            "           Feedback:  -5\n"
            "    Response Records:\n"
            "        1: CompCode: 0, Reason: 0\n"
            "        2: CompCode: 1, Reason: 2079\n");
}

TEST_F(DspPutMsgRecords, AllFieldsSelectedMakeLargerRecords) {
  // With a single record, the record size and not the count decides. Behind the options lie 56
  // bytes of put records and two response records, less than the 108 bytes that all fields need.
  pmo_->RecsPresent = 1;
  pmo_->PutMsgRecFields = 0x1F;  // 24 + 24 + 24 + 4 + 32 = 108 bytes: past the block
  EXPECT_NE(records_text(kSize).find("Put Message Records: not shown"), std::string::npos);
  pmo_->PutMsgRecFields = XRPMRF_CORREL_ID | XRPMRF_GROUP_ID;  // 48 bytes
  // The records still start at kRecs, so the byte 0x11 stored as the start of a message id is now
  // read as the start of the correlation id.
  EXPECT_NE(records_text(kSize).find("        1: CorrelId:  110000"), std::string::npos);
}

TEST_F(DspPutMsgRecords, CountsPastTheBlockAreLeftOut) {
  // Three put records need 3 * 28 = 84 bytes, more than the rest of the block holds, and a third
  // response record would lie past its end. Each list is refused on its own.
  pmo_->RecsPresent = 3;
  std::string text = records_text(kSize);
  EXPECT_NE(text.find("Put Message Records: not shown"), std::string::npos) << text;
  EXPECT_NE(text.find("Response Records: not shown"), std::string::npos) << text;
  pmo_->RecsPresent = 2;
  // The count is valid again, so the negative offset alone has to cause the refusal.
  pmo_->PutMsgRecOffset = -4;
  EXPECT_NE(records_text(kSize).find("Put Message Records: not shown"), std::string::npos);
}

TEST_F(DspPutMsgRecords, RecordsWithoutFieldsAreNotListed) {
  // With no field selected a record takes 0 bytes, so any count would fit the block, and listing
  // them would run to two billion entries. The heading is left out altogether, while the response
  // records are still measured against the block.
  pmo_->PutMsgRecFields = 0;
  pmo_->RecsPresent = 0x7FFFFFFF;
  std::string text = records_text(kSize);
  EXPECT_EQ(text.find("Put Message Records"), std::string::npos) << text;
  EXPECT_NE(text.find("Response Records: not shown"), std::string::npos) << text;
}

TEST_F(DspPutMsgRecords, TheOptionsAloneShowNoRecords) {
  std::string text = tsxr_format_pmo(pmo_);
  EXPECT_EQ(text.find("MsgId:"), std::string::npos) << text;
  EXPECT_NE(text.find("Put Message Records: not shown"), std::string::npos) << text;
}

TEST(DspGetMsgOpts, VersionTwoAddsMatchOptionsAndStatusCharacters) {
  XRGMO gmo;
  xr_init_gmo(&gmo, XRGMO_VERSION_2);
  gmo.Options = XRGMO_CONVERT | XRGMO_WAIT;
  gmo.WaitInterval = 5000;
  gmo.MatchOptions = XRMO_MATCH_MSG_ID;
  gmo.GroupStatus = 'L';
  // A zero character prints as empty quotes and a blank as ' ', so the expected line tells the
  // cleared Reserved1 from the status fields that xr_init_gmo leaves blank.
  gmo.Reserved1 = '\0';
  gmo.MsgToken[0] = 0x77;  // past version 2: not shown
  EXPECT_EQ(tsxr_format_gmo(&gmo), "\n---- GMO " + addr(&gmo) + " ----\n\n" +
                                       "    StrucId: 'GMO ', Version: 2\n"
                                       "    Options: X'00004001', WaitInterval: 5000\n"
                                       "    Signal1: 0, Signal2: 0\n"
                                       "    Resolved QName: ''\n"
                                       "    MatchOptions: X'00000001'\n"
                                       "    GroupStatus: 'L', SegmentStatus: ' ', Segmentation: ' ', Reserved1: ''\n");
}

TEST(DspCallParms, ConnectGoldenTextWithAFullWidthName) {
  // No terminator is stored, and the block ends with the name. Reading a 49th character would
  // leave the heap block, so the dump has to stop at XR_NAME_LENGTH.
  ExactBytes name(XR_NAME_LENGTH);
  memset(name.at(0), 'Q', XR_NAME_LENGTH);
  EXPECT_EQ(tsxr_format_conn_parms(name.at(0), 5, 2, 2058),
            "\n*********** XRCONN parameters ***********\n\n"
            "  QMgrName: '" +
                std::string(48, 'Q') +
                "'\n"
                "  Hconn: 5\n"
                "  CompCode: 2\n"
                "  Reason: 2058\n");
  EXPECT_NE(tsxr_format_conn_parms(nullptr, 0, 0, 0).find("  QMgrName: NULL\n"), std::string::npos);
}

TEST(DspCallParms, CloseAndDisconnectGoldenTexts) {
  EXPECT_EQ(tsxr_format_close_parms(3, 101, 0, 0, 0),
            "\n*********** XRCLOSE parameters ***********\n\n"
            "  Hconn: 3\n"
            "  Hobj: 101\n"
            "  Options: X'00000000'\n"
            "  CompCode: 0\n"
            "  Reason: 0\n");
  EXPECT_EQ(tsxr_format_disc_parms(3, 2, 2018),
            "\n*********** XRDISC parameters ***********\n\n"
            "  Hconn: 3\n"
            "  CompCode: 2\n"
            "  Reason: 2018\n");
}

TEST(DspCallParms, VerbBlocksAreFollowedByTheirRecords) {
  XRMD md;
  xr_init_md(&md, XRMD_VERSION_1);
  XrPutMsgOptions pmo;
  xr_init_pmo(&pmo, XRPMO_VERSION_1);
  XRGMO gmo;
  xr_init_gmo(&gmo, XRGMO_VERSION_1);
  XROD od;
  xr_init_od(&od, XROD_VERSION_1);
  XRCNO cno;
  xr_init_cno(&cno, XRCNO_VERSION_1);
  const char buffer[] = "data";

  std::string put = tsxr_format_put_parms(1, 2, &md, &pmo, 4, buffer, 0, 0);
  // The nested dumps contain the address of their record, so the expected text has to be built
  // from the same md and pmo objects that were passed in.
  EXPECT_EQ(put,
            "\n*********** XRPUT parameters ***********\n\n"
            "  Hconn: 1\n"
            "  Hobj: 2\n"
            "  pMsgDesc: " +
                addr(&md) + "\n  pPutMsgOpts: " + addr(&pmo) +
                "\n"
                "  BufferLength: 4\n"
                "  pBuffer: " +
                addr(buffer) +
                "\n"
                "  CompCode: 0\n"
                "  Reason: 0\n" +
                tsxr_format_md(&md) + tsxr_format_pmo(&pmo));
  // 43 characters cover the heading with its line breaks: 1 + 41 + 1.
  EXPECT_EQ(tsxr_format_put1_parms(1, &od, &md, &pmo, 4, buffer, 0, 0).substr(0, 43),
            "\n*********** XRPUT1 parameters ***********\n");
  EXPECT_NE(tsxr_format_put1_parms(1, &od, &md, &pmo, 4, buffer, 0, 0)
                .find(tsxr_format_od(&od) + tsxr_format_md(&md) + tsxr_format_pmo(&pmo)),
            std::string::npos);
  std::string get = tsxr_format_get_parms(1, 2, &md, &gmo, 4, buffer, 9, 1, 2079);
  EXPECT_NE(get.find("  DataLength: 9\n  CompCode: 1\n  Reason: 2079\n" + tsxr_format_md(&md) + tsxr_format_gmo(&gmo)),
            std::string::npos)
      << get;
  std::string open = tsxr_format_open_parms(1, &od, XROO_OUTPUT | XROO_FAIL_IF_QUIESCING, 7, 0, 0);
  EXPECT_NE(open.find("  Options: X'00002010'\n  Hobj: 7\n  CompCode: 0\n  Reason: 0\n" + tsxr_format_od(&od)),
            std::string::npos)
      << open;
  std::string connx = tsxr_format_connx_parms("QM1", &cno, 4, 0, 0);
  EXPECT_NE(connx.find("  pConnectOpts: " + addr(&cno) + "\n"), std::string::npos);
  EXPECT_EQ(connx.substr(connx.size() - tsxr_format_cno(&cno).size()), tsxr_format_cno(&cno));
  // A null options pointer still yields the record's own NULL line after the parameters instead of
  // being skipped.
  EXPECT_NE(tsxr_format_connx_parms("QM1", nullptr, 4, 2, 2035).find("---- XRCNO is NULL ----\n"), std::string::npos);
}

}  // namespace
