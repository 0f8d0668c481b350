// What a local user without rights leaves in a folder that others may write (a shared log
// folder) under the name of a file that a tool running as root opens there next: a link to a
// file of root's, a FIFO, a file of the user's own, or a folder, planted as nobody once or
// again and again for as long as a test lets him; or a file of his that he keeps a hold on (a
// read lease, a program running from it) while it stands at the name.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tsxr_test_files.h"
#include "tsxr_test_users.h"

namespace tsxr_test {

enum class Planted { link, fifo, own_file, folder, leased_file, running_program };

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
// What nobody keeps a hold on while it stands at the name: planted with a PlantingLoop only (a
// single planting would hold it until the name is taken from him).
inline constexpr PlantCase kHeldPlantCases[] = {
    {Planted::leased_file, "a file of nobody's under a read lease renewed after each break"},
    {Planted::running_program, "a program of nobody's running from the name"},
};

// The program nobody copies to the name and runs from there.
inline constexpr const char *kPlantedProgram = "/bin/sleep";

namespace plant_detail {

// Creates path as a file of the caller's holding data, with mode; false when the name is taken.
inline bool create_file(const std::filesystem::path &path, const std::string &data, mode_t mode) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool written = write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size()) && fchmod(fd, mode) == 0;
  return close(fd) == 0 && written;
}

// True while path names the file fd is open on.
inline bool stands_at(int fd, const std::filesystem::path &path) {
  struct stat open_file {}, there {};
  return fstat(fd, &open_file) == 0 && lstat(path.c_str(), &there) == 0 && open_file.st_dev == there.st_dev &&
         open_file.st_ino == there.st_ino;
}

inline void pause_briefly() {
  const timespec tick{0, 1000000};
  nanosleep(&tick, nullptr);
}

// Plants a file of the caller's under a read lease and keeps the lease while the file stands at
// path: each time an opener for writing breaks it, it is given up and taken again at once.
inline bool plant_leased_file(const std::filesystem::path &path) {
  if (!create_file(path, "nobody's", 0666)) return false;
  sigset_t io;
  sigemptyset(&io);
  sigaddset(&io, SIGIO);
  sigprocmask(SIG_BLOCK, &io, nullptr);  // the break is taken with sigtimedwait, not by a handler
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  const timespec tick{0, 1000000};
  while (stands_at(fd, path)) {
    if (sigtimedwait(&io, nullptr, &tick) == SIGIO || fcntl(fd, F_GETLEASE) != F_RDLCK) {
      fcntl(fd, F_SETLEASE, F_UNLCK);
      fcntl(fd, F_SETLEASE, F_RDLCK);
    }
  }
  close(fd);
  return true;
}

// Copies the planted program to path as the caller's and keeps it running from there while it
// stands at path.
inline bool plant_running_program(const std::filesystem::path &path) {
  static const std::string program = [] {
    std::ifstream in(kPlantedProgram, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }();
  if (program.empty() || !create_file(path, program, 0755)) return false;
  const int fd = open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  const pid_t planter = getpid();
  pid_t running = -1;
  while (stands_at(fd, path)) {
    if (running > 0 && waitpid(running, nullptr, WNOHANG) == running) running = -1;
    if (running < 0) {
      running = fork();
      if (running == 0) {
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != planter) _exit(125);
        execl(path.c_str(), "sleep", "3600", static_cast<char *>(nullptr));
        _exit(126);  // the name was taken, or opened for writing, meanwhile
      }
    }
    pause_briefly();
  }
  if (running > 0) {
    kill(running, SIGKILL);
    waitpid(running, nullptr, 0);
  }
  close(fd);
  return true;
}

// True when the file st describes is under a read lease.
inline bool under_read_lease(const struct stat &st) {
  std::ifstream locks("/proc/locks");
  char inode[32];
  snprintf(inode, sizeof inode, ":%llu ", static_cast<unsigned long long>(st.st_ino));
  for (std::string line; std::getline(locks, line);)
    if (line.find(" LEASE ") != std::string::npos && line.find(" READ ") != std::string::npos &&
        line.find(inode) != std::string::npos)
      return true;
  return false;
}

// True when path names a program being run: it cannot be opened for writing.
inline bool running_from(const std::filesystem::path &path) {
  const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) close(fd);
  return fd < 0 && errno == ETXTBSY;
}

}  // namespace plant_detail

// A folder that everyone may write, with the sticky bit, as shared log folders are.
inline void make_shared_folder(const std::filesystem::path &folder) {
  std::filesystem::create_directories(folder);
  ASSERT_EQ(chmod(folder.c_str(), 01777), 0);
}

// Plants kind at path, as whoever runs it; a link leads to target, and a file of the planter's
// own holds "nobody's". A kind that is held returns only once the file no longer stands at
// path. False when the name could not be taken (it is not free).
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
    case Planted::leased_file:
      return plant_detail::plant_leased_file(path);
    case Planted::running_program:
      return plant_detail::plant_running_program(path);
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
    case Planted::leased_file:
      return S_ISREG(st.st_mode) && st.st_uid == nobody_uid() && plant_detail::under_read_lease(st);
    case Planted::running_program:
      return S_ISREG(st.st_mode) && st.st_uid == nobody_uid() && plant_detail::running_from(path);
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
