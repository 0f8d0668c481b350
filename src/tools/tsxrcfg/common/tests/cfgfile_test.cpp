// Configuration items: the six conversions, and the reader's handling of missing entries.
#include "tools/tsxrcfg/common/cfgfile.h"

#include <stdint.h>
#include <stdlib.h>

#include <climits>
#include <string>

#include "config/stanza.h"
#include "tools/tsxrcfg/common/tests/cfg_test_logs.h"
#include "tsxr_test_files.h"
#include "tsxr_test_tempdir.h"

namespace {

// Checks the conversion of single values first, then the reading of whole tables from stanza files
// written to a temporary directory. Destinations mostly start with a value that no correct result
// has, so a missing write shows up as well as a wrong one. The table tests also look at the
// message log, which the included test environment routes to a file and which keeps growing across
// tests.
TEST(CfgItemConversion, Numbers) {
  // SHORT keeps the low 16 bits: 70000 - 65536 = 4464, and 32768 becomes -32768. INT is clamped
  // instead, so 99999999999 gives INT_MAX. Digits end at the first other character, so "  -17x"
  // gives -17, and text without digits gives 0.
  const struct {
    tsxr_i32 type;
    const char *value;
    long expected;
  } cases[] = {
      {CFG_ITEM_INT, "42", 42},
      {CFG_ITEM_INT, "  -17x", -17},
      {CFG_ITEM_INT, "+8", 8},
      {CFG_ITEM_INT, "abc", 0},
      {CFG_ITEM_INT, "", 0},
      {CFG_ITEM_INT, "99999999999", INT_MAX},
      {CFG_ITEM_SHORT, "70000", 4464},
      {CFG_ITEM_SHORT, "-2", -2},
      {CFG_ITEM_SHORT, "32768", -32768},
      {CFG_ITEM_LONG, "1234567890123", 1234567890123L},
      {CFG_ITEM_LONG, "\t-5", -5},
  };
  for (const auto &c : cases) {
    int16_t s = 99;
    int i = 99;
    long l = 99;
    // The converter writes through a void pointer with the width of the type, so each type needs a
    // variable of exactly that size.
    void *dest = c.type == CFG_ITEM_SHORT ? static_cast<void *>(&s)
                 : c.type == CFG_ITEM_INT ? static_cast<void *>(&i)
                                          : static_cast<void *>(&l);
    cfg_convert_item_value({c.type, "s", "k", dest, 0}, c.value);
    long got = c.type == CFG_ITEM_SHORT ? s : c.type == CFG_ITEM_INT ? i : l;
    EXPECT_EQ(got, c.expected) << c.type << " '" << c.value << "'";
  }
}

TEST(CfgItemConversion, BooleansAndTexts) {
  // The whole text has to match, without trimming: "yes " fails on its blank, and "truee" is
  // already refused for being longer than four characters.
  const struct {
    const char *value;
    int expected;
  } booleans[] = {{"Yes", 1}, {"y", 1}, {"TRUE", 1}, {"t", 1},    {"on", 1},    {"1", 1},  {"enable", 0},
                  {"no", 0},  {"", 0},  {"2", 0},    {"yes ", 0}, {"truee", 0}, {"off", 0}};
  for (const auto &c : booleans) {
    // 7 is neither result, so a flag left unwritten fails for both expectations.
    int flag = 7;
    cfg_convert_item_value({CFG_ITEM_BOOLEAN, "s", "k", &flag, 0}, c.value);
    EXPECT_EQ(flag, c.expected) << "'" << c.value << "'";
  }
  for (tsxr_i32 type : {CFG_ITEM_TEXT, CFG_ITEM_STRING}) {
    char *text = nullptr;
    // The converter copies the text as it is; comment and separator characters mean nothing at
    // this level.
    cfg_convert_item_value({type, "s", "k", &text, 0}, "a value # with = signs");
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "a value # with = signs");
    // The copy comes from strdup and belongs to the caller.
    free(text);
  }
  // Without a destination nothing is stored, whatever the type.
  cfg_convert_item_value({77, "s", "k", nullptr, 0}, "x");
}

TEST(CfgItemConversionDeathTest, UnknownTypeWithDestinationEndsTheProgram) {
  // The destination must not be null: without one the converter returns before it looks at the
  // type, and the program would go on.
  int value = 0;
  // -1 and 6 lie just outside the known types 0 to 5. EXPECT_EXIT runs the call in a child
  // process, so the exit does not end the test program.
  EXPECT_EXIT(cfg_convert_item_value({-1, "s", "k", &value, 0}, "1"), ::testing::ExitedWithCode(1), "");
  EXPECT_EXIT(cfg_convert_item_value({6, "s", "k", &value, 0}, "1"), ::testing::ExitedWithCode(1), "");
}

TEST(CfgReadItems, MissingMandatoryItemIsLoggedAndTheRestStillRead) {
  tsxr_test::TempDir tmp;
  ASSERT_NO_FATAL_FAILURE(tmp.create("cfgitems"));
  std::string path = tmp.file("tsxrazn.conf");
  tsxr_test::write_file(path, "[ldap]\nhost = dir.example\nport = 636\nenabled =\n[tsxr]\ntsxr_port = 7000-7010\n");
  char *host = nullptr;
  int port = 0, enabled = 9, untouched = 5;
  long range = 0;
  // Two rows share port: the missing one leaves it alone and the later one fills it, which shows
  // that reading goes on after the error. The range "7000-7010" gives 7000 because the digits stop
  // at the hyphen.
  CfgItem items[] = {
      {CFG_ITEM_TEXT, "ldap", "host", &host, 0},
      {CFG_ITEM_INT, "ldap", "bind-port", &port, 0},       // missing, mandatory
      {CFG_ITEM_INT, "ldap", "port", &port, 0},            // found after the missing one
      {CFG_ITEM_BOOLEAN, "ldap", "enabled", &enabled, 0},  // entry without a value
      {CFG_ITEM_INT, "ssl", "timeout", &untouched, 1},     // missing, optional
      {CFG_ITEM_LONG, "tsxr", "tsxr_port", &range, 0},
      {CFG_ITEM_TEXT, "tsxr", "tsxr_port", nullptr, 0},  // presence only
  };
  tsxr_u32 status = 77;
  cfg_read_items(path.c_str(), items, static_cast<int>(std::size(items)), &status);
  // The rows found after the missing one do not reset the status.
  EXPECT_EQ(status, CFG_ITEM_MISSING);
  ASSERT_NE(host, nullptr);
  EXPECT_STREQ(host, "dir.example");
  free(host);
  EXPECT_EQ(port, 636);
  EXPECT_EQ(enabled, 0);
  EXPECT_EQ(untouched, 5);
  EXPECT_EQ(range, 7000);
  EXPECT_NE(cfg_test::logged_messages().find("KLXDM1620E   Norvane Kestova Tessaral for Verolune internal error: "
                                             "Required configuration item [ldap:bind-port] is missing."),
            std::string::npos)
      << cfg_test::logged_messages();

  // The open fails before any row is looked at, so the status is the stanza library's own and the
  // first row's destination, already freed above, is not used.
  cfg_read_items(tmp.file("absent.conf").c_str(), items, 1, &status);
  EXPECT_EQ(status, static_cast<tsxr_u32>(STZ_NOT_FOUND));
}

// A file that cannot be read is an error naming file and line, never rows left at their
// defaults or entries reported missing.
TEST(CfgReadItems, UnreadableFileIsAnErrorWithItsLine) {
  using namespace std::string_literals;
  tsxr_test::TempDir tmp;
  ASSERT_NO_FATAL_FAILURE(tmp.create("cfgitems"));
  // 301 characters before the newline, a length the stanza reader is expected to refuse even in a
  // comment.
  const std::string long_comment = "#" + std::string(300, 'c') + "\n";
  const struct {
    const char *name;
    std::string text;
    int line;
    long port;  // what the row before the fault holds afterwards (5: untouched)
  } cases[] = {
      {"long comment before the stanza", "[ldap]\nhost = h\n" + long_comment + "[tsxr]\ntsxr_port = 7000\n", 3, 5},
      {"long line before a present entry", "[tsxr]\ntsxr_port = 7000\n" + long_comment + "[ldap]\nhost = h\n", 3,
       7000},
      {"NUL inside a value", "[ldap]\nhost = h\n[tsxr]\ntsxr_port = 7000\0junk\n"s, 4, 5},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = tmp.file("tsxrazn.conf");
    tsxr_test::write_file(path, c.text);
    long port = 5;
    char *host = nullptr;
    // The port row is optional and still has to report the fault: the reader checks for a read
    // error before it considers whether a missing entry is allowed.
    CfgItem items[] = {
        {CFG_ITEM_LONG, "tsxr", "tsxr_port", &port, 1},
        {CFG_ITEM_TEXT, "ldap", "host", &host, 0},
    };
    // The log also holds messages of earlier cases and tests, so only what is added after this
    // point is examined.
    const size_t logged_before = cfg_test::logged_messages().size();
    tsxr_u32 status = 0;
    cfg_read_items(path.c_str(), items, static_cast<int>(std::size(items)), &status);
    EXPECT_EQ(status, CFG_FILE_UNREADABLE);
    EXPECT_EQ(port, c.port) << "no value taken from or past the fault";
    // Still null when the host was not read, which free accepts.
    free(host);
    std::string logged = cfg_test::logged_messages().substr(logged_before);
    EXPECT_NE(logged.find("KLXDM1630E"), std::string::npos) << logged;
    EXPECT_NE(logged.find("Configuration file " + path + " could not be read at line " + std::to_string(c.line)),
              std::string::npos)
        << logged;
    // In the second case the mandatory host is not found either, but the read error takes
    // precedence over the missing-item message.
    EXPECT_EQ(logged.find("KLXDM1620E"), std::string::npos) << logged;
  }
}

}  // namespace
