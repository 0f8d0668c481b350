// Who may read a file, judged from its permission bits and those of the folders above it.
#include "tsxrd/user_access.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tsxr_test_tempdir.h"
#include "tsxr_test_users.h"

namespace {

namespace fs = std::filesystem;

TEST(UserAccess, ReadersOfAFileByItsModeAndItsFolders) {
  if (!tsxr_test::can_switch_users()) GTEST_SKIP() << "needs root and the account nobody";
  tsxr_test::TempDir temp;
  ASSERT_NO_FATAL_FAILURE(temp.create("user-access"));
  const fs::path folder = temp.path();
  fs::create_directories(folder / "etc");
  fs::path file = folder / "etc" / "tsxrazn.conf";
  std::ofstream(file) << "[tsxr]\n";
  const uid_t nobody = tsxr_test::nobody_uid();
  const gid_t nobody_group = tsxr_test::nobody_gid();
  struct Case {
    const char *label;
    mode_t folder, file;
    uid_t owner;
    gid_t group;
    uid_t reader;
    bool may;
  } const cases[] = {
      {"open to all", 0755, 0644, 0, 0, nobody, true},
      {"the owner's alone", 0755, 0600, 0, 0, nobody, false},
      {"owned by the reader", 0755, 0600, nobody, 0, nobody, true},
      {"the reader's group", 0755, 0640, 0, nobody_group, nobody, true},
      {"another group", 0755, 0640, 0, 0, nobody, false},
      {"a folder closed to others", 0700, 0644, 0, 0, nobody, false},
      {"root reads whatever", 0700, 0600, 0, 0, 0, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
    ASSERT_EQ(chmod((folder / "etc").c_str(), c.folder), 0);
    ASSERT_EQ(chown(file.c_str(), c.owner, c.group), 0);
    ASSERT_EQ(chmod(file.c_str(), c.file), 0);
    EXPECT_EQ(tsxrd_user_may_read(file.string(), c.reader), c.may);
    // What the kernel says to a process of that user.
    if (c.reader != 0) {
      int kernel = tsxr_test::run_as_nobody([&] { return access(file.c_str(), R_OK) == 0 ? 0 : 1; });
      EXPECT_EQ(kernel == 0, c.may) << "the kernel disagrees";
    }
  }
  EXPECT_FALSE(tsxrd_user_may_read((folder / "etc" / "missing").string(), nobody));
  EXPECT_FALSE(tsxrd_user_may_read("", nobody));
}

}  // namespace
