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
// it. A file that does not exist is no reason by itself; its folders are still checked, and its
// own folder must not be a shared one (sticky, but writable by others), where anyone could
// create it. So for what a link leads to: where it leads to nothing yet, the first folder on the
// way that does not exist must not be anyone's to create either.
std::string tsxr_path_guard_failure(const std::string &path, uid_t also_owner);

// Checks folder (absolute) and everything below it with tsxr_path_guard_failure: each folder,
// file and link, and the folders that links below it lead to, each walked once. The walk looks
// at no more than max_entries names: a larger tree fails, as what was not looked at cannot pass.
// Empty when all pass, else the first that does not (the names of a folder in order), and why.
std::string tsxr_path_guard_tree_failure(const std::string &folder, uid_t also_owner, size_t max_entries);

// For a file that is used through a descriptor rather than opened again by its path: fd, opened
// from path, must be a regular file of root or also_owner that neither its group nor others may
// write, path must pass tsxr_path_guard_failure, and path must still name that very file. Empty
// when it does, else why not.
std::string tsxr_path_guard_fd_failure(int fd, const std::string &path, uid_t also_owner);

// Opens path (absolute) for reading once, never following a link in its last component and never
// blocking, and checks the open file with tsxr_path_guard_fd_failure. The close-on-exec
// descriptor, or -1 with *failure saying why and errno set (ENOENT: no such file).
int tsxr_path_guard_open(const std::string &path, uid_t also_owner, std::string *failure);
