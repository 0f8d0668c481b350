// The load test against modules that attack whoever loads them: the checker's process, its
// log and its secrets stay untouched, the module runs as the queue manager's owner or nobody,
// one that never finishes is ended with all it started, nothing a module starts outlives the
// test, a module another user plants is never loaded, and one whose run paths name folders
// others may write is refused. The libraries a module needs are found as the loader finds them,
// refused where others may change them, and loaded as they were checked; a test that cannot be
// made says so.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tools/zchk/kiro_axe_zchk.h"
#include "tools/zchk/loader_processor.h"
#include "tools/zchk/tests/test_module_witness.h"
#include "tools/zchk/tests/zchk_load_fixture.h"
#include "tools/zchk/tests/zchk_test_support.h"
#include "tsxr_test_files.h"
#include "tsxr_test_users.h"

namespace {

namespace fs = std::filesystem;
using namespace zchk_load_test;
using zchk_test::Console;

// Whether the helper's process (or one it started) with that ID is gone, or a zombie waiting for
// its parent; a process of another name has only been given the freed ID since.
bool process_ended(const std::string &pid) {
  const std::string line = tsxr_test::read_file("/proc/" + pid + "/stat");
  const size_t open = line.find('('), close = line.rfind(')');
  if (line.empty() || open == std::string::npos || close == std::string::npos) return true;
  return line.substr(open + 1, close - open - 1) != "tsxrzchk_load" || line.compare(close + 2, 1, "Z") == 0;
}

// How another local user's process tries to reach the helper that loads the module.
enum class Reach {
  forge,  // traces it, answers "loaded" in its place and ends it with status 0
  hold,   // traces it and keeps it stopped
  stop,   // stops it by a signal
};

#if defined(__x86_64__)
// As a tracer of the helper, stopped: makes it run the system call nr(a, b, c) by its instruction
// at `at`, one step. Its wait status after that step, -1 when there is none.
int run_system_call(pid_t helper, user_regs_struct regs, unsigned long long at, long nr, long a, long b, long c) {
  regs.rip = at;
  regs.orig_rax = ~0ULL;  // no system call of its own to restart
  regs.rax = static_cast<unsigned long long>(nr);
  regs.rdi = static_cast<unsigned long long>(a);
  regs.rsi = static_cast<unsigned long long>(b);
  regs.rdx = static_cast<unsigned long long>(c);
  int status = 0;
  if (ptrace(PTRACE_SETREGS, helper, nullptr, &regs) != 0 || ptrace(PTRACE_SINGLESTEP, helper, nullptr, nullptr) != 0 ||
      waitpid(helper, &status, __WALL) != helper)
    return -1;
  return status;
}
#endif

// As a tracer of the helper: makes it write "loaded" on its answer descriptor and end with status
// 0, as when the module loaded, by system calls of its own. True when it did.
bool forge_success(pid_t helper) {
  int status = 0;
  if (ptrace(PTRACE_INTERRUPT, helper, nullptr, nullptr) != 0 || waitpid(helper, &status, __WALL) != helper)
    return false;
#if defined(__x86_64__)
  // Stopped in the module's sleep: the instruction before is that system call's.
  user_regs_struct regs{};
  if (ptrace(PTRACE_GETREGS, helper, nullptr, &regs) != 0) return false;
  const unsigned long long call = regs.rip - 2;
  errno = 0;
  const long code = ptrace(PTRACE_PEEKTEXT, helper, call, nullptr);
  if (errno != 0 || (code & 0xffff) != 0x050f) return false;
  // The word, on the stack well below what is in use.
  const unsigned long long word = (regs.rsp - 4096) & ~7ULL;
  long text = 0;
  memcpy(&text, "loaded", 6);
  if (ptrace(PTRACE_POKEDATA, helper, word, text) != 0) return false;
  status = run_system_call(helper, regs, call, SYS_write, 3, static_cast<long>(word), 6);
  if (status == -1 || !WIFSTOPPED(status)) return false;
  status = run_system_call(helper, regs, call, SYS_exit_group, 0, 0, 0);
  return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
#else
  return false;
#endif
}

// In another local user's process: waits for the helper's ID in the module's witness file and
// tries to reach the helper as asked, keeping what it reached until release is closed (15 seconds
// at most). 0 when it reached it, the error number when it was refused, 100 and above when it
// never saw the helper or failed otherwise.
int reach_helper(const std::string &witness, Reach reach, int release) {
  pid_t helper = -1;
  for (int wait = 0; wait < 2000 && helper < 0; ++wait) {
    const std::string line = reported(tsxr_test::read_file(witness), "helper");
    if (line.rfind("<no", 0) != 0)
      helper = static_cast<pid_t>(std::stol(line));
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (helper < 0) return 100;
  const auto keep = [release] {
    struct pollfd p = {release, POLLIN, 0};
    poll(&p, 1, 15000);
  };
  switch (reach) {
    case Reach::forge:
      if (ptrace(PTRACE_SEIZE, helper, nullptr, nullptr) != 0) return errno;
      return forge_success(helper) ? 0 : 101;
    case Reach::hold:
      if (ptrace(PTRACE_ATTACH, helper, nullptr, nullptr) != 0) return errno;
      keep();
      return 0;
    case Reach::stop:
      if (kill(helper, SIGSTOP) != 0) return errno;
      keep();
      kill(helper, SIGCONT);
      return 0;
  }
  return 102;
}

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

  // It ran as nobody, without capabilities, with nothing of the checker's: no way into its
  // memory or environment, not even a process ID to signal it by, no descriptor but /dev/null,
  // the answer pipe and the sealed copy of itself that it was loaded from, an environment of its
  // own.
  const std::string nobody = std::to_string(tsxr_test::nobody_uid());
  EXPECT_EQ(reported(report, "uid"), nobody + " euid " + nobody + " gid " + std::to_string(tsxr_test::nobody_gid()));
  EXPECT_EQ(reported(report, "capabilities"), "0000000000000000 0000000000000000");
  EXPECT_EQ(reported(report, "mem").rfind("E", 0), 0u) << report;
  EXPECT_EQ(reported(report, "environ").rfind("E", 0), 0u) << report;
  EXPECT_EQ(reported(report, "own environment"), "PATH=/usr/bin:/bin");
  EXPECT_EQ(reported(report, "descriptors"), "0w 1w 2w 3w 4 ");
  EXPECT_EQ(reported(report, "planted"), "EACCES");
  EXPECT_EQ(reported(report, "signal"), "ESRCH");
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

// The middleware's account (the owner of its folder) runs the module for a queue manager whose
// data folder it owns, as a real folder; whoever else owns it, or a link in its place, gets nobody.
TEST_F(CheckerLoadTest, TheModuleRunsAsTheQueueManagersOwner) {
  install(ZCHK_TEST_HOSTILE_EXIT);
  const uid_t owner = uid_of("daemon"), other = uid_of("bin");
  if (owner == static_cast<uid_t>(-1) || other == static_cast<uid_t>(-1)) GTEST_SKIP() << "no account daemon or bin";
  const fs::path middleware = inst.dir() / "middleware", qmgrs = middleware / "qmgrs", data = qmgrs / "QM!ONE";
  const fs::path elsewhere = inst.dir() / "elsewhere";
  fs::create_directories(qmgrs);
  fs::create_directories(elsewhere);
  ASSERT_EQ(chown(elsewhere.c_str(), other, static_cast<gid_t>(-1)), 0);
  const uid_t nobody = tsxr_test::nobody_uid();
  struct Case {
    const char *what;
    const char *qmgr;
    uid_t middleware_owner;
    std::function<void()> lay_out;  // the queue manager's folder
    uid_t runs_as;
  } cases[] = {
      {"its folder, the middleware's account's", "QM.ONE", owner,
       [&] {
         fs::create_directory(data);
         ASSERT_EQ(chown(data.c_str(), owner, static_cast<gid_t>(-1)), 0);
       },
       owner},
      {"its folder, root's", "QM.ONE", owner, [&] { fs::create_directory(data); }, nobody},
      {"its folder, another account's", "QM.ONE", owner,
       [&] {
         fs::create_directory(data);
         ASSERT_EQ(chown(data.c_str(), other, static_cast<gid_t>(-1)), 0);
       },
       nobody},
      {"a link to another account's folder", "QM.ONE", owner,
       [&] {
         fs::create_directory_symlink(elsewhere, data);
         ASSERT_EQ(lchown(data.c_str(), owner, static_cast<gid_t>(-1)), 0);
       },
       nobody},
      {"no folder", "QM.ONE", owner, [] {}, nobody},
      {"a middleware of root's", "QM.ONE", 0,
       [&] {
         fs::create_directory(data);
         ASSERT_EQ(chown(data.c_str(), 0, static_cast<gid_t>(-1)), 0);
       },
       nobody},
      {"a global definition", nullptr, owner, [] {}, owner},
  };
  for (const Case &c : cases) {
    fs::remove(witness);
    fs::remove(data);
    ASSERT_EQ(chown(middleware.c_str(), c.middleware_owner, static_cast<gid_t>(-1)), 0);
    c.lay_out();
    ZchkLoadTest test;
    test.qmgr = c.qmgr;
    std::string error;
    checker_try_load_exit(module.c_str(), "kiro_axe_init", &error, test);
    const std::string uid = std::to_string(c.runs_as);
    EXPECT_EQ(reported(tsxr_test::read_file(witness), "uid").rfind(uid + " euid " + uid + " ", 0), 0u)
        << c.what << ": " << tsxr_test::read_file(witness) << error;
  }
}

TEST_F(CheckerLoadTest, AModuleThatNeverFinishesIsEndedWithWhatItStarted) {
  install(ZCHK_TEST_HANG_EXIT);
  ZchkLoadTest test;
  test.timeout_ms = 1000;
  std::string error;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(checker_try_load_exit(module.c_str(), "kiro_axe_init", &error, test), ZchkLoad::not_loaded);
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

// Whatever the module starts, in a session of its own or beyond any count, ends with the test;
// a module that loaded is reported loaded, though a process it left holds the answer pipe.
TEST_F(CheckerLoadTest, NothingTheModuleStartsOutlivesTheTest) {
  struct Case {
    const char *what;
    const char *source;
  } cases[] = {
      {"a process left behind in a session of its own", ZCHK_TEST_DETACH_EXIT},
      {"as many processes as it may start", ZCHK_TEST_FORKS_EXIT},
  };
  for (const Case &c : cases) {
    fs::remove(witness);
    install(c.source);
    ZchkLoadTest test;
    test.timeout_ms = 120000;
    std::string error;
    const bool loaded = checker_try_load_exit(module.c_str(), "kiro_axe_init", &error, test) == ZchkLoad::loaded;
    const std::string report = tsxr_test::read_file(witness);
    const std::vector<std::string> started = all_reported(report, "started");
    ASSERT_FALSE(started.empty()) << c.what << ": the module's start-up code did not run\n" << error;
    for (const std::string &pid : started) EXPECT_TRUE(process_ended(pid)) << c.what << ": " << pid;
    if (c.source == std::string(ZCHK_TEST_DETACH_EXIT)) {
      EXPECT_TRUE(loaded) << error;
      EXPECT_EQ(error, "");
    } else {
      // The limit holds the module far below its 256.
      const std::string forks = reported(report, "forks");
      EXPECT_LT(std::stoi(forks.rfind("<no", 0) == 0 ? "256" : forks), 200) << report;
    }
  }
}

// The helper runs under an identity of its own: another local user's process that tries to reach
// it while the module's start-up code takes its time (to trace it and answer that the module
// loaded, to trace it and hold it, to stop it) is refused. The verdict is the loader's, the
// checker ends within its time limit, and none of the test's processes is left.
TEST_F(CheckerLoadTest, NoOtherProcessReachesTheHelper) {
  install(ZCHK_TEST_SLOW_EXIT);
  zchk_test::add_global_exit("tsxr", product());
  inst.use_paths();
  const struct {
    const char *what;
    Reach reach;
  } cases[] = {
      {"a tracer that answers in its place", Reach::forge},
      {"a tracer that holds it", Reach::hold},
      {"a stop signal", Reach::stop},
  };
  const auto limit = std::chrono::milliseconds(ZchkLoadTest().timeout_ms);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(witness);
    int release[2];
    ASSERT_EQ(pipe2(release, O_CLOEXEC), 0);
    const pid_t other = tsxr_test::start_as("nobody", [&] {
      close(release[1]);
      return reach_helper(witness, c.reach, release[0]);
    });
    close(release[0]);
    ASSERT_GT(other, 0);
    Console console(true);
    const auto start = std::chrono::steady_clock::now();
    checker_check_api_exits();
    const auto took = std::chrono::steady_clock::now() - start;
    const std::string text = console.text();
    close(release[1]);
    int status = 0;
    ASSERT_EQ(waitpid(other, &status, 0), other);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == EPERM) << "the other process's status " << status;
    EXPECT_TRUE(has(text, "KLXDZ3805E") && has(text, "was '" + module + ": undefined symbol: kiro_axe_init'")) << text;
    EXPECT_FALSE(has(text, "KLXDZ3816I")) << text;
    EXPECT_LT(took, limit + std::chrono::seconds(1));
    const std::string report = tsxr_test::read_file(witness);
    for (const char *process : {"helper", "reaper"}) {
      const std::string line = reported(report, process);
      const size_t blank = line.find(' ');
      ASSERT_NE(blank, std::string::npos) << report;
      EXPECT_NE(zchk_fixture::start_time(std::stol(line.substr(0, blank))), line.substr(blank + 1))
          << "the " << process << " is left: " << line;
    }
  }
}

// Once its time is up, the checker ends the helper's processes and waits for them a moment at
// most: though a process of root's holds the helper, which keeps the namespace's first process
// from ending, the checker ends within its time limit and a second; the first process ends once
// the helper is let go.
TEST_F(CheckerLoadTest, TheCheckerEndsInTimeThoughRootHoldsTheHelper) {
  install(ZCHK_TEST_SLOW_EXIT);
  int release[2];
  ASSERT_EQ(pipe2(release, O_CLOEXEC), 0);
  const pid_t tracer = fork();
  ASSERT_GE(tracer, 0);
  if (tracer == 0) {
    close(release[1]);
    _exit(reach_helper(witness, Reach::hold, release[0]));
  }
  close(release[0]);
  ZchkLoadTest test;
  std::string error;
  const auto start = std::chrono::steady_clock::now();
  const ZchkLoad result = checker_try_load_exit(module.c_str(), "kiro_axe_init", &error, test);
  const auto took = std::chrono::steady_clock::now() - start;
  close(release[1]);
  int status = 0;
  ASSERT_EQ(waitpid(tracer, &status, 0), tracer);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the tracer's status " << status;
  EXPECT_EQ(result, ZchkLoad::not_loaded);
  EXPECT_EQ(error, "the module did not finish loading within 10 seconds");
  EXPECT_LT(took, std::chrono::milliseconds(test.timeout_ms + 1000));
  const std::string reaper = reported(tsxr_test::read_file(witness), "reaper");
  ASSERT_NE(reaper.rfind("<no", 0), 0u);
  bool ended = false;
  for (int wait = 0; wait < 1000 && !ended; ++wait) {
    ended = waitpid(static_cast<pid_t>(std::stol(reaper)), &status, WNOHANG) != 0;
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(ended) << reaper;
}

// The module is opened once and what was checked is what is loaded: another user who plants
// and removes his own library, over and over, in a shared folder of root's that the definition
// names never has it run; the file is reported missing or refused, never loaded. The racer is
// bounded: it stops when the test does, or after a fixed number of rounds.
TEST_F(CheckerLoadTest, AModuleAnotherUserPlantsIsNeverLoaded) {
  const fs::path shared = inst.dir() / "shared";
  fs::create_directory(shared);
  fs::permissions(shared, fs::perms(01777));
  const std::string planted = (shared / "kiro_axe.so").string();
  zchk_test::add_global_exit("tsxr", ExitDef{"kiro_axe", "kiro_axe_init", planted, "1"});
  inst.use_paths();
  const std::string library = tsxr_test::read_file(ZCHK_TEST_MARK_EXIT);
  ASSERT_FALSE(library.empty());
  int stop[2];
  ASSERT_EQ(pipe(stop), 0);
  const pid_t racer = fork();
  ASSERT_GE(racer, 0);
  if (racer == 0) {
    close(stop[1]);
    if (setgroups(0, nullptr) != 0 || setgid(tsxr_test::nobody_gid()) != 0 || setuid(tsxr_test::nobody_uid()) != 0)
      _exit(125);
    for (long round = 0; round < 10000000; ++round) {
      struct pollfd p = {stop[0], POLLIN, 0};
      if (poll(&p, 1, 0) != 0) _exit(0);
      const int fd = open(planted.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0755);
      if (fd >= 0) {
        ssize_t n = write(fd, library.data(), library.size());
        (void)n;
        close(fd);
      }
      unlink(planted.c_str());
    }
    _exit(0);
  }
  close(stop[0]);
  const std::string nobody = std::to_string(tsxr_test::nobody_uid());
  const std::string said = "The error message from the dynamic loader was '" + planted + ": ";
  for (int attempt = 0; attempt < 40; ++attempt) {
    Console console(true);
    checker_check_api_exits();
    const std::string text = console.text();
    EXPECT_FALSE(has(text, "KLXDZ3816I")) << text;
    EXPECT_TRUE(has(text, said + "No such file or directory'") ||
                has(text, said + "the module was not loaded: " + planted + " belongs to user " + nobody) ||
                has(text, said + "the module was not loaded: " + planted + " no longer names the file"))
        << text;
  }
  close(stop[1]);
  int status = 0;
  ASSERT_EQ(waitpid(racer, &status, 0), racer);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(tsxr_test::read_file(witness), "") << "the planted library ran";
}

// The checker opens the module as root and hands the open file over: a module, or a folder,
// that only root may read is tested all the same.
TEST_F(CheckerLoadTest, AModuleOnlyRootMayReadIsTested) {
  const fs::path lib = inst.install() / "lib";
  struct Case {
    const char *what;
    fs::perms module_mode, folder_mode;
  } cases[] = {
      {"module of mode 0700", fs::perms(0700), fs::perms(0755)},
      {"module of mode 0600", fs::perms(0600), fs::perms(0755)},
      {"folder of mode 0700", fs::perms(0755), fs::perms(0700)},
  };
  for (const Case &c : cases) {
    install(ZCHK_TEST_EXIT);
    fs::permissions(module, c.module_mode);
    fs::permissions(lib, c.folder_mode);
    std::string error;
    EXPECT_EQ(checker_try_load_exit(module.c_str(), "kiro_axe_init", &error), ZchkLoad::loaded)
        << c.what << ": " << error;
    fs::permissions(lib, fs::perms(0755));
  }
}

// A module whose run paths name a folder that another user owns or may write, or that anyone
// may create, is refused, naming the entry; one whose folders only root may change loads.
TEST_F(CheckerLoadTest, AModuleWhoseRunPathOthersMayFillIsRefused) {
  const fs::path lib = inst.install() / "lib", deps = lib / "deps", shared = inst.install() / "shared";
  const std::string nobody = std::to_string(tsxr_test::nobody_uid());
  auto own = [](const fs::path &path, uid_t uid, fs::perms mode) {
    fs::create_directories(path);
    ASSERT_EQ(chown(path.c_str(), uid, static_cast<gid_t>(-1)), 0);
    fs::permissions(path, mode);
  };
  struct Case {
    const char *what;
    const char *source;
    std::function<void()> lay_out;
    std::string refusal;  // empty: loads
  } cases[] = {
      {"run path folder absent from root's folder", ZCHK_TEST_RUNPATH_EXIT, [] {}, ""},
      {"run path folder of root's", ZCHK_TEST_RUNPATH_EXIT, [&] { own(deps, 0, fs::perms(0755)); }, ""},
      {"run path folder of another user's", ZCHK_TEST_RUNPATH_EXIT,
       [&] { own(deps, tsxr_test::nobody_uid(), fs::perms(0755)); },
       "the run path entry '$ORIGIN/deps' of " + module + " is not safe: " + deps.string() + " belongs to user " +
           nobody},
      {"run path folder every user may write", ZCHK_TEST_RUNPATH_EXIT, [&] { own(deps, 0, fs::perms(0777)); },
       "the run path entry '$ORIGIN/deps' of " + module + " is not safe: " + deps.string() +
           " may be written by every user"},
      {"old-style run path folder absent from a shared folder", ZCHK_TEST_RPATH_EXIT,
       [&] { own(shared, 0, fs::perms(01777)); },
       "the run path entry '$ORIGIN/../shared/deps' of " + module + " is not safe: " + (shared / "deps").string() +
           " does not exist, and every user may create it in " + shared.string()},
      {"old-style run path folder of another user's in a shared folder", ZCHK_TEST_RPATH_EXIT,
       [&] {
         own(shared, 0, fs::perms(01777));
         own(shared / "deps", tsxr_test::nobody_uid(), fs::perms(0755));
       },
       "the run path entry '$ORIGIN/../shared/deps' of " + module + " is not safe: " + (shared / "deps").string() +
           " belongs to user " + nobody},
      {"old-style run path folder of root's in a shared folder", ZCHK_TEST_RPATH_EXIT,
       [&] {
         own(shared, 0, fs::perms(01777));
         own(shared / "deps", 0, fs::perms(0755));
       },
       ""},
  };
  for (const Case &c : cases) {
    fs::remove_all(deps);
    fs::remove_all(shared);
    install(c.source);
    c.lay_out();
    std::string error;
    const bool loaded = checker_try_load_exit(module.c_str(), "kiro_axe_init", &error) == ZchkLoad::loaded;
    if (c.refusal.empty()) {
      EXPECT_TRUE(loaded) << c.what << ": " << error;
    } else {
      EXPECT_FALSE(loaded) << c.what;
      EXPECT_EQ(error, "the module was not loaded: " + c.refusal) << c.what;
    }
  }
}

// A module whose run path is $ORIGIN/deps loads the library it needs from there: the library
// checked there, loaded from the descriptor that was checked (though only root may read it), once.
TEST_F(CheckerLoadTest, AModuleWithItsLibraryBesideItIsReportedLoaded) {
  install(ZCHK_TEST_NEEDS_EXIT);
  const fs::path library = inst.install() / "lib/deps/libzchk_test_library.so";
  fs::create_directories(library.parent_path());
  fs::copy_file(ZCHK_TEST_LIBRARY, library);
  fs::permissions(library, fs::perms(0600));
  zchk_test::add_global_exit("tsxr", product());
  Console console(true);
  inst.use_paths();
  checker_check_api_exits();
  const std::string text = console.text();
  EXPECT_TRUE(has(text, "KLXDZ3816I")) << text;
  EXPECT_FALSE(has(text, "KLXDZ3805E")) << text;
  const std::string report = tsxr_test::read_file(witness);
  EXPECT_EQ(all_reported(report, "library"),
            std::vector<std::string>{"ran as " + std::to_string(tsxr_test::nobody_uid())})
      << report;
}

// A library the module needs that others may change, or that the library's own run path, or a
// folder the loader looks in first (a processor level's, glibc-hwcaps itself, a legacy one such
// as x86_64), lets others put in its place, is refused, named, and nothing of it runs; so is the
// library the loader would take first there, with its own run path, and one there that the
// checker cannot read; and a module whose library is nowhere the loader looks.
TEST_F(CheckerLoadTest, ALibraryTheModuleNeedsThatOthersMayChangeIsRefused) {
  const fs::path deps = inst.install() / "lib/deps", library = deps / "libzchk_test_library.so";
  const fs::path open = inst.dir() / "open";
  const uid_t nobody = tsxr_test::nobody_uid();
  const std::string needs = "the library 'libzchk_test_library.so' that " + module + " needs ";
  const std::string unsafe_folder = "' that " + module + " needs would be looked for in a folder that is not safe: ";
  const std::string of_nobody = " belongs to user " + std::to_string(nobody);
  auto make_nobodys = [nobody](const fs::path &folder) {
    fs::create_directories(folder);
    ASSERT_EQ(chown(folder.c_str(), nobody, static_cast<gid_t>(-1)), 0);
  };
  // A copy of the library at place in deps, whose own run path folder ($ORIGIN/own) is nobody's.
  auto with_nobodys_run_path = [&](const std::string &place) {
    fs::create_directories(deps / place);
    fs::copy_file(ZCHK_TEST_LIBRARY, deps / place / library.filename());
    make_nobodys(deps / place / "own");
  };
  auto run_path_of = [&](const std::string &place) {
    return "the run path entry '$ORIGIN/own' of " + (deps / place / library.filename()).string() +
           " is not safe: " + (deps / place / "own").string() + of_nobody;
  };
  struct Case {
    const char *what;
    std::function<void()> change;
    std::string refusal;
  };
  std::vector<Case> cases = {
      {"writable by every user", [&] { fs::permissions(library, fs::perms(0666)); },
       needs + "is not safe: " + library.string() + " may be written by every user"},
      {"another user's", [&] { ASSERT_EQ(chown(library.c_str(), nobody, static_cast<gid_t>(-1)), 0); },
       needs + "is not safe: " + library.string() + of_nobody},
      {"a link of root's into a folder every user may write",
       [&] {
         fs::create_directories(open);
         fs::permissions(open, fs::perms(0777));
         fs::rename(library, open / library.filename());
         fs::create_symlink(open / library.filename(), library);
       },
       needs + "is not safe: " + open.string() + " may be written by every user"},
      {"its own run path folder another user's", [&] { make_nobodys(deps / "own"); }, run_path_of("")},
      {"a copy in a legacy folder of another user's",
       [&] {
         make_nobodys(deps / "x86_64");
         fs::copy_file(ZCHK_TEST_LIBRARY, deps / "x86_64" / library.filename());
       },
       unsafe_folder + (deps / "x86_64").string() + of_nobody},
      {"the copy in a legacy folder its own run path folder another user's", [&] { with_nobodys_run_path("tls"); },
       run_path_of("tls")},
      {"a copy in a legacy folder whose run path has more than 4,096 entries",
       [&] {
         fs::create_directories(deps / "x86_64");
         fs::copy_file(ZCHK_TEST_MANY_RUNPATHS_LIBRARY, deps / "x86_64" / library.filename());
       },
       "the library 'libzchk_test_library.so' that " + module +
           " needs: " + (deps / "x86_64" / library.filename()).string() + ": its run path has more than 4096 entries"},
      {"nowhere", [&] { fs::remove(library); }, needs + "is not found where the loader looks for it"},
  };
  // The processor levels the loader searches here, best first (TheSearchIsTheLoadersOwn).
  const std::vector<std::string> &levels = loader_processor().levels;
  if (!levels.empty()) {
    const std::string best = "glibc-hwcaps/" + levels.front(), lowest = "glibc-hwcaps/" + levels.back();
    cases.push_back({"a processor level's folder in its folder another user's",
                     [&, best] { make_nobodys(deps / best); }, unsafe_folder + (deps / best).string() + of_nobody});
    cases.push_back({"an empty glibc-hwcaps folder of another user's", [&] { make_nobodys(deps / "glibc-hwcaps"); },
                     unsafe_folder + (deps / "glibc-hwcaps").string() + of_nobody});
    cases.push_back({"the variant of a processor level its own run path folder another user's",
                     [&, lowest] { with_nobodys_run_path(lowest); }, run_path_of(lowest)});
  }
  for (const Case &c : cases) {
    fs::remove(witness);
    fs::remove_all(deps);
    fs::remove_all(open);
    install(ZCHK_TEST_NEEDS_EXIT);
    fs::create_directories(deps);
    fs::copy_file(ZCHK_TEST_LIBRARY, library);
    fs::permissions(library, fs::perms(0644));
    c.change();
    std::string error;
    EXPECT_EQ(checker_try_load_exit(module.c_str(), "kiro_axe_init", &error), ZchkLoad::not_loaded) << c.what;
    // Whichever library the loader would look for first there (in a build that adds some).
    EXPECT_EQ(error.rfind("the module was not loaded: the ", 0), 0u) << c.what << ": " << error;
    EXPECT_TRUE(error.size() >= c.refusal.size() && error.ends_with(c.refusal)) << c.what << ": " << error;
    EXPECT_EQ(library_runs(tsxr_test::read_file(witness)), 0u) << c.what;
  }
}

// A library needed by its path is checked there, and the module is given the one checked, which
// only root may read; in a folder of another user it is refused, though anyone may read it.
TEST_F(CheckerLoadTest, ALibraryNeededByItsPathIsCheckedThere) {
  const uid_t nobody = tsxr_test::nobody_uid();
  struct Case {
    const char *what;
    uid_t folder_owner;
    fs::perms mode;
    bool loads;
  } cases[] = {{"in a folder of root's", 0, fs::perms(0600), true},
               {"in a folder of another user's", nobody, fs::perms(0644), false}};
  for (const Case &c : cases) {
    fs::remove(witness);
    const fs::path folder = inst.dir() / "needed";
    fs::remove_all(folder);
    fs::create_directories(folder);
    ASSERT_EQ(chown(folder.c_str(), c.folder_owner, static_cast<gid_t>(-1)), 0);
    const std::string library = install_needing_by_path(folder);
    fs::copy_file(ZCHK_TEST_PATH_LIBRARY, library);
    fs::permissions(library, c.mode);
    std::string error;
    const ZchkLoad result = checker_try_load_exit(module.c_str(), "kiro_axe_init", &error);
    const std::string report = tsxr_test::read_file(witness);
    if (c.loads) {
      EXPECT_EQ(result, ZchkLoad::loaded) << c.what << ": " << error;
      EXPECT_EQ(library_runs(report), 1u) << c.what << ": " << report;
    } else {
      EXPECT_EQ(result, ZchkLoad::not_loaded) << c.what;
      EXPECT_EQ(error, "the module was not loaded: the library '" + library + "' that " + module +
                           " needs is not safe: " + folder.string() + " belongs to user " + std::to_string(nobody))
          << c.what;
      EXPECT_EQ(library_runs(report), 0u) << c.what;
    }
  }
}

// The helper's loader takes the helper's audit library, which answers its every search, or the
// helper loads nothing: without that library beside the helper, or with a file there that is no
// library, the test is not made, and no code of the module runs.
TEST_F(CheckerLoadTest, WithoutItsAuditLibraryTheHelperLoadsNothing) {
  install(ZCHK_TEST_MARK_EXIT);
  const fs::path helpers = inst.dir() / "helpers";
  struct Case {
    const char *what;
    const char *audit;  // the file beside the helper; none when empty
    std::string why;
  } cases[] = {
      {"no audit library", "",
       "the load test's audit library " + (helpers / "tsxrzchk_load_audit.so").string() +
           " cannot be opened: No such file or directory"},
      {"a file that is no library", "not a library",
       "its helper could not be started (the loader did not take the load test's audit library)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(witness);
    fs::remove_all(helpers);
    fs::create_directories(helpers);
    fs::copy_file(fs::read_symlink("/proc/self/exe").parent_path() / "tsxrzchk_load", helpers / "tsxrzchk_load");
    if (*c.audit) tsxr_test::write_file(helpers / "tsxrzchk_load_audit.so", c.audit);
    ZchkLoadTest test;
    test.helper = (helpers / "tsxrzchk_load").string();
    std::string error;
    EXPECT_EQ(checker_try_load_exit(module.c_str(), "kiro_axe_init", &error, test), ZchkLoad::not_tested);
    EXPECT_EQ(error, c.why);
    EXPECT_EQ(tsxr_test::read_file(witness), "");
  }
}

// Takes CAP_SYS_ADMIN away from this process; false when it could not.
bool without_cap_sys_admin() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct caps[_LINUX_CAPABILITY_U32S_3] = {};
  if (syscall(SYS_capget, &header, caps) != 0) return false;
  for (auto *set : {&caps[CAP_TO_INDEX(CAP_SYS_ADMIN)].effective, &caps[CAP_TO_INDEX(CAP_SYS_ADMIN)].permitted,
                    &caps[CAP_TO_INDEX(CAP_SYS_ADMIN)].inheritable})
    *set &= ~CAP_TO_MASK(CAP_SYS_ADMIN);
  return syscall(SYS_capset, &header, caps) == 0;
}

// Refuses unshare to this process and those it starts, as a container may; false when it could not.
bool without_unshare() {
  struct sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_unshare, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  struct sock_fprog program = {static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  return syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) == 0;
}

// Root in a container without the right to make the namespaces the helper runs in: the test
// cannot be made, and the report says so and why, not that the module does not load; the helper
// never runs without them.
TEST_F(CheckerLoadTest, WithoutTheRightToMakeNamespacesTheTestIsNotMade) {
  install(ZCHK_TEST_MARK_EXIT);
  zchk_test::add_global_exit("tsxr", product());
  inst.use_paths();
  const std::string cannot = "KLXDZ3826W   The load test of the Norvane Kestova Tessaral for Verolune API exit " +
                             module + " could not be made: ";
  const std::string not_known = ". Whether the module loads is not known.";
  const struct {
    const char *what;
    bool (*take_away)();
    std::string report;
  } cases[] = {
      {"no process-ID namespace", without_cap_sys_admin,
       cannot +
           "no process-ID namespace may be made for it (Operation not permitted); the checker needs the right to "
           "make namespaces (CAP_SYS_ADMIN)" +
           not_known},
      {"no user namespace", without_unshare,
       cannot + "its helper could not be started (no user namespace may be made for it: error 1)" + not_known},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(witness);
    int status = 0;
    const std::string text = in_child(
        [&] {
          if (!c.take_away()) _exit(125);
          Console console(true);
          inst.use_paths();
          checker_check_api_exits();
          return console.text() + "count " + std::to_string(g_zchk.count) + "\n";
        },
        &status);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << text;
    EXPECT_TRUE(has(text, c.report)) << text;
    EXPECT_FALSE(has(text, "KLXDZ3805E")) << text;
    EXPECT_FALSE(has(text, "KLXDZ3816I")) << text;
    EXPECT_TRUE(has(text, "count 1\n")) << text;
    EXPECT_EQ(tsxr_test::read_file(witness), "") << "the module ran";
  }
}

}  // namespace
