// A service program for the tests: holds its pid file as the daemon does.
//   xsvc_holder <pid file> [report <file>] [stubborn | quit | never]
// It locks the pid file, writes its pid, writes to the report file its open descriptors,
// whether it leads its own session and where its standard input points, and waits. SIGTERM
// removes the pid file and ends it, unless stubborn (SIGTERM ignored). quit ends at once
// without the lock; never waits without taking it.
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "tsxr_test_fds.h"

namespace {

volatile sig_atomic_t g_stop = 0;
void on_term(int) { g_stop = 1; }

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) return 2;
  const char *pid_file = argv[1], *report = nullptr, *mode = "";
  for (int i = 2; i < argc; ++i) {
    if (strcmp(argv[i], "report") == 0 && i + 1 < argc)
      report = argv[++i];
    else
      mode = argv[i];
  }
  if (strcmp(mode, "quit") == 0) return 3;
  if (strcmp(mode, "stubborn") == 0)
    signal(SIGTERM, SIG_IGN);
  else
    signal(SIGTERM, on_term);
  if (strcmp(mode, "never") == 0) {
    for (;;) pause();
  }
  int fd = open(pid_file, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0 || flock(fd, LOCK_EX | LOCK_NB) != 0 || ftruncate(fd, 0) != 0) return 4;
  dprintf(fd, "%ld\n", static_cast<long>(getpid()));
  if (report) {
    char input[256] = {0};
    ssize_t n = readlink("/proc/self/fd/0", input, sizeof input - 1);
    std::string open_now = tsxr_test::open_descriptors();
    std::ofstream(report) << open_now << "\n"
                          << (getsid(0) == getpid() ? "session leader" : "in caller's session") << "\n"
                          << (n > 0 ? input : "?") << "\n";
  }
  while (!g_stop) pause();
  unlink(pid_file);
  close(fd);
  return 0;
}
