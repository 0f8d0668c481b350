// What a local user without rights leaves in a folder that others may write (a shared log
// folder) under the name of a file that a tool running as root opens there next: a link to a
// file of root's, a FIFO, or a file of the user's own. Planted as nobody.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tsxr_test_files.h"
#include "tsxr_test_users.h"

namespace tsxr_test {

enum class Planted { link, fifo, own_file };

// A case of the table below: what is planted, and what the tool must leave as it was.
struct PlantCase {
  Planted kind;
  const char *what;
};
inline constexpr PlantCase kPlantCases[] = {
    {Planted::link, "a link to a file of root's"},
    {Planted::fifo, "a FIFO"},
    {Planted::own_file, "a file of nobody's"},
};

// A folder that everyone may write, with the sticky bit, as shared log folders are.
inline void make_shared_folder(const std::filesystem::path &folder) {
  std::filesystem::create_directories(folder);
  ASSERT_EQ(chmod(folder.c_str(), 01777), 0);
}

// Plants kind at path as nobody; a link leads to target. The content nobody's own file holds
// is "nobody's". A fatal failure when it could not be done: call through ASSERT_NO_FATAL_FAILURE.
inline void plant_as_nobody(const std::filesystem::path &path, Planted kind, const std::filesystem::path &target) {
  const int status = run_as_nobody([&] {
    switch (kind) {
      case Planted::link:
        return symlink(target.c_str(), path.c_str()) == 0 ? 0 : 1;
      case Planted::fifo:
        return mkfifo(path.c_str(), 0666) == 0 ? 0 : 1;
      case Planted::own_file:
        write_file(path, "nobody's");
        return chmod(path.c_str(), 0666) == 0 ? 0 : 1;
    }
    return 1;
  });
  ASSERT_EQ(status, 0) << path;
}

// After the tool ran: the link's target and nobody's file hold what they held, and the name
// still is what was planted.
inline void expect_untouched(const std::filesystem::path &path, Planted kind, const std::filesystem::path &target,
                             const std::string &target_text) {
  struct stat st {};
  ASSERT_EQ(lstat(path.c_str(), &st), 0) << path;
  switch (kind) {
    case Planted::link:
      EXPECT_TRUE(S_ISLNK(st.st_mode));
      EXPECT_EQ(read_file(target), target_text);
      break;
    case Planted::fifo:
      EXPECT_TRUE(S_ISFIFO(st.st_mode));
      break;
    case Planted::own_file:
      EXPECT_EQ(st.st_uid, nobody_uid());
      EXPECT_EQ(read_file(path), "nobody's");
      break;
  }
}

}  // namespace tsxr_test
