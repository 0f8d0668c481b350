// File permissions for the middleware administrators, and configuration templates.
#include "tools/tsxrcfg/common/cfg_files.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "common/getregval.h"
#include "common/tsxr.h"
#include "tools/tsxrcfg/common/cfg_fault.h"
#include "tools/tsxrcfg/common/cfg_zip.h"
#include "xfile.h"

namespace {

// Owns an acl_t.
struct Acl {
  acl_t acl;
  explicit Acl(acl_t a) : acl(a) {}
  ~Acl() {
    if (acl) acl_free(acl);
  }
  Acl(const Acl &) = delete;
  Acl &operator=(const Acl &) = delete;
};

// True when the list has an entry for group gid.
bool has_group_entry(acl_t acl, gid_t gid) {
  acl_entry_t entry;
  for (int which = ACL_FIRST_ENTRY; acl_get_entry(acl, which, &entry) == 1; which = ACL_NEXT_ENTRY) {
    acl_tag_t tag;
    if (acl_get_tag_type(entry, &tag) != 0 || tag != ACL_GROUP) continue;
    void *qualifier = acl_get_qualifier(entry);
    bool same = qualifier && *static_cast<gid_t *>(qualifier) == gid;
    if (qualifier) acl_free(qualifier);
    if (same) return true;
  }
  return false;
}

}  // namespace

int cfg_add_file_ace(const char *path, gid_t gid, acl_perm_t perms) {
  if (!path) return 0;
  Acl acl(acl_get_file(path, ACL_TYPE_ACCESS));
  if (!acl.acl) return 0;
  if (has_group_entry(acl.acl, gid)) return 1;
  acl_entry_t entry;
  acl_permset_t permset;
  if (acl_create_entry(&acl.acl, &entry) != 0 || acl_set_tag_type(entry, ACL_GROUP) != 0 ||
      acl_set_qualifier(entry, &gid) != 0 || acl_get_permset(entry, &permset) != 0 || acl_clear_perms(permset) != 0)
    return 0;
  for (acl_perm_t perm : {ACL_READ, ACL_WRITE, ACL_EXECUTE})
    if ((perms & perm) && acl_add_perm(permset, perm) != 0) return 0;
  if (acl_set_permset(entry, permset) != 0 || acl_calc_mask(&acl.acl) != 0 || acl_valid(acl.acl) != 0) return 0;
  return acl_set_file(path, ACL_TYPE_ACCESS, acl.acl) == 0 ? 1 : 0;
}

int cfg_grant_xrm_group_access(const char *path) {
  std::vector<char> buffer(1024);
  struct group entry {};
  struct group *found = nullptr;
  int rc;
  while ((rc = getgrnam_r(CFG_XRM_GROUP, &entry, buffer.data(), buffer.size(), &found)) == ERANGE)
    buffer.resize(buffer.size() * 2);
  if (rc != 0 || !found) return 0;
  return cfg_add_file_ace(path, found->gr_gid, ACL_READ | ACL_EXECUTE);
}

namespace {

// Copies everything from in to the writer; false on a read or write failure.
template <class Write>
bool copy_all(int in, Write write) {
  char buffer[8192];
  for (;;) {
    ssize_t n = read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n == 0;
    if (!write(buffer, static_cast<size_t>(n))) return false;
  }
}

bool write_all(int fd, const char *data, size_t size) {
  while (size > 0) {
    ssize_t w = write(fd, data, size);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    data += w;
    size -= static_cast<size_t>(w);
  }
  return true;
}

// A new target made only where none stands: a file without a name in the target's folder,
// linked to the target's name once written, so that a run killed part-way leaves nothing
// behind. A file system without such files gets a named temporary file instead.
bool copy_keeping_existing(int in, mode_t mode, const std::string &to) {
  const size_t slash = to.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : to.substr(0, slash);
  std::string temp;
  int out = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
  if (out < 0 && (errno == EOPNOTSUPP || errno == EISDIR)) {
    temp = to + ".tmpXXXXXX";
    out = mkostemp(temp.data(), O_CLOEXEC);
  }
  if (out < 0) return false;
  bool ok = copy_all(in, [out](const char *data, size_t size) { return write_all(out, data, size); }) &&
            fchmod(out, mode) == 0 && fsync(out) == 0;
  cfg_fault_point("copy written");
  // A link refuses an existing target: a target made meanwhile is never overwritten.
  const std::string from = temp.empty() ? "/proc/self/fd/" + std::to_string(out) : temp;
  ok = ok && (linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW) == 0 || errno == EEXIST);
  ok = close(out) == 0 && ok;
  if (!temp.empty()) unlink(temp.c_str());
  return ok;
}

}  // namespace

int cfg_open_source(const std::string &path) { return xfile_open_read(path.c_str()); }

std::string cfg_source_refusal(int error) {
  switch (error) {
    case ELOOP:
      return "it is a symbolic link";
    case EINVAL:
      return "it is not a regular file";
    case EPERM:
      return "it is a file with more than one name";
    default:
      return strerror(error);
  }
}

bool cfg_copy_from(int in, const std::string &to, CfgCopyMode how, mode_t mode) {
  struct stat st {};
  bool ok = fstat(in, &st) == 0 && S_ISREG(st.st_mode) && lseek(in, 0, SEEK_SET) == 0;
  // Never a set-id, sticky or write bit for others, whatever the source or the caller's mode.
  const mode_t file_mode = mode & st.st_mode & (S_IRWXU | S_IRGRP | S_IXGRP | S_IROTH | S_IXOTH);
  if (ok && how == CfgCopyMode::keep_existing) {
    ok = copy_keeping_existing(in, file_mode, to);
  } else if (ok) {
    // The old file goes away with its name only: whoever has it open or mapped keeps it.
    XfileReplacement out(to, file_mode);
    ok = out.fd() >= 0 && copy_all(in, [&out](const char *data, size_t size) { return out.write(data, size); });
    cfg_fault_point("copy written");
    ok = ok && out.commit();
    if (ok) cfg_fault_point("copy in place");
  }
  return ok;
}

bool cfg_copy_file(const std::string &from, const std::string &to, CfgCopyMode how, mode_t mode) {
  int in = cfg_open_source(from);
  if (in < 0) return false;
  bool ok = cfg_copy_from(in, to, how, mode);
  close(in);
  return ok;
}

int cfg_copy_config_template(const char *target, const char *template_name) {
  char *install = tsxr_reg_get_string(TSXR_PRODUCT_KEY, TSXR_INSTALL_PATH_VALUE);
  if (!install || !*install) {
    free(install);
    fputs("can't find Tessaral for Verolune inst all path\n", stderr);
    return 1;
  }
  std::string etc = std::string(install) + "/etc/";
  free(install);
  std::string to = etc + target, from = etc + template_name;
  if (access(to.c_str(), F_OK) == 0) return 0;
  // The template is judged and copied through one descriptor.
  int in = cfg_open_source(from);
  if (in < 0) {
    fprintf(stderr, "can't find %s file\n", from.c_str());
    return 1;
  }
  const bool copied = cfg_copy_from(in, to, CfgCopyMode::keep_existing, CFG_SETTINGS_MODE);
  close(in);
  if (!copied) {
    fprintf(stderr, "can't copy file %s to %s\n", from.c_str(), to.c_str());
    return 1;
  }
  return 0;
}

int cfg_read_lines(const std::string &path, std::vector<std::string> *lines) {
  lines->clear();
  std::ifstream in(path);
  if (!in) return 2;
  for (std::string line; std::getline(in, line);) lines->push_back(line);
  return 0;
}

std::string cfg_class_archive(const std::string &install, const char *name) { return install + "/classes/" + name; }

std::string cfg_class_archive_failure(const std::string &path, const std::vector<std::string> &classes) {
  std::vector<std::string> entries;
  for (std::string name : classes) {
    std::replace(name.begin(), name.end(), '.', '/');
    entries.push_back(name + ".class");
  }
  return cfg_zip_failure(path, entries);
}
