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

CfgFileLock::Result CfgFileLock::acquire(const std::string &path, int wait_ms) {
  if (fd_ >= 0) return Result::ok;
  int fd = xfile_open(path.c_str(), O_RDWR | O_CREAT, 0600);
  if (fd < 0) return Result::failed;
  // A lock file of an older run may be readable to others, who could hold the lock with it.
  fchmod(fd, 0600);
  if (wait_ms < 0) {
    int rc;
    while ((rc = flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
    }
    if (rc != 0) {
      close(fd);
      return Result::failed;
    }
    fd_ = fd;
    return Result::ok;
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    bool busy = errno == EWOULDBLOCK;
    if (!busy || std::chrono::steady_clock::now() >= deadline) {
      close(fd);
      return busy ? Result::busy : Result::failed;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  fd_ = fd;
  return Result::ok;
}

void CfgFileLock::release() {
  if (fd_ < 0) return;
  close(fd_);
  fd_ = -1;
}

void cfg_remove_stale_replacements(const std::string &target) {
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
