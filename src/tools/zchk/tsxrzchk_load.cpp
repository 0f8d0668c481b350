// tsxrzchk_load <function> [<own name> <alias>]...: the checker's load test of an API-exit
// module, run in a process of its own that the checker starts without privileges and without
// any secret. The module is the file open on descriptor 5, and the libraries it needs, which the
// checker found as the loader finds them, are open on descriptors 6 on, one for each pair of
// arguments, each after those it needs: the checker opened and checked them all. The helper
// loads a sealed copy of exactly each of those files (the account it runs as may not be able to
// open the files themselves), the libraries first, so that the loader finds each library the
// module needs already loaded and looks for none itself; it looks the function up and writes
// the answer on descriptor 3: "loaded", or the loader's message without the module's path (the
// checker names it). Exit status 0 when it loaded, 1 when not, 2 when called wrongly.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <link.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

namespace {

constexpr int kAnswerFd = 3, kModuleFd = 5, kFirstLoadFd = 6;

void answer(const char *text) {
  size_t left = strlen(text);
  while (left > 0) {
    ssize_t n = write(kAnswerFd, text, left);
    if (n <= 0) return;
    text += n;
    left -= static_cast<size_t>(n);
  }
}

// The loader's message starts with the path it was given; the checker puts its own in front.
const char *without_path(const char *message, const char *path) {
  const size_t length = strlen(path);
  if (strncmp(message, path, length) == 0 && strncmp(message + length, ": ", 2) == 0) return message + length + 2;
  return message;
}

// A sealed in-memory copy of the module file: nothing can change it once it is made, and the
// loader may open it by its /proc path whoever owns the file. The copy's descriptor, or -1.
int sealed_copy(int module) {
  const int copy = memfd_create("module", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (copy < 0) return -1;
  char buffer[65536];
  for (off_t at = 0;;) {
    const ssize_t n = pread(module, buffer, sizeof buffer, at);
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

// Loads the sealed copy of a library that the checker opened on fd; the handle, or null with the
// loader's message answered.
void *load_library(int fd, const std::string &what) {
  const int copy = sealed_copy(fd);
  const int copy_errno = errno;
  close(fd);
  if (copy < 0) {
    answer(what.c_str());
    answer(" could not be copied for loading: ");
    answer(strerror(copy_errno));
    return nullptr;
  }
  // The copy stays open: another one of the same number would have the same name, which the
  // loader would take for this one.
  char path[64];
  snprintf(path, sizeof path, "/proc/self/fd/%d", copy);
  void *handle = dlopen(path, RTLD_LAZY | RTLD_LOCAL);
  if (!handle) {
    const char *error = dlerror();
    answer(what.c_str());
    answer(": ");
    answer(without_path(error ? error : "it could not be loaded", path));
  }
  return handle;
}

// A library the process already has (the system's, which the helper itself uses) is the one the
// loader gives the module for that name.
bool already_loaded(const char *own_name) {
  if (!*own_name) return false;
  void *handle = dlopen(own_name, RTLD_NOLOAD | RTLD_LAZY);
  if (!handle) return false;
  dlclose(handle);
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2 || argc % 2 != 0) {
    answer(
        "usage: tsxrzchk_load <function> [<own name> <alias>]... (the module on descriptor 5, the libraries on 6 on)");
    return 2;
  }
  const char *function = argv[1];
  const int loads = (argc - 2) / 2;
  // The module's copy first: its start-up code finds it on the lowest free descriptor.
  const int module_copy = sealed_copy(kModuleFd);
  const int copy_errno = errno;
  close(kModuleFd);
  if (module_copy < 0) {
    answer("the module could not be copied for loading: ");
    answer(strerror(copy_errno));
    return 1;
  }
  for (int i = 0; i < loads; ++i) {
    const char *own_name = argv[2 + 2 * i], *alias = argv[3 + 2 * i];
    const int fd = kFirstLoadFd + i;
    if (!*alias && already_loaded(own_name)) {
      close(fd);
      continue;
    }
    const std::string what = std::string("the library ") + (*alias ? alias : own_name);
    void *library = load_library(fd, what);
    if (!library) return 1;
    // A name the library does not answer to itself, such as the path it is needed by: the loader
    // takes a loaded library for a needed name that matches the name it was loaded by.
    struct link_map *map = nullptr;
    if (*alias && dlinfo(library, RTLD_DI_LINKMAP, &map) == 0 && map) map->l_name = strdup(alias);
  }
  char path[64];
  snprintf(path, sizeof path, "/proc/self/fd/%d", module_copy);
  void *module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    const char *error = dlerror();
    answer(without_path(error ? error : "the module could not be loaded", path));
    return 1;
  }
  dlerror();
  if (!dlsym(module, function)) {
    const char *error = dlerror();
    answer(error ? without_path(error, path) : "the entry point is empty");
    return 1;
  }
  answer("loaded");
  return 0;
}
