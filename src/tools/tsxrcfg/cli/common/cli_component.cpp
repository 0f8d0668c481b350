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

const CliSwap cli_server_swap = {
    .component = CFG_COMP_SERVER,
    .state = &CfgState::server,
    .library = "lib/libxrm.so.1",
    .record = CFG_SWAP_SERVER_VALUE,
    .word = "server",
    .in_use_id = CLI_MSG_LIBRARY_IN_USE,
    .enabled_id = TSXR_XRT(2025),
    .enable_failed_id = TSXR_XRT(2026),  // KLXDT2026E
    .disabled_id = TSXR_XRT(2027),
    .disable_failed_id = TSXR_XRT(2028),  // KLXDT2028E
    .unconfigure_ends_users = true,
};

const CliSwap cli_client_swap = {
    .component = CFG_COMP_CLIENT,
    .state = &CfgState::cclient,
    .library = "lib/libxric32.so.1",
    .record = CFG_SWAP_CLIENT_VALUE,
    .word = "cclient",
    .in_use_id = TSXR_XRT(2613),          // KLXDT2613W, which names the client library
    .enabled_id = TSXR_XRT(2602),         // KLXDT2602I
    .enable_failed_id = TSXR_XRT(2603),   // KLXDT2603E
    .disabled_id = TSXR_XRT(2604),        // KLXDT2604I
    .disable_failed_id = TSXR_XRT(2605),  // KLXDT2605E
    .unconfigure_ends_users = false,
};

tsxr_u32 cli_library_in_use(const CliRun &run, const std::string &library) {
  if (library.empty()) return 0;
  const CfgLibraryFolder &folder = cli_library_folder(run);
  if (cli_library_path_refused(run, folder.status(), library)) return folder.status();
  // A library that is not there (nor its folder) is held by no process.
  if (!cfg_module_present(folder.at(library).c_str())) return 0;
  const tsxr_u32 in_use = cfg_module_in_use(library.c_str(), &folder);
  if (cli_library_path_refused(run, in_use, library)) return in_use;
  return in_use == 0 ? 0 : CLI_LIBRARY_IN_USE;
}

tsxr_u32 cli_library_in_use(const CliRun &run) { return cli_library_in_use(run, run.watched_library); }

tsxr_u32 cli_refuse_library_in_use(tsxr_u32 in_use_id) {
  cli_print(in_use_id);
  printf("\n");
  fflush(stdout);
  return in_use_id;
}

CfgSwapState cli_swap_state(const CliRun &run, const char *registry_value) {
  return cfg_swap_state(cli_library_folder(run).at(run.watched_library), registry_value);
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

const char *state_text(CfgCompState state) {
  return state == CFG_STATE_ENABLED ? "enabled" : state == CFG_STATE_CONFIG ? "config" : "unconfig";
}

// Which way an action moves the component: configure and enable towards enabled, disable and
// unconfigure away from it.
enum class Direction { towards_enabled, away_from_enabled };

Direction direction_of(CliAction action) {
  return action == CliAction::configure || action == CliAction::enable ? Direction::towards_enabled
                                                                       : Direction::away_from_enabled;
}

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

// Sets the daemon's service right for an action that finds its own work done: a run cut short
// between a state change and the service's start or stop left it the other way.
tsxr_u32 finish_service(int component) {
  int running = cfg_daemon_service_running();
  if (running < 0) return 0;
  if (cfg_state_is_enabled(component)) return running ? 0 : cli_service_start_step(component);
  return running && cfg_state_none_enabled(component) ? cli_service_stop_step(component) : 0;
}

// The daemon's service runs while any component is enabled: set right after the settle changed
// another component's state.
tsxr_u32 settle_service() {
  const int running = cfg_daemon_service_running();
  if (running < 0) return 0;
  const bool enabled = !cfg_state_none_enabled(CFG_COMP_SERVER);
  if (enabled && !running) {
    cli_print(CLI_MSG_SERVICE_STARTING);
    if (tsxr_u32 status = cfg_start_daemon_service()) {
      cli_print(status);
      return status;
    }
    cli_print(CLI_MSG_SERVICE_STARTED);
    return 0;
  }
  return !enabled && running ? cli_service_stop_step(CFG_COMP_SERVER) : 0;
}

std::string swap_library(const CliRun &run, const CliSwap &swap) { return run.file_path + "/" + swap.library; }

// Whether the action itself finishes or undoes a cut swap of its own component: it moves the
// component from the state it is in by a swap of its own.
bool action_swaps(const CliSwap &own, CliAction action) {
  const CfgCompState state = cfg_state.*own.state;
  switch (action) {
    case CliAction::enable:
      return state == CFG_STATE_CONFIG && cfg_state_is_configured(own.component);
    case CliAction::disable:
      return state == CFG_STATE_ENABLED && cfg_state_is_configured(own.component);
    case CliAction::unconfigure:
      return state == CFG_STATE_ENABLED;
    case CliAction::configure:
      return state == CFG_STATE_CONFIG && cfg_state_configuring(own.component);
    case CliAction::other:
      break;
  }
  return false;
}

// Puts a swap cut short right as the state says: the interceptor in place and recorded for an
// enabled component, the middleware's library back and recorded for any other. Within the
// server's unconfigure (ends_users) the queue managers and the library's users are ended
// first, as for its own swap; otherwise, as configure, enable and disable do, it ends nobody
// and refuses while a process holds the library.
tsxr_u32 settle_cut_swap(const CliRun &run, const CliSwap &swap, bool ends_users) {
  const std::string library = swap_library(run, swap);
  const CfgCompState state = cfg_state.*swap.state;
  const bool enable = state == CFG_STATE_ENABLED;
  cli_log_line(run, "A swap of " + library +
                        " was cut short: the library and dllswap's record of it disagree. The state file says " +
                        state_text(state) + ": the swap is " + (enable ? "finished." : "undone."));
  if (tsxr_u32 refusal = cli_check_library_folder(run, library)) return refusal;
  const tsxr_u32 failed_id = enable ? swap.enable_failed_id : swap.disable_failed_id;
  if (ends_users) {
    if (tsxr_u32 id = cli_stop_all_qmgrs(run)) {
      cli_print(id);
      return id;
    }
  } else if (tsxr_u32 use = cli_library_in_use(run, library)) {
    if (use != CLI_LIBRARY_IN_USE) return use;
    cli_refuse_library_in_use(swap.in_use_id);
    cli_print(failed_id);
    return swap.in_use_id;
  }
  return cli_run_dllswap(run, enable ? "-config" : "-unconfig", swap.word, failed_id);
}

// Brings the component's state in line with what is installed before the action decides on
// it: the registration, then the library swaps.
tsxr_u32 reconcile(CliRun &run, const CliComponentRules &rules, CliAction action) {
  // Nothing is written or removed in the library's folder unless it lies in <FilePath>.
  if (rules.swap)
    if (tsxr_u32 refusal = cli_check_library_folder(run, run.watched_library)) return refusal;
  if (tsxr_u32 status = reconcile_registration(run, direction_of(action))) return status;
  return rules.swap ? cli_settle_swaps(run, rules.swap, action) : 0;
}

}  // namespace

tsxr_u32 cli_settle_swaps(CliRun &run, const CliSwap *own, CliAction action) {
  if (own) {
    if (tsxr_u32 refusal = cli_check_library_folder(run, run.watched_library)) return refusal;
    // What swaps killed part-way left beside the library goes, at every level, as the next
    // swap would remove it; this action may need none.
    CfgFileLock lock;
    cfg_swap_take_turn(run.install_path, cli_library_folder(run), run.watched_library, &lock);
  }
  bool others_changed = false;
  for (const CliSwap *swap : {&cli_server_swap, &cli_client_swap}) {
    // From the API-exit level the server's state tells nothing of its library.
    if (swap == &cli_server_swap && run.api_exit_mode) continue;
    const std::string library = swap_library(run, *swap);
    CfgCompState &state = cfg_state.*swap->state;
    const CfgSwapState found = cfg_swap_state(cli_library_folder(run).at(library), swap->record);
    if (found == CfgSwapState::unknown) continue;
    if (found == CfgSwapState::interrupted) {
      if (swap == own && action_swaps(*own, action)) {
        cli_log_line(run, "A swap of " + library + " was cut short; this action's own swap finishes or undoes it.");
        continue;
      }
      const bool ends_users = swap == own && swap->unconfigure_ends_users && action == CliAction::unconfigure;
      if (tsxr_u32 status = settle_cut_swap(run, *swap, ends_users)) return status;
      others_changed = others_changed || swap != own;
      continue;
    }
    if (state == CFG_STATE_UNCONFIG) continue;
    const CfgCompState installed = found == CfgSwapState::in_place ? CFG_STATE_ENABLED : CFG_STATE_CONFIG;
    if (installed == state) continue;
    cli_log_line(run, std::string("The state file said ") + state_text(state) + " for " + library +
                          "; what is installed says " + state_text(installed) + ".");
    state = installed;
    if (tsxr_u32 status = cli_save_state()) return status;
    others_changed = others_changed || swap != own;
  }
  // The action sets the service right for its own component.
  return others_changed ? settle_service() : 0;
}

tsxr_u32 cli_component_configure(CliRun &run, const CliComponentRules &rules) {
  CfgCompState &state = cfg_state.*rules.state;
  if (tsxr_u32 status = reconcile(run, rules, CliAction::configure)) return status;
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
  if (rules.in_use_id && !(rules.library_may_be_in_use && rules.library_may_be_in_use(run)))
    if (tsxr_u32 use = cli_library_in_use(run))
      return use == CLI_LIBRARY_IN_USE ? cli_refuse_library_in_use(rules.in_use_id) : use;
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
  if (tsxr_u32 status = reconcile(run, rules, CliAction::unconfigure)) return status;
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
  const CfgCompState before = cfg_state.*rules.state;
  if (tsxr_u32 status = reconcile(run, rules, CliAction::enable)) return status;
  if (!cfg_state_is_configured(rules.component)) {
    cli_print(rules.not_configured_id);
    return rules.not_configured_id;
  }
  if (cfg_state.*rules.state == CFG_STATE_ENABLED) {
    // Enabled by a run cut short before it recorded it: this run recorded it.
    cli_print(before != CFG_STATE_ENABLED && rules.swap ? rules.swap->enabled_id : rules.already_enabled_id);
    return finish_service(rules.component);
  }
  return rules.enable(run, CliStepCaller::own_action);
}

tsxr_u32 cli_component_disable(CliRun &run, const CliComponentRules &rules) {
  cfg_state_unmark_configuring(rules.component);
  const CfgCompState before = cfg_state.*rules.state;
  if (tsxr_u32 status = reconcile(run, rules, CliAction::disable)) return status;
  if (!cfg_state_is_configured(rules.component)) {
    cli_print(rules.not_configured_id);
    return rules.not_configured_id;
  }
  if (cfg_state.*rules.state != CFG_STATE_ENABLED) {
    // Disabled by a run cut short before it recorded it: this run recorded it.
    cli_print(before == CFG_STATE_ENABLED && rules.swap ? rules.swap->disabled_id : rules.already_disabled_id);
    return finish_service(rules.component);
  }
  return rules.disable(run, CliStepCaller::own_action);
}
