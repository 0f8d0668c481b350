/*
 * Decides whether a daemon runs by trying its lock file without waiting. The probe reads the pid
 * file first; a refused lock then means running, with the pid taken from the lock file, while a
 * lock it gets stays open in the result for the caller to close. When permission to open the lock
 * file is denied, a signal test on the recorded process decides instead.
 */
#include "common/tsxr_daemon_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "xfile.h"

std::string tsxrd_lock_file_path(const std::string &pid_path) {
  size_t slash = pid_path.rfind('/');
  return (slash == std::string::npos ? std::string() : pid_path.substr(0, slash + 1)) + TSXRD_LOCK_FILE_NAME;
}

int tsxrd_open_lock_file(const std::string &path, bool create) {
  int fd = xfile_open(path.c_str(), O_RDWR | (create ? O_CREAT : 0), 0600);
  if (fd >= 0 && fchmod(fd, 0600) != 0) {
    // Saves errno, since close may change it.
    int error = errno;
    close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

long tsxrd_read_number(int fd) {
  char text[32] = {0};
  // Leaves the last byte zero for strtol and does not move the file offset.
  ssize_t n = pread(fd, text, sizeof text - 1, 0);
  return n > 0 ? strtol(text, nullptr, 10) : 0;
}

DaemonProbe tsxrd_probe_daemon(const std::string &pid_path) {
  DaemonProbe probe;
  // Everyone's to read: never through a link, never blocking on what is not a file.
  int pid_fd = xfile_open_read(pid_path.c_str());
  long recorded = pid_fd >= 0 ? tsxrd_read_number(pid_fd) : 0;
  if (pid_fd >= 0) close(pid_fd);
  probe.named = pid_fd >= 0 ? recorded : -1;

  int lock = tsxrd_open_lock_file(tsxrd_lock_file_path(pid_path), false);
  if (lock >= 0) {
    if (flock(lock, LOCK_EX | LOCK_NB) != 0) {
      probe.state = DaemonState::running;
      probe.pid = tsxrd_read_number(lock);
      close(lock);
      return probe;
    }
    probe.lock_fd = lock;
  } else if (errno == EACCES) {
    // Not the daemon's user: the process the pid file names tells.
    probe.pid = recorded;
    // Signal 0 delivers nothing and just tests for existence; EPERM means that the process exists
    // under another user.
    if (recorded > 0 && (kill(static_cast<pid_t>(recorded), 0) == 0 || errno == EPERM)) {
      probe.state = DaemonState::running;
      return probe;
    }
  }
  probe.pid = recorded;
  probe.state = pid_fd >= 0 ? DaemonState::crashed : DaemonState::not_running;
  return probe;
}

bool tsxrd_runs_as_named(const DaemonProbe &probe) {
  return probe.state == DaemonState::running && probe.pid > 0 && probe.pid == probe.named;
}
