// promptmode and tsxrlogin as programs, and the login program lomrik through the real Java
// runtime and key tool, read back by the interceptors' login-context reader.
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/tsxr.h"
#include "tsxr_test_install.h"
#include "tsxr_test_process.h"
#include "util/login/tsxr_ilogin.h"

namespace {

namespace fs = std::filesystem;

// The tests build an installation in a sandbox, run promptmode and tsxrlogin in it as processes,
// and judge them by exit status, output, message log and stored setting. Where the start of Java
// itself is tested, a shell script takes its place: java.log shows whether and how it was started,
// and the file "release" lets it end. The last test uses the real Java and key tool and reads the
// stored login back within the test process. PATH and HOME are changed in this process because the
// started programs inherit them.
bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// googletest makes a new fixture object for each test, so the sandbox, the log and the saved
// variables are not shared between tests.
class LoginTools : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(box_.create("login"));
    log_ = box_.dir() / "msg.log";
    // The other severities are sent where FATAL goes, so that logged() finds every message in one
    // file.
    tsxr_test::write_file(
        box_.install() / "etc/tsxr_routing",
        "FATAL:FILE:" + log_.string() + "\nERROR:GOESTO:FATAL\nWARNING:GOESTO:FATAL\nNOTICE:GOESTO:FATAL\n");
    fs::create_directories(box_.install() / "bin");
    fs::create_directories(box_.install() / "classes");
    fs::create_symlink(XREGTOOL, box_.install() / "bin/xregtool");
    // Copied and not linked as the tools are: a later test overwrites and deletes this archive,
    // and writing through a link would damage the built one.
    fs::copy_file(LOMRIK_JAR, box_.install() / "classes/lomrik.jar");
    fs::create_directories(toolkit() / "bin");
    fs::create_symlink(TRMKEYTOOL, toolkit() / "bin/trmkeytool");
    ASSERT_NO_FATAL_FAILURE(tsxr_test::set_string(TSXR_TOOLKIT_KEY, TSXR_INSTALL_PATH_VALUE, toolkit().string()));
    // getenv() gives null for an unset variable, and a std::string must not be made from null.
    saved_path_ = getenv("PATH") ? getenv("PATH") : "";
    saved_home_ = getenv("HOME") ? getenv("HOME") : "";
    setenv("HOME", box_.dir().c_str(), 1);
  }
  void TearDown() override {
    setenv("PATH", saved_path_.c_str(), 1);
    setenv("HOME", saved_home_.c_str(), 1);
    tsxr_ilogin_clear();
  }

  int run(const std::string &program, const std::vector<std::string> &args, const std::string &input = "") {
    // Written for each run, also when input is empty: a program that reads its standard input then
    // meets the end of the file instead of waiting.
    fs::path in = box_.dir() / "stdin";
    tsxr_test::write_file(in, input);
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), args.begin(), args.end());
    return tsxr_test::run_process(argv, {in.string(), (box_.dir() / "out").string()});
  }
  std::string out() const { return tsxr_test::read_file(box_.dir() / "out"); }
  std::string logged() const { return tsxr_test::read_file(log_); }
  static std::string setting() {
    return tsxr_test::get_string(XREG_LOCAL_MACHINE, TSXR_PRODUCT_KEY, TSXR_ILOGIN_SWITCH);
  }
  // A java on the search path that records its start and runs until the file "release" exists.
  fs::path stand_in_java() {
    fs::path dir = box_.dir() / "stand-in";
    const std::string d = box_.dir().string();
    // Status 7 differs from the 0 and 1 with which the launcher ends by itself, so a 7 can only be
    // the script's. The arguments are appended, one line for each start, so the log also counts
    // the starts.
    tsxr_test::write_file(dir / "java", "#!/bin/sh\necho \"$*\" >> '" + d + "/java.log'\nwhile [ ! -f '" + d +
                                            "/release' ]; do sleep 0.05; done\nexit 7\n");
    fs::permissions(dir / "java", fs::perms::owner_all);
    // The script's folder stands first so that it is found before an installed java; the rest of
    // the path is needed for its sleep command.
    setenv("PATH", (dir.string() + ":/usr/bin:/bin").c_str(), 1);
    return dir;
  }
  fs::path toolkit() const { return box_.dir() / "toolkit"; }

  tsxr_test::InstallSandbox box_;
  fs::path log_;
  std::string saved_path_, saved_home_;
};

TEST_F(LoginTools, PromptmodeSwitchesTheSetting) {
  struct Case {
    std::vector<std::string> args;
    int rc;
    // The cases build on each other: the refused ones leave the setting as it was, "absent" at
    // first, and the last one leaves "1", which the check after the loop relies on.
    const char *value;  // afterwards
    const char *logged;
  };
  const Case cases[] = {
      {{"ON"}, 1, "absent", "Usage: promptmode on|off"},
      {{}, 1, "absent", "Usage: promptmode on|off"},
      {{"on"}, 0, "1", nullptr},
      {{"off"}, 0, "0", nullptr},
      {{"on", "extra"}, 0, "1", nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    // A message from the case before must not satisfy this one.
    fs::remove(log_);
    EXPECT_EQ(run(PROMPTMODE, c.args), c.rc) << out();
    EXPECT_EQ(setting(), c.value);
    if (c.logged) {
      EXPECT_TRUE(contains(logged(), c.logged)) << logged();
    }
  }
  // A store that refuses writes: the failure is logged.
  fs::path lock = box_.dir() / "registry/machine.lock";
  // A folder in place of the lock file cannot be opened for writing, not even by root, whom
  // permission bits would not stop.
  fs::remove(lock);
  fs::create_directory(lock);
  EXPECT_EQ(run(PROMPTMODE, {"off"}), 1);
  EXPECT_TRUE(contains(logged(), "KLXDT2405E")) << logged();
  EXPECT_EQ(setting(), "1");
}

TEST_F(LoginTools, TsxrloginStartsJavaOnlyWhenOnAndOncePerUser) {
  stand_in_java();
  // No setting has been stored yet. That counts as off, which is an orderly end with status 0 and
  // not a failure.
  EXPECT_EQ(run(TSXRLOGIN, {}), 0);
  EXPECT_TRUE(contains(logged(), "Interactive login is not ON.")) << logged();
  EXPECT_FALSE(fs::exists(box_.dir() / "java.log"));

  ASSERT_EQ(run(PROMPTMODE, {"on"}), 0);
  // Started without waiting, because the script keeps running until "release" exists and the
  // second start has to meet it.
  pid_t first = tsxr_test::start_process({TSXRLOGIN});
  // Waits up to 10 seconds, 1000 times 10 ms. Once the script has written its log, the first
  // launcher is past its own checks and counts as the running instance.
  for (int i = 0; i < 1000 && !fs::exists(box_.dir() / "java.log"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(fs::exists(box_.dir() / "java.log"));

  EXPECT_EQ(run(TSXRLOGIN, {}), 1);
  EXPECT_TRUE(contains(logged(),
                       "KLXDT2407E   One instance of Norvane Kestova Tessaral for Verolune Login process "
                       "is already running."))
      << logged();
  tsxr_test::write_file(box_.dir() / "release", "");
  // The launcher ends with the login program's status.
  EXPECT_EQ(tsxr_test::wait_process(first), 7);
  std::string started = tsxr_test::read_file(box_.dir() / "java.log");
  // Comparing the whole file also proves that the refused second start added no line. It fixes the
  // order of the class path too, with the login program's archive last.
  EXPECT_EQ(started, "-classpath " + toolkit().string() + "/jre/rt.jar:" + toolkit().string() +
                         "/classes/trm7cls.jar:" + toolkit().string() + "/classes/zurn.zip:" + toolkit().string() +
                         "/classes/zurn.sec:" + box_.install().string() + "/classes/ResourceBundle.jar:" +
                         box_.install().string() + "/classes/lomrik.jar lomrik.base.Lomrik\n");

  // With the first one gone, the next may start.
  EXPECT_EQ(run(TSXRLOGIN, {}), 7);

  // Without the toolkit's install path nothing starts.
  xreg_delete_key(XREG_LOCAL_MACHINE, TSXR_TOOLKIT_KEY);
  // Removed so that a log found after the next run could only come from that run.
  fs::remove(box_.dir() / "java.log");
  EXPECT_EQ(run(TSXRLOGIN, {}), 1);
  EXPECT_TRUE(contains(logged(), "KLXDT2408E")) << logged();
  EXPECT_FALSE(fs::exists(box_.dir() / "java.log"));
}

// Without its class archive, whole and holding the login program, the program cannot start:
// the launcher logs the archive's name and what is wrong with it, as it logs its other
// failures, and starts no Java.
TEST_F(LoginTools, TsxrloginNamesAnArchiveItCannotReadAndStartsNoJava) {
  stand_in_java();
  tsxr_test::write_file(box_.dir() / "release", "");  // a java started ends at once
  ASSERT_EQ(run(PROMPTMODE, {"on"}), 0);
  const fs::path archive = box_.install() / "classes/lomrik.jar";
  const std::string whole = tsxr_test::read_file(LOMRIK_JAR);
  ASSERT_FALSE(whole.empty());
  // The archive with its entry for the program's class under another name.
  std::string renamed = whole;
  // at + 17 is the last letter of "Lomrik": "lomrik/base/" takes 0 to 11 and the class name 12 to
  // 17. The name becomes "Lomrix.class" wherever it stands in the archive. Its length stays the
  // same, so the offsets within the zip still hold, and the loop ends because a changed name is no
  // longer found.
  for (size_t at; (at = renamed.find("lomrik/base/Lomrik.class")) != std::string::npos;) renamed[at + 17] = 'x';
  const struct {
    const char *what;
    // Damages the installed archive in one way. It captures the paths and texts above by reference
    // and is called while they are in scope.
    std::function<void()> change;
    const char *reason;
  } cases[] = {
      {"missing", [&] { fs::remove(archive); }, "No such file or directory"},
      {"a folder",
       [&] {
         // The file has to go first, since a folder cannot be created under a name that is taken.
         fs::remove(archive);
         fs::create_directory(archive);
       },
       "not a file"},
      {"empty", [&] { tsxr_test::write_file(archive, ""); }, "it is empty"},
      {"cut", [&] { tsxr_test::write_file(archive, whole.substr(0, whole.size() * 2 / 3)); },
       "no zip directory at its end: not a class archive, or cut short"},
      {"without the program's class", [&] { tsxr_test::write_file(archive, renamed); },
       "it holds no lomrik/base/Lomrik.class"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    c.change();
    EXPECT_EQ(run(TSXRLOGIN, {}), 1);
    const std::string said = "KLXDT2735E   The Java class archive " + archive.string() +
                             " of the installation cannot be read (" + c.reason + ")";
    EXPECT_TRUE(contains(logged(), said)) << logged();
    EXPECT_FALSE(fs::exists(box_.dir() / "java.log"));
    // remove_all copes with a missing file and with a folder alike, and copy_file refuses a target
    // that exists. Together they give each case, and the check after the loop, a whole archive to
    // start from.
    fs::remove_all(archive);
    fs::copy_file(LOMRIK_JAR, archive);
  }
  EXPECT_EQ(run(TSXRLOGIN, {}), 7) << "with its archive back, the login program starts";
}

TEST_F(LoginTools, LomrikLeavesAContextTheInterceptorsRead) {
  char java[PATH_MAX];
  // Resolves links, so that the folder put on the search path is the one in which the java program
  // really lies.
  ASSERT_NE(realpath(JAVA_PROGRAM, java), nullptr);
  setenv("PATH", (fs::path(java).parent_path().string() + ":/usr/bin:/bin").c_str(), 1);
  // A value from the caller's environment must not reach the programs started here.
  unsetenv("TRM_KDB_PASSWORD");
  ASSERT_EQ(run(PROMPTMODE, {"on"}), 0);
  // Any password survives the store: 'Z' is the byte that scrambles to 0.
  const std::string passwords[] = {"kdb-Pa55w0rd!", "Zebra-ZZ-Z"};
  for (const std::string &password : passwords) {
    SCOPED_TRACE(password);
    // The folder is named after the password's length, 13 and 10 here, which gives each round a
    // key database of its own; another password of the same length would meet one that already
    // exists.
    const fs::path kdb = box_.dir() / ("keys/" + std::to_string(password.size()) + "/alice");
    fs::create_directories(kdb.parent_path());
    ASSERT_EQ(run(TRMKEYTOOL, {"create", "-db", kdb.string()}, password + "\n"), 0) << out();
    ASSERT_EQ(run(TRMKEYTOOL, {"selfsign", "-db", kdb.string(), "-label", "alice", "-dn", "CN=alice,O=Demo,C=ZZ"},
                  password + "\n"),
              0)
        << out();

    // A wrong password or a label without a key leaves no context.
    tsxr_ilogin_clear();
    ASSERT_EQ(run(XREGTOOL, {"set-stdin", "HKCU", TSXR_ILOGIN_KEY, TSXR_ILOGIN_TIMESTAMP, "REG_SZ"}, "na"), 0);
    // The login program reads three lines: database, label and password. Status 2 is its own,
    // passed on by the launcher.
    EXPECT_EQ(run(TSXRLOGIN, {}, kdb.string() + ".kdb\nalice\nwrong\n"), 2) << out();
    EXPECT_EQ(run(TSXRLOGIN, {}, kdb.string() + ".kdb\nbob\n" + password + "\n"), 2) << out();
    char *label = nullptr, *database = nullptr, *secret = nullptr;
    // Checked after both failed logins. The clearing at the start of the round matters here, as
    // the round before left a valid context.
    EXPECT_EQ(tsxr_ilogin_get_context(&label, &database, &secret), 0);

    ASSERT_EQ(run(TSXRLOGIN, {}, kdb.string() + ".kdb\nalice\n" + password + "\n"), 0) << out();
    EXPECT_FALSE(contains(out(), password));
    ASSERT_EQ(tsxr_ilogin_get_context(&label, &database, &secret), 1);
    EXPECT_STREQ(label, "alice");
    // The database was entered with the ending .kdb and comes back without it.
    EXPECT_EQ(std::string(database), kdb.string());
    EXPECT_EQ(std::string(secret), password);
    // The three strings belong to the caller, who releases them with free().
    free(label);
    free(database);
    free(secret);
    // The store holds the password scrambled, never in the clear.
    fs::path user_store = box_.dir() / "registry/users" / std::to_string(geteuid()) / "user.reg";
    EXPECT_FALSE(contains(tsxr_test::read_file(user_store), password));
  }
}

}  // namespace
