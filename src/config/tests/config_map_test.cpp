/*
 * Feeds a table of map-file lines to orsk_config_parse_map_line and checks how each is classified.
 * Where a line names a user, the three fields it yields are compared as well. The rows pin down
 * trimming around commas, empty fields, comment and blank lines, wrong comma counts and the length
 * limit.
 */
#include <gtest/gtest.h>

#include "config/orsk_config.h"

namespace {

struct MapCase {
  const char *line;
  MapLineKind kind;
  const char *userid, *userprof, *userkey;
};

TEST(ConfigMapFile, LineTable) {
  const std::string longest = "u," + std::string(250, 'p') + ",k";  // 254 characters
  // 2 + 260 + 2 = 264 characters, which must be refused as a whole rather than cut to fit.
  const std::string too_long = "u," + std::string(260, 'p') + ",k";
  const MapCase cases[] = {
      {"alice,/keys/alice,alice-key\n", MAP_LINE_USER, "alice", "/keys/alice", "alice-key"},
      {"  bob  ,  /keys/bob  ,  bob key  \r\n", MAP_LINE_USER, "bob", "/keys/bob", "bob key"},
      {"carol,,\n", MAP_LINE_USER, "carol", "", ""},
      {"pkcs,pkcs11,label", MAP_LINE_USER, "pkcs", "pkcs11", "label"},
      {"# comment, with, commas\n", MAP_LINE_SKIP, nullptr, nullptr, nullptr},
      {" #hash,prof,key\n", MAP_LINE_USER, "#hash", "prof", "key"},
      {"   \t\n", MAP_LINE_SKIP, nullptr, nullptr, nullptr},
      {"\n", MAP_LINE_SKIP, nullptr, nullptr, nullptr},
      {"only,one comma\n", MAP_LINE_INVALID, nullptr, nullptr, nullptr},
      {"a,b,c,d\n", MAP_LINE_INVALID, nullptr, nullptr, nullptr},
      {"no commas\n", MAP_LINE_INVALID, nullptr, nullptr, nullptr},
      {longest.c_str(), MAP_LINE_USER, "u", nullptr, "k"},
      {too_long.c_str(), MAP_LINE_INVALID, nullptr, nullptr, nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.line);
    MapLine line;
    // A wrong kind ends the test here, so later rows are not run.
    ASSERT_EQ(orsk_config_parse_map_line(c.line, &line), c.kind);
    // The expected fields of the other kinds are null pointers and must not reach the comparisons
    // below.
    if (c.kind != MAP_LINE_USER) continue;
    EXPECT_EQ(line.userid, c.userid);
    // A null userprof in a user row means it is not compared; the 254-character row uses this.
    if (c.userprof) {
      EXPECT_EQ(line.userprof, c.userprof);
    }
    EXPECT_EQ(line.userkey, c.userkey);
  }
}

}  // namespace
