#include "common/tsxr_path_guard.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <utility>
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

// A sticky folder that others may write: they may add names, not rename or remove another's.
bool shared_folder(const struct stat &st) {
  return S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) && (st.st_mode & (S_IWGRP | S_IWOTH));
}

std::string owner_and_mode_failure(const std::string &path, const struct stat &st, bool folder, uid_t also_owner) {
  if (st.st_uid != 0 && st.st_uid != also_owner) return path + " belongs to user " + std::to_string(st.st_uid);
  const bool shared_by_rule = folder && shared_folder(st) && st.st_uid == 0;
  if (shared_by_rule) return std::string();
  if (st.st_mode & S_IWOTH) return path + " may be written by every user";
  if (st.st_mode & S_IWGRP) return path + " may be written by its group";
  return std::string();
}

std::string check_one(const std::string &path, bool folder, uid_t also_owner) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    if (!folder && errno == ENOENT) return std::string();
    return path + ": " + strerror(errno);
  }
  return owner_and_mode_failure(path, st, folder, also_owner);
}

// A file that does not exist in a shared folder is anyone's to create.
std::string missing_in_shared_folder(const std::string &real) {
  struct stat st {};
  if (lstat(real.c_str(), &st) == 0 || errno != ENOENT) return std::string();
  const size_t slash = real.find_last_of('/');
  const std::string folder = slash == 0 ? "/" : real.substr(0, slash);
  if (stat(folder.c_str(), &st) != 0 || !shared_folder(st)) return std::string();
  return real + " does not exist, and every user may create it in " + folder;
}

// Follows path link by link as the system does. Whoever owns a link may point it elsewhere at
// any time, so each link met must belong to root or to also_owner, and the folders of each
// path it leads to are checked like those of path itself. A link may lead where nothing exists
// yet: what it leads to must not be anyone's to create. *final is the path the links lead to.
std::string links_failure(std::string path, uid_t also_owner, std::string *final) {
  constexpr int kMaxLinks = 40;  // as the system's own limit
  for (int links = 0; links <= kMaxLinks; ++links) {
    std::vector<std::string> prefixes = folders_above(path);
    prefixes.erase(prefixes.begin());  // "/" is no link
    prefixes.push_back(path);
    std::string target;
    size_t used = 0;
    for (const std::string &prefix : prefixes) {
      struct stat st {};
      if (lstat(prefix.c_str(), &st) != 0) {  // what is missing is checked elsewhere
        *final = path;
        return std::string();
      }
      if (!S_ISLNK(st.st_mode)) continue;
      if (st.st_uid != 0 && st.st_uid != also_owner) return prefix + " belongs to user " + std::to_string(st.st_uid);
      char buffer[PATH_MAX];
      const ssize_t n = readlink(prefix.c_str(), buffer, sizeof buffer - 1);
      if (n < 0) return prefix + ": " + strerror(errno);
      target.assign(buffer, static_cast<size_t>(n));
      if (target.empty() || target[0] != '/') target = prefix.substr(0, prefix.find_last_of('/') + 1) + target;
      used = prefix.size();
      break;
    }
    if (target.empty()) {
      *final = path;
      return std::string();
    }
    path = target + path.substr(used);
    for (const std::string &folder : folders_above(path)) {
      struct stat st {};
      if (stat(folder.c_str(), &st) != 0 && errno == ENOENT) {
        *final = folder;  // nothing below it exists
        return missing_in_shared_folder(folder);
      }
      if (std::string failure = check_one(folder, true, also_owner); !failure.empty()) return failure;
    }
  }
  return path + ": " + strerror(ELOOP);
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
  std::string final = path;
  if (std::string failure = links_failure(path, also_owner, &final); !failure.empty()) return failure;
  for (const std::string &last : {real, final})
    if (std::string failure = missing_in_shared_folder(last); !failure.empty()) return failure;
  return check_one(real, false, also_owner);
}

std::string tsxr_path_guard_tree_failure(const std::string &top, uid_t also_owner, size_t max_entries) {
  if (std::string failure = tsxr_path_guard_failure(top, also_owner); !failure.empty()) return failure;
  std::vector<std::string> pending{top};
  std::set<std::pair<dev_t, ino_t>> walked;  // a link may lead back up the tree
  size_t seen = 0;
  while (!pending.empty()) {
    const std::string folder = pending.back();
    pending.pop_back();
    struct stat st {};
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || !walked.insert({st.st_dev, st.st_ino}).second)
      continue;
    DIR *dir = opendir(folder.c_str());
    if (!dir) return folder + ": " + strerror(errno);
    std::vector<std::string> names;
    while (const struct dirent *entry = readdir(dir)) {
      if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
      if (++seen > max_entries) {
        closedir(dir);
        return top + " holds more than " + std::to_string(max_entries) + " files and folders, too many to check";
      }
      names.emplace_back(entry->d_name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    for (const std::string &name : names) {
      const std::string path = (folder == "/" ? "" : folder) + "/" + name;
      if (std::string failure = tsxr_path_guard_failure(path, also_owner); !failure.empty()) return failure;
      if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) pending.push_back(path);
    }
  }
  return std::string();
}

std::string tsxr_path_guard_fd_failure(int fd, const std::string &path, uid_t also_owner) {
  struct stat held {};
  if (fstat(fd, &held) != 0) return path + ": " + strerror(errno);
  if (!S_ISREG(held.st_mode)) return path + " is not a regular file";
  if (std::string failure = owner_and_mode_failure(path, held, false, also_owner); !failure.empty()) return failure;
  // The folders are checked by the path: only root or also_owner could change them since.
  if (std::string failure = tsxr_path_guard_failure(path, also_owner); !failure.empty()) return failure;
  struct stat named {};
  if (lstat(path.c_str(), &named) != 0 || named.st_dev != held.st_dev || named.st_ino != held.st_ino)
    return path + " no longer names the file that was opened";
  return std::string();
}

int tsxr_path_guard_open(const std::string &path, uid_t also_owner, std::string *failure) {
  if (path.empty() || path[0] != '/') {
    *failure = path + " is not an absolute path";
    errno = EINVAL;
    return -1;
  }
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    struct stat st {};
    if (error == ELOOP && lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
      *failure = path + " is a symbolic link";
    else
      *failure = path + ": " + strerror(error);
    errno = error;
    return -1;
  }
  *failure = tsxr_path_guard_fd_failure(fd, path, also_owner);
  if (!failure->empty() || fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    if (failure->empty()) *failure = path + ": " + strerror(errno);
    close(fd);
    errno = EPERM;
    return -1;
  }
  return fd;
}
