// The configuration state file: loading the current and the old format, saving whole or not
// at all, the lock, the queue-manager list and the predicates.
#include "tools/tsxrcfg/nstate/cfg_state.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sched.h>
#include <string.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "tools/tsxrcfg/common/cfg_lock.h"
#include "tools/tsxrcfg/common/cfg_swap.h"
#include "tsxr_test_files.h"
#include "tsxr_test_lock_all.h"
#include "tsxr_test_tempdir.h"
#include "tsxr_test_users.h"

namespace fs = std::filesystem;
using tsxr_test::read_file;
using tsxr_test::write_file;

namespace {

// The tests set fields of the process-wide record, save or load it, and judge the outcome by the
// text on disk, by the names left in the folder, or by a second process or descriptor that
// contends for the same file. The fixture points the state path at a temporary folder and resets
// the record before each of its tests. Saves that must die or be refused run in a forked child,
// because the limits, mounts and signals they need would otherwise stay with the test program. The
// predicates need no file and are checked from a table on the record alone.
const char kDefault[] =
    "[tsxr]\nversion = 1\ntlsenroll = unconfig\nserver = unconfig\ncclient = unconfig\njclient = unconfig\n";

// The path, the record and the lock belong to the process and not to a test, so whatever one test
// leaves in them would reach the next. Set-up and tear-down reset them for this reason.
class StateFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure inside create() returns only from create(). The macro ends the set-up too,
    // so that no path is built on a folder that was not made.
    ASSERT_NO_FATAL_FAILURE(tmp_.create("cfgstate"));
    path_ = tmp_.path() / ".configure" / "TSXRRTEConfigured";
    // Saving needs the folder and does not make it. The state file itself is left out, which the
    // missing-file test depends on.
    fs::create_directories(path_.parent_path());
    cfg_state_set_path(path_.string());
    cfg_state = CfgState();
  }
  // Runs even when an assertion ended the test early with the lock held. Tests that never took the
  // lock come here too, so cfg_state_unlock must accept that.
  void TearDown() override { cfg_state_unlock(); }

  tsxr_test::TempDir tmp_;
  fs::path path_;
};

TEST_F(StateFile, MissingFileReadsAsNothingConfiguredAndIsNotCreated) {
  // The record starts with values that a missing file has to replace. From a default record, a
  // load that did nothing would pass as well.
  cfg_state.server = CFG_STATE_ENABLED;
  cfg_state.qmgrs = {"QM1"};
  EXPECT_EQ(cfg_state_load(), 0u);
  EXPECT_EQ(cfg_state.tlsenroll, 0u);
  EXPECT_EQ(cfg_state.server, CFG_STATE_UNCONFIG);
  EXPECT_TRUE(cfg_state.qmgrs.empty());
  EXPECT_FALSE(fs::exists(path_));

  // Tells the default text apart from the record: had cfg_state been written, the file would say
  // jclient = enabled.
  cfg_state.jclient = CFG_STATE_ENABLED;
  EXPECT_EQ(cfg_state_create_default(), 1);
  EXPECT_EQ(read_file(path_), kDefault);
  EXPECT_EQ(cfg_state.jclient, CFG_STATE_ENABLED);  // the record is not touched
}

// Values are read without regard to case, and an unknown word counts as unconfigured: "Config"
// gives CFG_STATE_CONFIG and "ENABLED" gives CFG_STATE_ENABLED, but "configured" and "x" give
// CFG_STATE_UNCONFIG. A file lacking tlsenroll or jclient is an error and not a default.
TEST_F(StateFile, LoadsWhatTheFileSays) {
  // In the old-format rows the server's state is derived. dllswap = yes makes it enabled, even
  // with tlsenroll = no. With dllswap = no and tlsenroll = yes it is configured if a queue manager
  // is listed, and unconfigured if none is. Rows that expect an error leave out the later fields,
  // which are then zero or empty and are not compared.
  const struct {
    const char *name;
    std::string text;
    tsxr_u32 status;
    tsxr_u32 tlsenroll;
    CfgCompState server, cclient, jclient;
    std::vector<std::string> qmgrs;
  } cases[] = {
      {"current",
       "[tsxr]\nversion = 1\ntlsenroll = config\nserver = Config\ncclient = ENABLED\njclient = configured\nQM.ONE/A = "
       "config\n",
       0,
       1,
       CFG_STATE_CONFIG,
       CFG_STATE_ENABLED,
       CFG_STATE_UNCONFIG,
       {"QM.ONE/A"}},
      {"version unchecked",
       "[tsxr]\nversion = 7\ntlsenroll = unconfig\nserver = enabled\ncclient = x\njclient = config\n",
       0,
       0,
       CFG_STATE_ENABLED,
       CFG_STATE_UNCONFIG,
       CFG_STATE_CONFIG,
       {}},
      {"a queue manager named twice (written before one entry each) is listed once",
       "[tsxr]\nversion = 1\ntlsenroll = config\nserver = config\ncclient = unconfig\njclient = unconfig\n"
       "QM3 = config\nQM1 = config\nQM3 = config\n",
       0,
       1,
       CFG_STATE_CONFIG,
       CFG_STATE_UNCONFIG,
       CFG_STATE_UNCONFIG,
       {"QM3", "QM1"}},
      {"no tlsenroll", "[tsxr]\nversion = 1\nserver = config\ncclient = unconfig\njclient = unconfig\n",
       CFG_STATE_NO_ENTRIES},
      {"no tlsenroll, a queue manager",
       "[tsxr]\nversion = 1\nserver = config\ncclient = unconfig\njclient = unconfig\nQM1 = config\n",
       CFG_STATE_NO_ENTRIES},
      {"no jclient", "[tsxr]\nversion = 1\ntlsenroll = config\nserver = config\ncclient = unconfig\nQM1 = x\n",
       CFG_STATE_NO_ENTRIES},
      {"no stanza", "[other]\nversion = 1\n", CFG_STATE_NO_STANZA},
      {"old: registered with a queue manager",
       "[tsxr]\ntsxrcfg0 = yes\ntlsenroll = YES\ndllswap = no\nQM1 = yes\n",
       0,
       1,
       CFG_STATE_CONFIG,
       CFG_STATE_UNCONFIG,
       CFG_STATE_UNCONFIG,
       {"QM1"}},
      {"old: registered, no queue manager",
       "[tsxr]\ntsxrcfg0 = yes\ntlsenroll = yes\ndllswap = no\n",
       0,
       1,
       CFG_STATE_UNCONFIG,
       CFG_STATE_UNCONFIG,
       CFG_STATE_UNCONFIG,
       {}},
      {"old: swapped",
       "[tsxr]\ntsxrcfg0 = no\ntlsenroll = no\ndllswap = yes\n",
       0,
       0,
       CFG_STATE_ENABLED,
       CFG_STATE_UNCONFIG,
       CFG_STATE_UNCONFIG,
       {}},
      {"old: too few entries", "[tsxr]\ntlsenroll = yes\ndllswap = yes\n", CFG_STATE_NO_ENTRIES},
  };
  // The lock is not held in this test, so old-format rows are converted in memory only. The
  // comparison of the file at the end of the loop depends on that.
  for (const auto &c : cases) {
    write_file(path_, c.text);
    cfg_state = CfgState();
    cfg_state.cclient = CFG_STATE_ENABLED;
    // No row lists this name, so a successful load must replace the list and not add to it.
    cfg_state.qmgrs = {"before"};
    EXPECT_EQ(cfg_state_load(), c.status) << c.name;
    if (c.status != 0) {
      // A failed load leaves the record as it was.
      EXPECT_EQ(cfg_state.cclient, CFG_STATE_ENABLED) << c.name;
      EXPECT_EQ(cfg_state.qmgrs, std::vector<std::string>{"before"}) << c.name;
      continue;
    }
    // Holds for the row whose file says version = 7 too: the number in the file does not reach the
    // record.
    EXPECT_EQ(cfg_state.version, 1u) << c.name;
    EXPECT_EQ(cfg_state.tlsenroll, c.tlsenroll) << c.name;
    EXPECT_EQ(cfg_state.server, c.server) << c.name;
    EXPECT_EQ(cfg_state.cclient, c.cclient) << c.name;
    EXPECT_EQ(cfg_state.jclient, c.jclient) << c.name;
    EXPECT_EQ(cfg_state.qmgrs, c.qmgrs) << c.name;
    // Reading never changes the file.
    EXPECT_EQ(read_file(path_), c.text) << c.name;
  }
}

TEST_F(StateFile, OldFormatIsRewrittenOnlyUnderTheLock) {
  const std::string old = "[tsxr]\ntsxrcfg0 = yes\ntlsenroll = yes\ndllswap = no\nQM1 = yes\n";
  write_file(path_, old);
  // Has to come before the load, which saves a converted file only while this process holds the
  // lock.
  ASSERT_EQ(cfg_state_lock(), 0u);
  EXPECT_EQ(cfg_state_load(), 0u);
  EXPECT_EQ(read_file(path_),
            "[tsxr]\nversion = 1\ntlsenroll = config\nserver = config\ncclient = unconfig\njclient = unconfig\n"
            "QM1 = config\n");
  // The load has just rewritten the file in the current format, so the old text is put back to
  // give the explicit conversion something to convert.
  write_file(path_, old);
  EXPECT_EQ(cfg_state_migrate_old(), 0u);
  // Reads the converted file back, so that the checks below speak of what was saved and not of
  // what the conversion left in memory.
  EXPECT_EQ(cfg_state_load(), 0u);
  EXPECT_EQ(cfg_state.server, CFG_STATE_CONFIG);
  EXPECT_EQ(cfg_state.qmgrs, std::vector<std::string>{"QM1"});
}

TEST_F(StateFile, SaveAndLoadAgree) {
  cfg_state.tlsenroll = 1;
  cfg_state.server = CFG_STATE_ENABLED;
  cfg_state.jclient = CFG_STATE_CONFIG;
  // Written as an entry, "server" would collide with the component's own key and be read back as
  // its state.
  cfg_state.qmgrs = {"QM.ONE/A", "server", "QM2"};  // a reserved key is no queue manager
  ASSERT_EQ(cfg_state_save(), 0u);
  struct stat st {};
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  // Everyone may read the state, and only the owner may write it.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  // Emptied first, so that matching values can only have come from the file.
  cfg_state = CfgState();
  ASSERT_EQ(cfg_state_load(), 0u);
  EXPECT_EQ(cfg_state.tlsenroll, 1u);
  EXPECT_EQ(cfg_state.server, CFG_STATE_ENABLED);
  EXPECT_EQ(cfg_state.cclient, CFG_STATE_UNCONFIG);
  EXPECT_EQ(cfg_state.jclient, CFG_STATE_CONFIG);
  EXPECT_EQ(cfg_state.qmgrs, (std::vector<std::string>{"QM.ONE/A", "QM2"}));
  // Only the state file is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(path_.parent_path()), fs::directory_iterator()), 1);

  EXPECT_EQ(cfg_state_delete_file(), 1);
  EXPECT_FALSE(fs::exists(path_));
  // The file is gone by now, and an absent file counts as removed.
  EXPECT_EQ(cfg_state_delete_file(), 1);
  // The folder does not exist, so the save already fails at creating the new copy. The arguments
  // name the path given to this call, not the one set by cfg_state_set_path.
  EXPECT_EQ(cfg_state_write_file((tmp_.path() / "missing" / "state").string()), CFG_STATE_WRITE_FAILED);
  EXPECT_EQ(cfg_state_status_args(CFG_STATE_WRITE_FAILED),
            (std::vector<std::string>{(tmp_.path() / "missing" / "state").string(), "creating its new copy beside it",
                                      strerror(ENOENT)}));
}

TEST_F(StateFile, InterruptedSaveLeavesTheOldFileWhole) {
  const std::string before =
      "[tsxr]\nversion = 1\ntlsenroll = config\nserver = enabled\ncclient = unconfig\njclient = unconfig\n";
  write_file(path_, before);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The save dies (SIGXFSZ) when a file it writes reaches 24 bytes.
    rlimit no_core{0, 0}, small{24, 24};
    // SIGXFSZ dumps core by default. The zero limit keeps the child from leaving a core file.
    setrlimit(RLIMIT_CORE, &no_core);
    // The first two lines of the text take 7 + 12 = 19 bytes, so a limit of 24 falls inside the
    // tlsenroll line and the new copy can never be complete.
    setrlimit(RLIMIT_FSIZE, &small);
    cfg_state.tlsenroll = 1;
    cfg_state.cclient = CFG_STATE_ENABLED;
    cfg_state_save();
    // Reached only if the save survives, and then the parent's WIFSIGNALED check fails. _exit also
    // keeps the child from running the exit handlers it inherited from the test program.
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
  EXPECT_EQ(read_file(path_), before);
  // The child changed its own copy of the record. The parent's is still the default, so an enabled
  // server can only come from the old file.
  EXPECT_EQ(cfg_state_load(), 0u);
  EXPECT_EQ(cfg_state.server, CFG_STATE_ENABLED);
}

// A save killed at each of its points: the old file or the new one stands, and what a killed
// save wrote beside it is gone once the next run holds the lock.
TEST_F(StateFile, ASaveKilledPartWayLeavesNothingBehindTheNextRun) {
  const std::string before =
      "[tsxr]\nversion = 1\ntlsenroll = config\nserver = enabled\ncclient = unconfig\njclient = unconfig\n";
  const std::string after =
      "[tsxr]\nversion = 1\ntlsenroll = config\nserver = config\ncclient = unconfig\njclient = unconfig\n";
  // Point 1 lies before the rename and point 2 after it, so the first round must find the old text
  // and the second the new one.
  for (int point = 1; point <= 2; ++point) {
    SCOPED_TRACE(point);
    write_file(path_, before);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The value is the program's short name and the number of the point, joined by a colon. It
      // is set in the child alone, so the parent's own calls run undisturbed.
      setenv("TSXR_FAULT_AT", (std::string(program_invocation_short_name) + ":" + std::to_string(point)).c_str(), 1);
      cfg_state.tlsenroll = 1;
      cfg_state.server = CFG_STATE_CONFIG;
      cfg_state_save();
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // SIGKILL cannot be caught, so the dying save had no chance to tidy up after itself. Whatever
    // it left is there for the next holder of the lock.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    EXPECT_EQ(read_file(path_), point == 1 ? before : after);
    // Taking the lock is what clears the leftover. It is released at once, as only that side
    // effect is wanted.
    ASSERT_EQ(cfg_state_lock(), 0u);
    cfg_state_unlock();
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(path_.parent_path())) names.push_back(e.path().filename());
    // Directory iteration has no fixed order. The lock file is expected in the list because
    // unlocking does not remove it.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"TSXRRTEConfigured", "TSXRRTEConfigured.lock"}));
  }
}

// A save the system refuses says which step failed and why, and leaves the old file whole
// with nothing beside it: a file-size limit the save meets, and a full disk (a small file
// system of its own over the folder, where this machine lets a test mount one).
TEST_F(StateFile, AFailedWriteNamesTheStepAndTheReasonAndKeepsTheOldFile) {
  const std::string before =
      "[tsxr]\nversion = 1\ntlsenroll = config\nserver = enabled\ncclient = unconfig\njclient = unconfig\n";
  // The report lies outside the state folder, so it does not show up in the folder's listing and
  // is not caught by the full file system mounted there.
  const fs::path folder = path_.parent_path(), report = tmp_.path() / "report";
  const struct {
    const char *what;
    std::function<bool()> hinder;  // in the child, before the save; false: cannot be done here
    int error;
  } cases[] = {
      {"file size limit",
       [] {
         // With the signal ignored, a write beyond the limit returns EFBIG instead of killing the
         // process, so the save lives to report it.
         signal(SIGXFSZ, SIG_IGN);
         rlimit limit{};
         getrlimit(RLIMIT_FSIZE, &limit);
         limit.rlim_cur = 24;  // the hard limit stays, so that the report can be written
         return setrlimit(RLIMIT_FSIZE, &limit) == 0;
       },
       EFBIG},
      {"disk full",
       [&] {
         // The child gets its own mount namespace, and private propagation from the root down
         // keeps the small file system from appearing in the parent. It goes away with the child.
         // All this needs privileges, and without them the case is reported as not tried.
         if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
             mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=16k,mode=0755") != 0)
           return false;
         // The mount hides the file that the parent wrote, so the old text is written again inside
         // it, while there is still room.
         write_file(path_, before);
         std::ofstream filler(folder / "filler", std::ios::binary);
         const std::string block(512, 'x');
         // Fills the space 512 bytes at a time. The flush makes each block reach the file system,
         // so the loop ends when the disk is full and not when a buffer is.
         while (filler.write(block.data(), block.size()) && filler.flush()) {
         }
         return true;
       },
       ENOSPC},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    write_file(path_, before);
    // A report left by the previous case could otherwise stand in for one that this child failed
    // to write.
    fs::remove(report);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // 77 tells the parent that the condition could not be set up, apart from 0 for a finished
      // report.
      if (!c.hinder()) _exit(77);
      cfg_state.tlsenroll = 1;
      cfg_state.cclient = CFG_STATE_ENABLED;
      const tsxr_u32 status = cfg_state_save();
      rlimit limit{};
      getrlimit(RLIMIT_FSIZE, &limit);
      // Raises the soft limit back to the hard one, since the report is longer than 24 bytes and
      // would be cut too.
      limit.rlim_cur = limit.rlim_max;
      setrlimit(RLIMIT_FSIZE, &limit);
      std::ofstream out(report);
      out << status << "\n";
      // The details of the last failed write are kept in the process that made it, so they must be
      // fetched here and not in the parent.
      for (const std::string &arg : cfg_state_status_args(status)) out << arg << "\n";
      out << (read_file(path_) == before ? "old file whole" : "old file changed") << "\n";
      for (const auto &e : fs::directory_iterator(folder))
        if (e.path().filename() != "filler") out << e.path().filename().string() << "\n";
      out.close();
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    if (WEXITSTATUS(status) == 77) {
      std::cout << c.what << ": cannot be made on this machine, not tried\n";
      continue;
    }
    // The named step is the writing and not the creation: in both cases the new copy could be
    // created, but its text did not fit. The single name at the end shows that the save removed
    // its own copy, with no lock taken.
    const std::string expected = std::to_string(CFG_STATE_WRITE_FAILED) + "\n" + path_.string() +
                                 "\nwriting its new copy\n" + strerror(c.error) +
                                 "\nold file whole\nTSXRRTEConfigured\n";
    EXPECT_EQ(read_file(report), expected);
  }
}

TEST_F(StateFile, OneRunHoldsTheLock) {
  ASSERT_EQ(cfg_state_lock(), 0u);
  EXPECT_TRUE(cfg_state_locked());
  // flock locks belong to an open file description, so a second open in the same process contends
  // just as another program would.
  int other = open((path_.string() + ".lock").c_str(), O_RDWR);
  ASSERT_GE(other, 0);
  EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0);
  cfg_state_unlock();
  // Now another holds it: the wait ends without the lock, saying so.
  ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
  // 200 ms instead of the default 30 seconds, because the other descriptor holds the lock for the
  // whole wait.
  EXPECT_EQ(cfg_state_lock(200), CFG_STATE_BUSY);
  EXPECT_FALSE(cfg_state_locked());
  // Closing the last descriptor of that open file drops its lock, so the next attempt succeeds.
  close(other);
  EXPECT_EQ(cfg_state_lock(200), 0u);
  // Only root may open the lock file, so no other user can hold the lock.
  struct stat st {};
  ASSERT_EQ(stat((path_.string() + ".lock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Root is not held back by mode bits, so the refusal can be seen only as another user.
  if (tsxr_test::can_switch_users()) {
    // The folders open to all, as an installation's are: only the file's mode keeps nobody out.
    fs::permissions(tmp_.path(), fs::perms(0755));
    fs::permissions(path_.parent_path(), fs::perms(0755));
    const std::string lock = path_.string() + ".lock";
    // EACCES is demanded by name, since a wrong path would make open fail too, with ENOENT.
    EXPECT_EQ(tsxr_test::run_as_nobody([&] { return open(lock.c_str(), O_RDONLY) < 0 && errno == EACCES ? 0 : 1; }), 0);
  }
}

// A lock file that an older run left open to all, which nobody may have opened and locked
// already, is made anew rather than waited on: the state's lock and the swaps' lock.
TEST_F(StateFile, NoOtherUserCanHoldTheConfigurationLocks) {
  if (!tsxr_test::can_switch_users()) GTEST_SKIP() << "needs root and the account nobody";
  fs::permissions(tmp_.path(), fs::perms(0755));
  fs::permissions(path_.parent_path(), fs::perms(0755));
  const fs::path state_lock = path_.string() + ".lock";
  const fs::path swap_lock = tmp_.path() / CFG_SWAP_LOCK_FILE;
  for (const fs::path &lock : {state_lock, swap_lock}) {
    write_file(lock, "");
    // Read permission is enough for another user to open the file and flock it, so 0644 already
    // lets anyone block a run.
    ASSERT_EQ(chmod(lock.c_str(), 0644), 0);
  }
  tsxr_test::LockEverything nobody(path_.parent_path());
  // Without this check, locks that nobody had ever held would pass the test as well.
  ASSERT_TRUE(nobody.walked());
  EXPECT_EQ(cfg_state_lock(2000), 0u);
  CfgFileLock swap;
  const std::string library = (tmp_.path() / "lib/libxrm.so.1").string();
  EXPECT_TRUE(cfg_swap_take_turn(tmp_.path().string(), CfgLibraryFolder(library, tmp_.path()), library, &swap));
  for (const fs::path &lock : {state_lock, swap_lock}) {
    struct stat st {};
    // lstat judges the entry itself and not the target of a link, and the mask 07777 takes in the
    // set-id and sticky bits.
    ASSERT_EQ(lstat(lock.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u) << lock;
  }
}

TEST_F(StateFile, AFolderOthersMayWriteIsRefused) {
  const std::string before =
      "[tsxr]\nversion = 1\ntlsenroll = config\nserver = enabled\ncclient = unconfig\njclient = unconfig\n";
  write_file(path_, before);
  // Anyone could swap the file or plant the lock's name in such a folder: it is not used.
  ASSERT_EQ(chmod(path_.parent_path().c_str(), 01777), 0);
  // The sticky bit stops others from removing the file but not from creating names, so the folder
  // is refused all the same. The status is not CFG_STATE_BUSY, as no other run is involved.
  EXPECT_EQ(cfg_state_lock(200), CFG_STATE_OPEN_FAILED);
  EXPECT_FALSE(fs::exists(path_.string() + ".lock"));
  EXPECT_EQ(cfg_state_load(), CFG_STATE_OPEN_FAILED);
  cfg_state.cclient = CFG_STATE_ENABLED;
  EXPECT_EQ(cfg_state_save(), CFG_STATE_WRITE_FAILED);
  const std::vector<std::string> said = cfg_state_status_args(CFG_STATE_WRITE_FAILED);
  ASSERT_EQ(said.size(), 3u);
  EXPECT_EQ(said[0], path_.string());
  EXPECT_EQ(said[1], "checking its folder");
  // The reason is a text about the folder and not a plain system message, so only the folder's
  // name is looked for in it.
  EXPECT_NE(said[2].find(path_.parent_path().string()), std::string::npos) << said[2];
  EXPECT_EQ(read_file(path_), before);
  EXPECT_EQ(std::distance(fs::directory_iterator(path_.parent_path()), fs::directory_iterator()), 1);

  // Once the folder is closed to others the same calls succeed in the same process, so an earlier
  // refusal is not remembered.
  ASSERT_EQ(chmod(path_.parent_path().c_str(), 0755), 0);
  EXPECT_EQ(cfg_state_lock(200), 0u);
  EXPECT_EQ(cfg_state_save(), 0u);
  EXPECT_NE(read_file(path_), before);
}

TEST_F(StateFile, QueueManagerList) {
  // Adding compares names exactly, so "qm2" and "QM2" are both kept. Finding and removing ignore
  // case and take the first match.
  for (const char *name : {"QM1", "qm2", "QM3", "QM2"}) EXPECT_EQ(cfg_state_add_qmgr(name), 0u);
  // Gives 1, the place of "qm2", although the exact spelling stands at 3.
  EXPECT_EQ(cfg_state_find_qmgr("QM2"), 1);
  EXPECT_EQ(cfg_state_find_qmgr("QM9"), -1);
  cfg_state_remove_qmgr("Qm2");
  EXPECT_EQ(cfg_state.qmgrs, (std::vector<std::string>{"QM1", "QM3", "QM2"}));
  cfg_state_remove_qmgr("QM9");
  EXPECT_EQ(cfg_state.qmgrs.size(), 3u);
  // A queue manager listed already (deleted ones stay listed) is not listed twice, here or
  // in the file.
  EXPECT_EQ(cfg_state_add_qmgr("QM3"), 0u);
  EXPECT_EQ(cfg_state.qmgrs, (std::vector<std::string>{"QM1", "QM3", "QM2"}));
  cfg_state.tlsenroll = 1;
  ASSERT_EQ(cfg_state_save(), 0u);
  // The first and the last position agree only if the line does not occur twice.
  EXPECT_EQ(read_file(path_).find("QM3 = config"), read_file(path_).rfind("QM3 = config"));
  cfg_state_clear_qmgrs();
  EXPECT_TRUE(cfg_state.qmgrs.empty());
}

TEST(StatePredicates, Table) {
  constexpr CfgCompState U = CFG_STATE_UNCONFIG, C = CFG_STATE_CONFIG, E = CFG_STATE_ENABLED;
  // Being last configured looks neither at tlsenroll nor at whether the component itself is
  // configured: the rows {0, C, U, U, 1} and {1, U, U, U, 2} both give 1. For components 0 and 4
  // even "none enabled" gives 0, so a 0 there does not mean that something is enabled.
  const struct {
    tsxr_u32 tls;
    CfgCompState server, cclient, jclient;
    int component;
    int configured, enabled, only_enabled, none_enabled, last_configured;
  } cases[] = {
      {1, C, U, U, 1, 1, 0, 0, 1, 1}, {1, E, U, U, 1, 1, 1, 1, 0, 0},  // enabled: not the last configured
      {1, C, U, C, 1, 1, 0, 0, 1, 0},                                  // the JMS client is configured too
      {0, C, U, U, 1, 0, 0, 0, 1, 1},                                  // no SSL registration: not configured
      {1, E, E, U, 2, 1, 1, 0, 0, 0}, {1, U, U, E, 3, 1, 1, 1, 0, 0},
      {1, U, U, U, 2, 0, 0, 0, 1, 1}, {1, U, U, U, 0, 0, 0, 0, 0, 0},  // outside 1 to 3
      {1, E, E, E, 4, 0, 0, 0, 0, 0},
  };
  for (const auto &c : cases) {
    cfg_state = CfgState();
    cfg_state.tlsenroll = c.tls;
    cfg_state.server = c.server;
    cfg_state.cclient = c.cclient;
    cfg_state.jclient = c.jclient;
    // The distance from the start of the table is the row's index, which a failure prints.
    std::string row = std::to_string(&c - cases);
    EXPECT_EQ(cfg_state_is_configured(c.component), c.configured) << row;
    EXPECT_EQ(cfg_state_is_enabled(c.component), c.enabled) << row;
    EXPECT_EQ(cfg_state_is_only_enabled(c.component), c.only_enabled) << row;
    EXPECT_EQ(cfg_state_none_enabled(c.component), c.none_enabled) << row;
    EXPECT_EQ(cfg_state_is_last_configured(c.component), c.last_configured) << row;
  }
  cfg_state = CfgState();
  EXPECT_EQ(cfg_state_ssl_unconfigured(), 1);
  EXPECT_EQ(cfg_state_fewer_than_two_configured(), 1);
  // An enabled component counts as configured, so server and jclient make two. tlsenroll is still
  // 0, so this count does not depend on the registration.
  cfg_state.server = CFG_STATE_ENABLED;
  cfg_state.jclient = CFG_STATE_CONFIG;
  EXPECT_EQ(cfg_state_fewer_than_two_configured(), 0);
  cfg_state = CfgState();
}

}  // namespace
