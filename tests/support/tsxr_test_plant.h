// What a local user without rights leaves in a folder that others may write (a shared log
// folder) under the name of a file that a tool running as root opens there next: a link to a
// file of root's, a FIFO, a file of the user's own, or a folder. Planted as nobody, once or
// again and again for as long as a test lets him.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tsxr_test_files.h"
#include "tsxr_test_users.h"

namespace tsxr_test {

enum class Planted { link, fifo, own_file, folder };

// A case of the table below: what is planted, and what the tool must leave as it was.
struct PlantCase {
  Planted kind;
  const char *what;
};
inline constexpr PlantCase kPlantCases[] = {
    {Planted::link, "a link to a file of root's"},
    {Planted::fifo, "a FIFO"},
    {Planted::own_file, "a file of nobody's"},
    {Planted::folder, "an empty folder"},
};

// A folder that everyone may write, with the sticky bit, as shared log folders are.
inline void make_shared_folder(const std::filesystem::path &folder) {
  std::filesystem::create_directories(folder);
  ASSERT_EQ(chmod(folder.c_str(), 01777), 0);
}

// Plants kind at path, as whoever runs it; a link leads to target, and a file of the planter's
// own holds "nobody's". False when the name could not be taken (it is not free).
inline bool plant(const std::filesystem::path &path, Planted kind, const std::filesystem::path &target) {
  switch (kind) {
    case Planted::link:
      return symlink(target.c_str(), path.c_str()) == 0;
    case Planted::fifo:
      return mkfifo(path.c_str(), 0666) == 0;
    case Planted::own_file: {
      const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
      if (fd < 0) return false;
      const bool written = write(fd, "nobody's", 8) == 8 && fchmod(fd, 0666) == 0;
      return close(fd) == 0 && written;
    }
    case Planted::folder:
      return mkdir(path.c_str(), 0777) == 0;
  }
  return false;
}

// True when path holds what nobody plants as kind.
inline bool holds_planted(const std::filesystem::path &path, Planted kind) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return false;
  switch (kind) {
    case Planted::link:
      return S_ISLNK(st.st_mode);
    case Planted::fifo:
      return S_ISFIFO(st.st_mode);
    case Planted::own_file:
      return S_ISREG(st.st_mode) && st.st_uid == nobody_uid();
    case Planted::folder:
      return S_ISDIR(st.st_mode) && st.st_uid == nobody_uid();
  }
  return false;
}

// Plants kind at path as nobody once. A fatal failure when it could not be done: call through
// ASSERT_NO_FATAL_FAILURE.
inline void plant_as_nobody(const std::filesystem::path &path, Planted kind, const std::filesystem::path &target) {
  ASSERT_EQ(run_as_nobody([&] { return plant(path, kind, target) ? 0 : 1; }), 0) << path;
}

// nobody plants kind at path again and again, as fast as he can, in as many processes as
// asked, for the life of the object: a name freed for a moment is his again at once.
class PlantingLoop {
 public:
  PlantingLoop(const std::filesystem::path &path, Planted kind, const std::filesystem::path &target, int planters = 1) {
    for (int i = 0; i < planters; ++i) {
      const pid_t pid = start_as("nobody", [&] {
        for (;;) plant(path, kind, target);
        return 0;
      });
      if (pid > 0) pids_.push_back(pid);
    }
    // Started once the name holds his plant; the deadline only guards against a planter that
    // never starts.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!holds_planted(path, kind) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    started_ = static_cast<int>(pids_.size()) == planters && holds_planted(path, kind);
  }
  ~PlantingLoop() { stop(); }
  PlantingLoop(const PlantingLoop &) = delete;
  PlantingLoop &operator=(const PlantingLoop &) = delete;

  // True once every planter runs and the name held what he plants.
  bool started() const { return started_; }
  void stop() {
    for (pid_t pid : pids_) kill(pid, SIGKILL);
    for (pid_t pid : pids_)
      while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    pids_.clear();
  }

 private:
  std::vector<pid_t> pids_;
  bool started_ = false;
};

// After a tool of root's opened its log at path: the name holds a regular file of root's with
// no other name, what was planted is gone, and the link's target holds what it held.
inline void expect_taken_back(const std::filesystem::path &path, const std::filesystem::path &target,
                              const std::string &target_text) {
  struct stat st {};
  ASSERT_EQ(lstat(path.c_str(), &st), 0) << path;
  EXPECT_TRUE(S_ISREG(st.st_mode)) << path;
  EXPECT_EQ(st.st_uid, 0u) << path;
  EXPECT_EQ(st.st_nlink, 1u) << path;
  if (S_ISREG(st.st_mode)) {
    EXPECT_EQ(read_file(path).find("nobody's"), std::string::npos) << path;
  }
  EXPECT_EQ(read_file(target), target_text);
}

}  // namespace tsxr_test
