#include "tsxrd/user_access.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace {

// The user's primary and supplementary groups; none when the system does not know the user.
std::vector<gid_t> groups_of(uid_t uid) {
  std::vector<char> buffer(16384);
  passwd pw{}, *found = nullptr;
  if (getpwuid_r(uid, &pw, buffer.data(), buffer.size(), &found) != 0 || !found) return {};
  std::vector<gid_t> groups(64);
  int count = static_cast<int>(groups.size());
  if (getgrouplist(pw.pw_name, pw.pw_gid, groups.data(), &count) < 0) {
    groups.resize(static_cast<size_t>(count));
    if (getgrouplist(pw.pw_name, pw.pw_gid, groups.data(), &count) < 0) return {pw.pw_gid};
  }
  groups.resize(static_cast<size_t>(count));
  return groups;
}

// The permission (S_IROTH or S_IXOTH, shifted for owner and group) that uid has on the file.
bool permitted(const struct stat &st, uid_t uid, const std::vector<gid_t> &groups, mode_t other_bit) {
  if (st.st_uid == uid) return st.st_mode & (other_bit << 6);
  if (std::find(groups.begin(), groups.end(), st.st_gid) != groups.end()) return st.st_mode & (other_bit << 3);
  return st.st_mode & other_bit;
}

}  // namespace

bool tsxrd_user_may_read(const std::string &path, uid_t uid) {
  if (uid == 0) return true;
  if (path.empty() || path[0] != '/') return false;
  const std::vector<gid_t> groups = groups_of(uid);
  struct stat st;
  for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    if (stat(path.substr(0, slash).c_str(), &st) != 0 || !permitted(st, uid, groups, S_IXOTH)) return false;
  }
  if (stat("/", &st) != 0 || !permitted(st, uid, groups, S_IXOTH)) return false;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && permitted(st, uid, groups, S_IROTH);
}
