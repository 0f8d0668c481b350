// Path helpers of the serviceability set-up: stripping the last component,
// creating folders with their parents, and the common log directory.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "trace/tsxr_svc.h"
#include "tsxr_test_tempdir.h"

namespace {

TEST(SvcStripLast, RemovesTheLastComponentWithEitherSeparator) {
  // Trailing separators go first, then the name, then the separators before it: "/opt//tsxr//"
  // becomes "/opt//tsxr", then "/opt//" and finally "/opt". With nothing left in front, even for
  // "/name", the result is empty and not "/".
  struct Case {
    const char *in;
    const char *out;
  } cases[] = {
      {"C:\\a\\b\\c\\", "C:\\a\\b"},
      {"/opt/tsxr/log", "/opt/tsxr"},
      {"/opt//tsxr//", "/opt"},
      {"a/b\\c", "a/b"},
      {"name", ""},
      {"/name", ""},
      {"///", ""},
      {"", ""},
  };
  for (const auto &c : cases) {
    // The function shortens the text in place, so each case needs its own writable copy; the
    // returned pointer must be that same buffer.
    std::string buf = c.in;
    char *got = tsxr_path_strip_last(buf.data());
    EXPECT_EQ(got, buf.data());
    EXPECT_STREQ(got, c.out) << "from " << c.in;
  }
  EXPECT_EQ(tsxr_path_strip_last(nullptr), nullptr);
}

class SvcFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(temp_.create("tsxr-svc"));
    dir_ = temp_.path().string();
  }
  tsxr_test::TempDir temp_;
  std::string dir_;
};

TEST_F(SvcFolders, MkdirRecursiveCreatesMissingParents) {
  std::string deep = dir_ + "/a/b/c";
  EXPECT_EQ(tsxr_mkdir_recursive(deep.c_str()), 0);
  EXPECT_TRUE(std::filesystem::is_directory(deep));
  EXPECT_EQ(tsxr_mkdir_recursive(deep.c_str()), 1);  // already there: not created
  // The trailing separator must not count as one more, empty folder.
  EXPECT_EQ(tsxr_mkdir_recursive((dir_ + "/x/y/").c_str()), 0);
  EXPECT_TRUE(std::filesystem::is_directory(dir_ + "/x/y"));
}

TEST_F(SvcFolders, MkdirRecursiveStopsWhenAParentCannotBeTested) {
  std::ofstream(dir_ + "/file") << "x";
  // stat of "file/sub" fails with ENOTDIR, not "does not exist".
  EXPECT_EQ(tsxr_mkdir_recursive((dir_ + "/file/sub/leaf").c_str()), 1);
  EXPECT_EQ(tsxr_mkdir_recursive(""), 1);
  EXPECT_EQ(tsxr_mkdir_recursive(nullptr), 1);
}

TEST_F(SvcFolders, MkdirRecursiveOfANameWithoutParentTerminates) {
  std::string old = std::filesystem::current_path();
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  int rc = tsxr_mkdir_recursive("solo");  // its parent is the empty text
  // Both results are taken before changing back, because "solo" is relative to the current folder.
  // The checks come last, once the working directory of the process is restored.
  bool made = std::filesystem::is_directory("solo");
  ASSERT_EQ(chdir(old.c_str()), 0);
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(made);
}

// tsxr_svc_log_dir answers once per process, so each case runs in a child.
TEST_F(SvcFolders, LogDirIsCreatedFromTheCommonSetting) {
  std::string common = dir_ + "/common/deep/logs";
  // The child's exit code carries the verdict, and its environment changes do not reach this
  // process. The child removes the variable before the second call, so getting the same pointer
  // shows that the first answer was kept.
  EXPECT_EXIT(
      {
        setenv("TS_COMMON_LOG_DIR", common.c_str(), 1);
        const char *d = tsxr_svc_log_dir();
        bool ok = d && common == d && std::filesystem::is_directory(common);
        unsetenv("TS_COMMON_LOG_DIR");
        ok = ok && tsxr_svc_log_dir() == d;  // remembered
        std::fprintf(stderr, "dir=%s\n", d ? d : "(none)");
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(SvcFolders, LogDirIsNoneWithoutAUsableSetting) {
  std::ofstream(dir_ + "/plainfile") << "x";
  std::string file_dir = dir_ + "/plainfile";
  std::string blocked = dir_ + "/plainfile/logs";
  // The cast gives the list one element type; a bare nullptr beside const char * would not deduce.
  // The values stand for no setting, a relative path, an existing plain file and a folder below
  // that file.
  for (const char *value : {static_cast<const char *>(nullptr), "relative/logs", file_dir.c_str(), blocked.c_str()}) {
    SCOPED_TRACE(value ? value : "(unset)");
    EXPECT_EXIT(
        {
          if (value)
            setenv("TS_COMMON_LOG_DIR", value, 1);
          else
            unsetenv("TS_COMMON_LOG_DIR");
          std::exit(tsxr_svc_log_dir() == nullptr ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

}  // namespace
