// The checker's report and log, options, password prompt, settings report, state file and
// daemon checks.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "tools/zchk/tests/zchk_test_support.h"
#include "tsxr_test_daemon.h"
#include "tsxr_test_lock_all.h"
#include "tsxr_test_plant.h"
#include "tsxr_test_ports.h"

namespace {

using zchk_test::Console;
using zchk_test::Installation;
namespace fs = std::filesystem;

// Builds an argument vector as main would get it and returns the parser's result. The program name
// goes in first, because inserting it later would move the strings and leave the collected
// pointers dangling. The pointers lead into args, the function's own copy, so they are valid only
// until it returns; no null pointer follows the last, and the count alone bounds the vector.
int parse(std::vector<std::string> args) {
  args.insert(args.begin(), "tsxrzchk");
  std::vector<char *> argv;
  for (auto &a : args) argv.push_back(a.data());
  return checker_parse_options(static_cast<int>(argv.size()), argv.data());
}

// Runs the parser over good and bad command lines and compares its result, the console text and
// the finding count. A good line must print nothing; a bad one must print the given part of a
// message.
TEST(CheckerOptions, TableOfCommandLines) {
  // The administrator is compared only where result is 0, so the failing rows leave it empty.
  // Where a good line names none, as with -admin_pwd alone, chiefadm is expected as the default.
  struct Case {
    std::vector<std::string> args;
    int result;
    std::string message;  // expected on the console; empty: nothing
    std::string admin;
  } cases[] = {
      {{"-admin_pwd", "x"}, 0, "", "chiefadm"},
      {{"-admin_id", "sec", "-admin_pwd", "x", "-domain", "d", "-verbose"}, 0, "", "sec"},
      {{"-domain", "d"}, 1, "The -domain option is valid only when the -admin_id and -admin_pwd options", ""},
      {{"-admin_id", "a", "-admin_pwd", "-verbose"},
       1,
       "A required value has not been specified for option -admin_pwd",
       ""},
      {{"-admin_id"}, 1, "A required value has not been specified for option -admin_id", ""},
      {{"-admin_id", "a", "-admin_id", "b"}, 1, "Command line option -admin_id has been specified more than once.", ""},
      {{"-bogus"}, 1, "KLXDT2005E   Command line option '-bogus' is not valid.", ""},
      {{"-verbosely"}, 0, "", "chiefadm"},
  };
  // The finding count is held against this one row, so it has to start from zero in each round; a
  // count carried over from an earlier failing row would break the comparison.
  for (const auto &c : cases) {
    Console console(false);
    std::string line;
    for (const auto &a : c.args) line += a + " ";
    EXPECT_EQ(parse(c.args), c.result) << line;
    if (c.message.empty()) {
      EXPECT_EQ(console.text(), "") << line;
    } else {
      EXPECT_TRUE(console.has(c.message)) << line << "\n" << console.text();
    }
    if (c.result == 0) {
      EXPECT_EQ(g_zchk.admin_id, c.admin) << line;
    }
    // The result serves as the expected count too: 0 for a good line, 1 for a refused one. A
    // parser that went on after the first error and reported a second would fail here.
    EXPECT_EQ(g_zchk.count, c.result) << line << ": each wrong option is one finding";
  }
  // An option may run on past its name: -verbosely sets verbose just as -verbose does. An
  // -admin_id without -admin_pwd also parses, since the password can still be asked for
  // afterwards; the two given flags are what tells these cases apart.
  Console console(false);
  ASSERT_EQ(parse({"-verbosely", "-admin_id", "a"}), 0);
  EXPECT_TRUE(g_zchk.verbose);
  EXPECT_TRUE(g_zchk.admin_id_given);
  EXPECT_FALSE(g_zchk.admin_pwd_given);
}

// The word stands last, behind a valid option, to show that the search does not stop at the first
// argument. A shortened word such as -hel counts as a request for help, but a longer one such as
// -helpme does not.
TEST(CheckerOptions, HelpWordsAnywhereButNotPrefixesOfThem) {
  for (const char *word : {"?", "-?", "-u", "-usage", "-h", "-help", "-hel"}) {
    // An argument vector holds pointers to writable characters, so the fixed words are arrays
    // rather than literals. The word under test is only cast, which is valid as long as the
    // function does not write to it.
    char program[] = "tsxrzchk", other[] = "-verbose";
    char *argv[] = {program, other, const_cast<char *>(word)};
    EXPECT_EQ(checker_is_help_request(3, argv), 1) << word;
  }
  char program[] = "tsxrzchk", helpful[] = "-helpme";
  char *argv[] = {program, helpful};
  EXPECT_EQ(checker_is_help_request(2, argv), 0);
}

// Sends the same five reports through a quiet and a verbose console. Only the numbered
// information, 3527, depends on the setting; the ready text sent as information appears both
// times.
TEST(CheckerReport, LevelsVerboseAndCount) {
  Installation inst;
  ASSERT_NO_FATAL_FAILURE(inst.create("zchk-report"));
  for (bool verbose : {false, true}) {
    Console console(verbose);
    inst.use_paths();
    ASSERT_EQ(checker_open_log(), 0);
    checker_report(ZCHK_INFO, TSXR_ZHK(3527));
    checker_report(ZCHK_FINDING, TSXR_ZHK(3528));
    checker_report(ZCHK_INFO, 0, "a ready text");
    checker_report(ZCHK_FINDING, 0, "another ready text");
    // The argument after the message number fills the place in its text: 4711 comes out as
    // "listening at port 4711."
    checker_report(ZCHK_FINDING, TSXR_ZHK(3529), 4711);
    // Closed before the file is read back, so that text still held in a buffer has reached it.
    checker_close_log();
    std::string expected = std::string(verbose ? "KLXDZ3527I   Norvane Kestova Tessaral for Verolune server process is "
                                                 "running.\n"
                                               : "") +
                           "KLXDZ3528W   Norvane Kestova Tessaral for Verolune server is not running.\n"
                           "a ready text\nanother ready text\n"
                           "KLXDZ3529I   Norvane Kestova Tessaral for Verolune server is listening at port 4711.\n";
    EXPECT_EQ(console.text(), expected);
    EXPECT_EQ(g_zchk.count, 2) << "informational findings and ready texts are not counted";
    // The quiet round is the one that matters here: 3527 is missing from its console and must
    // still be in the log.
    std::string log = tsxr_test::read_file(g_zchk.log_file);
    EXPECT_NE(log.find("KLXDZ3527I"), std::string::npos) << "information always reaches the log";
    EXPECT_NE(log.find("another ready text"), std::string::npos);
  }
}

// Goes through three states of the log's path in turn: an old log, nothing, and a link to another
// file. The later steps rely on the removal of what the step before left there.
TEST(CheckerReport, LogIsNewEachRunAndNeverWrittenThroughALink) {
  Installation inst;
  ASSERT_NO_FATAL_FAILURE(inst.create("zchk-log"));
  Console console;
  inst.use_paths();
  tsxr_test::write_file(g_zchk.log_file, "old run\n");
  // A fixed mask makes the mode checked below independent of the caller's. Since 022 takes only
  // write rights away, a file asked for with 0666 would end as 0644; 0640 shows that the checker
  // itself withholds reading from others.
  mode_t saved = umask(022);
  ASSERT_EQ(checker_open_log(), 0);
  checker_log_write("new run\n");
  checker_close_log();
  std::string log = tsxr_test::read_file(g_zchk.log_file);
  EXPECT_EQ(log.find("old run"), std::string::npos);
  // "new run\n" is eight characters long, so this compares the very end of the log: nothing may
  // follow the text that was written.
  EXPECT_EQ(log.substr(log.size() - 8), "new run\n");
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << "a date line, then the text";
  // Removed so that the mode read below belongs to a file the checker creates, not to one that
  // write_file made.
  std::filesystem::remove(g_zchk.log_file);
  ASSERT_EQ(checker_open_log(), 0);
  checker_close_log();
  struct stat st;
  ASSERT_EQ(stat(g_zchk.log_file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // The mask belongs to the whole process, so it is put back for the tests that run after this
  // one.
  umask(saved);

  // A link in the log's place is never written through: a run as root puts a log of its own
  // in its place, any other is refused.
  std::string target = (inst.dir() / "precious").string();
  tsxr_test::write_file(target, "keep me\n");
  std::filesystem::remove(g_zchk.log_file);
  std::filesystem::create_symlink(target, g_zchk.log_file);
  const bool root = geteuid() == 0;
  EXPECT_EQ(checker_open_log(), root ? 0 : 1);
  EXPECT_EQ(g_zchk.log != nullptr, root);
  // Where the log was refused, g_zchk.log is null at this point, so the write and the close are
  // also tried without an open log.
  checker_log_write("new run\n");
  checker_close_log();
  EXPECT_EQ(tsxr_test::read_file(target), "keep me\n");
  // Tells the two outcomes apart on disk: root's run has replaced the link with a file, while a
  // refused run has left the link where it was.
  EXPECT_EQ(std::filesystem::is_symlink(g_zchk.log_file), !root);
}

// What a user without rights planted under the log's name in a shared log folder gives way to
// the log of the checker, which runs as root.
TEST(CheckerReport, WhatNobodyPlantedUnderTheLogsNameGivesWayToRootsLog) {
  if (!tsxr_test::can_switch_users()) GTEST_SKIP() << "planting as nobody needs root";
  Installation inst;
  ASSERT_NO_FATAL_FAILURE(inst.create("zchk-log"));
  Console console;
  inst.use_paths();
  // The shared log folder of an installation whose users each log there.
  ASSERT_NO_FATAL_FAILURE(tsxr_test::make_shared_folder(inst.dir() / "logs"));
  const std::string target = (inst.dir() / "precious").string();
  tsxr_test::write_file(target, "keep me\n");
  // The rows share one path and one target. What the round before left under the log's name is
  // removed first, which is no error when nothing is there, and the target must still hold its
  // first text after each round.
  for (const auto &c : tsxr_test::kPlantCases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(g_zchk.log_file);
    ASSERT_NO_FATAL_FAILURE(tsxr_test::plant_as_nobody(g_zchk.log_file, c.kind, target));
    EXPECT_EQ(checker_open_log(), 0);
    checker_log_write("this run\n");
    checker_close_log();
    ASSERT_NO_FATAL_FAILURE(tsxr_test::expect_taken_back(g_zchk.log_file, target, "keep me\n"));
    EXPECT_NE(tsxr_test::read_file(g_zchk.log_file).find("this run\n"), std::string::npos);
  }
}

// Feeds the reader from memory and compares what it keeps. A line feed, a carriage return, the end
// of input and the byte 0xff each end the password, and what follows is left out. Of 70 characters
// the first 63 are kept.
TEST(CheckerPassword, ReadsUntilLineEndOrEndOfInputWithBackspaceAndLimit) {
  struct Case {
    // Both \b and 0x7f take back one character: a, b, back, c, back, d leaves "ad", and on an
    // empty password they do nothing. Some literals are split because a hexadecimal escape takes
    // in every hex digit after it: "\x7fd" would be read as one escape.
    std::string input, password;
  } cases[] = {
      {"secret\nrest", "secret"},
      {"secret\rrest", "secret"},
      {"ab\bc\x7f"
       "d\n",
       "ad"},
      {"\b\bx\n", "x"},
      {"no line end", "no line end"},
      {"", ""},
      {std::string(70, 'p') + "\n", std::string(63, 'p')},
      {"abc\xff"
       "def",
       "abc"},
  };
  for (const auto &c : cases) {
    FILE *in = fmemopen(const_cast<char *>(c.input.data()), c.input.size(), "r");
    // fmemopen may refuse a buffer of size zero, so the empty input comes from /dev/null, which is
    // at its end from the first read.
    if (c.input.empty()) in = fopen("/dev/null", "r");
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(checker_read_password(in), c.password) << c.input;
    fclose(in);
  }
}

// Covers the three ways to arrive at a login: a name without a password prompts, a password
// without a name does not, and with neither the checker warns, counts one finding and goes on
// without a login. The input is /dev/null, so no case waits for a terminal.
TEST(CheckerPassword, PromptOnlyForAnAdministratorWithoutPassword) {
  FILE *in = fopen("/dev/null", "r");
  {
    Console console(false);
    ASSERT_EQ(parse({"-admin_id", "sec"}), 0);
    checker_get_admin_password(in);
    EXPECT_EQ(console.text(), "Enter admin_id password:\n\n");
    EXPECT_EQ(g_zchk.count, 0) << "the prompt is no finding";
    // The prompt got no characters at all, yet the login counts as known: the state says that an
    // administrator was named, not that the password is a usable one.
    EXPECT_EQ(g_zchk.login_state, ZCHK_LOGIN_KNOWN);
  }
  {
    Console console(false);
    ASSERT_EQ(parse({"-admin_pwd", "pw"}), 0);
    checker_get_admin_password(in);
    EXPECT_EQ(console.text(), "");
    EXPECT_EQ(g_zchk.login_state, ZCHK_LOGIN_KNOWN);
    EXPECT_EQ(g_zchk.admin_pwd, "pw");
  }
  {
    Console console(false);
    ASSERT_EQ(parse({}), 0);
    checker_get_admin_password(in);
    EXPECT_TRUE(console.has("KLXDZ3713W"));
    EXPECT_EQ(g_zchk.count, 1);
    EXPECT_EQ(g_zchk.login_state, ZCHK_LOGIN_NONE);
  }
  fclose(in);
}

// The daemon's settings for a sandbox install: a port range of its own and a directory that
// is not there (the daemon starts all the same).
void write_daemon_settings(const Installation &inst) {
  inst.write("etc/tsxrazn.conf",
             "[ldap]\nenabled = yes\nhost = 127.0.0.1\nport = 1\nssl-enabled = nossl\n"
             "bind-dn = cn=manager\nbind-pwd = none\n[ssl]\nssl-local-domain = Default\n"
             "[tsxr]\ntsxr_port = " +
                 tsxr_test::free_port_range() +
                 "\n[aznapi-configuration]\ndb-file = " + (inst.dir() / "policy.db").string() + "\nauditlog = no\n");
  inst.write("etc/map.conf", "");
}

// Expects 0 from checker_pid_file_held when root's daemon holds its lock, 1 when there is no pid
// file, and 2 when the file is there without that lock. The rows with nobody show that another
// user's locks neither pass for a daemon nor hide a running one.
TEST(CheckerDaemon, RunsOnlyWhenRootsDaemonHoldsItsOwnLock) {
  if (!tsxr_test::can_switch_users()) GTEST_SKIP() << "needs root and the account nobody";
  enum class Daemon { none, killed, running };
  struct Case {
    const char *what;
    const char *pid_file;  // written beforehand; nullptr: none
    Daemon daemon;
    bool nobody_locks;  // nobody holds every lock it can take on the files in ipc
    int held;
  } cases[] = {
      {"no pid file", nullptr, Daemon::none, false, 1},
      {"a pid file no process holds", "4242\n", Daemon::none, false, 2},
      {"nobody locks the pid file the killed daemon left", nullptr, Daemon::killed, true, 2},
      {"the daemon", nullptr, Daemon::running, false, 0},
      {"the daemon while nobody locks what it can", nullptr, Daemon::running, true, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Installation inst;
    ASSERT_NO_FATAL_FAILURE(inst.create("zchk-daemon"));
    const fs::path pid_file = inst.install() / "ipc/TSXRdaemon.pid";
    if (c.pid_file) inst.write("ipc/TSXRdaemon.pid", c.pid_file);
    tsxr_test::DaemonProcess daemon;
    unsigned port = 0;
    if (c.daemon != Daemon::none) {
      write_daemon_settings(inst);
      port = daemon.start(TSXRD_PROGRAM, inst.install(), inst.dir() / "daemon.out");
      ASSERT_NE(port, 0u) << daemon.output();
      // SIGKILL cannot be caught, so the daemon has no chance to clean up and its pid file stays
      // behind without a lock.
      if (c.daemon == Daemon::killed) daemon.stop(SIGKILL);
    }
    // Taken before the checker runs, to show at the end of the round that the checker did not
    // change the file.
    const std::string pid_text = tsxr_test::read_file(pid_file);
    // Filled only after the daemon has started, so nobody gets just the locks the daemon left
    // free. Being declared after inst and daemon, it is destroyed before them, and its locks do
    // not outlast the round.
    std::optional<tsxr_test::LockEverything> nobody;
    if (c.nobody_locks) {
      nobody.emplace(inst.install() / "ipc");
      ASSERT_TRUE(nobody->walked());
    }

    Console console;
    inst.use_paths();
    EXPECT_EQ(checker_pid_file_held(), c.held);
    checker_check_daemon();
    if (c.held == 0) {
      // The port is the one this daemon reported at its start, so a fixed or default port in the
      // checker's answer would fail.
      EXPECT_EQ(console.text(),
                "KLXDZ3527I   Norvane Kestova Tessaral for Verolune server process is running.\n"
                "KLXDZ3529I   Norvane Kestova Tessaral for Verolune server is listening at port " +
                    std::to_string(port) + ".\n");
      EXPECT_EQ(g_zchk.count, 0);
    } else {
      EXPECT_EQ(console.text(), "KLXDZ3528W   Norvane Kestova Tessaral for Verolune server is not running.\n");
      EXPECT_EQ(g_zchk.count, 1);
    }
    EXPECT_EQ(tsxr_test::read_file(pid_file), pid_text) << "the pid file stays as it was";
  }
}

// Compares the ids in their order, the number of lines and the finding count for each state file.
// Values are matched without regard to case, and an unknown one such as "x" is treated like
// unconfig.
TEST(CheckerStateFile, FindingsPerComponentState) {
  struct Case {
    const char *what;
    const char *file;  // nullptr: no state file
    std::vector<std::string> expected;
    // Not the number of warnings in expected: without a state file three ids end in E or W, but
    // only two findings count. 3726W is also listed in the unconfigured row, whose count is 0.
    int count;
  } cases[] = {
      {"no file", nullptr, {"KLXDZ3530E", "KLXDZ3536W", "KLXDZ3726W", "KLXDZ3729I", "KLXDZ3730I"}, 2},
      {"all enabled",
       "[tsxr]\nversion = 1\ntlsenroll = config\nserver = Enabled\ncclient = enabled\njclient = ENABLED\n",
       {"KLXDZ3532I", "KLXDZ3533I", "KLXDZ3727I", "KLXDZ3728I"},
       0},
      {"configured, not enabled",
       "[tsxr]\nversion = 1\ntlsenroll = unconfig\nserver = config\ncclient = config\njclient = config\n",
       {"KLXDZ3536W", "KLXDZ3537W", "KLXDZ3731W", "KLXDZ3732W"},
       4},
      {"unconfigured; queue-manager entries ignored",
       "[tsxr]\nversion = 1\ntlsenroll = config\nserver = configured\ncclient = unconfig\njclient = x\nQM1 = 1\n",
       {"KLXDZ3532I", "KLXDZ3726W", "KLXDZ3729I", "KLXDZ3730I"},
       0},
      {"no stanza", "[other]\na = 1\n", {"Error finding stanza tsxr in the state file."}, 1},
      {"four entries",
       "[tsxr]\nversion = 1\nserver = config\ncclient = config\njclient = config\n",
       {"Error finding entries in the state file."},
       1},
      {"tlsenroll missing among five",
       "[tsxr]\nversion = 1\nserver = config\ncclient = config\njclient = config\nQM1 = x\n",
       {"Error finding entries in the state file."},
       1},
  };
  Installation inst;
  ASSERT_NO_FATAL_FAILURE(inst.create("zchk-state"));
  for (const auto &c : cases) {
    Console console;
    inst.use_paths();
    // Clears the file of the round before, so that a row without one really runs without it;
    // removing a file that is not there is no error.
    std::filesystem::remove(g_zchk.state_file);
    if (c.file) inst.write(".configure/TSXRRTEConfigured", c.file);
    checker_check_state_file();
    std::string text = console.text();
    size_t at = 0;
    for (const auto &id : c.expected) {
      // The search goes on from the last match, so an id that appears too early is not found.
      // After a miss the position stays, and the remaining ids are still looked for.
      size_t found = text.find(id, at);
      EXPECT_NE(found, std::string::npos) << c.what << ": " << id << " in order\n" << text;
      if (found != std::string::npos) at = found;
    }
    // One line is expected for each id, so a report the row does not list fails here even when the
    // listed ones are all found.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), static_cast<long>(c.expected.size())) << c.what;
    EXPECT_EQ(g_zchk.count, c.count) << c.what;
  }
}

// Reads three settings in turn through one installation: a user directory alone, a PKI directory
// of its own, and no file. Each block has to call checker_read_config before it reports, since the
// report works from what was read.
TEST(CheckerSettings, PkiDirectoryDerivedFromTheSettings) {
  Installation inst;
  ASSERT_NO_FATAL_FAILURE(inst.create("zchk-settings"));
  {
    // No [pkildap]: the user directory serves, but its bind password is not among the
    // settings, so the directory check cannot bind: it says so, as information.
    Console console;
    inst.use_paths();
    inst.write("etc/tsxrazn.conf", "[ldap]\nenabled = yes\nhost = 127.0.0.1\nbind-dn = cn=root\n");
    ASSERT_EQ(checker_read_config(), 0);
    checker_report_settings();
    EXPECT_TRUE(console.has("KLXDZ3540I"));
    EXPECT_TRUE(console.has("KLXDZ3505W   Entry tsxr_port not found in stanza tsxr of file "));
    EXPECT_TRUE(g_zchk.pki.is_user_directory);
    // The file names no port, so 389 is the default for LDAP.
    EXPECT_EQ(g_zchk.pki.port, "389");
    // Kept so that the comparison below covers only what the directory check adds: exactly one
    // line, and no finding beyond the one already counted.
    std::string before = console.text();
    EXPECT_EQ(checker_check_pki_ldap(), 1);
    EXPECT_EQ(console.text(), before +
                                  "KLXDZ3554I   The PKI LDAP server was not checked, because the recipient "
                                  "certificates are kept in the Norvane Kestova Tessaral LDAP server, whose bind "
                                  "password the program does not read.\n");
    EXPECT_EQ(g_zchk.count, 1) << "only KLXDZ3524W: no policy server named";
  }
  {
    Console console;
    inst.use_paths();
    inst.write("etc/tsxrazn.conf",
               "[ldap]\nenabled = no\n[pkildap]\nhost = pki.example\nbind-dn = cn=x\nssl-enabled = Yes\n"
               "ssl-keyfile = /keys/ca.pem\n[manager]\nmaster-host = policy.example\n");
    ASSERT_EQ(checker_read_config(), 0);
    checker_report_settings();
    EXPECT_FALSE(g_zchk.pki.is_user_directory);
    EXPECT_TRUE(g_zchk.pki.ssl);
    // Turning SSL on does not replace the plain port: with neither given, ssl_port becomes 636 and
    // port is still 389. "Yes" with a capital turns it on.
    EXPECT_EQ(g_zchk.pki.ssl_port, "636") << "SSL without a port of its own";
    EXPECT_EQ(g_zchk.pki.port, "389");
    for (const char *id :
         {"KLXDZ3511E", "KLXDZ3543I", "KLXDZ3545I", "KLXDZ3550W", "KLXDZ3541I", "KLXDZ3546I", "KLXDZ3523I"})
      EXPECT_TRUE(console.has(id)) << id << "\n" << console.text();
    EXPECT_EQ(g_zchk.count, 2);
  }
  {
    Console console;
    inst.use_paths();
    // The block before left its settings here; without them reading must fail with 1 and name the
    // reason on the console.
    std::filesystem::remove(g_zchk.settings_file);
    EXPECT_EQ(checker_read_config(), 1);
    EXPECT_TRUE(console.has("KLXDZ3504E"));
  }
}

}  // namespace
