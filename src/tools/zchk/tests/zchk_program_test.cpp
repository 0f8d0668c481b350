// The program tsxrzchk as an administrator runs it: its exit statuses, and whole transcripts
// over a complete sandbox installation (with the test directory server), compared with the
// golden transcripts under golden/ after the sandbox's own names are replaced.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "toolkit_fixture.h"
#include "tools/zchk/tests/zchk_directory_support.h"
#include "tsxr_test_daemon.h"
#include "tsxr_test_directory.h"
#include "tsxr_test_process.h"

namespace {

namespace fs = std::filesystem;
using zchk_test::Installation;

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// Replaces every occurrence in one pass, building the result separately. Inserted text is never
// searched again, so a replacement may contain the pattern: "xaya" with "a" to "<a>" gives
// "x<a>y<a>".
void replace_all(std::string &text, const std::string &from, const std::string &to) {
  // An empty pattern would match at the same position for ever, since start would not advance.
  if (from.empty()) return;
  std::string out;
  size_t start = 0;
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, start)) {
    out.append(text, start, at - start);
    out += to;
    start = at + from.size();
  }
  out.append(text, start);
  text = std::move(out);
}

// Runs the real program against a sandbox. A test calls complete_installation first, then run, and
// passes the output through normalised before expect_golden, because the names to be replaced are
// set during the installation.
class CheckerProgram : public zchk_test::DirectoryTest {
 protected:
  struct Run {
    int status;
    std::string output;
  };
  // Puts the program path in front of the arguments and returns the exit status with the console
  // output. Standard input is redirected when input is given, which is how a test answers the
  // password prompt.
  Run run(std::vector<std::string> args, const std::string &input = "") {
    args.insert(args.begin(), ZCHK_PROGRAM);
    tsxr_test::ProcessIo io;
    // The same file serves each run, so the output is read back before run returns.
    io.output = (inst.dir() / "console.txt").string();
    if (!input.empty()) {
      io.input = (inst.dir() / "input.txt").string();
      tsxr_test::write_file(io.input, input);
    }
    int status = tsxr_test::run_process(args, io);
    return {status, tsxr_test::read_file(io.output)};
  }

  // Everything a clean installation has besides the settings: state file, the API exit in
  // its place, a key for one user, the product's objects, and the daemon running.
  void complete_installation() {
    inst.write("etc/tsxr_routing", "# routing of the tools' messages\n");
    inst.write(".configure/TSXRRTEConfigured",
               "[tsxr]\nversion = 1\ntlsenroll = config\nserver = enabled\ncclient = unconfig\njclient = unconfig\n");
    fs::path module = inst.install() / "lib/kiro_axe.so";
    // Overwriting lets the copy succeed even if a file already has that name.
    fs::copy_file(ZCHK_TEST_EXIT, module, fs::copy_options::overwrite_existing);
    fs::permissions(module, fs::perms(0755));
    zchk_test::add_global_exit("tsxr", zchk_test::ExitDef{"kiro_axe", "kiro_axe_init", module.string(), "1"});
    zchk_test::add_qmgr("QM1");

    // The process id makes the user, and the certificate name built from it, differ between test
    // programs running at the same time.
    clerk = "clerk-" + std::to_string(getpid());
    keys = trm_test::scratch_dir(clerk);
    ASSERT_EQ(trm_test::keytool({"create", "-db", keys + "/clerk", "-stash"}), 0);
    // This distinguished name has to agree with the one given to add_user below, and the label
    // with the one in map.conf. Otherwise the certificate would not lead to the directory user.
    ASSERT_EQ(trm_test::keytool({"selfsign", "-db", keys + "/clerk", "-label", "Clerk Key", "-dn",
                                 "CN=" + clerk + ",OU=Sales,O=Shop,C=ZZ", "-days", "30"}),
              0);
    // Built here rather than with the fixture, because it needs the running directory server's
    // settings.
    directory.emplace(slapd);
    ASSERT_TRUE(directory->bound());
    directory->add_user(clerk, "cn=" + clerk + ",o=shop", "CN=" + clerk + ",OU=Sales,O=Shop,C=ZZ");
    inst.write("etc/map.conf", "# user, key database, label\nclerk, " + keys + "/clerk, Clerk Key\n");

    Admin admin = login();
    ASSERT_TRUE(admin.ok());
    // Objects are made from the root down, so a parent exists before its children.
    admin.object("/TSXR", {{"PKI-system", "VELD"}, {"Qname-resolution", "LOCAL"}});
    admin.object("/TSXR/Queue");
    admin.object("/TSXR/Queue/QM1", {{"Error-handling-Q", "TSXR.ERRORS"}});
    // The doubled backslash reaches the directory as one, which escapes the comma: the common name
    // is "Smith, John", not two name parts.
    admin.object("/TSXR/Queue/QM1/APP.PRIVATE", {{"Q-recipients", "CN=Smith\\, John,O=Shop"}});
    admin.pop("/TSXR/Queue/QM1/APP.PRIVATE", "privacy");
    admin.acl("/TSXR/Queue/QM1/APP.PRIVATE", "clerk", "[TSXR]ED");

    // Started last, when the settings, key and directory objects are in place. Port 0 means it did
    // not start, and its output is then shown.
    daemon_port = daemon.start(TSXRD_PROGRAM, inst.install(), inst.dir() / "daemon.out");
    ASSERT_NE(daemon_port, 0u) << daemon.output();
  }

  // The transcript with the sandbox's own names replaced.
  std::string normalised(std::string text) {
    // The key directory goes before the clerk name it was created from; the other way round, the
    // path could already be broken up and no longer match.
    replace_all(text, keys, "<keys>");
    replace_all(text, inst.dir().string(), "<sandbox>");
    replace_all(text, clerk, "<clerk>");
    replace_all(text, slapd.admin_id, "<admin>");
    // The port is replaced together with its quotes, so that its digits are left alone elsewhere.
    // A bare 3890, for example, would also match inside 38901.
    std::string quoted_port = "'";
    quoted_port += std::to_string(slapd.port);
    quoted_port += "'";
    replace_all(text, quoted_port, "'<port>'");
    // The daemon's port is tied to its surrounding words for the same reason.
    replace_all(text, "listening at port " + std::to_string(daemon_port) + ".", "listening at port <daemon port>.");
    return text;
  }
  void expect_golden(const std::string &name, const std::string &actual) {
    fs::path golden = fs::path(ZCHK_GOLDEN_DIR) / name;
    // Setting this variable, to any value, stores the actual text as the new golden file first, so
    // the comparison below then reads back what was just written.
    if (getenv("ZCHK_WRITE_GOLDEN")) tsxr_test::write_file(golden, actual);
    EXPECT_EQ(actual, tsxr_test::read_file(golden)) << "golden transcript " << golden;
  }

  tsxr_test::DaemonProcess daemon;
  unsigned daemon_port = 0;
  std::string clerk, keys;
  std::optional<tsxr_test::DirectoryManager> directory;
};

TEST_F(CheckerProgram, ExitStatuses) {
  ASSERT_NO_FATAL_FAILURE(complete_installation());
  const std::string xr_key = zchk_test::kXrKey;
  // One way to run the program: change upsets the installation beforehand, undo puts it back, and
  // shown is a part of the output that must appear with the status.
  struct Case {
    const char *what;
    std::vector<std::string> args;
    std::function<void()> change, undo;
    int status;
    std::string shown;
  };
  auto settings = inst.install() / "etc/tsxrazn.conf";
  auto moved = inst.dir() / "tsxrazn.conf.away";
  // The rows share one installation and run in this order, so a row must undo its change or the
  // next one fails for the wrong reason.
  std::vector<Case> cases = {
      {"help", {"-verbose", "-?"}, [] {}, [] {}, 4, "Usage:\ntsxrzchk    [-admin_id <admin_id>"},
      {"help word as the program's argument",
       {"-usag"},
       [] {},
       [] {},
       4,
       " -?            Display usage information.\n\n"},
      {"wrong options",
       {"-domain", "d"},
       [] {},
       [] {},
       5,
       "The -domain option is valid only when the -admin_id and -admin_pwd options are also entered.\n"
       "\nOne or more options were entered incorrectly. \nIssue \"tsxrzchk -?\" to display usage information.\n"},
      {"middleware missing",
       {},
       [&] {
         xreg_key *key = nullptr;
         // A failed ASSERT leaves just this lambda; the loop still runs the program and undo.
         ASSERT_EQ(xreg_open_key(XREG_LOCAL_MACHINE, xr_key.c_str(), XREG_ACCESS_ALL, &key), XREG_OK);
         xreg_delete_value(key, "FilePath");
         xreg_close_key(key);
       },
       [&] { tsxr_test::set_string(xr_key.c_str(), "FilePath", (inst.dir() / "middleware").string()); },
       6,
       "KLXDZ3501E   Make sure Norvane Selvane XR is installed. The program cannot find FilePath entry in the registry "
       "key SOFTWARE\\Norvane\\Dravix\\CurrentVersion\n"},
      {"runtime not configured",
       {},
       [] { tsxr_test::set_string("SOFTWARE\\Kestova\\Pelladon Runtime\\", "Configured", "no"); },
       [] { tsxr_test::set_string("SOFTWARE\\Kestova\\Pelladon Runtime\\", "Configured", "Yes"); },
       7,
       "KLXDT2002W   Norvane Kestova Tessaral runtime environment is not configured."},
      {"settings file missing",
       {},
       [&] { fs::rename(settings, moved); },
       [&] { fs::rename(moved, settings); },
       8,
       "KLXDZ3504E   Norvane Kestova Tessaral for Verolune may not be configured as file " + settings.string() +
           " is not found.\n"},
      {"every check ran",
       {},
       [] {},
       [] {},
       1,
       "\nNumber of errors/warnings reported by the program = 1. \n(Total number does not include possible messages "
       "shown from internal programs).\n"},
      {"no install path",
       {},
       [] {
         // This row has nothing in undo, so it has to stay last: without the install path, a later
         // run would not get far enough to reach its own status.
         xreg_key *key = nullptr;
         ASSERT_EQ(xreg_open_key(XREG_LOCAL_MACHINE, TSXR_PRODUCT_KEY, XREG_ACCESS_ALL, &key), XREG_OK);
         xreg_delete_value(key, TSXR_INSTALL_PATH_VALUE);
         xreg_close_key(key);
       },
       [] {},
       3,
       "Program tsxrzchk cannot initialize serviceability, including messages.\nProgram tsxrzchk cannot run.\n"},
  };
  for (const auto &c : cases) {
    c.change();
    Run r = run(c.args);
    // Undone straight after the run, before the results are judged, as these depend on nothing but
    // r.
    c.undo();
    EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.output;
    EXPECT_TRUE(has(r.output, c.shown)) << c.what << "\n" << r.output;
  }
}

TEST_F(CheckerProgram, OtherUsersAreTurnedAway) {
  // Switching to another user id takes root, so the test is skipped for ordinary users.
  if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "needs root and setpriv";
  ASSERT_NO_FATAL_FAILURE(complete_installation());
  fs::permissions(inst.dir(), fs::perms(0755));  // the registry must stay readable for everyone
  tsxr_test::ProcessIo io;
  io.output = (inst.dir() / "console.txt").string();
  // Calls run_process directly, because run would put the checker in front of setpriv. setpriv
  // replaces itself with the checker, so the status is the checker's own.
  int status = tsxr_test::run_process(
      {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--", ZCHK_PROGRAM}, io);
  std::string output = tsxr_test::read_file(io.output);
  // A missing middleware entry also ends in 6, so the message is checked as well.
  EXPECT_EQ(status, 6) << output;
  EXPECT_TRUE(has(output, "KLXDT2510E   The user must have administrative privileges on the local host")) << output;
}

TEST_F(CheckerProgram, CleanInstallationTranscripts) {
  ASSERT_NO_FATAL_FAILURE(complete_installation());
  // The password is asked for, without echo, when only the administrator is named.
  Run quiet = run({"-admin_id", slapd.admin_id}, slapd.admin_pwd + "\n");
  // Status 1 is what a run through every check gives here, as in ExitStatuses, where one error or
  // warning is counted.
  EXPECT_EQ(quiet.status, 1);
  // Checked on the raw output, before any replacement.
  EXPECT_FALSE(has(quiet.output, slapd.admin_pwd)) << "the password never shows";
  expect_golden("clean.txt", normalised(quiet.output));

  Run verbose = run({"-admin_id", slapd.admin_id, "-admin_pwd", slapd.admin_pwd, "-verbose"});
  EXPECT_EQ(verbose.status, 1);
  // The verbose transcript has its own golden file, and here the password comes as an option
  // instead of from the prompt.
  expect_golden("clean-verbose.txt", normalised(verbose.output));

  // Read after both runs have ended. The second expectation on it extends the password rule from
  // the console to the log.
  std::string log = tsxr_test::read_file(inst.dir() / "logs/msg__tsxrzchk.log");
  EXPECT_TRUE(has(log, "KLXDZ3553I")) << "information always reaches the log";
  EXPECT_FALSE(has(log, slapd.admin_pwd));
}

}  // namespace
