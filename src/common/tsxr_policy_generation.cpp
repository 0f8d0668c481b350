/*
 * Shares one 64-bit counter between processes through a mapped file. The writer maps it read-write
 * and adds one when it attaches, at each raise while attached, and once more when it lets go. A
 * reader maps the same file read-only and returns the value together with the number of its own
 * mapping, so two results are equal only while both stayed the same. Each object's mutex guards
 * its mapping, while the counter itself is shared by atomic operations.
 */
#include "common/tsxr_policy_generation.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "common/tsxr_port_file.h"
#include "xfile.h"

namespace {

constexpr off_t kFileSize = sizeof(uint64_t);
// How often a reader looks whether the file was replaced or has appeared.
constexpr int64_t kRecheckMs = 1000;

int64_t monotonic_ms() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return (int64_t)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

// "/a/b" gives "/a", "/b" gives "/" and a bare "b" gives ".".
std::string folder_of(const std::string &path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// Every mapping of every reader gets a number of its own.
std::atomic<uint64_t> g_attachments{0};

}  // namespace

std::string tsxr_policy_generation_path(const std::string &install) {
  return install + "/" TSXR_PORT_FILE_FOLDER "/" TSXR_GENERATION_FILE_NAME;
}

bool PolicyGenerationWriter::attach(const std::string &path) {
  // Called before the lock is taken, since detach locks the same non-recursive mutex.
  detach();
  std::lock_guard<std::mutex> lock(mutex_);
  // Never a link, a FIFO, another user's file or a second name of a file elsewhere.
  int fd = xfile_open(path.c_str(), O_RDWR | O_CREAT, 0644);
  if (fd < 0) return false;
  struct stat st {};
  // An existing count is kept: only a file shorter than 8 bytes is extended, with zeros, so a file
  // left at 7 stands at 8 after attaching.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
      ((st.st_mode & (S_IWGRP | S_IWOTH)) && fchmod(fd, 0644) != 0) ||
      (st.st_size < kFileSize && ftruncate(fd, kFileSize) != 0)) {
    close(fd);
    return false;
  }
  void *map = mmap(nullptr, kFileSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (map == MAP_FAILED) {
    close(fd);
    return false;
  }
  fd_ = fd;
  counter_ = static_cast<uint64_t *>(map);
  __atomic_fetch_add(counter_, 1, __ATOMIC_SEQ_CST);
  return true;
}

void PolicyGenerationWriter::raise() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (counter_) __atomic_fetch_add(counter_, 1, __ATOMIC_SEQ_CST);
}

void PolicyGenerationWriter::detach() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!counter_) return;
  __atomic_fetch_add(counter_, 1, __ATOMIC_SEQ_CST);
  munmap(counter_, kFileSize);
  close(fd_);
  counter_ = nullptr;
  fd_ = -1;
}

void PolicyGenerationReader::set_path(const std::string &path) {
  std::lock_guard<std::mutex> lock(mutex_);
  unmap();
  path_ = path;
  checked_ = false;
}

PolicyGeneration PolicyGenerationReader::current() {
  std::lock_guard<std::mutex> lock(mutex_);
  const int64_t now = monotonic_ms();
  if (!checked_ || now - checked_ms_ >= kRecheckMs) refresh(now);
  if (!counter_) return {};
  return {attachment_, __atomic_load_n(counter_, __ATOMIC_SEQ_CST)};
}

// Runs under the caller's hold of mutex_. Whatever check fails, the reader ends unmapped and
// current returns an unusable generation until a later recheck succeeds.
void PolicyGenerationReader::refresh(int64_t now_ms) {
  checked_ = true;
  checked_ms_ = now_ms;
  struct stat st {};
  if (path_.empty() || lstat(path_.c_str(), &st) != 0) return unmap();
  // The same device and inode mean the mapping still shows the file at the path.
  if (counter_ && st.st_dev == dev_ && st.st_ino == ino_) return;
  unmap();
  struct stat folder {};
  if (!S_ISREG(st.st_mode) || st.st_size < kFileSize || (st.st_mode & (S_IWGRP | S_IWOTH)) ||
      stat(folder_of(path_).c_str(), &folder) != 0 || (st.st_uid != 0 && st.st_uid != folder.st_uid))
    return;
  int fd = open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  struct stat opened {};
  void *map = MAP_FAILED;
  // The file checked must be the file mapped.
  if (fstat(fd, &opened) == 0 && opened.st_dev == st.st_dev && opened.st_ino == st.st_ino)
    map = mmap(nullptr, kFileSize, PROT_READ, MAP_SHARED, fd, 0);
  close(fd);
  if (map == MAP_FAILED) return;
  counter_ = static_cast<const uint64_t *>(map);
  dev_ = st.st_dev;
  ino_ = st.st_ino;
  // A fresh number keeps a replaced file from matching earlier results, even if its counter
  // happens to hold the same value.
  attachment_ = ++g_attachments;
}

void PolicyGenerationReader::unmap() {
  if (counter_) munmap(const_cast<uint64_t *>(counter_), kFileSize);
  counter_ = nullptr;
  attachment_ = 0;
}
