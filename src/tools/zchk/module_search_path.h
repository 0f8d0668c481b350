// The folders an exit module names for its own dependencies: whoever may put a library into
// one of them runs code in every process that loads the module.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// The entries of the module's run paths (DT_RPATH and DT_RUNPATH, in that order), read from the
// open module file fd through its program headers as the loader reads them. True when they
// could be read (none for a file without them, or for an ELF class other than this program's,
// which the loader refuses anyway); false with *error when the file is malformed.
bool module_run_path_entries(int fd, std::vector<std::string> *entries, std::string *error);

// Empty when every folder that the run paths of fd (opened from module_path) name passes the
// path guard for root and also_owner; else the first that does not, and why. $ORIGIN stands for
// module_path's folder, as the loader takes it; an entry that is not absolute or that uses any
// other substitution cannot be checked and fails.
std::string module_run_path_failure(int fd, const std::string &module_path, uid_t also_owner);
