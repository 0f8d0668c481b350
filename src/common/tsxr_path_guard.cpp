#include "common/tsxr_path_guard.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <vector>

namespace {

// "/", "/a", "/a/b" for "/a/b/c": the folders above an absolute path.
std::vector<std::string> folders_above(const std::string &path) {
  std::vector<std::string> folders{"/"};
  for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
    if (slash > 1 && path[slash - 1] != '/') folders.push_back(path.substr(0, slash));
  return folders;
}

// The path with its links resolved; a file that does not exist yet keeps its name under
// its resolved folder. Empty when the folder cannot be resolved either.
std::string resolved(const std::string &path) {
  char buffer[PATH_MAX];
  if (realpath(path.c_str(), buffer)) return buffer;
  const size_t slash = path.find_last_of('/');
  if (errno != ENOENT || slash == std::string::npos) return std::string();
  const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
  if (!realpath(folder.c_str(), buffer)) return std::string();
  std::string out = buffer;
  if (out.back() != '/') out += '/';
  return out + path.substr(slash + 1);
}

std::string check_one(const std::string &path, bool folder, uid_t also_owner) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    if (!folder && errno == ENOENT) return std::string();
    return path + ": " + strerror(errno);
  }
  if (st.st_uid != 0 && st.st_uid != also_owner) return path + " belongs to user " + std::to_string(st.st_uid);
  const bool shared_by_rule = folder && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) && st.st_uid == 0;
  if (shared_by_rule) return std::string();
  if (st.st_mode & S_IWOTH) return path + " may be written by every user";
  if (st.st_mode & S_IWGRP) return path + " may be written by its group";
  return std::string();
}

}  // namespace

std::string tsxr_path_guard_failure(const std::string &path, uid_t also_owner) {
  if (path.empty() || path[0] != '/') return path + " is not an absolute path";
  const std::string real = resolved(path);
  if (real.empty()) return path + ": " + strerror(errno);
  std::vector<std::string> folders = folders_above(path);
  if (real != path)
    for (const std::string &folder : folders_above(real)) folders.push_back(folder);
  for (const std::string &folder : folders)
    if (std::string failure = check_one(folder, true, also_owner); !failure.empty()) return failure;
  return check_one(real, false, also_owner);
}
