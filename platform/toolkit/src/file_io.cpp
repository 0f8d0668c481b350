/*
 * Reads whole files into memory and replaces files by way of a temporary one, reporting failures
 * as key-database return codes. Both loops repeat a call that a signal interrupted and carry on
 * after a short read or write.
 */
#include "file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace trm {

trmkm_rc read_file(const std::string &path, std::vector<unsigned char> &bytes) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? TRMKM_ERR_KDB_NOT_FOUND : TRMKM_ERR_KDB_IO;
  bytes.clear();
  unsigned char chunk[16384];
  for (;;) {
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      close(fd);
      return TRMKM_ERR_KDB_IO;
    }
    if (n == 0) break;
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  close(fd);
  return TRMKM_OK;
}

trmkm_rc write_file_private(const std::string &path, const unsigned char *data, size_t size) {
  std::string temp = path + ".tmpXXXXXX";
  int fd = mkostemp(temp.data(), O_CLOEXEC);  // created with mode 0600
  if (fd < 0) return TRMKM_ERR_KDB_IO;
  bool ok = true;
  size_t done = 0;
  while (ok && done < size) {
    ssize_t n = write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      ok = false;
    else
      done += static_cast<size_t>(n);
  }
  // The data must reach the disk before the rename, or a crash could leave the target name on an
  // incomplete file.
  ok = ok && fchmod(fd, S_IRUSR | S_IWUSR) == 0 && fsync(fd) == 0;
  // close stands first in the expression so that the descriptor is released even after an earlier
  // failure.
  ok = (close(fd) == 0) && ok;
  ok = ok && rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) {
    unlink(temp.c_str());
    return TRMKM_ERR_KDB_IO;
  }
  return TRMKM_OK;
}

bool file_exists(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

}  // namespace trm
