// Library users: a mapped copy is found by device and inode, a same-named other file is not;
// users are asked to stop, and one that ignores the request is killed after the wait; a
// library path that is a link, or leads outside this process's own view, ends nobody.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "tools/tsxrcfg/common/cfg_process.h"
#include "tools/tsxrcfg/common/tests/cfg_test_logs.h"
#include "tsxr_test_files.h"
#include "tsxr_test_namespace.h"
#include "tsxr_test_tempdir.h"
#include "tsxr_test_users.h"

namespace fs = std::filesystem;

namespace {

class ModuleUsers : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(tmp_.create("cfgmod")); }
  void TearDown() override {
    for (void *h : handles_) dlclose(h);
  }

  // A copy of the test library at <tmp>/<folder>/libcfgmod.so.
  std::string copy_module(const char *folder) {
    fs::path dir = tmp_.path() / folder;
    fs::create_directories(dir);
    fs::copy_file(CFG_TEST_MODULE, dir / "libcfgmod.so");
    return (dir / "libcfgmod.so").string();
  }
  void load_here(const std::string &path) {
    void *h = dlopen(path.c_str(), RTLD_NOW);
    ASSERT_NE(h, nullptr) << dlerror();
    handles_.push_back(h);
  }
  // Starts a child that maps path; waits until it has.
  pid_t start_user(const std::string &path, bool stubborn) {
    std::string ready = tmp_.file("ready" + std::to_string(++children_));
    std::vector<std::string> argv = {CFG_CHILD, "load", path, ready};
    if (stubborn) argv.push_back("stubborn");
    pid_t pid = cfg_start_process(argv);
    for (int i = 0; i < 400 && !fs::exists(ready); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    EXPECT_TRUE(fs::exists(ready));
    return pid;
  }

  tsxr_test::TempDir tmp_;
  std::vector<void *> handles_;
  int children_ = 0;
};

// True when the child pid ended by signal, or was already reaped by the code under test.
bool ended_by(pid_t pid, int signal) {
  int status = 0;
  pid_t reaped = waitpid(pid, &status, 0);
  if (reaped == -1) return errno == ECHILD && kill(pid, 0) != 0;
  return WIFSIGNALED(status) && WTERMSIG(status) == signal;
}

TEST_F(ModuleUsers, FoundByTheFileItselfNotByItsName) {
  std::string loaded = copy_module("a"), same_name = copy_module("b");
  ASSERT_NO_FATAL_FAILURE(load_here(loaded));
  EXPECT_EQ(cfg_module_in_use(loaded.c_str()), 1u);
  EXPECT_EQ(cfg_module_in_use(same_name.c_str()), 0u);
  std::vector<pid_t> users;
  ASSERT_TRUE(cfg_module_users(loaded.c_str(), &users));
  EXPECT_EQ(users, std::vector<pid_t>{getpid()});
  EXPECT_EQ(cfg_module_in_use(tmp_.file("absent.so").c_str()), CFG_MODULE_WALK_FAILED);
}

TEST_F(ModuleUsers, UsersAreAskedToStopThenKilledButNeverThisProcess) {
  std::string path = copy_module("k");
  ASSERT_NO_FATAL_FAILURE(load_here(path));
  pid_t polite = start_user(path, false), stubborn = start_user(path, true);
  ASSERT_GT(polite, 0);
  ASSERT_GT(stubborn, 0);

  std::vector<CfgEndedProcess> ended;
  EXPECT_EQ(cfg_kill_module_users(path.c_str(), 500, &ended), 0u);
  ASSERT_EQ(ended.size(), 2u);
  for (const CfgEndedProcess &p : ended) {
    EXPECT_TRUE(p.pid == polite || p.pid == stubborn) << p.pid;
    EXPECT_EQ(p.program, fs::canonical(CFG_CHILD).string());
    EXPECT_EQ(p.user, "root");
  }
  // A killed process may take a while to end on a busy machine: wait for each child rather
  // than look at it once.
  EXPECT_TRUE(ended_by(polite, SIGTERM));
  EXPECT_TRUE(ended_by(stubborn, SIGKILL));
  // Only this process has it now.
  std::vector<pid_t> users;
  ASSERT_TRUE(cfg_module_users(path.c_str(), &users));
  EXPECT_EQ(users, std::vector<pid_t>{getpid()});

  std::string trace = cfg_test::logged_trace();
  for (pid_t pid : {polite, stubborn})
    EXPECT_NE(trace.find("asked process " + std::to_string(pid) + " to stop"), std::string::npos) << trace;
  EXPECT_NE(trace.find("killed process " + std::to_string(stubborn) + ":"), std::string::npos) << trace;
  EXPECT_EQ(trace.find("killed process " + std::to_string(polite) + ":"), std::string::npos) << trace;
  EXPECT_EQ(trace.find("process " + std::to_string(getpid()) + " "), std::string::npos) << trace;
}

// The library is examined at its own path: a link there, wherever it leads, is refused, and
// the processes that map what it leads to go on; by the file's own path they are found.
TEST_F(ModuleUsers, ALinkAtTheLibrarysPathEndsNobody) {
  const std::string real = copy_module("real");
  const pid_t user = start_user(real, false);
  ASSERT_GT(user, 0);
  const fs::path links = tmp_.path() / "links";
  fs::create_directories(links);
  const struct {
    const char *what;
    fs::path target;
  } cases[] = {
      {"to the library a process maps", real},
      {"to nothing", tmp_.path() / "absent.so"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path link = links / "libcfgmod.so";
    fs::remove(link);
    fs::create_symlink(c.target, link);
    EXPECT_EQ(cfg_module_in_use(link.c_str()), CFG_MODULE_IS_LINK);
    std::vector<pid_t> users;
    EXPECT_FALSE(cfg_module_users(link.c_str(), &users));
    std::vector<CfgEndedProcess> ended;
    EXPECT_EQ(cfg_kill_module_users(link.c_str(), 500, &ended), CFG_MODULE_IS_LINK);
    EXPECT_TRUE(ended.empty());
    EXPECT_EQ(waitpid(user, nullptr, WNOHANG), 0) << "the process that maps the file lives";
  }
  std::vector<CfgEndedProcess> ended;
  EXPECT_EQ(cfg_kill_module_users(real.c_str(), 500, &ended), 0u);
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].pid, user);
  EXPECT_TRUE(ended_by(user, SIGTERM));
}

// A local user's own namespace shows, at the library's name, another file bound over it:
// reached through /proc or from a folder of that view, the name is refused, and the process
// that maps the bound file lives; by its own path the file's users are found.
TEST_F(ModuleUsers, AFileSeenInAnotherUsersNamespaceEndsNobody) {
  const std::string victim = copy_module("victim"), shown = copy_module("ns");
  for (const char *dir : {"", "victim", "ns"}) fs::permissions(tmp_.path() / dir, fs::perms(0755));
  tsxr_test::ForeignBindMount view;
  std::string why;
  if (!view.start(victim, shown, &why)) GTEST_SKIP() << why;
  const fs::path through_proc = view.seen_through_proc(shown);
  struct stat bound {};
  struct stat mapped {};
  ASSERT_EQ(stat(through_proc.c_str(), &bound), 0) << through_proc;
  ASSERT_EQ(stat(victim.c_str(), &mapped), 0);
  ASSERT_TRUE(bound.st_dev == mapped.st_dev && bound.st_ino == mapped.st_ino) << "the view shows the victim's file";
  const pid_t user = start_user(victim, false);
  ASSERT_GT(user, 0);
  fs::create_directories(tmp_.path() / "xr");
  fs::create_symlink(view.seen_through_proc(tmp_.path() / "ns"), tmp_.path() / "xr/lib");

  const struct {
    const char *what;
    fs::path path;
    fs::path folder;  // the directory the name is looked up from; none: this test's own
  } cases[] = {
      {"a link into /proc on the way", tmp_.path() / "xr/lib/libcfgmod.so", {}},
      {"a path in /proc", through_proc, {}},
      {"a name in a folder of the other view", "libcfgmod.so", view.seen_through_proc(tmp_.path() / "ns")},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const int here = open(".", O_PATH | O_CLOEXEC);
    ASSERT_GE(here, 0);
    if (!c.folder.empty()) {
      ASSERT_EQ(chdir(c.folder.c_str()), 0) << c.folder;
    }
    const tsxr_u32 in_use = cfg_module_in_use(c.path.c_str());
    std::vector<pid_t> users;
    const bool listed = cfg_module_users(c.path.c_str(), &users);
    std::vector<CfgEndedProcess> ended;
    const tsxr_u32 killed = cfg_kill_module_users(c.path.c_str(), 500, &ended);
    EXPECT_EQ(fchdir(here), 0);
    close(here);
    EXPECT_EQ(in_use, CFG_MODULE_OUTSIDE_OWN_VIEW);
    EXPECT_FALSE(listed);
    EXPECT_TRUE(users.empty());
    EXPECT_EQ(killed, CFG_MODULE_OUTSIDE_OWN_VIEW);
    EXPECT_TRUE(ended.empty());
    EXPECT_EQ(waitpid(user, nullptr, WNOHANG), 0) << "the process that maps the bound file lives";
  }
  EXPECT_EQ(cfg_module_in_use(victim.c_str()), 1u);
  EXPECT_EQ(cfg_module_in_use(shown.c_str()), 0u) << "in this view the name holds its own file";
  kill(user, SIGKILL);
  waitpid(user, nullptr, 0);
}

// A library that must lie in a folder (the middleware's) is reached from that folder without
// leaving it, whoever made the links on the way: a link out of it, absolute or through "..",
// and an absolute link, even one back into it, are refused, and the process that maps what they
// lead to lives; a relative link that stays in it is followed.
TEST_F(ModuleUsers, AWayOutOfTheFolderItMustLieInEndsNobody) {
  const std::string outside = copy_module("outside");
  const fs::path top = tmp_.path() / "xr";
  fs::create_directories(top / "lib64");
  fs::copy_file(CFG_TEST_MODULE, top / "lib64/libcfgmod.so");
  const pid_t outside_user = start_user(outside, false),
              inside_user = start_user((top / "lib64/libcfgmod.so").string(), false);
  ASSERT_GT(outside_user, 0);
  ASSERT_GT(inside_user, 0);
  const struct {
    const char *what;
    fs::path link;  // what top/lib leads to
    tsxr_u32 in_use;
  } cases[] = {
      {"an absolute link to another folder", tmp_.path() / "outside", CFG_MODULE_OUTSIDE_OWN_VIEW},
      {"a relative link out of it", "../outside", CFG_MODULE_OUTSIDE_OWN_VIEW},
      {"an absolute link into it", top / "lib64", CFG_MODULE_OUTSIDE_OWN_VIEW},
      {"a relative link that stays in it", "lib64", 1},
  };
  const std::string path = (top / "lib/libcfgmod.so").string();
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(top / "lib");
    fs::create_symlink(c.link, top / "lib");
    const bool refused = c.in_use != 1;
    const CfgLibraryFolder folder(path, top);
    EXPECT_EQ(folder.status(), refused ? CFG_MODULE_OUTSIDE_OWN_VIEW : 0u);
    EXPECT_EQ(cfg_module_path_status(path.c_str(), &folder), refused ? CFG_MODULE_OUTSIDE_OWN_VIEW : 0u);
    EXPECT_EQ(cfg_module_in_use(path.c_str(), &folder), c.in_use);
    if (!refused) continue;
    std::vector<pid_t> users;
    EXPECT_FALSE(cfg_module_users(path.c_str(), &users, &folder));
    std::vector<CfgEndedProcess> ended;
    EXPECT_EQ(cfg_kill_module_users(path.c_str(), 500, &ended, &folder), CFG_MODULE_OUTSIDE_OWN_VIEW);
    EXPECT_TRUE(ended.empty());
    EXPECT_EQ(waitpid(outside_user, nullptr, WNOHANG), 0) << "the process that maps the file outside lives";
    EXPECT_EQ(waitpid(inside_user, nullptr, WNOHANG), 0);
  }
  // A path that does not lie under the folder at all.
  const CfgLibraryFolder elsewhere(outside, top);
  EXPECT_EQ(elsewhere.status(), CFG_MODULE_OUTSIDE_OWN_VIEW);
  EXPECT_EQ(cfg_module_in_use(outside.c_str(), &elsewhere), CFG_MODULE_OUTSIDE_OWN_VIEW);
  for (pid_t pid : {outside_user, inside_user}) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
}

}  // namespace

// Another user's process is ended and named, with what its name holds made harmless to read.
TEST_F(ModuleUsers, EndedProcessesOfOtherUsersAreNamedReadably) {
  if (!tsxr_test::can_switch_users()) GTEST_SKIP() << "needs root and the account nobody";
  std::string path = copy_module("n");
  const fs::path program = tmp_.path() / "n" / "cfg\x1b[2Jchild";
  fs::copy_file(CFG_CHILD, program);
  const std::string ready = tmp_.file("n/ready");
  for (const fs::path &dir : {tmp_.path(), tmp_.path() / "n"}) fs::permissions(dir, fs::perms(0777));
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(tsxr_test::nobody_gid()) != 0 || setuid(tsxr_test::nobody_uid()) != 0)
      _exit(125);
    execl(program.c_str(), program.c_str(), "load", path.c_str(), ready.c_str(), nullptr);
    _exit(126);
  }
  for (int i = 0; i < 400 && !fs::exists(ready); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  ASSERT_TRUE(fs::exists(ready));
  std::vector<CfgEndedProcess> ended;
  EXPECT_EQ(cfg_kill_module_users(path.c_str(), 500, &ended), 0u);
  EXPECT_TRUE(ended_by(pid, SIGTERM));
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].pid, pid);
  EXPECT_EQ(ended[0].program, (tmp_.path() / "n" / "cfg.[2Jchild").string());
  EXPECT_EQ(ended[0].user, "nobody");
}
