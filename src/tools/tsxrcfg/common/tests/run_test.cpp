// Running programs: arguments verbatim, descriptors, standard streams, exit statuses, the
// secret hand-over that keeps passwords off the command line, and the prompt without echo.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tools/tsxrcfg/common/cfg_process.h"
#include "tools/tsxrcfg/common/cfg_secret.h"
#include "tools/tsxrcfg/common/tests/cfg_test_logs.h"
#include "tools/tsxrcfg/common/tool_exit.h"
#include "tsxr_test_files.h"
#include "tsxr_test_tempdir.h"

namespace fs = std::filesystem;
using tsxr_test::read_file;

namespace {

// Starts the helper program CFG_CHILD and judges the runner by the files and streams the child
// writes and by its exit code. A run reports twice: the return value tells whether the program
// could be run and waited for, and the code passed by address tells how it ended. Secrets go in as
// pairs of option and value, and the child's report shows what arrived. Separate tests cover the
// exit status table, the masking of command lines and a prompt on a pseudo-terminal.
class Runner : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(tmp_.create("cfgrun"));
    dir_ = tmp_.path();
  }
  void TearDown() override { unsetenv(CFG_SECRET_FD_ENV); }
  std::string file(const char *name) const { return tmp_.file(name); }

  tsxr_test::TempDir tmp_;
  fs::path dir_;
};

TEST_F(Runner, ArgumentsArriveVerbatim) {
  std::vector<std::string> args = {"two words", "", "-abc", "$HOME", "a;rm -rf /", "\"quoted\" 'x'", "*"};
  std::vector<std::string> argv = {CFG_CHILD, "args", file("args")};
  argv.insert(argv.end(), args.begin(), args.end());
  int code = -1;
  ASSERT_EQ(cfg_run_and_wait(argv, &code), 1);
  EXPECT_EQ(code, 0);
  std::string expected;
  // Each argument ends in a NUL byte, so the empty one still leaves a trace and "two words" cannot
  // pass for two arguments.
  for (const auto &a : args) expected += a + '\0';
  EXPECT_EQ(read_file(file("args")), expected);
}

TEST_F(Runner, ChildGetsOnlyTheStandardDescriptors) {
  // An inheritable descriptor of ours must not reach the child.
  int stray = open("/dev/null", O_RDONLY);
  // Were one of 0 to 2 free, open would return it, and the child's own standard stream of that
  // number would hide a leak.
  ASSERT_GE(stray, 3);
  int code = -1;
  EXPECT_EQ(cfg_run_and_wait({CFG_CHILD, "fds", file("fds")}, &code), 1);
  close(stray);
  EXPECT_EQ(read_file(file("fds")), "0 1 2 \n");
}

TEST_F(Runner, StandardStreamsGoWhereGiven) {
  int out = open(file("out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  int err = open(file("err").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  int code = -1;
  // Output and error go to separate files, so streams that were swapped or merged would show.
  CfgRunIo io;
  io.output = &out;
  io.error = &err;
  EXPECT_EQ(cfg_run_and_wait({CFG_CHILD, "echo", "hello"}, &code, io), 1);
  close(out);
  close(err);
  EXPECT_EQ(read_file(file("out")), "out:hello\n");
  EXPECT_EQ(read_file(file("err")), "err:hello\n");
}

TEST_F(Runner, ExitStatuses) {
  // A parent sees only eight bits of an exit status, so this id travels as the small status that
  // cfg_exit_status_of gives it, and cfg_tool_exit_code turns that back into the id.
  const tsxr_u32 login_failed = TSXR_XRT(2400);
  const struct {
    std::vector<std::string> argv;
    int result;
    tsxr_u32 tool_code;
  } cases[] = {
      {{CFG_CHILD, "exit", "0"}, 1, 0},
      {{CFG_CHILD, "exit", "1"}, 1, 1},
      {{CFG_CHILD, "exit", "2"}, 1, 2},
      {{CFG_CHILD, "exit", std::to_string(cfg_exit_status_of(login_failed))}, 1, login_failed},
      {{CFG_CHILD, "die"}, 1, 1},  // a signal is a failure, never success
  };
  for (const auto &c : cases) {
    int code = -1;
    EXPECT_EQ(cfg_run_and_wait(c.argv, &code), c.result) << c.argv[1];
    EXPECT_EQ(cfg_tool_exit_code(code), c.tool_code) << c.argv[1];
  }
  // A run that returns 0 must leave the caller's code alone, so -7 has to survive a missing
  // program and an empty argument list. A null code pointer is refused as well.
  int code = -7;
  EXPECT_EQ(cfg_run_and_wait({(dir_ / "no-such-program").string()}, &code), 0);
  EXPECT_EQ(cfg_run_and_wait({}, &code), 0);
  EXPECT_EQ(cfg_run_and_wait({CFG_CHILD, "exit", "0"}, nullptr), 0);
  EXPECT_EQ(code, -7);
}

TEST(ExitStatusMap, EveryIdHasItsOwnStatusFrom64Up) {
  for (size_t i = 0; i < std::size(kCfgExitMap); ++i) {
    EXPECT_GE(kCfgExitMap[i].status, CFG_EXIT_STATUS_MAPPED_FIRST);
    EXPECT_LE(kCfgExitMap[i].status, 255);
    // Comparing with earlier entries only still covers each pair once. If two entries shared a
    // status, the way back from status to code could not be unique.
    for (size_t j = 0; j < i; ++j) {
      EXPECT_NE(kCfgExitMap[i].status, kCfgExitMap[j].status);
      EXPECT_NE(kCfgExitMap[i].code, kCfgExitMap[j].code);
    }
    EXPECT_EQ(cfg_tool_exit_code(cfg_exit_status_of(kCfgExitMap[i].code)), kCfgExitMap[i].code);
  }
  EXPECT_EQ(cfg_exit_status_of(4), 4);               // small codes stay
  EXPECT_EQ(cfg_exit_status_of(TSXR_XRT(2097)), 1);  // an unmapped id is a plain failure
}

TEST_F(Runner, SecretTravelsThroughThePipeNotTheCommandLine) {
  // The leading dash and the space show that the value is neither taken for an option nor split.
  const std::string password = "-abc s3cr3t";
  // Two secrets are handed over and the child asks for the second, so it must be found by its
  // option and not by its position.
  pid_t pid = cfg_start_process({CFG_CHILD, "secret", "-password", file("secret")}, {},
                                {{"-admin_pwd", "other"}, {"-password", password}});
  ASSERT_GT(pid, 0);
  int code = -1;
  ASSERT_EQ(cfg_wait_process(pid, &code), 1);
  EXPECT_EQ(code, 0);
  std::string report = read_file(file("secret"));
  // Value, command line, descriptors after the take, hand-over variable.
  EXPECT_EQ(report.substr(0, report.find('\n')), password);
  std::string command_line = report.substr(report.find('\n') + 1);
  command_line = command_line.substr(0, command_line.find('\n'));
  EXPECT_EQ(command_line.find("s3cr3t"), std::string::npos) << command_line;
  // With only 0 1 2 left, the descriptor that carried the secret is closed, and with the variable
  // unset, nothing of the hand-over is left for a program the child might start.
  EXPECT_NE(report.find("\n0 1 2 \nunset\n"), std::string::npos) << report;
}

TEST_F(Runner, NoSecretWithoutAHandOver) {
  // A hand-over meant for us is not passed on to a child that gets none of its own.
  int fds[2];
  // Both ends of this pipe are inheritable, so the child would really get the descriptor named in
  // the variable unless the runner held it back.
  ASSERT_EQ(pipe(fds), 0);
  setenv(CFG_SECRET_FD_ENV, std::to_string(fds[0]).c_str(), 1);
  int code = -1;
  EXPECT_EQ(cfg_run_and_wait({CFG_CHILD, "secret", "-password", file("secret")}, &code), 1);
  close(fds[0]);
  close(fds[1]);
  EXPECT_EQ(read_file(file("secret")).rfind("<none>\n", 0), 0u);
  EXPECT_NE(read_file(file("secret")).find("\n0 1 2 \nunset\n"), std::string::npos);
  // Asked for another option than the one handed over.
  EXPECT_EQ(cfg_run_and_wait({CFG_CHILD, "secret", "-admin_pwd", file("other")}, &code, {}, {{"-password", "x"}}), 1);
  EXPECT_EQ(read_file(file("other")).rfind("<none>\n", 0), 0u);
}

TEST(SecretMasking, ValuesAfterPasswordOptionsAreMasked) {
  const struct {
    std::vector<std::string> argv;
    const char *shown;
  } cases[] = {
      {{"xr2ts", "-config", "-admin", "sec_master", "-password", "-abc", "-qm", "QM1"},
       "xr2ts -config -admin sec_master -password ***** -qm QM1"},
      {{"tsxrsvrcfg", "-admin_pwd", "p w"}, "tsxrsvrcfg -admin_pwd *****"},
      {{"xr2ts", "-pass", "secret"}, "xr2ts -pass *****"},  // options match by prefix
      {{"xr2ts", "-p", "secret"}, "xr2ts -p *****"},
      {{"tool", "-password"}, "tool -password"},
      {{"tool", "-admin", "-password"}, "tool -admin -password"},
  };
  for (const auto &c : cases) EXPECT_EQ(cfg_masked_command_line(c.argv), c.shown);
  char a0[] = "tsxrcfg0", a1[] = "-password", a2[] = "-abc", a3[] = "-bogus";
  char *argv[] = {a0, a1, a2, a3};
  // Argument 2 follows -password and is replaced by the given mask, though it looks like an
  // option. Argument 3 follows that value, not a secret option, and is shown as it stands.
  EXPECT_STREQ(cfg_masked_argument(4, argv, 2, "********"), "********");
  EXPECT_STREQ(cfg_masked_argument(4, argv, 3), "-bogus");
  // A shortened option counts as secret once it points to a password option, as -admin_p does to
  // -admin_pwd; -admin alone takes an ordinary name and stays visible.
  EXPECT_EQ(cfg_is_secret_option("-"), 0);
  EXPECT_EQ(cfg_is_secret_option("-admin"), 0);
  EXPECT_EQ(cfg_is_secret_option("-admin_id"), 0);
  EXPECT_EQ(cfg_is_secret_option("-admin_p"), 1);
  EXPECT_EQ(cfg_is_secret_option("-passwords"), 1);  // taken for -password by some tools
}

}  // namespace

namespace {

// A child on a terminal of its own (a pseudo-terminal that the test drives).
class PromptOnTerminal : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(tmp_.create("cfgtty")); }
  void TearDown() override {
    if (master_ >= 0) close(master_);
  }
  // Reads the terminal's output until it holds want or nothing more comes.
  void read_until(const std::string &want) {
    char buffer[256];
    // The search covers everything read so far, so text split over two reads is found, and text
    // that came earlier returns at once without waiting.
    while (seen_.find(want) == std::string::npos) {
      pollfd p{master_, POLLIN, 0};
      // Each wait is limited to ten seconds, so a child that never prompts fails the test instead
      // of hanging it.
      if (poll(&p, 1, 10000) <= 0) return;
      ssize_t n = read(master_, buffer, sizeof buffer);
      // On Linux, reading the master side fails once the child has closed the terminal, so an
      // error here is an ordinary end of output.
      if (n <= 0) return;
      seen_.append(buffer, static_cast<size_t>(n));
    }
  }
  tsxr_test::TempDir tmp_;
  int master_ = -1;
  std::string seen_;
};

TEST_F(PromptOnTerminal, SecretIsReadWithoutEcho) {
  master_ = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master_, 0);
  ASSERT_EQ(grantpt(master_), 0);
  ASSERT_EQ(unlockpt(master_), 0);
  std::string terminal = ptsname(master_);
  // A session of its own whose first terminal opened becomes its controlling terminal.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The new session is made before the file actions run, so this open happens inside it. With
  // O_NOCTTY the child would be left without a controlling terminal.
  posix_spawn_file_actions_addopen(&actions, 0, terminal.c_str(), O_RDWR, 0);
  posix_spawn_file_actions_adddup2(&actions, 0, 1);
  posix_spawn_file_actions_adddup2(&actions, 0, 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  std::string out = tmp_.file("value");
  std::vector<std::string> args = {CFG_CHILD, "prompt", out};
  std::vector<char *> argv;
  // The pointers refer to the strings' own storage, so args must stay unchanged until the child is
  // started.
  for (auto &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), environ), 0);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);

  // The terminal itself echoes what is typed while echo is on, so nothing is written before the
  // prompt has appeared.
  read_until("Password: ");
  ASSERT_NE(seen_.find("Password: "), std::string::npos) << seen_;
  const std::string typed = "n0t-shown\n";
  ASSERT_EQ(write(master_, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  int code = -1;
  ASSERT_EQ(cfg_wait_process(pid, &code), 1);
  // Picks up what came out after the typing; otherwise the search for echoed text would look at
  // little more than the prompt.
  read_until("\n");
  EXPECT_EQ(read_file(out), "n0t-shown\n");
  EXPECT_EQ(seen_.find("n0t-shown"), std::string::npos) << seen_;
}

}  // namespace
