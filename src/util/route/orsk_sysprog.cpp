// The exemption test: the middleware's own programs and the provisioning tool pass through.
#include "util/route/orsk_sysprog.h"

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>

#include "common/getregval.h"
#include "common/tsxr.h"
#include "common/tsxr_path_guard.h"
#include "trace/tsxr_svc.h"

namespace {

const char kXrKey[] = "SOFTWARE\\Norvane\\Dravix\\CurrentVersion";

// The middleware's server programs and commands as its bin folder holds them.
const char *const kSystemPrograms[] = {"strxrm", "endxrm", "strxrcsv", "endxrcsv", "xrmadmin"};

std::atomic<int> g_result{-1};
std::mutex g_mutex;
char g_program_name[PATH_MAX] = "kiro_axe";  // until the test has run

void copy_name(char *name, size_t name_size, const char *text) {
  if (name_size == 0) return;
  snprintf(name, name_size, "%s", text);
}

std::string with_separator(const char *path) {
  std::string out = path;
  if (out.empty() || out.back() != '/') out += '/';
  return out;
}

// The program path in its canonical form, or empty.
std::string executable_path() {
  char buffer[PATH_MAX];
  if (!realpath("/proc/self/exe", buffer)) return std::string();
  return buffer;
}

// A table program installed in the middleware's bin folder as a link to elsewhere is the
// same program: give it its installed path so the rule sees it there.
std::string installed_form(const std::string &exe, const char *xr_path) {
  for (const char *program : kSystemPrograms) {
    std::string candidate = with_separator(xr_path) + "bin/" + program;
    char resolved[PATH_MAX];
    if (realpath(candidate.c_str(), resolved) && exe == resolved) return candidate;
  }
  return exe;
}

}  // namespace

int orsk_classify_program(const char *exe_path, const char *install_path, const char *xr_path, char *name,
                          size_t name_size) {
  const std::string tool = with_separator(install_path) + "bin/xr2ts";
  if (strcasecmp(exe_path, tool.c_str()) == 0) {
    copy_name(name, name_size, "xr2ts");
    return 1;
  }
  const std::string prefix = with_separator(xr_path) + "bin/";
  if (strncasecmp(exe_path, prefix.c_str(), prefix.size()) == 0) {
    const char *rest = exe_path + prefix.size();
    copy_name(name, name_size, rest);
    for (const char *program : kSystemPrograms)
      if (strcasecmp(rest, program) == 0) return 1;
    return 0;
  }
  const char *slash = strrchr(exe_path, '/');
  copy_name(name, name_size, slash ? slash + 1 : exe_path);
  return 0;
}

int orsk_exempt_program_guarded(const char *exe_path, const char *home) {
  struct stat st {};
  const uid_t home_owner = stat(home, &st) == 0 ? st.st_uid : 0;
  const std::string failure = tsxr_path_guard_failure(exe_path, home_owner);
  if (!failure.empty()) {
    fprintf(stderr, "%s is not exempt: %s\n", exe_path, failure.c_str());
    return 0;
  }
  // Whoever runs a program can load code of his own into it (a preloaded library, a library
  // path of his): only root and the owner of the program's folder, whose queues these are
  // anyway, run it exempt.
  const uid_t user = geteuid();
  return user == 0 || user == home_owner ? 1 : 0;
}

int is_system_program(void) {
  int cached = g_result.load();
  if (cached >= 0) return cached;
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_result.load() >= 0) return g_result.load();

  int result = 0;
  std::string exe = executable_path();
  char *install = tsxr_reg_get_string(TSXR_PRODUCT_KEY, TSXR_INSTALL_PATH_VALUE);
  char *xr_path = tsxr_reg_get_string(kXrKey, "FilePath");
  if (exe.empty()) {
    fputs("Error converting to long path\n", stderr);
  } else if (!install) {
    fputs("TSXR is not installed properly\n", stderr);
  } else if (!xr_path) {
    fputs("XR is not installed properly\n", stderr);
  }
  if (!exe.empty()) {
    if (install && xr_path) {
      exe = installed_form(exe, xr_path);
      result = orsk_classify_program(exe.c_str(), install, xr_path, g_program_name, sizeof g_program_name);
      // A program that others could have replaced gets no exemption.
      const char *home = strcmp(g_program_name, "xr2ts") == 0 ? install : xr_path;
      if (result == 1) result = orsk_exempt_program_guarded(exe.c_str(), home);
    } else {
      const char *slash = strrchr(exe.c_str(), '/');
      copy_name(g_program_name, sizeof g_program_name, slash ? slash + 1 : exe.c_str());
    }
  }
  fflush(stderr);
  free(install);
  free(xr_path);
  g_result.store(result);
  return result;
}

const char *orsk_program_name(void) { return g_program_name; }

int orsk_svc_init_interceptor(void) {
  int status = 0;
  tsxr_svc_init_program("tsxr_routing", orsk_program_name(), &status);
  if (status == 0) return 0;
  fputs("Cannot initialize serviceability, exiting\n", stderr);
  fflush(stderr);
  return 1;
}
