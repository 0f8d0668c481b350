// Entry point of a configurator; CLI_PROGRAM names the function that describes it.
#include "tools/tsxrcfg/cli/cli_programs.h"

int main(int argc, char **argv) { return cli_main(CLI_PROGRAM(), argc, argv); }
