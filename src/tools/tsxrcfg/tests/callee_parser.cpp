// The command-line parsers of the product's tools that other tools start, each run as the tool
// would run it on its own arguments (a handed-over password included), without the action:
// started under a tool's name (a link named tsxrsvrcfg, tsxrclientcfg, tsxrjmscfg, xr2ts,
// tsxrcfg0 or dllswap), it parses its arguments with that tool's parser and writes what the
// parser took, one item a line ("action <action>", then "<option> <value>"), on standard
// output. Exit 0 when the parser accepted the command line, 1 when it refused it, 2 for a name
// it does not know.
#include <libgen.h>
#include <stdio.h>

#include <string>

#include "tools/dllswap/libswap.h"
#include "tools/tsxrcfg/cli/cli_programs.h"
#include "tools/tsxrcfg0/objspace.h"
#include "tools/xr2ts/objsync.h"

namespace {

void item(const std::string &key, const std::string &value) { printf("%s %s\n", key.c_str(), value.c_str()); }

int configurator(const CliProgram &program, int argc, char **argv) {
  CliRun run;
  run.program = &program;
  run.options = program.options;
  run.argc = argc;
  run.argv = argv;
  if (cli_parse_options(run) != 0 || program.validate(run) != 0) return 1;
  item("action", program.verbs[static_cast<size_t>(run.action - 1)]);
  for (const CliOption &o : run.options)
    if (o.given && !o.flag && o.name != std::string("-action")) item(o.name, o.value);
  return 0;
}

const char *action_name(ObjtoolAction action) {
  switch (action) {
    case ObjtoolAction::config:
      return "config";
    case ObjtoolAction::unconfig:
      return "unconfig";
    case ObjtoolAction::existsqm:
      return "existsqm";
    case ObjtoolAction::none:
      break;
  }
  return "none";
}

int xr2ts(int argc, const char *const *argv) {
  ObjtoolAction action = objtool_parse_action(argc, argv, ObjtoolVerbs::with_existsqm);
  ObjsyncRequest req;
  if (action == ObjtoolAction::none || !objsync_parse(argc, argv, &req)) return 1;
  item("action", action_name(action));
  item("-admin", req.admin);
  item("-password", req.password);
  item("-qm", req.qmgr);
  if (req.errorq_given) item("-errorq", req.errorq);
  if (req.create) item("-create", "");
  if (req.domain_given) item("-domain", req.domain);
  return 0;
}

int tsxrcfg0(int argc, const char *const *argv) {
  ObjtoolAction action = objtool_parse_action(argc, argv, ObjtoolVerbs::config_unconfig);
  std::vector<ObjtoolOption> table = objspace_option_table();
  if (action == ObjtoolAction::none || objspace_parse_options(argc, argv, table) != 0 ||
      objspace_validate_attributes(table) != 0)
    return 1;
  item("action", action_name(action));
  for (const ObjtoolOption &o : table)
    if (o.given && o.takes_value) item(o.name, o.value);
  return 0;
}

int dllswap(int argc, const char *const *argv) {
  switch (libswap_action(argc, argv)) {
    case LibswapAction::usage:
      return 1;
    case LibswapAction::config:
      item("action", "config");
      break;
    case LibswapAction::unconfig:
      item("action", "unconfig");
      break;
    case LibswapAction::other:
      item("action", "other");
      break;
  }
  item("library", libswap_target(argv[2]).library);
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  std::string self = argv[0];
  const std::string name = basename(self.data());
  if (name == "tsxrsvrcfg") return configurator(cli_svr_program(), argc, argv);
  if (name == "tsxrclientcfg") return configurator(cli_client_program(), argc, argv);
  if (name == "tsxrjmscfg") return configurator(cli_jms_program(), argc, argv);
  if (name == "xr2ts") return xr2ts(argc, argv);
  if (name == "tsxrcfg0") return tsxrcfg0(argc, argv);
  if (name == "dllswap") return dllswap(argc, argv);
  return 2;
}
