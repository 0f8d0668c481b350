// tsxrzchk_load <module> <function>: the checker's load test of an API-exit module, run in a
// process of its own that the checker starts without privileges and without any secret.
// Loads the module, looks the function up and writes the answer on descriptor 3: "loaded",
// or the loader's message without the module's path (the checker names it). Exit status 0
// when it loaded, 1 when not, 2 when called wrongly.
#include <dlfcn.h>
#include <string.h>
#include <unistd.h>

namespace {

constexpr int kAnswerFd = 3;

void answer(const char *text) {
  size_t left = strlen(text);
  while (left > 0) {
    ssize_t n = write(kAnswerFd, text, left);
    if (n <= 0) return;
    text += n;
    left -= static_cast<size_t>(n);
  }
}

// The loader's message starts with the path it was given; the checker puts it in front.
const char *without_path(const char *message, const char *path) {
  const size_t length = strlen(path);
  if (strncmp(message, path, length) == 0 && strncmp(message + length, ": ", 2) == 0) return message + length + 2;
  return message;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    answer("usage: tsxrzchk_load <module> <function>");
    return 2;
  }
  const char *path = argv[1], *function = argv[2];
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
