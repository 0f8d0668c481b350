// What an operating-system user may do with a file, judged as the kernel judges a process of
// that user with the groups the system gives it: by the access control list of the file and of
// every folder above it, or by their owner, group and other permission bits where they have
// no list beyond them.
#pragma once

#include <sys/types.h>

#include <string>

// True when a process of uid could open path for reading; root always could.
bool tsxrd_user_may_read(const std::string &path, uid_t uid);
