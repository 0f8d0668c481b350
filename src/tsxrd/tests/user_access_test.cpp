// Who may read a file, judged from its access control list or permission bits and those of the
// folders above it.
#include "tsxrd/user_access.h"

#include <acl/libacl.h>
#include <gtest/gtest.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tsxr_test_tempdir.h"
#include "tsxr_test_users.h"

namespace {

namespace fs = std::filesystem;

// Gives path the access control list in text form, or none beyond mode when acl is null.
void set_acl(const fs::path &path, const char *acl, mode_t mode) {
  // With no text the list holds just the three entries of the mode, so setting it also clears
  // named entries left by the case before.
  acl_t list = acl ? acl_from_text(acl) : acl_from_mode(mode);
  ASSERT_NE(list, nullptr) << acl;
  EXPECT_EQ(acl_set_file(path.c_str(), ACL_TYPE_ACCESS, list), 0) << path << " " << (acl ? acl : "");
  acl_free(list);
  // Only for a plain mode: on a list with a mask, chmod writes the group bits into the mask, so
  // 0600 would blank the mask of grant_user and refuse its reader.
  if (!acl) {
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
  }
}

// The cases share one folder and one file, so each sets lists, modes and owner anew before asking.
TEST(UserAccess, ReadersOfAFileByItsAccessListOrModeAndItsFolders) {
  if (!tsxr_test::can_switch_users()) GTEST_SKIP() << "needs root and the account nobody";
  tsxr_test::TempDir temp;
  ASSERT_NO_FATAL_FAILURE(temp.create("user-access"));
  const fs::path folder = temp.path();
  fs::create_directories(folder / "etc");
  fs::path file = folder / "etc" / "tsxrazn.conf";
  std::ofstream(file) << "[tsxr]\n";
  const uid_t nobody = tsxr_test::nobody_uid();
  const gid_t nobody_group = tsxr_test::nobody_gid();
  // Ids go into the lists as numbers, which spares a lookup of names.
  const std::string nobody_entry = std::to_string(nobody), group_entry = std::to_string(nobody_group);
  // The reader's own entry settles it, though others may read.
  const std::string deny_user = "u::rw-,u:" + nobody_entry + ":---,g::r--,m::r--,o::r--";
  const std::string grant_user = "u::rw-,u:" + nobody_entry + ":r--,g::---,m::r--,o::---";
  // Entry r-- within mask --- leaves nothing.
  const std::string masked_user = "u::rw-,u:" + nobody_entry + ":r--,g::---,m::---,o::---";
  const std::string grant_group = "u::rw-,g::---,g:" + group_entry + ":r--,m::r--,o::---";
  // Once a group of the reader matches, the others' r-- is no longer consulted.
  const std::string deny_group = "u::rw-,g::---,g:" + group_entry + ":---,m::r--,o::r--";
  // Without x here the reader can't reach the file, even at 0644.
  const std::string closed_folder = "u::rwx,u:" + nobody_entry + ":---,g::r-x,m::r-x,o::r-x";
  // A mode counts only where its list is null. The list pointers borrow from the strings above,
  // which must outlive the table.
  struct Case {
    const char *label;
    mode_t folder, file;
    uid_t owner;
    gid_t group;
    uid_t reader;
    bool may;
    const char *folder_acl = nullptr, *file_acl = nullptr;
  } const cases[] = {
      {"open to all", 0755, 0644, 0, 0, nobody, true},
      {"the owner's alone", 0755, 0600, 0, 0, nobody, false},
      {"owned by the reader", 0755, 0600, nobody, 0, nobody, true},
      {"the reader's group", 0755, 0640, 0, nobody_group, nobody, true},
      {"another group", 0755, 0640, 0, 0, nobody, false},
      {"a folder closed to others", 0700, 0644, 0, 0, nobody, false},
      {"root reads whatever", 0700, 0600, 0, 0, 0, true},
      {"an entry that denies the reader", 0755, 0644, 0, 0, nobody, false, nullptr, deny_user.c_str()},
      {"an entry that grants the reader", 0755, 0600, 0, 0, nobody, true, nullptr, grant_user.c_str()},
      {"the mask over the reader's entry", 0755, 0600, 0, 0, nobody, false, nullptr, masked_user.c_str()},
      {"an entry of the reader's group", 0755, 0600, 0, 0, nobody, true, nullptr, grant_group.c_str()},
      {"the reader's group denied, others not", 0755, 0644, 0, 0, nobody, false, nullptr, deny_group.c_str()},
      {"an entry of the folder that denies", 0755, 0644, 0, 0, nobody, false, closed_folder.c_str(), nullptr},
      {"the owner whatever the entries", 0755, 0600, nobody, 0, nobody, true, nullptr, deny_user.c_str()},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    // The reader must pass through this folder too, or the granting cases would fail here.
    ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
    ASSERT_NO_FATAL_FAILURE(set_acl(folder / "etc", c.folder_acl, c.folder));
    ASSERT_EQ(chown(file.c_str(), c.owner, c.group), 0);
    ASSERT_NO_FATAL_FAILURE(set_acl(file, c.file_acl, c.file));
    EXPECT_EQ(tsxrd_user_may_read(file.string(), c.reader), c.may);
    // What the kernel says to a process of that user.
    if (c.reader != 0) {
      // Zero means access granted; any other result counts as refusal.
      int kernel = tsxr_test::run_as_nobody([&] { return access(file.c_str(), R_OK) == 0 ? 0 : 1; });
      EXPECT_EQ(kernel == 0, c.may) << "the kernel disagrees";
    }
  }
  // The last case left the folder at 0755, so it is the missing file that refuses.
  EXPECT_FALSE(tsxrd_user_may_read((folder / "etc" / "missing").string(), nobody));
  // Refused for want of a leading slash; uid 0 would get true before the path is looked at.
  EXPECT_FALSE(tsxrd_user_may_read("", nobody));
}

}  // namespace
