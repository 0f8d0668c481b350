// tsxrclientcfg: configures the client interceptor.
#include "tools/tsxrcfg/cli/cli_programs.h"
#include "tools/tsxrcfg/cli/common/cli_component.h"

namespace {

const CliSslRules kSsl = {.enrol = CliDomainPart::o_unless_default, .remove = CliDomainPart::domain_always};

enum ClientAction { kConfig = 1, kUnconfig, kEnable, kDisable };

// The client library's own in-use text (it names the client library).
#define CLIENT_MSG_LIBRARY_IN_USE TSXR_XRT(2613)  // KLXDT2613W
#define CLIENT_MSG_ENABLED TSXR_XRT(2602)         // KLXDT2602I
#define CLIENT_MSG_ENABLE_FAILED TSXR_XRT(2603)   // KLXDT2603E
#define CLIENT_MSG_DISABLED TSXR_XRT(2604)        // KLXDT2604I
#define CLIENT_MSG_DISABLE_FAILED TSXR_XRT(2605)  // KLXDT2605E

CfgSwapState installed(const CliRun &run) { return cli_swap_state(run, CFG_SWAP_CLIENT_VALUE); }

// Config to enabled: the client library is swapped in while no process uses it (unless it is
// in place already).
tsxr_u32 enable(CliRun &run, CliStepCaller) {
  if (installed(run) != CfgSwapState::in_place) {
    if (cli_library_in_use(run)) return cli_refuse_library_in_use(CLIENT_MSG_LIBRARY_IN_USE);
    if (tsxr_u32 id = cli_run_dllswap(run, "-config", "cclient", CLIENT_MSG_ENABLE_FAILED)) return id;
  }
  tsxr_u32 status = cli_set_state(&CfgState::cclient, CFG_STATE_ENABLED, CLIENT_MSG_ENABLED);
  return status ? status : cli_service_start_step(CFG_COMP_CLIENT);
}

// Enabled to config: the client library is swapped back while no process uses it (unless the
// middleware's is in place already).
tsxr_u32 disable(CliRun &run, CliStepCaller) {
  if (installed(run) != CfgSwapState::not_in_place) {
    if (cli_library_in_use(run)) {
      cli_refuse_library_in_use(CLIENT_MSG_LIBRARY_IN_USE);
      cli_print(CLIENT_MSG_DISABLE_FAILED);
      return CLIENT_MSG_LIBRARY_IN_USE;
    }
    if (tsxr_u32 id = cli_run_dllswap(run, "-unconfig", "cclient", CLIENT_MSG_DISABLE_FAILED)) return id;
  }
  tsxr_u32 status = cli_set_state(&CfgState::cclient, CFG_STATE_CONFIG, CLIENT_MSG_DISABLED);
  return status ? status : cli_service_stop_step(CFG_COMP_CLIENT);
}

const CliComponentRules kClient = {
    .component = CFG_COMP_CLIENT,
    .state = &CfgState::cclient,
    .configured_not_enabled_id = TSXR_XRT(2606),  // KLXDT2606E
    .configured_enabled_id = TSXR_XRT(2607),      // KLXDT2607W
    .not_configured_id = TSXR_XRT(2614),          // KLXDT2614W
    .already_enabled_id = TSXR_XRT(2609),         // KLXDT2609W
    .already_disabled_id = TSXR_XRT(2610),        // KLXDT2610I
    .unconfigured_id = TSXR_XRT(2615),
    .unconfigure_order = CliUnconfigureOrder::disable_first,
    .ssl = kSsl,
    .in_use_id = CLIENT_MSG_LIBRARY_IN_USE,
    .enable = enable,
    .disable = disable,
    .installed = installed,
};

int action_config(CliRun &run) { return cli_component_configure(run, kClient) != 0; }
int action_unconfig(CliRun &run) { return cli_component_unconfigure(run, kClient) != 0; }
int action_enable(CliRun &run) { return cli_component_enable(run, kClient) != 0; }
int action_disable(CliRun &run) { return cli_component_disable(run, kClient) != 0; }

}  // namespace

int cli_client_validate_options(CliRun &run) {
  switch (run.action) {
    case kConfig:
    case kUnconfig:
      return cli_require_options(run, {"-admin_id", "-admin_pwd"});
    case kEnable:
    case kDisable:
      return cli_check_no_options(run);
    default:
      cli_print(CLI_MSG_VALIDATION_FAILED);
      return 1;
  }
}

const CliProgram &cli_client_program() {
  static const CliProgram program = {
      .name = "tsxrclientcfg",
      .missing_install_text = "can't find Norvane Kestova Tessaral for Verolune install path\n",
      .usage_id = TSXR_XRT(2600),
      .not_configured_id = TSXR_XRT(2002),  // KLXDT2002W
      .options = {cli_option("-action"), cli_switch("-config"), cli_switch("-unconfig"), cli_switch("-enable"),
                  cli_switch("-disable"), cli_option("-policysvr"), cli_option("-domain"), cli_option("-admin_id"),
                  cli_option("-admin_pwd")},
      .verbs = {"config", "unconfig", "enable", "disable"},
      .gate = cli_client_check_xr_version,
      .validate = cli_client_validate_options,
      .actions = {action_config, action_unconfig, action_enable, action_disable},
      .watched_library = "lib/libxric32.so.1",
      .login_actions = {kConfig, kUnconfig},
  };
  return program;
}
