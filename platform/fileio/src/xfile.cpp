#include "xfile.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

// Closes fd keeping the errno of the failure that made the caller give up.
int fail_closing(int fd, int error) {
  close(fd);
  errno = error;
  return -1;
}

// The folder part of path, "." when it has none.
std::string folder_of(const std::string &path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The opening that both entries share; own: the file must be the effective user's.
int open_safely(const char *path, int flags, mode_t mode, bool own) {
  if (!path || !*path) {
    errno = EINVAL;
    return -1;
  }
  bool truncate = (flags & O_TRUNC) != 0;
  int open_flags = (flags & ~O_TRUNC) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  int fd = open(path, open_flags, mode);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0) return fail_closing(fd, errno);
  if (!S_ISREG(st.st_mode)) return fail_closing(fd, EINVAL);
  if ((own && st.st_uid != geteuid()) || st.st_nlink != 1) return fail_closing(fd, EPERM);
  int status = fcntl(fd, F_GETFL);
  if (status < 0 || fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) return fail_closing(fd, errno);
  if (truncate && ftruncate(fd, 0) != 0) return fail_closing(fd, errno);
  return fd;
}

}  // namespace

extern "C" int xfile_open(const char *path, int flags, mode_t mode) { return open_safely(path, flags, mode, true); }

extern "C" int xfile_open_read(const char *path) { return open_safely(path, O_RDONLY, 0, false); }

extern "C" int xfile_open_reclaiming(const char *path, int flags, mode_t mode) {
  int fd = open_safely(path, flags, mode, true);
  if (fd >= 0 || geteuid() != 0 || !(flags & O_CREAT)) return fd;
  // What xfile_open refuses to write (another user's file, a link, a FIFO, a device, a socket,
  // a folder), or what the system's protection of sticky folders keeps even root from opening.
  const int error = errno;
  if (error != EPERM && error != ELOOP && error != EINVAL && error != ENXIO && error != EACCES && error != EISDIR)
    return -1;
  if (unlink(path) != 0 && errno != ENOENT && !(errno == EISDIR && rmdir(path) == 0)) {
    errno = error;
    return -1;
  }
  // Whatever is planted again meanwhile makes this fail; it is never opened.
  return open_safely(path, (flags & ~O_TRUNC) | O_EXCL, mode, true);
}

extern "C" int xfile_open_regular(const char *path, int flags) {
  if (!path || !*path || (flags & (O_CREAT | O_TRUNC))) {
    errno = EINVAL;
    return -1;
  }
  int fd = open(path, flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0) return fail_closing(fd, errno);
  if (!S_ISREG(st.st_mode)) return fail_closing(fd, EINVAL);
  int status = fcntl(fd, F_GETFL);
  if (status < 0 || fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) return fail_closing(fd, errno);
  return fd;
}

extern "C" int xfile_replace(const char *path, const void *data, size_t size, mode_t mode) {
  if (!path || !*path || (!data && size)) {
    errno = EINVAL;
    return -1;
  }
  XfileReplacement replacement(path, mode);
  if (replacement.fd() < 0) return -1;
  if (!replacement.write(data, size) || !replacement.commit()) return -1;
  return 0;
}

XfileReplacement::XfileReplacement(std::string path, mode_t mode) : path_(std::move(path)) {
  // A name no one can foresee, so that no name planted beforehand can make the creation fail.
  size_t slash = path_.rfind('/');
  std::string base = slash == std::string::npos ? path_ : path_.substr(slash + 1);
  // ".<name>.*.new", the form a cleaner of what an interrupted run left behind looks for.
  temp_ = folder_of(path_) + "/." + base + ".XXXXXX.new";
  fd_ = mkostemps(temp_.data(), 4, O_CLOEXEC | O_NOCTTY);
  if (fd_ < 0) {
    temp_.clear();
    return;
  }
  // The mode asked for, whatever the umask: a file replaced keeps the access it is meant to have.
  if (fchmod(fd_, mode) != 0) {
    int error = errno;
    abandon();
    errno = error;
  }
}

XfileReplacement::~XfileReplacement() {
  int saved = errno;
  abandon();
  errno = saved;
}

bool XfileReplacement::write(const void *data, size_t size) {
  if (fd_ < 0 || failed_) return false;
  const char *at = static_cast<const char *>(data);
  while (size > 0) {
    ssize_t n = ::write(fd_, at, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      failed_ = true;
      return false;
    }
    at += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool XfileReplacement::commit() {
  if (fd_ < 0 || failed_) {
    int error = fd_ < 0 ? errno : EIO;
    abandon();
    errno = error;
    return false;
  }
  if (fsync(fd_) != 0 || close(fd_) != 0) {
    int error = errno;
    fd_ = -1;
    abandon();
    errno = error;
    return false;
  }
  fd_ = -1;
  if (rename(temp_.c_str(), path_.c_str()) != 0) {
    int error = errno;
    abandon();
    errno = error;
    return false;
  }
  temp_.clear();
  // The rename itself on disk, so that a crash leaves the old file or the new one.
  int dir = open(folder_of(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
  return true;
}

void XfileReplacement::abandon() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (!temp_.empty()) unlink(temp_.c_str());
  temp_.clear();
}
