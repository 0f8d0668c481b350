// What a configurator's run reads before it starts anything: the administrator's password, and
// its own log, each with the real configurator in a sandbox; and a state file it cannot write.
#include <errno.h>
#include <sched.h>
#include <string.h>
#include <sys/mount.h>

#include <fstream>

#include "tools/tsxrcfg/cli/tests/cli_sandbox.h"
#include "tools/tsxrcfg/common/cfg_secret.h"

namespace {

using cli_test::ConfiguratorSandbox;
using cli_test::contains;
using cli_test::count;
namespace fs = std::filesystem;

class CliRunInputs : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(box_.create()); }
  ConfiguratorSandbox box_;
};

// A password that no program could be handed whole is refused as it is read, saying what is
// wrong with it, and nothing runs; the longest one that fits goes on to the login.
TEST_F(CliRunInputs, APasswordNoProgramCouldTakeIsRefusedWhenRead) {
  const std::string longest(CFG_SECRET_MAX_LENGTH, 'p');
  const struct {
    const char *what;
    std::vector<std::string> args;
    std::string stdin_text;
    const char *says;  // nullptr: the password is taken
  } cases[] = {
      {"a NUL byte on standard input", box_.admin({"-config"}), std::string("pass\0word\n", 10), "it holds a NUL byte"},
      {"too long on standard input", box_.admin({"-config"}), longest + "p\n", "it is longer than 4084 bytes"},
      {"too long on the command line",
       {"-config", "-admin_id", box_.slapd().admin_id, "-admin_pwd", longest + "p"},
       "",
       "it is longer than 4084 bytes"},
      {"the longest that fits", box_.admin({"-config"}), longest + "\n", nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    box_.clear_commands();
    auto r = box_.run("tsxrclientcfg", c.args, c.stdin_text);
    EXPECT_EQ(r.rc, 1) << r.out;
    EXPECT_FALSE(contains(r.out, "KLXDT2092E")) << r.out;
    EXPECT_FALSE(contains(r.out, "pppp")) << r.out;
    if (c.says) {
      EXPECT_TRUE(contains(
          r.out, std::string("KLXDT2118E   The password given for -admin_pwd cannot be used: ") + c.says + "."))
          << r.out;
      EXPECT_EQ(box_.commands(), "");
    } else {
      // A wrong password: the administrator's login refuses it before anything runs.
      EXPECT_FALSE(contains(r.out, "KLXDT2118E")) << r.out;
      EXPECT_TRUE(contains(r.out, "KLXDT2400E")) << r.out;
      EXPECT_EQ(box_.commands(), "");
    }
    EXPECT_NE(box_.state("tlsenroll"), "config");
  }
}

// A mistyped administrator password ends an action that takes it before anything changes:
// the login is tried first (KLXDT2400E), no program runs, and what is installed stays as it
// was, wherever the password would have been needed first (the queue-manager actions' cases
// are among the server's actions).
struct WrongPasswordCase {
  const char *name;
  const char *program;
  unsigned xr_release;
  bool configured_first;  // configured (and enabled) with the right password first
  const char *action;
};
const WrongPasswordCase kWrongPasswordCases[] = {
    {"ServerUnconfigureAtTheApiExitLevel", "tsxrsvrcfg", 30, true, "-unconfig"},
    {"ServerUnconfigureWithTheLibrarySwapped", "tsxrsvrcfg", 21, true, "-unconfig"},
    {"ServerConfigure", "tsxrsvrcfg", 30, false, "-config"},
    {"ClientUnconfigure", "tsxrclientcfg", 30, true, "-unconfig"},
    {"ClientConfigure", "tsxrclientcfg", 30, false, "-config"},
};

void PrintTo(const WrongPasswordCase &c, std::ostream *os) { *os << c.name; }

class AWrongPassword : public ::testing::TestWithParam<WrongPasswordCase> {};

TEST_P(AWrongPassword, ChangesNothing) {
  const WrongPasswordCase &c = GetParam();
  ConfiguratorSandbox box;
  ASSERT_NO_FATAL_FAILURE(box.create({"LDAP", c.xr_release}));
  ASSERT_NO_FATAL_FAILURE(box.add_queue_manager("QM1", true));
  if (c.configured_first) {
    auto r = box.run_admin(c.program, {"-config"});
    ASSERT_EQ(r.rc, 0) << r.out;
  }
  const std::string before = box.snapshot(), wrong = "not-" + box.slapd().admin_pwd;
  box.clear_commands();
  auto r = box.run(c.program, box.admin({c.action}), wrong + "\n");
  EXPECT_EQ(r.rc, 1) << r.out;
  EXPECT_TRUE(contains(r.out, "KLXDT2400E   The Norvane Kestova Tessaral login failed for the domain Default."))
      << r.out;
  EXPECT_EQ(box.commands(), "");
  EXPECT_EQ(box.snapshot(), before);
  const std::string log = tsxr_test::read_file(box.log(c.program));
  EXPECT_TRUE(contains(log, "The login of " + box.slapd().admin_id + " to the policy server failed")) << log;
  EXPECT_FALSE(contains(log, wrong));
  EXPECT_FALSE(contains(r.out, wrong));
}

INSTANTIATE_TEST_SUITE_P(EachAction, AWrongPassword, testing::ValuesIn(kWrongPasswordCases),
                         [](const testing::TestParamInfo<WrongPasswordCase> &info) { return info.param.name; });

// A link planted under the log's name gives way to the log of the run, which runs as root, and
// what the link leads to is untouched. A log that cannot be opened even so (its name a file
// system that cannot be written) is named once on standard error with the reason, and the run
// goes on without it.
TEST_F(CliRunInputs, ALogThatCannotBeOpenedIsSaidOnce) {
  const fs::path log = box_.log("tsxrclientcfg"), elsewhere = box_.dir() / "elsewhere";
  tsxr_test::write_file(elsewhere, "kept\n");
  fs::create_directories(log.parent_path());
  fs::create_symlink(elsewhere, log);
  auto r = box_.run("tsxrclientcfg", box_.admin({"-config", "-policysvr", "policy.example:7135"}), box_.password());
  EXPECT_EQ(r.rc, 0) << r.out;
  EXPECT_FALSE(contains(r.out, "KLXDT2119W")) << r.out;
  EXPECT_EQ(box_.state("cclient"), "enabled");
  EXPECT_EQ(tsxr_test::read_file(elsewhere), "kept\n");
  EXPECT_FALSE(fs::is_symlink(log));
  EXPECT_TRUE(contains(tsxr_test::read_file(log), "-config")) << "the run's own log";

  // The log's name made a read-only mount of itself, in a mount namespace of this test's own,
  // which the configurator it starts shares.
  if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount(log.c_str(), log.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
      mount(nullptr, log.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0)
    GTEST_SKIP() << "no file system can be mounted here: " << strerror(errno);
  struct Unmount {
    fs::path at;
    ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
  } unmount{log};
  r = box_.run("tsxrclientcfg", box_.admin({"-unconfig"}), box_.password());
  EXPECT_EQ(r.rc, 0) << r.out;
  const std::string said = "KLXDT2119W   The configuration log file " + log.string() +
                           " could not be opened (Read-only file system); this run keeps no log";
  EXPECT_EQ(count(r.out, said), 1u) << r.out;
}

// A full disk under the state file: the run says which step of the file's write failed and the
// system's reason, and the state file stays as it was.
TEST_F(CliRunInputs, AStateFileOnAFullDiskIsSaidWithItsReason) {
  const fs::path state = box_.state_file(), folder = state.parent_path();
  fs::create_directories(folder);
  // A small file system over the state's folder, in a mount namespace of this test's own,
  // which the configurator it starts shares.
  if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=16k,mode=0755") != 0)
    GTEST_SKIP() << "no file system can be mounted here: " << strerror(errno);
  struct Unmount {
    fs::path at;
    ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
  } unmount{folder};
  const std::string before =
      "[tsxr]\nversion = 1\ntlsenroll = unconfig\nserver = unconfig\ncclient = unconfig\njclient = unconfig\n";
  tsxr_test::write_file(state, before);
  {
    std::ofstream filler(folder / "filler", std::ios::binary);
    const std::string block(512, 'x');
    while (filler.write(block.data(), block.size()) && filler.flush()) {
    }
  }

  auto r = box_.run("tsxrclientcfg", box_.admin({"-config", "-policysvr", "policy.example:7135"}), box_.password());
  EXPECT_NE(r.rc, 0) << r.out;
  EXPECT_EQ(count(r.out, "KLXDT2123E   The configuration state file " + state.string() +
                             " could not be written: writing its new copy failed: No space left on device."),
            1u)
      << r.out;
  EXPECT_FALSE(contains(r.out, "Error opening configuration state")) << r.out;
  EXPECT_EQ(tsxr_test::read_file(state), before);
}

}  // namespace
