// One run of a configurator, from its start-up to its cleanup.
#include <stdio.h>
#include <stdlib.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>

#include "common/getregval.h"
#include "config/tsxr_compat.h"
#include "tools/tsxrcfg/cli/common/cli_login.h"
#include "tools/tsxrcfg/cli/common/clicommon.h"
#include "tools/tsxrcfg/common/cfg_files.h"
#include "tools/tsxrcfg/common/cfg_tool.h"
#include "tools/tsxrcfg/nstate/cfg_state.h"
#include "trace/tsxr_svc.h"

int cli_init_serviceability(const CliProgram &program) {
  char *install = tsxr_reg_get_string(TSXR_PRODUCT_KEY, TSXR_INSTALL_PATH_VALUE);
  if (!install || !*install) {
    free(install);
    fputs(program.missing_install_text, stderr);
    return 1;
  }
  // The programs' routing file, readable by the middleware's group, and the daemon's.
  std::string routing = std::string(install) + "/etc/tsxr_routing";
  free(install);
  cfg_copy_config_template("tsxr_routing", "tsxr_routing.template");
  cfg_grant_xrm_group_access(routing.c_str());
  cfg_copy_config_template("tsxrd_routing", "tsxrd_routing.template");
  return cfg_init_serviceability(program.missing_install_text, stderr);
}

namespace {

// The runtime says it is not configured: its Configured value is "No" in any case. A
// missing value counts as configured.
bool runtime_not_configured() {
  char *configured = tsxr_ts_runtime_key ? tsxr_reg_get_string(tsxr_ts_runtime_key, "Configured") : nullptr;
  bool no = configured && strcasecmp(configured, "No") == 0;
  free(configured);
  return no;
}

// The paths of the run: the library it watches, the state file and its own log.
void compose_paths(CliRun &run) {
  const CliProgram &program = *run.program;
  if (program.watched_library) run.watched_library = run.file_path + "/" + program.watched_library;
  run.state_path = run.install_path + "/.configure/" CFG_STATE_FILE_NAME;
  const char *log_dir = tsxr_svc_log_dir();
  std::string dir = log_dir ? log_dir : run.install_path + "/log";
  cli_open_log_file(run, dir + "/msg__" + program.name + ".log");
}

// Takes the state lock for the run and loads the state. 0 or the status (printed).
tsxr_u32 load_state(CliRun &run) {
  mkdir((run.install_path + "/.configure").c_str(), 0755);
  cfg_state_set_path(run.state_path);
  tsxr_u32 status = cfg_state_lock();
  if (status == 0) status = cfg_state_load();
  if (status != 0) cli_print(status, cfg_state_status_args(status));
  run.state_loaded = status == 0;
  return status;
}

// An action that takes the administrator's password tries the login before it changes
// anything. 0 or the status (printed).
tsxr_u32 check_login(const CliRun &run) {
  const std::vector<int> &actions = run.program->login_actions;
  if (std::find(actions.begin(), actions.end(), run.action) == actions.end()) return 0;
  return cli_check_admin_login(run);
}

int run_action(CliRun &run) {
  const auto &actions = run.program->actions;
  size_t index = static_cast<size_t>(run.action - 1);
  if (run.action < 1 || index >= actions.size()) return 1;
  if (!actions[index]) {
    fprintf(stderr, "%s: the action %s is not offered yet\n", run.program->name, run.program->verbs[index]);
    return 1;
  }
  return actions[index](run);
}

// Removes the state file after an unconfigure that left nothing configured, and releases
// what the run holds. Only a state that this run loaded counts: a run that stopped before
// (a bad command line, say) never removes the file.
void cleanup(CliRun &run) {
  const CfgState &s = cfg_state;
  if (run.action == CLI_ACTION_UNCONFIG && run.state_loaded && s.tlsenroll == 0 && s.server == CFG_STATE_UNCONFIG &&
      s.cclient == CFG_STATE_UNCONFIG && s.jclient == CFG_STATE_UNCONFIG)
    cfg_state_delete_file();
  cfg_state_clear_qmgrs();
  cfg_state_unlock();
  tsxr_free_ts_runtime();
  cli_close_log_file(run);
}

}  // namespace

int cli_main(const CliProgram &program, int argc, char **argv) {
  CliRun &run = cli_run;
  run = CliRun();
  run.program = &program;
  run.options = program.options;
  run.argc = argc;
  run.argv = argv;
  cfg_state = CfgState();

  bool failed = false;
  if (cli_init_serviceability(program) != 0) {
    printf("%s cannot initialize serviceability.\n", program.name);
    failed = true;
  }
  if (!failed && !cfg_is_admin()) {
    cli_print(CLI_MSG_NOT_ADMIN);
    failed = true;
  }
  if (!failed) {
    bool found = tsxr_find_ts_runtime() == 0;
    if (program.after_runtime) program.after_runtime(run);
    if (!found) {
      cli_print(CLI_MSG_NO_RUNTIME);
      failed = true;
    }
  }
  if (!failed && cli_check_help_request(argc, argv) == 0) {
    cli_print_usage(run);
    failed = true;
  }
  if (!failed) {
    if (tsxr_u32 id = cli_get_install_paths(run)) {
      cli_print(id);
      failed = true;
    }
  }
  if (!failed && runtime_not_configured()) {
    cli_print(program.not_configured_id);
    failed = true;
  }
  if (!failed && program.gate(run) != 0) failed = true;
  if (!failed && (cli_parse_options(run) != 0 || program.validate(run) != 0)) {
    cli_print(CLI_MSG_COMMAND_NOT_VALID);
    failed = true;
  }
  if (!failed) {
    compose_paths(run);
    failed = check_login(run) != 0 || load_state(run) != 0;
  }
  if (!failed) failed = run_action(run) != 0;
  cleanup(run);
  return failed ? 1 : 0;
}
