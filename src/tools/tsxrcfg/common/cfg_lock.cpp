#include "tools/tsxrcfg/common/cfg_lock.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "xfile.h"

namespace {

// Opens the lock file at path for this user alone. A lock file others may open (one an older
// run made readable to them) is removed and made anew: whoever opened it could hold its lock.
int open_private_lock(const std::string &path) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    int fd = xfile_open(path.c_str(), O_RDWR | O_CREAT, 0600);
    if (fd < 0) return -1;
    struct stat st {};
    if (fstat(fd, &st) != 0) {
      close(fd);
      return -1;
    }
    if ((st.st_mode & 077) == 0) return fd;
    close(fd);
    if (unlink(path.c_str()) != 0 && errno != ENOENT) return -1;
  }
  return -1;
}

// True while path still names the file fd holds: another run may have made the name anew
// after this one opened an older lock file.
bool still_named(int fd, const std::string &path) {
  struct stat held {}, named {};
  return fstat(fd, &held) == 0 && lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
         held.st_ino == named.st_ino;
}

}  // namespace

CfgFileLock::Result CfgFileLock::acquire(const std::string &path, int wait_ms) {
  if (fd_ >= 0) return Result::ok;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  for (;;) {
    int fd = open_private_lock(path);
    if (fd < 0) return Result::failed;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
      if (still_named(fd, path)) {
        fd_ = fd;
        return Result::ok;
      }
    } else if (errno != EWOULDBLOCK && errno != EINTR) {
      close(fd);
      return Result::failed;
    }
    close(fd);
    if (std::chrono::steady_clock::now() >= deadline) return Result::busy;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

void CfgFileLock::release() {
  if (fd_ < 0) return;
  close(fd_);
  fd_ = -1;
}

void cfg_remove_stale_replacements(const std::string &target) {
  if (target.empty()) return;
  size_t slash = target.rfind('/');
  std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
  std::string prefix = "." + (slash == std::string::npos ? target : target.substr(slash + 1)) + ".";
  DIR *dir = opendir(folder.c_str());
  if (!dir) return;
  while (dirent *e = readdir(dir)) {
    size_t len = strlen(e->d_name);
    if (len > prefix.size() + 4 && strncmp(e->d_name, prefix.c_str(), prefix.size()) == 0 &&
        strcmp(e->d_name + len - 4, ".new") == 0)
      unlinkat(dirfd(dir), e->d_name, 0);
  }
  closedir(dir);
}
