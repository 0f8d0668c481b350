#include "xfile.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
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

// A new file beside path under a name no one can foresee (".<name>.XXXXXX.new"), created
// O_EXCL, never through a link, with exactly mode whatever the umask; its name in *temp.
// open_flags may add O_APPEND. The descriptor, or -1 with errno.
int create_beside(const std::string &path, int open_flags, mode_t mode, std::string *temp) {
  size_t slash = path.rfind('/');
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  // ".<name>.*.new", the form a cleaner of what an interrupted run left behind looks for.
  *temp = folder_of(path) + "/." + base + ".XXXXXX.new";
  int fd = mkostemps(temp->data(), 4, (open_flags & O_APPEND) | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    temp->clear();
    return -1;
  }
  if (fchmod(fd, mode) != 0) {
    const int error = errno;
    close(fd);
    unlink(temp->c_str());
    temp->clear();
    errno = error;
    return -1;
  }
  return fd;
}

constexpr int kRemovalDepth = 16;  // folders within folders that are emptied
constexpr int kRemovalRounds = 4;  // passes over a folder someone keeps filling
// Entries looked at in removing what was displaced from a name; what is left beyond it stays
// under its unforeseeable name, where it troubles no later run.
constexpr long kRemovalBudget = 1000;
constexpr int kReclaimAttempts = 8;

// Removes the entry name of folder dir (AT_FDCWD: name is a path), whatever it is, never
// following a link: a folder goes with all it holds, to a bounded depth. Each entry looked at
// costs one of *budget, and nothing is done once it is spent, so that a folder someone keeps
// filling holds the caller no longer than the budget lasts. True when it is gone.
bool remove_entry(int dir, const char *name, int depth, long *budget) {
  for (int round = 0; round < kRemovalRounds && *budget > 0; ++round) {
    --*budget;
    if (unlinkat(dir, name, 0) == 0 || errno == ENOENT) return true;
    if (errno != EISDIR && errno != EPERM) return false;
    if (unlinkat(dir, name, AT_REMOVEDIR) == 0 || errno == ENOENT) return true;
    if ((errno != ENOTEMPTY && errno != EEXIST) || depth == 0) return false;
    // Emptied through a descriptor of the folder itself: a link put in its place meanwhile is
    // never opened, and nothing inside is reached by a path another user could change.
    int fd = openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    DIR *folder = fdopendir(fd);
    if (!folder) {
      close(fd);
      return false;
    }
    while (*budget > 0) {
      const dirent *entry = readdir(folder);
      if (!entry) break;
      if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
      remove_entry(dirfd(folder), entry->d_name, depth - 1, budget);
    }
    closedir(folder);
  }
  return false;
}

// True for a regular file of the effective user's with no other name.
bool is_own_file(const struct stat &st) { return S_ISREG(st.st_mode) && st.st_uid == geteuid() && st.st_nlink == 1; }

// True when the name holds a regular file of the effective user's with no other name: a log
// that another program of root's made under the same name.
bool holds_own_file(const std::string &name) {
  struct stat st;
  return lstat(name.c_str(), &st) == 0 && is_own_file(st);
}

// True when the name holds the file fd is open on.
bool stands_at(int fd, const char *path) {
  struct stat open_file, there;
  return fstat(fd, &open_file) == 0 && lstat(path, &there) == 0 && open_file.st_dev == there.st_dev &&
         open_file.st_ino == there.st_ino;
}

// Creates path, which must not exist: whatever is planted there meanwhile is never opened
// (EEXIST).
int create_exclusively(const char *path, int flags, mode_t mode) {
  return open(path, (flags & ~O_TRUNC) | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, mode);
}

// Opens the file that probe (an O_PATH descriptor of a regular file of the effective user's)
// stands for, through that descriptor: nothing put at the name since it was looked at is
// opened. -1 with EAGAIN when the file no longer stands at path, else with errno.
int reopen_own_file(int probe, const char *path, int flags) {
  const std::string self = "/proc/self/fd/" + std::to_string(probe);
  int fd = open(self.c_str(), (flags & ~(O_CREAT | O_EXCL | O_TRUNC)) | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return -1;
  if (!stands_at(fd, path)) return fail_closing(fd, EAGAIN);
  int status = fcntl(fd, F_GETFL);
  if (status < 0 || fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) return fail_closing(fd, errno);
  if ((flags & O_TRUNC) && ftruncate(fd, 0) != 0) return fail_closing(fd, errno);
  return fd;
}

// Makes a new file of root's beside path and puts it at path in one step, in the place of
// whatever stands there (a folder too), which is then removed. The descriptor of the file
// now at path; -1 with EAGAIN when the name changed meanwhile, else with errno.
int put_new_file_in_place(const char *path, int flags, mode_t mode) {
  std::string temp;
  int fd = create_beside(path, flags, mode, &temp);
  if (fd < 0) return -1;
  bool displaced = renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path, RENAME_EXCHANGE) == 0;
  // Nothing to exchange with: the file takes the free name, unless another program made a file
  // there meanwhile (started over). No exchange in this file system: a rename replaces anything
  // but a folder.
  bool placed = displaced;
  if (!displaced && errno == ENOENT)
    placed = renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path, RENAME_NOREPLACE) == 0;
  else if (!displaced && errno == EINVAL)
    placed = rename(temp.c_str(), path) == 0;
  if (!placed) {
    const int error = errno;
    close(fd);
    unlink(temp.c_str());
    errno = error == EISDIR || error == ENOTEMPTY || error == EEXIST || error == ENOENT ? EAGAIN : error;
    return -1;
  }
  if (displaced && holds_own_file(temp)) {
    // Another program of root's made its log there first: it gets its place back, and the
    // caller opens it. Should that fail, this file stays and the other is left beside it.
    if (renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path, RENAME_EXCHANGE) == 0) {
      close(fd);
      unlink(temp.c_str());
      errno = EAGAIN;
      return -1;
    }
  } else if (displaced) {
    long budget = kRemovalBudget;
    remove_entry(AT_FDCWD, temp.c_str(), kRemovalDepth, &budget);
  }
  if (!stands_at(fd, path)) return fail_closing(fd, EAGAIN);
  return fd;
}

}  // namespace

extern "C" int xfile_open(const char *path, int flags, mode_t mode) { return open_safely(path, flags, mode, true); }

extern "C" int xfile_open_read(const char *path) { return open_safely(path, O_RDONLY, 0, false); }

extern "C" int xfile_open_reclaiming(const char *path, int flags, mode_t mode) {
  if (!path || !*path || geteuid() != 0 || !(flags & O_CREAT) || (flags & O_EXCL))
    return open_safely(path, flags, mode, true);
  for (int attempt = 0; attempt < kReclaimAttempts; ++attempt) {
    // What stands at the name is looked at, not opened: another user's file is never opened
    // for writing, so nothing he holds on it (a lease, a program running from it, a mapping)
    // has a say in where root's records go.
    int probe = open(path, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (probe < 0) {
      if (errno != ENOENT) return -1;
      int fd = create_exclusively(path, flags, mode);
      if (fd >= 0 || errno != EEXIST) return fd;
      continue;  // planted meanwhile
    }
    struct stat st;
    if (fstat(probe, &st) != 0) return fail_closing(probe, errno);
    int fd = -1;
    if (is_own_file(st)) {
      fd = reopen_own_file(probe, path, flags);
      const int error = errno;
      close(probe);
      errno = error;
    } else {
      close(probe);
      fd = put_new_file_in_place(path, flags, mode);
    }
    // EAGAIN: another program of root's made the file meanwhile, or the name changed again.
    if (fd >= 0 || errno != EAGAIN) return fd;
  }
  errno = EAGAIN;
  return -1;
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
  // A name no one can foresee, so that no name planted beforehand can make the creation fail;
  // the mode asked for, whatever the umask: a file replaced keeps the access it is meant to have.
  fd_ = create_beside(path_, 0, mode, &temp_);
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
