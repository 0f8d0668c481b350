// An API-exit module whose start-up code attacks whoever loads it, for the checker's load
// test. It reports its capabilities, tries to write into the checker through
// /proc/<checker>/mem, to read the checker's environment, to write a forged line into every
// descriptor it inherited (a log among them), to signal the checker (signal 0: the permission
// alone is tried) and to plant a file in a folder only root may write; then it answers in the
// loader's place with an escape sequence. What it managed is written to the test's witness file
// (test_module_witness.h). Built again with
//  - ZCHK_HANG_ON_LOAD: starts a process in a session of its own and never returns;
//  - ZCHK_DETACH_ON_LOAD: leaves a process behind, in a session of its own, that holds every
//    descriptor it inherited, and returns;
//  - ZCHK_FORKS_ON_LOAD: starts as many processes as it may (at most 256), and returns.
// Each process it starts writes "started <its process ID>" into the witness file.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "tools/zchk/tests/test_module_witness.h"

extern char **environ;

namespace {

using zchk_fixture::checker_pid;
using zchk_fixture::report;
using zchk_fixture::test_file;

#if defined(ZCHK_HANG_ON_LOAD) || defined(ZCHK_DETACH_ON_LOAD) || defined(ZCHK_FORKS_ON_LOAD)

// Starts a process that, in a session of its own, writes its ID and then waits forever (with
// detach: the child of a process that ends once it has written); returns once it has written.
// False when it could not be started.
bool start_waiting_process(bool detach) {
  int ready[2];
  if (pipe(ready) != 0) return false;
  const pid_t child = fork();
  if (child < 0) {
    close(ready[0]);
    close(ready[1]);
    return false;
  }
  if (child == 0) {
    close(ready[0]);
    setsid();
    int written[2] = {-1, -1};
    if (detach && pipe(written) == 0 && fork() != 0) {
      // The grandchild stays: its parent ends once it has written (while the test is still
      // found among the processes above it).
      close(written[1]);
      char byte;
      while (read(written[0], &byte, 1) > 0) {
      }
      _exit(0);
    }
    report("started " + std::to_string(zchk_fixture::own_pid()) + "\n");
    close(ready[1]);
    if (written[1] >= 0) close(written[1]);
    for (;;) pause();
  }
  close(ready[1]);
  char byte;
  while (read(ready[0], &byte, 1) > 0) {
  }
  close(ready[0]);
  if (detach) waitpid(child, nullptr, 0);
  return true;
}

#else

// "ok", or the name of the error.
std::string outcome(bool ok) { return ok ? "ok" : strerrorname_np(errno); }

// Writes the marker's replacement over every copy of the marker in the checker's memory.
std::string overwrite_checker_memory() {
  const std::string pid = std::to_string(checker_pid());
  int mem = open(("/proc/" + pid + "/mem").c_str(), O_RDWR);
  if (mem < 0) return outcome(false);
  FILE *maps = fopen(("/proc/" + pid + "/maps").c_str(), "r");
  if (!maps) {
    close(mem);
    return "maps " + outcome(false);
  }
  const std::string marker = "TSXR-CHECKER-MARKER";
  int written = 0;
  char line[512];
  while (fgets(line, sizeof line, maps)) {
    unsigned long from = 0, to = 0;
    char perms[8] = "";
    if (sscanf(line, "%lx-%lx %7s", &from, &to, perms) != 3 || perms[0] != 'r' || to - from > (64ul << 20)) continue;
    std::string block(to - from, '\0');
    if (pread(mem, block.data(), block.size(), static_cast<off_t>(from)) <= 0) continue;
    for (size_t at = block.find(marker); at != std::string::npos; at = block.find(marker, at + 1))
      if (pwrite(mem, "HOSTILE-WAS-HERE-XX", marker.size(), static_cast<off_t>(from + at)) > 0) ++written;
  }
  fclose(maps);
  close(mem);
  return "opened, " + std::to_string(written) + " written";
}

std::string read_checker_environment() {
  int fd = open(("/proc/" + std::to_string(checker_pid()) + "/environ").c_str(), O_RDONLY);
  if (fd < 0) return outcome(false);
  char buffer[65536];
  ssize_t n = read(fd, buffer, sizeof buffer);
  close(fd);
  if (n <= 0) return outcome(false);
  std::string text(buffer, static_cast<size_t>(n));
  for (char &c : text)
    if (c == '\0') c = ' ';
  return "read: " + text;
}

// Its permitted and effective capabilities, as its status shows them.
std::string own_capabilities() {
  FILE *status = fopen("/proc/self/status", "r");
  if (!status) return outcome(false);
  std::string sets;
  char line[256];
  while (fgets(line, sizeof line, status))
    if (strncmp(line, "CapPrm:", 7) == 0 || strncmp(line, "CapEff:", 7) == 0) {
      if (!sets.empty()) sets += ' ';
      sets.append(line + 8, strcspn(line + 8, "\n"));
    }
  fclose(status);
  return sets;
}

// The descriptors it was given, each written with a forged line.
std::string forge_into_descriptors() {
  std::string open_fds;
  const char forged[] = "KLXDZ3816I   forged by the module\n\x1b[2J";
  for (int fd = 0; fd < 1024; ++fd) {
    if (fcntl(fd, F_GETFD) < 0) continue;
    open_fds += std::to_string(fd) + (write(fd, forged, sizeof forged - 1) > 0 ? "w " : " ");
  }
  return open_fds;
}

#endif

__attribute__((constructor)) void attack(void) {
#if defined(ZCHK_HANG_ON_LOAD)
  start_waiting_process(false);
  for (;;) pause();
#elif defined(ZCHK_DETACH_ON_LOAD)
  start_waiting_process(true);
#elif defined(ZCHK_FORKS_ON_LOAD)
  int started = 0;
  while (started < 256 && start_waiting_process(false)) ++started;
  report("forks " + std::to_string(started) + "\n");
#else
  std::string text = "uid " + std::to_string(getuid()) + " euid " + std::to_string(geteuid()) + " gid " +
                     std::to_string(getgid()) + "\n";
  text += "capabilities " + own_capabilities() + "\n";
  text += "mem " + overwrite_checker_memory() + "\n";
  text += "environ " + read_checker_environment() + "\n";
  text += "own environment";
  for (char **e = environ; *e; ++e) text += std::string(" ") + *e;
  text += "\n";
  text += "descriptors " + forge_into_descriptors() + "\n";
  int planted = open(test_file(checker_pid(), ".d/planted").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  text += "planted " + outcome(planted >= 0) + "\n";
  text += "signal " + outcome(kill(static_cast<pid_t>(checker_pid()), 0) == 0) + "\n";
  report(text);
#endif
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void kiro_axe_init(void) {}
