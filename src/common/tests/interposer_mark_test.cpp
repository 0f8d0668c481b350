// Telling an interposer library from any other file without loading it.
#include "common/tsxr_interposer_mark.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "tsxr_test_files.h"
#include "tsxr_test_tempdir.h"

namespace {

// Outcome of one call: error holds errno only for a negative result and route is filled only for
// 1, so a table row can be compared field by field.
struct Seen {
  int result;
  int error;
  std::string route;
};

// route_size may be at most 64, the size of the local buffer, because the callee is told it may
// write that much.
Seen look_at(const std::string &path, size_t route_size = 64) {
  char route[64] = "untouched";
  errno = 0;
  int result = tsxr_library_interposer(path.c_str(), route, route_size);
  return {result, result < 0 ? errno : 0, result == 1 ? route : ""};
}

TEST(InterposerMark, TheMarkedLibraryIsToldFromOthers) {
  Seen marked = look_at(MARKED_LIBRARY);
  EXPECT_EQ(marked.result, 1);
  EXPECT_EQ(marked.route, "testroute");
  // Five bytes hold four characters and the terminator, so "testroute" comes back as "test".
  EXPECT_EQ(look_at(MARKED_LIBRARY, 5).route, "test") << "the name is cut to the space given";
  EXPECT_EQ(tsxr_library_interposer(MARKED_LIBRARY, nullptr, 0), 1);
  EXPECT_EQ(look_at(UNMARKED_LIBRARY).result, 0);
}

TEST(InterposerMark, FilesThatAreNoLibraryAreRefusedWithoutBlocking) {
  tsxr_test::TempDir dir;
  ASSERT_NO_FATAL_FAILURE(dir.create("mark"));
  tsxr_test::write_file(dir.file("text"), "not an ELF file at all, just some text\n");
  tsxr_test::write_file(dir.file("empty"), "");
  // Nothing ever opens this FIFO for writing, so a plain blocking open for reading would hang the
  // test here.
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
  std::string whole = tsxr_test::read_file(MARKED_LIBRARY);
  ASSERT_GT(whole.size(), 4096u);
  // The first 200 bytes still begin like a library, but what the headers point to further on is
  // gone.
  tsxr_test::write_file(dir.file("head-only"), whole.substr(0, 200));
  std::filesystem::create_symlink(MARKED_LIBRARY, dir.file("link"));
  struct Case {
    const char *what;
    std::string path;
    int result;
    int error;
  };
  // ENOEXEC is expected for regular files whose content is no complete library, EINVAL for what is
  // not a regular file; a link is followed to its target.
  const Case cases[] = {
      {"a text file", dir.file("text"), -1, ENOEXEC},
      {"an empty file", dir.file("empty"), -1, ENOEXEC},
      {"a FIFO", dir.file("fifo"), -1, EINVAL},
      {"a folder", dir.path().string(), -1, EINVAL},
      {"a missing file", dir.file("missing"), -1, ENOENT},
      {"a library cut after its first bytes", dir.file("head-only"), -1, ENOEXEC},
      {"a link to the marked library", dir.file("link"), 1, 0},
  };
  for (const Case &c : cases) {
    Seen seen = look_at(c.path);
    EXPECT_EQ(seen.result, c.result) << c.what;
    EXPECT_EQ(seen.error, c.error) << c.what;
  }
}

// What a library defines itself is found in its dynamic symbols; what it only uses is not.
TEST(InterposerMark, DefinedNamesAreFoundWithoutLoading) {
  const char *const defined[] = {"elsewhere", "unmarked_library_answer"};
  const char *const used[] = {"elsewhere", "strlen", "unmarked_library"};
  // One match is enough: "elsewhere" is not defined there, the second name is.
  EXPECT_EQ(tsxr_library_defines_any(UNMARKED_LIBRARY, defined, 2), 1);
  EXPECT_EQ(tsxr_library_defines_any(UNMARKED_LIBRARY, used, 3), 0) << "a prefix of a name is no name";
  EXPECT_EQ(tsxr_library_defines_any(UNMARKED_LIBRARY, nullptr, 0), 0);
  tsxr_test::TempDir dir;
  ASSERT_NO_FATAL_FAILURE(dir.create("defines"));
  std::string whole = tsxr_test::read_file(UNMARKED_LIBRARY);
  tsxr_test::write_file(dir.file("head-only"), whole.substr(0, 200));
  // The text holds a wanted name as plain bytes, so a bare byte search would answer 1 instead of
  // failing.
  tsxr_test::write_file(dir.file("text"), "unmarked_library_answer\n");
  for (const std::string &path : {dir.file("head-only"), dir.file("text")}) {
    // Cleared each round, so that ENOEXEC left by the first file cannot satisfy the check for the
    // second.
    errno = 0;
    EXPECT_EQ(tsxr_library_defines_any(path.c_str(), defined, 2), -1) << path;
    EXPECT_EQ(errno, ENOEXEC) << path;
  }
}

}  // namespace
