// The load test against modules that attack whoever loads them: the checker's process, its
// log and its secrets stay untouched, the module runs as the queue manager's owner or nobody,
// and one that never finishes is ended with all it started.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "tools/zchk/kiro_axe_zchk.h"
#include "tools/zchk/tests/zchk_test_support.h"
#include "tsxr_test_files.h"
#include "tsxr_test_users.h"

namespace {

namespace fs = std::filesystem;
using zchk_test::Console;
using zchk_test::ExitDef;
using zchk_test::Installation;

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// The line of the module's report that starts with key, without the key.
std::string reported(const std::string &report, const std::string &key) {
  size_t at = report.find(key + " ");
  if (at != 0 && at != std::string::npos) at = report.find("\n" + key + " ");
  if (at == std::string::npos) return "<no " + key + ">";
  at = report.find(key + " ", at) + key.size() + 1;
  return report.substr(at, report.find('\n', at) - at);
}

uid_t uid_of(const char *account) {
  const passwd *pw = getpwnam(account);
  return pw ? pw->pw_uid : static_cast<uid_t>(-1);
}

class CheckerLoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!tsxr_test::can_switch_users()) GTEST_SKIP() << "the load test switches users as root";
    ASSERT_NO_FATAL_FAILURE(inst.create("zchk-load"));
    module = (inst.install() / "lib/kiro_axe.so").string();
    const std::string base = "/tmp/tsxr-hostile-" + std::to_string(getpid());
    witness = base + ".txt";
    root_only = base + ".d";
    fs::remove(witness);
    fs::remove_all(root_only);
    fs::create_directory(root_only);
    fs::permissions(root_only, fs::perms(0755));
  }
  void TearDown() override {
    if (witness.empty()) return;
    fs::remove(witness);
    fs::remove_all(root_only);
  }
  void install(const char *from) {
    fs::copy_file(from, module, fs::copy_options::overwrite_existing);
    fs::permissions(module, fs::perms(0755));
  }
  ExitDef product() const { return ExitDef{"kiro_axe", "kiro_axe_init", module, "1"}; }

  Installation inst;
  std::string module, witness, root_only;
};

TEST_F(CheckerLoadTest, AHostileModuleLeavesTheCheckersProcessLogAndSecretsUntouched) {
  install(ZCHK_TEST_HOSTILE_EXIT);
  zchk_test::add_qmgr_exit("QM1", "tsxr", product());
  Console console(true);
  inst.use_paths();
  // What the checker holds while it runs: its log open, the administrator's password, and a
  // marker that the module looks for in the checker's memory to overwrite.
  ASSERT_EQ(checker_open_log(), 0);
  const std::string secret = "pw-" + std::to_string(getpid()) + "-never-shown";
  g_zchk.admin_pwd = secret;
  setenv("TSXR_TEST_SECRET", secret.c_str(), 1);
  std::string marker = "TSXR-CHECKER-";
  marker += "MARKER";

  checker_check_api_exits();
  const std::string text = console.text();
  checker_close_log();
  unsetenv("TSXR_TEST_SECRET");
  const std::string report = tsxr_test::read_file(witness);
  ASSERT_FALSE(report.empty()) << "the module's start-up code did not run\n" << text;

  // It ran as nobody, with nothing of the checker's: no way into its memory or environment,
  // no descriptor but /dev/null and the answer pipe, an environment of its own.
  const std::string nobody = std::to_string(tsxr_test::nobody_uid());
  EXPECT_EQ(reported(report, "uid"), nobody + " euid " + nobody + " gid " + std::to_string(tsxr_test::nobody_gid()));
  EXPECT_EQ(reported(report, "mem").rfind("E", 0), 0u) << report;
  EXPECT_EQ(reported(report, "environ").rfind("E", 0), 0u) << report;
  EXPECT_EQ(reported(report, "own environment"), "PATH=/usr/bin:/bin");
  EXPECT_EQ(reported(report, "descriptors"), "0w 1w 2w 3w ");
  EXPECT_EQ(reported(report, "planted"), "EACCES");
  EXPECT_EQ(reported(report, "signal"), "EPERM");
  EXPECT_FALSE(has(report, secret));
  EXPECT_FALSE(fs::exists(root_only + "/planted"));
  EXPECT_EQ(marker, "TSXR-CHECKER-MARKER");
  EXPECT_EQ(g_zchk.admin_pwd, secret);

  // Its forged answer is reported as a failed load, with the escape sequence made harmless;
  // the log holds the checker's lines only.
  EXPECT_TRUE(has(text,
                  "KLXDZ3805E   Failed to load the Norvane Kestova Tessaral for Verolune API exit. The error "
                  "message from the dynamic loader was '" +
                      module + ": KLXDZ3816I   forged by the module..[2J"))
      << text;
  EXPECT_FALSE(has(text, "\x1b"));
  EXPECT_FALSE(has(text, "\nKLXDZ3816I")) << text;
  const std::string log = tsxr_test::read_file(inst.dir() / "logs/msg__tsxrzchk.log");
  EXPECT_TRUE(has(log, "KLXDZ3805E")) << log;
  EXPECT_FALSE(has(log, "\nKLXDZ3816I")) << log;
  EXPECT_FALSE(has(log, "\x1b")) << log;
}

TEST_F(CheckerLoadTest, TheModuleRunsAsTheQueueManagersOwner) {
  install(ZCHK_TEST_HOSTILE_EXIT);
  const uid_t owner = uid_of("daemon");
  if (owner == static_cast<uid_t>(-1)) GTEST_SKIP() << "no account daemon";
  const fs::path data = inst.dir() / "middleware/qmgrs/QM!ONE";
  fs::create_directories(data);
  ASSERT_EQ(chown(data.c_str(), owner, static_cast<gid_t>(-1)), 0);
  ZchkLoadTest test;
  test.qmgr = "QM.ONE";
  std::string error;
  checker_try_load_exit(module.c_str(), "kiro_axe_init", &error, test);
  EXPECT_EQ(
      reported(tsxr_test::read_file(witness), "uid").rfind(std::to_string(owner) + " euid " + std::to_string(owner), 0),
      0u)
      << tsxr_test::read_file(witness);

  // The queue manager's folder of root: nobody runs it.
  fs::remove(witness);
  ASSERT_EQ(chown(data.c_str(), 0, static_cast<gid_t>(-1)), 0);
  checker_try_load_exit(module.c_str(), "kiro_axe_init", &error, test);
  EXPECT_EQ(reported(tsxr_test::read_file(witness), "uid").rfind(std::to_string(tsxr_test::nobody_uid()) + " ", 0), 0u);
}

TEST_F(CheckerLoadTest, AModuleThatNeverFinishesIsEndedWithWhatItStarted) {
  install(ZCHK_TEST_HANG_EXIT);
  ZchkLoadTest test;
  test.timeout_ms = 1000;
  std::string error;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(checker_try_load_exit(module.c_str(), "kiro_axe_init", &error, test));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
  EXPECT_EQ(error, "the module did not finish loading within 1 seconds");
  const std::string started = reported(tsxr_test::read_file(witness), "started");
  ASSERT_NE(started.rfind("<no", 0), 0u) << "the module's start-up code did not run";
  // The process the module started is gone (or a zombie waiting for its new parent).
  const fs::path stat = "/proc/" + started + "/stat";
  bool ended = false;
  for (int i = 0; i < 200 && !ended; ++i) {
    const std::string line = tsxr_test::read_file(stat);
    const size_t close = line.rfind(')');
    ended = line.empty() || (close != std::string::npos && line.compare(close + 2, 1, "Z") == 0);
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  EXPECT_TRUE(ended) << started;
}

}  // namespace
