// The path guard over files and folders laid out in a temporary folder, with owners and
// write bits of every kind, links out of a guarded folder and a sticky shared folder; and its
// descriptor form, which opens the file once and checks what it opened.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "common/tsxr_path_guard.h"
#include "tsxr_test_files.h"
#include "tsxr_test_tempdir.h"

namespace {

namespace fs = std::filesystem;

constexpr uid_t kOther = 65534;

class PathGuard : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(tmp.create("path-guard"));
    chmod(tmp.path().c_str(), 0755);
    lay_out();
  }
  // <tmp>/base/bin/program, guarded.
  void lay_out() {
    base = tmp.path() / "base";
    fs::remove_all(base);
    fs::create_directories(base / "bin");
    chmod(base.c_str(), 0755);
    chmod((base / "bin").c_str(), 0755);
    tsxr_test::write_file(base / "bin/program", "#!/bin/true\n");
    chmod((base / "bin/program").c_str(), 0755);
  }
  std::string program() const { return (base / "bin/program").string(); }
  tsxr_test::TempDir tmp;
  fs::path base;
};

TEST_F(PathGuard, FolderOrFileOthersMayWriteIsNamed) {
  if (geteuid() != 0) GTEST_SKIP() << "the owners need root";
  struct Case {
    const char *what;
    std::function<void(const fs::path &)> change;
    std::string failure;  // after the base folder; empty: passes
  } cases[] = {
      {"guarded", [](const fs::path &) {}, ""},
      {"folder writable by all", [](const fs::path &b) { chmod((b / "bin").c_str(), 0777); },
       "/bin may be written by every user"},
      {"folder writable by its group", [](const fs::path &b) { chmod(b.c_str(), 0775); },
       " may be written by its group"},
      {"program writable by all", [](const fs::path &b) { chmod((b / "bin/program").c_str(), 0757); },
       "/bin/program may be written by every user"},
      {"program of another user",
       [](const fs::path &b) { ASSERT_EQ(chown((b / "bin/program").c_str(), kOther, 0), 0); },
       "/bin/program belongs to user 65534"},
      {"folder of another user", [](const fs::path &b) { ASSERT_EQ(chown((b / "bin").c_str(), kOther, 0), 0); },
       "/bin belongs to user 65534"},
      {"sticky folder of root", [](const fs::path &b) { chmod((b / "bin").c_str(), 01777); }, ""},
      {"sticky folder of another user",
       [](const fs::path &b) {
         chmod((b / "bin").c_str(), 01777);
         ASSERT_EQ(chown((b / "bin").c_str(), kOther, 0), 0);
       },
       "/bin belongs to user 65534"},
  };
  for (const auto &c : cases) {
    lay_out();
    c.change(base);
    const std::string failure = tsxr_path_guard_failure(program(), 0);
    if (c.failure.empty()) {
      EXPECT_EQ(failure, "") << c.what;
    } else {
      EXPECT_EQ(failure.rfind(base.string(), 0), 0u) << c.what << ": " << failure;
      EXPECT_NE(failure.find(c.failure), std::string::npos) << c.what << ": " << failure;
    }
  }
}

TEST_F(PathGuard, AnotherTrustedOwnerPasses) {
  if (geteuid() != 0) GTEST_SKIP() << "the owners need root";
  ASSERT_EQ(chown((base / "bin/program").c_str(), kOther, 0), 0);
  EXPECT_EQ(tsxr_path_guard_failure(program(), kOther), "");
  EXPECT_NE(tsxr_path_guard_failure(program(), 0), "");
}

TEST_F(PathGuard, LinkFromAGuardedFolderIntoAnOpenOneFails) {
  fs::create_directories(tmp.path() / "open");
  chmod((tmp.path() / "open").c_str(), 0777);
  tsxr_test::write_file(tmp.path() / "open/program", "x");
  fs::remove(base / "bin/program");
  fs::create_symlink(tmp.path() / "open/program", base / "bin/program");
  const std::string failure = tsxr_path_guard_failure(program(), geteuid());
  EXPECT_NE(failure.find((tmp.path() / "open").string() + " may be written by every user"), std::string::npos)
      << failure;
}

// A link that another user owns in a sticky shared folder is his to point elsewhere at any
// time: whatever it leads to now, the path is not safe. So is a link met on the way there.
TEST_F(PathGuard, LinkAnotherUserOwnsOnTheWayFails) {
  if (geteuid() != 0) GTEST_SKIP() << "the owners need root";
  const fs::path shared = tmp.path() / "shared";
  fs::create_directories(shared);
  chmod(shared.c_str(), 01777);
  const fs::path hop = tmp.path() / "hop";  // a root folder whose link leads through shared
  fs::create_directories(hop);
  chmod(hop.c_str(), 0755);
  struct Case {
    const char *what;
    fs::path link, target, path;
  } cases[] = {
      {"link to the program", shared / "program", base / "bin/program", shared / "program"},
      {"link to its folder", shared / "bin", base / "bin", shared / "bin/program"},
      {"relative link to its folder", shared / "rel", "../base/bin", shared / "rel/program"},
      {"link reached through a root link", shared / "inner", base / "bin", hop / "outer/program"},
  };
  fs::create_symlink(shared / "inner", hop / "outer");
  ASSERT_EQ(lchown((hop / "outer").c_str(), 0, 0), 0);
  for (const auto &c : cases) {
    fs::create_symlink(c.target, c.link);
    ASSERT_EQ(lchown(c.link.c_str(), 0, 0), 0);
    EXPECT_EQ(tsxr_path_guard_failure(c.path.string(), 0), "") << c.what << " (root's link)";
    ASSERT_EQ(lchown(c.link.c_str(), kOther, 0), 0);
    const std::string failure = tsxr_path_guard_failure(c.path.string(), 0);
    EXPECT_NE(failure.find(c.link.string() + " belongs to user 65534"), std::string::npos) << c.what << ": " << failure;
    EXPECT_EQ(tsxr_path_guard_failure(c.path.string(), kOther), "") << c.what << " (its owner trusted)";
  }
}

TEST_F(PathGuard, MissingFileInGuardedFoldersPassesAndRelativePathFails) {
  EXPECT_EQ(tsxr_path_guard_failure((base / "bin/absent").string(), geteuid()), "");
  chmod((base / "bin").c_str(), 0777);
  EXPECT_NE(tsxr_path_guard_failure((base / "bin/absent").string(), geteuid()), "");
  EXPECT_EQ(tsxr_path_guard_failure("bin/program", geteuid()), "bin/program is not an absolute path");
}

// A sticky folder keeps what others own from being renamed or removed, not a name that does not
// exist yet from being taken: anyone may create it there.
TEST_F(PathGuard, MissingFileInASharedFolderFails) {
  if (geteuid() != 0) GTEST_SKIP() << "the owners need root";
  chmod((base / "bin").c_str(), 01777);
  EXPECT_EQ(tsxr_path_guard_failure(program(), 0), "");
  EXPECT_EQ(
      tsxr_path_guard_failure((base / "bin/absent").string(), 0),
      (base / "bin/absent").string() + " does not exist, and every user may create it in " + (base / "bin").string());
  chmod((base / "bin").c_str(), 01755);
  EXPECT_EQ(tsxr_path_guard_failure((base / "bin/absent").string(), 0), "");
}

// A link may lead to a file, or a folder, that does not exist yet: it is safe only while no one
// else could create what it leads to.
TEST_F(PathGuard, LinkThatLeadsNowherePassesOnlyWhereNoOneElseMayCreateItsEnd) {
  if (geteuid() != 0) GTEST_SKIP() << "the owners need root";
  const fs::path shared = tmp.path() / "shared";
  fs::create_directories(shared);
  chmod(shared.c_str(), 01777);
  struct Case {
    const char *what;
    fs::path target;
    std::string failure;  // empty: passes
  } cases[] = {
      {"a missing file in a guarded folder", base / "bin/absent", ""},
      {"a file in a missing folder of a guarded one", base / "gone/deeper/absent", ""},
      {"a missing file in a shared folder", shared / "absent",
       (shared / "absent").string() + " does not exist, and every user may create it in " + shared.string()},
      {"a file in a missing folder of a shared one", shared / "gone/absent",
       (shared / "gone").string() + " does not exist, and every user may create it in " + shared.string()},
  };
  const fs::path link = base / "bin/link";
  for (const auto &c : cases) {
    fs::remove(link);
    fs::create_symlink(c.target, link);
    EXPECT_EQ(tsxr_path_guard_failure(link.string(), 0), c.failure) << c.what;
  }
}

// The walk of a tree checks what lies below the folder, and what links in it lead to, once each,
// up to a bound on the names it looks at.
TEST_F(PathGuard, TreeIsWalkedToItsBound) {
  if (geteuid() != 0) GTEST_SKIP() << "the owners need root";
  const fs::path other = tmp.path() / "other";
  fs::create_directories(other);
  chmod(other.c_str(), 0755);
  tsxr_test::write_file(other / "file", "x");
  fs::create_symlink(other, base / "bin/other");  // a third name in bin, a fourth in other
  fs::create_symlink(base, base / "bin/up");      // leads back up the tree
  EXPECT_EQ(tsxr_path_guard_tree_failure(base.string(), 0, 5), "");
  EXPECT_EQ(tsxr_path_guard_tree_failure(base.string(), 0, 4),
            base.string() + " holds more than 4 files and folders, too many to check");
  ASSERT_EQ(chown((other / "file").c_str(), kOther, 0), 0);
  EXPECT_EQ(tsxr_path_guard_tree_failure(base.string(), 0, 5), (other / "file").string() + " belongs to user 65534");
}

// The descriptor form opens the file once, never through a link and never blocking, and
// refuses what the path form refuses; a file only root may read opens all the same.
TEST_F(PathGuard, OpenChecksTheFileItOpened) {
  if (geteuid() != 0) GTEST_SKIP() << "the owners need root";
  struct Case {
    const char *what;
    std::function<void(const fs::path &)> change;
    std::string path;     // after the base folder
    std::string failure;  // after the base folder; empty: opens
    int error;            // errno on failure
  } cases[] = {
      {"guarded", [](const fs::path &) {}, "/bin/program", "", 0},
      {"only root may read it", [](const fs::path &b) { chmod((b / "bin/program").c_str(), 0700); }, "/bin/program", "",
       0},
      {"absent", [](const fs::path &) {}, "/bin/absent", "/bin/absent: No such file or directory", ENOENT},
      {"absent folder", [](const fs::path &) {}, "/none/program", "/none/program: No such file or directory", ENOENT},
      {"root's link to it", [](const fs::path &b) { fs::create_symlink(b / "bin/program", b / "bin/link"); },
       "/bin/link", "/bin/link is a symbolic link", ELOOP},
      {"a pipe", [](const fs::path &b) { ASSERT_EQ(mkfifo((b / "bin/pipe").c_str(), 0644), 0); }, "/bin/pipe",
       "/bin/pipe is not a regular file", EPERM},
      {"a folder", [](const fs::path &) {}, "/bin", "/bin is not a regular file", EPERM},
      {"writable by its group", [](const fs::path &b) { chmod((b / "bin/program").c_str(), 0775); }, "/bin/program",
       "/bin/program may be written by its group", EPERM},
      {"another user's file", [](const fs::path &b) { ASSERT_EQ(chown((b / "bin/program").c_str(), kOther, 0), 0); },
       "/bin/program", "/bin/program belongs to user 65534", EPERM},
      {"in a folder every user may write", [](const fs::path &b) { chmod((b / "bin").c_str(), 0777); }, "/bin/program",
       "/bin may be written by every user", EPERM},
  };
  for (const auto &c : cases) {
    lay_out();
    c.change(base);
    const std::string path = base.string() + c.path;
    std::string failure = "unchanged";
    errno = 0;
    const int fd = tsxr_path_guard_open(path, 0, &failure);
    const int error = errno;
    if (c.failure.empty()) {
      EXPECT_GE(fd, 0) << c.what << ": " << failure;
      EXPECT_EQ(failure, "") << c.what;
      if (fd >= 0) {
        EXPECT_EQ(fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC) << c.what;
        EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << c.what;
        char first = 0;
        EXPECT_EQ(read(fd, &first, 1), 1) << c.what;
        EXPECT_EQ(first, '#') << c.what;
        close(fd);
      }
    } else {
      EXPECT_EQ(fd, -1) << c.what;
      EXPECT_EQ(failure, base.string() + c.failure) << c.what;
      EXPECT_EQ(error, c.error) << c.what;
    }
  }
  std::string failure;
  EXPECT_EQ(tsxr_path_guard_open("bin/program", 0, &failure), -1);
  EXPECT_EQ(failure, "bin/program is not an absolute path");
}

// What was opened must still be what the path names: a file put in its place after the open is
// not the file that was checked.
TEST_F(PathGuard, DescriptorOfAFileThePathNoLongerNamesFails) {
  const int fd = open(program().c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(tsxr_path_guard_fd_failure(fd, program(), geteuid()), "");
  tsxr_test::write_file(base / "bin/replacement", "#!/bin/false\n");
  chmod((base / "bin/replacement").c_str(), 0755);
  fs::rename(base / "bin/replacement", base / "bin/program");
  EXPECT_EQ(tsxr_path_guard_fd_failure(fd, program(), geteuid()),
            program() + " no longer names the file that was opened");
  close(fd);
}

}  // namespace
