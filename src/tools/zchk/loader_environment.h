// The library path of the environment (LD_LIBRARY_PATH) that a program's loader searches before a
// library's DT_RUNPATH: the checker's own, and those of the processes the queue manager runs in.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

struct LoaderLibraryPath {
  // How a report names it: "LD_LIBRARY_PATH", or "LD_LIBRARY_PATH of process <pid> (<program>)".
  std::string source;
  // The variable's value, entries separated by ':' or ';'.
  std::string value;
  // The folder of the program: $ORIGIN in an entry; none when it cannot be known.
  std::optional<std::string> origin;
  // The process, and the account it runs as; pid 0 for this process's own environment.
  pid_t pid = 0;
  uid_t account = 0;
};

// The library path of this process's environment, as the loader of a program started with it
// takes it (the last definition of the variable): none when the variable is not set or empty,
// or when this process runs in secure-execution mode, where the loader ignores it.
std::optional<LoaderLibraryPath> loader_library_path_own();

// The library paths of the running processes the queue manager runs in: those that have the
// middleware's server library (<FilePath>/lib/libxrm.so.1, or the original kept beside it while
// the product's library stands in its place) mapped, as root or as the middleware's account (the
// owner of <FilePath>); a process of another account runs what that account trusts, and cannot
// make the check slower or fail for others. Each distinct one once (by account, value and
// origin), this process and those without a library path or in secure-execution mode left out.
std::vector<LoaderLibraryPath> loader_library_paths_of_queue_managers();
