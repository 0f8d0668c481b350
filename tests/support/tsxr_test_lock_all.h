// A local user without rights who takes every lock it can: a child of nobody's that opens
// every file under a folder it can open, in every way it may, and holds every lock it can get
// on them (flock and record locks) until the object goes.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "tsxr_test_users.h"

namespace tsxr_test {

class LockEverything {
 public:
  explicit LockEverything(const std::filesystem::path &folder) {
    int ready[2];
    if (pipe(ready) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      if (setgroups(0, nullptr) != 0 || setgid(nobody_gid()) != 0 || setuid(nobody_uid()) != 0)
        _exit(125);
      std::error_code ec;
      char held = 0;
      for (auto it = std::filesystem::recursive_directory_iterator(folder, std::filesystem::directory_options::skip_permission_denied, ec);
           !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        for (int flags : {O_RDONLY, O_WRONLY, O_RDWR}) {
          int fd = open(it->path().c_str(), flags | O_NONBLOCK | O_NOFOLLOW);
          if (fd < 0) continue;  // kept open, with whatever it locks, until the child ends
          if (flock(fd, LOCK_EX | LOCK_NB) == 0 || flock(fd, LOCK_SH | LOCK_NB) == 0) held = 1;
          struct flock range {};
          range.l_type = flags == O_RDONLY ? F_RDLCK : F_WRLCK;
          if (fcntl(fd, F_SETLK, &range) == 0) held = 1;
        }
      }
      if (write(ready[1], &held, 1) != 1) _exit(126);
      pause();
      _exit(0);
    }
    close(ready[1]);
    if (pid_ > 0 && read(ready[0], &held_, 1) != 1) held_ = -1;
    close(ready[0]);
  }
  ~LockEverything() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  LockEverything(const LockEverything &) = delete;
  LockEverything &operator=(const LockEverything &) = delete;

  bool walked() const { return pid_ > 0 && held_ >= 0; }

 private:
  pid_t pid_ = -1;
  char held_ = -1;
};

}  // namespace tsxr_test
