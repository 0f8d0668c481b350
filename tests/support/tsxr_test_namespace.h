// A local user's own view of the file system: a process of nobody's in a user and mount
// namespace of its own, in which a file is bind-mounted over another. Through
// /proc/<pid>/root other processes reach that view, where the name shows the bound file, with
// its device and inode. Needs root (to become nobody) and a kernel that lets an unprivileged
// user make namespaces.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tsxr_test_users.h"

namespace tsxr_test {

class ForeignBindMount {
 public:
  ForeignBindMount() = default;
  ForeignBindMount(const ForeignBindMount &) = delete;
  ForeignBindMount &operator=(const ForeignBindMount &) = delete;
  ~ForeignBindMount() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }

  // Starts the process: as nobody, in new user and mount namespaces, source bound over target
  // (paths of the common view that nobody can reach). False with *why when it cannot be done
  // here (no root, no account nobody, or a kernel that refuses unprivileged namespaces).
  bool start(const std::filesystem::path &source, const std::filesystem::path &target, std::string *why) {
    if (!can_switch_users()) {
      *why = "needs root and the account nobody";
      return false;
    }
    // Formatted before the fork: the child only makes system calls.
    const std::string uid_map = "0 " + std::to_string(nobody_uid()) + " 1\n";
    const std::string gid_map = "0 " + std::to_string(nobody_gid()) + " 1\n";
    const uid_t uid = nobody_uid();
    const gid_t gid = nobody_gid();
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
      *why = std::string("pipe: ") + strerror(errno);
      return false;
    }
    pid_ = fork();
    if (pid_ < 0) {
      *why = std::string("fork: ") + strerror(errno);
      close(report[0]);
      close(report[1]);
      return false;
    }
    if (pid_ == 0) {
      close(report[0]);
      // Each step's failure is reported as its index and errno.
      auto fail = [&](int step) {
        const int error[2] = {step, errno};
        (void)!write(report[1], error, sizeof error);
        _exit(1);
      };
      if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) fail(0);
      // A process that changed its user may not write its own maps until it is dumpable again.
      if (prctl(PR_SET_DUMPABLE, 1) != 0) fail(1);
      if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) fail(2);
      if (!write_proc("/proc/self/setgroups", "deny") || !write_proc("/proc/self/uid_map", uid_map.c_str()) ||
          !write_proc("/proc/self/gid_map", gid_map.c_str()))
        fail(3);
      if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) fail(4);
      if (mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) fail(5);
      const int done[2] = {-1, 0};
      (void)!write(report[1], done, sizeof done);
      for (;;) pause();
    }
    close(report[1]);
    int result[2] = {-2, 0};
    ssize_t n;
    do {
      n = read(report[0], result, sizeof result);
    } while (n < 0 && errno == EINTR);
    close(report[0]);
    if (n == static_cast<ssize_t>(sizeof result) && result[0] == -1) return true;
    static const char *const kSteps[] = {
        "becoming nobody",     "making the process dumpable", "unsharing the user and mount namespaces",
        "writing the id maps", "making the mounts private",   "binding the file"};
    *why = n == static_cast<ssize_t>(sizeof result) && result[0] >= 0 && result[0] < 6
               ? std::string("nobody's namespace: ") + kSteps[result[0]] + " failed: " + strerror(result[1])
               : std::string("nobody's namespace process ended without a word");
    return false;
  }

  pid_t pid() const { return pid_; }
  // The name under which others reach path as the process sees it.
  std::filesystem::path seen_through_proc(const std::filesystem::path &path) const {
    return std::filesystem::path("/proc/" + std::to_string(pid_) + "/root") / path.relative_path();
  }

 private:
  static bool write_proc(const char *file, const char *text) {
    const int fd = open(file, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const size_t length = strlen(text);
    const bool written = write(fd, text, length) == static_cast<ssize_t>(length);
    close(fd);
    return written;
  }

  pid_t pid_ = -1;
};

}  // namespace tsxr_test
