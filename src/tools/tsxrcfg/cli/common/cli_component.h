// The life of an interceptor component in the state file (unconfig, config, enabled) and the
// steps that every configurator's component actions share: configure and unconfigure around
// the shared SSL registration, enable and disable with their "already" answers, the daemon
// service that runs while any component is enabled, and the library swap of the server and
// client interceptors.
#pragma once

#include "tools/tsxrcfg/cli/common/cli_ssl.h"
#include "tools/tsxrcfg/cli/common/clicommon.h"
#include "tools/tsxrcfg/common/cfg_swap.h"
#include "tools/tsxrcfg/nstate/cfg_state.h"

#define CLI_MSG_LIBRARY_IN_USE TSXR_XRT(2101)  // KLXDT2101W
#define CLI_MSG_NOT_STARTED TSXR_XRT(2092)     // KLXDT2092E
#define CLI_MSG_SERVICE_STARTING TSXR_XRT(2503)
#define CLI_MSG_SERVICE_STOPPING TSXR_XRT(2504)
#define CLI_MSG_SERVICE_STARTED TSXR_XRT(2505)
#define CLI_MSG_SERVICE_STOPPED TSXR_XRT(2506)
#define CLI_MSG_SERVICE_RUNNING TSXR_XRT(2524)  // KLXDT2524I

// What runs an enable or disable step: the action of that name, or configure (unconfigure)
// on its way to enabled (unconfigured).
enum class CliStepCaller { own_action, configure_or_unconfigure };

// Moves an enabled component to config, or a configured one to enabled. 0, or the status that
// fails the action (its message printed).
using CliStateStep = tsxr_u32 (*)(CliRun &run, CliStepCaller caller);

// A component whose interceptor library dllswap swaps in for the middleware's library (the
// server below the API-exit level, the client), and the messages of its swap.
struct CliSwap {
  CfgComponent component;
  CfgCompState CfgState::*state;  // its field of the state
  const char *library;            // the middleware's library, under <FilePath>
  const char *record;             // dllswap's registry value of the swap
  const char *word;               // what names the library to dllswap
  tsxr_u32 in_use_id;             // a process holds the library
  tsxr_u32 enabled_id, enable_failed_id;
  tsxr_u32 disabled_id, disable_failed_id;
  // Its unconfigure ends the queue managers and the library's users before it swaps the
  // library (the server's); otherwise a swap refuses while a process holds it.
  bool unconfigure_ends_users;
};
extern const CliSwap cli_server_swap, cli_client_swap;

// What an action does with its own component; other: an action on none (a queue manager's).
enum class CliAction { configure, unconfigure, enable, disable, other };

// Which step unconfigure takes first: disabling the component, or reporting that the SSL
// registration stays for another component.
enum class CliUnconfigureOrder { ssl_report_first, disable_first };

struct CliComponentRules {
  CfgComponent component;
  CfgCompState CfgState::*state;       // its field of the state
  tsxr_u32 configured_not_enabled_id;  // configure of a configured, not enabled component
  tsxr_u32 configured_enabled_id;      // configure of an enabled component
  tsxr_u32 not_configured_id;          // unconfigure, enable or disable of an unconfigured one
  tsxr_u32 already_enabled_id;
  tsxr_u32 already_disabled_id;
  tsxr_u32 unconfigured_id;  // success of an unconfigure
  CliUnconfigureOrder unconfigure_order = CliUnconfigureOrder::ssl_report_first;
  CliSslRules ssl;
  tsxr_u32 in_use_id = 0;  // configure refuses while the watched library is in use; 0: no test
  bool (*library_may_be_in_use)(const CliRun &run) = nullptr;  // nullptr: never
  CliStep prepare = nullptr;                                   // after the SSL step of configure, before config
  CliStep release = nullptr;                                   // in unconfigure, before the component leaves config
  CliStateStep enable;                                         // config to enabled
  CliStateStep disable;                                        // enabled to config
  // The component's library swap; nullptr when the state file alone tells what is installed.
  const CliSwap *swap = nullptr;
};

// The four actions. 0 on success, else the status that failed the action (its message
// printed).
//
// Each first brings the state file in line with what is installed: the SSL registration, and
// for a component with a library swap every such swap (cli_settle_swaps). Part of a
// registration is made afresh by configure and removed by the last unconfigure. A configure
// cut short (or failed) once it had recorded the component configured is finished by the next
// configure, up to enabled with the service running, while a component configured and then
// disabled is refused as configured; any other action on the component ends that
// (cfg_state_mark_configuring). An action that finds its work done already says so and sets the
// daemon's service right (it runs while a component is enabled); one whose work a run cut short
// had done without recording it says what it did.
tsxr_u32 cli_component_configure(CliRun &run, const CliComponentRules &rules);
tsxr_u32 cli_component_unconfigure(CliRun &run, const CliComponentRules &rules);
tsxr_u32 cli_component_enable(CliRun &run, const CliComponentRules &rules);
tsxr_u32 cli_component_disable(CliRun &run, const CliComponentRules &rules);

// cfg_state_save; a failure's text is printed. 0 or the status.
tsxr_u32 cli_save_state();

// Sets the component's state, saves it and prints done_id. 0 or the save's status.
tsxr_u32 cli_set_state(CfgCompState CfgState::*field, CfgCompState to, tsxr_u32 done_id);

// The daemon service: started after component became enabled when it is the only enabled
// one (a service that runs already counts as started); stopped after a component left enabled
// when none is enabled any more. 0 or the status that fails the action (printed).
tsxr_u32 cli_service_start_step(int component);
tsxr_u32 cli_service_stop_step(int component);

// Before an action decides, every run of a configurator of a swapped library (whatever its
// action, own is the action's component or nullptr) makes the library in place, dllswap's
// record and the state file agree for each swapped library: the own library's folder must lie
// in <FilePath> (else KLXDT2124E, before anything), and what swaps killed part-way left beside
// it goes; a swap that completed is what is installed, and the state follows it; a swap cut
// short (the library and its record apart) is finished when the state says the component is
// enabled, else undone, through dllswap (while no process holds the library; the server's
// unconfigure ends its users first, as for its own swap), unless the action's own swap does
// that (enable of a configured component, disable or unconfigure of an enabled
// one, the rerun of a configure cut short). When another component's state changed, the
// daemon's service is set right. 0, or the status that fails the run (printed).
tsxr_u32 cli_settle_swaps(CliRun &run, const CliSwap *own, CliAction action);

// What cli_library_in_use answers when a process maps the library (or the walk failed).
constexpr tsxr_u32 CLI_LIBRARY_IN_USE = 1;

// Whether library (by default the run's watched library) is mapped by a process: 0 not (or it
// is not there), CLI_LIBRARY_IN_USE when it is or the walk failed; a refused path (a link there,
// KLXDT2122E, or a way outside this system's own view or out of <FilePath>, KLXDT2124E) is no
// answer on use: the refusal is said, and its status returned.
tsxr_u32 cli_library_in_use(const CliRun &run);
tsxr_u32 cli_library_in_use(const CliRun &run, const std::string &library);

// Prints in_use_id followed by an empty line; returns in_use_id.
tsxr_u32 cli_refuse_library_in_use(tsxr_u32 in_use_id);

// The library swap of the run's watched library, recorded under registry_value.
CfgSwapState cli_swap_state(const CliRun &run, const char *registry_value);

// Runs <install>/bin/dllswap <action> <word>. 0 on success; otherwise prints failed_id for
// exit status 1, the text of the code the status stands for, or KLXDT2092E when dllswap
// could not be started, and returns that id.
tsxr_u32 cli_run_dllswap(const CliRun &run, const char *action, const char *word, tsxr_u32 failed_id);
