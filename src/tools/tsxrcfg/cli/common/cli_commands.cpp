/*
 * Builds the argument lists and secrets of the child programs from the run's options. Building
 * starts nothing: a command runs once its CliCommand is handed to cli_run_command. The product's
 * own tools are taken from install_path, the middleware's commands from file_path.
 */
#include "tools/tsxrcfg/cli/common/cli_commands.h"

namespace {

// The options every object-space tool takes: the administrator, and the domain when given.
void add_admin(const CliRun &run, CliCommand *c) {
  c->argv.insert(c->argv.end(), {"-admin", run.value("-admin_id")});
  c->secrets.push_back({"-password", run.value("-admin_pwd")});
}

void add_domain(const CliRun &run, CliCommand *c) {
  // When the option is absent, neither the flag nor a value is added.
  if (run.given("-domain")) c->argv.insert(c->argv.end(), {"-domain", run.value("-domain")});
}

}  // namespace

CliCommand cli_objspace_command(const CliRun &run, bool configure) {
  CliCommand c;
  c.argv = {run.install_path + "/bin/tsxrcfg0", configure ? "-config" : "-unconfig"};
  add_admin(run, &c);
  add_domain(run, &c);
  return c;
}

CliCommand cli_qmgr_command(const CliRun &run, CliQmgrCommand what) {
  CliCommand c;
  // create and resync both end up as -config; the -errorq and -create words added below are what
  // tells them apart.
  const char *action = what == CliQmgrCommand::exists   ? "-existsqm"
                       : what == CliQmgrCommand::remove ? "-unconfig"
                                                        : "-config";
  c.argv = {run.install_path + "/bin/xr2ts", action};
  add_admin(run, &c);
  c.argv.insert(c.argv.end(), {"-qm", run.value("-qm")});
  if (what == CliQmgrCommand::create)
    c.argv.insert(c.argv.end(), {"-errorq", run.value_or_default("-errorq"), "-create"});
  add_domain(run, &c);
  return c;
}

CliCommand cli_dllswap_command(const CliRun &run, const char *action, const char *word) {
  // The empty second list is the secrets: dllswap is given no administrator and no password.
  return {{run.install_path + "/bin/dllswap", action, word}, {}};
}

CliCommand cli_xr_command(const CliRun &run, const char *command, const std::vector<std::string> &options,
                          const std::string &qmgr) {
  CliCommand c;
  c.argv = {run.file_path + "/bin/" + command};
  // Options must precede the queue manager, which stays last: endxrm with {"-i"} and QM1 gives
  // <file_path>/bin/endxrm -i QM1.
  c.argv.insert(c.argv.end(), options.begin(), options.end());
  c.argv.push_back(qmgr);
  return c;
}

int cli_run_command(const CliRun &run, const CliCommand &command) {
  return cli_run_logged(run, command.argv, command.secrets);
}
