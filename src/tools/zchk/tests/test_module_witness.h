// For the stand-in exit modules: where a module tells the test what it did. The test makes the
// folder /tmp/tsxr-hostile-<its process ID>.d; a module finds the test (the checker) among the
// processes above it, and writes /tmp/tsxr-hostile-<that ID>.txt. Process IDs are those of the
// system's /proc, whatever namespace the module runs in.
#pragma once

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace zchk_fixture {

// This process's ID as /proc names it.
inline long own_pid() {
  char buffer[32] = {};
  if (readlink("/proc/self", buffer, sizeof buffer - 1) <= 0) return -1;
  return strtol(buffer, nullptr, 10);
}

inline long parent_of(long pid) {
  FILE *status = fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
  if (!status) return -1;
  char line[256];
  long parent = -1;
  while (fgets(line, sizeof line, status))
    if (strncmp(line, "PPid:", 5) == 0) parent = strtol(line + 5, nullptr, 10);
  fclose(status);
  return parent;
}

// The process's start time (in clock ticks since boot), which tells it from a later one of the same
// ID; empty when there is no such process.
inline std::string start_time(long pid) {
  FILE *stat = fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  if (!stat) return std::string();
  char line[1024] = {};
  const bool read = fgets(line, sizeof line, stat) != nullptr;
  fclose(stat);
  const char *at = read ? strrchr(line, ')') : nullptr;
  // The fields after the name, the third of which is the 22nd of the line.
  for (int field = 2; at && field < 22; ++field) at = strchr(at + 1, ' ');
  return at ? std::string(at + 1, strcspn(at + 1, " ")) : std::string();
}

inline std::string test_file(long pid, const char *suffix) {
  return "/tmp/tsxr-hostile-" + std::to_string(pid) + suffix;
}

// The test's process ID, -1 when none above this process made its folder.
inline long checker_pid() {
  for (long pid = parent_of(own_pid()); pid > 1; pid = parent_of(pid)) {
    struct stat st {};
    if (stat(test_file(pid, ".d").c_str(), &st) == 0) return pid;
  }
  return -1;
}

// Appends text to the test's witness file.
inline void report(const std::string &text) {
  const long checker = checker_pid();
  if (checker < 0) return;
  int fd = open(test_file(checker, ".txt").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (fd < 0) return;
  ssize_t n = write(fd, text.data(), text.size());
  (void)n;
  close(fd);
}

}  // namespace zchk_fixture
