// What an operating-system user may do with a file, judged as the kernel judges a process of
// that user with the groups the system gives it: by the owner, group and other permission bits of
// the file and of every folder above it (access control lists are not looked at, so an answer
// errs on the side of no).
#pragma once

#include <sys/types.h>

#include <string>

// True when a process of uid could open path for reading; root always could.
bool tsxrd_user_may_read(const std::string &path, uid_t uid);
