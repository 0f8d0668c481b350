// Whether a file is safe from other users: a program or library that a privileged process
// trusts by its path must not be replaceable by anyone else, neither the file nor any folder
// above it.
#pragma once

#include <sys/types.h>

#include <string>

// Checks path (absolute), the file its links lead to, and every folder above both: each must
// belong to root or to also_owner, and none may be writable by its group or by others, except
// a folder with the sticky bit that root owns (there nobody may rename or remove what another
// owns). Each link met on the way belongs to root or to also_owner, or its owner could point it
// elsewhere. Empty when the path passes, else why not: the path that fails and what is wrong with
// it. A file that does not exist is no reason by itself; its folders are still checked.
std::string tsxr_path_guard_failure(const std::string &path, uid_t also_owner);
