// The key-management library as the daemon and the checker call it.
#include "trmkm.h"
#include "toolkit_fixture.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>

namespace trm_test {
namespace {

// The inputs cover both padding lengths, none at all and bytes that are not text. The last one, ff
// 00 fe, splits into the 6-bit values 63, 48, 3 and 62, which are "/", "w", "D" and "+".
TEST(KeyManagement, Base64MatchesRfc4648) {
  const struct {
    std::string in, out;
  } cases[] = {{"", ""},        {"f", "Zg=="},          {"fo", "Zm8="},
               {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}, {std::string("\xff\x00\xfe", 3), "/wD+"}};
  for (const auto &c : cases) {
    char *text = nullptr;
    // Starts at 99 so that the empty input proves the length is really written.
    size_t len = 99;
    ASSERT_EQ(
        TRMKM_Base64EncodeBufToBuf(reinterpret_cast<const unsigned char *>(c.in.data()), c.in.size(), &text, &len),
        TRMKM_OK);
    EXPECT_EQ(std::string(text, len), c.out);
    // The library allocates the text, so it goes back through the library's own release function.
    TRMKM_FreeBuffer(text);
  }
  char *text = nullptr;
  size_t len = 0;
  // A null input with a length above 0 must be refused.
  EXPECT_EQ(TRMKM_Base64EncodeBufToBuf(nullptr, 3, &text, &len), TRMKM_ERR_BAD_PARAMETER);
}

// Unmasks a stash the way the checker does.
std::string read_stash_password(const std::string &path) {
  // A file of the wrong size yields an empty password. Otherwise each byte is XORed with the mask
  // up to the first that gives 0: a stored byte equal to the mask ends the password.
  std::vector<unsigned char> bytes = read_bytes(path);
  if (bytes.size() != TRMKM_STASH_SIZE) return {};
  std::string password;
  for (unsigned char b : bytes) {
    if ((b ^ TRMKM_STASH_MASK) == 0) break;
    password += static_cast<char>(b ^ TRMKM_STASH_MASK);
  }
  return password;
}

class KeyManagementDb : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(TRMKM_Init(), TRMKM_OK); }
  // The database is closed before the library is shut down, and only if a test opened one.
  void TearDown() override {
    if (db_) TRMKM_CloseKeyDb(db_);
    TRMKM_Term();
  }
  trmkm_db_t db_ = nullptr;
};

TEST_F(KeyManagementDb, ReadsItemsAsTheCheckerDoes) {
  const TestPki &pki = TestPki::get();
  std::string password = read_stash_password(pki.alice + ".sth");
  EXPECT_EQ(password, kPassword);
  ASSERT_EQ(TRMKM_OpenKeyDb((pki.alice + ".kdb").c_str(), password.c_str(), &db_), TRMKM_OK);

  const trmkm_key_item *item = nullptr;
  ASSERT_EQ(TRMKM_GetKeyItem(db_, "alice", &item), TRMKM_OK);
  EXPECT_TRUE(item->has_private_key);
  ASSERT_NE(item->certificate, nullptr);
  ASSERT_NE(item->certificate->subject, nullptr);
  const trmkm_subject_name &s = *item->certificate->subject;
  EXPECT_STREQ(s.common_name, "alice");
  EXPECT_STREQ(s.org_unit, "Test");
  EXPECT_STREQ(s.organization, "Norvane");
  // Parts that the name does not contain come back as null, not as empty strings.
  EXPECT_EQ(s.locality, nullptr);
  EXPECT_EQ(s.state, nullptr);
  EXPECT_STREQ(s.country, "ZZ");
  // At least 300 days of validity must remain, which is 25,920,000 seconds.
  EXPECT_GT(item->certificate->not_after, static_cast<int64_t>(time(nullptr)) + 300 * 86400);

  ASSERT_EQ(TRMKM_GetKeyItem(db_, "bob", &item), TRMKM_OK);  // a certificate without its key
  EXPECT_FALSE(item->has_private_key);
  EXPECT_NE(item->certificate, nullptr);
  EXPECT_EQ(TRMKM_GetKeyItem(db_, "nobody", &item), TRMKM_ERR_LABEL_NOT_FOUND);
  // The pointer still referred to bob's item before this call, so a failed lookup must reset it.
  EXPECT_EQ(item, nullptr);
}

TEST_F(KeyManagementDb, OpenFailuresHaveTheirOwnCodes) {
  const TestPki &pki = TestPki::get();
  std::string dir = scratch_dir("km-open");
  { std::ofstream(dir + "/junk.kdb") << "not a key database"; }
  // The first two rows give the path without ".kdb" and still expect the password to be judged, so
  // the bare name must find the file as well.
  const struct {
    std::string path;
    const char *password;
    int rc;
  } cases[] = {
      {pki.alice, "wrong", TRMKM_ERR_BAD_PASSWORD},
      {pki.alice, "", TRMKM_ERR_BAD_PASSWORD},  // what the checker passes for a short stash
      {dir + "/none.kdb", kPassword, TRMKM_ERR_KDB_NOT_FOUND},
      {dir + "/junk.kdb", kPassword, TRMKM_ERR_KDB_CORRUPT},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(TRMKM_OpenKeyDb(c.path.c_str(), c.password, &db_), c.rc) << c.path;
    // A failed open must leave the handle null; the next row reuses it, and TearDown closes
    // whatever is not null.
    EXPECT_EQ(db_, nullptr);
  }
}

// A plain TEST without the fixture, so that TRMKM_Init is not called beforehand. The path and
// password are good ones, which leaves the missing initialisation as the reason for the failure.
TEST(KeyManagement, OpenNeedsInit) {
  trmkm_db_t db = nullptr;
  EXPECT_EQ(TRMKM_OpenKeyDb(TestPki::get().alice.c_str(), kPassword, &db), TRMKM_ERR_NOT_INITIALISED);
}

}  // namespace
}  // namespace trm_test
