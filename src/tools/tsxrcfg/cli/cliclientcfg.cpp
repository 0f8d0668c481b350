// tsxrclientcfg: configures the client interceptor.
#include "cli_component.h"
#include "cli_programs.h"

namespace {

const CliSslRules kSsl = {CliDomainPart::o_unless_default, CliDomainPart::domain_always};

enum ClientAction { kConfig = 1, kUnconfig, kEnable, kDisable };

const CliComponentRules kClient = {
    CFG_COMP_CLIENT,
    &CfgState::cclient,
    TSXR_XRT(2606),  // KLXDT2606E: configured, not enabled
    TSXR_XRT(2607),  // KLXDT2607W: already configured
    TSXR_XRT(2614),  // KLXDT2614W: not configured
    TSXR_XRT(2615),  // unconfigured successfully
    true,
    kSsl,
    nullptr,
    nullptr,
    nullptr,
};

int action_config(CliRun &run) { return cli_component_configure(run, kClient) != 0; }
int action_unconfig(CliRun &run) { return cli_component_unconfigure(run, kClient) != 0; }

}  // namespace

int cli_client_validate_options(CliRun &run) {
  switch (run.action) {
    case kConfig:
    case kUnconfig: return cli_require_options(run, {"-admin_id", "-admin_pwd"});
    case kEnable:
    case kDisable: return cli_check_no_options(run);
    default: cli_print(CLI_MSG_VALIDATION_FAILED); return 1;
  }
}

const CliProgram &cli_client_program() {
  static const CliProgram program = {
      "tsxrclientcfg",
      "can't find Norvane Kestova Tessaral for Verolune install path\n",
      TSXR_XRT(2600),
      TSXR_XRT(2002),  // KLXDT2002W
      {cli_option("-action"), cli_switch("-config"), cli_switch("-unconfig"), cli_switch("-enable"),
       cli_switch("-disable"), cli_option("-policysvr"), cli_option("-domain"), cli_option("-admin_id"),
       cli_option("-admin_pwd")},
      {"config", "unconfig", "enable", "disable"},
      cli_client_check_xr_version,
      cli_client_validate_options,
      // Enable and disable come with the library swapper.
      {action_config, action_unconfig, nullptr, nullptr},
      "lib/libxric32.so.1",
  };
  return program;
}
