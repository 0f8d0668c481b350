// tsxrzchk_load <function> <libraries> [<name> <path>]...: the checker's load test of an API-exit
// module, run in a process of its own that the checker starts without privileges and without
// any secret (load_helper.h). The module and the libraries it needs, which the checker found as
// the loader finds them, opened and checked, are open on the descriptors the checker gave. The
// helper makes sure that its audit library answers the loader's searches, lets go of each
// library that it has itself already under each of its names (the loader takes that one, as in
// any program that has it), puts a sealed copy of each other file in its place (the account it
// runs as may not be able to open the files themselves), and loads the module as the queue
// manager does, by one dlopen: the loader maps the module and what it needs in its own order,
// cycles among them included, each name answered with the copy the checker meant for it. It
// looks the function up and writes the answer on its answer descriptor: "loaded", or the
// loader's message without the module's path (the checker names it). Exit status 0 when it
// loaded, 1 when not, 2 when called wrongly; why it could make no test at all (called wrongly,
// or the audit library not taken) it writes on its start descriptor instead.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tools/zchk/load_helper.h"

namespace {

using zchk_load::kAnswerFd;

void write_text(int fd, const char *text) {
  size_t left = strlen(text);
  while (left > 0) {
    ssize_t n = write(fd, text, left);
    if (n <= 0) return;
    text += n;
    left -= static_cast<size_t>(n);
  }
}

void answer(const char *text) { write_text(kAnswerFd, text); }

// The loader's message starts with the path it was given; the checker puts its own in front.
const char *without_path(const char *message, const char *path) {
  const size_t length = strlen(path);
  if (strncmp(message, path, length) == 0 && strncmp(message + length, ": ", 2) == 0) return message + length + 2;
  return message;
}

// A sealed in-memory copy of the file: nothing can change it once it is made, and the loader may
// open it by its /proc path whoever owns the file. The copy's descriptor, or -1.
int sealed_copy(int file) {
  const int copy = memfd_create("module", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (copy < 0) return -1;
  char buffer[65536];
  for (off_t at = 0;;) {
    const ssize_t n = pread(file, buffer, sizeof buffer, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    if (n == 0) {
      if (fcntl(copy, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) == 0) return copy;
      break;
    }
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = write(copy, buffer + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        close(copy);
        return -1;
      }
      done += w;
    }
    at += n;
  }
  close(copy);
  return -1;
}

// Puts the sealed copy of the file on fd in its place; false with the reason answered.
bool copy_in_place(int fd, const char *what) {
  const int copy = sealed_copy(fd);
  const int copy_errno = errno;
  if (copy < 0 || dup3(copy, fd, O_CLOEXEC) < 0) {
    answer(what);
    answer(" could not be copied for loading: ");
    answer(strerror(copy < 0 ? copy_errno : errno));
    if (copy >= 0) close(copy);
    return false;
  }
  close(copy);
  return true;
}

// The descriptor a path of the pairs leads to: the number its last name is; -1 for another.
int descriptor_of(const char *path) {
  const char *last = strrchr(path, '/');
  char *end = nullptr;
  const long fd = last && last[1] != '\0' ? strtol(last + 1, &end, 10) : -1;
  return end && *end == '\0' && fd >= 0 && fd <= 1 << 20 ? static_cast<int>(fd) : -1;
}

// Whether the loader has a library already under each of the names: then it takes that one. With
// the audit library answering, asking it looks in no folder.
bool loaded_under_all(const std::vector<const char *> &names) {
  for (const char *name : names) {
    void *handle = dlopen(name, RTLD_NOLOAD | RTLD_LAZY | RTLD_LOCAL);
    if (!handle) return false;
    dlclose(handle);
  }
  return !names.empty();
}

}  // namespace

int main(int argc, char **argv) {
  // Nothing but root may look into it, even a process that should share its user.
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  char *end = nullptr;
  const long libraries = argc > 2 ? strtol(argv[2], &end, 10) : -1;
  if (argc < zchk_load::kFirstPair || (argc - zchk_load::kFirstPair) % 2 != 0 || !end || *end != '\0' ||
      libraries < 0 || libraries > 1024) {
    write_text(zchk_load::kStartFd, "usage: tsxrzchk_load <function> <libraries> [<name> <path>]... (load_helper.h)");
    return 2;
  }
  const char *function = argv[1];
  // The loader has read it: the module's code sees the environment it was given.
  unsetenv("LD_AUDIT");
  // Without the audit library's answers the loader would search folders: no test then.
  void *probe = dlopen(zchk_load::kAuditProbe, RTLD_LAZY | RTLD_LOCAL);
  close(zchk_load::kAuditFd);
  if (!probe) {
    write_text(zchk_load::kStartFd, "the loader did not take the load test's audit library");
    return 1;
  }
  dlclose(probe);
  close(zchk_load::kStartFd);
  // The module's copy where the module was: its start-up code finds it there.
  if (!copy_in_place(zchk_load::kModuleFd, "the module")) return 1;
  for (int fd = zchk_load::kFirstLibraryFd; fd < zchk_load::kFirstLibraryFd + libraries; ++fd) {
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    std::vector<const char *> names;
    for (int i = zchk_load::kFirstPair; i + 1 < argc; i += 2)
      if (descriptor_of(argv[i + 1]) == fd) names.push_back(argv[i]);
    if (loaded_under_all(names)) {
      close(fd);
      continue;
    }
    if (!copy_in_place(fd, ("the library " + std::string(names.empty() ? path.c_str() : names[0])).c_str())) return 1;
  }
  void *module = dlopen(zchk_load::kModulePath, RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    const char *error = dlerror();
    answer(without_path(error ? error : "the module could not be loaded", zchk_load::kModulePath));
    return 1;
  }
  dlerror();
  if (!dlsym(module, function)) {
    const char *error = dlerror();
    answer(error ? without_path(error, zchk_load::kModulePath) : "the entry point is empty");
    return 1;
  }
  answer("loaded");
  return 0;
}
