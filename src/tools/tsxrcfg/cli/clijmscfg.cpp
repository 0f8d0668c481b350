// tsxrjmscfg: configures the JMS interceptor and the Java runtimes it is installed in.
#include <errno.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <memory>

#include "common/tsxr_path_guard.h"
#include "config/stanza.h"
#include "tools/tsxrcfg/cli/cli_jms_paths.h"
#include "tools/tsxrcfg/cli/cli_programs.h"
#include "tools/tsxrcfg/cli/common/cli_component.h"
#include "tools/tsxrcfg/common/cfg_files.h"
#include "tools/tsxrcfg/common/cfg_printable.h"

namespace {

enum JmsAction { kConfig = 1, kUnconfig, kEnable, kDisable, kAddJre, kRemJre };

#define CLI_MSG_JMS_ALL_NOT_VALID TSXR_XRT(2701)
#define JMS_MSG_NO_SERVER_SETTINGS TSXR_XRT(2412)   // KLXDT2412E
#define JMS_MSG_ENABLED TSXR_XRT(2705)              // KLXDT2705I
#define JMS_MSG_NOT_CONFIGURED TSXR_XRT(2707)       // KLXDT2707W
#define JMS_MSG_DISABLED TSXR_XRT(2709)             // KLXDT2709I
#define JMS_MSG_BAD_JAVA_HOME TSXR_XRT(2713)        // KLXDT2713E
#define JMS_MSG_JRE_NOT_LISTED TSXR_XRT(2714)       // KLXDT2714I
#define JMS_MSG_JRE_CONFIG_FAILED TSXR_XRT(2715)    // KLXDT2715E
#define JMS_MSG_JRE_LISTED TSXR_XRT(2716)           // KLXDT2716I
#define JMS_MSG_JRE_NOT_FOR_RUNTIME TSXR_XRT(2717)  // KLXDT2717E
#define JMS_MSG_JRE_UNCONFIG_FAILED TSXR_XRT(2719)  // KLXDT2719E
#define JMS_MSG_JRE_INSTALL_FAILED TSXR_XRT(2720)   // KLXDT2720I
#define JMS_MSG_LIST_NOT_UPDATED TSXR_XRT(2722)     // KLXDT2722I
#define JMS_MSG_NO_SHORT_PATH TSXR_XRT(2723)        // KLXDT2723I
#define JMS_MSG_NO_DEFAULT_JRES TSXR_XRT(2726)      // KLXDT2726E
#define JMS_MSG_DISABLE_FIRST TSXR_XRT(2732)        // KLXDT2732E
#define JMS_MSG_JRE_GONE TSXR_XRT(2733)             // KLXDT2733I
#define JMS_MSG_JAVA_NOT_TRUSTED TSXR_XRT(2734)     // KLXDT2734E

// The Java classes of the JMS configuration package in <install>/classes/kiro.jar.
#define JMS_ARCHIVE "kiro.jar"
#define JMS_CHECK_CLASS "kiro.jms.config.PrereqCheck"
#define JMS_CONFIG_CLASS "kiro.jms.config.JmsConfig"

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

bool is_all(const std::string &value) { return strcasecmp(value.c_str(), "all") == 0; }

std::string jms_list(const CliRun &run) { return run.install_path + "/etc/tsxrjms_paths"; }
std::string runtime_list(const CliRun &run) { return run.runtime_path + "/etc/tsjrte_paths"; }
std::string kept_list(const CliRun &run) { return run.install_path + "/etc/tsxrjeb_paths"; }

bool listed(const std::string &file, const std::string &path) {
  int error = 0;
  return cli_jms_path_listed(file, path, &error) == 1;
}

// A JRE the interceptor is configured in that is gone from the disk: nothing is left in it to
// undo, and only the list still names it.
bool vanished_jre(const CliRun &run, const std::string &path) {
  struct stat st {};
  return lstat(path.c_str(), &st) != 0 && errno == ENOENT && listed(jms_list(run), path);
}

// KLXDT2713E for the first path of the list that is no JRE home (for a removal, nor a JRE
// listed that is gone); 0 or 1.
int check_java_homes(const CliRun &run, const std::string &list, bool removal) {
  for (const auto &path : java_homes(list)) {
    if (!cli_jms_is_valid_java_home(path) && !(removal && vanished_jre(run, path))) {
      cli_print(JMS_MSG_BAD_JAVA_HOME, {path});
      return 1;
    }
  }
  return 0;
}

// Prints a failure and writes the same text to the log.
void report(const CliRun &run, tsxr_u32 id, const std::vector<std::string> &args) {
  cli_print(id, args);
  cli_log_line(run, cli_text(id, args));
}

// The policy server and domain the JMS interceptor will use: taken from the options, else
// they must be in the authorization client's settings file. 0, or 1 after a printed failure:
// the error, then what is missing.
int cli_jms_get_policy_server(const CliRun &run) {
  bool need_domain = !run.given("-domain") && run.domain_default;
  bool need_server = !run.given("-policysvr");
  if (!need_domain && !need_server) return 0;
  const std::string conf = run.install_path + "/etc/tsxrazn.conf";
  int status = 0;
  std::unique_ptr<StzHandle, decltype(&stzClose)> file(stzOpen(conf.c_str(), STZ_MODE_READ, &status), &stzClose);
  if (!file) {
    report(run, JMS_MSG_NO_SERVER_SETTINGS, {});
    report(run, CLI_MSG_CANNOT_READ, {conf});
    return 1;
  }
  struct Entry {
    bool needed;
    const char *stanza, *key;
  } const entries[] = {{need_domain, "ssl", "ssl-local-domain"},
                       {need_server, "manager", "master-host"},
                       {need_server, "manager", "master-port"}};
  for (const auto &e : entries) {
    if (e.needed && stzMoveEntry(file.get(), e.stanza, e.key) != 1) {
      report(run, JMS_MSG_NO_SERVER_SETTINGS, {});
      report(run, CLI_MSG_NO_ENTRY, {e.key, e.stanza, conf});
      return 1;
    }
  }
  return 0;
}

// Runs a class of kiro.jar with the JRE's own java; its exit code (-1: not started).
int run_java(const CliRun &run, const std::string &jre, const char *klass, std::vector<std::string> args) {
  std::vector<std::string> argv = {jre + "/bin/java", "-Dts.home=" + run.runtime_path, "-cp",
                                   cfg_class_archive(run.install_path, JMS_ARCHIVE), klass};
  argv.insert(argv.end(), args.begin(), args.end());
  return cli_run_logged(run, argv);
}

int run_check(const CliRun &run, const std::string &jre) { return run_java(run, jre, JMS_CHECK_CLASS, {}); }

// The archive the Java steps run from, before any runs: without it, or with one that is not a
// whole archive holding both classes, what is wrong with it is said rather than the runtime's
// failure to find a class (taken for a JRE at fault). False after a printed failure.
bool jms_archive_readable(const CliRun &run) {
  const std::string archive = cfg_class_archive(run.install_path, JMS_ARCHIVE);
  const std::string failure = cfg_class_archive_failure(archive, {JMS_CHECK_CLASS, JMS_CONFIG_CLASS});
  if (failure.empty()) return true;
  report(run, CFG_MSG_CLASS_ARCHIVE_UNREADABLE, {cfg_printable(archive), failure});
  return false;
}

int run_jms_config(const CliRun &run, const std::string &jre, const char *action) {
  return run_java(
      run, jre, JMS_CONFIG_CLASS,
      {"-kiro_install_path", run.install_path, "-xr_install_path", run.file_path, "-action", action, "-jre", jre});
}

// The folders of a JRE that its java loads from: the launcher its libraries through its run
// path, the virtual machine its libraries, classes and settings.
constexpr const char *kJavaRuntimeFolders[] = {"bin", "lib", "conf"};
// More names than a runtime holds in those folders: a tree larger than this is refused unchecked.
constexpr size_t kMaxJavaRuntimeEntries = 4096;

// Its java runs as root: neither it, nor a folder above it, nor anything it loads from the JRE
// may be anyone else's to change. Empty when so, else what is not safe and why.
std::string java_runtime_failure(const std::string &home) {
  if (std::string failure = tsxr_path_guard_failure(home + "/bin/java", geteuid()); !failure.empty()) return failure;
  for (const char *folder : kJavaRuntimeFolders)
    if (std::string failure = tsxr_path_guard_tree_failure(home + "/" + folder, geteuid(), kMaxJavaRuntimeEntries);
        !failure.empty())
      return failure;
  return std::string();
}

// The canonical form of a JRE home that passes the home test; false after a printed failure.
bool jre_home(const std::string &given, std::string *home) {
  if (!cli_jms_short_path(given, home)) {
    cli_print(JMS_MSG_NO_SHORT_PATH, {given});
    return false;
  }
  if (!cli_jms_is_valid_java_home(*home)) {
    cli_print(JMS_MSG_BAD_JAVA_HOME, {*home});
    return false;
  }
  const std::string java = *home + "/bin/java";
  if (const std::string failure = java_runtime_failure(*home); !failure.empty()) {
    cli_print(JMS_MSG_JAVA_NOT_TRUSTED, {cfg_printable(java), cfg_printable(failure)});
    return false;
  }
  return true;
}

int cli_jms_config_jre(const CliRun &run, const std::string &given) {
  std::string jre;
  if (!jre_home(given, &jre)) return 1;
  if (listed(jms_list(run), jre)) {
    cli_print(JMS_MSG_JRE_LISTED, {jre});
    return 0;
  }
  if (!listed(runtime_list(run), jre)) {
    cli_print(JMS_MSG_JRE_NOT_FOR_RUNTIME, {jre});
    return 1;
  }
  if (cli_jms_get_policy_server(run) != 0 || !jms_archive_readable(run)) return 1;
  if (run_check(run, jre) != 0) {
    cli_print(JMS_MSG_JRE_NOT_FOR_RUNTIME, {jre});
    return 1;
  }
  if (run_jms_config(run, jre, "config") != 0) {
    cli_print(JMS_MSG_JRE_INSTALL_FAILED, {jre});
    return 1;
  }
  if (cli_jms_append_path(jre, jms_list(run)) != 0) {
    cli_print(JMS_MSG_LIST_NOT_UPDATED, {jms_list(run)});
    return 1;
  }
  return 0;
}

int cli_jms_unconfig_jre(const CliRun &run, const std::string &given) {
  if (vanished_jre(run, given)) {
    cli_print(JMS_MSG_JRE_GONE, {given});
    if (cli_jms_remove_path(given, jms_list(run)) != 0) {
      cli_print(JMS_MSG_LIST_NOT_UPDATED, {jms_list(run)});
      return 1;
    }
    return 0;
  }
  std::string jre;
  if (!jre_home(given, &jre)) return 1;
  if (!listed(jms_list(run), jre)) {
    cli_print(JMS_MSG_JRE_NOT_LISTED, {jre});
    return 0;
  }
  // A JRE listed as kept keeps its Java configuration.
  if (!listed(kept_list(run), jre)) {
    if (!jms_archive_readable(run)) return 1;
    if (run_check(run, jre) != 0) {
      cli_print(JMS_MSG_JRE_NOT_FOR_RUNTIME, {jre});
      return 1;
    }
    if (run_jms_config(run, jre, "unconfig") != 0) return 1;
  }
  if (cli_jms_remove_path(jre, jms_list(run)) != 0) {
    cli_print(JMS_MSG_LIST_NOT_UPDATED, {jms_list(run)});
    return 1;
  }
  return 0;
}

enum class JreChange { add, remove };

// Configures (or removes) each JRE in order, stopping at the first that fails. 0 or 1.
int jre_loop(const CliRun &run, const std::vector<std::string> &jres, JreChange change) {
  const bool configure = change == JreChange::add;
  for (const auto &jre : jres) {
    if ((configure ? cli_jms_config_jre(run, jre) : cli_jms_unconfig_jre(run, jre)) != 0) {
      cli_print(configure ? JMS_MSG_JRE_CONFIG_FAILED : JMS_MSG_JRE_UNCONFIG_FAILED, {jre});
      return 1;
    }
  }
  return 0;
}

// The JREs of configure: the list given, or every JRE of the runtime's list for "all". A
// configure that would register no JRE at all fails.
int register_jres(CliRun &run) {
  const std::string value = run.value("-java_home");
  if (!is_all(value)) return jre_loop(run, java_homes(value), JreChange::add);
  std::vector<std::string> jres;
  int rc = cli_jms_read_path_list(runtime_list(run), &jres);
  if (jres.empty()) {
    cli_print(JMS_MSG_NO_DEFAULT_JRES);
    return rc != 0 ? rc : 1;
  }
  return jre_loop(run, jres, JreChange::add);
}

// The JREs of unconfigure: the list given, or every registered one for "all" (none
// registered: nothing to do).
int remove_jres(CliRun &run) {
  const std::string value = run.value("-java_home");
  if (!is_all(value)) return jre_loop(run, java_homes(value), JreChange::remove);
  std::vector<std::string> jres;
  cli_jms_read_path_list(jms_list(run), &jres);
  return jre_loop(run, jres, JreChange::remove);
}

// The JMS interceptor has no work of its own to enable or disable: the state and the daemon
// service.
tsxr_u32 enable(CliRun &, CliStepCaller) {
  tsxr_u32 status = cli_set_state(&CfgState::jclient, CFG_STATE_ENABLED, JMS_MSG_ENABLED);
  return status ? status : cli_service_start_step(CFG_COMP_JMS);
}

tsxr_u32 disable(CliRun &, CliStepCaller caller) {
  if (caller == CliStepCaller::configure_or_unconfigure) {
    cli_print(JMS_MSG_DISABLE_FIRST);
    return JMS_MSG_DISABLE_FIRST;
  }
  tsxr_u32 status = cli_set_state(&CfgState::jclient, CFG_STATE_CONFIG, JMS_MSG_DISABLED);
  return status ? status : cli_service_stop_step(CFG_COMP_JMS);
}

const CliSslRules kSsl = {
    .enrol = CliDomainPart::o_always, .remove = CliDomainPart::o_always, .configure_takes_policy_server = true};

const CliComponentRules kJms = {
    .component = CFG_COMP_JMS,
    .state = &CfgState::jclient,
    .configured_not_enabled_id = TSXR_XRT(2703),  // KLXDT2703E
    .configured_enabled_id = TSXR_XRT(2704),      // KLXDT2704W
    .not_configured_id = JMS_MSG_NOT_CONFIGURED,
    .already_enabled_id = TSXR_XRT(2708),   // KLXDT2708W
    .already_disabled_id = TSXR_XRT(2710),  // KLXDT2710W
    .unconfigured_id = TSXR_XRT(2727),
    .unconfigure_order = CliUnconfigureOrder::disable_first,
    .ssl = kSsl,
    .prepare = register_jres,
    .release = remove_jres,
    .enable = enable,
    .disable = disable,
};

int action_config(CliRun &run) { return cli_component_configure(run, kJms) != 0; }
int action_unconfig(CliRun &run) { return cli_component_unconfigure(run, kJms) != 0; }
int action_enable(CliRun &run) { return cli_component_enable(run, kJms) != 0; }
int action_disable(CliRun &run) { return cli_component_disable(run, kJms) != 0; }

// addjre and remjre work on a configured interceptor, enabled or not.
int jre_action(CliRun &run, JreChange change) {
  if (!cfg_state_is_configured(CFG_COMP_JMS)) {
    cli_print(JMS_MSG_NOT_CONFIGURED);
    return 1;
  }
  return jre_loop(run, java_homes(run.value("-java_home")), change);
}

int action_addjre(CliRun &run) { return jre_action(run, JreChange::add); }
int action_remjre(CliRun &run) { return jre_action(run, JreChange::remove); }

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
      return is_all(run.value("-java_home")) ? 0
                                             : check_java_homes(run, run.value("-java_home"), run.action == kUnconfig);
    case kEnable:
    case kDisable:
      return cli_check_no_options(run);
    case kAddJre:
    case kRemJre:
      if (cli_require_options(run, {"-java_home"})) return 1;
      if (is_all(run.value("-java_home"))) {
        cli_print(CLI_MSG_JMS_ALL_NOT_VALID);
        return 1;
      }
      return check_java_homes(run, run.value("-java_home"), run.action == kRemJre);
    default:
      cli_print(CLI_MSG_VALIDATION_FAILED);
      return 1;
  }
}

const CliProgram &cli_jms_program() {
  static const CliProgram program = {
      .name = "tsxrjmscfg",
      .missing_install_text = "can't find Tessaral for Verolune install path\n",
      .usage_id = TSXR_XRT(2700),
      .not_configured_id = TSXR_XRT(2702),  // KLXDT2702W
      .options = {cli_option("-action"), cli_switch("-config"), cli_switch("-unconfig"), cli_switch("-enable"),
                  cli_switch("-disable"), cli_switch("-addjre"), cli_switch("-remjre"), cli_option("-java_home"),
                  cli_option("-policysvr"), cli_option("-domain"), cli_option("-admin_id"), cli_option("-admin_pwd")},
      .verbs = {"config", "unconfig", "enable", "disable", "addjre", "remjre"},
      .gate = cli_jms_check_xr_version,
      .validate = cli_jms_validate_options,
      .actions = {action_config, action_unconfig, action_enable, action_disable, action_addjre, action_remjre},
      .after_runtime = cli_jms_check_runtime_version,
      .login_actions = {kConfig, kUnconfig},
  };
  return program;
}
