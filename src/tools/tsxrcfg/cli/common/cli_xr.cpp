// The middleware side of the configurators: the version gates and the commands that start and
// end queue managers and their command servers.
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include "common/getregval.h"
#include "tools/tsxrcfg/cli/common/cli_commands.h"
#include "tools/tsxrcfg/cli/common/clicommon.h"
#include "tools/tsxrcfg/common/cfg_fault.h"
#include "tools/tsxrcfg/common/cfg_printable.h"
#include "tools/tsxrcfg/common/cfg_process.h"
#include "tools/tsxrcfg/common/cfg_qmgr.h"
#include "xreg.h"

// --- Gates ----------------------------------------------------------------------------------

bool cli_read_xr_level(CliRun &run, CliXrLevel *level) {
  // run.file_path is filled even when the level below turns out to be unreadable; *level can be
  // used only after true.
  char *file_path = tsxr_reg_get_string(CLI_XR_KEY, "FilePath");
  if (!file_path) return false;
  run.file_path = file_path;
  free(file_path);
  int error = 0;
  level->version = tsxr_reg_get_dword(CLI_XR_KEY, "XRServerVersion", &error);
  // Checked before the next read, which reuses the same variable.
  if (error != 0) return false;
  level->release = tsxr_reg_get_dword(CLI_XR_KEY, "XRServerRelease", &error);
  return error == 0;
}

// The lowest level served is 5.21: 5.20 is refused, 5.21 passes, and 6.0 passes whatever its
// release.
bool cli_xr_level_supported(const CliXrLevel &level) {
  return level.version > 5 || (level.version == 5 && level.release >= 21);
}

// Expects a level that cli_xr_level_supported has accepted, since below version 5 the release
// alone would decide. So 5.29 gives false, and 5.30 and 6.0 give true.
bool cli_xr_level_has_api_exits(const CliXrLevel &level) { return level.version > 5 || level.release >= 30; }

namespace {

// The common shape of the gates: the level, then the component test; on any failure the
// gate's message and 1.
int gate(CliRun &run, tsxr_u32 failure_id, bool (*component_ok)(const CliXrLevel &), CliXrLevel *found = nullptr) {
  CliXrLevel level;
  // The order is needed: level has no usable value until the read succeeds, and component_ok is
  // asked only about a supported level, as cli_xr_level_has_api_exits requires.
  if (!cli_read_xr_level(run, &level) || !cli_xr_level_supported(level) || !component_ok(level)) {
    cli_print(failure_id);
    return 1;
  }
  // Written only on success; a caller must not use its level after a 1.
  if (found) *found = level;
  return 0;
}

}  // namespace

int cli_svr_check_xr_version(CliRun &run) {
  CliXrLevel level;
  if (gate(
          run, CLI_MSG_NO_XR_SERVER, [](const CliXrLevel &) { return cfg_xr_component_installed("Server"); }, &level) !=
      0)
    return 1;
  // Set only once the gate has passed, because the test is meaningful for a supported level alone.
  run.api_exit_mode = cli_xr_level_has_api_exits(level);
  return 0;
}

int cli_client_check_xr_version(CliRun &run) {
  CliXrLevel level;
  if (gate(
          run, CLI_MSG_NO_XR_CLIENT,
          [](const CliXrLevel &) { return cfg_xr_component_installed("Local Clients\\Windows NT Client"); },
          &level) != 0)
    return 1;
  // The client's runs also put right a cut swap of the server library, which is swapped only
  // below the API-exit level.
  run.api_exit_mode = cli_xr_level_has_api_exits(level);
  return 0;
}

int cli_jms_check_xr_version(CliRun &run) {
  return gate(run, CLI_MSG_NO_XR_JAVA, [](const CliXrLevel &level) {
    // From 5.30 the middleware lists its Java client; before, an extension package adds it.
    return cli_xr_level_has_api_exits(level) ? cfg_xr_component_installed("JavaMsg")
                                             : cfg_reg_key_exists(CLI_XR_JAVA_EXTENSION_KEY);
  });
}

// Refuses no run: it only settles domain_default, which is false when the registry value is
// missing.
int cli_jms_check_runtime_version(CliRun &run) {
  char *major = tsxr_reg_get_string(CLI_TS_RUNTIME_KEY, "MajorVersion");
  run.domain_default = major && strcmp(major, "5.1") >= 0;
  free(major);
  return 0;
}

// --- Commands -------------------------------------------------------------------------------

int cli_run_logged(const CliRun &run, const std::vector<std::string> &argv, const std::vector<CfgSecret> &secrets) {
  std::string logged;
  // One mark for each secret, set when its option turns up in argv, so that the last loop adds
  // only those not yet shown.
  std::vector<bool> shown(secrets.size(), false);
  for (const auto &arg : argv) {
    if (!logged.empty()) logged += ' ';
    logged += arg;
    for (size_t i = 0; i < secrets.size(); ++i)
      if (arg == secrets[i].option) {
        // The mask follows the option directly: {"-A", "adm", "-P", "-l"} with a secret for "-P"
        // is logged as "-A adm -P", the mask, then "-l".
        logged += std::string(" ") + CFG_SECRET_MASK;
        shown[i] = true;
      }
  }
  // A secret whose option the child takes from the pipe alone is shown at the end.
  for (size_t i = 0; i < secrets.size(); ++i)
    if (!shown[i]) logged += " " + secrets[i].option + " " + CFG_SECRET_MASK;
  // Logged before the start, so that a command that cannot be run is in the log too, and its
  // output follows its own line.
  cli_log_line(run, logged);
  CfgRunIo io;
  // Output and errors share the log's descriptor. Without an open log, io keeps its defaults.
  if (run.log_fd >= 0) io.output = io.error = &run.log_fd;
  int exit_code = 0;
  // -1 tells the caller that no exit code was obtained; callers that test for non-zero treat it as
  // a failure.
  if (!cfg_run_and_wait(argv, &exit_code, io, secrets)) return -1;
  // Lies between the end of the command and the caller's handling of its result, when the outcome
  // is not yet recorded. It takes argv[0], so argv must not be empty.
  cfg_fault_point((argv[0] + " ended").c_str());
  return exit_code;
}

namespace {

int run_xr_command(const CliRun &run, const char *command, std::vector<std::string> options, const std::string &qmgr) {
  return cli_run_command(run, cli_xr_command(run, command, options, qmgr));
}

}  // namespace

int cli_run_start_qmgr(const CliRun &run, const std::string &qmgr) { return run_xr_command(run, "strxrm", {}, qmgr); }

int cli_run_start_cmd_server(const CliRun &run, const std::string &qmgr) {
  return run_xr_command(run, "strxrcsv", {}, qmgr);
}

int cli_run_end_cmd_server(const CliRun &run, const std::string &qmgr) {
  return run_xr_command(run, "endxrcsv", {}, qmgr);
}

int cli_run_end_qmgr(const CliRun &run, const std::string &qmgr) {
  return run_xr_command(run, "endxrm", {"-z", "-i"}, qmgr);
}

// Can be called for a queue manager that is already up, wholly or in part: each "already so" exit
// code counts as success. The queue manager comes first, since its command server needs it
// running.
tsxr_u32 cli_start_qmgr_and_cmd_server(const CliRun &run, const std::string &qmgr) {
  int rc = cli_run_start_qmgr(run, qmgr);
  if (rc != 0 && rc != CLI_STRXRM_ALREADY_RUNNING) return CLI_MSG_QMGR_START_FAILED;
  rc = cli_run_start_cmd_server(run, qmgr);
  if (rc != 0 && rc != CLI_CMDSVR_ALREADY_SO) return CLI_MSG_CMDSVR_START_FAILED;
  return 0;
}

namespace {

// The queue managers the middleware keeps a status entry for, in key order, with their
// names mapped back from the key form. 0, or the catalog id of the failure.
tsxr_u32 list_qmgrs(std::vector<std::string> *names) {
  xreg_key *key = nullptr;
  if (xreg_open_key(XREG_LOCAL_MACHINE, CFG_QMGR_STATUS_KEY, XREG_ACCESS_READ, &key) != XREG_OK)
    return CLI_MSG_QMGR_LIST_FAILED;
  int rc = XREG_OK;
  // The loop has no end of its own: it runs until the enumeration returns something other than
  // XREG_OK, and that code is judged after the key is closed.
  for (uint32_t index = 0;; ++index) {
    char name[XREG_MAX_KEY_NAME + 1];
    // Set anew in each round, because the call gets its address and may change it.
    size_t size = sizeof name;
    rc = xreg_enum_subkey(key, index, name, &size);
    if (rc != XREG_OK) break;
    std::string qmgr = name;
    // A key name holds '!' for '.' and '&' for '/': the key "QM!A&1" stands for the queue manager
    // "QM.A/1".
    for (char &c : qmgr) c = c == '!' ? '.' : c == '&' ? '/' : c;
    names->push_back(qmgr);
  }
  xreg_close_key(key);
  // Only running out of entries is a complete list. After another error names holds what was read
  // so far, and cli_stop_all_qmgrs stops without using it.
  return rc == XREG_ERR_NO_MORE_ITEMS ? 0 : CLI_MSG_QMGR_LIST_INCOMPLETE;
}

}  // namespace

bool cli_library_path_refused(const CliRun &run, tsxr_u32 status, const std::string &library) {
  // False says only that the status is no refusal, not that it is 0; the caller still has to judge
  // other failures.
  if (!cfg_module_path_refused(status)) return false;
  const std::vector<std::string> args = {cfg_printable(library)};
  cli_print(status, args);
  cli_log_line(run, cli_text(status, args));
  return true;
}

bool cli_library_path_refused(const CliRun &run, tsxr_u32 status) {
  return cli_library_path_refused(run, status, run.watched_library);
}

const CfgLibraryFolder &cli_library_folder(const CliRun &run) {
  // Built on first use and kept in the run, so later checks work on the same folder object.
  // run.watched_library must therefore be set before the first call.
  if (!run.library_folder)
    run.library_folder = run.watched_library.empty()
                             ? std::make_shared<const CfgLibraryFolder>()
                             : std::make_shared<const CfgLibraryFolder>(run.watched_library, run.file_path);
  return *run.library_folder;
}

tsxr_u32 cli_check_library_folder(const CliRun &run, const std::string &library) {
  // The folder is always that of the watched library; the library argument only names the file in
  // the message. A status that is no refusal gives 0.
  const tsxr_u32 status = cli_library_folder(run).status();
  return cli_library_path_refused(run, status, library) ? status : 0;
}

// The path is checked before anything ends, then the queue managers are ended in the regular way,
// and only then are processes still holding the library killed. 0 means that the library was found
// free or absent.
tsxr_u32 cli_stop_all_qmgrs(const CliRun &run) {
  // A refused library path ends nobody, a queue manager neither.
  const char *library = run.watched_library.c_str();
  const CfgLibraryFolder &folder = cli_library_folder(run);
  const std::string in_folder = folder.at(run.watched_library);
  if (cli_check_library_folder(run, run.watched_library) != 0) return CLI_MSG_XR_STILL_ACTIVE;
  // The path of a missing library is not checked further, as nobody can be holding it.
  if (cfg_module_present(in_folder.c_str()) && cli_library_path_refused(run, cfg_module_path_status(library, &folder)))
    return CLI_MSG_XR_STILL_ACTIVE;
  std::vector<std::string> qmgrs;
  if (tsxr_u32 id = list_qmgrs(&qmgrs)) return id;
  for (const auto &qmgr : qmgrs) {
    // The command server ends before its queue manager. One that is already down counts as ended;
    // a real failure returns at once, with the queue managers before it left stopped.
    int rc = cli_run_end_cmd_server(run, qmgr);
    if (rc != 0 && rc != CLI_CMDSVR_ALREADY_SO) return CLI_MSG_CMDSVR_STOP_FAILED;
    rc = cli_run_end_qmgr(run, qmgr);
    if (rc != 0 && rc != CLI_ENDXRM_NOT_RUNNING) return CLI_MSG_QMGR_STOP_FAILED;
  }
  // A library that is not there is held by no process.
  if (!cfg_module_present(in_folder.c_str())) return 0;
  std::vector<CfgEndedProcess> ended;
  tsxr_u32 walked = cfg_kill_module_users(library, CFG_KILL_WAIT_MS, &ended, &folder);
  if (cli_library_path_refused(run, walked)) return CLI_MSG_XR_STILL_ACTIVE;
  // Reported before the walk's failure is returned, so that processes already ended are named even
  // when the walk broke off.
  for (const CfgEndedProcess &p : ended) {
    const std::vector<std::string> args = {std::to_string(p.pid), p.program, p.user, run.watched_library};
    cli_print(CLI_MSG_PROCESS_ENDED, args);
    cli_log_line(run, cli_text(CLI_MSG_PROCESS_ENDED, args));
  }
  if (walked == CFG_MODULE_WALK_FAILED) return CFG_MODULE_WALK_FAILED;
  // Asked again after the kill, since a process may have survived it or loaded the library
  // meanwhile. 1 means still in use; a failed walk is passed on, because it proves nothing about
  // the library.
  tsxr_u32 in_use = cfg_module_in_use(library, &folder);
  if (in_use == 1) return CLI_MSG_XR_STILL_ACTIVE;
  return in_use == CFG_MODULE_WALK_FAILED ? CFG_MODULE_WALK_FAILED : 0;
}
