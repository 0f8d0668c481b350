#include "tsxrd/user_access.h"

#include <acl/libacl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <type_traits>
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

struct AclFree {
  void operator()(void *p) const { acl_free(p); }
};
using AclHolder = std::unique_ptr<std::remove_pointer_t<acl_t>, AclFree>;

bool entry_grants(acl_entry_t entry, acl_perm_t want) {
  acl_permset_t permset;
  return acl_get_permset(entry, &permset) == 0 && acl_get_perm(permset, want) == 1;
}

// The access control list's answer, as the kernel gives it: the owner's entry, else the
// reader's own named entry, else the entries of the reader's groups (any of them granting;
// none granting is a refusal), else the others' entry, named and group entries within the mask.
bool acl_permits(acl_t acl, const struct stat &st, uid_t uid, const std::vector<gid_t> &groups, acl_perm_t want) {
  bool user_match = false, user_grants = false, group_match = false, group_grants = false, mask_grants = true;
  bool owner_grants = false, other_grants = false;
  acl_entry_t entry;
  for (int which = ACL_FIRST_ENTRY; acl_get_entry(acl, which, &entry) == 1; which = ACL_NEXT_ENTRY) {
    acl_tag_t tag;
    if (acl_get_tag_type(entry, &tag) != 0) return false;
    const bool grants = entry_grants(entry, want);
    auto qualifier = [&]() -> long {
      void *id = acl_get_qualifier(entry);
      long value = id ? (tag == ACL_USER ? static_cast<long>(*static_cast<uid_t *>(id))
                                         : static_cast<long>(*static_cast<gid_t *>(id)))
                      : -1;
      acl_free(id);
      return value;
    };
    auto in_groups = [&](long gid) {
      return gid >= 0 && std::find(groups.begin(), groups.end(), static_cast<gid_t>(gid)) != groups.end();
    };
    switch (tag) {
      case ACL_USER_OBJ:
        owner_grants = grants;
        break;
      case ACL_USER:
        if (qualifier() == static_cast<long>(uid)) user_match = true, user_grants = grants;
        break;
      case ACL_GROUP_OBJ:
        if (in_groups(static_cast<long>(st.st_gid))) group_match = true, group_grants = group_grants || grants;
        break;
      case ACL_GROUP:
        if (in_groups(qualifier())) group_match = true, group_grants = group_grants || grants;
        break;
      case ACL_MASK:
        mask_grants = grants;
        break;
      case ACL_OTHER:
        other_grants = grants;
        break;
      default:
        return false;
    }
  }
  if (st.st_uid == uid) return owner_grants;
  if (user_match) return user_grants && mask_grants;
  if (group_match) return group_grants && mask_grants;
  return other_grants;
}

// The permission (S_IROTH or S_IXOTH, shifted for owner and group) that uid has on the file,
// by its access control list when it has one beyond the permission bits.
bool permitted(const std::string &path, const struct stat &st, uid_t uid, const std::vector<gid_t> &groups,
               mode_t other_bit) {
  int extended = acl_extended_file(path.c_str());
  if (extended < 0) return false;
  if (extended == 1) {
    AclHolder acl(acl_get_file(path.c_str(), ACL_TYPE_ACCESS));
    return acl && acl_permits(acl.get(), st, uid, groups, other_bit == S_IROTH ? ACL_READ : ACL_EXECUTE);
  }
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
  if (stat("/", &st) != 0 || !permitted("/", st, uid, groups, S_IXOTH)) return false;
  for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    const std::string folder = path.substr(0, slash);
    if (stat(folder.c_str(), &st) != 0 || !permitted(folder, st, uid, groups, S_IXOTH)) return false;
  }
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && permitted(path, st, uid, groups, S_IROTH);
}
