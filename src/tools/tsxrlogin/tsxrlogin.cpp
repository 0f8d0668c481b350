// tsxrlogin: starts the interactive-login program lomrik with the Java runtime found on the
// search path, one at a time per user, and exits with its status. The interceptors start it
// when interactive login is on and no valid login context exists, and wait for it.
#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/getregval.h"
#include "tools/tsxrcfg/common/cfg_files.h"
#include "tools/tsxrcfg/common/cfg_printable.h"
#include "tools/tsxrcfg/common/cfg_process.h"
#include "tools/tsxrcfg/common/cfg_tool.h"
#include "trace/tsxr_svc.h"
#include "util/login/tsxr_ilogin.h"

#define LOGINLAUNCH_MSG_NOT_ON TSXR_XRT(2406)
#define LOGINLAUNCH_MSG_RUNNING TSXR_XRT(2407)          // KLXDT2407E
#define LOGINLAUNCH_MSG_NO_TOOLKIT TSXR_XRT(2408)       // KLXDT2408E
#define LOGINLAUNCH_MSG_NO_INSTALL_PATH TSXR_XRT(2409)  // KLXDT2409E

// The lock file in the user's home folder (HOME, else the account's) that one launcher holds
// while its login runs.
#define LOGINLAUNCH_LOCK_NAME ".tsxrlogin.lock"

namespace {

void log_message(unsigned sev, tsxr_u32 id) { TSXR_LOG(tsxr_svc_handle_xrt, TSXR_XRT_SUB_CFG, sev, id, ""); }

std::string registry_string(const char *key, const char *name) {
  char *text = tsxr_reg_get_string(key, name);
  std::string out = text ? text : "";
  free(text);
  return out;
}

// Takes the user's launcher lock for the life of the process. 1 when another launcher of the
// same user holds it, else 0 (also when the lock file cannot be had: nothing to go by).
int loginlaunch_other_instance_running() {
  const char *home = getenv("HOME");
  if (!home || home[0] != '/') {
    const struct passwd *user = getpwuid(getuid());
    home = user ? user->pw_dir : nullptr;
  }
  if (!home || !*home) return 0;
  std::string path = std::string(home) + "/" LOGINLAUNCH_LOCK_NAME;
  // Never through a link, and only a file of the user's own.
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return 0;
  struct stat st {};
  if (fstat(fd, &st) != 0 || st.st_uid != getuid() || !S_ISREG(st.st_mode)) {
    close(fd);
    return 0;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;  // held until the process ends
  close(fd);
  return 1;
}

// The product's archive that holds the login program, and the program's class.
#define LOGINLAUNCH_ARCHIVE "lomrik.jar"
#define LOGINLAUNCH_CLASS "lomrik.base.Lomrik"

// The Java class path of the login program: the toolkit's classes, then the product's.
std::string login_class_path(const std::string &toolkit, const std::string &install) {
  const std::string parts[] = {toolkit + "/jre/rt.jar",
                               toolkit + "/classes/trm7cls.jar",
                               toolkit + "/classes/zurn.zip",
                               toolkit + "/classes/zurn.sec",
                               cfg_class_archive(install, "ResourceBundle.jar"),
                               cfg_class_archive(install, LOGINLAUNCH_ARCHIVE)};
  std::string path;
  for (const auto &part : parts) path += (path.empty() ? "" : ":") + part;
  return path;
}

// The java program on the search path; "" when there is none.
std::string find_java() {
  const char *search = getenv("PATH");
  std::string dirs = search ? search : "";
  for (size_t start = 0; start <= dirs.size();) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    // An empty or relative entry would take java from the working folder.
    if (!dir.empty() && dir[0] == '/') {
      std::string candidate = dir + "/java";
      if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    start = end + 1;
  }
  return "";
}

int loginlaunch_main() {
  if (cfg_init_serviceability() != 0) {
    printf("Can't initialize serviceability.\n");
    return 1;
  }
  if (registry_string(TSXR_PRODUCT_KEY, TSXR_ILOGIN_SWITCH) != "1") {
    log_message(TSXR_SEV_INFO, LOGINLAUNCH_MSG_NOT_ON);
    return 0;
  }
  if (loginlaunch_other_instance_running()) {
    log_message(TSXR_SEV_ERROR, LOGINLAUNCH_MSG_RUNNING);
    return 1;
  }
  const std::string install = registry_string(TSXR_PRODUCT_KEY, TSXR_INSTALL_PATH_VALUE);
  if (install.empty()) {
    log_message(TSXR_SEV_ERROR, LOGINLAUNCH_MSG_NO_INSTALL_PATH);
    return 1;
  }
  const std::string toolkit = registry_string(TSXR_TOOLKIT_KEY, TSXR_INSTALL_PATH_VALUE);
  if (toolkit.empty()) {
    log_message(TSXR_SEV_ERROR, LOGINLAUNCH_MSG_NO_TOOLKIT);
    return 1;
  }
  // Without its archive, whole and holding its class, the login program cannot start: say
  // what is wrong with which file rather than leave the user with the Java runtime's word for
  // a class it cannot find.
  const std::string archive = cfg_class_archive(install, LOGINLAUNCH_ARCHIVE);
  if (const std::string failure = cfg_class_archive_failure(archive, {LOGINLAUNCH_CLASS}); !failure.empty()) {
    TSXR_LOG(tsxr_svc_handle_xrt, TSXR_XRT_SUB_CFG, TSXR_SEV_ERROR, CFG_MSG_CLASS_ARCHIVE_UNREADABLE, "%s%s",
             cfg_printable(archive).c_str(), failure.c_str());
    return 1;
  }
  std::string java = find_java();
  int status = 1;
  if (java.empty() ||
      !cfg_run_and_wait({java, "-classpath", login_class_path(toolkit, install), LOGINLAUNCH_CLASS}, &status))
    return 1;
  return status;
}

}  // namespace

int main() { return loginlaunch_main(); }
