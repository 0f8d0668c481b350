// The libraries an exit module needs, found as the system's loader finds them: whoever may put
// a library where the loader takes one from runs code in every process that loads the module.
// Each is checked with the path guard and opened once, so that the load test loads what was
// checked.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "tools/zchk/loader_cache.h"

// One library of the module's: the loader finds it for each name it is needed by.
struct ModuleLoad {
  int fd = -1;                     // owned by the plan
  std::string path;                // where it was found
  std::vector<std::string> names;  // every name it is needed by, as written where it is needed
};

// The libraries of a module, in the order the loader meets them.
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

// At most this many libraries in a plan; a module that needs more is refused unchecked.
constexpr size_t kModuleMaxLoads = 256;

// Resolves the libraries that the module on module_fd (opened from module_path, which may be a
// link: its folder is $ORIGIN) needs, and what they need in turn, as the system's loader does,
// each name once, in the order it meets them. The C library and the loader are those of the
// program that loads the module, which has them already. Any other needed name with a '/' is a
// path ($ORIGIN the folder of the one that needs it); any other name is looked for in the run
// paths (the DT_RPATH of the one that needs it and of those that brought it in, unless it has a
// DT_RUNPATH; then its DT_RUNPATH), then in the loader's cache and its default folders, unless
// the one that needs it has DF_1_NODEFLIB, which skips the default folders and the cache's
// entries in them. In each folder the places are searched in the loader's order
// (loader_processor.h); the first place that holds a library of this class is the one taken. The
// queue manager's own program and its environment are not known here: neither the program's run
// path nor LD_LIBRARY_PATH takes part. Every run path entry of every library, every folder and
// subfolder searched (glibc-hwcaps itself among them) and every file taken must pass the path
// guard for root and also_owner; a file taken that the reader cannot read, or that is no ELF
// file, refuses the module, as the loader would fail on it.
//
// Empty with *plan filled when all pass; else why not, naming the library, the folder or the run
// path entry. A module that is no ELF file of this program's class gives an empty plan: the
// loader says why.
std::string module_dependencies_failure(int module_fd, const std::string &module_path, uid_t also_owner,
                                        const LoaderCache &cache, ModuleLoadPlan *plan);
