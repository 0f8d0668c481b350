// tsxrclientcfg: configures the client interceptor.
#include "tools/tsxrcfg/cli/cli_programs.h"
#include "tools/tsxrcfg/cli/common/cli_component.h"

namespace {

const CliSslRules kSsl = {.enrol = CliDomainPart::o_unless_default, .remove = CliDomainPart::domain_always};

// Counting starts at 1, and the order is that of the verbs and actions in cli_client_program(); a
// new action has to be added at the same place in all three.
enum ClientAction { kConfig = 1, kUnconfig, kEnable, kDisable };

const CliSwap &kSwap = cli_client_swap;

// Tells what is really installed, independent of the recorded state, so enable and disable can
// skip a swap that has already been done.
CfgSwapState installed(const CliRun &run) { return cli_swap_state(run, CFG_SWAP_CLIENT_VALUE); }

// Config to enabled: the client library is swapped in while no process uses it (unless it is
// in place already).
tsxr_u32 enable(CliRun &run, CliStepCaller) {
  if (installed(run) != CfgSwapState::in_place) {
    // A refused path is said alone: no process was looked for.
    if (tsxr_u32 use = cli_library_in_use(run))
      return use == CLI_LIBRARY_IN_USE ? cli_refuse_library_in_use(kSwap.in_use_id) : use;
    // An id other than 0 ends the step here, before the state is changed.
    if (tsxr_u32 id = cli_run_dllswap(run, "-config", kSwap.word, kSwap.enable_failed_id)) return id;
  }
  // The state is recorded only once the library is in place, and the service step runs only when
  // that succeeded.
  tsxr_u32 status = cli_set_state(&CfgState::cclient, CFG_STATE_ENABLED, kSwap.enabled_id);
  return status ? status : cli_service_start_step(CFG_COMP_CLIENT);
}

// Enabled to config: the client library is swapped back while no process uses it (unless the
// middleware's is in place already).
tsxr_u32 disable(CliRun &run, CliStepCaller) {
  // Anything but a clear "not in place" leads to the swap back, just as enable() swaps on anything
  // but "in place".
  if (installed(run) != CfgSwapState::not_in_place) {
    // Unlike enable(), a library in use is reported with two messages, the reason and then the
    // failed disable; other refusals are passed on without a further message.
    if (tsxr_u32 use = cli_library_in_use(run)) {
      if (use != CLI_LIBRARY_IN_USE) return use;
      cli_refuse_library_in_use(kSwap.in_use_id);
      cli_print(kSwap.disable_failed_id);
      return kSwap.in_use_id;
    }
    if (tsxr_u32 id = cli_run_dllswap(run, "-unconfig", kSwap.word, kSwap.disable_failed_id)) return id;
  }
  // Goes back to configured, not to unconfigured: the component can be enabled again without a new
  // configuration.
  tsxr_u32 status = cli_set_state(&CfgState::cclient, CFG_STATE_CONFIG, kSwap.disabled_id);
  return status ? status : cli_service_stop_step(CFG_COMP_CLIENT);
}

// The shared cli_component functions take the client's state field, messages and the two steps
// above from this table.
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
    .in_use_id = TSXR_XRT(2613),  // KLXDT2613W, which names the client library
    .enable = enable,
    .disable = disable,
    .swap = &kSwap,
};

// The comparison reduces a message id to an exit value of 0 or 1; the same holds for the three
// below.
int action_config(CliRun &run) { return cli_component_configure(run, kClient) != 0; }
int action_unconfig(CliRun &run) { return cli_component_unconfigure(run, kClient) != 0; }
int action_enable(CliRun &run) { return cli_component_enable(run, kClient) != 0; }
int action_disable(CliRun &run) { return cli_component_disable(run, kClient) != 0; }

}  // namespace

// Configuring and unconfiguring need the administrator's id and password; enabling and disabling
// accept no options. An action outside the four is reported and fails.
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
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid.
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
