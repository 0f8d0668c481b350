// tsxrzchk_load <function>: the checker's load test of an API-exit module, run in a process of
// its own that the checker starts without privileges and without any secret. The module is the
// file open on descriptor 5, which the checker opened and checked: the helper loads a sealed
// copy of exactly that file (the account it runs as may not be able to open the file itself),
// looks the function up and writes the answer on descriptor 3: "loaded", or the loader's
// message without the module's path (the checker names it). Exit status 0 when it loaded, 1
// when not, 2 when called wrongly.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

constexpr int kAnswerFd = 3, kModuleFd = 5;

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

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    answer("usage: tsxrzchk_load <function> (the module on descriptor 5)");
    return 2;
  }
  const char *function = argv[1];
  const int copy = sealed_copy(kModuleFd);
  const int copy_errno = errno;
  close(kModuleFd);
  if (copy < 0) {
    answer("the module could not be copied for loading: ");
    answer(strerror(copy_errno));
    return 1;
  }
  char path[64];
  snprintf(path, sizeof path, "/proc/self/fd/%d", copy);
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
