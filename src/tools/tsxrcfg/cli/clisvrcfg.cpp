// tsxrsvrcfg: configures the server interceptor, the daemon service and the queue managers
// whose queues are protected.
#include "cli_component.h"
#include "cli_programs.h"

namespace {

const CliSslRules kSsl = {CliDomainPart::o_unless_default, CliDomainPart::o_unless_default};

enum SvrAction { kConfig = 1, kUnconfig, kUpdate, kAdd, kDelete, kEnable, kDisable };

// In API-exit mode the queue managers load the interceptor themselves: the library may be in use.
bool api_exit_mode(const CliRun &run) { return run.api_exit_mode; }

const CliComponentRules kServer = {
    CFG_COMP_SERVER,
    &CfgState::server,
    TSXR_XRT(2029),  // KLXDT2029E: configured, not enabled
    TSXR_XRT(2006),  // KLXDT2006W: already configured
    TSXR_XRT(2500),  // KLXDT2500W: not configured
    TSXR_XRT(2534),  // unconfigured successfully
    false,
    kSsl,
    api_exit_mode,
    nullptr,
    nullptr,
};

int action_config(CliRun &run) { return cli_component_configure(run, kServer) != 0; }
int action_unconfig(CliRun &run) { return cli_component_unconfigure(run, kServer) != 0; }

}  // namespace

int cli_svr_validate_options(CliRun &run) {
  switch (run.action) {
    case kConfig:
    case kUnconfig: return cli_require_options(run, {"-admin_id", "-admin_pwd"});
    case kUpdate:
    case kAdd:
    case kDelete: return cli_require_options(run, {"-admin_id", "-admin_pwd", "-qm"});
    case kEnable:
    case kDisable: return cli_check_no_options(run);
    default: cli_print(CLI_MSG_VALIDATION_FAILED); return 1;
  }
}

const CliProgram &cli_svr_program() {
  static const CliProgram program = {
      "tsxrsvrcfg",
      "can't find Tessaral for Verolune install path\n",
      TSXR_XRT(2518),
      TSXR_XRT(2002),  // KLXDT2002W
      {cli_option("-action"), cli_switch("-config"), cli_switch("-unconfig"), cli_switch("-update"),
       cli_switch("-add"), cli_switch("-delete"), cli_switch("-enable"), cli_switch("-disable"),
       cli_option("-policysvr"), cli_option("-domain"), cli_option("-qm"), cli_option("-errorq", "DEAD.QUEUE"),
       cli_option("-admin_id"), cli_option("-admin_pwd")},
      {"config", "unconfig", "update", "add", "delete", "enable", "disable"},
      cli_svr_check_xr_version,
      cli_svr_validate_options,
      // The queue-manager actions and enable/disable come with the library swapper.
      {action_config, action_unconfig, nullptr, nullptr, nullptr, nullptr, nullptr},
      "lib/libxrm.so.1",
  };
  return program;
}
