// The configurators' common part: the run of one configurator (start-up, checks, middleware
// gate, option parser, log, state, action, cleanup), its log file, the registry paths and
// the middleware commands it runs for queue managers.
//
// Each configurator describes itself in a CliProgram and hands it to cli_main. Messages go to
// standard output as catalog texts, each ending its line; commands and their output go to the
// run's log, passwords masked.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/tsxr.h"
#include "tools/tsxrcfg/common/cfg_process.h"
#include "tools/tsxrcfg/common/cfg_secret.h"
#include "tools/tsxrcfg/common/cfg_xr.h"

// Catalog ids the common part prints (component xrt).
#define CLI_MSG_OPTION_NOT_VALID TSXR_XRT(2005)  // KLXDT2005E
#define CLI_MSG_OPTION_MISSING TSXR_XRT(2007)    // KLXDT2007E
#define CLI_MSG_COMMAND_NOT_VALID TSXR_XRT(2410)
#define CLI_MSG_VALIDATION_FAILED TSXR_XRT(2413)
#define CLI_MSG_NO_VALUE TSXR_XRT(2418)
#define CLI_MSG_GIVEN_TWICE TSXR_XRT(2419)
#define CLI_MSG_OPTION_REQUIRED TSXR_XRT(2420)
#define CLI_MSG_CHECK_USAGE TSXR_XRT(2520)
#define CLI_MSG_NOT_ADMIN TSXR_XRT(2510)             // KLXDT2510E
#define CLI_MSG_NO_RUNTIME TSXR_XRT(2401)            // KLXDT2401E
#define CLI_MSG_NO_XR_SERVER TSXR_XRT(2090)          // KLXDT2090W
#define CLI_MSG_NO_XR_CLIENT TSXR_XRT(2611)          // KLXDT2611W
#define CLI_MSG_NO_XR_JAVA TSXR_XRT(2724)            // KLXDT2724W
#define CLI_MSG_NO_RUNTIME_PATH TSXR_XRT(2089)       // KLXDT2089W
#define CLI_MSG_NO_INSTALL_PATH TSXR_XRT(2091)       // KLXDT2091W
#define CLI_MSG_QMGR_START_FAILED TSXR_XRT(2018)     // KLXDT2018E
#define CLI_MSG_CMDSVR_START_FAILED TSXR_XRT(2019)   // KLXDT2019E
#define CLI_MSG_QMGR_LIST_FAILED TSXR_XRT(2113)      // KLXDT2113E
#define CLI_MSG_QMGR_LIST_INCOMPLETE TSXR_XRT(2114)  // KLXDT2114E
#define CLI_MSG_CMDSVR_STOP_FAILED TSXR_XRT(2115)    // KLXDT2115E
#define CLI_MSG_QMGR_STOP_FAILED TSXR_XRT(2116)      // KLXDT2116E
#define CLI_MSG_XR_STILL_ACTIVE TSXR_XRT(2102)       // KLXDT2102E
#define CLI_MSG_PROCESS_ENDED TSXR_XRT(2117)         // KLXDT2117W
#define CLI_MSG_BAD_PASSWORD TSXR_XRT(2118)          // KLXDT2118E
#define CLI_MSG_NO_LOG TSXR_XRT(2119)                // KLXDT2119W

// Registry keys and values the configurators read.
#define CLI_XR_KEY CFG_XR_KEY
#define CLI_XR_COMPONENTS_KEY CFG_XR_COMPONENTS_KEY
#define CLI_XR_JAVA_EXTENSION_KEY CFG_XR_JMS_EXTENSION_KEY
#define CLI_TS_RUNTIME_KEY "SOFTWARE\\Kestova\\Pelladon Runtime\\"

// Exit codes of the middleware's commands that count as success besides 0: the queue
// manager already runs (strxrm), the command server is already in that state (strxrcsv,
// endxrcsv), the queue manager does not run (endxrm).
constexpr int CLI_STRXRM_ALREADY_RUNNING = 5;
constexpr int CLI_CMDSVR_ALREADY_SO = 20;
constexpr int CLI_ENDXRM_NOT_RUNNING = 40;

// The configure and unconfigure actions have these numbers in every configurator.
constexpr int CLI_ACTION_NONE = -1;
constexpr int CLI_ACTION_CONFIG = 1;
constexpr int CLI_ACTION_UNCONFIG = 2;

// One row of a configurator's option table.
struct CliOption {
  const char *name;            // as typed in full, with its leading '-'
  std::string value;           // the table's default, replaced by the given value
  bool value_optional = true;  // may be given without a value
  bool given = false;          // given with a value
  bool optional = true;        // need not appear at all
  bool satisfied = false;      // after parsing: given or optional
  bool flag = false;           // an action switch, which takes no value
  bool present = false;        // appeared on the command line, with or without a value
};

// Makes a row: an action switch, or an option with its default value.
CliOption cli_switch(const char *name);
CliOption cli_option(const char *name, const char *default_value = "");

// The middleware level a gate reads.
struct CliXrLevel {
  tsxr_u32 version = 0, release = 0;
};

struct CliRun;
using CliStep = int (*)(CliRun &run);  // 0 success, else failure (messages printed)

// What makes one configurator.
struct CliProgram {
  const char *name;                  // "tsxrsvrcfg"
  const char *missing_install_text;  // on standard error when InstallPath is missing
  tsxr_u32 usage_id;                 // catalog entry of the usage text
  tsxr_u32 not_configured_id;        // printed when the runtime says Configured = No
  std::vector<CliOption> options;    // row 0 is -action, then the action switches
  std::vector<const char *> verbs;   // verbs of -action; verb i is action i + 1
  CliStep gate;                      // middleware version gate; 0 go on, 1 stop
  CliStep validate;                  // option validator; 0 or 1
  std::vector<CliStep> actions;      // action i + 1; nullptr: not offered yet
  const char *watched_library;       // middleware library under <FilePath>, or nullptr
  CliStep after_runtime = nullptr;   // runs after the runtime look-up (JMS: domain flag)
  std::vector<int> login_actions;    // actions that take the administrator's password
};

// The state of one run (one per process).
struct CliRun {
  const CliProgram *program = nullptr;
  std::vector<CliOption> options;  // the program's table, filled by the parser
  int argc = 0;
  char **argv = nullptr;
  int action = CLI_ACTION_NONE;
  std::string file_path;     // the middleware's FilePath
  std::string runtime_path;  // the access-management runtime's Path
  std::string install_path;  // the product's InstallPath
  std::string watched_library;
  // The folder of watched_library, opened beneath file_path at its first use and kept for the
  // run (cli_library_folder).
  mutable std::shared_ptr<const CfgLibraryFolder> library_folder;
  std::string state_path;
  int log_fd = -1;
  bool state_loaded = false;    // the state file was loaded (and is locked) for this run
  bool api_exit_mode = false;   // middleware from 5.30 on: the server interceptor is an API exit
  bool domain_default = false;  // tsxrjmscfg: runtime from 5.1 on

  // The value of a row given with a value; "" otherwise.
  std::string value(const char *name) const;
  // The value of a row given with a value; else the table's default.
  std::string value_or_default(const char *name) const;
  bool given(const char *name) const;
};

// The process's run.
extern CliRun cli_run;

// Runs the configurator: the whole flow from start-up to cleanup. The exit code: 0 when the
// action succeeded, 1 otherwise (a help request included).
int cli_main(const CliProgram &program, int argc, char **argv);

// --- Printing -------------------------------------------------------------------------------

// The catalog text of id formatted with args (each a %s of the text; at most four).
std::string cli_text(tsxr_u32 id, const std::vector<std::string> &args = {});
// Prints cli_text on standard output, ending its line.
void cli_print(tsxr_u32 id, const std::vector<std::string> &args = {});
// Prints the usage text of the run's program.
void cli_print_usage(const CliRun &run);

// --- The run's log --------------------------------------------------------------------------

// Opens the log for appending unless it is open; a log that cannot be opened leaves the run
// without log lines, which standard error is told (the log, and why).
void cli_open_log_file(CliRun &run, const std::string &path);
void cli_close_log_file(CliRun &run);
// Appends the local date and time, then text, each on a line of its own.
void cli_log_line(const CliRun &run, const std::string &text);

// --- Steps of the flow ----------------------------------------------------------------------

// The configurator's start-up: routing files from their templates, TSXRDIR, serviceability.
// 0 ready, 1 failure (text written).
int cli_init_serviceability(const CliProgram &program);
// 0 when the command line asks for help (no argument, "?", "-?", "-u"... "-usage",
// "-h"... "-help"), 1 to go on.
int cli_check_help_request(int argc, char **argv);
// Reads FilePath, Path and InstallPath. 0 or the catalog id of the first missing value.
tsxr_u32 cli_get_install_paths(CliRun &run);
// Parses the command line into run.options and run.action. 0 or 1 (messages printed).
int cli_parse_options(CliRun &run);

// Validator rules. KLXDT2007E for the first of names not given with a value; 0 or 1.
int cli_require_options(const CliRun &run, const std::vector<const char *> &names);
// Enable and disable take nothing more: fewer than four arguments with the program name;
// else the usage and 1.
int cli_check_no_options(const CliRun &run);

// --- Middleware gates -----------------------------------------------------------------------

// Reads FilePath and the level; false when FilePath is missing or the level cannot be read.
bool cli_read_xr_level(CliRun &run, CliXrLevel *level);
// The level test of every gate: above 5, or 5 with a release of 21 or more.
bool cli_xr_level_supported(const CliXrLevel &level);
// The server interceptor runs as an API exit: above 5, or a release of 30 or more.
bool cli_xr_level_has_api_exits(const CliXrLevel &level);

int cli_svr_check_xr_version(CliRun &run);
int cli_client_check_xr_version(CliRun &run);
int cli_jms_check_xr_version(CliRun &run);
// Sets run.domain_default from the runtime's MajorVersion (at least "5.1" as text).
int cli_jms_check_runtime_version(CliRun &run);

// --- Middleware commands --------------------------------------------------------------------

// Each runs <FilePath>/bin/<command> for the queue manager, logged, with the log as its
// output, and returns its exit code (-1 when it could not be started).
int cli_run_start_qmgr(const CliRun &run, const std::string &qmgr);
int cli_run_start_cmd_server(const CliRun &run, const std::string &qmgr);
int cli_run_end_cmd_server(const CliRun &run, const std::string &qmgr);
int cli_run_end_qmgr(const CliRun &run, const std::string &qmgr);

// Starts the queue manager and its command server. 0 or a catalog id (not printed).
tsxr_u32 cli_start_qmgr_and_cmd_server(const CliRun &run, const std::string &qmgr);
// Ends every queue manager and the processes that hold the watched library. 0 or an id.
// A refused library path (a link there, KLXDT2122E, or a way outside this system's own view,
// KLXDT2124E) ends nobody, a queue manager neither: it is said, before anything is ended,
// and the id is CLI_MSG_XR_STILL_ACTIVE.
tsxr_u32 cli_stop_all_qmgrs(const CliRun &run);
// True when status (of cfg_process.h) refuses the path of library, by default the watched
// library (cfg_module_path_refused); the refusal is then printed and logged with the path.
bool cli_library_path_refused(const CliRun &run, tsxr_u32 status);
bool cli_library_path_refused(const CliRun &run, tsxr_u32 status, const std::string &library);

// The folder of the run's watched library (where the swapped libraries lie), opened beneath
// <FilePath> once, at the first call, and judged from that descriptor (CfgLibraryFolder):
// every look at or change of a file there in the run goes through it, whatever stands at the
// folder's path meanwhile.
const CfgLibraryFolder &cli_library_folder(const CliRun &run);

// The folder of library, a middleware's library in the folder of cli_library_folder, must lie
// in <FilePath> as this process sees it before anything is written or removed in it or a
// process ended for it. 0 when it does (or cannot be looked at, which the steps that need it
// say); else the refusal, KLXDT2124E with the library's path, printed and logged.
tsxr_u32 cli_check_library_folder(const CliRun &run, const std::string &library);

// Runs argv[0] with argv, logged (secrets masked), with the log as output and error and the
// secrets handed over. Its exit code, or -1 when it could not be started.
int cli_run_logged(const CliRun &run, const std::vector<std::string> &argv, const std::vector<CfgSecret> &secrets = {});
