// The libraries an exit module needs, found as the system's loader finds them: whoever may put
// a library where the loader takes one from runs code in every process that loads the module.
// Each is checked with the path guard and opened once, so that the load test loads what was
// checked.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "tools/zchk/loader_cache.h"

// One library to load before the module, from its checked descriptor.
struct ModuleLoad {
  int fd = -1;         // owned by the plan
  std::string path;    // where it was found
  std::string soname;  // its own name (DT_SONAME), empty when it has none
  // A name it is needed by that its own name does not answer (a path, or a name it was not
  // given): the loader takes a library it has already loaded only for a name that the library
  // answers to. Empty when there is none.
  std::string alias;
};

// The libraries of a module in the order to load them, each after those it needs.
class ModuleLoadPlan {
 public:
  ModuleLoadPlan() = default;
  ~ModuleLoadPlan();
  ModuleLoadPlan(const ModuleLoadPlan &) = delete;
  ModuleLoadPlan &operator=(const ModuleLoadPlan &) = delete;

  std::vector<ModuleLoad> loads;
  // Takes fd: the plan closes it.
  void own(int fd) { fds_.push_back(fd); }

 private:
  std::vector<int> fds_;
};

// At most this many loads in a plan; a module that needs more is refused unchecked.
constexpr size_t kModuleMaxLoads = 256;

// Resolves the libraries that the module on module_fd (opened from module_path) needs, and what
// they need in turn, as the system's loader does: a needed name with a '/' is a path ($ORIGIN
// the folder of the one that needs it); any other name is looked for in the run paths (the
// DT_RPATH of the one that needs it and of those that brought it in, unless it has a DT_RUNPATH;
// then its DT_RUNPATH), each folder's glibc-hwcaps variants first, then in the loader's cache and
// its default folders. A name already found is not looked for again. The queue manager's own
// program and its environment are not known here: neither the program's run path nor
// LD_LIBRARY_PATH takes part, as in the load test, whose helper has neither. Every run path
// entry of every library, every folder searched and every file found (every variant of it the
// cache lists) must pass the path guard for root and also_owner.
//
// Empty with *plan filled when all pass; else why not, naming the library or the run path entry.
// A module that is no ELF file of this program's class gives an empty plan: the loader says why.
std::string module_dependencies_failure(int module_fd, const std::string &module_path, uid_t also_owner,
                                        const LoaderCache &cache, ModuleLoadPlan *plan);
