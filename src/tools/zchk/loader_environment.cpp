#include "tools/zchk/loader_environment.h"

#include <elf.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <tuple>

#include "common/getregval.h"
#include "tools/tsxrcfg/common/cfg_printable.h"
#include "tools/tsxrcfg/common/cfg_process.h"
#include "tools/tsxrcfg/common/cfg_swap.h"
#include "util/version/tsxr_version.h"

extern char **environ;

namespace {

constexpr const char kVariable[] = "LD_LIBRARY_PATH=";
constexpr size_t kVariableLength = sizeof kVariable - 1;
// What is read of a process's environment at most: the kernel lets no larger one in.
constexpr size_t kMaxEnvironment = 2u << 20;
constexpr const char *kServerLibrary = "/lib/libxrm.so.1";

// The folder of the program a /proc/<pid>/exe link leads to; none when it cannot be read or the
// program's file is gone.
std::optional<std::string> program_folder(const std::string &exe, std::string *program) {
  char target[PATH_MAX];
  const ssize_t n = readlink(exe.c_str(), target, sizeof target - 1);
  if (n <= 0) return std::nullopt;
  *program = std::string(target, static_cast<size_t>(n));
  if (program->empty() || (*program)[0] != '/' || program->ends_with(" (deleted)")) return std::nullopt;
  const size_t slash = program->find_last_of('/');
  return slash == 0 ? "/" : program->substr(0, slash);
}

// The whole file, up to limit bytes; false when it cannot be read.
bool read_all(const std::string &path, size_t limit, std::string *out) {
  out->clear();
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[65536];
  ssize_t n = 0;
  while (out->size() < limit && (n = read(fd, buffer, sizeof buffer)) > 0) out->append(buffer, static_cast<size_t>(n));
  close(fd);
  return n >= 0;
}

// The value of the variable's last definition among the NUL-separated entries; none without one.
std::optional<std::string> last_definition(const std::string &entries) {
  std::optional<std::string> value;
  for (size_t at = 0; at < entries.size();) {
    const size_t end = std::min(entries.find('\0', at), entries.size());
    if (entries.compare(at, kVariableLength, kVariable) == 0)
      value = entries.substr(at + kVariableLength, end - at - kVariableLength);
    at = end + 1;
  }
  return value;
}

// Whether the process's auxiliary vector marks it as started in secure-execution mode; true
// when it cannot be read (the process is gone).
bool secure_execution(pid_t pid) {
  std::string auxv;
  if (!read_all("/proc/" + std::to_string(pid) + "/auxv", 1u << 16, &auxv)) return true;
  for (size_t at = 0; at + 2 * sizeof(unsigned long) <= auxv.size(); at += 2 * sizeof(unsigned long)) {
    unsigned long pair[2];
    memcpy(pair, auxv.data() + at, sizeof pair);
    if (pair[0] == AT_SECURE) return pair[1] != 0;
    if (pair[0] == AT_NULL) break;
  }
  return false;
}

// The effective user of the process; false when it cannot be read.
bool effective_user(pid_t pid, uid_t *out) {
  std::string status;
  if (!read_all("/proc/" + std::to_string(pid) + "/status", 1u << 16, &status)) return false;
  const size_t at = status.find("\nUid:");
  unsigned long real = 0, effective = 0;
  if (at == std::string::npos || sscanf(status.c_str() + at + 5, "%lu %lu", &real, &effective) != 2) return false;
  *out = static_cast<uid_t>(effective);
  return true;
}

}  // namespace

std::optional<LoaderLibraryPath> loader_library_path_own() {
  if (getauxval(AT_SECURE)) return std::nullopt;
  std::optional<std::string> value;
  for (char **entry = environ; entry && *entry; ++entry)
    if (strncmp(*entry, kVariable, kVariableLength) == 0) value = *entry + kVariableLength;
  if (!value || value->empty()) return std::nullopt;
  LoaderLibraryPath path;
  path.source = "LD_LIBRARY_PATH";
  path.value = *value;
  std::string program;
  path.origin = program_folder("/proc/self/exe", &program);
  path.account = geteuid();
  return path;
}

std::vector<LoaderLibraryPath> loader_library_paths_of_queue_managers() {
  std::vector<LoaderLibraryPath> paths;
  char *file_path = tsxr_reg_get_string(TSXR_XR_VERSION_KEY, "FilePath");
  const std::string middleware = file_path ? file_path : "";
  free(file_path);
  struct stat st {};
  if (middleware.empty() || middleware[0] != '/' || stat(middleware.c_str(), &st) != 0) return paths;
  const uid_t middleware_account = st.st_uid;
  const std::string library = middleware + kServerLibrary;
  std::set<pid_t> pids;
  for (const std::string &mapped : {library, cfg_swap_saved_path(library)}) {
    std::vector<pid_t> users;
    if (cfg_module_users(mapped.c_str(), &users)) pids.insert(users.begin(), users.end());
  }
  pids.erase(getpid());
  std::set<std::tuple<uid_t, std::string, std::optional<std::string>>> seen;
  for (pid_t pid : pids) {
    const std::string proc = "/proc/" + std::to_string(pid);
    uid_t account = 0;
    if (!effective_user(pid, &account) || (account != 0 && account != middleware_account)) continue;
    std::string environment;
    if (!read_all(proc + "/environ", kMaxEnvironment, &environment) || secure_execution(pid)) continue;
    const std::optional<std::string> value = last_definition(environment);
    if (!value || value->empty()) continue;
    LoaderLibraryPath path;
    std::string program;
    path.origin = program_folder(proc + "/exe", &program);
    path.value = *value;
    path.pid = pid;
    path.account = account;
    // Without a token, the program's folder does not matter.
    if (path.value.find('$') == std::string::npos) path.origin = std::nullopt;
    if (!seen.emplace(account, path.value, path.origin).second) continue;
    path.source = "LD_LIBRARY_PATH of process " + std::to_string(pid) + " (" + cfg_printable(program) + ")";
    paths.push_back(std::move(path));
  }
  return paths;
}
