#include "tools/tsxrcfg/cli/common/cli_component.h"

#include <stdio.h>
#include <unistd.h>

#include "tools/tsxrcfg/cli/common/cli_commands.h"
#include "tools/tsxrcfg/common/cfg_process.h"
#include "tools/tsxrcfg/common/cfg_service.h"
#include "tools/tsxrcfg/common/tool_exit.h"

tsxr_u32 cli_save_state() {
  tsxr_u32 status = cfg_state_save();
  if (status != 0) cli_print(status, cfg_state_status_args(status));
  return status;
}

tsxr_u32 cli_set_state(CfgCompState CfgState::*field, CfgCompState to, tsxr_u32 done_id) {
  cfg_state.*field = to;
  if (tsxr_u32 status = cli_save_state()) return status;
  cli_print(done_id);
  return 0;
}

tsxr_u32 cli_service_start_step(int component) {
  if (!cfg_state_is_only_enabled(component)) return 0;
  const bool running = cfg_daemon_service_running() == 1;
  if (!running) cli_print(CLI_MSG_SERVICE_STARTING);
  if (tsxr_u32 status = cfg_start_daemon_service()) {
    cli_print(status);
    return status;
  }
  cli_print(running ? CLI_MSG_SERVICE_RUNNING : CLI_MSG_SERVICE_STARTED);
  return 0;
}

tsxr_u32 cli_service_stop_step(int component) {
  if (!cfg_state_none_enabled(component)) return 0;
  cli_print(CLI_MSG_SERVICE_STOPPING);
  if (tsxr_u32 status = cfg_stop_daemon_service()) {
    cli_print(status);
    return status;
  }
  cli_print(CLI_MSG_SERVICE_STOPPED);
  return 0;
}

bool cli_library_in_use(const CliRun &run) {
  // A library that is not there is held by no process.
  const char *library = run.watched_library.c_str();
  if (run.watched_library.empty() || !cfg_module_present(library)) return false;
  tsxr_u32 in_use = cfg_module_in_use(library);
  cli_library_path_refused(run, in_use);
  return in_use != 0;
}

tsxr_u32 cli_refuse_library_in_use(tsxr_u32 in_use_id) {
  cli_print(in_use_id);
  printf("\n");
  fflush(stdout);
  return in_use_id;
}

CfgSwapState cli_swap_state(const CliRun &run, const char *registry_value) {
  return cfg_swap_state(run.watched_library, registry_value);
}

tsxr_u32 cli_run_dllswap(const CliRun &run, const char *action, const char *word, tsxr_u32 failed_id) {
  const CliCommand command = cli_dllswap_command(run, action, word);
  const std::string &program = command.argv[0];
  int status = cli_run_command(run, command);
  if (status == 0) return 0;
  tsxr_u32 id = status < 0 ? CLI_MSG_NOT_STARTED : status == 1 ? failed_id : cfg_tool_exit_code(status);
  if (status < 0)
    cli_print(id, {program});
  else
    cli_print(id);
  return id;
}

namespace {

const char *state_text(CfgCompState state) { return state == CFG_STATE_ENABLED ? "enabled" : "config"; }

// Which way an action moves the component: configure and enable towards enabled, disable and
// unconfigure away from it.
enum class Direction { towards_enabled, away_from_enabled };

const char *registration_text(tsxr_u32 tlsenroll) { return tlsenroll ? "made" : "not made"; }

// Brings the state's record of the SSL registration in line with what this machine holds of
// it. Nothing: no registration. Part of one (an enrolment or a removal cut short): an action
// towards enabled counts none, so that configure enrols afresh in its place; one away from
// enabled counts it, so that the last unconfigure removes what is left. A whole one: an action
// away from enabled counts it; one towards enabled keeps what the state says (configure enrols
// afresh where the state records none).
tsxr_u32 reconcile_registration(const CliRun &run, Direction direction) {
  const CliRegistration found = cli_ssl_registration_found(run);
  tsxr_u32 there = cfg_state.tlsenroll;
  if (found == CliRegistration::none)
    there = 0;
  else if (direction == Direction::away_from_enabled)
    there = 1;
  else if (found == CliRegistration::partial)
    there = 0;
  if (there == cfg_state.tlsenroll) return 0;
  cli_log_line(run, std::string("The state file said the SSL registration is ") +
                        registration_text(cfg_state.tlsenroll) + "; what this machine holds of it counts as " +
                        registration_text(there) + ".");
  cfg_state.tlsenroll = there;
  return cli_save_state();
}

// Brings the component's state in line with what is installed before the action decides on it.
tsxr_u32 reconcile(CliRun &run, const CliComponentRules &rules, Direction direction) {
  if (tsxr_u32 status = reconcile_registration(run, direction)) return status;
  if (!run.watched_library.empty()) {
    // What swaps killed part-way left beside the library goes, at every level, as the next
    // swap would remove it; this action may need none.
    CfgFileLock lock;
    cfg_swap_take_turn(run.install_path, run.watched_library, &lock);
  }
  CfgCompState &state = cfg_state.*rules.state;
  if (!rules.installed) return 0;
  const CfgSwapState swap = rules.installed(run);
  if (state == CFG_STATE_UNCONFIG) return 0;
  CfgCompState installed = state;
  switch (swap) {
    case CfgSwapState::in_place:
      installed = CFG_STATE_ENABLED;
      break;
    case CfgSwapState::not_in_place:
      installed = CFG_STATE_CONFIG;
      break;
    case CfgSwapState::interrupted:
      // The action starts from the state it moves away from: its swap finishes or undoes
      // the one cut short, and its save records the outcome.
      state = direction == Direction::towards_enabled ? CFG_STATE_CONFIG : CFG_STATE_ENABLED;
      cli_log_line(run, std::string("A library swap was cut short; the state is taken as ") + state_text(state) + ".");
      return 0;
    case CfgSwapState::unknown:
      return 0;
  }
  if (installed == state) return 0;
  cli_log_line(run, std::string("The state file said ") + state_text(state) + "; what is installed says " +
                        state_text(installed) + ".");
  state = installed;
  return cli_save_state();
}

// Sets the daemon's service right for an action that finds its own work done: a run cut short
// between a state change and the service's start or stop left it the other way.
tsxr_u32 finish_service(int component) {
  int running = cfg_daemon_service_running();
  if (running < 0) return 0;
  if (cfg_state_is_enabled(component)) return running ? 0 : cli_service_start_step(component);
  return running && cfg_state_none_enabled(component) ? cli_service_stop_step(component) : 0;
}

}  // namespace

tsxr_u32 cli_component_configure(CliRun &run, const CliComponentRules &rules) {
  CfgCompState &state = cfg_state.*rules.state;
  if (tsxr_u32 status = reconcile(run, rules, Direction::towards_enabled)) return status;
  // A configure cut short (or failed) once it had recorded the component configured: this run
  // finishes it.
  const bool configured = cfg_state_is_configured(rules.component);
  const bool unfinished = configured && cfg_state_configuring(rules.component);
  if (configured && !unfinished) {
    finish_service(rules.component);
    tsxr_u32 id = state == CFG_STATE_ENABLED ? rules.configured_enabled_id : rules.configured_not_enabled_id;
    cli_print(id);
    return id;
  }
  if (unfinished) cli_log_line(run, "A configure of this component was cut short; this run finishes it.");
  if (rules.in_use_id && !(rules.library_may_be_in_use && rules.library_may_be_in_use(run)) && cli_library_in_use(run))
    return cli_refuse_library_in_use(rules.in_use_id);
  if (!unfinished) {
    if (tsxr_u32 status = cli_ssl_configure_step(run, rules.ssl)) return status;
    if (rules.prepare)
      if (tsxr_u32 status = static_cast<tsxr_u32>(rules.prepare(run))) return status;
    if (state == CFG_STATE_ENABLED) return 0;
    if (tsxr_u32 status = cfg_state_mark_configuring(rules.component)) {
      cli_print(status, cfg_state_status_args(status));
      return status;
    }
    if (state == CFG_STATE_UNCONFIG) {
      state = CFG_STATE_CONFIG;
      if (tsxr_u32 status = cli_save_state()) return status;
    }
  }
  tsxr_u32 status = rules.enable(run, CliStepCaller::configure_or_unconfigure);
  if (status == 0) cfg_state_unmark_configuring(rules.component);
  return status;
}

tsxr_u32 cli_component_unconfigure(CliRun &run, const CliComponentRules &rules) {
  CfgCompState &state = cfg_state.*rules.state;
  cfg_state_unmark_configuring(rules.component);
  if (tsxr_u32 status = reconcile(run, rules, Direction::away_from_enabled)) return status;
  if (cfg_state.tlsenroll == 0 && state == CFG_STATE_UNCONFIG) {
    cli_print(rules.not_configured_id);
    return rules.not_configured_id;
  }
  auto disable = [&]() -> tsxr_u32 {
    if (state == CFG_STATE_ENABLED) return rules.disable(run, CliStepCaller::configure_or_unconfigure);
    return finish_service(rules.component);
  };
  if (rules.unconfigure_order == CliUnconfigureOrder::disable_first) {
    if (tsxr_u32 status = disable()) return status;
    cli_ssl_keep_step(run);
  } else {
    cli_ssl_keep_step(run);
    if (tsxr_u32 status = disable()) return status;
  }
  if (rules.release)
    if (tsxr_u32 status = static_cast<tsxr_u32>(rules.release(run))) return status;
  if (state == CFG_STATE_CONFIG && !cfg_state_is_last_configured(rules.component)) {
    state = CFG_STATE_UNCONFIG;
    if (tsxr_u32 status = cli_save_state()) return status;
  }
  if (tsxr_u32 status = cli_ssl_unconfigure_step(run, rules.ssl, rules.component, &state)) return status;
  cli_print(rules.unconfigured_id);
  return 0;
}

tsxr_u32 cli_component_enable(CliRun &run, const CliComponentRules &rules) {
  cfg_state_unmark_configuring(rules.component);
  if (tsxr_u32 status = reconcile(run, rules, Direction::towards_enabled)) return status;
  if (!cfg_state_is_configured(rules.component)) {
    cli_print(rules.not_configured_id);
    return rules.not_configured_id;
  }
  if (cfg_state.*rules.state == CFG_STATE_ENABLED) {
    cli_print(rules.already_enabled_id);
    return finish_service(rules.component);
  }
  return rules.enable(run, CliStepCaller::own_action);
}

tsxr_u32 cli_component_disable(CliRun &run, const CliComponentRules &rules) {
  cfg_state_unmark_configuring(rules.component);
  if (tsxr_u32 status = reconcile(run, rules, Direction::away_from_enabled)) return status;
  if (!cfg_state_is_configured(rules.component)) {
    cli_print(rules.not_configured_id);
    return rules.not_configured_id;
  }
  if (cfg_state.*rules.state != CFG_STATE_ENABLED) {
    cli_print(rules.already_disabled_id);
    return finish_service(rules.component);
  }
  return rules.disable(run, CliStepCaller::own_action);
}
