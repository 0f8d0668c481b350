// Middleware level from the registry, level comparison and parsing, and the tokenizer.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "util/version/tsxr_version.h"
#include "xreg.h"
#include "xreg_sandbox.h"

namespace {

// Writes version values into a registry and checks the level that orsk_util_get_xr_version builds
// from them, then tests version comparison, version parsing and the tokenizer on plain values. The
// Set helpers store values under the version key or its CSD subkey, and a test reads the level
// back after each stage. SetDword and SetCsd both go through Set, and their type argument lets a
// test store a value under a type the reader should refuse.
class XrVersionTest : public RegistrySandbox {
 protected:
  void SetDword(const char *name, uint32_t value, uint32_t type = XREG_DWORD) {
    unsigned char data[4];
    xreg_dword_encode(type, value, data);
    // The type also selects the byte order of the encoding, so the big-endian case stores a
    // well-formed number of that type.
    Set(TSXR_XR_VERSION_KEY, name, type, data, 4);
  }
  void SetCsd(const char *name, const char *text, uint32_t type = XREG_SZ) {
    // The extra byte stores the terminating null with the text.
    Set(TSXR_XR_VERSION_KEY "\\" TSXR_XR_CSDS_SUBKEY, name, type, text, strlen(text) + 1);
  }
  void Set(const char *path, const char *name, uint32_t type, const void *data, size_t size) {
    xreg_key *key = nullptr;
    // A failed assertion here leaves only this helper, and the calling test carries on.
    ASSERT_EQ(xreg_create_key(XREG_LOCAL_MACHINE, path, &key), 0);
    ASSERT_EQ(xreg_set_value(key, name, type, data, size), 0);
    xreg_close_key(key);
  }
};

TEST_F(XrVersionTest, LevelWithTheHighestMaintenanceLevelAsANumber) {
  SetDword("XRServerVersion", 5);
  // The release value packs two fields in decimal: 30 gives release 3 and modification 0, while
  // the 1 used in the next test gives release 0 and modification 1.
  SetDword("XRServerRelease", 30);
  XrVersion v = {};
  ASSERT_EQ(orsk_util_get_xr_version(&v), 1);
  EXPECT_EQ(v.version, 5u);
  EXPECT_EQ(v.release, 3u);
  EXPECT_EQ(v.modification, 0u);
  EXPECT_EQ(v.maintenance, 0u);  // no CSDS Applied subkey

  // For Shipped the level is in the data, for the others in the value's name. Levels compare as
  // numbers: CSD10 beats CSD9, which would win as text. CSD11 and CSD100000 are skipped, which
  // leaves 10.
  SetCsd("Shipped", "CSD04");
  SetCsd("CSD05", "x");
  SetCsd("CSD07", "x", XREG_EXPAND_SZ);
  SetCsd("CSD9", "x");
  SetCsd("CSD10", "x");
  SetCsd("CSD11", "x", XREG_BINARY);  // not a text value
  SetCsd("CSD100000", "x");           // name too long for a level
  ASSERT_EQ(orsk_util_get_xr_version(&v), 1);
  EXPECT_EQ(v.maintenance, 10u);
}

TEST_F(XrVersionTest, ShippedLevelCountsWhenNothingNewerIsApplied) {
  SetDword("XRServerVersion", 6);
  SetDword("XRServerRelease", 1);
  SetCsd("Shipped", "CSD03");
  XrVersion v = {};
  ASSERT_EQ(orsk_util_get_xr_version(&v), 1);
  EXPECT_EQ(v.release, 0u);
  EXPECT_EQ(v.modification, 1u);
  EXPECT_EQ(v.maintenance, 3u);
}

TEST_F(XrVersionTest, MissingOrMistypedValuesLeaveTheOutputAlone) {
  // The nines must survive each failed call. The registry is filled step by step, so each call
  // fails for a different reason.
  XrVersion v = {9, 9, 9, 9};
  EXPECT_EQ(orsk_util_get_xr_version(&v), 0);  // no key
  SetDword("XRServerVersion", 5);
  EXPECT_EQ(orsk_util_get_xr_version(&v), 0);  // no release
  Set(TSXR_XR_VERSION_KEY, "XRServerRelease", XREG_SZ, "30", 3);
  EXPECT_EQ(orsk_util_get_xr_version(&v), 0);
  // Replaces the text value with a number of the right size, but only XREG_DWORD is accepted.
  SetDword("XRServerRelease", 30, XREG_DWORD_BIG_ENDIAN);
  EXPECT_EQ(orsk_util_get_xr_version(&v), 0);
  EXPECT_EQ(v.version, 9u);
  EXPECT_EQ(v.maintenance, 9u);
}

TEST(XrVersionCompare, FirstDifferingFieldDecides) {
  const XrVersion base = {5, 3, 0, 10};
  const std::vector<std::pair<XrVersion, int>> cases = {
      {{5, 3, 0, 9}, -1}, {{5, 3, 1, 0}, 1}, {{5, 3, 0, 10}, 0}, {{6, 0, 0, 0}, 1}, {{5, 2, 9, 99}, -1}};
  for (const auto &[v, expected] : cases) {
    EXPECT_EQ(orsk_util_version_compare(&v, &base), expected)
        << v.version << "." << v.release << "." << v.modification << "." << v.maintenance;
  }
}

TEST(XrVersionParse, OneToFourDecimalParts) {
  struct Case {
    const char *text;
    int ok;
    XrVersion v;
  };
  const Case cases[] = {
      {"5.3.0.10", 1, {5, 3, 0, 10}},
      {"5.3", 1, {5, 3, 0, 0}},
      {"7", 1, {7, 0, 0, 0}},
      {"5..3", 0, {}},
      {"5.3.", 0, {}},
      {".5", 0, {}},
      {"", 0, {}},
      {"5.3a", 0, {}},
      {"1.2.3.4.5", 0, {}},
      {"99999999999", 0, {}},
      {"5 .3", 0, {}},
  };
  for (const Case &c : cases) {
    XrVersion v = {1, 1, 1, 1};
    EXPECT_EQ(orsk_util_parse_version(c.text, &v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(orsk_util_version_compare(&v, &c.v), 0) << c.text;
    }
  }
}

// Takes the text by value because the tokenizer needs a writable buffer. Each token is copied into
// the result before that buffer goes away.
std::vector<std::string> tokens(std::string text, const char *delimiters) {
  std::vector<std::string> out;
  char *position = nullptr;
  // Only the first call passes the text. Later calls pass null and continue from position.
  for (char *t = orsk_strtok_r(text.data(), delimiters, &position); t;
       t = orsk_strtok_r(nullptr, delimiters, &position)) {
    out.emplace_back(t);
  }
  return out;
}

TEST(Tokenizer, DelimiterRunsSeparateAndNothingEscapes) {
  using V = std::vector<std::string>;
  EXPECT_EQ(tokens(",,a,,b,", ","), (V{"a", "b"}));
  EXPECT_EQ(tokens("", ","), V{});
  EXPECT_EQ(tokens(",,,", ","), V{});
  // A backslash does not protect the delimiter after it: the text splits there and the backslash
  // stays in the token.
  EXPECT_EQ(tokens("CN=a;O=b\\;c", ";"), (V{"CN=a", "O=b\\", "c"}));
  // The delimiters are a set of single characters, so a colon or a space alone is enough to
  // separate.
  EXPECT_EQ(tokens("/a:/b /c", ": "), (V{"/a", "/b", "/c"}));
  EXPECT_EQ(tokens("single", ","), V{"single"});
}

TEST(Tokenizer, TwoTextsInterleaveWithTheirOwnPositions) {
  std::string a = "1 2", b = "x y";
  char *pa = nullptr, *pb = nullptr;
  EXPECT_STREQ(orsk_strtok_r(a.data(), " ", &pa), "1");
  EXPECT_STREQ(orsk_strtok_r(b.data(), " ", &pb), "x");
  // The second text was started in between, so this gives "2" only if the progress is kept in pa
  // and not in shared state.
  EXPECT_STREQ(orsk_strtok_r(nullptr, " ", &pa), "2");
  EXPECT_STREQ(orsk_strtok_r(nullptr, " ", &pb), "y");
  EXPECT_EQ(orsk_strtok_r(nullptr, " ", &pa), nullptr);
}

}  // namespace
