#include "xfile.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tsxr_test_files.h"
#include "tsxr_test_plant.h"
#include "tsxr_test_tempdir.h"
#include "tsxr_test_users.h"

namespace {

namespace fs = std::filesystem;
using tsxr_test::read_file;
using tsxr_test::TempDir;
using tsxr_test::write_file;

// Files in one folder, as a local user without rights leaves them there.
class XfileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(dir_.create("xfile"));
    write_file(dir_.file("secret"), "root's own\n");
  }
  std::string at(const std::string &name) const { return dir_.file(name); }

  TempDir dir_;
};

TEST_F(XfileTest, OpensOrCreatesTheOpenersOwnRegularFile) {
  int fd = xfile_open(at("new.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0640);
  ASSERT_GE(fd, 0) << strerror(errno);
  EXPECT_EQ(write(fd, "a", 1), 1);
  EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << "handed back blocking";
  EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  close(fd);

  fd = xfile_open(at("new.log").c_str(), O_WRONLY | O_APPEND, 0);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(write(fd, "b", 1), 1);
  close(fd);
  EXPECT_EQ(read_file(at("new.log")), "ab");

  fd = xfile_open(at("new.log").c_str(), O_WRONLY | O_TRUNC, 0);
  ASSERT_GE(fd, 0);
  close(fd);
  EXPECT_EQ(read_file(at("new.log")), "");
}

TEST_F(XfileTest, RefusesWhatIsPlantedUnderTheName) {
  ASSERT_EQ(symlink(at("secret").c_str(), at("link.log").c_str()), 0);
  ASSERT_EQ(symlink(at("nowhere").c_str(), at("dangling.log").c_str()), 0);
  ASSERT_EQ(mkfifo(at("fifo.log").c_str(), 0666), 0);
  ASSERT_EQ(link(at("secret").c_str(), at("hardlink.log").c_str()), 0);
  struct Case {
    const char *what;
    std::string name;
    int flags;
    int error;
  };
  const Case cases[] = {
      {"a link to another file", "link.log", O_WRONLY | O_APPEND | O_CREAT | O_TRUNC, ELOOP},
      {"a link to a missing file", "dangling.log", O_WRONLY | O_CREAT, ELOOP},
      {"a FIFO opened for writing", "fifo.log", O_WRONLY | O_APPEND | O_CREAT, ENXIO},
      {"a FIFO opened for reading", "fifo.log", O_RDONLY, EINVAL},
      {"a second name of another file", "hardlink.log", O_WRONLY | O_APPEND | O_TRUNC, EPERM},
  };
  for (const Case &c : cases) {
    errno = 0;
    int fd = xfile_open(at(c.name).c_str(), c.flags, 0600);
    EXPECT_EQ(fd, -1) << c.what;
    EXPECT_EQ(errno, c.error) << c.what;
    if (fd >= 0) close(fd);
    // Reading another user's file refuses the same names.
    if (c.flags != O_RDONLY && c.name != "link.log" && c.name != "hardlink.log") continue;
    errno = 0;
    fd = xfile_open_read(at(c.name).c_str());
    EXPECT_EQ(fd, -1) << c.what << ", for reading";
    EXPECT_EQ(errno, c.error == ENXIO ? EINVAL : c.error) << c.what << ", for reading";
    if (fd >= 0) close(fd);
  }
  EXPECT_EQ(read_file(at("secret")), "root's own\n") << "nothing written or truncated through a name";
  EXPECT_FALSE(fs::exists(at("nowhere")));
}

// A configuration file that root's programs read: a regular file, directly or through a link
// the administrator made; anything else under the name is refused at once, never waited on
// or read without end.
TEST_F(XfileTest, OpenRegularTakesRegularFilesOnlyWithoutBlocking) {
  ASSERT_EQ(symlink(at("secret").c_str(), at("link.conf").c_str()), 0);
  ASSERT_EQ(symlink("/dev/zero", at("zero.conf").c_str()), 0);
  ASSERT_EQ(mkfifo(at("fifo.conf").c_str(), 0666), 0);
  ASSERT_EQ(mkdir(at("folder.conf").c_str(), 0755), 0);
  struct Case {
    const char *what;
    std::string name;
    int flags;
    int error;  // 0: opened
  };
  const Case cases[] = {
      {"a regular file", "secret", O_RDONLY, 0},
      {"a regular file for reading and writing", "secret", O_RDWR, 0},
      {"a link to a regular file", "link.conf", O_RDONLY, 0},
      {"a link to an endless device", "zero.conf", O_RDONLY, EINVAL},
      {"a FIFO without a writer", "fifo.conf", O_RDONLY, EINVAL},
      {"a FIFO for reading and writing", "fifo.conf", O_RDWR, EINVAL},
      {"a folder", "folder.conf", O_RDONLY, EINVAL},
      {"a missing file", "missing.conf", O_RDONLY, ENOENT},
      {"a request to create", "new.conf", O_RDWR | O_CREAT, EINVAL},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    errno = 0;
    int fd = xfile_open_regular(at(c.name).c_str(), c.flags);
    if (c.error) {
      EXPECT_EQ(fd, -1);
      EXPECT_EQ(errno, c.error);
      if (fd >= 0) close(fd);
      continue;
    }
    ASSERT_GE(fd, 0) << strerror(errno);
    EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << "handed back blocking";
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    char first = 0;
    EXPECT_EQ(read(fd, &first, 1), 1);
    EXPECT_EQ(first, 'r');
    close(fd);
  }
  EXPECT_FALSE(fs::exists(at("new.conf")));
}

TEST_F(XfileTest, RefusesAndLeavesAnotherUsersFile) {
  if (!tsxr_test::can_switch_users()) GTEST_SKIP() << "needs root and the account nobody";
  ASSERT_EQ(chmod(dir_.path().c_str(), 01777), 0);
  // nobody leaves a file of his own where root's tool will write its log.
  ASSERT_EQ(tsxr_test::run_as_nobody([&] {
              int fd = open(at("tool.log").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
              return fd >= 0 && write(fd, "his\n", 4) == 4 ? 0 : 1;
            }),
            0);
  errno = 0;
  EXPECT_EQ(xfile_open(at("tool.log").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_TRUNC, 0600), -1);
  EXPECT_EQ(errno, EPERM);
  EXPECT_EQ(read_file(at("tool.log")), "his\n");
  // Read, his file is his to trust or not.
  int fd = xfile_open_read(at("tool.log").c_str());
  ASSERT_GE(fd, 0) << strerror(errno);
  char text[8] = {};
  EXPECT_EQ(read(fd, text, sizeof text), 4);
  close(fd);
}

// A program of root's opening its log in a folder all may write: whatever another user planted
// under the name gives way to a new file of root's, a folder with all it holds, and nothing
// goes through it.
TEST_F(XfileTest, RootTakesBackANamePlantedForItsLog) {
  if (!tsxr_test::can_switch_users()) GTEST_SKIP() << "needs root and the account nobody";
  ASSERT_EQ(chmod(dir_.path().c_str(), 01777), 0);
  ASSERT_EQ(tsxr_test::run_as_nobody([&] {
              int fd = open(at("file.log").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
              bool planted = fd >= 0 && write(fd, "his\n", 4) == 4 && close(fd) == 0 &&
                             symlink(at("secret").c_str(), at("link.log").c_str()) == 0 &&
                             mkfifo(at("fifo.log").c_str(), 0666) == 0 && mkdir(at("folder.log").c_str(), 0777) == 0 &&
                             mkdir(at("full.log").c_str(), 0777) == 0 &&
                             mkdir(at("full.log/inner").c_str(), 0777) == 0 &&
                             symlink(at("secret").c_str(), at("full.log/inner/link").c_str()) == 0 &&
                             symlink(dir_.path().c_str(), at("full.log/up").c_str()) == 0 &&
                             mkfifo(at("full.log/fifo").c_str(), 0666) == 0 && chmod(at("full.log").c_str(), 0) == 0;
              return planted ? 0 : 1;
            }),
            0);
  ASSERT_EQ(link(at("secret").c_str(), at("hardlink.log").c_str()), 0);
  const struct {
    const char *what;
    const char *name;
  } cases[] = {
      {"another user's file", "file.log"},
      {"a link to root's file", "link.log"},
      {"a FIFO", "fifo.log"},
      {"a second name of root's file", "hardlink.log"},
      {"an empty folder", "folder.log"},
      {"a closed folder holding a folder, links and a FIFO", "full.log"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = at(c.name);
    const int fd = xfile_open_reclaiming(name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_TRUNC, 0640);
    ASSERT_GE(fd, 0) << strerror(errno);
    EXPECT_EQ(write(fd, "root's log\n", 11), 11);
    struct stat st{};
    ASSERT_EQ(fstat(fd, &st), 0);
    close(fd);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(read_file(name), "root's log\n");
    // The log now at the name is root's own: a later run opens that same file and appends.
    const int again = xfile_open_reclaiming(name.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0640);
    ASSERT_GE(again, 0) << strerror(errno);
    EXPECT_EQ(write(again, "next run\n", 9), 9);
    struct stat reopened{};
    ASSERT_EQ(fstat(again, &reopened), 0);
    close(again);
    EXPECT_EQ(reopened.st_ino, st.st_ino);
    EXPECT_EQ(read_file(name), "root's log\nnext run\n");
  }
  EXPECT_EQ(read_file(at("secret")), "root's own\n") << "nothing written through a planted name";
  // What stood there is gone, with all it held, and nothing a link led to.
  std::vector<std::string> names;
  for (const auto &entry : fs::directory_iterator(dir_.path())) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"fifo.log", "file.log", "folder.log", "full.log", "hardlink.log",
                                             "link.log", "secret"}));

  // Only a file it may create is taken back.
  ASSERT_EQ(symlink(at("secret").c_str(), at("again.log").c_str()), 0);
  errno = 0;
  EXPECT_EQ(xfile_open_reclaiming(at("again.log").c_str(), O_WRONLY | O_APPEND, 0), -1);
  EXPECT_EQ(errno, ELOOP);
  EXPECT_TRUE(fs::is_symlink(at("again.log")));
}

// A folder nobody planted for root's log and keeps filling (files, links to root's file,
// folders, and folders within folders deeper than any removal goes) holds root's program up
// only for a fixed amount of removal: its open returns while he goes on, its records are in its
// file at the name, nothing a link led to is touched, and what is left of his folder lies under
// an unforeseeable name, where a later run does not trip over it.
TEST_F(XfileTest, FolderKeptFillingDoesNotHoldUpTheTakeBack) {
  if (!tsxr_test::can_switch_users()) GTEST_SKIP() << "needs root and the account nobody";
  ASSERT_EQ(chmod(dir_.path().c_str(), 01777), 0);
  const std::string name = at("busy.log"), secret = at("secret");
  ASSERT_NO_FATAL_FAILURE(tsxr_test::plant_as_nobody(name, tsxr_test::Planted::folder, secret));
  // Each filler goes round names of his own, so that what he keeps adding stays bounded; the
  // first also keeps a chain of folders within folders made again wherever it is cut.
  constexpr int kFillers = 3, kNamesEach = 1000, kChain = 24;
  std::vector<pid_t> fillers;
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  for (int i = 0; i < kFillers; ++i) {
    const pid_t pid = tsxr_test::start_as("nobody", [&, i] {
      close(ready[0]);
      std::vector<int> chain(kChain + 1, -1);
      chain[0] = open(name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (chain[0] < 0) return 1;
      const auto keep_chain = [&] {
        for (int k = 1; k <= kChain; ++k) {
          mkdirat(chain[k - 1], "c", 0777);
          const int next = openat(chain[k - 1], "c", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
          if (chain[k] >= 0) close(chain[k]);
          chain[k] = next;
          if (next < 0) return;
        }
      };
      for (int n = 0, pass = 0;; n = (n + 1) % kNamesEach) {
        if (i == 0) keep_chain();
        char entry[32];
        snprintf(entry, sizeof entry, "%c%d", 'a' + i, n);
        switch (n % 3) {
          case 0: {
            const int fd = openat(chain[0], entry, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd >= 0) close(fd);
            break;
          }
          case 1:
            symlinkat(secret.c_str(), chain[0], entry);
            break;
          default:
            mkdirat(chain[0], entry, 0777);
        }
        if (n == kNamesEach - 1 && pass++ == 0 && write(ready[1], "x", 1) != 1) return 2;
      }
    });
    ASSERT_GT(pid, 0);
    fillers.push_back(pid);
  }
  close(ready[1]);
  const auto stop_fillers = [&] {
    for (pid_t pid : fillers) kill(pid, SIGKILL);
    for (pid_t pid : fillers) waitpid(pid, nullptr, 0);
    fillers.clear();
  };
  char byte = 0;
  for (int i = 0; i < kFillers; ++i) {
    if (read(ready[0], &byte, 1) != 1) {
      stop_fillers();
      FAIL() << "a filler stopped before a full pass";
    }
  }
  close(ready[0]);

  const pid_t opener = tsxr_test::start_as("root", [&] {
    const int fd = xfile_open_reclaiming(name.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0640);
    if (fd < 0) return 1;
    const bool written = write(fd, "root's records\n", 15) == 15;
    return close(fd) == 0 && written ? 0 : 2;
  });
  // Far beyond what the bounded removal takes: only a removal without end reaches it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  int status = 0;
  pid_t ended = 0;
  while (opener > 0 && (ended = waitpid(opener, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  bool fillers_running = true;
  for (pid_t pid : fillers) fillers_running = fillers_running && waitpid(pid, nullptr, WNOHANG) == 0;
  if (opener > 0 && ended == 0) {
    kill(opener, SIGKILL);
    waitpid(opener, nullptr, 0);
  }
  stop_fillers();
  ASSERT_GT(opener, 0);
  ASSERT_EQ(ended, opener) << "root's open was still removing what nobody kept adding";
  EXPECT_TRUE(fillers_running) << "the open returned only once nobody stopped";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  struct stat st{};
  ASSERT_EQ(lstat(name.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(read_file(name), "root's records\n");
  EXPECT_EQ(read_file(secret), "root's own\n") << "nothing written or removed through a planted link";
  // Nothing of root's is left beside the log: what is left is nobody's, under a name of the
  // form the take-back gives what it displaces.
  for (const auto &entry : fs::directory_iterator(dir_.path())) {
    const std::string file = entry.path().filename();
    if (file == "secret" || file == "busy.log") continue;
    EXPECT_TRUE(file.starts_with(".busy.log.") && file.ends_with(".new")) << file;
    ASSERT_EQ(lstat(entry.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, tsxr_test::nobody_uid()) << file;
  }

  // A later run, the name planted again, takes it back beside what was left.
  ASSERT_EQ(unlink(name.c_str()), 0);
  ASSERT_NO_FATAL_FAILURE(tsxr_test::plant_as_nobody(name, tsxr_test::Planted::folder, secret));
  const int fd = xfile_open_reclaiming(name.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0640);
  ASSERT_GE(fd, 0) << strerror(errno);
  ASSERT_EQ(fstat(fd, &st), 0);
  close(fd);
  EXPECT_TRUE(S_ISREG(st.st_mode) && st.st_uid == 0u);
}

// A program of another user's never takes a name from its owner, not even in a folder of its own.
TEST_F(XfileTest, OnlyRootTakesBackAName) {
  if (!tsxr_test::can_switch_users()) GTEST_SKIP() << "needs root and the account nobody";
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  const std::string his = at("his");
  ASSERT_EQ(mkdir(his.c_str(), 0755), 0);
  ASSERT_EQ(chown(his.c_str(), tsxr_test::nobody_uid(), tsxr_test::nobody_gid()), 0);
  write_file(his + "/tool.log", "root's\n");
  EXPECT_EQ(tsxr_test::run_as_nobody([&] {
              int fd = xfile_open_reclaiming((his + "/tool.log").c_str(), O_WRONLY | O_APPEND | O_CREAT, 0640);
              return fd == -1 ? 0 : 1;
            }),
            0);
  struct stat st{};
  ASSERT_EQ(stat((his + "/tool.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(read_file(his + "/tool.log"), "root's\n");
}

TEST_F(XfileTest, ReplacementTakesThePlaceOfWhateverStoodThere) {
  ASSERT_EQ(symlink(at("secret").c_str(), at("by-link").c_str()), 0);
  ASSERT_EQ(mkfifo(at("by-fifo").c_str(), 0666), 0);
  mode_t old_mask = umask(077);
  for (const char *name : {"by-link", "by-fifo", "fresh"}) {
    ASSERT_EQ(xfile_replace(at(name).c_str(), "new\n", 4, 0644), 0) << name << ": " << strerror(errno);
    struct stat st;
    ASSERT_EQ(lstat(at(name).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << name;
    EXPECT_EQ(st.st_mode & 07777, 0644u) << name << ": the mode asked for, whatever the umask";
    EXPECT_EQ(read_file(at(name)), "new\n") << name;
  }
  umask(old_mask);
  EXPECT_EQ(read_file(at("secret")), "root's own\n");
  for (const auto &entry : fs::directory_iterator(dir_.path()))
    EXPECT_EQ(entry.path().filename().string().find(".new"), std::string::npos) << entry.path();
}

TEST_F(XfileTest, ReplacementNotCommittedLeavesTheOldFileAlone) {
  write_file(at("state"), "old\n");
  {
    XfileReplacement replacement(at("state"), 0600);
    ASSERT_GE(replacement.fd(), 0);
    ASSERT_TRUE(replacement.write("half", 4));
  }
  EXPECT_EQ(read_file(at("state")), "old\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 2) << "no file left behind";

  errno = 0;
  EXPECT_EQ(xfile_replace(at("missing-folder/state").c_str(), "x", 1, 0600), -1);
  EXPECT_EQ(errno, ENOENT);
}

// Names planted beforehand beside the target, as many as another user likes, in any pattern
// the replacement's temporary name could be guessed from, do not stop it.
TEST_F(XfileTest, ReplacementIsNotStoppedByNamesPlantedBesideIt) {
  for (unsigned n = 0; n < 3000; ++n)
    write_file(at(".dump." + std::to_string(getpid()) + "." + std::to_string(n) + ".new"), "planted");
  ASSERT_EQ(xfile_replace(at("dump").c_str(), "new\n", 4, 0640), 0) << strerror(errno);
  EXPECT_EQ(read_file(at("dump")), "new\n");
  size_t entries = std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator());
  EXPECT_EQ(entries, 3002u) << "the secret, the planted names and the file; no temporary left";
}

}  // namespace
