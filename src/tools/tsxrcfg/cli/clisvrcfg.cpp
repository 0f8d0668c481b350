// tsxrsvrcfg: configures the server interceptor, the daemon service and the queue managers
// whose queues are protected.
#include "tools/tsxrcfg/cli/cli_programs.h"
#include "tools/tsxrcfg/cli/common/cli_commands.h"
#include "tools/tsxrcfg/cli/common/cli_component.h"
#include "tools/tsxrcfg/cli/common/cli_login.h"
#include "tools/tsxrcfg/common/cfg_printable.h"
#include "tools/tsxrcfg/common/cfg_qmgr.h"
#include "tools/tsxrcfg/common/tool_exit.h"

namespace {

const CliSslRules kSsl = {.enrol = CliDomainPart::o_unless_default, .remove = CliDomainPart::o_unless_default};

enum SvrAction { kConfig = 1, kUnconfig, kUpdate, kAdd, kDelete, kEnable, kDisable };

#define SVR_MSG_API_EXIT_ENABLED TSXR_XRT(2527)    // KLXDT2527I
#define SVR_MSG_API_EXIT_DISABLED TSXR_XRT(2528)   // KLXDT2528I
#define SVR_MSG_BASE_CONFIGURED TSXR_XRT(2010)     // KLXDT2010I
#define SVR_MSG_BASE_CONFIG_FAILED TSXR_XRT(2011)  // KLXDT2011E
#define SVR_MSG_BASE_UNCONFIGURED TSXR_XRT(2012)
#define SVR_MSG_BASE_UNCONFIG_FAILED TSXR_XRT(2013)  // KLXDT2013E
#define SVR_MSG_QMGR_ADDED TSXR_XRT(2020)            // KLXDT2020I
#define SVR_MSG_QMGR_IMPORT_FAILED TSXR_XRT(2021)    // KLXDT2021E
#define SVR_MSG_QMGR_REMOVED TSXR_XRT(2022)
#define SVR_MSG_QMGR_UPDATED TSXR_XRT(2023)     // KLXDT2023I
#define SVR_MSG_QMGR_UNKNOWN TSXR_XRT(2103)     // KLXDT2103W
#define SVR_MSG_QMGR_REGISTERED TSXR_XRT(2104)  // KLXDT2104W
#define SVR_MSG_QMGR_NOT_REGISTERED TSXR_XRT(2507)
#define SVR_MSG_QMGR_NOT_ADDED TSXR_XRT(2508)      // KLXDT2508E
#define SVR_MSG_QMGR_DELETE_FAILED TSXR_XRT(2526)  // KLXDT2526E
#define SVR_MSG_QMGR_CHECK_FAILED TSXR_XRT(2858)   // KLXDT2858E
#define SVR_MSG_SWAPPED_IN_USE TSXR_XRT(2120)      // KLXDT2120E
#define SVR_MSG_SWAPPED_PUT_BACK TSXR_XRT(2121)    // KLXDT2121I

// The synchroniser's answer to -existsqm for a queue manager that is not registered.
constexpr tsxr_u32 OBJSYNC_NOT_REGISTERED = 2;

// In API-exit mode the queue managers load the interceptor themselves: the library may be in use.
bool api_exit_mode(const CliRun &run) { return run.api_exit_mode; }

// What is installed below the API-exit level: the server library's swap.
CfgSwapState installed(const CliRun &run) { return cli_swap_state(run, CFG_SWAP_SERVER_VALUE); }

// Config to enabled or back (to is CFG_STATE_ENABLED or CFG_STATE_CONFIG): in API-exit mode
// the state alone; otherwise the server library is swapped in or out, after every queue
// manager and every user of the library was ended (within configure or unconfigure) or while
// no process uses it (enable, disable). A library found in the wanted place already is left as
// it is.
tsxr_u32 change(CliRun &run, CliStepCaller caller, CfgCompState to) {
  const CliSwap &swap = cli_server_swap;
  const bool enable = to == CFG_STATE_ENABLED;
  const tsxr_u32 failed_id = enable ? swap.enable_failed_id : swap.disable_failed_id;
  const CfgSwapState wanted = enable ? CfgSwapState::in_place : CfgSwapState::not_in_place;
  if (!run.api_exit_mode && installed(run) != wanted) {
    if (caller == CliStepCaller::configure_or_unconfigure) {
      if (tsxr_u32 id = cli_stop_all_qmgrs(run)) {
        cli_print(id);
        return id;
      }
    } else if (tsxr_u32 use = cli_library_in_use(run)) {
      // A refused path is said alone: no process was looked for.
      if (use != CLI_LIBRARY_IN_USE) return use;
      cli_print(swap.in_use_id);
      cli_print(failed_id);
      return swap.in_use_id;
    }
    if (tsxr_u32 id = cli_run_dllswap(run, enable ? "-config" : "-unconfig", swap.word, failed_id)) return id;
  }
  tsxr_u32 done_id = enable ? (run.api_exit_mode ? SVR_MSG_API_EXIT_ENABLED : swap.enabled_id)
                            : (run.api_exit_mode ? SVR_MSG_API_EXIT_DISABLED : swap.disabled_id);
  if (tsxr_u32 status = cli_set_state(&CfgState::server, to, done_id)) return status;
  return enable ? cli_service_start_step(CFG_COMP_SERVER) : cli_service_stop_step(CFG_COMP_SERVER);
}

// From the API-exit level the server interceptor is the exit, and the configurators swap no
// library: one swapped in below that level stays through a middleware upgrade, and would
// protect every message a second time in a queue manager that loads the exit. Disable and
// unconfigure first put the middleware's own library back, the same way as a swap below that
// level: unconfigure ends the queue managers and the library's users first, disable refuses
// while a process uses it, naming the library and what to run. A record of the swap that a
// swap back cut short left is put right the same way.
tsxr_u32 put_back_swapped_library(CliRun &run, CliStepCaller caller) {
  if (!run.api_exit_mode) return 0;
  if (tsxr_u32 refusal = cli_check_library_folder(run, run.watched_library)) return refusal;
  const CfgSwapState swap = cli_swap_state(run, CFG_SWAP_SERVER_VALUE);
  if (swap == CfgSwapState::not_in_place || swap == CfgSwapState::unknown) return 0;
  if (cfg_is_interceptor_library(cli_library_folder(run).at(run.watched_library)) != 1) {
    // A swap back cut short once the middleware's library was in place: dllswap's record alone
    // still says the interceptor is there, and dllswap puts it right.
    cli_log_line(run, "The record of the server library's swap says the interceptor is in " + run.watched_library +
                          ", which holds the middleware's own library; the record is put right.");
    return cli_run_dllswap(run, "-unconfig", "server", cli_server_swap.disable_failed_id);
  }
  cli_log_line(run, "The server library " + run.watched_library +
                        " carries the interposer mark; at the API-exit level the middleware's own goes back.");
  if (caller == CliStepCaller::configure_or_unconfigure) {
    if (tsxr_u32 id = cli_stop_all_qmgrs(run)) {
      cli_print(id);
      return id;
    }
  } else if (tsxr_u32 use = cli_library_in_use(run)) {
    if (use != CLI_LIBRARY_IN_USE) return use;
    cli_print(SVR_MSG_SWAPPED_IN_USE, {cfg_printable(run.watched_library)});
    return SVR_MSG_SWAPPED_IN_USE;
  }
  if (tsxr_u32 id = cli_run_dllswap(run, "-unconfig", "server", cli_server_swap.disable_failed_id)) return id;
  cli_print(SVR_MSG_SWAPPED_PUT_BACK, {cfg_printable(run.watched_library)});
  return 0;
}

tsxr_u32 enable(CliRun &run, CliStepCaller caller) { return change(run, caller, CFG_STATE_ENABLED); }
tsxr_u32 disable(CliRun &run, CliStepCaller caller) { return change(run, caller, CFG_STATE_CONFIG); }

const CliComponentRules kServer = {
    .component = CFG_COMP_SERVER,
    .state = &CfgState::server,
    .configured_not_enabled_id = TSXR_XRT(2029),  // KLXDT2029E
    .configured_enabled_id = TSXR_XRT(2006),      // KLXDT2006W
    .not_configured_id = TSXR_XRT(2500),          // KLXDT2500W
    .already_enabled_id = TSXR_XRT(2035),         // KLXDT2035W
    .already_disabled_id = TSXR_XRT(2036),        // KLXDT2036I
    .unconfigured_id = TSXR_XRT(2534),
    .unconfigure_order = CliUnconfigureOrder::ssl_report_first,
    .ssl = kSsl,
    .in_use_id = CLI_MSG_LIBRARY_IN_USE,
    .library_may_be_in_use = api_exit_mode,
    .enable = enable,
    .disable = disable,
    .swap = &cli_server_swap,
};

int action_config(CliRun &run) { return cli_component_configure(run, kServer) != 0; }
int action_unconfig(CliRun &run) {
  return put_back_swapped_library(run, CliStepCaller::configure_or_unconfigure) != 0 ||
         cli_component_unconfigure(run, kServer) != 0;
}
int action_enable(CliRun &run) { return cli_component_enable(run, kServer) != 0; }
int action_disable(CliRun &run) {
  return put_back_swapped_library(run, CliStepCaller::own_action) != 0 || cli_component_disable(run, kServer) != 0;
}

// --- Queue managers -------------------------------------------------------------------------

// Runs one of the object-space tools: the code it exited with (through the exit-status
// table), or TOOL_EXIT_NOT_STARTED.
tsxr_u32 run_objtool(const CliRun &run, const CliCommand &command) {
  int status = cli_run_command(run, command);
  return status < 0 ? TOOL_EXIT_NOT_STARTED : cfg_tool_exit_code(status);
}

// Prints the failure of a tool that ended with code: failed_id (with the texts) for 1, the
// login failure for KLXDT2400E when login_id is set, KLXDT2092E when it did not start, else the
// text of the code. Returns a non-zero status.
tsxr_u32 report_tool_failure(const CliRun &run, const char *tool, tsxr_u32 code, tsxr_u32 failed_id,
                             const std::vector<std::string> &texts) {
  if (code == TOOL_EXIT_FAILURE)
    cli_print(failed_id, texts);
  else if (code == CLI_MSG_LOGIN_FAILED)
    cli_print(code, {cli_shown_domain(run)});
  else if (code == TOOL_EXIT_NOT_STARTED)
    cli_print(CLI_MSG_NOT_STARTED, {run.install_path + "/bin/" + tool});
  else
    cli_print(code);
  return code == TOOL_EXIT_FAILURE ? failed_id : code;
}

enum class ObjspaceStep { configure, unconfigure };

tsxr_u32 objspace(const CliRun &run, ObjspaceStep step) {
  const bool configure = step == ObjspaceStep::configure;
  tsxr_u32 code = run_objtool(run, cli_objspace_command(run, configure));
  if (code != 0)
    return report_tool_failure(run, "tsxrcfg0", code,
                               configure ? SVR_MSG_BASE_CONFIG_FAILED : SVR_MSG_BASE_UNCONFIG_FAILED,
                               {cli_shown_domain(run)});
  if (tsxr_u32 status = cli_save_state()) return status;
  cli_print(configure ? SVR_MSG_BASE_CONFIGURED : SVR_MSG_BASE_UNCONFIGURED, {cli_shown_domain(run)});
  return 0;
}

// Whether the queue manager is registered, as the synchroniser answers: 1 yes, 0 no; -1 when
// it cannot tell (a failed login, a policy server that does not answer), after printing why.
int qmgr_registered(const CliRun &run) {
  tsxr_u32 code = run_objtool(run, cli_qmgr_command(run, CliQmgrCommand::exists));
  if (code == TOOL_EXIT_SUCCESS) return 1;
  if (code == OBJSYNC_NOT_REGISTERED) return 0;
  const std::string qm = run.value("-qm");
  if (code == CLI_MSG_LOGIN_FAILED)
    cli_print(code, {cli_shown_domain(run)});
  else if (code == TOOL_EXIT_NOT_STARTED)
    cli_print(CLI_MSG_NOT_STARTED, {run.install_path + "/bin/xr2ts"});
  else
    cli_print(SVR_MSG_QMGR_CHECK_FAILED, {qm, cli_shown_domain(run)});
  return -1;
}

// The checks every queue-manager action makes before its own command: the middleware knows
// the queue manager, it is registered (or not, for add), and it runs with its command server.
enum class Registration { required, refused };

tsxr_u32 prepare_qmgr(const CliRun &run, Registration registration, tsxr_u32 registration_id) {
  const std::string qm = run.value("-qm");
  if (cfg_qmgr_is_running(qm.c_str()) == -1) {
    cli_print(SVR_MSG_QMGR_UNKNOWN, {qm});
    return SVR_MSG_QMGR_UNKNOWN;
  }
  int registered = qmgr_registered(run);
  if (registered < 0) return SVR_MSG_QMGR_CHECK_FAILED;
  if ((registered == 1) != (registration == Registration::required)) {
    cli_print(registration_id, {qm, cli_shown_domain(run)});
    return registration_id;
  }
  if (tsxr_u32 id = cli_start_qmgr_and_cmd_server(run, qm)) {
    cli_print(id, {qm});
    return id;
  }
  return 0;
}

// The queue-manager actions, as every run, first put a cut library swap right.
int settle(CliRun &run) { return cli_settle_swaps(run, nullptr, CliAction::other) != 0; }

int action_add(CliRun &run) {
  if (settle(run) != 0 || objspace(run, ObjspaceStep::configure) != 0) return 1;
  if (prepare_qmgr(run, Registration::refused, SVR_MSG_QMGR_REGISTERED) != 0) return 1;
  const std::string qm = run.value("-qm");
  tsxr_u32 code = run_objtool(run, cli_qmgr_command(run, CliQmgrCommand::create));
  if (code != 0)
    return report_tool_failure(run, "xr2ts", code, SVR_MSG_QMGR_IMPORT_FAILED, {qm, cli_shown_domain(run)}) != 0;
  if (tsxr_u32 status = cfg_state_add_qmgr(qm.c_str())) {
    cli_print(status);
    return 1;
  }
  if (cli_save_state() != 0) return 1;
  cli_print(SVR_MSG_QMGR_ADDED, {qm, cli_shown_domain(run)});
  return 0;
}

int action_update(CliRun &run) {
  if (settle(run) != 0 || prepare_qmgr(run, Registration::required, SVR_MSG_QMGR_NOT_ADDED) != 0) return 1;
  const std::string qm = run.value("-qm");
  tsxr_u32 code = run_objtool(run, cli_qmgr_command(run, CliQmgrCommand::resync));
  if (code != 0)
    return report_tool_failure(run, "xr2ts", code, SVR_MSG_QMGR_IMPORT_FAILED, {qm, cli_shown_domain(run)}) != 0;
  cli_print(SVR_MSG_QMGR_UPDATED, {qm, cli_shown_domain(run)});
  return 0;
}

// The state's queue-manager list keeps the queue manager: it tells what was added on this
// machine, not what the object space holds.
int action_delete(CliRun &run) {
  if (settle(run) != 0 || prepare_qmgr(run, Registration::required, SVR_MSG_QMGR_NOT_REGISTERED) != 0) return 1;
  const std::string qm = run.value("-qm");
  tsxr_u32 code = run_objtool(run, cli_qmgr_command(run, CliQmgrCommand::remove));
  if (code != 0)
    return report_tool_failure(run, "xr2ts", code, SVR_MSG_QMGR_DELETE_FAILED, {qm, cli_shown_domain(run)}) != 0;
  cli_print(SVR_MSG_QMGR_REMOVED, {qm, cli_shown_domain(run)});
  return objspace(run, ObjspaceStep::unconfigure) != 0;
}

}  // namespace

int cli_svr_validate_options(CliRun &run) {
  switch (run.action) {
    case kConfig:
    case kUnconfig:
      return cli_require_options(run, {"-admin_id", "-admin_pwd"});
    case kUpdate:
    case kAdd:
    case kDelete:
      return cli_require_options(run, {"-admin_id", "-admin_pwd", "-qm"});
    case kEnable:
    case kDisable:
      return cli_check_no_options(run);
    default:
      cli_print(CLI_MSG_VALIDATION_FAILED);
      return 1;
  }
}

const CliProgram &cli_svr_program() {
  static const CliProgram program = {
      .name = "tsxrsvrcfg",
      .missing_install_text = "can't find Tessaral for Verolune install path\n",
      .usage_id = TSXR_XRT(2518),
      .not_configured_id = TSXR_XRT(2002),  // KLXDT2002W
      .options = {cli_option("-action"), cli_switch("-config"), cli_switch("-unconfig"), cli_switch("-update"),
                  cli_switch("-add"), cli_switch("-delete"), cli_switch("-enable"), cli_switch("-disable"),
                  cli_option("-policysvr"), cli_option("-domain"), cli_option("-qm"),
                  cli_option("-errorq", "DEAD.QUEUE"), cli_option("-admin_id"), cli_option("-admin_pwd")},
      .verbs = {"config", "unconfig", "update", "add", "delete", "enable", "disable"},
      .gate = cli_svr_check_xr_version,
      .validate = cli_svr_validate_options,
      .actions = {action_config, action_unconfig, action_update, action_add, action_delete, action_enable,
                  action_disable},
      .watched_library = "lib/libxrm.so.1",
      .login_actions = {kConfig, kUnconfig, kUpdate, kAdd, kDelete},
  };
  return program;
}
