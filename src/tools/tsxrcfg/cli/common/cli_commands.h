// The command lines a configurator starts the product's own tools and the middleware's
// commands with. A password never stands on a command line: it goes over the hand-over pipe
// under the option its tool takes it by (cfg_secret.h), and the run's log shows it masked.
#pragma once

#include <string>
#include <vector>

#include "tools/tsxrcfg/cli/common/clicommon.h"
#include "tools/tsxrcfg/common/cfg_secret.h"

struct CliCommand {
  std::vector<std::string> argv;  // argv[0] is the program's path
  std::vector<CfgSecret> secrets;
};

// tsxrcfg0 -config|-unconfig -admin <id> [-domain <domain>], the password as -password.
CliCommand cli_objspace_command(const CliRun &run, bool configure);

// What xr2ts is asked about the run's queue manager (-qm).
enum class CliQmgrCommand {
  exists,  // -existsqm
  create,  // -config -errorq <queue> -create: registers a new one and makes its error queue
           // (-errorq as given, else its default)
  resync,  // -config: brings a registered one in step with its queues
  remove,  // -unconfig
};

// xr2ts <action> -admin <id> -qm <qm> [...] [-domain <domain>], the password as -password.
CliCommand cli_qmgr_command(const CliRun &run, CliQmgrCommand what);

// dllswap <action> <word>: action -config or -unconfig, word "server" or "cclient".
CliCommand cli_dllswap_command(const CliRun &run, const char *action, const char *word);

// <FilePath>/bin/<command> [options] <qmgr>: strxrm, strxrcsv, endxrcsv, endxrm.
CliCommand cli_xr_command(const CliRun &run, const char *command, const std::vector<std::string> &options,
                          const std::string &qmgr);

// Runs the command (cli_run_logged): its exit code, or -1 when it could not be started.
int cli_run_command(const CliRun &run, const CliCommand &command);
