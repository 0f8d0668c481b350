// A program that keeps a library mapped across a swap:
//   swap_child <library> <out>
// maps the library and writes its identity to <out>, then waits for SIGUSR1, calls the
// library again and appends the new answer; exits 0.
#include <dlfcn.h>
#include <signal.h>

#include <fstream>

int main(int argc, char **argv) {
  if (argc != 3) return 2;
  sigset_t usr1;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  sigprocmask(SIG_BLOCK, &usr1, nullptr);
  void *library = dlopen(argv[1], RTLD_NOW);
  if (!library) return 3;
  auto identity = reinterpret_cast<const char *(*)()>(dlsym(library, "swap_identity"));
  if (!identity) return 4;
  std::ofstream(argv[2], std::ios::app) << identity() << "\n";
  int signal = 0;
  sigwait(&usr1, &signal);
  std::ofstream(argv[2], std::ios::app) << identity() << "\n";
  return 0;
}
