// The stanza editor behind tsconf and tlsenroll, tsconf's command line, and what tlsenroll
// refuses before it logs anyone in.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "am_stanza_edit.h"
#include "sandbox.h"
#include "tsxr_test_process.h"

namespace {

// Carries the awkward features the cases need: a key with two values, a stanza that ends in a
// blank line and a comment, and a header with a capital letter. It is also the expected text where
// an edit changes nothing, and the other expected texts repeat its lines, so they have to change
// together with it.
const char *kStart =
    "# the runtime's settings\n"
    "[ldap]\n"
    "host = old\n"
    "host = older\n"
    "\n"
    "# closing comment\n"
    "[Other]\n"
    "a = 1\n";

// Takes one edit through the full round of load, change, save and reading back. If the load fails
// it returns an empty text, so the caller's comparison fails as well instead of a null editor
// being used.
std::string edited(const am_test::Sandbox &box, void (*edit)(am::StanzaEditor &)) {
  std::string path = box.write("edit.conf", kStart);
  std::string error;
  auto editor = am::StanzaEditor::load(path, &error);
  EXPECT_TRUE(editor) << error;
  if (!editor) return "";
  edit(*editor);
  EXPECT_TRUE(editor->save(&error)) << error;
  return box.read("edit.conf");
}

// Stanza names match without regard to case, and the header keeps its spelling: LDAP finds [ldap]
// and other finds [Other]. Removing host with a value takes one line, removing it without a value
// takes two. Removing the stanza also takes the blank line and the comment at its end.
TEST(StanzaEditor, EditsKeepEveryOtherLine) {
  struct Case {
    const char *what;
    // A plain function pointer, which is enough because the lambdas in the table capture nothing.
    void (*edit)(am::StanzaEditor &);
    const char *expected;
  };
  const Case cases[] = {
      {"set changes the first value and drops the others", [](am::StanzaEditor &e) { e.set("ldap", "host", "new"); },
       "# the runtime's settings\n[ldap]\nhost = new\n\n# closing comment\n[Other]\na = 1\n"},
      {"set adds the key before the stanza's closing blank lines and comments",
       [](am::StanzaEditor &e) { e.set("LDAP", "port", "389"); },
       "# the runtime's settings\n[ldap]\nhost = old\nhost = older\nport = 389\n\n# closing comment\n[Other]\na = 1\n"},
      {"set adds a missing stanza at the end", [](am::StanzaEditor &e) { e.set("ssl", "k", "v"); },
       "# the runtime's settings\n[ldap]\nhost = old\nhost = older\n\n# closing comment\n[Other]\na = 1\n[ssl]\nk = "
       "v\n"},
      {"add keeps a pair that is there", [](am::StanzaEditor &e) { EXPECT_FALSE(e.add("other", "a", "1")); }, kStart},
      {"add puts another value behind", [](am::StanzaEditor &e) { EXPECT_TRUE(e.add("other", "a", "2")); },
       "# the runtime's settings\n[ldap]\nhost = old\nhost = older\n\n# closing comment\n[Other]\na = 1\na = 2\n"},
      {"remove takes one value", [](am::StanzaEditor &e) { EXPECT_EQ(e.remove("ldap", "host", "older"), 1); },
       "# the runtime's settings\n[ldap]\nhost = old\n\n# closing comment\n[Other]\na = 1\n"},
      {"remove takes the key", [](am::StanzaEditor &e) { EXPECT_EQ(e.remove("ldap", "host"), 2); },
       "# the runtime's settings\n[ldap]\n\n# closing comment\n[Other]\na = 1\n"},
      {"remove_stanza takes the header and its lines",
       [](am::StanzaEditor &e) { EXPECT_TRUE(e.remove_stanza("ldap")); }, "# the runtime's settings\n[Other]\na = 1\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    am_test::Sandbox box;
    EXPECT_EQ(edited(box, c.edit), c.expected);
  }
}

TEST(StanzaEditor, SavingKeepsTheModeAndMakesNewFilesPrivate) {
  am_test::Sandbox box;
  std::string path = box.write("shared.conf", kStart);
  // Set explicitly so that the umask of the test run does not decide the starting mode.
  chmod(path.c_str(), 0644);
  std::string error;
  auto editor = am::StanzaEditor::load(path, &error);
  ASSERT_TRUE(editor);
  editor->set("ldap", "port", "389");
  ASSERT_TRUE(editor->save(&error)) << error;
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The mask drops the file type bits that stat reports along with the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  // Nothing exists at this path until the save, which has to create the file readable and writable
  // by its owner alone.
  auto fresh = am::StanzaEditor::load(box.path("new.conf"), &error);
  ASSERT_TRUE(fresh) << "a missing file is an empty one";
  fresh->set("ssl", "k", "v");
  ASSERT_TRUE(fresh->save(&error)) << error;
  ASSERT_EQ(stat(box.path("new.conf").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(box.read("new.conf"), "[ssl]\nk = v\n");
}

// Runs the built program and looks at both the exit code and the file. Adding a pair that is there
// already succeeds without a change, whereas deleting a missing key fails. A line break in a value
// or an equals sign in a key is refused, because the saved line would read back as something else.
TEST(Tsconf, CommandLinesAndExitCodes) {
  struct Case {
    std::vector<std::string> args;
    int rc;
    const char *file;  // the file afterwards; nullptr: as it started
  };
  const Case cases[] = {
      {{"setentry", "ldap", "host", "h"}, 0, "[ldap]\nhost = h\n[tsxr]\nx = 1\n"},
      {{"addentry", "tsxr", "x", "1"}, 0, nullptr},
      {{"addentry", "tsxr", "x", "2"}, 0, "[ldap]\nhost = a\n[tsxr]\nx = 1\nx = 2\n"},
      {{"delentry", "tsxr", "x"}, 0, "[ldap]\nhost = a\n[tsxr]\n"},
      {{"delentry", "tsxr", "y"}, 1, nullptr},
      {{"setentry", "ldap", "host", "two\nlines"}, 1, nullptr},
      {{"setentry", "ldap", "bad=key", "v"}, 1, nullptr},
      {{"setentry", "ldap", "host"}, 1, nullptr},
      {{"renameentry", "ldap", "host", "h"}, 1, nullptr},
  };
  const char *start = "[ldap]\nhost = a\n[tsxr]\nx = 1\n";
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    am_test::Sandbox box;
    std::string path = box.write("t.conf", start);
    std::vector<std::string> argv = {TSCONF_PATH, "-f", path};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    // The file is named ahead of the command, and each row starts from a freshly written copy.
    EXPECT_EQ(tsxr_test::run_process(argv), c.rc);
    // Compared after failures too: a refused command must leave the text exactly as it was.
    EXPECT_EQ(box.read("t.conf"), c.file ? c.file : start);
  }
}

TEST(Tlsenroll, RefusesBeforeAnyLogin) {
  am_test::Sandbox box;
  std::string conf = am_test::write_settings(box);
  // The settings reach the tool through the environment; the file given with -f is a different
  // one, which does not exist yet.
  setenv("TSXR_AM_CONFIG", conf.c_str(), 1);
  // Complete except for -P, so that the rows can add it with or without something behind it. The
  // row that adds nothing gets the complaint about the missing option.
  const std::vector<std::string> base = {
      TLSENROLL_PATH, "-config", "-f", box.path("azn.conf"), "-d", box.path("keytab"), "-n", "app", "-A", "admin"};
  struct Case {
    std::vector<std::string> extra;
    const char *said;
  };
  const Case cases[] = {
      {{"-P", "s3cret-on-the-line"}, "never taken from the command line"},
      {{"-P", "-s", "remote"}, "only the local mode"},
      {{"-P", "-S", "kdbpass"}, "always generated"},
      {{}, "option -P is required"},
  };
  for (const auto &c : cases) {
    std::vector<std::string> argv = base;
    argv.insert(argv.end(), c.extra.begin(), c.extra.end());
    std::string out = box.path("out");
    EXPECT_EQ(tsxr_test::run_process(argv, {"/dev/null", out}), 1);
    std::string said = box.read("out");
    EXPECT_NE(said.find(c.said), std::string::npos) << said;
    // The values typed behind -P and -S must not come back in the output, where a log could pick
    // them up.
    EXPECT_EQ(said.find("s3cret"), std::string::npos) << said;
    EXPECT_EQ(said.find("kdbpass"), std::string::npos) << said;
  }
  unsetenv("TSXR_AM_CONFIG");
  // Run after the variable has been removed, so this removal attempt has no settings to work from
  // and must fail too.
  EXPECT_EQ(tsxr_test::run_process(
                {TLSENROLL_PATH, "-unconfig", "-f", box.path("azn.conf"), "-n", "app", "-A", "admin", "-P"}),
            1);
  // Checked once after all the runs: not one of the refusals may have created the keytab or the
  // configuration file.
  EXPECT_FALSE(std::filesystem::exists(box.path("keytab")));
  EXPECT_FALSE(std::filesystem::exists(box.path("azn.conf")));
}

}  // namespace
