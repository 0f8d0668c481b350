#include "cli_component.h"

#include <stdio.h>

#include "cfg_process.h"

tsxr_u32 cli_save_state() {
  tsxr_u32 status = cfg_state_save();
  if (status != 0) cli_print(status);
  return status;
}

namespace {

// The in-use warning, followed by an empty line.
tsxr_u32 refuse_library_in_use() {
  cli_print(CLI_MSG_LIBRARY_IN_USE);
  printf("\n");
  fflush(stdout);
  return CLI_MSG_LIBRARY_IN_USE;
}

bool library_in_use(const CliRun &run, const CliComponentRules &rules) {
  if (run.watched_library.empty() || (rules.library_may_be_in_use && rules.library_may_be_in_use(run)))
    return false;
  return cfg_module_in_use(run.watched_library.c_str()) == 1;
}

tsxr_u32 not_offered(const CliRun &run, const char *what) {
  fprintf(stderr, "%s: %s is not offered yet\n", run.program->name, what);
  return 1;
}

}  // namespace

tsxr_u32 cli_component_configure(CliRun &run, const CliComponentRules &rules) {
  CfgCompState &state = cfg_state.*rules.state;
  if (cfg_state_is_configured(rules.component)) {
    cli_print(state == CFG_STATE_ENABLED ? rules.configured_enabled_id : rules.configured_not_enabled_id);
    return state == CFG_STATE_ENABLED ? rules.configured_enabled_id : rules.configured_not_enabled_id;
  }
  if (library_in_use(run, rules)) return refuse_library_in_use();
  if (tsxr_u32 status = cli_ssl_configure_step(run, rules.ssl)) return status;
  state = CFG_STATE_CONFIG;
  if (tsxr_u32 status = cli_save_state()) return status;
  return rules.enable_after_config ? static_cast<tsxr_u32>(rules.enable_after_config(run)) : 0;
}

tsxr_u32 cli_component_unconfigure(CliRun &run, const CliComponentRules &rules) {
  CfgCompState &state = cfg_state.*rules.state;
  if (cfg_state.tlsenroll == 0 && state == CFG_STATE_UNCONFIG) {
    cli_print(rules.not_configured_id);
    return rules.not_configured_id;
  }
  auto disable = [&]() -> tsxr_u32 {
    if (state != CFG_STATE_ENABLED) return 0;
    if (!rules.disable_for_unconfig) return not_offered(run, "disabling for the unconfigure");
    return static_cast<tsxr_u32>(rules.disable_for_unconfig(run));
  };
  if (rules.disable_before_ssl_report) {
    if (tsxr_u32 status = disable()) return status;
    cli_ssl_keep_step(run, false);
  } else {
    cli_ssl_keep_step(run, false);
    if (tsxr_u32 status = disable()) return status;
  }
  if (state == CFG_STATE_CONFIG && !cfg_state_is_last_configured(rules.component)) {
    state = CFG_STATE_UNCONFIG;
    if (tsxr_u32 status = cli_save_state()) return status;
  }
  if (tsxr_u32 status = cli_ssl_unconfigure_step(run, rules.ssl, rules.component, &state)) return status;
  cli_print(rules.unconfigured_id);
  return 0;
}
