// tsxrjmscfg: configures the JMS interceptor and the Java runtimes it is installed in.
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "cli_programs.h"

namespace {

enum JmsAction { kConfig = 1, kUnconfig, kEnable, kDisable, kAddJre, kRemJre };

#define CLI_MSG_JMS_ALL_NOT_VALID TSXR_XRT(2701)
#define CLI_MSG_JMS_BAD_JAVA_HOME TSXR_XRT(2713)  // KLXDT2713E

bool is_directory(const std::string &path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The paths of a -java_home list: separated by ',', empty items skipped, blanks kept.
std::vector<std::string> java_homes(const std::string &list) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    if (comma == std::string::npos) comma = list.size();
    if (comma > start) out.push_back(list.substr(start, comma - start));
    start = comma + 1;
  }
  return out;
}

// KLXDT2713E for the first path of the list that is no JRE home; 0 or 1.
int check_java_homes(const std::string &list) {
  for (const auto &path : java_homes(list)) {
    if (!cli_jms_is_valid_java_home(path)) {
      cli_print(CLI_MSG_JMS_BAD_JAVA_HOME, {path});
      return 1;
    }
  }
  return 0;
}

bool is_all(const std::string &value) { return strcasecmp(value.c_str(), "all") == 0; }

}  // namespace

int cli_jms_is_valid_java_home(const std::string &path) {
  // A development kit is given by its jre folder.
  if (is_directory(path + "/jre")) return 0;
  if (!is_directory(path) || !is_directory(path + "/lib")) return 0;
  std::string java = path + "/bin/java";
  struct stat st {};
  return stat(java.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(java.c_str(), X_OK) == 0;
}

int cli_jms_validate_options(CliRun &run) {
  switch (run.action) {
    case kConfig:
    case kUnconfig:
      if (cli_require_options(run, {"-admin_id", "-admin_pwd", "-java_home"})) return 1;
      return is_all(run.value("-java_home")) ? 0 : check_java_homes(run.value("-java_home"));
    case kEnable:
    case kDisable: return cli_check_no_options(run);
    case kAddJre:
    case kRemJre:
      if (cli_require_options(run, {"-java_home"})) return 1;
      if (is_all(run.value("-java_home"))) {
        cli_print(CLI_MSG_JMS_ALL_NOT_VALID);
        return 1;
      }
      return check_java_homes(run.value("-java_home"));
    default: cli_print(CLI_MSG_VALIDATION_FAILED); return 1;
  }
}

const CliProgram &cli_jms_program() {
  static const CliProgram program = {
      "tsxrjmscfg",
      "can't find Tessaral for Verolune install path\n",
      TSXR_XRT(2700),
      TSXR_XRT(2702),  // KLXDT2702W
      {cli_option("-action"), cli_switch("-config"), cli_switch("-unconfig"), cli_switch("-enable"),
       cli_switch("-disable"), cli_switch("-addjre"), cli_switch("-remjre"), cli_option("-java_home"),
       cli_option("-policysvr"), cli_option("-domain"), cli_option("-admin_id"), cli_option("-admin_pwd")},
      {"config", "unconfig", "enable", "disable", "addjre", "remjre"},
      cli_jms_check_xr_version,
      cli_jms_validate_options,
      // The JMS actions and the Java runtime lists come with the Java configuration classes.
      {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
      nullptr,
      cli_jms_check_runtime_version,
  };
  return program;
}
