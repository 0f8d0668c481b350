// The descriptors a process has open, for programs that report them to a test.
#pragma once

#include <dirent.h>
#include <stdlib.h>

#include <string>

namespace tsxr_test {

// The numbers of this process's open descriptors, each followed by a blank ("0 1 2 ").
inline std::string open_descriptors() {
  std::string out;
  DIR *d = opendir("/proc/self/fd");
  if (!d) return out;
  int own = dirfd(d);
  while (dirent *e = readdir(d)) {
    if (e->d_name[0] == '.' || atoi(e->d_name) == own) continue;
    out += e->d_name;
    out += ' ';
  }
  closedir(d);
  return out;
}

}  // namespace tsxr_test
