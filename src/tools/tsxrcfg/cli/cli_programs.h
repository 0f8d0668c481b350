// The three configurators, each described for cli_main.
#pragma once

#include <string>

#include "tools/tsxrcfg/cli/common/clicommon.h"

const CliProgram &cli_svr_program();
const CliProgram &cli_client_program();
const CliProgram &cli_jms_program();

// Option validators, run on the parsed options before the state is loaded. 0 or 1.
int cli_svr_validate_options(CliRun &run);
int cli_client_validate_options(CliRun &run);
int cli_jms_validate_options(CliRun &run);

// 1 when path is a Java runtime's home: a folder with lib and an executable bin/java, and no
// jre folder (a development kit is given by its jre folder).
int cli_jms_is_valid_java_home(const std::string &path);
