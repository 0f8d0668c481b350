// Value-name tables: every named code and each table's fallback.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "trace/tsxr_dsp.h"

namespace {

// The function pointer travels with each row, so a single test body can check tables that belong
// to different functions. The code is a signed int so that rows can also ask for -1.
struct NameCase {
  const char *(*name_of)(int);
  int code;
  const char *text;
};

// tsxr_name_of_mech_status takes a tsxr_u32, so its address does not fit NameCase::name_of; this
// wrapper supplies the int signature. The cast turns -1 into the largest unsigned value, which
// must still reach the fallback.
const char *mech_status(int code) { return tsxr_name_of_mech_status(static_cast<tsxr_u32>(code)); }

class DspNames : public testing::TestWithParam<NameCase> {};

// STREQ compares characters, not pointers, and reports a null result as a failure. The code is
// printed in decimal, so a failing 0x100 row shows up as code 256.
TEST_P(DspNames, GivesTheTableText) {
  const NameCase &c = GetParam();
  EXPECT_STREQ(c.name_of(c.code), c.text) << "code " << c.code;
}

// Names sit on multiples of 0x100. The row with 1 shows that the low byte counts: 1 must not be
// read as 0 and give DEFAULT.
const NameCase kSignAlgCases[] = {
    {tsxr_name_of_sign_alg, 0, "DEFAULT"},          {tsxr_name_of_sign_alg, 0x100, "MD2"},
    {tsxr_name_of_sign_alg, 0x200, "MD5"},          {tsxr_name_of_sign_alg, 0x300, "SHA1"},
    {tsxr_name_of_sign_alg, 0xF00, "NO INTEGRITY"}, {tsxr_name_of_sign_alg, 0x400, "NOT DEFINED"},
    {tsxr_name_of_sign_alg, -1, "NOT DEFINED"},     {tsxr_name_of_sign_alg, 1, "NOT DEFINED"},
};
INSTANTIATE_TEST_SUITE_P(SignAlg, DspNames, testing::ValuesIn(kSignAlgCases));

// 0xF00 has a name among the signing codes but not here, where NO CONFIDENTIALITY is 0x1F00, so
// mixing up the two tables fails on that row.
const NameCase kEncStrengthCases[] = {
    {tsxr_name_of_enc_strength, 0, "DEFAULT"},
    {tsxr_name_of_enc_strength, 0x100, "STRONG"},
    {tsxr_name_of_enc_strength, 0x200, "MEDIUM"},
    {tsxr_name_of_enc_strength, 0x300, "WEAK"},
    {tsxr_name_of_enc_strength, 0x700, "AES128"},
    {tsxr_name_of_enc_strength, 0x800, "AES256"},
    {tsxr_name_of_enc_strength, 0x1F00, "NO CONFIDENTIALITY"},
    {tsxr_name_of_enc_strength, 0x400, "NOT DEFINED"},
    {tsxr_name_of_enc_strength, 0xF00, "NOT DEFINED"},
};
INSTANTIATE_TEST_SUITE_P(EncStrength, DspNames, testing::ValuesIn(kEncStrengthCases));

// The named values other than 0 are single bits, yet the lookup matches whole values: 3 (1 + 2)
// and 12 (4 + 8) give the fallback, not the name of one of their bits.
const NameCase kProtTypeCases[] = {
    {tsxr_name_of_prot_type, 0, "NO PROTECTION"},        {tsxr_name_of_prot_type, 1, "AUTHENTICATION ONLY"},
    {tsxr_name_of_prot_type, 2, "DATA PROTECTION ONLY"}, {tsxr_name_of_prot_type, 4, "INTEGRITY PROTECTION"},
    {tsxr_name_of_prot_type, 8, "PRIVACY PROTECTION"},   {tsxr_name_of_prot_type, 16, "CHAINNING PROTECTION"},
    {tsxr_name_of_prot_type, 3, "UNKNOWN PROTECTION"},   {tsxr_name_of_prot_type, 12, "UNKNOWN PROTECTION"},
    {tsxr_name_of_prot_type, -1, "UNKNOWN PROTECTION"},
};
INSTANTIATE_TEST_SUITE_P(ProtType, DspNames, testing::ValuesIn(kProtTypeCases));

// 5 and 6 share one text, so a reason code cannot be recovered from its text alone. The rows run
// from 0 to 14 without a gap, and 15 is the first code on the fallback.
const NameCase kMapReasonCases[] = {
    {tsxr_name_of_map_reason, 0, "TSXRMAP : Success"},
    {tsxr_name_of_map_reason, 1, "TSXRMAP : Out of memory"},
    {tsxr_name_of_map_reason, 2, "TSXRMAP : TS/XR not found"},
    {tsxr_name_of_map_reason, 3, "TSXRMAP : Obsoleted: Config file not found"},
    {tsxr_name_of_map_reason, 4, "TSXRMAP : Obsoleted: Config file error"},
    {tsxr_name_of_map_reason, 5, "TSXRMAP : UVR not enabled"},
    {tsxr_name_of_map_reason, 6, "TSXRMAP : UVR not enabled"},
    {tsxr_name_of_map_reason, 7, "TSXRMAP : UVR init failed"},
    {tsxr_name_of_map_reason, 8, "TSXRMAP : Invalid CertDN"},
    {tsxr_name_of_map_reason, 9, "TSXRMAP : Invaild secAuthority"},
    {tsxr_name_of_map_reason, 10, "TSXRMAP : Multiple DNs found"},
    {tsxr_name_of_map_reason, 11, "TSXRMAP : secDN attribute was not found"},
    {tsxr_name_of_map_reason, 12, "TSXRMAP : Not implemented"},
    {tsxr_name_of_map_reason, 13, "TSXRMAP : TS user id was not found"},
    {tsxr_name_of_map_reason, 14, "TSXRMAP : Could not find TS in local system"},
    {tsxr_name_of_map_reason, 15, "TSXRMAP : UNKNOWN ERROR"},
    {tsxr_name_of_map_reason, 210, "TSXRMAP : UNKNOWN ERROR"},
    {tsxr_name_of_map_reason, -1, "TSXRMAP : UNKNOWN ERROR"},
};
INSTANTIATE_TEST_SUITE_P(MapReason, DspNames, testing::ValuesIn(kMapReasonCases));

// -1 has a name of its own here, so the fallback starts at -2 on the low side and at 30, one past
// XRAT_DQM, on the high side.
const NameCase kApplTypeCases[] = {
    {tsxr_name_of_appl_type, -1, "XRAT_UNKNOWN"},
    {tsxr_name_of_appl_type, 0, "XRAT_NO_CONTEXT"},
    {tsxr_name_of_appl_type, 5, "XRAT_DOS"},
    {tsxr_name_of_appl_type, 6, "XRAT_UNIX"},
    {tsxr_name_of_appl_type, 7, "XRAT_QMGR"},
    {tsxr_name_of_appl_type, 9, "XRAT_WINDOWS"},
    {tsxr_name_of_appl_type, 11, "XRAT_WINDOWS_NT"},
    {tsxr_name_of_appl_type, 12, "XRAT_VMS"},
    {tsxr_name_of_appl_type, 13, "XRAT_GUARDIAN"},
    {tsxr_name_of_appl_type, 14, "XRAT_VOS"},
    {tsxr_name_of_appl_type, 26, "XRAT_BROKER"},
    {tsxr_name_of_appl_type, 28, "XRAT_JAVA"},
    {tsxr_name_of_appl_type, 29, "XRAT_DQM"},
    // Unnamed inside the range, the host environments left unnamed, and outside the range.
    {tsxr_name_of_appl_type, 15, "UNKNOW APPL TYPE"},
    {tsxr_name_of_appl_type, 18, "UNKNOW APPL TYPE"},
    {tsxr_name_of_appl_type, 23, "UNKNOW APPL TYPE"},
    {tsxr_name_of_appl_type, 25, "UNKNOW APPL TYPE"},
    {tsxr_name_of_appl_type, 27, "UNKNOW APPL TYPE"},
    {tsxr_name_of_appl_type, 1, "UNKNOW APPL TYPE"},
    {tsxr_name_of_appl_type, 10, "UNKNOW APPL TYPE"},
    {tsxr_name_of_appl_type, 22, "UNKNOW APPL TYPE"},
    {tsxr_name_of_appl_type, -2, "UNKNOW APPL TYPE"},
    {tsxr_name_of_appl_type, 30, "UNKNOW APPL TYPE"},
};
INSTANTIATE_TEST_SUITE_P(ApplType, DspNames, testing::ValuesIn(kApplTypeCases));

// A sample of the table with both sides of its upper edge: 63 is named, 64 is not.
const NameCase kMechStatusCases[] = {
    {mech_status, 0, "SUCCESS"},
    {mech_status, 1, "VELD : Memory allocation failure"},
    {mech_status, 30, "VELD : Environment is not set up to do a signing operatio"},
    {mech_status, 37, "VELD : General internal failure; i.e., break, pragmatically \"should not occur case\""},
    {mech_status, 39, "VELD : Invalid Crenditial"},
    {mech_status, 62, "VELD : Signer certificate is not valid"},
    {mech_status, 63, "VELD : Signer certificate has a bad validity date"},
    {mech_status, 64, "VELD: UNKNOWN VELD REASON"},
    {mech_status, -1, "VELD: UNKNOWN VELD REASON"},
};
INSTANTIATE_TEST_SUITE_P(MechStatus, DspNames, testing::ValuesIn(kMechStatusCases));

// Every mechanism status in range has its own text, and all but 0 carry the prefix.
TEST(DspMechStatus, EachCodeInRangeHasADistinctText) {
  std::set<std::string> seen;
  for (tsxr_u32 code = 0; code < 64; ++code) {
    std::string text = tsxr_name_of_mech_status(code);
    EXPECT_TRUE(seen.insert(text).second) << "code " << code;
    if (code > 0) {
      // rfind with start position 0 can only match at the beginning, so this is a prefix check. It
      // also catches a code that drops to the fallback, whose "VELD:" lacks the blank before the
      // colon.
      EXPECT_EQ(text.rfind("VELD : ", 0), 0u) << "code " << code;
    }
  }
}

}  // namespace
