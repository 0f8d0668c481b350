#include "common/tsxr_port_file.h"

#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/tsxr_path_guard.h"
#include "xfile.h"

std::string tsxr_port_file_path(const std::string &install) {
  return install + "/" TSXR_PORT_FILE_FOLDER "/" TSXR_PORT_FILE_NAME;
}

namespace {

// The owner of the installation the port file belongs to (<install>/ipc/<name>); root when it
// cannot be told.
uid_t installation_owner(const std::string &path) {
  const size_t name = path.find_last_of('/');
  const size_t folder = name == std::string::npos || name == 0 ? std::string::npos : path.find_last_of('/', name - 1);
  struct stat st {};
  if (folder == std::string::npos || stat(folder == 0 ? "/" : path.substr(0, folder).c_str(), &st) != 0) return 0;
  return st.st_uid;
}

}  // namespace

PortFileRead tsxr_read_port_file(const std::string &path, long *port, uid_t *owner) {
  *port = 0;
  // Whoever could put a port file of his own in its place could run his own "daemon": only a
  // file that no one but root and the installation's owner can replace is the daemon's.
  const uid_t installer = installation_owner(path);
  if (!tsxr_path_guard_failure(path, installer).empty()) return PortFileRead::kUnreadable;
  const int fd = xfile_open_read(path.c_str());
  if (fd < 0) return PortFileRead::kUnreadable;
  struct stat st {};
  FILE *file = fstat(fd, &st) == 0 ? fdopen(fd, "r") : nullptr;
  if (file == nullptr) {
    close(fd);
    return PortFileRead::kUnreadable;
  }
  if (st.st_uid != 0 && st.st_uid != installer) {
    fclose(file);
    return PortFileRead::kUnreadable;
  }
  if (owner) *owner = st.st_uid;
  if (fscanf(file, "%ld", port) != 1) *port = 0;
  fclose(file);
  // A port outside the TCP range is as unusable as 0.
  return *port <= 0 || *port > 65535 ? PortFileRead::kInvalid : PortFileRead::kOk;
}
