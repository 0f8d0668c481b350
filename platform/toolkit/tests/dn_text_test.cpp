// DN texts: parsing, matching certificate names, and printing.
#include "dn_text.h"

#include <gtest/gtest.h>

namespace trm {
namespace {

TEST(DnText, ParsesSeparatorsEscapesAndSpaces) {
  auto dn = parse_dn(" CN = a\\,b ; O=x\\;y,C=ZZ+OU=u \\41");
  ASSERT_TRUE(dn);
  ASSERT_EQ(dn->size(), 4u);
  EXPECT_EQ((*dn)[0].nid, NID_commonName);
  EXPECT_EQ((*dn)[0].value, "a,b");
  EXPECT_EQ((*dn)[1].value, "x;y");
  EXPECT_EQ((*dn)[2].nid, NID_countryName);
  EXPECT_EQ((*dn)[3].value, "u A");
}

TEST(DnText, RejectsWhatIsNoDn) {
  // A dangling escape must not drop the attribute it ends, leaving a shorter DN that could match another name.
  for (const char *bad : {"", "plain words", "CN=", "=x", "XX=1", "CN=a,", "CN=a\\", "CN=a,O=b\\"})
    EXPECT_FALSE(parse_dn(bad)) << bad;
}

TEST(DnText, RoundTripsThroughCertificateNames) {
  auto dn = parse_dn("CN=J\\, Smith,OU=Unit,O=Org,C=ZZ");
  ASSERT_TRUE(dn);
  X509NamePtr name = dn_to_name(*dn);
  ASSERT_TRUE(name);
  EXPECT_EQ(dn_to_text(name.get()), "CN=J\\, Smith,OU=Unit,O=Org,C=ZZ");
  EXPECT_TRUE(dn_matches(*parse_dn("cn=j\\, smith;ou=UNIT;o=org;c=zz"), name.get()));
  EXPECT_FALSE(dn_matches(*parse_dn("CN=J\\, Smith,OU=Unit,O=Org"), name.get()));
  EXPECT_FALSE(dn_matches(*parse_dn("OU=Unit,CN=J\\, Smith,O=Org,C=ZZ"), name.get()));
}

TEST(DnText, ValuesDifferingBehindANulDoNotMatch) {
  X509NamePtr name = dn_to_name(*parse_dn("CN=a\\00b"));
  ASSERT_TRUE(name);
  EXPECT_TRUE(dn_matches(*parse_dn("CN=A\\00B"), name.get()));
  EXPECT_FALSE(dn_matches(*parse_dn("CN=a\\00c"), name.get()));
}

}  // namespace
}  // namespace trm
