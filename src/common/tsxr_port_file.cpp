#include "common/tsxr_port_file.h"

#include <stdio.h>
#include <sys/stat.h>

std::string tsxr_port_file_path(const std::string &install) {
  return install + "/" TSXR_PORT_FILE_FOLDER "/" TSXR_PORT_FILE_NAME;
}

PortFileRead tsxr_read_port_file(const std::string &path, long *port, uid_t *owner) {
  *port = 0;
  FILE *file = fopen(path.c_str(), "re");
  if (file == nullptr) return PortFileRead::kUnreadable;
  struct stat st {};
  if (owner && fstat(fileno(file), &st) != 0) {
    fclose(file);
    return PortFileRead::kUnreadable;
  }
  if (owner) *owner = st.st_uid;
  if (fscanf(file, "%ld", port) != 1) *port = 0;
  fclose(file);
  // A port outside the TCP range is as unusable as 0.
  return *port <= 0 || *port > 65535 ? PortFileRead::kInvalid : PortFileRead::kOk;
}
