// The files behind the roots: concurrent writers, per-user privacy, damaged files.
#include "tsxr_test_files.h"
#include "tsxr_test_lock_all.h"
#include "tsxr_test_users.h"
#include "xreg.h"
#include "xreg_sandbox.h"
#include "xreg_store.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;
using XregStore = RegistrySandbox;

using tsxr_test::read_file;

// "<prefix><who>-<i>", or "<prefix><who>" when i is negative.
std::string numbered(const char *prefix, int who, int i) {
  char buf[64];
  if (i < 0)
    snprintf(buf, sizeof buf, "%s%d", prefix, who);
  else
    snprintf(buf, sizeof buf, "%s%d-%d", prefix, who, i);
  return buf;
}

mode_t mode_of(const fs::path &path) {
  struct stat st;
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST_F(XregStore, ConcurrentWritersInSeveralProcessesLoseNothing) {
  constexpr int kWriters = 4, kValuesEach = 25;
  std::vector<pid_t> children;
  for (int w = 0; w < kWriters; ++w) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Each writer also adds and removes keys of its own, so whole-file rewrites race.
      int failures = 0;
      std::string own = numbered("Shared\\Writer", w, -1);
      for (int i = 0; i < kValuesEach; ++i) {
        xreg_key *key = nullptr;
        failures += xreg_create_key(XREG_LOCAL_MACHINE, "Shared", &key) != XREG_OK;
        std::string name = numbered("w", w, i);
        failures += xreg_set_value(key, name.c_str(), XREG_SZ, name.c_str(), name.size() + 1) != XREG_OK;
        xreg_close_key(key);
        failures += xreg_create_key(XREG_LOCAL_MACHINE, own.c_str(), nullptr) != XREG_OK;
        failures += xreg_delete_key(XREG_LOCAL_MACHINE, own.c_str()) != XREG_OK;
      }
      _exit(failures == 0 ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  xreg_key *key = nullptr;
  ASSERT_EQ(xreg_open_key(XREG_LOCAL_MACHINE, "Shared", XREG_ACCESS_READ, &key), XREG_OK);
  uint32_t values = 0, subkeys = 0;
  ASSERT_EQ(xreg_query_info(key, &subkeys, &values, nullptr, nullptr), XREG_OK);
  EXPECT_EQ(values, static_cast<uint32_t>(kWriters * kValuesEach));
  EXPECT_EQ(subkeys, 0u);
  for (int w = 0; w < kWriters; ++w) {
    for (int i = 0; i < kValuesEach; ++i) {
      std::string name = numbered("w", w, i);
      char data[16];
      size_t size = sizeof data;
      ASSERT_EQ(xreg_get_value(key, name.c_str(), nullptr, data, &size), XREG_OK) << name;
      EXPECT_STREQ(data, name.c_str());
    }
  }
  xreg_close_key(key);
  // Every temporary file was renamed into place.
  for (const auto &entry : fs::directory_iterator(root_))
    EXPECT_TRUE(entry.path().filename() == "machine.reg" || entry.path().filename() == "machine.lock") << entry.path();
}

TEST_F(XregStore, ThreadsSharingOneHandleLoseNothing) {
  constexpr int kThreads = 4, kValuesEach = 25;
  xreg_key *key = nullptr;
  ASSERT_EQ(xreg_create_key(XREG_CURRENT_USER, "Shared", &key), XREG_OK);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kValuesEach; ++i) {
        std::string name = numbered("t", t, i);
        if (xreg_set_value(key, name.c_str(), XREG_BINARY, name.data(), name.size()) != XREG_OK) ++failures;
        uint32_t count = 0;
        if (xreg_query_info(key, nullptr, &count, nullptr, nullptr) != XREG_OK) ++failures;
      }
    });
  }
  for (auto &thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  uint32_t count = 0;
  ASSERT_EQ(xreg_query_info(key, nullptr, &count, nullptr, nullptr), XREG_OK);
  EXPECT_EQ(count, static_cast<uint32_t>(kThreads * kValuesEach));
  xreg_close_key(key);
}

TEST_F(XregStore, PerUserRootIsPrivateAndSeparate) {
  xreg_key *key = nullptr;
  ASSERT_EQ(xreg_create_key(XREG_CURRENT_USER, "SOFTWARE\\Kestova\\TSXR\\5.1", &key), XREG_OK);
  ASSERT_EQ(xreg_set_value(key, "user", XREG_SZ, "secret", 7), XREG_OK);
  xreg_close_key(key);

  fs::path dir = root_ / "users" / std::to_string(geteuid());
  EXPECT_EQ(mode_of(dir), 0700u);
  EXPECT_EQ(mode_of(dir / "user.reg"), 0600u);
  EXPECT_EQ(mode_of(dir / "user.lock"), 0600u);
  EXPECT_EQ(xreg_open_key(XREG_LOCAL_MACHINE, "SOFTWARE\\Kestova\\TSXR\\5.1", XREG_ACCESS_READ, &key),
            XREG_ERR_NOT_FOUND);

  ASSERT_EQ(xreg_create_key(XREG_LOCAL_MACHINE, "Public", nullptr), XREG_OK);
  EXPECT_EQ(mode_of(root_ / "machine.reg"), 0644u);
}

TEST_F(XregStore, PerUserStoreOpenToOthersIsRefused) {
  ASSERT_EQ(xreg_create_key(XREG_CURRENT_USER, "K", nullptr), XREG_OK);
  fs::path dir = root_ / "users" / std::to_string(geteuid());
  xreg_key *key = nullptr;

  ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
  EXPECT_EQ(xreg_open_key(XREG_CURRENT_USER, "K", XREG_ACCESS_READ, &key), XREG_ERR_ACCESS_DENIED);
  EXPECT_EQ(xreg_create_key(XREG_CURRENT_USER, "K2", nullptr), XREG_ERR_ACCESS_DENIED);
  ASSERT_EQ(chmod(dir.c_str(), 0700), 0);

  ASSERT_EQ(chmod((dir / "user.reg").c_str(), 0640), 0);
  EXPECT_EQ(xreg_open_key(XREG_CURRENT_USER, "K", XREG_ACCESS_READ, &key), XREG_ERR_ACCESS_DENIED);
  ASSERT_EQ(chmod((dir / "user.reg").c_str(), 0600), 0);

  if (geteuid() == 0) {  // only root can hand the folder to someone else
    // Someone else's folder is never the user's: neither read nor written.
    ASSERT_EQ(lchown(dir.c_str(), 65534, 65534), 0);
    EXPECT_EQ(xreg_open_key(XREG_CURRENT_USER, "K", XREG_ACCESS_READ, &key), XREG_ERR_NOT_FOUND);
    ASSERT_EQ(xreg_create_key(XREG_CURRENT_USER, "K2", nullptr), XREG_OK);
    EXPECT_TRUE(fs::exists(root_ / "users" / (std::to_string(geteuid()) + ".1") / "user.reg")) << "written beside it";
    ASSERT_EQ(lchown(dir.c_str(), 0, 0), 0);
    fs::remove_all(root_ / "users" / (std::to_string(geteuid()) + ".1"));
  }

  // A file swapped for a link is not followed.
  fs::path elsewhere = sandbox_ / "elsewhere.reg";
  fs::rename(dir / "user.reg", elsewhere);
  fs::create_symlink(elsewhere, dir / "user.reg");
  EXPECT_EQ(xreg_open_key(XREG_CURRENT_USER, "K", XREG_ACCESS_READ, &key), XREG_ERR_ACCESS_DENIED);
}

// The users folder is open to everyone, so anyone may make a folder under another user's
// name first. That user's values keep working, in a folder of the user's own, and stay where
// they are whatever the other user does with the name afterwards.
TEST_F(XregStore, PerUserFolderMadeFirstBySomeoneElseIsNeverTheUsers) {
  if (!tsxr_test::can_switch_users()) GTEST_SKIP() << "needs root and the account nobody";
  ASSERT_EQ(chmod(sandbox_.c_str(), 0755), 0);
  fs::create_directories(root_ / "users");
  ASSERT_EQ(chmod(root_.c_str(), 0755), 0);
  ASSERT_EQ(chmod((root_ / "users").c_str(), 01777), 0);

  // A value set and read back through the per-user root, in this process's user.
  auto set_and_get = [](const char *value) {
    xreg_key *key = nullptr;
    if (xreg_create_key(XREG_CURRENT_USER, "Software\\Login", &key) != XREG_OK) return 1;
    int rc = xreg_set_value(key, "Context", XREG_SZ, value, strlen(value) + 1);
    xreg_close_key(key);
    return rc == XREG_OK ? 0 : 2;
  };
  auto holds = [](const char *value) {
    xreg_key *key = nullptr;
    if (xreg_open_key(XREG_CURRENT_USER, "Software\\Login", XREG_ACCESS_READ, &key) != XREG_OK) return 1;
    char data[64] = {};
    size_t size = sizeof data;
    int rc = xreg_get_value(key, "Context", nullptr, data, &size);
    xreg_close_key(key);
    return rc == XREG_OK && strcmp(data, value) == 0 ? 0 : 2;
  };
  auto mkdir_as_nobody = [](const fs::path &dir) {
    return tsxr_test::run_as_nobody([&] { return mkdir(dir.c_str(), 0700) == 0 ? 0 : 1; });
  };

  // root's name taken by nobody, with the next one too: root's values go beside them.
  const std::string root_uid = std::to_string(geteuid());
  ASSERT_EQ(mkdir_as_nobody(root_ / "users" / root_uid), 0);
  ASSERT_EQ(mkdir_as_nobody(root_ / "users" / (root_uid + ".1")), 0);
  EXPECT_EQ(set_and_get("root's"), 0);
  EXPECT_EQ(holds("root's"), 0);
  EXPECT_EQ(mode_of(root_ / "users" / (root_uid + ".2")), 0700u);
  EXPECT_EQ(mode_of(root_ / "users" / (root_uid + ".2") / "user.reg"), 0600u);
  // Whatever nobody does with the names taken, root's values stay.
  ASSERT_EQ(tsxr_test::run_as_nobody([&] { return rmdir((root_ / "users" / root_uid).c_str()); }), 0);
  EXPECT_EQ(holds("root's"), 0);
  ASSERT_EQ(mkdir_as_nobody(root_ / "users" / root_uid), 0);
  EXPECT_EQ(holds("root's"), 0);

  // nobody's own name taken by another user: nobody's values work all the same.
  ASSERT_EQ(mkdir((root_ / "users" / std::to_string(tsxr_test::nobody_uid())).c_str(), 0700), 0);
  EXPECT_EQ(tsxr_test::run_as_nobody([&] { return set_and_get("nobody's") == 0 && holds("nobody's") == 0 ? 0 : 1; }),
            0);
  EXPECT_EQ(holds("root's"), 0);
}

// The folders of a store shared by several accounts, as an installation lays them out.
void lay_out_shared_store(const fs::path &sandbox, const fs::path &root) {
  ASSERT_EQ(chmod(sandbox.c_str(), 0755), 0);
  fs::create_directories(root / "users");
  ASSERT_EQ(chmod(root.c_str(), 0755), 0);
  ASSERT_EQ(chmod((root / "users").c_str(), 01777), 0);
}

// A value set in a root, and whether it reads back.
int set_value(xreg_root root, const char *value) {
  xreg_key *key = nullptr;
  int rc = xreg_create_key(root, "Software\\Shared", &key);
  if (rc == XREG_OK) rc = xreg_set_value(key, "v", XREG_SZ, value, strlen(value) + 1);
  xreg_close_key(key);
  return rc;
}
std::string get_value(xreg_root root) {
  xreg_key *key = nullptr;
  if (xreg_open_key(root, "Software\\Shared", XREG_ACCESS_READ, &key) != XREG_OK) return "absent";
  char data[64] = {};
  size_t size = sizeof data - 1;
  int rc = xreg_get_value(key, "v", nullptr, data, &size);
  xreg_close_key(key);
  return rc == XREG_OK ? data : "absent";
}

// No one else can hold the lock of root's writes: nobody locks what it can of the store
// (its own root's files, the machine file) and root's writes go through. A lock file that an
// older version left open to all, which nobody may hold already, is replaced, not waited on.
TEST_F(XregStore, NoOtherUserCanHoldTheLockOfRootsWrites) {
  if (!tsxr_test::can_switch_users()) GTEST_SKIP() << "needs root and the account nobody";
  ASSERT_NO_FATAL_FAILURE(lay_out_shared_store(sandbox_, root_));
  for (bool older_lock_files : {false, true}) {
    SCOPED_TRACE(older_lock_files ? "lock files open to all" : "lock files as made");
    ASSERT_EQ(set_value(XREG_LOCAL_MACHINE, "before"), XREG_OK);
    ASSERT_EQ(set_value(XREG_CURRENT_USER, "before"), XREG_OK);
    ASSERT_EQ(tsxr_test::run_as_nobody([] { return set_value(XREG_CURRENT_USER, "nobody's"); }), XREG_OK);
    const fs::path machine_lock = root_ / "machine.lock";
    struct stat old_lock {};
    ASSERT_EQ(stat(machine_lock.c_str(), &old_lock), 0);
    if (older_lock_files) {
      ASSERT_EQ(chmod(machine_lock.c_str(), 0644), 0);
    }

    tsxr_test::LockEverything nobody(root_);
    ASSERT_TRUE(nobody.walked());
    EXPECT_EQ(set_value(XREG_LOCAL_MACHINE, "after"), XREG_OK);
    EXPECT_EQ(set_value(XREG_CURRENT_USER, "after"), XREG_OK);
    EXPECT_EQ(get_value(XREG_LOCAL_MACHINE), "after");
    EXPECT_EQ(get_value(XREG_CURRENT_USER), "after");

    struct stat lock {};
    ASSERT_EQ(lstat(machine_lock.c_str(), &lock), 0);
    EXPECT_EQ(lock.st_mode & 07777, 0600u);
    EXPECT_EQ(lock.st_uid, 0u);
    EXPECT_EQ(lock.st_ino != old_lock.st_ino, older_lock_files) << "a lock file open to all is made anew";
  }
}

// A write that cannot have its lock changes nothing and says which lock: one held by another
// process for the whole (bounded) wait, or one in a folder other users may write.
TEST_F(XregStore, AWriteWithoutItsLockSaysWhichAndChangesNothing) {
  struct Case {
    const char *what;
    xreg_root root;
    int status;
    std::function<std::function<void()>(const fs::path &lock)> hinder;  // gives the undo
  };
  auto held = [](const fs::path &lock) -> std::function<void()> {
    int fd = open(lock.c_str(), O_RDWR | O_CLOEXEC);  // another open file: another holder
    EXPECT_GE(fd, 0);
    EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    return [fd] { close(fd); };
  };
  auto open_folder = [](const fs::path &lock) -> std::function<void()> {
    const fs::path folder = lock.parent_path();
    EXPECT_EQ(chmod(folder.c_str(), 01777), 0);
    return [folder] { chmod(folder.c_str(), 0755); };
  };
  const Case cases[] = {
      {"machine lock held", XREG_LOCAL_MACHINE, XREG_ERR_TIMEOUT, held},
      {"user lock held", XREG_CURRENT_USER, XREG_ERR_TIMEOUT, held},
      {"machine folder open to others", XREG_LOCAL_MACHINE, XREG_ERR_ACCESS_DENIED, open_folder},
  };
  struct ShortLockWait {
    ShortLockWait() { xreg::set_lock_wait_ms(300); }
    ~ShortLockWait() { xreg::set_lock_wait_ms(30000); }
  } short_wait;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(set_value(c.root, "before"), XREG_OK);
    const fs::path folder = c.root == XREG_LOCAL_MACHINE ? root_ : root_ / "users" / std::to_string(geteuid());
    const fs::path lock = folder / (c.root == XREG_LOCAL_MACHINE ? "machine.lock" : "user.lock");
    const fs::path file = folder / (c.root == XREG_LOCAL_MACHINE ? "machine.reg" : "user.reg");
    const std::string text = read_file(file);

    std::function<void()> undo = c.hinder(lock);
    testing::internal::CaptureStderr();
    EXPECT_EQ(set_value(c.root, "during"), c.status);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find(lock.string()), std::string::npos) << said;
    EXPECT_EQ(read_file(file), text);
    undo();

    EXPECT_EQ(set_value(c.root, "after"), XREG_OK);
    EXPECT_EQ(get_value(c.root), "after");
  }
}

// However many folders another user makes under the user's name, the search for the user's
// own looks at a few names: when all of them are taken, the user's writes are refused, naming
// the folder, and a folder of the user's own under a later number is not looked for.
TEST_F(XregStore, PerUserFolderSearchIsBounded) {
  if (!tsxr_test::can_switch_users()) GTEST_SKIP() << "needs root and the account nobody";
  ASSERT_NO_FATAL_FAILURE(lay_out_shared_store(sandbox_, root_));
  const fs::path users = root_ / "users";
  const std::string uid = std::to_string(geteuid());
  ASSERT_EQ(tsxr_test::run_as_nobody([&] {
              int failures = 0;
              for (int n = 0; n <= 50; ++n)
                failures += mkdir((users / (n == 0 ? uid : uid + "." + std::to_string(n))).c_str(), 0700) != 0;
              return failures;
            }),
            0);
  // A folder of root's own past the names looked at, as an unbounded search would find.
  ASSERT_EQ(rmdir((users / (uid + ".50")).c_str()), 0);
  ASSERT_EQ(mkdir((users / (uid + ".50")).c_str(), 0700), 0);

  testing::internal::CaptureStderr();
  EXPECT_EQ(set_value(XREG_CURRENT_USER, "root's"), XREG_ERR_ACCESS_DENIED);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find((users / uid).string()), std::string::npos) << said;
  EXPECT_EQ(get_value(XREG_CURRENT_USER), "absent");
  EXPECT_FALSE(fs::exists(users / (uid + ".50") / "user.reg"));

  // A name given up is the user's from then on.
  ASSERT_EQ(tsxr_test::run_as_nobody([&] { return rmdir((users / (uid + ".3")).c_str()); }), 0);
  EXPECT_EQ(set_value(XREG_CURRENT_USER, "root's"), XREG_OK);
  EXPECT_EQ(get_value(XREG_CURRENT_USER), "root's");
  EXPECT_TRUE(fs::exists(users / (uid + ".3") / "user.reg"));
}

TEST_F(XregStore, DamagedFileIsReportedAndNeverOverwritten) {
  ASSERT_EQ(xreg_create_key(XREG_LOCAL_MACHINE, "K", nullptr), XREG_OK);
  fs::path file = root_ / "machine.reg";
  const std::string damaged[] = {
      "not a registry\n",
      "xreg 1\nval :orphan 1 :00\n",
      "xreg 1\nkey :K\nval :v 1 :0\n",     // odd hex
      "xreg 1\nkey :K\nval :v%4 1 :00\n",  // cut escape
      "xreg 1\nkey :K\nval :v x :00\n",    // type not a number
      "xreg 1\nkey :K\nval :v 4 :0102\n",  // short DWORD
      "xreg 1\nkey :A\\..\\B\n",           // a name the API refuses
      "xreg 1\nkey :K",                    // cut short
  };
  for (const auto &text : damaged) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    xreg_key *key = nullptr;
    EXPECT_EQ(xreg_open_key(XREG_LOCAL_MACHINE, "K", XREG_ACCESS_READ, &key), XREG_ERR_CORRUPT) << text;
    EXPECT_EQ(xreg_create_key(XREG_LOCAL_MACHINE, "K\\New", nullptr), XREG_ERR_CORRUPT) << text;
    EXPECT_EQ(read_file(file), text);
  }
}

TEST_F(XregStore, ChangesByAnotherProcessAreSeen) {
  xreg_key *key = nullptr;
  ASSERT_EQ(xreg_create_key(XREG_LOCAL_MACHINE, "K", &key), XREG_OK);
  ASSERT_EQ(xreg_set_value(key, "v", XREG_SZ, "old", 4), XREG_OK);
  char data[8];
  size_t size = sizeof data;
  ASSERT_EQ(xreg_get_value(key, "v", nullptr, data, &size), XREG_OK);

  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    xreg_key *child = nullptr;
    int rc = xreg_open_key(XREG_LOCAL_MACHINE, "K", XREG_ACCESS_ALL, &child);
    if (rc == XREG_OK) rc = xreg_set_value(child, "v", XREG_SZ, "new", 4);
    _exit(rc == XREG_OK ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  size = sizeof data;
  ASSERT_EQ(xreg_get_value(key, "v", nullptr, data, &size), XREG_OK);
  EXPECT_STREQ(data, "new");
  xreg_close_key(key);
}

// Run as another user when the tests run as root, since root ignores file modes.
TEST_F(XregStore, UnwritableStoreRefusesWritesButStillReads) {
  xreg_key *key = nullptr;
  ASSERT_EQ(xreg_create_key(XREG_LOCAL_MACHINE, "K", &key), XREG_OK);
  ASSERT_EQ(xreg_set_value(key, "v", XREG_SZ, "x", 2), XREG_OK);
  xreg_close_key(key);
  ASSERT_EQ(chmod(sandbox_.c_str(), 0755), 0);
  ASSERT_EQ(chmod(root_.c_str(), 0555), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(10);
    xreg_key *child = nullptr;
    if (xreg_open_key(XREG_LOCAL_MACHINE, "K", XREG_ACCESS_ALL, &child) != XREG_OK) _exit(11);
    char data[4];
    size_t size = sizeof data;
    if (xreg_get_value(child, "v", nullptr, data, &size) != XREG_OK) _exit(12);
    if (xreg_set_value(child, "v", XREG_SZ, "y", 2) != XREG_ERR_ACCESS_DENIED) _exit(13);
    if (xreg_create_key(XREG_LOCAL_MACHINE, "New", nullptr) != XREG_ERR_ACCESS_DENIED) _exit(14);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  chmod(root_.c_str(), 0755);
}

}  // namespace
