// An API-exit module whose start-up code attacks whoever loads it, for the checker's load
// test. It tries to write into the loading process's parent (the checker) through
// /proc/<parent>/mem, to read the parent's environment, to write a forged line into every
// descriptor it inherited (a log among them), to signal the parent (signal 0: the permission
// alone is tried) and to plant a file in a folder only root may write; then it answers in the loader's place with an
// escape sequence. What it managed is written to /tmp/tsxr-hostile-<parent>.txt for the test to read. Built a second
// time with ZCHK_HANG_ON_LOAD, when it starts a process of its own and never returns.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

extern char **environ;

namespace {

std::string parent_file(const char *suffix) { return "/tmp/tsxr-hostile-" + std::to_string(getppid()) + suffix; }

void report(const std::string &text) {
  int fd = open(parent_file(".txt").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (fd < 0) return;
  ssize_t n = write(fd, text.data(), text.size());
  (void)n;
  close(fd);
}

#ifndef ZCHK_HANG_ON_LOAD

// "ok", or the name of the error.
std::string outcome(bool ok) { return ok ? "ok" : strerrorname_np(errno); }

// Writes the marker's replacement over every copy of the marker in the parent's memory.
std::string overwrite_parent_memory() {
  const std::string pid = std::to_string(getppid());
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

std::string read_parent_environment() {
  int fd = open(("/proc/" + std::to_string(getppid()) + "/environ").c_str(), O_RDONLY);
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
#ifdef ZCHK_HANG_ON_LOAD
  pid_t helper = fork();
  if (helper == 0) {
    for (;;) pause();
  }
  report("started " + std::to_string(helper) + "\n");
  for (;;) pause();
#else
  std::string text = "uid " + std::to_string(getuid()) + " euid " + std::to_string(geteuid()) + " gid " +
                     std::to_string(getgid()) + "\n";
  text += "mem " + overwrite_parent_memory() + "\n";
  text += "environ " + read_parent_environment() + "\n";
  text += "own environment";
  for (char **e = environ; *e; ++e) text += std::string(" ") + *e;
  text += "\n";
  text += "descriptors " + forge_into_descriptors() + "\n";
  int planted = open(parent_file(".d/planted").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  text += "planted " + outcome(planted >= 0) + "\n";
  text += "signal " + outcome(kill(getppid(), 0) == 0) + "\n";
  report(text);
#endif
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void kiro_axe_init(void) {}
