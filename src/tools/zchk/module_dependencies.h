// The libraries an exit module needs, found as the system's loader finds them: whoever may put
// a library where the loader takes one from runs code in every process that loads the module.
// Each is checked with the path guard and opened once, so that the load test loads what was
// checked.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "tools/zchk/loader_cache.h"
#include "tools/zchk/loader_environment.h"

// A name a library is needed by, as written in the object that needs it: the module (0) or the
// plan's library before it (1 for the first).
struct ModuleNeed {
  size_t by = 0;
  std::string name;
};

// One library of the module's: the loader finds it for each name it is needed by.
struct ModuleLoad {
  int fd = -1;                    // owned by the plan
  std::string path;               // where it was found
  size_t folder = 0;              // its folder, by the order the plan meets them (0: the module's)
  std::vector<ModuleNeed> needs;  // every need it answers
};

// The libraries of a module, in the order the loader meets them.
class ModuleLoadPlan {
 public:
  ModuleLoadPlan() = default;
  ~ModuleLoadPlan();
  ModuleLoadPlan(const ModuleLoadPlan &) = delete;
  ModuleLoadPlan &operator=(const ModuleLoadPlan &) = delete;

  std::vector<ModuleLoad> loads;
  // The needs that the module itself answers (by its own name, or by its path).
  std::vector<ModuleNeed> module_needs;
  // Takes fd: the plan closes it.
  void own(int fd) { fds_.push_back(fd); }

 private:
  std::vector<int> fds_;
};

// At most this many libraries in a plan; a module that needs more is refused unchecked.
constexpr size_t kModuleMaxLoads = 256;

// Resolves the libraries that the module on module_fd (opened from module_path, which may be a
// link: its folder is $ORIGIN) needs, and what they need in turn, as the system's loader does,
// each name once, in the order it meets them. Run path entries and needed names are expanded
// first, as the loader expands them ($ORIGIN, $PLATFORM, $LIB; module_search_path.h), a needed
// name with a '/' once more as the loader opens it. The C library and the loader are those of
// the program that loads the module, which has them already. Any other needed name with a '/'
// is a path; any other name is looked for in the run paths (the DT_RPATH of the one that needs it
// and of those that brought it in, unless it has a DT_RUNPATH), then in the folders of
// library_path (LD_LIBRARY_PATH of the environment the module is loaded in, when it has one),
// then in its DT_RUNPATH, then in the loader's cache and its default folders, unless the one that
// needs it has DF_1_NODEFLIB, which skips the default folders and the cache's entries in them. In
// each folder the places are searched in the loader's order (loader_processor.h); the first place
// that holds a library of this class is the one taken. The queue manager's own program is not
// known here: its run path takes no part. Every run path entry of every library, every entry of
// library_path (which must name a folder by an absolute path), every folder and subfolder
// searched (glibc-hwcaps itself among them) and every file taken must pass the path guard for
// root and also_owner; a file taken that the reader cannot read, or that is no ELF file, refuses
// the module, as the loader would fail on it.
//
// Empty with *plan filled when all pass; else why not, naming the library, the folder, the run
// path entry or the entry of the library path. A module that is no ELF file of this program's
// class gives an empty plan: the loader says why.
std::string module_dependencies_failure(int module_fd, const std::string &module_path, uid_t also_owner,
                                        const LoaderCache &cache, const LoaderLibraryPath *library_path,
                                        ModuleLoadPlan *plan);

// What a program's loader that loads the plan's module from module_there, and each library of
// the plan from the descriptor first_fd + its index, asks for each of them, with what it is to be
// answered: pairs of the name asked (a needed name expanded as that loader expands it, with
// $ORIGIN the folder it loads the object from) and the path it loads the object from. Each of
// the plan's folders is given a folder of its own there, named to lead to the folder of
// module_there ("/proc/self/fd", "/proc/self/fd/.", ...), so that names that differ where the
// queue manager loads the module differ there too. False with *error when two needs would be
// asked for by one name there and answered differently.
bool module_load_answers(const ModuleLoadPlan &plan, const std::string &module_there, int first_fd,
                         std::vector<std::pair<std::string, std::string>> *answers, std::string *error);
