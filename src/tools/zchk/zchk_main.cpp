// The checker's main sequence: start-up, options, installation, log, password, settings,
// then every check in a fixed order, and the count of findings.
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "common/getregval.h"
#include "common/tsxr_port_file.h"
#include "config/tsxr_compat.h"
#include "tools/tsxrcfg/common/cfg_tool.h"
#include "tools/tsxrcfg/nstate/cfg_state.h"
#include "tools/zchk/objsp.h"
#include "tools/zchk/zchk.h"
#include "trace/tsxr_svc.h"
#include "util/version/tsxr_version.h"

namespace {

constexpr tsxr_u32 kNotAdministrator = TSXR_XRT(2510);      // KLXDT2510E
constexpr tsxr_u32 kNoRuntime = TSXR_XRT(2401);             // KLXDT2401E
constexpr tsxr_u32 kRuntimeNotConfigured = TSXR_XRT(2002);  // KLXDT2002W
constexpr tsxr_u32 kBadOptions = TSXR_ZHK(3813);

// A registry text, or empty when it is missing.
std::string registry_text(const char *key, const char *name) {
  char *value = tsxr_reg_get_string(key, name);
  std::string text = value ? value : "";
  free(value);
  return text;
}

// The key that holds the located runtime's values: the current runtime keeps them under
// its base key, older ones under their own.
const char *runtime_values_key() {
  return tsxr_ts_runtime_level == TSXR_TS_LEVEL_CURRENT ? TSXR_TS_RUNTIME_KEY : tsxr_ts_runtime_key;
}

int finish(int status) {
  checker_finish();
  return status;
}

// The installation's registry values and the paths built from them; an exit status other
// than 0 when the run cannot go on.
int locate_installation() {
  ZchkRun &run = g_zchk;
  if (!cfg_is_admin()) {
    checker_report(ZCHK_FINDING, kNotAdministrator);
    return ZCHK_EXIT_NOT_INSTALLED;
  }
  if (tsxr_find_ts_runtime() != 0) {
    checker_report(ZCHK_FINDING, kNoRuntime);
    return ZCHK_EXIT_NOT_INSTALLED;
  }
  if (registry_text(TSXR_XR_VERSION_KEY, "FilePath").empty()) {
    checker_report(ZCHK_FINDING, TSXR_ZHK(3501), "FilePath", TSXR_XR_VERSION_KEY);
    return ZCHK_EXIT_NOT_INSTALLED;
  }
  if (registry_text(runtime_values_key(), "Path").empty()) {
    checker_report(ZCHK_FINDING, TSXR_ZHK(3502), "Path", runtime_values_key());
    return ZCHK_EXIT_NOT_INSTALLED;
  }
  run.install = registry_text(TSXR_PRODUCT_KEY, TSXR_INSTALL_PATH_VALUE);
  if (run.install.empty()) {
    checker_report(ZCHK_FINDING, TSXR_ZHK(3503), TSXR_INSTALL_PATH_VALUE, TSXR_PRODUCT_KEY);
    return ZCHK_EXIT_NOT_INSTALLED;
  }
  const std::string &install = run.install;
  run.settings_file = install + "/etc/tsxrazn.conf";
  run.mapping_file = install + "/etc/map.conf";
  const char *log_dir = tsxr_svc_log_dir();
  run.log_file = (log_dir ? std::string(log_dir) : install + "/log") + "/msg__tsxrzchk.log";
  run.state_file = install + "/.configure/" + CFG_STATE_FILE_NAME;
  run.pid_file = install + "/ipc/TSXRdaemon.pid";
  run.port_file = tsxr_port_file_path(install);
  // A runtime without the value counts as configured.
  if (strcasecmp(registry_text(runtime_values_key(), "Configured").c_str(), "No") == 0) {
    checker_report(ZCHK_FINDING, kRuntimeNotConfigured);
    return ZCHK_EXIT_NOT_CONFIGURED;
  }
  return 0;
}

}  // namespace

int checker_main(int argc, char **argv) {
  ZchkRun &run = g_zchk;
  setenv("QEV_CODESET", "DOS", 1);
  if (cfg_init_serviceability(CFG_TEXT_NO_INSTALL_PATH_ZCHK, stderr) != 0) {
    fputs("Program tsxrzchk cannot initialize serviceability, including messages.\n", run.out);
    fputs("Program tsxrzchk cannot run.\n", run.out);
    fputs("Check the local system and Norvane Kestova Tessaral for Verolune configuration.\n", run.out);
    return ZCHK_EXIT_NO_SERVICEABILITY;
  }
  if (checker_is_help_request(argc, argv)) {
    checker_print_usage();
    fputs("\n", run.out);
    return ZCHK_EXIT_HELP;
  }
  if (checker_parse_options(argc, argv) != 0) {
    checker_report(ZCHK_FINDING, kBadOptions);
    return finish(ZCHK_EXIT_BAD_OPTIONS);
  }
  if (int status = locate_installation(); status != 0) return finish(status);
  if (checker_open_log() != 0) checker_report(ZCHK_FINDING, TSXR_ZHK(3711), run.log_file.c_str());
  run.counting = true;
  checker_get_admin_password(stdin);
  if (checker_read_config() != 0) return finish(ZCHK_EXIT_NO_SETTINGS);

  checker_report_settings();
  checker_check_state_file();
  checker_check_library_swaps();
  checker_check_api_exits();
  checker_check_daemon();
  checker_check_login_and_objects();
  checker_read_mapping_file(run.mapping_file.c_str());
  checker_report_mappings();
  checker_check_key_databases(run.mapping_file.c_str());
  if (checker_check_pki_ldap() == 0) checker_report(ZCHK_INFO, TSXR_ZHK(3553), run.pki.host.c_str());
  if (run.login_state != ZCHK_LOGIN_NONE) checker_check_login_and_objects();
  return finish(ZCHK_EXIT_DONE);
}
